"""Shared fixtures: the simulated trading server and its test PKI."""

from __future__ import annotations

import sys
import time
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


def wait_for_quiet_log(folder: Path, quiet: float = 0.1, timeout: float = 10.0) -> None:
    """The SDK's lines reach its log files from a writer thread of its own,
    shortly after they are logged: wait until the files in ``folder`` have
    not grown for ``quiet`` seconds (at most ``timeout``)."""
    deadline = time.monotonic() + timeout
    last = None
    since = time.monotonic()
    while time.monotonic() < deadline:
        sizes = {p: p.stat().st_size for p in folder.glob("*.log.*")}
        if sizes != last:
            last, since = sizes, time.monotonic()
        elif time.monotonic() - since >= quiet:
            return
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
