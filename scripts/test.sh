#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the C++ tests under
# AddressSanitizer + UndefinedBehaviorSanitizer (all of them, the binding
# tests included) and under ThreadSanitizer (the programs that start
# threads), the fuzzing harnesses for a short run, then the Python tests
# against the repaired wheel installed in a fresh virtual environment.
#
# No plain build of the C++ tests: every one of them runs under ASan + UBSan,
# the threaded ones under TSan too, and the package's Release build is the
# one the Python tests exercise. Compile time is what a clean run costs, so
# each build is made once.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=$(nproc 2>/dev/null || echo 2)
PY=${PYTHON:-python3}

bash scripts/setup.sh

# The sanitizer builds carry line tables only (-g1): their reports still name
# every frame's function, file and line, and the objects are smaller and
# quicker to make than with full debug information.
echo "== C++ tests under ASan + UBSan"
cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g1" -DKV_WERROR=ON \
  -DKV_BUILD_PYTHON=ON -DKV_SANITIZE=address,undefined >/dev/null
cmake --build build/asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build/asan --output-on-failure -j "$jobs"

echo "== C++ tests under ThreadSanitizer"
# -O1 -g1 compiles in about half the time of -O2 -g.
cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKV_WERROR=ON \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DKV_SANITIZE=thread >/dev/null
cmake --build build/tsan -j "$jobs"
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  ctest --test-dir build/tsan --output-on-failure -j "$jobs"

echo "== Fuzzing harnesses under ASan + UBSan"
# Every harness over its corpus, then a short run of fresh inputs: the
# corpus replays every fixed finding, the short run catches a new parser
# fault early. Longer runs are for scripts/fuzz.sh by hand.
JOBS=$jobs bash scripts/fuzz.sh 10

echo "== Python tests"
# Against the repaired wheel of scripts/wheel.sh, installed in a fresh virtual
# environment: what users install.
PYTEST_PY=$PY
if [ -f python/CMakeLists.txt ]; then
  # The same number of compile jobs as the builds above (ninja's default
  # would run more than there are cores).
  # The same Release build also makes the tests' own module, which the wheel
  # never holds (tests/python finds it through KV_TESTING_MODULE_DIR).
  CMAKE_BUILD_PARALLEL_LEVEL=$jobs KV_SETUP_DONE=1 bash scripts/wheel.sh \
    -C cmake.define.KV_BUILD_PY_TEST_MODULE=ON
  testing_module=$(ls -t build/cp3*-abi3-*/python/_kestal_velm_testing*.so 2>/dev/null | head -n 1 || true)
  if [ -z "$testing_module" ]; then
    echo "the package's build tree holds no _kestal_velm_testing module" >&2
    exit 1
  fi
  # A copy of its own: a later build in the same tree may leave it out.
  rm -rf build/testing-module && mkdir -p build/testing-module
  cp "$testing_module" build/testing-module/
  export KV_TESTING_MODULE_DIR="$root/build/testing-module"

  KV_WHEEL=$(ls "$root"/dist/kestal_velm-*.whl)
  export KV_WHEEL
  venv=build/test-venv
  rm -rf "$venv"
  "$PY" -m venv "$venv"
  # The wheel and what the tests import (mypy for the type checks).
  "$venv/bin/python" -m pip install -q "$KV_WHEEL" pytest cryptography websockets mypy
  PYTEST_PY="$root/$venv/bin/python"
fi
rc=5
if [ -d tests/python ]; then
  set +e
  # A plugin that imports and compiles a module after the tests have started
  # threads can trip CPython 3.11's non-thread-safe AST depth check.
  (cd "$root" && "$PYTEST_PY" -m pytest -q -p no:hypothesispytest tests/python)
  rc=$?
  set -e
fi
# pytest's "no tests collected" is not a failure of the project.
if [ "$rc" -eq 5 ]; then rc=0; fi
exit "$rc"
