#!/usr/bin/env bash
# Installs what a fresh machine lacks to build and test the SDK. Idempotent:
# anything already present is skipped. Fails loudly naming the package that
# could not be installed.
set -euo pipefail

DEB_PACKAGES=(
  build-essential
  libboost1.81-dev
  libssl-dev
  nlohmann-json3-dev
  libfmt-dev
  libcurl4-openssl-dev
  libgtest-dev
  cmake
  ninja-build
  openssl
  pkg-config
  libsimdjson-dev
  clang-16
  libclang-rt-16-dev
  llvm-16
)
PY_PACKAGES=(pytest cryptography websockets scikit-build-core)

missing=()
for p in "${DEB_PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  echo "setup: installing Debian packages: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq || { echo "setup: apt-get update failed" >&2; exit 1; }
  for p in "${missing[@]}"; do
    if ! $SUDO apt-get install -y -qq --no-install-recommends "$p" >/dev/null; then
      echo "setup: FAILED to install Debian package '$p'" >&2
      exit 1
    fi
  done
fi

PY=${PYTHON:-python3}
for p in "${PY_PACKAGES[@]}"; do
  mod=${p//-/_}
  if ! "$PY" -c "import importlib.util,sys; sys.exit(0 if importlib.util.find_spec('$mod') else 1)" 2>/dev/null; then
    echo "setup: installing Python package $p"
    if ! "$PY" -m pip install -q "$p"; then
      echo "setup: FAILED to install Python package '$p'" >&2
      exit 1
    fi
  fi
done
echo "setup: all dependencies present"
