"""The simulated trading server, exercised with Python's own client side."""

from __future__ import annotations

import base64
import datetime as dt
import json
import os
import socket
import ssl
import subprocess
import sys
import time
from pathlib import Path

import pytest
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.asymmetric import padding
from cryptography.hazmat.primitives.serialization import pkcs12
from cryptography.x509.oid import NameOID
from websockets.exceptions import ConnectionClosed, InvalidStatus
from websockets.frames import CloseCode
from websockets.sync.client import connect

from sim_server import DEFAULT_ACCOUNTS, DEFAULT_CREDENTIAL, split_frame
from sim_server.wsframe import OP_CLOSE, OP_TEXT, encode_frame

TESTS_DIR = Path(__file__).resolve().parents[1]


def client_ctx(ca_file) -> ssl.SSLContext:
    return ssl.create_default_context(cafile=str(ca_file))


def open_ws(srv, url: str | None = None, **kwargs):
    return connect(url or srv.url, ssl=client_ctx(srv.ca_file), ping_interval=None,
                   compression=None, proxy=None, open_timeout=10, close_timeout=5, **kwargs)


def request(oprn: str, request_id: str, body: dict, intf: str | None = None) -> str:
    header = {"_oprn": oprn, "_requestID": request_id}
    if intf:
        header["_intf"] = intf
    return json.dumps(header, separators=(",", ":")) + json.dumps(body, ensure_ascii=False,
                                                                   separators=(",", ":"))


def raw_tls(srv) -> ssl.SSLSocket:
    sock = socket.create_connection(("127.0.0.1", srv.port), timeout=10)
    return client_ctx(srv.ca_file).wrap_socket(sock, server_hostname="localhost")


def read_http_head(sock) -> bytes:
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = sock.recv(4096)
        if not chunk:
            break
        data += chunk
    return data


# ----- handshake --------------------------------------------------------------


def test_handshake_recorded_verbatim_and_answered_with_the_accept_key(sim_server):
    key = base64.b64encode(b"0123456789abcdef").decode()
    head = ("GET /TASP/XCPXWS?x=1 HTTP/1.1\r\n"
            f"host: 127.0.0.1:{sim_server.port}\r\n"
            "upgrade: websocket\r\n"
            "CONNECTION: keep-alive, Upgrade\r\n"
            f"sec-websocket-key: {key}\r\n"
            "X-Odd-Casing: kept as sent\r\n"
            "Sec-WebSocket-Version: 13\r\n\r\n")
    with raw_tls(sim_server) as s:
        s.sendall(head.encode())
        answer = read_http_head(s).decode()
    assert answer.startswith("HTTP/1.1 101 ")
    # RFC 6455 sample: key "dGhlIHNhbXBsZSBub25jZQ==" answers "s3pPLMBiTxaQ9kYGzzhZRbK+xOo="; here
    # the key is different, so compute it the independent way.
    import hashlib
    expected = base64.b64encode(hashlib.sha1(
        (key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11").encode()).digest()).decode()
    assert f"Sec-WebSocket-Accept: {expected}\r\n" in answer

    (hs,) = sim_server.wait("handshakes")
    assert hs["request_line"] == "GET /TASP/XCPXWS?x=1 HTTP/1.1"
    assert hs["path"] == "/TASP/XCPXWS"
    assert hs["headers"] == [
        ["host", f"127.0.0.1:{sim_server.port}"], ["upgrade", "websocket"],
        ["CONNECTION", "keep-alive, Upgrade"], ["sec-websocket-key", key],
        ["X-Odd-Casing", "kept as sent"], ["Sec-WebSocket-Version", "13"],
    ]
    assert hs["status"] == 101


@pytest.mark.parametrize("path, headers, status", [
    ("/TASP/XCPXWS", [("Upgrade", "websocket"), ("Connection", "Upgrade"),
                      ("Sec-WebSocket-Version", "13")], 400),          # no key
    ("/TASP/XCPXWS", [("Upgrade", "h2c"), ("Connection", "Upgrade"),
                      ("Sec-WebSocket-Key", "AAAAAAAAAAAAAAAAAAAAAA=="),
                      ("Sec-WebSocket-Version", "13")], 400),          # not a WebSocket upgrade
    ("/TASP/XCPXWS", [("Upgrade", "websocket"), ("Connection", "Upgrade"),
                      ("Sec-WebSocket-Key", "AAAAAAAAAAAAAAAAAAAAAA=="),
                      ("Sec-WebSocket-Version", "8")], 400),           # old version
    ("/elsewhere", [("Upgrade", "websocket"), ("Connection", "Upgrade"),
                    ("Sec-WebSocket-Key", "AAAAAAAAAAAAAAAAAAAAAA=="),
                    ("Sec-WebSocket-Version", "13")], 404),            # wrong path
])
def test_bad_upgrade_requests_are_refused(sim_server, path, headers, status):
    head = f"GET {path} HTTP/1.1\r\nHost: localhost\r\n" + "".join(
        f"{k}: {v}\r\n" for k, v in headers) + "\r\n"
    with raw_tls(sim_server) as s:
        s.sendall(head.encode())
        answer = read_http_head(s).decode()
    assert answer.startswith(f"HTTP/1.1 {status} ")
    assert sim_server.wait("handshakes")[0]["status"] == status


def test_redirect_then_accept_on_the_new_location(sim_server):
    target = f"wss://localhost:{sim_server.port}/moved/XCPXWS"
    sim_server("handshake", status=302, location=target)
    sim_server("accept_path", path="/moved/XCPXWS")
    # The client follows the Location; the plan covered one handshake only.
    with open_ws(sim_server) as ws:
        ws.send(request("XCPRecover", "1", {}))
        assert split_frame(ws.recv(timeout=5))[0]["_requestID"] == "1"
    statuses = [(h["path"], h["status"], h.get("location")) for h in sim_server.handshakes()]
    assert statuses == [("/TASP/XCPXWS", 302, target), ("/moved/XCPXWS", 101, None)]


def test_redirect_without_location(sim_server):
    sim_server("handshake", status=301)
    with pytest.raises(InvalidStatus) as info:
        open_ws(sim_server)
    assert info.value.response.status_code == 301
    assert "Location" not in info.value.response.headers


def test_error_status_with_body_and_persistent_plan(sim_server):
    sim_server("handshake", status=403, body="禁止連線", persist=True)
    for _ in range(2):
        with pytest.raises(InvalidStatus) as info:
            open_ws(sim_server)
        assert info.value.response.status_code == 403
        assert info.value.response.body.decode() == "禁止連線"
    sim_server("handshake", clear=True)
    with open_ws(sim_server):
        pass
    assert [h["status"] for h in sim_server.handshakes()] == [403, 403, 101]


@pytest.mark.parametrize("kind, reason", [
    ("expired", "expired"),
    ("untrusted", "unable to get local issuer certificate"),
    ("wrong_host", "match"),
])
def test_broken_server_certificates_fail_verification(sim_server, kind, reason):
    sim_server("server_cert", kind=kind)
    with pytest.raises(ssl.SSLCertVerificationError) as info:
        open_ws(sim_server)
    assert reason in str(info.value)
    sim_server("server_cert", kind="good")
    with open_ws(sim_server):
        pass


# ----- requests and replies -----------------------------------------------------


def test_frames_are_split_into_header_and_body(sim_server):
    with open_ws(sim_server) as ws:
        ws.send(' {"_oprn":"XCPRecover","_requestID":"5"} \n {"domn":"1","_json":1} ')
        ws.recv(timeout=5)
        # Fragmented message, reassembled before it is recorded.
        ws.send(iter(['{"_oprn":"XCPRecover",', '"_requestID":"6"}', '{"_json":1}']))
        ws.recv(timeout=5)
        # A header without a body is recorded with its fault and not answered.
        ws.send('{"_oprn":"XCPRecover","_requestID":"7"}')
        ws.send(b"\x00\xff")
        sim_server.wait(kind="binary")
        with pytest.raises(TimeoutError):
            ws.recv(timeout=0.3)
    texts = sim_server.frames(kind="text")
    assert texts[0]["header"] == {"_oprn": "XCPRecover", "_requestID": "5"}
    assert texts[0]["body"] == {"domn": "1", "_json": 1}
    assert texts[0]["fragments"] == 1
    assert texts[1]["request_id"] == "6" and texts[1]["fragments"] >= 3
    assert "header" not in texts[2] and "no body" in texts[2]["parse_error"]
    assert sim_server.frames(kind="binary")[0]["payload_hex"] == "00ff"


@pytest.mark.parametrize("oprn, body, check", [
    ("AthMFAAUTHN", {"ptid": "A123456789", "auca": 0, "_json": 1},
     lambda b: (b["XPSAUTHN"]["ptid"] == "A123456789"
                and b["XPPPARTYS"]["XPPPARTYS"] == DEFAULT_ACCOUNTS)),
    ("AthMFAAUTHN", {"ptid": "A123456789", "auca": 100, "_json": 1},
     lambda b: len(b["XPPPARTYS"]["XPPPARTYS"]) == 2),
    ("AthPWDAUTHN", {"ptid": "B2", "auin": "pw", "_json": 1},
     lambda b: (b["XPSAUTHN"]["lmor"].rsplit("//", 1)[1]
                in {a.get("chmm_21") for a in b["XPPPARTYS"]["XPPPARTYS"]})),
    ("Ath3rdAUTHN", {"auau": "TARVO", "_json": 1},
     lambda b: b["XPSAUTHN"]["auth"] == DEFAULT_CREDENTIAL),
    ("GetXBFTXOrd", {"_json": 1}, lambda b: b["XBFTXORDS"]["XBFTXORDS"] == []),
    ("SetXBFTXOrd", {"symb": "2330", "txsh": "1000", "txpr": "500", "_oxtp": "0", "_json": 1},
     lambda b: b["XBFTXORD"]["symb"] == "2330" and b["XBFTXORD"]["txsh"] == 1000),
    ("NoSuchOprn", {"_json": 1}, lambda b: set(b) == {"TAStatus", "TASystem"}),
])
def test_default_replies_echo_the_request_id(sim_server, oprn, body, check):
    with open_ws(sim_server) as ws:
        ws.send(request(oprn, "41", body))
        header, reply = split_frame(ws.recv(timeout=5))
    assert header["_requestID"] == "41"
    assert header["_oprn"] == oprn
    assert type(header["Z"]) is int and type(header["_code"]) is int
    assert reply["TAStatus"]["code"] == 0 and type(reply["TAStatus"]["count"]) is int
    assert reply["TASystem"]["oprn"] == oprn
    assert check(reply)


def test_scripted_replies_are_used_in_order_then_the_default(sim_server):
    sim_server.script("AthMFAAUTHN", status={"code": 1, "cause": "密碼錯誤"})
    sim_server.script("AthMFAAUTHN", reply={"XPSAUTHN": {"ptid": "X"}}, header={"Z": "0"})
    sim_server.script("*", raw='{"_requestID":"%REQUEST_ID%","Z":0,"_code":0}[1,2]')
    with open_ws(sim_server) as ws:
        replies = []
        for i, oprn in enumerate(["AthMFAAUTHN", "AthMFAAUTHN", "Other", "AthMFAAUTHN"]):
            ws.send(request(oprn, str(i), {"_json": 1}))
            replies.append(split_frame(ws.recv(timeout=5)))
    (h0, b0), (h1, b1), (h2, b2), (h3, b3) = replies
    assert b0["TAStatus"]["code"] == 1 and b0["TAStatus"]["cause"] == "密碼錯誤"
    assert h0["_requestID"] == "0"
    assert b1 == {"XPSAUTHN": {"ptid": "X"}} and h1["Z"] == "0" and h1["_requestID"] == "1"
    assert h2 == {"_requestID": "2", "Z": 0, "_code": 0} and b2 == [1, 2]
    assert b3["TAStatus"]["code"] == 0 and "XPPPARTYS" in b3


def test_persistent_script_and_unscript(sim_server):
    sim_server("script", oprn="XCPRecover", status={"code": 9, "cause": "c"}, persist=True)
    with open_ws(sim_server) as ws:
        codes = []
        for i in range(3):
            if i == 2:
                sim_server("unscript", oprn="XCPRecover")
            ws.send(request("XCPRecover", str(i), {"_json": 1}))
            codes.append(split_frame(ws.recv(timeout=5))[1]["TAStatus"]["code"])
    assert codes == [9, 9, 0]


def test_silent_delayed_and_fragmented_replies(sim_server):
    sim_server.script("XCPRecover", silent=True)
    sim_server.script("XCPRecover", delay=0.5)
    sim_server.script("XCPRecover", fragments=4)
    with open_ws(sim_server) as ws:
        ws.send(request("XCPRecover", "1", {}))
        with pytest.raises(TimeoutError):
            ws.recv(timeout=0.3)
        started = time.monotonic()
        ws.send(request("XCPRecover", "2", {}))
        # Pings are answered while a reply is held back.
        assert ws.ping().wait(2)
        assert split_frame(ws.recv(timeout=5))[0]["_requestID"] == "2"
        assert time.monotonic() - started >= 0.45
        ws.send(request("XCPRecover", "3", {}))
        assert split_frame(ws.recv(timeout=5))[0]["_requestID"] == "3"
    (sent,) = sim_server("sent", kind="reply", request_id="3")["sent"]
    assert sent["fragments"] == 4


def test_global_silence_and_delay(sim_server):
    sim_server("silent", on=True)
    with open_ws(sim_server) as ws:
        ws.send(request("XCPRecover", "1", {}))
        with pytest.raises(TimeoutError):
            ws.recv(timeout=0.3)
        sim_server("silent", on=False)
        sim_server("delay", seconds=0.3)
        t0 = time.monotonic()
        ws.send(request("XCPRecover", "2", {}))
        assert split_frame(ws.recv(timeout=5))[0]["_requestID"] == "2"
        assert time.monotonic() - t0 >= 0.25


# ----- pushes ---------------------------------------------------------------------


@pytest.mark.parametrize("kind, suffix, body_check", [
    ("order", "XBFTXORD", lambda b: b["_oxtp"] in (0, 10, 90) and b["domn"] == 1),
    ("order_changed", "XBFTXORD", lambda b: b["_oxtp"] not in (0, 10, 90) and b["domn"] == 1),
    ("fill", "XBFTXFIL", lambda b: type(b["agsh"]) is int and type(b["comp"]) is int),
    ("calendar", "NGCCALND", lambda b: all(type(b[k]) is int for k in ("domn", "sbdm", "lino", "sess"))),
])
def test_pushed_notices(sim_server, kind, suffix, body_check):
    with open_ws(sim_server) as ws:
        sim_server.wait("connections")
        sim_server.push(kind)
        header, body = split_frame(ws.recv(timeout=5))
    assert set(header) == {"_c", "_t", "U"}
    assert header["U"].rsplit(".", 1)[1] == suffix
    assert body_check(body)


def test_system_message_and_custom_notice(sim_server):
    with open_ws(sim_server) as ws:
        sim_server.wait("connections")
        sim_server.push("system", mesg="停機公告")
        h, _ = split_frame(ws.recv(timeout=5))
        assert "_requestID" not in h and "U" not in h
        assert type(h["Z"]) is int and type(h["_code"]) is int and h["_mesg"] == "停機公告"
        sim_server.push("notice", u="A.B.xbftxord", body={"k": 1})
        h, b = split_frame(ws.recv(timeout=5))
        assert h["U"] == "A.B.xbftxord" and b == {"k": 1}
    sim_server("wait", what="connections", closed=True)
    reply = sim_server.command({"cmd": "push", "kind": "order"})
    assert not reply["ok"] and "no open connection" in reply["error"]


@pytest.mark.parametrize("fault", ["drop", "close", "silent", "truncated_frame", "other_id", "invalid_utf8"])
def test_faults_instead_of_a_reply(sim_server, fault):
    sim_server.script("GetXBFTXOrd", fault=fault)
    with open_ws(sim_server) as ws:
        ws.send(request("GetXBFTXOrd", "7", {"_json": 1}))
        if fault in ("silent", "truncated_frame"):
            # Nothing whole arrives, and pings go unanswered.
            with pytest.raises(TimeoutError):
                ws.recv(timeout=0.5)
            assert not ws.ping(b"hb").wait(0.5)
            ws.close_timeout = 0.2  # nor is our Close
        elif fault == "other_id":
            header, _ = split_frame(ws.recv(timeout=5))
            assert header["_requestID"] == "1000007"
        else:
            with pytest.raises(ConnectionClosed) as info:
                ws.recv(timeout=5)
            if fault == "close":
                assert info.value.rcvd.code == CloseCode.NORMAL_CLOSURE
            elif fault == "invalid_utf8":
                assert info.value.sent.code == CloseCode.INVALID_DATA
            else:
                assert info.value.rcvd is None
    assert [s["fault"] for s in sim_server("sent", kind="fault")["sent"]] == [fault]
    reply = sim_server.command({"cmd": "script", "oprn": "X", "fault": "unknown"})
    assert not reply["ok"] and "unknown fault" in reply["error"]


# ----- control frames and the end of a connection -------------------------------


def test_withheld_pongs(sim_server):
    with open_ws(sim_server) as ws:
        sim_server("withhold_pongs", on=True)
        assert not ws.ping(b"hb1").wait(0.5)
        sim_server("withhold_pongs", on=False)
        assert ws.ping(b"hb2").wait(5)
    pings = sim_server.frames(kind="ping")
    assert [(p["payload_hex"], p["answered"]) for p in pings] == [
        (b"hb1".hex(), False), (b"hb2".hex(), True)]
    assert [s["payload_hex"] for s in sim_server("sent", kind="pong")["sent"]] == [b"hb2".hex()]


@pytest.mark.parametrize("code, seen", [(1000, CloseCode.NORMAL_CLOSURE),
                                       (4001, 4001),
                                       (None, CloseCode.NO_STATUS_RCVD)])
def test_server_close_with_and_without_code(sim_server, code, seen):
    with open_ws(sim_server) as ws:
        sim_server.wait("connections")
        sim_server("close", code=code)
        with pytest.raises(ConnectionClosed) as info:
            ws.recv(timeout=5)
        assert info.value.rcvd.code == seen
    (conn,) = sim_server.wait("connections", closed=True)
    assert conn["end"] == "closed by server"
    # The client's answering Close is recorded too.
    assert sim_server.frames(kind="close")[0]["close_code"] == (None if code is None else code)


def test_drop_cuts_the_connection_without_a_close_frame(sim_server):
    with open_ws(sim_server) as ws:
        sim_server.wait("connections")
        assert sim_server("drop")["dropped"] == 1
        with pytest.raises(ConnectionClosed) as info:
            ws.recv(timeout=5)
        assert info.value.rcvd is None
    assert sim_server("sent", kind="close")["sent"] == []


def test_client_close_is_recorded_and_answered(sim_server):
    with open_ws(sim_server) as ws:
        ws.close(4100, "bye")
        assert ws.close_code == 4100
    (close,) = sim_server.wait(kind="close")
    assert (close["close_code"], close["close_reason"]) == (4100, "bye")
    (conn,) = sim_server.wait("connections", closed=True)
    assert conn["end"] == "closed by client"


def raw_ws(srv) -> ssl.SSLSocket:
    """A TLS socket past the WebSocket handshake, for frames made by hand."""
    key = base64.b64encode(os.urandom(16)).decode()
    s = raw_tls(srv)
    s.sendall((f"GET /TASP/XCPXWS HTTP/1.1\r\nHost: localhost\r\nUpgrade: websocket\r\n"
               f"Connection: Upgrade\r\nSec-WebSocket-Key: {key}\r\n"
               f"Sec-WebSocket-Version: 13\r\n\r\n").encode())
    assert read_http_head(s).startswith(b"HTTP/1.1 101 ")
    return s


def read_server_frame(sock) -> tuple[int, bytes]:
    """The next (unmasked, small) frame from the server: (opcode, payload)."""
    def exactly(n: int) -> bytes:
        data = b""
        while len(data) < n:
            chunk = sock.recv(n - len(data))
            assert chunk, "the server ended the stream"
            data += chunk
        return data
    b0, b1 = exactly(2)
    length = b1 & 0x7F
    if length == 126:
        length = int.from_bytes(exactly(2), "big")
    elif length == 127:
        length = int.from_bytes(exactly(8), "big")
    return b0 & 0x0F, exactly(length)


def test_an_unmasked_client_frame_is_a_protocol_error(sim_server):
    with raw_ws(sim_server) as s:
        s.sendall(b"\x81\x02hi")  # text frame, no mask
        close = s.recv(16)
    assert close[0] == 0x88 and close[2:4] == b"\x03\xea"  # Close 1002
    (err,) = sim_server.wait(kind="protocol_error")
    assert "not masked" in err["error"]


@pytest.mark.parametrize("keep_close", [False, True])
def test_a_held_reply_goes_out_before_the_close_that_came_meanwhile_is_answered(sim_server, keep_close):
    sim_server.script("XCPRecover", hold=True)
    with raw_ws(sim_server) as s:
        s.settimeout(10)
        s.sendall(encode_frame(OP_TEXT, request("XCPRecover", "7", {}).encode(), mask=os.urandom(4)))
        (held,) = sim_server.wait("sent", kind="held")
        assert held["request_id"] == "7"
        s.sendall(encode_frame(OP_CLOSE, b"", mask=os.urandom(4)))
        (close,) = sim_server.wait(kind="close")
        assert close["close_code"] is None
        # Recorded, not yet acted on: nothing has been sent back.
        assert sim_server("sent", kind="close")["sent"] == []
        assert sim_server("sent", kind="reply")["sent"] == []
        assert sim_server("release", keep_close=keep_close)["released"] == 1
        opcode, payload = read_server_frame(s)
        assert opcode == OP_TEXT
        assert split_frame(payload.decode())[0]["_requestID"] == "7"
        if keep_close:
            # The Close waits for a release of its own.
            s.settimeout(0.3)
            with pytest.raises(socket.timeout):
                read_server_frame(s)
            s.settimeout(10)
            assert sim_server("release")["released"] == 0
        assert read_server_frame(s)[0] == OP_CLOSE
    (conn,) = sim_server.wait("connections", closed=True)
    assert conn["end"] == "closed by client"


# ----- PKI -------------------------------------------------------------------------


def test_user_certificate_files(sim_server):
    made = sim_server.make_user_cert("A123456789", password="secret", valid_days=2)
    data = Path(made["path"]).read_bytes()
    with pytest.raises(ValueError):
        pkcs12.load_key_and_certificates(data, b"wrong")
    key, cert, _ = pkcs12.load_key_and_certificates(data, b"secret")
    assert cert.subject.get_attributes_for_oid(NameOID.COMMON_NAME)[0].value == "A123456789"
    left = cert.not_valid_after_utc - dt.datetime.now(dt.timezone.utc)
    assert dt.timedelta(days=1) < left <= dt.timedelta(days=2)
    assert str(cert.serial_number) == made["serial"]
    assert cert.serial_number.bit_length() <= 64

    sig = key.sign(b"A123456789", padding.PKCS1v15(), hashes.SHA1())
    for data_text, signature, valid in [("A123456789", sig, True), ("A12345678", sig, False),
                                        ("A123456789", b"\x00" * len(sig), False)]:
        reply = sim_server("verify_signature", path=made["path"], data=data_text,
                           signature_b64=base64.b64encode(signature).decode())
        assert reply["valid"] is valid

    past = sim_server.make_user_cert("B1", not_after="2020-01-01T00:00:00", subject_cn="Other")
    _, cert, _ = pkcs12.load_key_and_certificates(Path(past["path"]).read_bytes(), b"B1")
    assert cert.not_valid_after_utc.year == 2020
    assert cert.subject.rfc4514_string() == "CN=Other"


def test_sdk_trust_variable_points_at_the_ca(sim_server):
    assert os.environ["SSL_CERT_FILE"] == sim_server.ca_file
    ctx = ssl.create_default_context(cafile=os.environ["SSL_CERT_FILE"])
    with socket.create_connection(("127.0.0.1", sim_server.port), timeout=5) as sock:
        with ctx.wrap_socket(sock, server_hostname="127.0.0.1") as tls:  # IP SAN
            assert tls.version() in ("TLSv1.2", "TLSv1.3")


# ----- the server as a process ---------------------------------------------------


def start_process(*args):
    proc = subprocess.Popen([sys.executable, "-m", "sim_server", *args], cwd=TESTS_DIR,
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    ready = json.loads(proc.stdout.readline())
    return proc, ready


def test_process_control_port_and_exit_when_stdin_closes():
    proc, ready = start_process()
    try:
        assert {"port", "control_port", "ca_file", "url"} <= set(ready)
        with socket.create_connection(("127.0.0.1", ready["control_port"]), timeout=10) as c:
            f = c.makefile("rwb")

            def cmd(obj):
                f.write(json.dumps(obj).encode() + b"\n")
                f.flush()
                return json.loads(f.readline())

            assert cmd({"cmd": "script", "oprn": "X", "status": {"code": 3}})["ok"]
            with connect(ready["url"], ssl=client_ctx(ready["ca_file"]), ping_interval=None,
                         proxy=None) as ws:
                ws.send(request("X", "9", {}))
                assert split_frame(ws.recv(timeout=5))[1]["TAStatus"]["code"] == 3
            frames = cmd({"cmd": "wait", "what": "frames", "oprn": "X", "timeout": 5})["frames"]
            assert frames[0]["request_id"] == "9"
            bad = cmd({"cmd": "no_such"})
            assert bad == {"ok": False, "error": "unknown command 'no_such'"}
            f.write(b"not json\n")
            f.flush()
            assert json.loads(f.readline())["ok"] is False
        proc.stdin.close()
        assert proc.wait(timeout=15) == 0
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()


def test_process_shutdown_command():
    proc, ready = start_process("--no-tls")
    try:
        assert ready["url"].startswith("ws://")
        with socket.create_connection(("127.0.0.1", ready["control_port"]), timeout=10) as c:
            c.sendall(b'{"cmd":"shutdown"}\n')
            assert json.loads(c.makefile("rb").readline()) == {"ok": True}
        assert proc.wait(timeout=15) == 0
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()


def test_process_ends_when_its_owner_control_connection_closes():
    proc, ready = start_process("--exit-with-control", "--ignore-stdin")
    try:
        owner = socket.create_connection(("127.0.0.1", ready["control_port"]), timeout=10)
        owner.sendall(b'{"cmd":"info"}\n')
        assert json.loads(owner.makefile("rb").readline())["ok"]
        owner.close()
        assert proc.wait(timeout=15) == 0
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
