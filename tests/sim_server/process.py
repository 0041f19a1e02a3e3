"""The simulated server in a process of its own, driven through its control
port: its work then shares neither this process's interpreter lock nor its
memory figures.

    server = ServerProcess()            # or ServerProcess(["--dir", path])
    server("make_user_cert", personal_id="A123456789")
    server.close()
"""

from __future__ import annotations

import json
import os
import socket
import subprocess
import sys
from pathlib import Path

TESTS_DIR = Path(__file__).resolve().parents[1]


class ServerProcess:
    # `command`: another program that prints the same ready line and serves
    # the same control port (a benchmark's own server), instead of
    # ``python3 -m sim_server``.
    def __init__(self, extra_args: list[str] | None = None, cwd: str | Path | None = None,
                 control_timeout: float = 120, command: list[str] | None = None):
        env = dict(os.environ)
        env["PYTHONPATH"] = os.pathsep.join(p for p in (str(TESTS_DIR), env.get("PYTHONPATH")) if p)
        program = command or [sys.executable, "-m", "sim_server", "--exit-with-control"]
        # Standard input stays open as a pipe: the server ends with this process.
        self.proc = subprocess.Popen(
            [*program, *(extra_args or [])],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env, cwd=str(cwd) if cwd else None)
        line = self.proc.stdout.readline()
        if not line:
            self.proc.wait(10)
            raise RuntimeError(f"simulated server did not start (exit {self.proc.returncode})")
        info = json.loads(line)
        self.url = info["url"]
        self.port = info["port"]
        self.ca_file = info["ca_file"]
        self.pid = self.proc.pid
        self._ctl = socket.create_connection(("127.0.0.1", info["control_port"]), timeout=control_timeout)
        self._file = self._ctl.makefile("rwb")

    def __call__(self, cmd: str, **kwargs) -> dict:
        """Runs a command; raises with the server's error text when it fails."""
        self._file.write(json.dumps({"cmd": cmd, **kwargs}).encode() + b"\n")
        self._file.flush()
        reply = json.loads(self._file.readline())
        if not reply.get("ok"):
            raise RuntimeError(f"sim server command {cmd!r} failed: {reply.get('error')}")
        return reply

    def close(self) -> None:
        try:
            self("shutdown")
        except (OSError, RuntimeError, ValueError):
            pass
        self._file.close()
        self._ctl.close()
        self.proc.stdin.close()
        try:
            self.proc.wait(15)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.proc.stdout.close()
