"""Long runs in one process: session after session, and many callers while
notices flood in.

* Cycles of CoreSDK -> login -> a waiting query -> logout: after the first
  cycle (which starts what lives as long as the process: the log writer,
  caches) the process's threads and open descriptors come back to their
  first values, and resident memory grows by less than 5 MB.
* Eight Python threads issuing queries while a flood of order notices
  arrives: no call hangs or fails, no notice is lost.

The simulated server runs as a process of its own, so that its records of
every frame neither count in this process's memory nor share its
interpreter. The test run uses a short form; ``scripts/long_run.sh`` runs the
full one (1,000 cycles) and prints the figures. KV_LONG_RUN_CYCLES,
KV_LONG_RUN_CALLS (queries per thread) and KV_LONG_RUN_NOTICES set the sizes.
"""

from __future__ import annotations

import os
import threading
import time

import pytest

from kestal_velm import CoreSDK
from sim_server.process import ServerProcess

PID = "A123456789"
CYCLES = int(os.environ.get("KV_LONG_RUN_CYCLES", "25"))
CALLS_PER_THREAD = int(os.environ.get("KV_LONG_RUN_CALLS", "15"))
NOTICES = int(os.environ.get("KV_LONG_RUN_NOTICES", "3000"))
CALLERS = 8
RSS_GROWTH_LIMIT = 5 * 1024 * 1024


@pytest.fixture(scope="module")
def peer(tmp_path_factory):
    workdir = tmp_path_factory.mktemp("long-run")
    old = os.getcwd()
    os.chdir(workdir)  # the SDK's ./log goes here
    p = ServerProcess(cwd=workdir)
    saved = os.environ.get("SSL_CERT_FILE")
    os.environ["SSL_CERT_FILE"] = p.ca_file
    p.cert = p("make_user_cert", personal_id=PID)
    yield p
    p.close()
    if saved is None:
        os.environ.pop("SSL_CERT_FILE", None)
    else:
        os.environ["SSL_CERT_FILE"] = saved
    os.chdir(old)


def threads() -> int:
    return len(os.listdir("/proc/self/task"))


def descriptors() -> int:
    return len(os.listdir("/proc/self/fd"))


def resident_bytes() -> int:
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def settled(measure, expected: int, within: float = 10.0) -> int:
    """The SDK's threads end (and release their sockets) shortly after logout;
    threads of an earlier test's SDK may end meanwhile too."""
    deadline = time.monotonic() + within
    while (n := measure()) > expected and time.monotonic() < deadline:
        time.sleep(0.02)
    return n


def steady(measure, quiet: float = 0.5, within: float = 10.0) -> int:
    """The value once it has not changed for ``quiet`` seconds: the threads of
    a session just ended are still finishing."""
    deadline = time.monotonic() + within
    value, since = measure(), time.monotonic()
    while time.monotonic() < deadline:
        time.sleep(0.02)
        now = measure()
        if now != value:
            value, since = now, time.monotonic()
        elif time.monotonic() - since >= quiet:
            break
    return value


def logged_in(peer) -> tuple[CoreSDK, object]:
    sdk = CoreSDK(peer.url)
    result = sdk.login(PID, "pw", peer.cert["path"], peer.cert["password"])
    assert result.is_success, result.message
    return sdk, result.data[0]


def one_cycle(peer) -> None:
    sdk, account = logged_in(peer)
    result = sdk.stock.get_order_results(account)
    assert result.is_success, result.message
    sdk.logout()


def test_session_cycles_leave_threads_descriptors_and_memory_as_they_were(peer):
    one_cycle(peer)  # starts what lives as long as the process
    first = (steady(threads), steady(descriptors), resident_bytes())
    started = time.monotonic()
    for _ in range(CYCLES - 1):
        one_cycle(peer)
    after = (settled(threads, first[0]), settled(descriptors, first[1]), resident_bytes())
    growth = after[2] - first[2]
    print(f"\n{CYCLES} cycles in {time.monotonic() - started:.1f} s: threads {first[0]} -> {after[0]}, "
          f"descriptors {first[1]} -> {after[1]}, resident memory {first[2] / 2**20:.1f} MB -> "
          f"{after[2] / 2**20:.1f} MB ({growth / 2**20:+.2f} MB)")
    assert after[0] <= first[0]
    assert after[1] <= first[1]
    assert growth < RSS_GROWTH_LIMIT


def test_eight_callers_while_notices_flood_lose_nothing(peer):
    sdk, account = logged_in(peer)
    received = 0
    all_in = threading.Event()
    lock = threading.Lock()

    def on_order(message, order):
        nonlocal received
        with lock:
            received += 1
            if received == NOTICES:
                all_in.set()

    sdk.set_on_order(on_order)
    failures: list[str] = []

    def caller():
        for _ in range(CALLS_PER_THREAD):
            result = sdk.stock.get_order_results(account)
            if not result.is_success:
                failures.append(result.message)

    callers = [threading.Thread(target=caller, daemon=True) for _ in range(CALLERS)]
    started = time.monotonic()
    for t in callers:
        t.start()
    peer("push", kind="order", count=NOTICES, timeout=120)
    for t in callers:
        t.join(120)
    assert not any(t.is_alive() for t in callers), "a caller is stuck"
    assert all_in.wait(60), f"{received} of {NOTICES} notices arrived"
    print(f"\n{CALLERS} threads x {CALLS_PER_THREAD} queries with {NOTICES} notices: "
          f"{time.monotonic() - started:.1f} s")
    assert failures == []
    sdk.logout()
    assert received == NOTICES
