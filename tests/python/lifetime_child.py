"""Runs one login/logout loop in a process of its own and prints, as JSON,
the thread, descriptor and memory counts after the first and the last cycle.

Usage: lifetime_child.py URL PERSONAL_ID CERT_PATH CERT_PASS LOOP CYCLES
LOOP: "one_sdk" (one CoreSDK, login -> recover_event_data -> logout),
"sdk_each" (the same with a new CoreSDK each cycle, released at its end),
"bare" (a CoreSDK made and released, never logged in).
"""

from __future__ import annotations

import gc
import json
import os
import sys
import time

from kestal_velm import CoreSDK


def counts() -> tuple[int, int, int]:
    threads = len(os.listdir("/proc/self/task"))
    log_dir = os.path.join(os.getcwd(), "log")
    fds = 0
    for fd in os.listdir("/proc/self/fd"):
        try:
            target = os.readlink(f"/proc/self/fd/{fd}")
        except OSError:  # the descriptor of the listing itself
            continue
        if not target.startswith(log_dir):  # the daily log files stay open
            fds += 1
    rss = 0
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                rss = int(line.split()[1]) * 1024
    return threads, fds, rss


def settled(threads_at_most: int, limit: float) -> tuple[int, int, int]:
    """The counts once the threads of released connections have ended."""
    end = time.monotonic() + limit
    while True:
        gc.collect()
        c = counts()
        if c[0] <= threads_at_most or time.monotonic() > end:
            return c
        time.sleep(0.02)


def main() -> None:
    url, pid, cert, password, loop, cycles = sys.argv[1:7]
    if loop == "one_sdk":
        sdk = CoreSDK(url)

        def cycle():
            r = sdk.login(pid, password, cert, None)
            assert r.is_success, r.message
            sdk.recover_event_data()
            sdk.logout()
    elif loop == "sdk_each":
        def cycle():
            s = CoreSDK(url)
            r = s.login(pid, password, cert, None)
            assert r.is_success, r.message
            s.recover_event_data()
            s.logout()
            del s
    else:
        def cycle():
            s = CoreSDK(url)
            del s

    cycle()
    first = settled(1, 1.0)
    for _ in range(int(cycles) - 1):
        cycle()
    last = settled(first[0], 10.0)
    print(json.dumps({"first": first, "last": last}))


if __name__ == "__main__":
    main()
