"""Ways to run the simulated server: on a thread of its own (in-process) or as a
process controlled through a plain TCP port (JSON lines)."""

from __future__ import annotations

import asyncio
import json
import tempfile
import threading
from pathlib import Path
from typing import Any

from .pki import SimPki, make_pki
from .server import DEFAULT_PATH, SimServer

# Slack added to a command's own timeout before the caller gives up on the loop.
_CALL_SLACK_SECONDS = 10.0
MAX_CONTROL_LINE = 16 * 1024 * 1024


class ThreadedSimServer:
    """The server on its own asyncio loop in a daemon thread, with a blocking,
    thread-safe API. Use as a context manager or call ``close()``."""

    def __init__(self, pki: SimPki | None = None, *, directory: str | Path | None = None,
                 path: str = DEFAULT_PATH, tls: bool = True, start_timeout: float = 30.0):
        self._tmp = None
        if pki is None and tls:
            if directory is None:
                self._tmp = tempfile.TemporaryDirectory(prefix="sim-server-")
                directory = self._tmp.name
            pki = make_pki(directory)
        self.pki = pki
        self.server = SimServer(pki, path=path, tls=tls)
        self._loop = asyncio.new_event_loop()
        self._ready = threading.Event()
        self._stopped = asyncio.Event()
        self._error: BaseException | None = None
        self._thread = threading.Thread(target=self._run, name="sim-server", daemon=True)
        self._thread.start()
        if not self._ready.wait(start_timeout):
            raise RuntimeError("simulated server did not start in time")
        if self._error is not None:
            raise RuntimeError("simulated server failed to start") from self._error

    def _run(self) -> None:
        asyncio.set_event_loop(self._loop)
        try:
            self._loop.run_until_complete(self._main())
        finally:
            self._loop.close()

    async def _main(self) -> None:
        self._stopped = asyncio.Event()
        try:
            await self.server.start()
        except BaseException as e:  # reported to the starting thread
            self._error = e
            self._ready.set()
            return
        self.server.on_shutdown = self._stopped.set
        self._ready.set()
        await self._stopped.wait()
        await self.server.stop()

    # ----- API -----------------------------------------------------------------

    @property
    def port(self) -> int:
        return self.server.port

    @property
    def url(self) -> str:
        return self.server.url

    @property
    def ca_file(self) -> str:
        return str(self.pki.ca_file) if self.pki else ""

    def command(self, cmd: dict, timeout: float | None = None) -> dict:
        """Run a command on the server's loop; returns its reply (with "ok")."""
        if not self._thread.is_alive():
            raise RuntimeError("simulated server is not running")
        if timeout is None:
            timeout = float(cmd.get("timeout", 10)) + _CALL_SLACK_SECONDS
        fut = asyncio.run_coroutine_threadsafe(self.server.command(cmd), self._loop)
        return fut.result(timeout)

    def __call__(self, cmd: str, **kwargs: Any) -> dict:
        """``srv("script", oprn="X", reply={...})``; raises on a failed command."""
        reply = self.command({"cmd": cmd, **kwargs})
        if not reply.get("ok"):
            raise AssertionError(f"sim server command {cmd!r} failed: {reply.get('error')}")
        return reply

    def frames(self, **filters: Any) -> list[dict]:
        return self("frames", **filters)["frames"]

    def requests(self, oprn: str | None = None) -> list[dict]:
        """Received request frames (text frames with a header), optionally of one operation."""
        filters: dict[str, Any] = {"kind": "text"}
        if oprn is not None:
            filters["oprn"] = oprn
        return [f for f in self.frames(**filters) if "header" in f]

    def handshakes(self, **filters: Any) -> list[dict]:
        return self("handshakes", **filters)["handshakes"]

    def wait(self, what: str = "frames", *, count: int = 1, timeout: float = 10,
             **filters: Any) -> list[dict]:
        return self("wait", what=what, count=count, timeout=timeout, **filters)[what]

    def script(self, oprn: str, **action: Any) -> None:
        self("script", oprn=oprn, **action)

    def push(self, kind: str = "order", **kwargs: Any) -> dict:
        return self("push", kind=kind, **kwargs)

    def make_user_cert(self, personal_id: str, **kwargs: Any) -> dict:
        return self("make_user_cert", personal_id=personal_id, **kwargs)

    def close(self) -> None:
        if self._thread.is_alive():
            self._loop.call_soon_threadsafe(self._stopped.set)
            self._thread.join(15)
        if self._tmp is not None:
            self._tmp.cleanup()
            self._tmp = None

    def __enter__(self) -> "ThreadedSimServer":
        return self

    def __exit__(self, *exc: Any) -> None:
        self.close()


async def serve_control(server: SimServer, stop: asyncio.Event, host: str = "127.0.0.1",
                        owner_closes: bool = False):
    """Listen for control clients: one JSON command per line, one JSON reply per line.

    With ``owner_closes`` the first control connection is the owner's: when it
    ends, for whatever reason, ``stop`` is set.
    """
    seen = 0

    async def client(reader: asyncio.StreamReader, writer: asyncio.StreamWriter) -> None:
        nonlocal seen
        seen += 1
        is_owner = owner_closes and seen == 1
        try:
            while not stop.is_set():
                try:
                    line = await reader.readuntil(b"\n")
                except asyncio.IncompleteReadError:
                    break
                except asyncio.LimitOverrunError:
                    writer.write(b'{"ok":false,"error":"command line too long"}\n')
                    break
                if not line.strip():
                    continue
                try:
                    cmd = json.loads(line)
                except ValueError as e:
                    reply: dict = {"ok": False, "error": f"not JSON: {e}"}
                else:
                    reply = await server.command(cmd)
                writer.write(json.dumps(reply, ensure_ascii=False).encode("utf-8") + b"\n")
                await writer.drain()
        except (ConnectionError, OSError):
            pass
        except asyncio.CancelledError:
            # Shutting down: end quietly instead of leaving a cancelled task behind.
            pass
        finally:
            writer.close()
            if is_owner:
                stop.set()

    return await asyncio.start_server(client, host, 0, limit=MAX_CONTROL_LINE)
