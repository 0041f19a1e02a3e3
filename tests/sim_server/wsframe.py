"""Server side of the WebSocket wire format (handshake and frames).

Kept deliberately small and explicit: the simulated server must decide itself
whether and when a pong goes out, so no library that answers pings on its own
sits in the frame path.
"""

from __future__ import annotations

import asyncio
import base64
import hashlib
import struct
from dataclasses import dataclass

GUID = b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11"

OP_CONT = 0x0
OP_TEXT = 0x1
OP_BINARY = 0x2
OP_CLOSE = 0x8
OP_PING = 0x9
OP_PONG = 0xA

OPCODE_NAMES = {
    OP_CONT: "continuation",
    OP_TEXT: "text",
    OP_BINARY: "binary",
    OP_CLOSE: "close",
    OP_PING: "ping",
    OP_PONG: "pong",
}

MAX_HEAD_BYTES = 64 * 1024
MAX_MESSAGE_BYTES = 64 * 1024 * 1024


class ProtocolError(Exception):
    """The peer broke the framing rules; ``code`` is the close code to answer with."""

    def __init__(self, message: str, code: int = 1002):
        super().__init__(message)
        self.code = code


def accept_key(key: str) -> str:
    return base64.b64encode(hashlib.sha1(key.encode("ascii") + GUID).digest()).decode("ascii")


@dataclass
class HandshakeRequest:
    request_line: str
    method: str
    target: str
    version: str
    headers: list[tuple[str, str]]  # as received: order and casing kept

    def header(self, name: str) -> str | None:
        lname = name.lower()
        for k, v in self.headers:
            if k.lower() == lname:
                return v
        return None

    @property
    def path(self) -> str:
        return self.target.split("?", 1)[0]


async def read_handshake(reader: asyncio.StreamReader) -> HandshakeRequest:
    """Read one HTTP/1.1 request head. Raises ProtocolError on a malformed one."""
    try:
        head = await reader.readuntil(b"\r\n\r\n")
    except asyncio.LimitOverrunError as e:
        raise ProtocolError("request head too long") from e
    except asyncio.IncompleteReadError as e:
        raise ProtocolError("connection closed during the request head") from e
    if len(head) > MAX_HEAD_BYTES:
        raise ProtocolError("request head too long")
    text = head[:-4].decode("latin-1")
    lines = text.split("\r\n")
    request_line = lines[0]
    parts = request_line.split(" ")
    if len(parts) != 3:
        raise ProtocolError(f"bad request line: {request_line!r}")
    headers: list[tuple[str, str]] = []
    for line in lines[1:]:
        if ":" not in line:
            raise ProtocolError(f"bad header line: {line!r}")
        k, v = line.split(":", 1)
        headers.append((k, v.strip(" \t")))
    return HandshakeRequest(request_line, parts[0], parts[1], parts[2], headers)


def handshake_problem(req: HandshakeRequest) -> str | None:
    """Why ``req`` is not a valid WebSocket upgrade request, or None."""
    if req.method != "GET":
        return "method is not GET"
    if req.version != "HTTP/1.1":
        return "not HTTP/1.1"
    if (req.header("Upgrade") or "").lower() != "websocket":
        return "missing Upgrade: websocket"
    conn_tokens = [t.strip().lower() for t in (req.header("Connection") or "").split(",")]
    if "upgrade" not in conn_tokens:
        return "missing Connection: Upgrade"
    key = req.header("Sec-WebSocket-Key")
    if not key:
        return "missing Sec-WebSocket-Key"
    try:
        if len(base64.b64decode(key, validate=True)) != 16:
            return "Sec-WebSocket-Key is not 16 bytes"
    except ValueError:
        return "Sec-WebSocket-Key is not Base64"
    if req.header("Sec-WebSocket-Version") != "13":
        return "Sec-WebSocket-Version is not 13"
    return None


def http_response(status: int, reason: str, headers: list[tuple[str, str]] | None = None,
                  body: bytes = b"") -> bytes:
    lines = [f"HTTP/1.1 {status} {reason}"]
    hdrs = list(headers or [])
    if status != 101 and not any(k.lower() == "content-length" for k, _ in hdrs):
        hdrs.append(("Content-Length", str(len(body))))
    lines += [f"{k}: {v}" for k, v in hdrs]
    return ("\r\n".join(lines) + "\r\n\r\n").encode("latin-1") + body


@dataclass
class Frame:
    fin: bool
    rsv: int
    opcode: int
    payload: bytes
    masked: bool


async def read_frame(reader: asyncio.StreamReader, require_mask: bool = True) -> Frame:
    """Read one frame. Raises IncompleteReadError at end of stream, ProtocolError on bad framing."""
    b0, b1 = await reader.readexactly(2)
    fin = bool(b0 & 0x80)
    rsv = (b0 >> 4) & 0x7
    opcode = b0 & 0x0F
    masked = bool(b1 & 0x80)
    length = b1 & 0x7F
    if length == 126:
        (length,) = struct.unpack("!H", await reader.readexactly(2))
    elif length == 127:
        (length,) = struct.unpack("!Q", await reader.readexactly(8))
    if rsv:
        raise ProtocolError("reserved bits set")
    if opcode not in OPCODE_NAMES:
        raise ProtocolError(f"unknown opcode {opcode}")
    if opcode >= 0x8:
        if not fin:
            raise ProtocolError("fragmented control frame")
        if length > 125:
            raise ProtocolError("control frame longer than 125 bytes")
    if length > MAX_MESSAGE_BYTES:
        raise ProtocolError("frame too large", 1009)
    if require_mask and not masked:
        raise ProtocolError("client frame not masked")
    mask = await reader.readexactly(4) if masked else b""
    payload = await reader.readexactly(length)
    if masked:
        payload = unmask(payload, mask)
    return Frame(fin, rsv, opcode, payload, masked)


def unmask(data: bytes, mask: bytes) -> bytes:
    if not data:
        return data
    # XOR in one go through big integers: far faster than a byte loop.
    n = len(data)
    key = (mask * (n // 4 + 1))[:n]
    return (int.from_bytes(data, "big") ^ int.from_bytes(key, "big")).to_bytes(n, "big")


def encode_frame(opcode: int, payload: bytes = b"", fin: bool = True, mask: bytes | None = None) -> bytes:
    """Encode one frame; the server's own frames go out unmasked."""
    b0 = (0x80 if fin else 0) | opcode
    n = len(payload)
    mbit = 0x80 if mask is not None else 0
    if n < 126:
        head = struct.pack("!BB", b0, mbit | n)
    elif n < 1 << 16:
        head = struct.pack("!BBH", b0, mbit | 126, n)
    else:
        head = struct.pack("!BBQ", b0, mbit | 127, n)
    if mask is not None:
        return head + mask + unmask(payload, mask)
    return head + payload


def close_payload(code: int | None, reason: str = "") -> bytes:
    if code is None:
        return b""
    return struct.pack("!H", code) + reason.encode("utf-8")


def parse_close(payload: bytes) -> tuple[int | None, str]:
    """Close code and reason of a Close frame's payload."""
    if not payload:
        return None, ""
    if len(payload) == 1:
        raise ProtocolError("close payload of one byte")
    (code,) = struct.unpack("!H", payload[:2])
    try:
        reason = payload[2:].decode("utf-8")
    except UnicodeDecodeError as e:
        raise ProtocolError("close reason is not UTF-8", 1007) from e
    return code, reason
