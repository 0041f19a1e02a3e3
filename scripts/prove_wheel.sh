#!/usr/bin/env bash
# Proves the repaired wheel on a machine without the build's libraries: in a
# private mount namespace, an empty file covers every shared library the
# unrepaired module needs other than glibc, the C++ runtime (libstdc++,
# libgcc) and what the Python interpreter itself needs to run and to install
# a wheel (libz, for pip's unzipping; Debian's python3 links it in). There a
# fresh virtual environment gets the wheel from dist/ and runs the example
# session against the simulated trading server, which runs outside on
# loopback.
#
# Run scripts/wheel.sh first (it leaves the unrepaired wheel in
# build/wheel-unrepaired). Needs root, or the right to make mount namespaces.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
PY=${PYTHON:-python3}

wheel=$(ls "$root"/dist/kestal_velm-*.whl)
unrepaired=$(ls "$root"/build/wheel-unrepaired/kestal_velm-*.whl)

source scripts/sim_server.sh

# ldd's "soname => path" lines of a file: its whole closure.
closure() { ldd "$1" | awk '$2 == "=>" && $3 ~ /^\// { print $1, $3 }'; }

echo "== what the unrepaired module needs"
"$PY" -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])' "$unrepaired" "$work/unrepaired"
module="$work/unrepaired/kestal_velm/_kestal_velm.abi3.so"
closure "$module" >"$work/needed"
# glibc's libraries and the C++ runtime stay.
kept='^(libc|libm|libmvec|libpthread|libdl|librt|libresolv|libutil|libanl|ld-linux-x86-64|libstdc\+\+|libgcc_s)\.so'
# So does what the interpreter loads to run and to install a wheel.
interpreter=$("$PY" -c 'import os, sys; print(os.path.realpath(sys.executable))')
zlib_module=$("$PY" -c 'import zlib; print(getattr(zlib, "__file__", ""))')
{ closure "$interpreter"; if [ -n "$zlib_module" ]; then closure "$zlib_module"; fi; } |
  awk '{ print $1 }' | sort -u >"$work/interpreter"
hidden=()
while read -r soname path; do
  if [[ "$soname" =~ $kept ]]; then continue; fi
  if grep -qxF "$soname" "$work/interpreter"; then
    echo "kept (the interpreter's): $soname"
    continue
  fi
  hidden+=("$(readlink -f "$path")")
done <"$work/needed"
echo "hidden: ${#hidden[@]} of $(wc -l <"$work/needed") libraries:"
echo "${hidden[@]##*/}" | fold -s -w 96 | sed 's/^/  /'

: >"$work/empty"
# Runs a command where every hidden library is an empty file.
bare() {
  unshare -m bash -c 'empty=$1; shift
    while [ "$1" != -- ]; do mount --bind "$empty" "$1"; shift; done; shift
    exec "$@"' bash "$work/empty" "${hidden[@]}" -- "$@"
}

echo "== without them, the unrepaired module does not load"
if bare "$PY" -c 'import importlib.util, sys
spec = importlib.util.spec_from_file_location("_kestal_velm", sys.argv[1])
importlib.util.module_from_spec(spec)' "$module" 2>"$work/err"; then
  echo "prove_wheel.sh: the unrepaired module loaded with its libraries hidden" >&2
  exit 1
fi
tail -n 1 "$work/err"

echo "== a fresh virtual environment with the wheel: ${wheel##*/}"
bare "$PY" -m venv "$work/venv"
bare "$work/venv/bin/python" -m pip install -q --no-index --no-deps "$wheel"
bare "$work/venv/bin/python" -c 'import kestal_velm, os
print("kestal_velm", kestal_velm.version(), "from", os.path.dirname(kestal_velm.__file__))
libs = sorted({line.split()[-1] for line in open("/proc/self/maps") if ".so" in line.split()[-1]})
print("shared libraries loaded:")
for lib in libs:
    print("  " + lib.replace(os.path.dirname(os.path.dirname(kestal_velm.__file__)), "<venv site-packages>"))'

echo "== simulated trading server (outside, on loopback)"
start_sim_server

echo "== example session, in the namespace"
mkdir -p "$work/run"
(cd "$work/run" && SSL_CERT_FILE="$ca_file" bare "$work/venv/bin/python" "$root/examples/session.py" \
  "$url" A123456789 password "$cert_path" "$cert_pass" --control "$control")
echo "== done"
