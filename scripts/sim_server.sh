# Sourced by the scripts that run the example session: a scratch folder
# ($work, removed on exit) and the simulated trading server on loopback.
#
#   start_sim_server   starts the server with generated test certificates and
#                      sets url, ca_file, control (host:port of its control
#                      socket), cert_path and cert_pass (a user certificate);
#                      the server stops when the script exits.
# Needs root and PY set by the sourcing script.

work=$(mktemp -d)
server_pid=""
cleanup() {
  if [ -n "$server_pid" ] && kill -0 "$server_pid" 2>/dev/null; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

start_sim_server() {
  mkfifo "$work/ready"
  # The server runs until the clean-up stops it; its ready line comes through
  # a pipe that stays open for the script's life.
  (cd "$root/tests" && exec "$PY" -m sim_server --dir "$work/pki" --ignore-stdin </dev/null >"$work/ready") &
  server_pid=$!
  exec 3<"$work/ready"
  local ready
  read -r ready <&3
  field() { "$PY" -c 'import json,sys; print(json.loads(sys.argv[1])[sys.argv[2]])' "$ready" "$1"; }
  url=$(field url)
  ca_file=$(field ca_file)
  control="127.0.0.1:$(field control_port)"
  echo "server: $url"

  local user
  user=$("$PY" - "$control" <<'PYEOF'
import json, socket, sys
host, port = sys.argv[1].rsplit(":", 1)
with socket.create_connection((host, int(port)), timeout=30) as s:
    s.sendall(b'{"cmd": "make_user_cert", "personal_id": "A123456789"}\n')
    reply = json.loads(s.makefile("r", encoding="utf-8").readline())
assert reply["ok"], reply
print(reply["path"], reply["password"])
PYEOF
  )
  read -r cert_path cert_pass <<<"$user"
}
