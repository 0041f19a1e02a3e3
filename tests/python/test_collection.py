"""A CoreSDK reachable only through a reference cycle (its owner's bound
methods as callables, a subclass that listens to itself, a closure over it)
is collected by the garbage collector, on whichever thread the collection
runs, and gives back its threads, descriptors and connection as on a plain
drop; no callable of it runs after that."""

from __future__ import annotations

import gc
import os
import queue
import subprocess
import sys
import textwrap
import time
import weakref

import pytest

from kestal_velm import CoreSDK
from sim_server import replies

PID = "A123456789"


pytestmark = pytest.mark.usefixtures("counting_cwd")


@pytest.fixture
def no_automatic_collection():
    """Only the collections a test asks for run: what it sees collected was
    collected where it says."""
    gc.collect()
    gc.disable()
    yield
    gc.enable()


@pytest.fixture
def login(sim_server):
    cert = sim_server.make_user_cert(PID)

    def login(sdk):
        result = sdk.login(PID, "pw", cert["path"], cert["password"])
        assert result.is_success, result.message
        return result.data[0]
    return login


def counts():
    """The process's threads and descriptors (the SDK's log files left out:
    each is opened at its first line and stays open for the process)."""
    fds = []
    for fd in os.listdir("/proc/self/fd"):
        try:
            target = os.readlink(f"/proc/self/fd/{fd}")
        except OSError:  # the listing's own descriptor
            continue
        if not os.path.basename(target).startswith(("program.log.", "client.log.", "notify.log.")):
            fds.append(target)
    return len(os.listdir("/proc/self/task")), sorted(fds)


def settled(before, within=10.0):
    """The counts once they are back to `before`, or as they are after
    `within` seconds (the SDK's last threads end just after its teardown)."""
    deadline = time.monotonic() + within
    while True:
        now = counts()
        if (now[0] <= before[0] and len(now[1]) <= len(before[1])) or time.monotonic() > deadline:
            return now
        time.sleep(0.02)


def assert_given_back(before, server):
    """Threads and descriptors back to `before`, and no connection left open
    at the server."""
    now = settled(before)
    assert now[0] <= before[0] and len(now[1]) <= len(before[1]), (before, now)
    assert open_connections(server) == []


def open_connections(server):
    return [c["conn"] for c in server("connections")["connections"] if c["open"]]


# ----- the cycles --------------------------------------------------------------------


class Owner:
    """The usual program: the SDK in an attribute, its bound methods as callables."""

    def __init__(self, url):
        self.sdk = CoreSDK(url)
        self.orders = []
        self.sdk.set_on_order(self.on_order)
        self.sdk.set_on_event(self.on_event)

    def on_order(self, message, order):
        self.orders.append(order)

    def on_event(self, code, text):
        pass


class SelfListening(CoreSDK):
    def __init__(self, url):
        self.events = []
        self.set_on_event(self.on_event)

    def on_event(self, code, text):
        self.events.append(code)


def make_owner(url):
    owner = Owner(url)
    return owner, owner.sdk, owner


def make_subclass(url):
    sdk = SelfListening(url)
    return sdk, sdk, sdk


def make_closure(url):
    sdk = CoreSDK(url)

    def on_order(message, order):
        return sdk
    sdk.set_on_order(on_order)
    return sdk, sdk, on_order


# Each makes (what the program holds, the CoreSDK, an object of the cycle
# that a weak reference can follow).
CYCLES = {"owner's bound methods": make_owner, "a subclass's own method": make_subclass,
          "a closure over the SDK": make_closure}


@pytest.mark.usefixtures("no_automatic_collection")
@pytest.mark.parametrize("logged_in", [False, True], ids=["connected", "logged in"])
@pytest.mark.parametrize("cycle", CYCLES)
def test_an_sdk_in_a_cycle_is_collected_and_gives_everything_back(sim_server, login, cycle, logged_in):
    before = counts()
    held, sdk, witness = CYCLES[cycle](sim_server.url)
    if logged_in:
        login(sdk)
    assert len(open_connections(sim_server)) == 1
    alive = weakref.ref(witness)
    del held, sdk, witness
    assert alive() is not None, "the cycle went without a collection"
    gc.collect()
    assert alive() is None, "the collector left the cycle alive"
    assert_given_back(before, sim_server)


@pytest.mark.usefixtures("no_automatic_collection")
def test_a_dropped_sdk_lets_go_of_its_callables_at_once(sim_server, login):
    """Even while a Stock keeps its session (and its dispatcher) alive: the
    callables go with the CoreSDK, so nothing calls them after it."""
    sdk = CoreSDK(sim_server.url)
    account = login(sdk)
    owner = Owner.__new__(Owner)
    sdk.set_on_order(owner.on_order)
    alive = weakref.ref(owner)
    stock = sdk.stock
    del sdk, owner
    assert alive() is None
    assert stock.get_order_results(account).is_success


@pytest.mark.usefixtures("no_automatic_collection")
def test_a_result_in_a_cycle_is_collected(sim_server):
    """The result object holds a Python reference too: a list of accounts
    that holds the result itself."""
    sdk = CoreSDK(sim_server.url)
    cert = sim_server.make_user_cert(PID)
    result = sdk.login(PID, "pw", cert["path"], cert["password"])
    witness = Owner.__new__(Owner)  # any object a weak reference can follow
    result.data.extend([result, witness])
    alive = weakref.ref(witness)
    del result, witness
    gc.collect()
    assert alive() is None
    sdk.logout()


# ----- collections on the SDK's own threads -------------------------------------------


def collecting_callable(owner_alive, done):
    """A callable that runs a full collection when called and records whether
    the dropped owner was collected by it."""
    def collect(message, record):
        gc.collect()
        done.put(owner_alive() is None)
    return collect


@pytest.mark.usefixtures("no_automatic_collection")
def test_an_sdk_collected_inside_one_of_its_own_callables(sim_server, login):
    """The collection runs on the SDK's own dispatcher thread, in a callable
    that is not part of the cycle: the SDK is torn down from there."""
    before = counts()
    owner = Owner(sim_server.url)
    login(owner.sdk)
    done = queue.Queue()
    owner.sdk.set_on_filled(collecting_callable(weakref.ref(owner), done))
    del owner
    sim_server.push("fill")
    assert done.get(timeout=10) is True
    assert_given_back(before, sim_server)


@pytest.mark.usefixtures("no_automatic_collection")
def test_an_sdk_collected_inside_a_callable_of_another(sim_server, login):
    """The collection runs on another CoreSDK's dispatcher thread, which goes
    on delivering that SDK's notices."""
    other = CoreSDK(sim_server.url)
    login(other)
    [other_conn] = open_connections(sim_server)
    orders = queue.Queue()
    other.set_on_order(lambda message, order: orders.put(order.seq_no))
    before = counts()
    owner = Owner(sim_server.url)
    login(owner.sdk)
    done = queue.Queue()
    other.set_on_filled(collecting_callable(weakref.ref(owner), done))
    del owner
    sim_server.push("fill", conn=other_conn)
    assert done.get(timeout=10) is True
    # The collecting SDK goes on: nothing of its own was lost.
    body = replies.default_notice_body("order")
    body["txse"] = "00071"
    sim_server.push("order", conn=other_conn, body=body)
    assert orders.get(timeout=10) == "00071"
    now = settled(before)
    assert now[0] <= before[0] and len(now[1]) <= len(before[1]), (before, now)
    assert open_connections(sim_server) == [other_conn]
    other.logout()


EXIT_SCRIPT = """
import gc, sys
from kestal_velm import CoreSDK

# The cycle runs through on_order; on_event is a plain function, so that an
# event still being delivered as the interpreter exits holds nothing of it.
class Owner:
    def __init__(self, url):
        self.sdk = CoreSDK(url)
        self.sdk.set_on_order(self.on_order)
        self.sdk.set_on_event(print)
    def on_order(self, message, order):
        pass

url, path, password = sys.argv[1:4]
gc.disable()
kept = Owner(url)
assert kept.sdk.login("{pid}", "pw", path, password).is_success
dropped = Owner(url)
assert dropped.sdk.login("{pid}", "pw", path, password).is_success
del dropped
print("ready", flush=True)
"""


def test_cycles_left_at_exit_are_collected_without_a_hang(sim_server):
    """One owner kept to the end and one dropped but never collected before
    the interpreter finalizes: the process exits at once, cleanly, and both
    SDKs close their connections as on a plain drop."""
    cert = sim_server.make_user_cert(PID)
    env = dict(os.environ, SSL_CERT_FILE=sim_server.ca_file)
    run = subprocess.run(
        [sys.executable, "-c", textwrap.dedent(EXIT_SCRIPT).replace("{pid}", PID),
         sim_server.url, cert["path"], cert["password"]],
        capture_output=True, text=True, timeout=60, env=env, cwd=os.getcwd())
    assert run.returncode == 0, run.stderr[-2000:]
    assert "ready" in run.stdout
    ends = [c["end"] for c in sim_server.wait("connections", closed=True, count=2, timeout=10)]
    assert ends == ["closed by client", "closed by client"]
