"""CoreSDK against the simulated trading server: construction, login and its
results, the events of a session, the callbacks and their dispatcher, and a
process that ends with a live CoreSDK."""

from __future__ import annotations

import contextlib
import inspect
import os
import queue
import re
import subprocess
import sys
import textwrap
import threading
import time
from pathlib import Path
from types import SimpleNamespace

import pytest

import kestal_velm
from kestal_velm import CoreSDK, TarvoRealtime
from conftest import lines_up_to
from sim_server import replies
from sim_server.process import ServerProcess

PID = "A123456789"
TESTS_DIR = Path(__file__).resolve().parents[1]


@pytest.fixture(autouse=True, scope="module")
def log_dir_elsewhere(tmp_path_factory):
    """The SDK writes ./log under the working directory: keep it out of the tree."""
    old = os.getcwd()
    os.chdir(tmp_path_factory.mktemp("cwd"))
    yield
    os.chdir(old)


class Events:
    """An event callable that queues what it receives."""

    def __init__(self):
        self.q: queue.Queue = queue.Queue()

    def __call__(self, *args, **kwargs):
        self.q.put((args, kwargs))

    def next(self, timeout=10):
        args, kwargs = self.q.get(timeout=timeout)
        assert kwargs == {}
        return args

    def until(self, code, timeout=10):
        """Events up to and including the first one with this code."""
        seen = []
        while True:
            args = self.next(timeout)
            seen.append(args)
            if args[0] == code:
                return seen


@pytest.fixture
def user(sim_server):
    cert = sim_server.make_user_cert(PID)
    return cert["path"], cert["password"]


@pytest.fixture
def sdk(sim_server):
    s = CoreSDK(sim_server.url)
    yield s
    s.logout()


# ----- construction -----------------------------------------------------------


@pytest.mark.parametrize("url, error, text", [
    ("not a url", ValueError, "ConfigUrl error, "),
    ("", ValueError, "ConfigUrl error, "),
    ("wss://127.0.0.1:1/x", ValueError, ""),
    (5, TypeError, "argument 'url'"),
    (b"wss://127.0.0.1:1/x", TypeError, "argument 'url'"),
])
def test_construction_errors(url, error, text):
    for call in (lambda: CoreSDK(url), lambda: CoreSDK(url=url)):
        with pytest.raises(error) as e:
            call()
        assert type(e.value) is error
        assert str(e.value).startswith(text), str(e.value)


def test_unreachable_server_leaves_no_thread_behind():
    # The log writer lives as long as the process and is started by the first
    # CoreSDK of the process, even one that cannot connect: start it before counting.
    with pytest.raises(ValueError):
        CoreSDK("wss://127.0.0.1:1/x")
    before = len(os.listdir("/proc/self/task"))
    for _ in range(3):
        with pytest.raises(ValueError):
            CoreSDK("wss://127.0.0.1:1/x")
    assert len(os.listdir("/proc/self/task")) <= before


def test_class_surface(sdk):
    assert kestal_velm.__all__[0] == "CoreSDK"
    assert CoreSDK.__text_signature__ == "(url=None)"
    signatures = {
        "login": "($self, personal_id, pass, cert_path, cert_pass=None)",
        "dma_login": "($self, personal_id, pass)",
        "logout": "($self)", "exchange_realtime_token": "($self)", "recover_event_data": "($self)",
        "set_on_order": "($self, callback)", "set_on_order_changed": "($self, callback)",
        "set_on_filled": "($self, callback)", "set_on_event": "($self, callback)",
    }
    for name, sig in signatures.items():
        assert getattr(CoreSDK, name).__text_signature__ == sig, name
    assert CoreSDK.login.__doc__.startswith("Login Kestal Velm with Your Account\n\nArgs:\n")
    # subclassable, unlike every other class
    class Mine(CoreSDK):
        pass
    assert issubclass(Mine, CoreSDK)
    # the clients: new objects each read, read-only, not constructible, not in the module
    assert sdk.stock is not sdk.stock and sdk.accounting is not sdk.accounting
    assert type(sdk.stock).__name__ == "Stock" and type(sdk.accounting).__name__ == "Accounting"
    assert type(sdk.stock).__doc__.startswith("Stock trading function\n\n")
    for name in ("stock", "accounting"):
        with pytest.raises(AttributeError):
            setattr(sdk, name, None)
        with pytest.raises(TypeError, match="No constructor defined"):
            type(getattr(sdk, name))()
        assert not hasattr(kestal_velm, type(getattr(sdk, name)).__name__)


def test_tarvo_realtime_urls():
    with pytest.raises(TypeError, match="No constructor defined"):
        TarvoRealtime()
    for name, scheme in (("realtime_rest_url", "https://"), ("realtime_ws_normal_url", "wss://"),
                         ("realtime_ws_speed_url", "wss://")):
        method = getattr(TarvoRealtime, name)
        assert method.__text_signature__ == "()"
        url = method()
        assert url.startswith(scheme) and url.endswith("/marketdata"), url
        host = url[len(scheme):-len("/marketdata")]
        assert host and "/" not in host and ":" not in host and "?" not in host
        with pytest.raises(TypeError):
            method(1)


# ----- login --------------------------------------------------------------------


def test_login_gives_account_objects(sim_server, sdk, user):
    path, password = user
    result = sdk.login(PID, "pw", path, password)
    assert result.is_success is True and result.message is None
    accounts = result.data
    assert [type(a).__name__ for a in accounts] == ["Account", "Account"]
    assert [(a.name, a.branch_no, a.account, a.account_type) for a in accounts] == [
        ("測試帳戶甲", "6460", "1234567", "stock"), ("測試帳戶乙", "6461", "7654321", "stock")]
    expected = ("Result {\n  is_success: True,\n  message: None,\n  data: [" +
                ", ".join(repr(a) for a in accounts) + "]\n}")
    assert str(result) == repr(result) == expected
    assert repr(accounts[0]) == ('Account {\n    name: "測試帳戶甲",\n    branch_no: "6460",\n'
                                 '    account: "1234567",\n    account_type: "stock",\n}')


def test_login_argument_forms_agree(sim_server, sdk, user):
    # `pass` is a keyword of Python: by position or through a dictionary.
    path, _ = user  # the certificate's password is the personal id
    for args, kwargs in (((PID, "pw", path), {}), ((PID, "pw", path, None), {}),
                         ((), {"personal_id": PID, "pass": "pw", "cert_path": path}),
                         ((PID,), {"pass": "pw", "cert_path": path, "cert_pass": PID})):
        result = sdk.login(*args, **kwargs)
        assert result.is_success, (args, kwargs, result)
        assert [a.account for a in result.data] == ["1234567", "7654321"]


@pytest.mark.parametrize("args, kwargs, name", [
    ((1, "pw", "p"), {}, "personal_id"),
    ((PID, None, "p"), {}, "pass"),
    ((PID, "pw", 3), {}, "cert_path"),
    ((PID, "pw", "p", 4), {}, "cert_pass"),
])
def test_login_argument_errors_name_the_parameter(sdk, args, kwargs, name):
    with pytest.raises(TypeError, match=f"argument '{name}'"):
        sdk.login(*args, **kwargs)
    with pytest.raises(TypeError):
        sdk.login(PID, "pw")
    with pytest.raises(TypeError):
        sdk.login(PID, "pw", "p", other=1)


def test_failed_logins_come_back_as_results(sim_server, sdk, user, tmp_path):
    path, password = user
    cases = [
        (lambda: sim_server.script("AthMFAAUTHN", status={"code": 1, "cause": "密碼錯誤"}),
         (PID, "bad", path, password)),
        (lambda: None, (PID, "pw", str(tmp_path / "missing.p12"), password)),
        (lambda: None, (PID, "pw", path, "wrong cert password")),
    ]
    messages = []
    for prepare, args in cases:
        prepare()
        result = sdk.login(*args)
        assert result.is_success is False and result.data is None, args
        assert isinstance(result.message, str) and result.message, args
        messages.append(result.message)
    assert messages[0].endswith("密碼錯誤"), messages[0]
    # the same object logs in afterwards
    assert sdk.login(PID, "pw", path, password).is_success


def test_unreadable_dma_settings_fail_the_call_and_leave_the_object_usable(sim_server, sdk, tmp_path,
                                                                          monkeypatch):
    monkeypatch.chdir(tmp_path)
    (tmp_path / "dma_setting.json").mkdir()
    result = sdk.dma_login(PID, "pw")
    assert (result.is_success, result.message, result.data) == (False, "Cert file read error", None)
    # the same object goes on: the next call runs
    (tmp_path / "dma_setting.json").rmdir()
    (tmp_path / "dma_setting.json").write_text("{}", encoding="utf-8")
    result = sdk.dma_login(PID, "pw")
    assert result.is_success, result.message


def test_session_methods_without_login(sdk):
    assert sdk.logout() is True
    assert sdk.logout() is True
    with pytest.raises(ValueError) as e:
        sdk.recover_event_data()
    assert str(e.value) == "Not Login Error"
    for method in (sdk.logout, sdk.recover_event_data, sdk.exchange_realtime_token):
        with pytest.raises(TypeError):
            method(1)


def test_realtime_token_needs_a_session(sdk):
    with pytest.raises(ValueError):
        sdk.exchange_realtime_token()


# ----- events -----------------------------------------------------------------------


def test_session_events_reach_on_event(sim_server, user):
    path, password = user
    events = Events()
    sdk = CoreSDK(sim_server.url)
    sdk.set_on_event(events)
    assert sdk.login(PID, "pw", path, password).is_success
    assert events.until("200")[-1] == ("200", "logged in")
    sim_server("close")
    assert events.until("300")[-1] == ("300", "disconnect")
    assert sdk.login(PID, "pw", path, password).is_success  # reconnects
    assert events.until("200")[-2:] == [("100", "connected"), ("200", "logged in")]
    assert sdk.logout() is True
    assert events.until("302")[-1] == ("302", "manual disconnect")
    with pytest.raises(ValueError, match="Not Login Error"):
        sdk.recover_event_data()


def test_session_events_wait_until_the_call_has_returned(sim_server, user):
    # The session calls let other threads run while they wait on the network,
    # but no callable may run before the call that caused its event returns.
    old = sys.getswitchinterval()
    sys.setswitchinterval(1.0)  # no forced thread switch between the call and the check
    try:
        path, password = user
        returned = {"login": False, "logout": False}
        seen = []
        done = threading.Event()

        def on_event(code, text):
            seen.append((code, returned["login"], returned["logout"]))
            if code == "302":
                done.set()

        sdk = CoreSDK(sim_server.url)
        sdk.set_on_event(on_event)
        # Close the connection first, so that login reconnects and its
        # "connected" event arrives while login still waits for slow replies.
        deadline = time.monotonic() + 10
        while not any(c["open"] for c in sim_server("connections")["connections"]):
            assert time.monotonic() < deadline
            time.sleep(0.01)
        sim_server("close")
        deadline = time.monotonic() + 10
        while not any(code == "300" for code, _, _ in seen) and time.monotonic() < deadline:
            time.sleep(0.01)
        sim_server("delay", seconds=0.3)
        assert sdk.login(PID, "pw", path, password).is_success
        returned["login"] = True
        sim_server("delay", seconds=0)
        assert sdk.logout() is True
        returned["logout"] = True
        assert done.wait(10)
    finally:
        sys.setswitchinterval(old)
    by_code = {code: (after_login, after_logout) for code, after_login, after_logout in seen}
    assert by_code["100"][0] is True, seen
    assert by_code["200"][0] is True
    assert by_code["302"] == (True, True)


def test_setters_keep_the_last_object_and_take_anything(sim_server, user):
    path, password = user
    sdk = CoreSDK(sim_server.url)
    # The construction's "connected" may reach whichever callable is set
    # when the dispatcher runs: once the login's event is in, it has gone.
    earlier = Events()
    sdk.set_on_event(earlier)
    assert sdk.login(PID, "pw", path, password).is_success
    earlier.until("200")
    first, second = Events(), Events()
    sdk.set_on_order(None)
    sdk.set_on_order(42)
    sdk.set_on_event(first)
    sdk.set_on_event(second)
    with pytest.raises(TypeError):
        sdk.set_on_event()
    with pytest.raises(TypeError):
        sdk.set_on_event(callback=first, other=1)
    sdk.set_on_event(callback=second)
    assert sdk.logout() is True
    assert second.until("302") == [("302", "manual disconnect")]
    assert first.q.empty() and earlier.q.empty()
    sdk.set_on_event(None)


def test_raising_callable_receives_every_later_event(sim_server, user):
    path, password = user
    seen = []

    def on_event(code, text):
        seen.append(code)
        raise RuntimeError("callable failed")

    events = Events()
    sdk = CoreSDK(sim_server.url)
    sdk.set_on_event(on_event)
    assert sdk.login(PID, "pw", path, password).is_success
    sdk.logout()
    assert sdk.login(PID, "pw", path, password).is_success
    # callables run after the call that caused their event has returned:
    # let the first callable see everything so far before it is replaced
    deadline = time.monotonic() + 10
    while seen.count("200") < 2 and time.monotonic() < deadline:
        time.sleep(0.01)
    # the last event goes to a second raising callable, which marks the end
    done = threading.Event()

    def last(code, text):
        seen.append(code)
        if code == "302":
            done.set()
        raise ValueError("again")

    sdk.set_on_event(last)
    sdk.logout()
    assert done.wait(10)
    assert seen.count("200") == 2 and "302" in seen, seen


def test_callable_that_calls_a_setter_does_not_deadlock(sim_server, user):
    path, password = user
    sdk = CoreSDK(sim_server.url)
    later = Events()
    calls = []

    def once(code, text):
        calls.append(code)
        sdk.set_on_event(later)      # the table's lock must be free here
        sdk.set_on_order(once)

    sdk.set_on_event(once)
    assert sdk.login(PID, "pw", path, password).is_success
    sdk.logout()
    assert later.until("302")[-1] == ("302", "manual disconnect")
    assert len(calls) == 1


def test_undeliverable_notices_do_not_stop_the_dispatcher(sim_server, user):
    path, password = user
    sdk = CoreSDK(sim_server.url)
    events, orders = Events(), Events()
    sdk.set_on_event(events)
    sdk.set_on_order(orders)
    sdk.set_on_order_changed(orders)
    sdk.set_on_filled(orders)
    assert sdk.login(PID, "pw", path, password).is_success
    events.until("200")
    for kind in ("order", "order_changed", "fill", "order", "fill"):
        sim_server.push(kind)
    sim_server.push("notice", suffix="XBFTXORD", body={"not": "an order"})
    sdk.logout()
    assert events.until("302")[-1] == ("302", "manual disconnect")
    # Whatever could be made reached the callables as (text or None, record).
    while not orders.q.empty():
        text, record = orders.next()
        assert text is None or isinstance(text, str)
        assert type(record).__name__ in ("OrderResult", "FilledData")


# ----- notices while calls wait -----------------------------------------------------------


@pytest.fixture
def orders_session(tmp_path, monkeypatch):
    """A logged-in CoreSDK whose order notices queue up as (seq_no, the calls
    marked returned by then). The simulated server runs in a process of its
    own: its work neither waits for this process's interpreter lock between
    the calls nor takes it from a thread that has just returned."""
    server = ServerProcess(cwd=tmp_path)
    try:
        monkeypatch.setenv("SSL_CERT_FILE", server.ca_file)
        cert = server("make_user_cert", personal_id=PID)
        s = SimpleNamespace(server=server, sdk=CoreSDK(server.url), orders=queue.Queue(), returned={})
        s.sdk.set_on_order(lambda text, order: s.orders.put((order.seq_no, dict(s.returned))))
        login = s.sdk.login(PID, "pw", cert["path"], cert["password"])
        assert login.is_success, login.message
        s.account = login.data[0]
        yield s
        s.sdk.logout()
    finally:
        server.close()


def push_order(server, seq_no):
    body = replies.default_notice_body("order")
    body["txse"] = seq_no
    server("push", kind="order", body=body)


def program_log():
    """The program log the SDK writes (the process's first CoreSDK chose its folder)."""
    for fd in os.listdir("/proc/self/fd"):
        try:
            target = os.readlink(f"/proc/self/fd/{fd}")
        except OSError:
            continue
        if os.path.basename(target).startswith("program.log."):
            return Path(target)
    raise AssertionError("no program log is open")


def wait_until_queued(server, mark):
    """Until the notices the server has pushed so far are queued for the
    dispatcher. The SDK queues the notices read before a reply before it
    handles that reply, and logs a reply that no call waits for as it
    handles it: the server sends one under the request id `mark`."""
    log = program_log()
    length = log.stat().st_size
    server("send", text=replies.dumps(replies.response_header(mark, "GetXBFTXOrd")) +
           replies.dumps(replies.reply_body("GetXBFTXOrd")))
    lines_up_to(log, length, f"duplicate requestID, {mark} ", aligned=False)


def answer(server, frame):
    """Sends the usual reply to a request the server was told to leave unanswered."""
    oprn = frame["oprn"]
    server("send", text=replies.dumps(replies.response_header(frame["request_id"], oprn)) +
           replies.dumps(replies.reply_body(oprn, replies.default_records(oprn, frame["body"]))))


def test_notices_reach_on_order_while_two_threads_query_back_to_back(orders_session):
    # Some query is always waiting, but a notice waits only for the queries in
    # progress when it arrived, and those end.
    s = orders_session
    stop = threading.Event()
    calls = [0, 0]
    failures = []

    def poll(i):
        while not stop.is_set():
            result = s.sdk.stock.get_order_results(s.account)
            if not result.is_success:
                failures.append(result.message)
            calls[i] += 1

    pollers = [threading.Thread(target=poll, args=(i,)) for i in range(2)]
    for t in pollers:
        t.start()
    try:
        deadline = time.monotonic() + 10
        while min(calls) < 5:
            assert time.monotonic() < deadline and not failures, (calls, failures)
            time.sleep(0.01)
        push_order(s.server, "00071")
        assert s.orders.get(timeout=5)[0] == "00071"
        assert all(t.is_alive() for t in pollers)
    finally:
        stop.set()
        for t in pollers:
            t.join(10)
    assert failures == []


def test_a_notice_waits_for_the_calls_in_progress_at_its_arrival_and_for_no_later_one(orders_session):
    s = orders_session
    s.server("script", oprn="GetXBFTXOrd", silent=True, times=2)  # answered by hand below
    old = sys.getswitchinterval()
    sys.setswitchinterval(1.0)  # no forced thread switch between a call's return and its mark
    unanswered = []

    def query(name):
        stock = s.sdk.stock  # released after the mark: releasing it lets other threads run
        stock.get_order_results(s.account)
        s.returned[name] = True

    def request(count):
        frames = s.server("wait", what="frames", kind="text", oprn="GetXBFTXOrd", count=count, timeout=10)
        unanswered.append(frames["frames"][-1])

    first = threading.Thread(target=query, args=("first",))
    second = threading.Thread(target=query, args=("second",))
    try:
        first.start()
        request(1)
        push_order(s.server, "00081")  # arrives while the first query waits
        wait_until_queued(s.server, "after-00081")
        # The second query starts after the notice arrived (it waits for the
        # SDK until the first has its reply, then for its own reply).
        second.start()
        answer(s.server, unanswered.pop(0))
        request(2)
        # The notice goes out once the first query has returned, though the
        # second one still waits.
        assert s.orders.get(timeout=5) == ("00081", {"first": True})
        # Arrives while the second query waits: its reply comes after it.
        push_order(s.server, "00082")
        answer(s.server, unanswered.pop(0))
        assert s.orders.get(timeout=5) == ("00082", {"first": True, "second": True})
    finally:
        sys.setswitchinterval(old)
        for frame in unanswered:
            answer(s.server, frame)
        for t in (first, second):
            if t.ident is not None:
                t.join(10)


# ----- process exit ---------------------------------------------------------------------


EXIT_SCRIPT = """
import sys, time, threading
from kestal_velm import CoreSDK
url, path, password, mode = sys.argv[1:5]
sdk = CoreSDK(url)
entered = threading.Event()
def slow(*args):
    entered.set()
    time.sleep(0.3)
for setter in (sdk.set_on_event, sdk.set_on_order, sdk.set_on_order_changed, sdk.set_on_filled):
    setter(slow if mode != "none" else None)
assert sdk.login("{pid}", "pw", path, password).is_success
print("ready", flush=True)
sys.stdin.readline()
if mode == "in-callable":
    entered.wait(5)
if mode == "dropped":
    stock = sdk.stock
    del sdk
"""


def start_exit_child(script, sim_server, user, tmp_path, mode):
    """A child running `script` logged in to the server, its pipes open."""
    path, password = user
    env = dict(os.environ, SSL_CERT_FILE=sim_server.ca_file)
    return subprocess.Popen(
        [sys.executable, "-c", textwrap.dedent(script).replace("{pid}", PID),
         sim_server.url, path, password, mode],
        stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
        cwd=tmp_path, env=env)


@contextlib.contextmanager
def exit_child(script, sim_server, user, tmp_path, mode):
    """As start_exit_child; a child still running at the end is killed."""
    proc = start_exit_child(script, sim_server, user, tmp_path, mode)
    try:
        yield proc
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()


@pytest.mark.parametrize("mode", ["in-callable", "none", "dropped"])
def test_process_exits_cleanly_with_a_live_sdk_and_pending_notices(sim_server, user, tmp_path, mode):
    proc = start_exit_child(EXIT_SCRIPT, sim_server, user, tmp_path, mode)
    try:
        assert proc.stdout.readline().strip() == "ready"
        for kind in ("order", "fill", "order_changed") * 10:
            sim_server.push(kind)
        proc.stdin.write("go\n")
        proc.stdin.flush()
        out, err = proc.communicate(timeout=60)
    finally:
        if proc.poll() is None:
            proc.kill()
    assert proc.returncode == 0, err
    assert err == ""


EXIT_WHILE_BUSY_SCRIPT = """
import os, sys, threading, time
from kestal_velm import CoreSDK
url, path, password, mode = sys.argv[1:5]
sdk = CoreSDK(url)
login = sdk.login("{pid}", "pw", path, password)
assert login.is_success, login.message
entered = threading.Event()

def on_order(text, order):
    os.write(1, b"callable\\n")
    entered.set()
    if mode == "callable-blocks":
        threading.Event().wait()  # nothing sets it
    else:
        time.sleep(1.0)  # wakes while the interpreter finishes

if mode == "daemon-in-query":
    threading.Thread(target=sdk.stock.get_order_results, args=(login.data[0],), daemon=True).start()
else:
    sdk.set_on_order(on_order)
print("ready", flush=True)
sys.stdin.readline()
entered.wait(10)

class SlowEnd:
    # Released while the interpreter finishes, after the exit hooks: keeps
    # it finishing for a while, so that a thread that wakes meanwhile finds
    # it going.
    def __del__(self, write=os.write, sleep=time.sleep):
        write(1, b"finishing\\n")
        sleep(2.0)

sys.slow_end = SlowEnd()  # the modules are cleared once no other thread may run Python
"""


@pytest.mark.parametrize("mode", ["callable-blocks", "callable-sleeps", "daemon-in-query"])
def test_process_exits_while_a_callable_or_a_call_is_still_busy(sim_server, user, tmp_path, mode):
    # Once the interpreter begins to exit no further notice is delivered, a
    # callable that does not return does not keep the process alive, and a
    # thread whose call or callable ends while the interpreter finishes does
    # not bring the process down.
    if mode == "daemon-in-query":
        sim_server.script("GetXBFTXOrd", silent=True)  # answered while the child finishes
    with exit_child(EXIT_WHILE_BUSY_SCRIPT, sim_server, user, tmp_path, mode) as proc:
        assert proc.stdout.readline().strip() == "ready"
        if mode == "daemon-in-query":
            (frame,) = sim_server.wait(kind="text", oprn="GetXBFTXOrd", timeout=10)
        else:
            for i in range(5):
                push_order(sim_server, f"0006{i}")
        lines: queue.Queue = queue.Queue()
        reader = threading.Thread(target=lambda: [lines.put(line.strip()) for line in proc.stdout], daemon=True)
        reader.start()
        proc.stdin.write("go\n")
        proc.stdin.flush()
        seen = []
        while not seen or seen[-1] != "finishing":
            seen.append(lines.get(timeout=20))
        if mode == "daemon-in-query":
            answer(sim_server, frame)
        proc.wait(timeout=20)
        reader.join(10)
        err = proc.stderr.read()
    assert proc.returncode == 0, err
    assert err == ""
    seen += list(lines.queue)
    assert seen.count("callable") == (0 if mode == "daemon-in-query" else 1)


EXIT_CLEANUP_JOINS_POLLER_SCRIPT = """
import atexit, os, sys, threading
url, path, password, mode = sys.argv[1:5]
stop = threading.Event()
pollers = []

def cleanup():
    # Registered before the SDK's own exit hook: runs after it.
    stop.set()
    os.write(1, b"cleanup\\n")
    for t in pollers:
        t.join()
    os.write(1, b"joined\\n")

atexit.register(cleanup)
from kestal_velm import CoreSDK
sdk = CoreSDK(url)
login = sdk.login("{pid}", "pw", path, password)
assert login.is_success, login.message
account = login.data[0]
results = []

def poll():
    while not stop.is_set():
        results.append(sdk.stock.get_order_results(account).is_success)

pollers.append(threading.Thread(target=poll, daemon=True))
pollers[0].start()
print("ready", flush=True)
"""


def test_an_exit_cleanup_registered_before_the_sdk_can_join_a_thread_that_queries(sim_server, user, tmp_path):
    # The poller is in a query that the server answers only once the cleanup
    # has begun: the query returns to it while the exit callables run, so
    # the cleanup's join ends and the process exits.
    sim_server.script("GetXBFTXOrd", silent=True)
    with exit_child(EXIT_CLEANUP_JOINS_POLLER_SCRIPT, sim_server, user, tmp_path, "-") as proc:
        assert proc.stdout.readline().strip() == "ready"
        (frame,) = sim_server.wait(kind="text", oprn="GetXBFTXOrd", timeout=10)
        assert proc.stdout.readline().strip() == "cleanup"
        answer(sim_server, frame)
        out, err = proc.communicate(timeout=20)
    assert proc.returncode == 0, err
    assert err == ""
    assert out.split() == ["joined"]


# ----- the wheel ------------------------------------------------------------------------


# What the repaired module and the libraries grafted beside it may need from
# the system: glibc's libraries, the C++ runtime, and libz (every manylinux
# platform has it; the interpreter itself needs it to install a wheel).
SYSTEM_LIBRARIES = {"libc.so.6", "libm.so.6", "libpthread.so.0", "libdl.so.2", "librt.so.1", "libresolv.so.2",
                    "ld-linux-x86-64.so.2", "libstdc++.so.6", "libgcc_s.so.1", "libz.so.1"}


def elf_needs(path):
    out = subprocess.run(["readelf", "-d", "-S", "-W", str(path)], check=True, capture_output=True,
                         text=True).stdout
    needed = {line.split("[", 1)[1].rstrip("]") for line in out.splitlines() if "(NEEDED)" in line}
    return needed, ".debug_info" in out


@pytest.mark.slow
def test_wheel_is_abi3_and_imports_in_a_fresh_venv(tmp_path):
    """The repaired wheel of scripts/wheel.sh: the one KV_WHEEL names (scripts/test.sh
    built it), else one built here."""
    root = TESTS_DIR.parent
    wheel = os.environ.get("KV_WHEEL")
    if not wheel:
        subprocess.run(["bash", str(root / "scripts" / "wheel.sh")], check=True, timeout=1800,
                       env=dict(os.environ, PYTHON=sys.executable))
        wheels = list((root / "dist").glob("kestal_velm-*.whl"))
        assert len(wheels) == 1
        wheel = wheels[0]
    wheel = Path(wheel)
    assert re.fullmatch(r"kestal_velm-1\.3\.1-cp310-abi3-manylinux_2_\d+_x86_64\.whl", wheel.name), wheel.name
    venv = tmp_path / "venv"
    subprocess.run([sys.executable, "-m", "venv", str(venv)], check=True, timeout=300)
    py = venv / "bin" / "python"
    subprocess.run([str(py), "-m", "pip", "install", "-q", "--no-index", str(wheel)], check=True,
                   timeout=300)
    out = subprocess.run([str(py), "-c", "import kestal_velm, inspect; print(kestal_velm.version()); "
                          "print(kestal_velm.__all__[0], kestal_velm.TarvoRealtime.realtime_rest_url()); "
                          "print(kestal_velm.__file__)"],
                         check=True, capture_output=True, text=True, cwd=tmp_path, timeout=60)
    lines = out.stdout.splitlines()
    assert lines[0] == "1.3.1"
    assert lines[1].startswith("CoreSDK https://")

    # The module, stripped, needs nothing from the system beyond SYSTEM_LIBRARIES but
    # what was grafted beside it; the tests' own module stays out.
    site = Path(lines[2]).parents[1]
    grafted = {p.name for p in (site / "kestal_velm.libs").iterdir()}
    assert any(name.startswith("libcurl-") for name in grafted), grafted
    shared = sorted(site.glob("kestal_velm*/*.so*"))
    assert [p.name for p in shared if "_kestal_velm" in p.name] == ["_kestal_velm.abi3.so"]
    for path in shared:
        needed, debug_info = elf_needs(path)
        assert needed - grafted - SYSTEM_LIBRARIES == set(), path.name
        assert not debug_info, path.name
