#!/usr/bin/env bash
# The example session: installs what is missing, builds and installs the
# package, starts the simulated trading server on loopback with generated
# test certificates, makes a user certificate, runs examples/session.py
# against it and stops the server.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
PY=${PYTHON:-python3}

bash scripts/setup.sh

echo "== build and install"
"$PY" -m pip install -q --no-build-isolation .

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

echo "== simulated trading server"
mkfifo "$work/ready"
# The server runs until the clean-up stops it; its ready line comes through a
# pipe that stays open for the script's life.
(cd "$root/tests" && exec "$PY" -m sim_server --dir "$work/pki" --ignore-stdin </dev/null >"$work/ready") &
server_pid=$!
exec 3<"$work/ready"
read -r ready <&3
field() { "$PY" -c 'import json,sys; print(json.loads(sys.argv[1])[sys.argv[2]])' "$ready" "$1"; }
url=$(field url)
ca_file=$(field ca_file)
control="127.0.0.1:$(field control_port)"
echo "server: $url"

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

echo "== example session"
mkdir -p "$work/run"
(cd "$work/run" && SSL_CERT_FILE="$ca_file" "$PY" "$root/examples/session.py" \
  "$url" A123456789 password "$cert_path" "$cert_pass" --control "$control")
echo "== done"
