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

source scripts/sim_server.sh

echo "== simulated trading server"
start_sim_server

echo "== example session"
mkdir -p "$work/run"
(cd "$work/run" && SSL_CERT_FILE="$ca_file" "$PY" "$root/examples/session.py" \
  "$url" A123456789 password "$cert_path" "$cert_pass" --control "$control")
echo "== done"
