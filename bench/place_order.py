"""Latency of ``Stock.place_order`` from Python, next to the floor of a bare
TLS WebSocket round trip plus one signature, in the same run.

    PYTHONPATH=<dir holding kestal_velm> python3 bench/place_order.py [options]

Options: ``--iterations N`` measured calls per arm (default 5000),
``--warmup N`` (default 300), ``--round N`` calls per arm between switches
(default 50), ``--seconds S`` per thread count in the throughput part
(default 3), ``--threads 1,2,4`` (empty: no throughput part), ``--arms
sdk,floor,bare`` (e.g. ``sdk`` alone while profiling), ``--no-gc`` to switch
off Python's collector while measuring, ``--in-process`` to run the
simulated server on a thread of this process instead of in a process of its
own (only to show how much that distorts the figures), ``--pause`` to print
the process ids and wait for Enter before measuring (to attach a profiler),
``--workdir DIR`` to run in DIR and keep the SDK's log there. The default
run takes well under a minute.

The peer is the simulated trading server from ``tests/sim_server``, started
as a separate process by default: on a thread of this process it would
compete for the interpreter lock with both clients, and the SDK, which waits
for its reply without that lock, would be compared with a floor that is
slowed differently. The SDK logs in with a user certificate made by the
server's test CA; the certificate's key also signs for the floor.

Three arms run in alternating rounds (the order of the arms rotates every
round) so that drift in the machine or the server hits all of them alike:

* ``sdk``: ``sdk.stock.place_order(account, order)`` end to end, from the
  Python call to the returned ``Result``.
* ``floor``: one RSA-SHA1 signature (``cryptography``, same key, over the
  same signed values) plus a WebSocket round trip of the very frame text the
  SDK sent (captured from the server, with the new signature and request id
  spliced in) on a second connection to the same server, in this thread,
  through the ``websockets`` protocol engine on a blocking ``ssl`` socket.
  The signature is made in the loop, right before sending, because one made
  after the thread slept on a socket costs more than one in a tight loop:
  the SDK pays that too.
* ``bare``: the same round trip without signing (context only).

The difference ``sdk - floor`` at p50 is what the SDK adds; the goal is at
most 100 µs. Next to the latencies, "CPU us" is the CPU time this process
spent per call, in all its threads (the SDK's I/O and message threads
included; the server's not, unless it runs in-process): it shows the work
the SDK adds apart from the waiting, and changes less than the latencies
when other work shares the cores.

Where the difference comes from: the floor writes and reads its socket on
the calling thread, while the SDK hands the request to its connection's I/O
thread and the reply back to the waiting caller, two thread wake-ups per
call. Where waking an idle core is slow (in a virtual machine, tens of
microseconds), those two wake-ups are most of what the SDK adds.

The throughput part places orders from 1, 2 and 4 Python threads at once on
the one SDK and reports orders per second, with the CPU use of this process
and of the server (in shares of one core). Requests are signed under the SDK
lock, so little scaling is expected; a server near 100 % is a limit of the
test peer, not of the SDK.

The SDK writes ./log under the working directory; the benchmark runs in a
temporary directory of its own. Run it pinned to idle cores, e.g. under
``taskset -c 4-7``.
"""

from __future__ import annotations

import argparse
import base64
import contextlib
import gc
import json
import os
import socket
import ssl
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.asymmetric import padding
from cryptography.hazmat.primitives.serialization import pkcs12
from websockets.client import ClientProtocol
from websockets.frames import Frame, Opcode
from websockets.http11 import Response
from websockets.uri import parse_uri

REPO = Path(__file__).resolve().parents[1]
TESTS_DIR = REPO / "tests"
PID = "A123456789"
OPRN = "SetXBFTXOrd"

sys.path.insert(0, str(TESTS_DIR))
from sim_server.process import ServerProcess  # noqa: E402


# ----- the simulated server ----------------------------------------------------


class ProcessServer(ServerProcess):
    """The simulated server in a child process, driven through its control port."""

    def __init__(self, pki_dir: Path):
        super().__init__(["--dir", str(pki_dir)], cwd=pki_dir, control_timeout=60)

    def cpu_seconds(self) -> float | None:
        try:
            fields = Path(f"/proc/{self.pid}/stat").read_text().rsplit(")", 1)[1].split()
        except OSError:
            return None
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


class ThreadServer:
    """The simulated server on a thread of this process (for comparison only)."""

    def __init__(self, pki_dir: Path):
        sys.path.insert(0, str(TESTS_DIR))
        from sim_server import ThreadedSimServer, make_pki

        self._srv = ThreadedSimServer(make_pki(pki_dir))
        self.url = self._srv.url
        self.port = self._srv.port
        self.ca_file = self._srv.ca_file
        self.pid = os.getpid()

    def __call__(self, cmd: str, **kwargs) -> dict:
        return self._srv(cmd, **kwargs)

    def cpu_seconds(self) -> float | None:
        return None  # shares the process with the clients

    def close(self) -> None:
        self._srv.close()


# ----- the floor client ----------------------------------------------------------


class FloorClient:
    """A blocking WebSocket client over TLS, all in the calling thread."""

    def __init__(self, url: str, ca_file: str):
        uri = parse_uri(url)
        self.sock = socket.create_connection((uri.host, uri.port), timeout=30)
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        ctx = ssl.create_default_context(cafile=ca_file)
        self.sock = ctx.wrap_socket(self.sock, server_hostname="localhost")
        self.proto = ClientProtocol(uri, max_size=None)
        self.proto.send_request(self.proto.connect())
        self._flush()
        while True:
            events = self._read()
            if any(isinstance(e, Response) for e in events):
                break
        if self.proto.handshake_exc is not None:
            raise RuntimeError(f"floor client handshake failed: {self.proto.handshake_exc}")

    def _flush(self) -> None:
        data = self.proto.data_to_send()
        if data:
            self.sock.sendall(b"".join(data))

    def _read(self) -> list:
        data = self.sock.recv(1 << 16)
        if not data:
            raise RuntimeError("floor connection closed")
        self.proto.receive_data(data)
        self._flush()  # pongs, if the server pings
        return self.proto.events_received()

    def round_trip(self, text: bytes, marker: bytes) -> bytes:
        self.proto.send_text(text)
        self._flush()
        while True:
            for event in self._read():
                if isinstance(event, Frame) and event.opcode is Opcode.TEXT and marker in event.data:
                    return event.data

    def close(self) -> None:
        try:
            self.proto.send_close()
            self._flush()
        except OSError:
            pass
        self.sock.close()


class SignedFrame:
    """The SDK's frame text with a fresh request id and signature spliced in."""

    def __init__(self, text: str, key):
        header, body = split_frame(text)
        self.key = key
        # The signature covers the body's values, in the order "_sigf" names them.
        names = body["_sigf"].split(",")
        self.values = ",".join(v if isinstance(v, str) else json.dumps(v, ensure_ascii=False)
                               for v in (body[n] for n in names)).encode()
        if not self.verify(body["_sign"]):
            raise RuntimeError("the captured frame's signature does not verify with the user key")
        id_field = f'"_requestID":"{header["_requestID"]}"'
        sign_field = f'"_sign":"{body["_sign"]}"'
        if text.count(id_field) != 1 or text.count(sign_field) != 1:
            raise RuntimeError("cannot locate the request id and signature in the captured frame")
        head, rest = text.split(id_field)
        middle, tail = rest.split(sign_field)
        self.parts = (head.encode() + b'"_requestID":"', b'"' + middle.encode() + b'"_sign":"',
                      b'"' + tail.encode())

    def verify(self, sign_b64: str) -> bool:
        from cryptography.exceptions import InvalidSignature

        try:
            self.key.public_key().verify(base64.b64decode(sign_b64), self.values,
                                         padding.PKCS1v15(), hashes.SHA1())
        except InvalidSignature:
            return False
        return True

    def sign(self) -> bytes:
        return base64.b64encode(self.key.sign(self.values, padding.PKCS1v15(), hashes.SHA1()))

    def text(self, request_id: bytes, signature: bytes) -> bytes:
        a, b, c = self.parts
        return a + request_id + b + signature + c


def split_frame(text: str):
    dec = json.JSONDecoder()
    header, pos = dec.raw_decode(text)
    body, _ = dec.raw_decode(text, pos)
    return header, body


# ----- measuring ------------------------------------------------------------------


def pct(sorted_us: list[float], p: float) -> float:
    if not sorted_us:
        return float("nan")
    i = min(len(sorted_us) - 1, max(0, round(p / 100 * (len(sorted_us) - 1))))
    return sorted_us[i]


def summary(samples_ns: list[int]) -> dict:
    us = sorted(s / 1000 for s in samples_ns)
    return {"n": len(us), "p50": pct(us, 50), "p90": pct(us, 90), "p99": pct(us, 99),
            "mean": statistics.fmean(us) if us else float("nan")}


def run_latency(args, calls: dict) -> tuple[dict[str, list[int]], dict[str, float]]:
    """Per-call wall times of each arm, and each arm's CPU time of this
    process (every thread: the SDK's own threads too) per call, in µs."""
    arms = [(name, calls[name]) for name in args.arms]
    clock = time.perf_counter_ns
    cpu_clock = time.process_time_ns
    for _ in range(args.warmup):
        for _, call in arms:
            call()
    samples: dict[str, list[int]] = {name: [] for name, _ in arms}
    cpu_ns = dict.fromkeys(samples, 0)
    rounds = -(-args.iterations // args.round)
    if args.no_gc:
        gc.collect()
        gc.disable()
    try:
        for r in range(rounds):
            count = min(args.round, args.iterations - r * args.round)
            shift = r % len(arms)
            for name, call in arms[shift:] + arms[:shift]:
                out = samples[name]
                c0 = cpu_clock()
                for _ in range(count):
                    t0 = clock()
                    call()
                    out.append(clock() - t0)
                cpu_ns[name] += cpu_clock() - c0
    finally:
        gc.enable()
    return samples, {name: cpu_ns[name] / 1000 / max(1, len(samples[name])) for name in samples}


def run_threads(n: int, seconds: float, place, server) -> dict:
    barrier = threading.Barrier(n + 1)
    stop_at = [0.0]
    counts = [0] * n
    lat: list[list[int]] = [[] for _ in range(n)]
    errors: list[str] = []

    def worker(i: int) -> None:
        clock = time.perf_counter_ns
        barrier.wait()
        end = stop_at[0]
        done = 0
        mine = lat[i]
        try:
            while time.monotonic() < end:
                t0 = clock()
                place()
                mine.append(clock() - t0)
                done += 1
        except Exception as e:  # reported after the run
            errors.append(f"{type(e).__name__}: {e}")
        counts[i] = done

    threads = [threading.Thread(target=worker, args=(i,)) for i in range(n)]
    for t in threads:
        t.start()
    cpu0 = server.cpu_seconds()
    own0 = time.process_time()
    stop_at[0] = time.monotonic() + seconds
    t0 = time.perf_counter()
    barrier.wait()
    for t in threads:
        t.join()
    elapsed = time.perf_counter() - t0
    own1 = time.process_time()
    cpu1 = server.cpu_seconds()
    if errors:
        raise RuntimeError(f"{len(errors)} thread(s) failed: {errors[0]}")
    all_lat = [x for lst in lat for x in lst]
    return {"threads": n, "orders": sum(counts), "per_s": sum(counts) / elapsed,
            "p50": summary(all_lat)["p50"], "client_cpu": (own1 - own0) / elapsed,
            "server_cpu": None if cpu0 is None or cpu1 is None else (cpu1 - cpu0) / elapsed}


# ----- main ----------------------------------------------------------------------------


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--iterations", type=int, default=5000, help="measured calls per arm")
    ap.add_argument("--warmup", type=int, default=300, help="unmeasured calls per arm first")
    ap.add_argument("--round", type=int, default=50, help="calls per arm before switching arms")
    ap.add_argument("--seconds", type=float, default=3.0, help="seconds per thread count")
    ap.add_argument("--threads", default="1,2,4", help="thread counts for the throughput part")
    ap.add_argument("--no-gc", action="store_true", help="switch off the cyclic collector while measuring")
    ap.add_argument("--in-process", action="store_true",
                    help="run the simulated server on a thread of this process (distorts the figures)")
    ap.add_argument("--pause", action="store_true",
                    help="print the process ids and wait for Enter before measuring")
    ap.add_argument("--arms", default="sdk,floor,bare",
                    help="latency arms to run (e.g. 'sdk' alone while profiling)")
    ap.add_argument("--workdir", default=None,
                    help="run in this directory (kept, with the SDK's ./log) instead of a temporary one")
    args = ap.parse_args()
    args.iterations = max(1, args.iterations)
    args.round = max(1, args.round)
    thread_counts = [int(x) for x in args.threads.split(",") if x.strip()]
    args.arms = [a.strip() for a in args.arms.split(",") if a.strip()]
    unknown = set(args.arms) - {"sdk", "floor", "bare"}
    if unknown or not args.arms:
        ap.error(f"--arms takes sdk, floor and bare, not {', '.join(sorted(unknown)) or 'nothing'}")

    import kestal_velm
    from kestal_velm import BSAction, CoreSDK, MarketType, Order, OrderType, PriceType, TimeInForce

    start_dir = os.getcwd()
    with contextlib.ExitStack() as stack:
        if args.workdir is None:
            tmp_path = Path(stack.enter_context(tempfile.TemporaryDirectory(prefix="bench-place-order-")))
        else:
            tmp_path = Path(args.workdir).resolve()
            tmp_path.mkdir(parents=True, exist_ok=True)
        os.chdir(tmp_path)  # the SDK's ./log goes here
        pki_dir = Path(tempfile.mkdtemp(prefix="pki-", dir=tmp_path))
        server = (ThreadServer if args.in_process else ProcessServer)(pki_dir)
        sdk = None
        floor = None
        try:
            os.environ["SSL_CERT_FILE"] = server.ca_file
            cert = server("make_user_cert", personal_id=PID)
            key, _, _ = pkcs12.load_key_and_certificates(Path(cert["path"]).read_bytes(),
                                                         cert["password"].encode())

            sdk = CoreSDK(server.url)
            login = sdk.login(PID, "pw", cert["path"], cert["password"])
            if not login.is_success:
                raise RuntimeError(f"login failed: {login.message}")
            account = next(a for a in login.data if a.account_type == "stock")
            stock = sdk.stock
            order = Order(BSAction.Buy, "2330", 1000, MarketType.Common, PriceType.Limit,
                          TimeInForce.ROD, OrderType.Stock, price="500", user_def="bench")

            def sdk_call() -> None:
                result = stock.place_order(account, order)
                if not result.is_success:
                    raise RuntimeError(f"place_order failed: {result.message}")

            sdk_call()
            sent = server("frames", kind="text", oprn=OPRN)["frames"]
            frame = SignedFrame(sent[-1]["text"], key)

            floor = FloorClient(server.url, server.ca_file)
            counter = [0]
            fixed_sig = frame.sign()

            def floor_call() -> None:
                counter[0] += 1
                rid = b"f%d" % counter[0]
                floor.round_trip(frame.text(rid, frame.sign()), b'"_requestID":"' + rid + b'"')

            def bare_call() -> None:
                counter[0] += 1
                rid = b"f%d" % counter[0]
                floor.round_trip(frame.text(rid, fixed_sig), b'"_requestID":"' + rid + b'"')

            floor_call()
            reply = floor.round_trip(frame.text(b"check", fixed_sig), b'"_requestID":"check"')
            _, body = split_frame(reply.decode())
            if body["TAStatus"]["code"] != 0 or body["XBFTXORD"]["symb"] != "2330":
                raise RuntimeError(f"unexpected reply to the floor frame: {reply[:300]!r}")

            # Signing alone in a tight loop, for reference.
            sig_ns = []
            for _ in range(max(200, min(2000, args.iterations // 5))):
                t0 = time.perf_counter_ns()
                frame.sign()
                sig_ns.append(time.perf_counter_ns() - t0)

            if args.pause:
                print(f"benchmark pid {os.getpid()}, server pid {server.pid}; press Enter", flush=True)
                sys.stdin.readline()

            t_start = time.monotonic()
            samples, cpu = run_latency(args, {"sdk": sdk_call, "floor": floor_call, "bare": bare_call})
            t_latency = time.monotonic() - t_start

            stats = {name: summary(v) for name, v in samples.items()}
            stats["signature"] = summary(sig_ns)
            print(f"kestal_velm from {Path(kestal_velm.__file__).parent}")
            print(f"server: {'thread of this process' if args.in_process else 'separate process'}, "
                  f"{server.url}")
            print(f"iterations per arm: {args.iterations} (warm-up {args.warmup}, rounds of "
                  f"{args.round}, arms rotating), gc {'off' if args.no_gc else 'on'}, "
                  f"{t_latency:.1f} s")
            print()
            print(f"{'':44s} {'p50 us':>9s} {'p90 us':>9s} {'p99 us':>9s} {'mean us':>9s} {'CPU us':>8s}")
            rows = [("sdk", "place_order (SDK, end to end)"),
                    ("floor", "floor: signature + bare round trip"),
                    ("bare", "bare round trip (no signature)"),
                    ("signature", "signature alone, tight loop")]
            for name, label in rows:
                if name in stats:
                    s = stats[name]
                    c = f"{cpu[name]:8.1f}" if name in cpu else f"{'':8s}"
                    print(f"{label:44s} {s['p50']:9.1f} {s['p90']:9.1f} {s['p99']:9.1f} {s['mean']:9.1f} {c}")
            if "sdk" in stats and "floor" in stats:
                d50 = stats["sdk"]["p50"] - stats["floor"]["p50"]
                d99 = stats["sdk"]["p99"] - stats["floor"]["p99"]
                verdict = "meets" if d50 <= 100 else "misses"
                print(f"{'SDK - floor':44s} {d50:9.1f} {'':9s} {d99:9.1f}")
                print(f"SDK adds {d50:.1f} us at p50 over the floor: {verdict} the goal of <= 100 us")
                print("(CPU us: CPU time of this process per call, all its threads"
                      + ("; the server's too, in-process" if args.in_process else "") + ")")
            print()

            if not thread_counts:
                return 0
            print(f"throughput, {args.seconds:g} s per thread count, one SDK:")
            print(f"{'threads':>8s} {'orders':>8s} {'orders/s':>10s} {'p50 us':>9s} {'client CPU':>11s} "
                  f"{'server CPU':>11s}")
            for n in thread_counts:
                r = run_threads(n, args.seconds, sdk_call, server)
                srv_cpu = "n/a" if r["server_cpu"] is None else f"{100 * r['server_cpu']:.0f} %"
                print(f"{n:8d} {r['orders']:8d} {r['per_s']:10.0f} {r['p50']:9.1f} "
                      f"{100 * r['client_cpu']:9.0f} % {srv_cpu:>11s}")
            print("(CPU: shares of one core)")
            return 0
        finally:
            if floor is not None:
                floor.close()
            if sdk is not None:
                sdk.logout()
            server.close()
            os.chdir(start_dir)


if __name__ == "__main__":
    sys.exit(main())
