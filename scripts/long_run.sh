#!/usr/bin/env bash
# The long runs in full: 1,000 cycles of CoreSDK -> login -> query -> logout
# in one process (threads, descriptors and resident memory before and after),
# then eight threads of queries while 50,000 order notices flood in. Installs
# what is missing and the package first, like the test command; the figures
# are printed. Sizes: KV_LONG_RUN_CYCLES, KV_LONG_RUN_CALLS (queries per
# thread), KV_LONG_RUN_NOTICES.
set -euo pipefail
cd "$(dirname "$0")/.."
PY=${PYTHON:-python3}

bash scripts/setup.sh
"$PY" -m pip install -q --no-build-isolation .

export KV_LONG_RUN_CYCLES=${KV_LONG_RUN_CYCLES:-1000}
export KV_LONG_RUN_CALLS=${KV_LONG_RUN_CALLS:-500}
export KV_LONG_RUN_NOTICES=${KV_LONG_RUN_NOTICES:-50000}
"$PY" -m pytest -q -s -p no:hypothesispytest tests/python/test_long_run.py
