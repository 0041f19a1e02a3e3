"""How long a pushed order notice takes to reach ``on_order`` while two threads
query back to back, next to the same notices with no query running, in the
same run.

    python3 bench/notice_latency.py [--notices 1000] [--timeout 30]

The package under test is the ``kestal_velm`` found on PYTHONPATH (or
installed). The simulated trading server runs as a separate process. The SDK
logs in; then, for each phase, the notices are pushed one at a time: the
next one only after the callable has had the one before, so every notice
arrives alone and nothing but the queries can hold it back. A notice's time
runs from just before the push is asked of the server to the callable's
call; it includes the round trip of the request to the server process.

  idle      no query runs
  polling   two threads call get_order_results back to back throughout

Each phase prints the median, p99 and slowest time, and how many notices
were slower than 50 ms or never came within --timeout seconds; the last line
gives the slowest of the polling phase against the idle one. Pin the run,
e.g. ``taskset -c 0,1``.
"""

from __future__ import annotations

import argparse
import os
import statistics
import sys
import tempfile
import threading
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
TESTS = ROOT / "tests"
sys.path.insert(0, str(TESTS))
from sim_server.process import ServerProcess  # noqa: E402

from sim_server import replies  # noqa: E402

PID = "A123456789"
SLOW = 0.050


def run_phase(server, arrived: dict, got: threading.Event, count: int, timeout: float, first: int) -> list[float]:
    """Pushes `count` notices one at a time; their times (inf: never came)."""
    times = []
    for i in range(first, first + count):
        seq_no = f"{i:05d}"
        body = replies.default_notice_body("order")
        body["txse"] = seq_no
        got.clear()
        t0 = time.monotonic()
        server("push", kind="order", body=body)
        if got.wait(timeout) and seq_no in arrived:
            times.append(arrived.pop(seq_no) - t0)
        else:
            times.append(float("inf"))
            arrived.clear()
    return times


def report(name: str, times: list[float]) -> None:
    ms = sorted(t * 1000 for t in times)
    came = [t for t in ms if t != float("inf")]
    p99 = ms[min(len(ms) - 1, int(len(ms) * 0.99))]
    slow = sum(1 for t in came if t > SLOW * 1000)
    missing = len(ms) - len(came)
    median = statistics.median(came) if came else float("nan")
    print(f"{name:8s} {len(ms)} notices: median {median:7.2f} ms   p99 {p99:7.2f} ms   "
          f"slowest {ms[-1]:8.2f} ms   over 50 ms: {slow}   never came: {missing}", flush=True)


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--notices", type=int, default=1000)
    ap.add_argument("--timeout", type=float, default=30.0, help="seconds to wait for one notice")
    args = ap.parse_args()

    from kestal_velm import CoreSDK

    work = Path(tempfile.mkdtemp(prefix="bench-notice-latency-"))
    os.chdir(work)  # the SDK writes ./log here
    server = ServerProcess(["--dir", str(work / "pki")], cwd=TESTS, control_timeout=300)
    try:
        os.environ["SSL_CERT_FILE"] = server.ca_file
        cert = server("make_user_cert", personal_id=PID)
        sdk = CoreSDK(server.url)
        arrived: dict[str, float] = {}
        got = threading.Event()

        def on_order(text, order):
            arrived[order.seq_no] = time.monotonic()
            got.set()

        sdk.set_on_order(on_order)
        login = sdk.login(PID, "pw", cert["path"], cert["password"])
        assert login.is_success, login.message
        account = login.data[0]

        idle = run_phase(server, arrived, got, args.notices, args.timeout, 0)
        report("idle", idle)

        stop = threading.Event()
        calls = [0, 0]
        failures: list[str] = []

        def poll(i: int) -> None:
            stock = sdk.stock
            while not stop.is_set():
                result = stock.get_order_results(account)
                if not result.is_success:
                    failures.append(result.message)
                calls[i] += 1

        pollers = [threading.Thread(target=poll, args=(i,), daemon=True) for i in range(2)]
        for t in pollers:
            t.start()
        try:
            while min(calls) < 5:
                time.sleep(0.01)
            polling = run_phase(server, arrived, got, args.notices, args.timeout, args.notices)
        finally:
            stop.set()
            for t in pollers:
                t.join(30)
        report("polling", polling)
        print(f"queries made while polling: {sum(calls)}   failed: {len(failures)}")
        print(f"slowest while polling / slowest idle: {max(polling) / max(idle):.1f}")
        sdk.logout()
        return 0 if max(polling) <= SLOW and not failures else 1
    finally:
        server.close()


if __name__ == "__main__":
    sys.exit(main())
