#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the C++ tests
# (plain and under AddressSanitizer + UndefinedBehaviorSanitizer) and the
# Python tests against the installed package.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=$(nproc 2>/dev/null || echo 2)
PY=${PYTHON:-python3}

bash scripts/setup.sh

echo "== build"
cmake -S . -B build/main -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKV_WERROR=ON -DKV_BUILD_PYTHON=ON >/dev/null
cmake --build build/main -j "$jobs"

echo "== C++ tests"
ctest --test-dir build/main --output-on-failure -j "$jobs"

echo "== C++ tests under ASan + UBSan"
cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKV_WERROR=ON -DKV_BUILD_PYTHON=ON \
  -DKV_SANITIZE=address,undefined >/dev/null
cmake --build build/asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build/asan --output-on-failure -j "$jobs"

echo "== C++ tests under ThreadSanitizer"
cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKV_WERROR=ON \
  -DKV_SANITIZE=thread >/dev/null
cmake --build build/tsan -j "$jobs"
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  ctest --test-dir build/tsan --output-on-failure -j "$jobs"

echo "== Python tests"
if [ -f python/CMakeLists.txt ]; then
  "$PY" -m pip install -q --no-build-isolation . 
fi
rc=5
if [ -d tests/python ]; then
  set +e
  # A plugin that imports and compiles a module after the tests have started
  # threads can trip CPython 3.11's non-thread-safe AST depth check.
  (cd "$root" && "$PY" -m pytest -q -p no:hypothesispytest tests/python)
  rc=$?
  set -e
fi
# pytest's "no tests collected" is not a failure of the project.
if [ "$rc" -eq 5 ]; then rc=0; fi
exit "$rc"
