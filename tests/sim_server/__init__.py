"""Simulated trading server: the one WebSocket peer of the end-to-end tests.

In-process::

    from sim_server import ThreadedSimServer
    with ThreadedSimServer() as srv:
        srv.script("AthMFAAUTHN", status={"code": 1, "cause": "密碼錯誤"})
        ...  # point the SDK at srv.url, trusting srv.ca_file

As a process: ``python3 -m sim_server`` (see ``__main__``).
"""

from .pki import SERVER_CERT_KINDS, SimPki, UserCert, make_pki
from .replies import DEFAULT_ACCOUNTS, DEFAULT_CREDENTIAL, dumps, reply_body, split_frame
from .runner import ThreadedSimServer
from .server import DEFAULT_PATH, SimServer

__all__ = [
    "DEFAULT_ACCOUNTS", "DEFAULT_CREDENTIAL", "DEFAULT_PATH", "SERVER_CERT_KINDS", "SimPki",
    "SimServer", "ThreadedSimServer", "UserCert", "dumps", "make_pki", "reply_body",
    "split_frame",
]
