"""Shared fixtures: the simulated trading server and its test PKI."""

from __future__ import annotations

import base64
import gc
import itertools
import os
import sys
import threading
import time
import traceback
from pathlib import Path

import pytest

TESTS_DIR = Path(__file__).resolve().parents[1]
if str(TESTS_DIR) not in sys.path:
    sys.path.insert(0, str(TESTS_DIR))

from sim_server import ThreadedSimServer, make_pki  # noqa: E402


@pytest.fixture(scope="session")
def sim_pki(tmp_path_factory):
    """One CA and its server certificates for the whole run (key generation is slow)."""
    return make_pki(tmp_path_factory.mktemp("sim-pki"))


@pytest.fixture
def sim_server(sim_pki, monkeypatch):
    """A fresh simulated trading server on its own thread.

    The SDK trusts the test CA through SSL_CERT_FILE, which is set for the
    duration of the test. Connect to ``sim_server.url``.
    """
    srv = ThreadedSimServer(sim_pki)
    monkeypatch.setenv("SSL_CERT_FILE", str(sim_pki.ca_file))
    try:
        yield srv
    finally:
        srv.close()


@pytest.fixture(scope="module")
def counting_cwd(tmp_path_factory):
    """For a module that counts threads: the SDK writes ./log under the
    working directory, kept out of the tree here, and the log writer (one
    thread for the life of the process, started by the first CoreSDK, even
    one that cannot connect) runs before any test counts."""
    from kestal_velm import CoreSDK

    old = os.getcwd()
    os.chdir(tmp_path_factory.mktemp("cwd"))
    with pytest.raises(ValueError):
        CoreSDK("wss://127.0.0.1:1/TASP/XCPXWS")
    yield
    os.chdir(old)


# How long a thread a test started may take to end after the test.
THREAD_END = 10.0


def started_threads(before):
    """The Python threads running now that were not in `before`, less the
    SDK's own threads that entered Python (listed as dummy threads; they end
    with their SDK) and the workers of a simulated server's event loop (they
    live as long as the loop)."""
    return [t for t in threading.enumerate()
            if t not in before and not isinstance(t, threading._DummyThread) and not t.name.startswith("asyncio_")]


@pytest.fixture(autouse=True)
def no_thread_left_running(request):
    """Every thread a test starts has ended with it: a thread left running may
    still be in a call, and a call in progress holds back every notice that
    arrives meanwhile, for every CoreSDK of the process. A CoreSDK the test
    left in a reference cycle is collected here, not in a later test."""
    before = set(threading.enumerate())
    yield
    gc.collect()
    deadline = time.monotonic() + THREAD_END
    for t in started_threads(before):
        t.join(max(0.0, deadline - time.monotonic()))
    left = [t for t in started_threads(before) if t.is_alive()]
    if left:
        frames = sys._current_frames()
        stacks = "\n".join(f"{t.name}:\n" + "".join(traceback.format_stack(frames[t.ident]))
                           for t in left if t.ident in frames)
        pytest.fail(f"{request.node.nodeid} left {len(left)} thread(s) running:\n{stacks}", pytrace=False)


# A certificate path that does not exist: a login with it is refused at once,
# having logged nothing but its first line.
MISSING_CERT = "/nonexistent/kv-log-mark.p12"
_log_marks = itertools.count()


def log_mark(sdk) -> str:
    """Logs a line of its own through ``sdk`` and returns its message: the
    first line of a login refused at once, its certificate missing. The
    SDK's lines reach its files from a writer thread of its own, in the
    order they were logged: once this line is in a file, so is every line
    logged before it (see ``lines_up_to``)."""
    who = f"log-mark-{next(_log_marks)}"
    assert not sdk.login(who, "pw", MISSING_CERT).is_success
    return f"[login] personal_id={who}"


def lines_up_to(path: Path, start: int, mark: str, *, aligned: bool = True,
                timeout: float = 10.0) -> tuple[list[str], int]:
    """The lines of ``path`` from byte ``start`` on that come before the line
    holding ``mark``, once that line is in the file, and the offset just past
    it. ``start`` is such an offset (``aligned``), or the file's length taken
    before ``mark`` was logged: then the line being written there is left
    out. The program log holds Base64 lines."""
    encoded = path.name.startswith("program.log.")
    lines: list[str] = []
    skip_partial = not aligned and start > 0
    if skip_partial:
        start -= 1  # from the last byte taken: it ends a line or not
    deadline = time.monotonic() + timeout
    while True:
        with open(path, "rb") as f:
            f.seek(start)
            pieces = f.read().split(b"\n")
        for raw in pieces[:-1]:  # the last piece has no end yet
            start += len(raw) + 1
            if skip_partial:
                skip_partial = False  # the end of a line written before
                continue
            text = base64.b64decode(raw).decode("utf-8") if encoded else raw.decode("utf-8")
            if mark in text:
                return lines, start
            lines.append(text)
        assert time.monotonic() < deadline, f"{mark!r} never reached {path.name}"
        time.sleep(0.01)


def shared_session(sim_pki, make):
    """A module's one logged-in session, made by ``make(server)`` on a
    simulated server of its own, for the tests that only ask (logins are
    slow); logged out at the end. Use as ``yield from`` in a module fixture
    named ``shared``."""
    with pytest.MonkeyPatch.context() as mp:
        mp.setenv("SSL_CERT_FILE", str(sim_pki.ca_file))
        server = ThreadedSimServer(sim_pki)
        try:
            session = make(server)
            yield session
            session.sdk.logout()
        finally:
            server.close()


@pytest.fixture
def s(shared):
    """The module's shared session, its scripted replies cleared after each test."""
    yield shared
    shared.server("unscript")
