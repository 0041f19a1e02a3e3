"""A peer that misbehaves in the middle of a call.

For each fault of the simulated server (TCP cut, Close frame, silence, a
frame cut short, a reply under another request id, a text frame that is not
UTF-8) and each kind of call (a waiting query, a login, an order change):
the call returns its error in time, the process is left with as many
threads as before, and the next login works.

The SDK runs with test-sized timings (the KV_TEST_TIMINGS seam): a heartbeat
that gives a silent peer up within about a second, and a call time-out of
a few seconds, so a call that would otherwise wait for ever ends with the
time-out error instead of hanging the run.
"""

from __future__ import annotations

import os
import time
from types import SimpleNamespace

import pytest

from kestal_velm import BSAction, CoreSDK, MarketType, Order, OrderType, PriceType, TimeInForce

PID = "A123456789"

PING_INTERVAL = 0.4
PONG_CHECK = 0.15
CALL_TIMEOUT = 3.0
TIMINGS = (f"call_timeout={int(CALL_TIMEOUT * 1000)},ping_interval={int(PING_INTERVAL * 1000)},"
           f"pong_check={int(PONG_CHECK * 1000)},pong_clock_tick=10,closing=500,handshake=3000,"
           "tcp_connect=3000")

# Room for scheduling on a loaded machine.
SLACK = 1.0
# A silent peer misses the pong of the first ping after it fell silent and
# that of the next one: the heartbeat gives it up then.
HEARTBEAT_DETECTION = 2 * PING_INTERVAL + PONG_CHECK

CONNECTION_CLOSED = "Unable to make method calls because underlying connection is closed"
TIMEOUT = "The event waited for never came"

# fault: (the call's error, the longest it may take, whether the connection ends)
FAULTS = {
    "drop": (CONNECTION_CLOSED, SLACK, True),
    "close": (CONNECTION_CLOSED, SLACK, True),
    "silent": (CONNECTION_CLOSED, HEARTBEAT_DETECTION + SLACK, True),
    "truncated_frame": (CONNECTION_CLOSED, HEARTBEAT_DETECTION + SLACK, True),
    "other_id": (TIMEOUT, CALL_TIMEOUT + SLACK, False),
    "invalid_utf8": (CONNECTION_CLOSED, SLACK, True),
}


def place_order(s):
    order = Order(buy_sell=BSAction.Buy, symbol="2330", quantity=1000, market_type=MarketType.Common,
                  price_type=PriceType.Limit, time_in_force=TimeInForce.ROD, order_type=OrderType.Stock,
                  price="580")
    return s.sdk.stock.place_order(s.account, order)


# call kind: (the operation whose request meets the fault, how many of its
# requests are answered first, the call, the error text for a given cause)
CALLS = {
    "query": ("GetXBFTXOrd", 0, lambda s: s.sdk.stock.get_order_results(s.account), lambda text: text),
    "login": ("AthMFAAUTHN", 0, lambda s: s.login(), lambda text: "Login Error, " + text),
    # the signed second step, whose failure is also reported as a failed login
    "login_step2": ("AthMFAAUTHN", 1, lambda s: s.login(), lambda text: "Login Error, " + text),
    "place_order": ("SetXBFTXOrd", 0, place_order, lambda text: text),
}


def os_threads():
    """The process's threads as the kernel counts them (Python's own and the SDK's)."""
    return len(os.listdir("/proc/self/task"))


def open_connections(server):
    return [c["conn"] for c in server("connections")["connections"] if c["open"]]


def settled_threads(expected, within=5.0):
    """The thread count once it is `expected`, or as it is after `within` seconds.

    Threads of a closed connection end shortly after the call returns (its
    closing handshake is bounded by the short closing time)."""
    deadline = time.monotonic() + within
    while (n := os_threads()) != expected and time.monotonic() < deadline:
        time.sleep(0.02)
    return n


@pytest.fixture(autouse=True, scope="module")
def log_dir_elsewhere(tmp_path_factory):
    """The SDK writes ./log under the working directory: keep it out of the tree."""
    old = os.getcwd()
    os.chdir(tmp_path_factory.mktemp("cwd"))
    yield
    os.chdir(old)


@pytest.fixture(scope="module")
def user_cert(sim_pki, tmp_path_factory):
    user = sim_pki.make_user_p12(PID, path=tmp_path_factory.mktemp("user") / "user.p12")
    return {"path": str(user.path), "password": user.password}


class Session(SimpleNamespace):
    def login(self):
        return self.sdk.login(PID, "pw", self.cert["path"], self.cert["password"])


@pytest.fixture
def session(sim_server, user_cert, monkeypatch):
    """A CoreSDK with test-sized timings, logged in to its own simulated server.

    Its teardown waits until the SDK's threads have ended, so that the next
    test counts from a quiet process."""
    monkeypatch.setenv("KV_TEST_TIMINGS", TIMINGS)
    before = os_threads()
    s = Session(server=sim_server, cert=user_cert, sdk=CoreSDK(sim_server.url))
    first = s.login()
    assert first.is_success, first.message
    s.account = first.data[0]
    yield s
    s.sdk.logout()
    del s.sdk
    assert settled_threads(before) == before


@pytest.mark.parametrize("call", CALLS)
@pytest.mark.parametrize("fault", FAULTS)
def test_a_misbehaving_peer_ends_the_call_in_time_and_leaves_nothing_behind(session, fault, call):
    s = session
    text, bound, connection_ends = FAULTS[fault]
    oprn, answered, run, expected = CALLS[call]
    threads = os_threads()
    [conn] = open_connections(s.server)

    for _ in range(answered):
        s.server.script(oprn)
    s.server.script(oprn, fault=fault)
    start = time.monotonic()
    result = run(s)
    elapsed = time.monotonic() - start

    assert [f["fault"] for f in s.server("sent", kind="fault")["sent"]] == [fault]
    assert (result.is_success, result.message, result.data) == (False, expected(text), None)
    assert elapsed < bound, f"{call} took {elapsed:.2f}s against a peer that did {fault}"
    if text == TIMEOUT:
        assert elapsed >= CALL_TIMEOUT
    if connection_ends:
        # The SDK has closed the faulty connection itself (a silent peer never does).
        s.server.wait("connections", conn=conn, closed=True, timeout=5)

    again = s.login()
    assert again.is_success, again.message
    if connection_ends:
        assert len(open_connections(s.server)) == 1
    else:
        # The call's time-out is its own: the connection goes on serving.
        assert open_connections(s.server) == [conn]
    assert settled_threads(threads) == threads
    # The session is whole again: the same call now goes through.
    assert run(s).is_success
