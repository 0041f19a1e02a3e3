"""The simulated trading server: a TLS WebSocket peer with a scriptable protocol.

All state lives on one asyncio loop. Every behaviour is reached through one
dispatcher, ``SimServer.command(dict) -> dict``, which the in-process API and
the TCP control port both use, so Python and C++ tests drive the same code.
"""

from __future__ import annotations

import asyncio
import base64
import collections
import copy
import datetime as _dt
import ssl
import time
from typing import Any, Callable

from . import replies, wsframe
from .pki import SimPki

DEFAULT_PATH = "/TASP/XCPXWS"
CLOSE_WAIT_SECONDS = 5.0
HANDSHAKE_TIMEOUT_SECONDS = 10.0
MAX_WAIT_SECONDS = 600.0

_REASONS = {
    101: "Switching Protocols", 200: "OK", 301: "Moved Permanently", 302: "Found",
    303: "See Other", 307: "Temporary Redirect", 308: "Permanent Redirect",
    400: "Bad Request", 401: "Unauthorized", 403: "Forbidden", 404: "Not Found",
    426: "Upgrade Required", 500: "Internal Server Error", 502: "Bad Gateway",
    503: "Service Unavailable",
}


class CommandError(Exception):
    pass


class _Conn:
    def __init__(self, conn_id: int, reader: asyncio.StreamReader, writer: asyncio.StreamWriter):
        self.id = conn_id
        self.reader = reader
        self.writer = writer
        self.peer = writer.get_extra_info("peername")
        self.open = False           # WebSocket established and not yet closed
        self.close_sent = False
        self.close_received = False
        self.silent = False         # a fault made it stop writing for good
        self.finished = asyncio.Event()
        # Replies held back until the "release" command, and whether none is:
        # a Close from the client is acted on only when none is held.
        self.held: collections.deque = collections.deque()
        self.nothing_held = asyncio.Event()
        self.nothing_held.set()
        self.info: dict[str, Any] = {
            "conn": conn_id, "peer": list(self.peer) if self.peer else None,
            "opened": time.monotonic(), "upgraded": False, "closed": None, "end": None,
        }

    def write(self, data: bytes) -> bool:
        if self.silent or self.writer.is_closing():
            return False
        self.writer.write(data)
        return True


class SimServer:
    def __init__(self, pki: SimPki | None, *, host: str = "127.0.0.1", port: int = 0,
                 path: str = DEFAULT_PATH, tls: bool = True):
        if tls and pki is None:
            raise ValueError("TLS needs a PKI")
        self.pki = pki
        self.host = host
        self.port = port
        self.path = path
        self.tls = tls
        self.on_shutdown: Callable[[], None] | None = None
        self._server: asyncio.AbstractServer | None = None
        self._ssl: ssl.SSLContext | None = None
        self._conns: dict[int, _Conn] = {}
        self._next_conn = 1
        self._tasks: set[asyncio.Task] = set()
        self._changed: asyncio.Event | None = None
        self._user_certs: dict[str, Any] = {}
        self._reset_state()

    # ----- state -------------------------------------------------------------

    def _reset_state(self) -> None:
        self.handshakes: list[dict] = []
        self.frames: list[dict] = []
        self.sent: list[dict] = []
        self.connections: list[dict] = []
        self._scripts: dict[str, collections.deque] = collections.defaultdict(collections.deque)
        self._sticky: dict[str, dict] = {}
        self._handshake_plan: collections.deque = collections.deque()
        self.withhold_pongs = False
        self.silent = False
        self.reply_delay = 0.0
        self.accept_paths = {self.path}
        self.cert_kind = "good"

    def _notify(self) -> None:
        # Wake every waiter: each holds the event that was current when it looked.
        if self._changed is not None:
            self._changed.set()
            self._changed = asyncio.Event()

    def _record(self, lst: list, entry: dict) -> dict:
        entry.setdefault("t", time.monotonic())
        entry["index"] = len(lst)
        lst.append(entry)
        self._notify()
        return entry

    def _spawn(self, coro) -> asyncio.Task:
        task = asyncio.get_running_loop().create_task(coro)
        self._tasks.add(task)
        task.add_done_callback(self._tasks.discard)
        return task

    # ----- life --------------------------------------------------------------

    @property
    def scheme(self) -> str:
        return "wss" if self.tls else "ws"

    @property
    def url(self) -> str:
        return f"{self.scheme}://{self.host}:{self.port}{self.path}"

    def describe(self) -> dict:
        return {
            "port": self.port, "host": self.host, "path": self.path, "url": self.url,
            "scheme": self.scheme,
            "ca_file": str(self.pki.ca_file) if self.pki else None,
            "pki_dir": str(self.pki.directory) if self.pki else None,
        }

    async def start(self) -> None:
        self._changed = asyncio.Event()
        if self.tls:
            ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            ctx.minimum_version = ssl.TLSVersion.TLSv1_2
            # No TLS 1.3 session tickets: they arrive after the client's
            # handshake has finished, so a client that reads on one thread
            # while it writes its upgrade request on another (the websockets
            # sync client does) handles them on its reading thread at the same
            # moment, and the request can be lost. Nothing resumes sessions here.
            ctx.num_tickets = 0
            self._ssl = ctx
            self._load_cert("good")
        self._server = await asyncio.start_server(
            self._on_client, self.host, self.port, ssl=self._ssl,
            ssl_handshake_timeout=HANDSHAKE_TIMEOUT_SECONDS if self.tls else None,
            limit=wsframe.MAX_HEAD_BYTES,
        )
        self.port = self._server.sockets[0].getsockname()[1]

    def _load_cert(self, kind: str) -> None:
        assert self._ssl is not None and self.pki is not None
        files = self.pki.server_files.get(kind)
        if files is None:
            raise CommandError(f"unknown server certificate kind {kind!r}")
        # Certificates are copied into each new TLS session, so swapping them
        # here affects only connections accepted afterwards.
        self._ssl.load_cert_chain(files.cert_file, files.key_file)
        self.cert_kind = kind

    async def stop(self) -> None:
        if self._server is not None:
            self._server.close()
        # A TLS handshake already under way when the listener closed still
        # completes and starts a connection task; keep ending whatever is
        # left (for a bounded time) so that no task stays pending when the
        # loop closes.
        deadline = time.monotonic() + 2
        while True:
            for conn in list(self._conns.values()):
                conn.writer.transport.abort()
            for task in list(self._tasks):
                task.cancel()
            left = deadline - time.monotonic()
            if left <= 0:
                break
            if self._tasks:
                await asyncio.wait(list(self._tasks), timeout=left)
            # One more turn lets late callbacks (a finished handshake, a
            # connection_lost) run before checking again.
            await asyncio.sleep(0)
            if not self._tasks and not self._conns:
                break
        if self._server is not None:
            try:
                await asyncio.wait_for(self._server.wait_closed(), 2)
            except asyncio.TimeoutError:
                pass

    # ----- connections -------------------------------------------------------

    async def _on_client(self, reader: asyncio.StreamReader, writer: asyncio.StreamWriter) -> None:
        # Tracked like the spawned tasks, so that stop() cancels and awaits it
        # instead of leaving it pending on a loop that is about to close.
        task = asyncio.current_task()
        if task is not None:
            self._tasks.add(task)
            task.add_done_callback(self._tasks.discard)
        conn = _Conn(self._next_conn, reader, writer)
        self._next_conn += 1
        self._conns[conn.id] = conn
        self._record(self.connections, conn.info)
        end = "closed"
        try:
            if await self._handshake(conn):
                end = await self._frame_loop(conn)
            else:
                end = "handshake refused"
        except (ConnectionError, ssl.SSLError, OSError) as e:
            end = f"io error: {e}"
        except asyncio.IncompleteReadError:
            end = "eof"
        except asyncio.TimeoutError:
            end = "handshake timeout"
        except asyncio.CancelledError:
            end = "server stopped"
            raise
        finally:
            conn.open = False
            conn.info["closed"] = time.monotonic()
            conn.info["end"] = end
            self._conns.pop(conn.id, None)
            conn.finished.set()
            if not writer.is_closing():
                writer.close()
            self._notify()

    async def _handshake(self, conn: _Conn) -> bool:
        try:
            req = await asyncio.wait_for(wsframe.read_handshake(conn.reader), HANDSHAKE_TIMEOUT_SECONDS)
        except wsframe.ProtocolError as e:
            self._record(self.handshakes, {"conn": conn.id, "error": str(e), "status": 400})
            conn.write(wsframe.http_response(400, "Bad Request", body=str(e).encode()))
            await self._drain(conn)
            return False
        entry = {
            "conn": conn.id, "request_line": req.request_line, "method": req.method,
            "target": req.target, "path": req.path, "version": req.version,
            "headers": [list(h) for h in req.headers],
        }
        plan = self._next_handshake_plan()
        problem = wsframe.handshake_problem(req)
        if plan is not None:
            status = int(plan.get("status", 403))
            headers = [tuple(h) for h in plan.get("headers", [])]
            if plan.get("location") is not None:
                headers.insert(0, ("Location", plan["location"]))
                entry["location"] = plan["location"]
            body = plan.get("body", "")
            body_bytes = body.encode("utf-8") if isinstance(body, str) else bytes(body)
            reason = plan.get("reason") or _REASONS.get(status, "Status")
            response = wsframe.http_response(status, reason, headers, body_bytes)
        elif problem is not None:
            status = 400
            response = wsframe.http_response(400, "Bad Request", body=problem.encode())
            entry["problem"] = problem
        elif self.accept_paths and req.path not in self.accept_paths:
            status = 404
            response = wsframe.http_response(404, "Not Found", body=b"no such path")
        else:
            status = 101
            response = wsframe.http_response(101, "Switching Protocols", [
                ("Upgrade", "websocket"), ("Connection", "Upgrade"),
                ("Sec-WebSocket-Accept", wsframe.accept_key(req.header("Sec-WebSocket-Key") or "")),
            ])
        entry["status"] = status
        self._record(self.handshakes, entry)
        conn.write(response)
        if status == 101:
            # Open before the first await: the client may act (and a test
            # may push) as soon as the 101 is on its way.
            conn.open = True
            conn.info["upgraded"] = True
        await self._drain(conn)
        return status == 101

    def _next_handshake_plan(self) -> dict | None:
        while self._handshake_plan:
            plan = self._handshake_plan[0]
            if plan.get("persist"):
                return plan
            remaining = plan.get("count", 1)
            if remaining <= 0:
                self._handshake_plan.popleft()
                continue
            plan["count"] = remaining - 1
            if plan["count"] <= 0:
                self._handshake_plan.popleft()
            return plan
        return None

    async def _drain(self, conn: _Conn) -> None:
        try:
            await asyncio.wait_for(conn.writer.drain(), CLOSE_WAIT_SECONDS)
        except (ConnectionError, ssl.SSLError, OSError, asyncio.TimeoutError):
            conn.writer.transport.abort()

    async def _frame_loop(self, conn: _Conn) -> str:
        msg_op: int | None = None
        parts: list[bytes] = []
        while True:
            try:
                frame = await wsframe.read_frame(conn.reader)
            except wsframe.ProtocolError as e:
                self._record(self.frames, {"conn": conn.id, "kind": "protocol_error",
                                           "error": str(e), "close_code": e.code})
                await self._send_close(conn, e.code, str(e)[:100])
                return f"protocol error: {e}"
            except asyncio.IncompleteReadError:
                return "eof"
            op = frame.opcode
            if op == wsframe.OP_PING:
                answered = not self.withhold_pongs
                self._record(self.frames, {"conn": conn.id, "kind": "ping", "opcode": op,
                                           "payload_hex": frame.payload.hex(),
                                           "answered": answered})
                if answered:
                    await self._send_frame(conn, wsframe.OP_PONG, frame.payload, what="pong")
                continue
            if op == wsframe.OP_PONG:
                self._record(self.frames, {"conn": conn.id, "kind": "pong", "opcode": op,
                                           "payload_hex": frame.payload.hex()})
                continue
            if op == wsframe.OP_CLOSE:
                try:
                    code, reason = wsframe.parse_close(frame.payload)
                except wsframe.ProtocolError as e:
                    code, reason = None, ""
                    self._record(self.frames, {"conn": conn.id, "kind": "protocol_error",
                                               "error": str(e), "close_code": e.code})
                self._record(self.frames, {"conn": conn.id, "kind": "close", "opcode": op,
                                           "close_code": code, "close_reason": reason,
                                           "payload_hex": frame.payload.hex()})
                conn.close_received = True
                # Recorded on arrival, acted on once the held replies have
                # gone out: to the client, they came before the server saw
                # its Close.
                await conn.nothing_held.wait()
                if conn.silent:
                    # A silent peer answers nothing and keeps the TCP
                    # connection until the client ends it.
                    continue
                if conn.close_sent:
                    return "closed by server"
                await self._send_close(conn, code, "")
                return "closed by client"
            # Data frames, possibly fragmented.
            if op == wsframe.OP_CONT:
                if msg_op is None:
                    self._record(self.frames, {"conn": conn.id, "kind": "protocol_error",
                                               "error": "continuation without a message",
                                               "close_code": 1002})
                    await self._send_close(conn, 1002, "unexpected continuation")
                    return "protocol error: continuation without a message"
            else:
                if msg_op is not None:
                    self._record(self.frames, {"conn": conn.id, "kind": "protocol_error",
                                               "error": "new message inside a fragmented one",
                                               "close_code": 1002})
                    await self._send_close(conn, 1002, "expected continuation")
                    return "protocol error: interleaved message"
                msg_op = op
            parts.append(frame.payload)
            if sum(len(p) for p in parts) > wsframe.MAX_MESSAGE_BYTES:
                await self._send_close(conn, 1009, "message too big")
                return "message too big"
            if not frame.fin:
                continue
            data = b"".join(parts)
            fragments = len(parts)
            opcode = msg_op
            msg_op, parts = None, []
            await self._on_message(conn, opcode, data, fragments)

    async def _on_message(self, conn: _Conn, opcode: int, data: bytes, fragments: int) -> None:
        entry: dict[str, Any] = {"conn": conn.id, "opcode": opcode, "fragments": fragments}
        if opcode == wsframe.OP_BINARY:
            entry.update(kind="binary", payload_hex=data.hex())
            self._record(self.frames, entry)
            return
        entry["kind"] = "text"
        try:
            text = data.decode("utf-8")
        except UnicodeDecodeError:
            entry.update(payload_hex=data.hex(), parse_error="text frame is not UTF-8")
            self._record(self.frames, entry)
            await self._send_close(conn, 1007, "invalid UTF-8")
            return
        entry["text"] = text
        try:
            header, body = replies.split_frame(text)
        except ValueError as e:
            entry["parse_error"] = str(e)
            self._record(self.frames, entry)
            return
        entry["header"] = header
        entry["body"] = body
        if isinstance(header, dict):
            entry["oprn"] = header.get("_oprn")
            entry["request_id"] = header.get("_requestID")
        self._record(self.frames, entry)
        if isinstance(header, dict) and "_requestID" in header:
            await self._answer(conn, header, body)

    # ----- replies -------------------------------------------------------------

    def _take_action(self, oprn: Any) -> dict:
        key = oprn if isinstance(oprn, str) else ""
        for k in (key, "*"):
            queue = self._scripts.get(k)
            if queue:
                return queue.popleft()
            if k in self._sticky:
                return self._sticky[k]
        return {}

    async def _answer(self, conn: _Conn, header: dict, body: Any) -> None:
        oprn = header.get("_oprn")
        request_id = header.get("_requestID")
        action = self._take_action(oprn)
        if self.silent and not action:
            return
        if action.get("hold"):
            conn.held.append((oprn, request_id, body, {k: v for k, v in action.items() if k != "hold"}))
            conn.nothing_held.clear()
            self._record(self.sent, {"conn": conn.id, "kind": "held", "oprn": oprn, "request_id": request_id})
            return
        delay = float(action.get("delay", self.reply_delay))
        if delay > 0:
            self._spawn(self._answer_later(conn, delay, oprn, request_id, body, action))
        else:
            await self._send_reply(conn, oprn, request_id, body, action)

    async def _answer_later(self, conn, delay, oprn, request_id, body, action) -> None:
        await asyncio.sleep(delay)
        await self._send_reply(conn, oprn, request_id, body, action)

    def _build_reply(self, oprn: Any, request_id: Any, body: Any, action: dict) -> str | bytes:
        if "raw" in action:
            return str(action["raw"]).replace("%REQUEST_ID%", str(request_id))
        if "reply" in action:
            reply = copy.deepcopy(action["reply"])
        else:
            status = action.get("status", {})
            records = replies.default_records(oprn, body) if action.get("default_records", True) else {}
            records.update(copy.deepcopy(action.get("records", {})))
            reply = replies.reply_body(oprn if isinstance(oprn, str) else None, records,
                                       code=status.get("code", 0), cause=status.get("cause"),
                                       erro=status.get("erro"), count=status.get("count", 0))
        head = replies.response_header(request_id, oprn if isinstance(oprn, str) else None)
        for k, v in action.get("header", {}).items():
            head[k] = v
        for k in action.get("drop_header_keys", []):
            head.pop(k, None)
        if action.get("no_body"):
            return replies.dumps(head)
        if "body_bytes" in action:
            return replies.dumps(head).encode("utf-8") + action["body_bytes"]
        return replies.dumps(head) + replies.dumps(reply)

    async def _send_reply(self, conn: _Conn, oprn, request_id, body, action: dict) -> None:
        if action.get("fault") is not None:
            await self._fault(conn, oprn, request_id, body, action)
            return
        if not action.get("silent"):
            text = self._build_reply(oprn, request_id, body, action)
            await self._send_data(conn, text, binary=bool(action.get("binary")),
                                  fragments=int(action.get("fragments", 1)),
                                  what="reply", extra={"oprn": oprn, "request_id": request_id})
        then = action.get("then")
        if then == "close":
            await self._send_close(conn, action.get("close_code", 1000), "")
        elif then == "close_nocode":
            await self._send_close(conn, None, "")
        elif then == "drop":
            conn.writer.transport.abort()

    FAULTS = ("drop", "close", "silent", "truncated_frame", "other_id", "invalid_utf8")

    async def _fault(self, conn: _Conn, oprn, request_id, body, action: dict) -> None:
        """Misbehave instead of answering the request (see ``_cmd_script``)."""
        fault = action["fault"]
        self._record(self.sent, {"conn": conn.id, "kind": "fault", "fault": fault, "oprn": oprn,
                                 "request_id": request_id})
        if fault == "drop":
            conn.writer.transport.abort()
        elif fault == "close":
            await self._send_close(conn, action.get("close_code", 1000), "")
        elif fault == "silent":
            conn.silent = True
        elif fault == "truncated_frame":
            data = str(self._build_reply(oprn, request_id, body, {})).encode("utf-8")
            frame = wsframe.encode_frame(wsframe.OP_TEXT, data)
            # The header announces the whole reply; half of it follows, then
            # nothing more, so the client is left inside the frame.
            conn.write(frame[:len(frame) - len(data) // 2])
            conn.silent = True
            await self._drain(conn)
        elif fault == "other_id":
            other = action.get("reply_id")
            if other is None:
                other = str(int(request_id) + 1_000_000) if str(request_id).isdigit() else f"{request_id}-other"
            await self._send_data(conn, self._build_reply(oprn, other, body, {}), what="reply",
                                  extra={"oprn": oprn, "request_id": other})
        elif fault == "invalid_utf8":
            data = str(self._build_reply(oprn, request_id, body, {})).encode("utf-8")
            # A text frame must be UTF-8: one more member whose text is not.
            data = data[:-1] + b',"bad":"\xff\xfe"}'
            await self._send_data(conn, data, what="reply", extra={"oprn": oprn, "request_id": request_id})
        else:
            raise CommandError(f"unknown fault {fault!r}")

    # ----- sending ---------------------------------------------------------------

    async def _send_frame(self, conn: _Conn, opcode: int, payload: bytes, *, fin: bool = True,
                          what: str = "frame") -> bool:
        if not conn.write(wsframe.encode_frame(opcode, payload, fin=fin)):
            return False
        self._record(self.sent, {"conn": conn.id, "kind": what, "opcode": opcode,
                                 "payload_hex": payload.hex() if opcode != wsframe.OP_TEXT else None})
        await self._drain(conn)
        return True

    async def _send_data(self, conn: _Conn, text: str | bytes, *, binary: bool = False,
                         fragments: int = 1, what: str = "text", extra: dict | None = None) -> bool:
        data = text.encode("utf-8") if isinstance(text, str) else text
        opcode = wsframe.OP_BINARY if binary else wsframe.OP_TEXT
        fragments = max(1, min(fragments, max(1, len(data))))
        step = -(-len(data) // fragments) if data else 0
        chunks = [data[i:i + step] for i in range(0, len(data), step)] if step else [b""]
        out = b"".join(
            wsframe.encode_frame(opcode if i == 0 else wsframe.OP_CONT, c, fin=(i == len(chunks) - 1))
            for i, c in enumerate(chunks))
        if not conn.write(out):
            return False
        entry = {"conn": conn.id, "kind": what, "opcode": opcode, "fragments": len(chunks)}
        if isinstance(text, str):
            entry["text"] = text
        elif binary:
            entry["payload_hex"] = data.hex()
        else:
            entry["bytes"] = len(data)  # a prepared text: its size only
        entry.update(extra or {})
        self._record(self.sent, entry)
        await self._drain(conn)
        return True

    async def _send_close(self, conn: _Conn, code: int | None, reason: str) -> None:
        if conn.close_sent:
            return
        conn.close_sent = True
        conn.write(wsframe.encode_frame(wsframe.OP_CLOSE, wsframe.close_payload(code, reason)))
        self._record(self.sent, {"conn": conn.id, "kind": "close", "opcode": wsframe.OP_CLOSE,
                                 "close_code": code, "close_reason": reason})
        await self._drain(conn)
        if conn.close_received:
            conn.writer.close()
        else:
            self._spawn(self._finish_close(conn))

    async def _finish_close(self, conn: _Conn) -> None:
        # Give the client a bounded time for its own Close frame, then end the TCP stream.
        try:
            await asyncio.wait_for(conn.finished.wait(), CLOSE_WAIT_SECONDS)
        except asyncio.TimeoutError:
            conn.writer.transport.abort()
            return
        if not conn.writer.is_closing():
            conn.writer.close()

    # ----- commands --------------------------------------------------------------

    def _targets(self, cmd: dict) -> list[_Conn]:
        conns = [c for c in self._conns.values() if c.open]
        if cmd.get("conn") is not None:
            conns = [c for c in conns if c.id == int(cmd["conn"])]
        return conns

    async def command(self, cmd: dict) -> dict:
        """Run one control command; the reply always has "ok"."""
        if not isinstance(cmd, dict) or not isinstance(cmd.get("cmd"), str):
            return {"ok": False, "error": "a command is an object with a text 'cmd'"}
        handler = getattr(self, "_cmd_" + cmd["cmd"], None)
        if handler is None:
            return {"ok": False, "error": f"unknown command {cmd['cmd']!r}"}
        try:
            result = await handler(cmd)
        except CommandError as e:
            return {"ok": False, "error": str(e)}
        except (KeyError, TypeError, ValueError) as e:
            return {"ok": False, "error": f"bad arguments: {type(e).__name__}: {e}"}
        out = {"ok": True}
        out.update(result or {})
        return out

    async def _cmd_info(self, cmd: dict) -> dict:
        return self.describe()

    async def _cmd_reset(self, cmd: dict) -> dict:
        kind = self.cert_kind
        self._reset_state()
        for conn in self._conns.values():
            conn.held.clear()
            conn.nothing_held.set()
        if self.tls and kind != "good":
            self._load_cert("good")
        return {}

    @staticmethod
    def _match(entry: dict, cmd: dict) -> bool:
        for key in ("kind", "oprn", "conn", "request_id", "status"):
            if key in cmd and entry.get(key) != cmd[key]:
                return False
        return entry.get("index", 0) >= int(cmd.get("since", 0))

    def _list(self, name: str) -> list:
        lists = {"frames": self.frames, "handshakes": self.handshakes, "sent": self.sent,
                 "connections": self.connections}
        if name not in lists:
            raise CommandError(f"unknown record list {name!r}")
        return lists[name]

    async def _cmd_frames(self, cmd: dict) -> dict:
        return {"frames": [f for f in self.frames if self._match(f, cmd)]}

    async def _cmd_handshakes(self, cmd: dict) -> dict:
        return {"handshakes": [h for h in self.handshakes if self._match(h, cmd)]}

    async def _cmd_sent(self, cmd: dict) -> dict:
        return {"sent": [s for s in self.sent if self._match(s, cmd)]}

    async def _cmd_connections(self, cmd: dict) -> dict:
        out = []
        for c in self.connections:
            if self._match(c, cmd):
                item = dict(c)
                item["open"] = c["conn"] in self._conns and self._conns[c["conn"]].open
                out.append(item)
        return {"connections": out}

    async def _cmd_wait(self, cmd: dict) -> dict:
        """Wait until ``count`` entries of a record list match the filters.

        {"cmd":"wait","what":"frames","kind":"text","oprn":"AthMFAAUTHN","count":1,"timeout":5}
        "what" may also be "handshakes", "sent" or "connections"; for
        connections ``"closed": true`` waits for connections that ended.
        """
        what = cmd.get("what", "frames")
        lst = self._list(what)
        count = int(cmd.get("count", 1))
        timeout = min(float(cmd.get("timeout", 10)), MAX_WAIT_SECONDS)
        closed = cmd.get("closed")

        def matches() -> list:
            found = [e for e in lst if self._match(e, cmd)]
            if closed is not None:
                found = [e for e in found if (e.get("closed") is not None) == bool(closed)]
            return found

        deadline = time.monotonic() + timeout
        while True:
            changed = self._changed
            assert changed is not None
            found = matches()
            if len(found) >= count:
                return {what: found}
            left = deadline - time.monotonic()
            if left <= 0:
                raise CommandError(f"timed out after {timeout}s waiting for {count} {what}; "
                                   f"have {len(found)}")
            try:
                await asyncio.wait_for(changed.wait(), left)
            except asyncio.TimeoutError:
                pass

    async def _cmd_script(self, cmd: dict) -> dict:
        """Queue a reply action for an operation ("*" for any operation).

        Action keys: reply (whole body), records (merged into the default
        body), status {code,cause,erro,count}, default_records (bool), header
        (keys set on the reply header), drop_header_keys, no_body, raw (exact
        frame text; %REQUEST_ID% is replaced), delay (s), silent, binary,
        fragments, then ("close", "close_nocode", "drop"), close_code.
        body_text (exact body text after the built header) is encoded once
        here, so a large reply costs no encoding per request; the sent record
        of such a reply holds its size in "bytes" instead of its text.
        With "persist": true the action answers every request of the operation
        once the queue is empty, until cleared with {"cmd":"unscript"}.

        "hold": true keeps the reply (as the rest of the action makes it) back
        until {"cmd":"release"}; a "held" entry is recorded in "sent". A Close
        the client sends meanwhile is recorded when it arrives and acted on
        only once every held reply of its connection has gone out, so a test
        can have the server answer a request after the client's Close and
        before it sees that Close.

        "fault" misbehaves instead of answering, on that connection: "drop"
        (cut the TCP connection), "close" (a Close frame, close_code 1000 by
        default), "silent" (from now on write nothing: no reply, no pong, no
        Close), "truncated_frame" (the reply's frame cut in the middle of its
        payload, then silent), "other_id" (the reply under another request
        id: "reply_id", or the id plus 1000000), "invalid_utf8" (the reply
        in a text frame that is not UTF-8).
        """
        oprn = cmd["oprn"]
        if cmd.get("fault") is not None and cmd["fault"] not in self.FAULTS:
            raise CommandError(f"unknown fault {cmd['fault']!r}")
        action = {k: v for k, v in cmd.items() if k not in ("cmd", "oprn", "persist", "times")}
        if "body_text" in action:
            action["body_bytes"] = str(action.pop("body_text")).encode("utf-8")
        if cmd.get("persist"):
            self._sticky[oprn] = action
        else:
            for _ in range(int(cmd.get("times", 1))):
                self._scripts[oprn].append(copy.deepcopy(action))
        return {"queued": len(self._scripts[oprn])}

    async def _cmd_unscript(self, cmd: dict) -> dict:
        oprn = cmd.get("oprn")
        if oprn is None:
            self._scripts.clear()
            self._sticky.clear()
        else:
            self._scripts.pop(oprn, None)
            self._sticky.pop(oprn, None)
        return {}

    async def _cmd_release(self, cmd: dict) -> dict:
        """Send the replies held back by "hold", in the order their requests came
        (those of "conn" only, when given). With "keep_close": true a Close the
        client sent meanwhile stays unanswered until the next release."""
        released = 0
        for conn in list(self._conns.values()):
            if cmd.get("conn") is not None and conn.id != int(cmd["conn"]):
                continue
            while conn.held:
                oprn, request_id, body, action = conn.held.popleft()
                await self._send_reply(conn, oprn, request_id, body, action)
                released += 1
            if not cmd.get("keep_close"):
                conn.nothing_held.set()
        return {"released": released}

    async def _cmd_push(self, cmd: dict) -> dict:
        """Push a notice to the open connections (or to "conn").

        kind: "order", "order_changed", "fill", "calendar" (notice header with
        the matching last part of "U"), "notice" (give "suffix" or "u"),
        "system" (system-message header). "body" and "header" override the
        defaults; "u" sets the header's "U"; "count" sends it that many times
        ("sent" counts every copy).
        """
        kind = cmd.get("kind", "order")
        if kind == "system":
            header = replies.system_header(cmd.get("mesg", "系統訊息"))
        elif kind in replies.NOTICE_SUFFIX or kind == "notice":
            suffix = cmd.get("suffix") or replies.NOTICE_SUFFIX.get(kind)
            if suffix is None and cmd.get("u") is None:
                raise CommandError("a plain notice needs 'suffix' or 'u'")
            header = replies.notice_header(suffix or "", cmd.get("u"))
        else:
            raise CommandError(f"unknown push kind {kind!r}")
        header.update(cmd.get("header", {}))
        if "body" in cmd:
            body = cmd["body"]
        elif kind == "notice":
            body = {}
        else:
            body = replies.default_notice_body(kind)
        text = cmd.get("raw") or (replies.dumps(header) + replies.dumps(body))
        sent = 0
        for conn in self._targets(cmd):
            # "count": the same notice that many times, one after the other.
            for _ in range(int(cmd.get("count", 1))):
                if not await self._send_data(conn, text, fragments=int(cmd.get("fragments", 1)),
                                             binary=bool(cmd.get("binary")), what="push",
                                             extra={"push_kind": kind}):
                    break
                sent += 1
        if sent == 0 and cmd.get("require_connection", True):
            raise CommandError("no open connection to push to")
        return {"sent": sent, "text": text}

    async def _cmd_send(self, cmd: dict) -> dict:
        """Send an arbitrary message: "text", or "binary_b64"/"binary_hex"."""
        if "text" in cmd:
            payload: str | bytes = cmd["text"]
            binary = False
        elif "binary_b64" in cmd:
            payload, binary = base64.b64decode(cmd["binary_b64"]), True
        elif "binary_hex" in cmd:
            payload, binary = bytes.fromhex(cmd["binary_hex"]), True
        else:
            raise CommandError("send needs 'text', 'binary_b64' or 'binary_hex'")
        sent = 0
        for conn in self._targets(cmd):
            if await self._send_data(conn, payload, binary=binary,
                                     fragments=int(cmd.get("fragments", 1)), what="send"):
                sent += 1
        return {"sent": sent}

    async def _cmd_ping(self, cmd: dict) -> dict:
        payload = cmd.get("payload", "").encode()
        sent = 0
        for conn in self._targets(cmd):
            if await self._send_frame(conn, wsframe.OP_PING, payload, what="ping"):
                sent += 1
        return {"sent": sent}

    async def _cmd_withhold_pongs(self, cmd: dict) -> dict:
        self.withhold_pongs = bool(cmd.get("on", True))
        return {}

    async def _cmd_silent(self, cmd: dict) -> dict:
        self.silent = bool(cmd.get("on", True))
        return {}

    async def _cmd_delay(self, cmd: dict) -> dict:
        self.reply_delay = max(0.0, float(cmd.get("seconds", 0)))
        return {}

    async def _cmd_close(self, cmd: dict) -> dict:
        """Start a closing handshake: {"code": 1000} or {"code": null} for a Close without code."""
        code = cmd.get("code", 1000)
        conns = self._targets(cmd)
        for conn in conns:
            await self._send_close(conn, None if code is None else int(code), cmd.get("reason", ""))
        return {"closed": len(conns)}

    async def _cmd_drop(self, cmd: dict) -> dict:
        """Cut the TCP connections without any closing handshake."""
        conns = [c for c in self._conns.values()
                 if cmd.get("conn") is None or c.id == int(cmd["conn"])]
        for conn in conns:
            conn.writer.transport.abort()
        return {"dropped": len(conns)}

    async def _cmd_handshake(self, cmd: dict) -> dict:
        """Answer the next handshake(s) with a status other than 101.

        {"status":302,"location":"wss://…"} redirects; {"status":403,"body":"…"}
        refuses. "headers" adds [name, value] pairs, "count" (default 1)
        covers several handshakes, "persist" every later one until cleared
        with {"cmd":"handshake","clear":true}.
        """
        if cmd.get("clear"):
            self._handshake_plan.clear()
            return {}
        plan = {k: v for k, v in cmd.items() if k != "cmd"}
        plan.setdefault("count", 1)
        self._handshake_plan.append(plan)
        return {"planned": len(self._handshake_plan)}

    async def _cmd_accept_path(self, cmd: dict) -> dict:
        """Accept WebSocket upgrades on another path; {"any": true} accepts every path."""
        if cmd.get("any"):
            self.accept_paths = set()
        else:
            self.accept_paths.add(cmd["path"])
        return {}

    async def _cmd_server_cert(self, cmd: dict) -> dict:
        """Present another server certificate to later TLS handshakes:
        "good", "expired", "wrong_host" or "untrusted"."""
        if not self.tls:
            raise CommandError("the server runs without TLS")
        self._load_cert(cmd["kind"])
        return {}

    async def _cmd_make_user_cert(self, cmd: dict) -> dict:
        """Make a user PKCS#12 file signed by the test CA.

        personal_id, password (default the personal id), valid_days, or
        not_after / not_before as ISO 8601 texts, subject_cn, serial, path.
        """
        if self.pki is None:
            raise CommandError("no PKI")

        def when(key: str):
            v = cmd.get(key)
            if v is None:
                return None
            t = _dt.datetime.fromisoformat(v)
            return t if t.tzinfo else t.replace(tzinfo=_dt.timezone.utc)

        user = await asyncio.get_running_loop().run_in_executor(None, lambda: self.pki.make_user_p12(
            cmd["personal_id"], cmd.get("password"), not_before=when("not_before"),
            not_after=when("not_after"), valid_days=float(cmd.get("valid_days", 365)),
            subject_cn=cmd.get("subject_cn"),
            serial=int(cmd["serial"]) if cmd.get("serial") is not None else None,
            path=cmd.get("path")))
        self._user_certs[str(user.path)] = user
        return {"path": str(user.path), "password": user.password, "serial": str(user.serial),
                "not_after": user.cert.not_valid_after_utc.isoformat()}

    async def _cmd_verify_signature(self, cmd: dict) -> dict:
        """Check a Base64 RSA-SHA1 signature of "data" with the key of a made user certificate."""
        user = self._user_certs.get(str(cmd["path"]))
        if user is None:
            raise CommandError("no user certificate made at that path")
        try:
            sig = base64.b64decode(cmd["signature_b64"], validate=True)
        except ValueError:
            return {"valid": False}
        return {"valid": user.verify_sha1(cmd["data"].encode("utf-8"), sig)}

    async def _cmd_shutdown(self, cmd: dict) -> dict:
        if self.on_shutdown is not None:
            asyncio.get_running_loop().call_soon(self.on_shutdown)
        return {}
