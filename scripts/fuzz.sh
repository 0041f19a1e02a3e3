#!/usr/bin/env bash
# Builds the libFuzzer harnesses (clang, ASan + UBSan) and runs each one over
# its corpus and then for the given number of seconds (default 60) of fresh
# inputs. Any crash, sanitizer report, leak or input slower than 60 s stops
# the run with the failing input saved under build/fuzz/findings/.
#
#   scripts/fuzz.sh [seconds]
#
# New inputs the fuzzer finds go to build/fuzz/work/<harness>/, never into the
# committed corpus; copy one into tests/fuzz/corpus/<harness>/ by hand when it
# guards a fix.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
build=build/fuzz
CXX_FUZZ=${CXX_FUZZ:-clang++-16}
if ! command -v "$CXX_FUZZ" >/dev/null; then
  echo "fuzz: $CXX_FUZZ not found (scripts/setup.sh installs it)" >&2
  exit 1
fi

# -O1 -g1 without NDEBUG: quick to build, assertions on, and every report
# still names function, file and line.
cmake -S . -B "$build" -G Ninja -DKV_FUZZ=ON -DKV_WERROR=ON -DCMAKE_CXX_COMPILER="$CXX_FUZZ" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1" >/dev/null
cmake --build "$build" -j "$jobs"

bash tests/fuzz/make_pkcs12_seeds.sh "$build/seeds/pkcs12"

# A dictionary for the JSON harnesses: every wire key the record tables and
# the readers' paths name, as JSON texts, so mutations can put a key where a
# reader looks for it.
dict=$build/json.dict
{
  grep -rhoE '(field|KV_FIELD)\("[A-Za-z0-9_]+"' sdk-core/src/kestal | sed -E 's/.*\("//; s/"$//'
  grep -rhoE '"(/[A-Za-z0-9_]+)+"' sdk-core/src/kestal | tr -d '"' | tr '/' '\n'
  printf '%s\n' XBFTXORD XBFTXFIL NGCCALND BatXBFTXOrd
} | grep -E '^[A-Za-z_][A-Za-z0-9_]*$' | sort -u | sed -E 's/.*/"\\"&\\""/' >"$dict"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:symbolize=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# Reports name file and line only with a symbolizer (llvm-16 brings one).
for s in llvm-symbolizer-16 llvm-symbolizer; do
  if [ -z "${ASAN_SYMBOLIZER_PATH:-}" ] && command -v "$s" >/dev/null; then
    ASAN_SYMBOLIZER_PATH=$(command -v "$s")
    export ASAN_SYMBOLIZER_PATH
  fi
done

mkdir -p "$build/findings"
status=0
summary=()
for harness in incoming login_reply url pkcs12; do
  work=$build/work/$harness
  mkdir -p "$work"
  # The committed corpus and the seeds made here (PKCS#12 files).
  corpora=()
  for dir in "tests/fuzz/corpus/$harness" "$build/seeds/$harness"; do
    if [ -d "$dir" ]; then corpora+=("$dir"); fi
  done
  log=$build/$harness.log
  echo "== fuzz $harness: corpus, then ${seconds} s"
  set +e
  # The first folder takes the new inputs; the others are only read.
  options=()
  case $harness in incoming | login_reply) options+=("-dict=$dict") ;; esac
  "$build/tests/fuzz/${harness}_fuzz" "${options[@]}" -max_total_time="$seconds" -timeout=60 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$build/findings/$harness-" "$work" "${corpora[@]}" >"$log" 2>&1
  rc=$?
  set -e
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  if [ "$rc" -ne 0 ]; then
    status=1
    tail -n 60 "$log"
    summary+=("$harness: FAILED (exit $rc) after ${runs:-?} executions; see $log")
  else
    summary+=("$harness: ${runs:-?} executions, no finding")
  fi
done
printf '%s\n' "${summary[@]}"
exit "$status"
