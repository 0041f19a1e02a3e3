"""A peer that misbehaves in the middle of a call.

For each fault of the simulated server (TCP cut, Close frame, silence, a
frame cut short, a reply under another request id, a text frame that is not
UTF-8) and each kind of call (a waiting query, a login, an order change):
the call returns its error in time, the program hears of a lost connection
once (after the missed pongs that found it), the process is left with as
many threads as before, and the next login works.

The SDK runs with test-sized timings (the KV_TEST_TIMINGS seam): a heartbeat
that gives a silent peer up within about a second, and a call time-out of
a few seconds, so a call that would otherwise wait for ever ends with the
time-out error instead of hanging the run.
"""

from __future__ import annotations

import os
import queue
import random
import threading
import time
from pathlib import Path
from types import SimpleNamespace
from typing import Callable, NamedTuple

import pytest

from kestal_velm import BSAction, CoreSDK, MarketType, Order, OrderType, PriceType, TimeInForce

PID = "A123456789"

PING_INTERVAL = 0.4
PONG_CHECK = 0.15
CALL_TIMEOUT = 3.0
HEARTBEAT = (f"ping_interval={int(PING_INTERVAL * 1000)},pong_check={int(PONG_CHECK * 1000)},pong_clock_tick=10,"
             "closing=500,handshake=3000,tcp_connect=3000")
TIMINGS = f"call_timeout={int(CALL_TIMEOUT * 1000)},{HEARTBEAT}"

# Room for scheduling on a loaded machine.
SLACK = 1.0
# A silent peer misses the pong of the first ping after it fell silent and
# that of the next one: the heartbeat gives it up then.
HEARTBEAT_DETECTION = 2 * PING_INTERVAL + PONG_CHECK

CONNECTION_CLOSED = "Unable to make method calls because underlying connection is closed"
TIMEOUT = "The event waited for never came"


class Fault(NamedTuple):
    error: str
    within: float  # seconds
    # The events before the connection's loss is reported; None when the
    # connection survives.
    before_loss: list[str] | None


FAULTS = {
    "drop": Fault(CONNECTION_CLOSED, SLACK, []),
    "close": Fault(CONNECTION_CLOSED, SLACK, []),
    "silent": Fault(CONNECTION_CLOSED, HEARTBEAT_DETECTION + SLACK, ["301", "301"]),
    "truncated_frame": Fault(CONNECTION_CLOSED, HEARTBEAT_DETECTION + SLACK, ["301", "301"]),
    "other_id": Fault(TIMEOUT, CALL_TIMEOUT + SLACK, None),
    "invalid_utf8": Fault(CONNECTION_CLOSED, SLACK, []),
}


def place_order(s):
    order = Order(buy_sell=BSAction.Buy, symbol="2330", quantity=1000, market_type=MarketType.Common,
                  price_type=PriceType.Limit, time_in_force=TimeInForce.ROD, order_type=OrderType.Stock,
                  price="580")
    return s.sdk.stock.place_order(s.account, order)


class Call(NamedTuple):
    oprn: str  # the operation whose request meets the fault
    answered: int  # how many of its requests are answered first
    run: Callable
    message: Callable[[str], str]  # the result's message for the error's text
    loss: tuple[str, ...]  # how the connection's loss may be reported


def login_error(text):
    return "Login Error, " + text


CALLS = {
    "query": Call("GetXBFTXOrd", 0, lambda s: s.sdk.stock.get_order_results(s.account), str, ("300",)),
    "login": Call("AthMFAAUTHN", 0, lambda s: s.login(), login_error, ("300",)),
    # The signed second step also reports a failed login, which may reach the
    # event listener before or after the connection's end.
    "login_step2": Call("AthMFAAUTHN", 1, lambda s: s.login(), login_error, ("300", "303")),
    "place_order": Call("SetXBFTXOrd", 0, place_order, str, ("300",)),
}


def os_threads():
    """The process's threads as the kernel counts them (Python's own and the SDK's)."""
    return len(os.listdir("/proc/self/task"))


def open_connections(server):
    return [c["conn"] for c in server("connections")["connections"] if c["open"]]


def settled_threads(expected, within=5.0):
    """The thread count once it is at most `expected`, or as it is after
    `within` seconds.

    Threads of a closed connection end shortly after the call returns (its
    closing handshake is bounded by the short closing time); those of an
    SDK that an earlier test left to the garbage collector may end meanwhile."""
    deadline = time.monotonic() + within
    while (n := os_threads()) > expected and time.monotonic() < deadline:
        time.sleep(0.02)
    return n


pytestmark = pytest.mark.usefixtures("counting_cwd")


@pytest.fixture(scope="module")
def user_cert(sim_pki, tmp_path_factory):
    user = sim_pki.make_user_p12(PID, path=tmp_path_factory.mktemp("user") / "user.p12")
    return {"path": str(user.path), "password": user.password}


class Session(SimpleNamespace):
    def login(self):
        return self.sdk.login(PID, "pw", self.cert["path"], self.cert["password"])

    def events_until_logged_in(self):
        """The event codes up to the next "logged in"."""
        codes = []
        while not codes or codes[-1] != "200":
            codes.append(self.events.get(timeout=10))
        return codes


def logged_in_session(sim_server, user_cert, monkeypatch, timings):
    monkeypatch.setenv("KV_TEST_TIMINGS", timings)
    before = os_threads()
    s = Session(server=sim_server, cert=user_cert, sdk=CoreSDK(sim_server.url), events=queue.Queue())
    s.sdk.set_on_event(lambda code, text, events=s.events: events.put(code))
    first = s.login()
    assert first.is_success, first.message
    s.account = first.data[0]
    # The construction's "connected" may go out before the callable is set
    # (the dispatcher runs as soon as the constructor has returned): only
    # the login's event is certain.
    assert s.events_until_logged_in() in (["100", "200"], ["200"])
    yield s
    s.sdk.logout()
    del s.sdk
    assert settled_threads(before) <= before


@pytest.fixture
def session(sim_server, user_cert, monkeypatch):
    """A CoreSDK with test-sized timings, logged in to its own simulated server.

    Its teardown waits until the SDK's threads have ended, so that the next
    test counts from a quiet process."""
    yield from logged_in_session(sim_server, user_cert, monkeypatch, TIMINGS)


@pytest.fixture
def patient_session(sim_server, user_cert, monkeypatch):
    """As ``session``, with the SDK's own call time-out (100,000,000 s): a
    call whose reply never comes waits for good unless something ends it,
    while the heartbeat finds the server answering."""
    yield from logged_in_session(sim_server, user_cert, monkeypatch, HEARTBEAT)


@pytest.mark.parametrize("call", CALLS)
@pytest.mark.parametrize("fault", FAULTS)
def test_a_misbehaving_peer_ends_the_call_in_time_and_leaves_nothing_behind(session, fault, call):
    s = session
    f, c = FAULTS[fault], CALLS[call]
    threads = os_threads()
    [conn] = open_connections(s.server)

    for _ in range(c.answered):
        s.server.script(c.oprn)
    s.server.script(c.oprn, fault=fault)
    start = time.monotonic()
    result = c.run(s)
    elapsed = time.monotonic() - start

    assert [e["fault"] for e in s.server("sent", kind="fault")["sent"]] == [fault]
    assert (result.is_success, result.message, result.data) == (False, c.message(f.error), None)
    assert elapsed < f.within, f"{call} took {elapsed:.2f}s against a peer that did {fault}"
    if f.error == TIMEOUT:
        assert elapsed >= CALL_TIMEOUT
    if f.before_loss is not None:
        # The SDK has closed the faulty connection itself (a silent peer never does).
        s.server.wait("connections", conn=conn, closed=True, timeout=5)

    again = s.login()
    assert again.is_success, again.message
    events = s.events_until_logged_in()
    if f.before_loss is None:
        # The call's time-out is its own: the connection goes on serving.
        assert open_connections(s.server) == [conn]
        assert events == ["200"]
    else:
        assert len(open_connections(s.server)) == 1
        assert events[:-3] == f.before_loss and events[-2:] == ["100", "200"]
        assert events[-3] in c.loss
    assert settled_threads(threads) <= threads
    # The session is whole again: the same call now goes through.
    assert c.run(s).is_success


NEVER_ANSWERED = {
    "no reply": {"silent": True},
    # Not a reply header: the frame matches no call.
    "request id as a JSON number": {"raw": '{"_requestID":%REQUEST_ID%,"Z":0,"_code":0}{}'},
}


@pytest.mark.parametrize("reply", NEVER_ANSWERED)
def test_logout_from_another_thread_ends_a_query_whose_reply_never_comes(patient_session, reply):
    """The query holds the SDK's lock while it waits; logout must not wait
    for it, nor must a call queued behind it."""
    s = patient_session
    s.server.script("GetXBFTXOrd", **NEVER_ANSWERED[reply])
    results = {}

    def run(name, call):
        results[name] = call()

    def query():
        return s.sdk.stock.get_order_results(s.account)

    stuck = threading.Thread(target=run, args=("stuck", query), daemon=True)
    stuck.start()
    s.server.wait("frames", oprn="GetXBFTXOrd", timeout=5)
    if "raw" in NEVER_ANSWERED[reply]:
        s.server.wait("sent", kind="reply", oprn="GetXBFTXOrd", timeout=5)
    queued = threading.Thread(target=run, args=("queued", query), daemon=True)
    queued.start()
    logout = threading.Thread(target=run, args=("logout", s.sdk.logout), daemon=True)
    logout.start()
    logout.join(5)
    prompt = not logout.is_alive()
    if not prompt:
        # Frees the calls, so that the failure does not hang the run.
        s.server("close", code=1000)
    for t in (logout, stuck, queued):
        t.join(10)
    assert prompt, "logout waited for the query"
    assert results["logout"] is True
    ended = results["stuck"]
    assert (ended.is_success, ended.message, ended.data) == (False, CONNECTION_CLOSED, None)
    # Refused while the logout closes the calls, or not logged in after it.
    assert not results["queued"].is_success
    assert results["queued"].message in (CONNECTION_CLOSED, "Not Login Error")
    assert len(s.server.requests("GetXBFTXOrd")) == 1, "no call went out while the calls were closed"
    assert s.events.get(timeout=5) == "302"


@pytest.fixture
def unhurried_close_session(sim_server, user_cert, monkeypatch):
    """As ``patient_session``, with a minute for the closing handshake: a test
    that holds the server's answer to the logout's Close back lets it go at
    once; the bound is for a server that never answers."""
    yield from logged_in_session(sim_server, user_cert, monkeypatch, HEARTBEAT.replace("closing=500", "closing=60000"))


def run_during_logout(s, oprn, call, close_answered="with the answer"):
    """`call()` on one thread while the server holds back the answer to its
    request `oprn` (scripted with hold=True), logout() on another once that
    answer is held; the answer goes out once the server has the logout's
    Close, before it acts on it. The server answers that Close right after
    the answer ("with the answer": the connection's end races the call's
    outcome), or once the call has returned ("after the call"). Returns the
    call's result; logout() has returned True by then."""
    results = {}

    def run(name, call):
        results[name] = call()

    caller = threading.Thread(target=run, args=("call", call), daemon=True)
    logout = threading.Thread(target=run, args=("logout", s.sdk.logout), daemon=True)
    try:
        caller.start()
        s.server.wait("sent", kind="held", oprn=oprn, timeout=5)
        logout.start()
        s.server.wait("frames", kind="close", timeout=10)
        released = s.server("release", keep_close=close_answered == "after the call")["released"]
        if close_answered == "after the call":
            caller.join(10)
            assert logout.is_alive(), "logout returned before the connection closed"
    finally:
        # The answer to the Close: whatever failed, the threads end.
        s.server("release")
    for t in (caller, logout):
        t.join(10)
    assert released == 1
    assert not caller.is_alive() and not logout.is_alive()
    assert results["logout"] is True
    return results["call"]


def test_an_order_the_server_answered_before_it_saw_the_logout_gets_its_answer(unhurried_close_session):
    """place_order on one thread, logout() on another: the server answers the
    order after the logout's Close has reached it, before it acts on that
    Close. The order is live at the broker, so its result is the server's
    answer, not the closed-connection failure; logout returns once the
    connection is closed."""
    s = unhurried_close_session
    s.server.script("SetXBFTXOrd", hold=True)
    placed = run_during_logout(s, "SetXBFTXOrd", lambda: place_order(s))
    assert placed.is_success, placed.message
    assert placed.data.stock_no == "2330"
    assert s.events.get(timeout=5) == "302"
    assert len(s.server.requests("SetXBFTXOrd")) == 1


# ----- a logout that overlaps a login ----------------------------------------------------

NOT_LOGGED_IN = "Not Login Error"


def logged_out(sdk):
    """Whether the SDK counts itself logged out (event recovery asks first)."""
    try:
        sdk.recover_event_data()
    except ValueError as e:
        assert str(e) == NOT_LOGGED_IN
        return True
    return False


class LoginKind(NamedTuple):
    oprn: str  # the operation of its steps
    run: Callable


LOGINS = {
    "login": LoginKind("AthMFAAUTHN", lambda s: s.login()),
    "dma_login": LoginKind("AthPWDAUTHN", lambda s: s.sdk.dma_login(PID, "pw")),
}


def run_login_during_logout(s, held_step, close_answered, kind="login"):
    """run_during_logout for a login whose step `held_step` (1, or 2 of a
    password login) the server holds back. Returns the login's result."""
    oprn, call = LOGINS[kind]
    if kind == "dma_login":
        Path("dma_setting.json").write_text("{}", encoding="utf-8")
    if held_step == 2:
        s.server.script(oprn)
    s.server.script(oprn, hold=True)
    return run_during_logout(s, oprn, lambda: call(s), close_answered)


CLOSE_ANSWERED = ["with the answer", "after the call"]


@pytest.mark.parametrize("kind", LOGINS)
@pytest.mark.parametrize("close_answered", CLOSE_ANSWERED)
def test_a_login_answered_after_the_logout_began_comes_before_the_logout(unhurried_close_session, close_answered,
                                                                          kind):
    """The login's last step is answered after the logout's Close reached
    the server: the login succeeded, and the logout follows it."""
    s = unhurried_close_session
    steps = 2 if kind == "login" else 1
    requests = len(s.server.requests(LOGINS[kind].oprn))
    result = run_login_during_logout(s, steps, close_answered, kind)
    assert result.is_success, result.message
    assert result.data[0].account == s.account.account
    assert len(s.server.requests(LOGINS[kind].oprn)) == requests + steps
    assert [s.events.get(timeout=5), s.events.get(timeout=5)] == ["200", "302"]
    assert logged_out(s.sdk)
    # The next login opens a session of its own.
    again = s.login()
    assert again.is_success, again.message
    assert [s.events.get(timeout=5), s.events.get(timeout=5)] == ["100", "200"]
    assert s.sdk.stock.get_order_results(s.account).is_success


@pytest.mark.parametrize("close_answered", CLOSE_ANSWERED)
def test_a_login_whose_second_step_the_logout_refused_fails(unhurried_close_session, close_answered):
    """The logout began before the login's second step was sent: that step
    is never sent and the login fails; the connection's end is the logout's."""
    s = unhurried_close_session
    logins = len(s.server.requests("AthMFAAUTHN"))
    result = run_login_during_logout(s, 1, close_answered)
    assert (result.is_success, result.message, result.data) == (False, login_error(CONNECTION_CLOSED), None)
    assert len(s.server.requests("AthMFAAUTHN")) == logins + 1
    assert s.events.get(timeout=5) == "302"
    assert logged_out(s.sdk)
    again = s.login()
    assert again.is_success, again.message
    assert [s.events.get(timeout=5), s.events.get(timeout=5)] == ["100", "200"]


RACES = 40


def test_logout_and_login_overlapping_at_random_end_as_one_after_the_other(session):
    """login() and logout() from two threads, started at random moments
    within a login's length of each other: whatever the overlap, the events
    are those of one call after the other and the SDK is left in the state
    the last event reports."""
    s = session
    rng = random.Random(int(os.environ.get("KV_RACE_SEED", "0")) or None)
    start = time.monotonic()
    assert s.login().is_success
    assert s.events.get(timeout=5) == "200"
    login_length = time.monotonic() - start

    def next_events(until):
        """The events up to and with the first run that ends in `until`."""
        codes = []
        while codes[-len(until):] != until:
            codes.append(s.events.get(timeout=10))
        return codes

    seen = []
    for _ in range(RACES):
        delays = [rng.uniform(0, login_length), rng.uniform(0, login_length)]
        go = threading.Barrier(2)
        results = {}

        def run(name, call, delay):
            go.wait()
            time.sleep(delay)
            results[name] = call()

        threads = [threading.Thread(target=run, args=("login", s.login, delays[0]), daemon=True),
                   threading.Thread(target=run, args=("logout", s.sdk.logout, delays[1]), daemon=True)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(15)
        assert not any(t.is_alive() for t in threads)
        assert results["logout"] is True
        if logged_out(s.sdk):
            # The logout came last (or refused a login that started after it).
            codes = next_events(["302"])
            assert codes in (["302"], ["200", "302"]), codes
            login = results["login"]
            assert login.is_success == (codes == ["200", "302"]), (login.message, codes)
            assert login.is_success or login.message == login_error(CONNECTION_CLOSED)
            # Back to a session: nothing else was still on its way.
            assert s.login().is_success
            assert next_events(["200"]) == ["100", "200"]
            seen.append("logout last")
        else:
            # The login came after the logout had ended.
            assert results["login"].is_success, results["login"].message
            assert next_events(["200"]) == ["302", "100", "200"]
            assert s.sdk.stock.get_order_results(s.account).is_success
            seen.append("login last")
    print(f"{seen.count('logout last')} logouts last, {seen.count('login last')} logins last")
