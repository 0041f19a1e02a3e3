"""Pushed order notices into a Python callable: the SDK next to a plain
Python client (``websockets`` + ``json`` + one call per notice) on the same
stream, in the same run.

    PYTHONPATH=<dir holding kestal_velm> python3 bench/push_rate.py [options]

Options: ``--notices N`` notices per burst (default 50000), ``--rounds R``
bursts per client (default 3, the clients alternate), ``--singles K`` single
notices per client for the latency part (default 2000, in rounds of 200),
``--gap-us G`` pause of the peer between single notices (default 500),
``--key-order sorted|server`` the key order of the notice bodies (default
``server``: the order the simulated server writes them; ``sorted``: keys in
byte order, compact, which is also how the SDK writes a body back), ``--workdir
DIR`` to run in DIR and keep the SDK's log there, ``--pause`` to print the
process ids and wait for Enter before measuring (to attach a profiler).

The peer is the simulated trading server of ``tests/sim_server`` in a
process of its own, with two commands added: ``burst`` writes N
pre-encoded order notices to one connection in one go (the socket takes
them as fast as the reader drains them), ``singles`` writes K notices one
at a time with a pause between them, each stamped just before it is written
with the peer's monotonic clock (the system-wide CLOCK_MONOTONIC) in the
order's "clor" field, which the SDK hands out as ``user_def``.

Rate: notices per second from the first to the last call of the callable
of a burst. Latency: for each single notice, the callable's monotonic clock
minus the peer's stamp. The SDK logs in first (the SDK's connection is the
only logged-in one); the plain client is a second connection to the same
peer, reading with ``websockets`` on asyncio, splitting each frame into its
header and body with ``json`` and calling a function with the body.

The SDK writes its log under ./log of the working directory (a temporary
one by default). Pin the run, e.g. ``taskset -c 0,1``.
"""

from __future__ import annotations

import argparse
import asyncio
import contextlib
import json
import os
import ssl
import statistics
import sys
import tempfile
import threading
import time
from pathlib import Path

REPO = Path(__file__).resolve().parents[1]
TESTS_DIR = REPO / "tests"
PID = "A123456789"
STAMP_DIGITS = 19

sys.path.insert(0, str(TESTS_DIR))
from sim_server.process import ServerProcess  # noqa: E402


# ----- the peer (runs in its own process) ---------------------------------------


def notice_body(key_order: str, stamp: str) -> dict:
    from sim_server import replies

    body = replies.default_notice_body("order")
    body["clor"] = stamp
    if key_order == "sorted":
        body = dict(sorted(body.items()))
    return body


def run_peer(args: argparse.Namespace) -> int:
    from sim_server import replies, wsframe
    from sim_server.pki import make_pki
    from sim_server.runner import serve_control
    from sim_server.server import CommandError, SimServer

    class PushPeer(SimServer):
        def _frame(self, key_order: str, stamp: str) -> bytes:
            text = replies.dumps(replies.notice_header("XBFTXORD")) + replies.dumps(notice_body(key_order, stamp))
            return wsframe.encode_frame(wsframe.OP_TEXT, text.encode())

        def _conn(self, cmd: dict):
            conns = self._targets(cmd)
            if len(conns) != 1:
                raise CommandError("name one open connection with 'conn'")
            return conns[0]

        async def _cmd_burst(self, cmd: dict) -> dict:
            conn = self._conn(cmd)
            frame = self._frame(cmd.get("key_order", "server"), "0" * STAMP_DIGITS)
            data = frame * int(cmd["count"])
            conn.write(data)
            await conn.writer.drain()
            return {"bytes": len(data), "frame_bytes": len(frame)}

        async def _cmd_singles(self, cmd: dict) -> dict:
            conn = self._conn(cmd)
            template = self._frame(cmd.get("key_order", "server"), "9" * STAMP_DIGITS)
            at = template.index(b"9" * STAMP_DIGITS)
            gap = float(cmd.get("gap_us", 500)) / 1e6
            for _ in range(int(cmd["count"])):
                stamp = b"%0*d" % (STAMP_DIGITS, time.monotonic_ns())
                conn.write(template[:at] + stamp + template[at + STAMP_DIGITS:])
                await conn.writer.drain()
                await asyncio.sleep(gap)
            return {}

    async def main() -> None:
        stop = asyncio.Event()
        with tempfile.TemporaryDirectory(prefix="push-peer-") as tmp:
            server = PushPeer(make_pki(args.dir or tmp))
            server.on_shutdown = stop.set
            await server.start()
            control = await serve_control(server, stop, owner_closes=True)
            ready = server.describe()
            ready["control_port"] = control.sockets[0].getsockname()[1]
            sys.stdout.write(json.dumps(ready) + "\n")
            sys.stdout.flush()
            await stop.wait()
            control.close()
            await server.stop()

    asyncio.run(main())
    return 0


class Peer(ServerProcess):
    """The peer process, driven through its control port."""

    def __init__(self, pki_dir: Path):
        super().__init__(["--peer", "--dir", str(pki_dir)], cwd=pki_dir, control_timeout=300,
                         command=[sys.executable, __file__])

    def open_connections(self) -> set[int]:
        return {c["conn"] for c in self("connections")["connections"] if c["open"]}


# ----- what both clients feed ---------------------------------------------------


class Counter:
    """Counts the calls of a callable and keeps the times of the first and last
    call, or the latencies of stamped notices; wakes a waiter at a target."""

    def __init__(self):
        self.done = threading.Event()
        self.reset(0, False)

    def reset(self, target: int, stamped: bool) -> None:
        self.count = 0
        self.target = target
        self.stamped = stamped
        self.first = self.last = 0
        self.latencies: list[int] = []
        self.done.clear()

    def hit(self, stamp: str | None) -> None:
        now = time.monotonic_ns()
        if self.count == 0:
            self.first = now
        self.last = now
        self.count += 1
        if self.stamped:
            self.latencies.append(now - int(stamp))
        if self.count == self.target:
            self.done.set()

    def wait(self, what: str, timeout: float = 300.0) -> None:
        if not self.done.wait(timeout):
            raise RuntimeError(f"{what}: {self.count} of {self.target} notices arrived")

    def rate(self) -> float:
        return (self.count - 1) / ((self.last - self.first) / 1e9) if self.last > self.first else float("nan")


class PlainClient:
    """What a Python user could write instead: ``websockets`` on asyncio,
    ``json`` to split each frame, one call per notice. Runs its loop on a
    thread of its own, idle while the SDK is measured."""

    def __init__(self, url: str, ca_file: str, on_notice):
        self._on_notice = on_notice
        self._loop = asyncio.new_event_loop()
        self._ready = threading.Event()
        self._error: BaseException | None = None
        self._ws = None
        self._thread = threading.Thread(target=self._run, args=(url, ca_file), daemon=True)
        self._thread.start()
        if not self._ready.wait(30) or self._error is not None:
            raise RuntimeError("plain client did not connect") from self._error

    def _run(self, url: str, ca_file: str) -> None:
        asyncio.set_event_loop(self._loop)
        with contextlib.suppress(Exception):
            self._loop.run_until_complete(self._main(url, ca_file))

    async def _main(self, url: str, ca_file: str) -> None:
        import websockets

        decoder = json.JSONDecoder()
        on_notice = self._on_notice
        try:
            ctx = ssl.create_default_context(cafile=ca_file)
            ws = await websockets.connect(url, ssl=ctx, server_hostname="localhost", max_size=None,
                                          ping_interval=None, compression=None)
        except BaseException as e:
            self._error = e
            self._ready.set()
            raise
        self._ws = ws
        self._ready.set()
        async for text in ws:
            header, end = decoder.raw_decode(text)
            body = json.loads(text[end:])
            if header.get("U", "").endswith(".XBFTXORD"):
                on_notice(body)

    def close(self) -> None:
        # Best effort: the process ends right after, and the loop's thread is
        # a daemon.
        if self._ws is not None:
            with contextlib.suppress(Exception):
                asyncio.run_coroutine_threadsafe(self._ws.close(), self._loop).result(2)


# ----- measuring ----------------------------------------------------------------


def pct(sorted_us: list[float], p: float) -> float:
    if not sorted_us:
        return float("nan")
    return sorted_us[min(len(sorted_us) - 1, max(0, round(p / 100 * (len(sorted_us) - 1))))]


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--notices", type=int, default=50000, help="notices per burst")
    ap.add_argument("--rounds", type=int, default=3, help="bursts per client")
    ap.add_argument("--singles", type=int, default=2000, help="single stamped notices per client")
    ap.add_argument("--gap-us", type=float, default=500, help="pause between single notices")
    ap.add_argument("--key-order", choices=("server", "sorted"), default="server")
    ap.add_argument("--workdir", default=None, help="run here (keeping ./log) instead of a temporary directory")
    ap.add_argument("--pause", action="store_true", help="print the process ids and wait for Enter")
    ap.add_argument("--peer", action="store_true", help=argparse.SUPPRESS)
    ap.add_argument("--dir", default=None, help=argparse.SUPPRESS)
    args = ap.parse_args()
    if args.peer:
        return run_peer(args)

    import kestal_velm
    from kestal_velm import CoreSDK

    start_dir = os.getcwd()
    with contextlib.ExitStack() as stack:
        if args.workdir is None:
            work = Path(stack.enter_context(tempfile.TemporaryDirectory(prefix="bench-push-rate-")))
        else:
            work = Path(args.workdir).resolve()
            work.mkdir(parents=True, exist_ok=True)
        os.chdir(work)  # the SDK's ./log goes here
        stack.callback(os.chdir, start_dir)
        peer = Peer(Path(tempfile.mkdtemp(prefix="pki-", dir=work)))
        stack.callback(peer.close)
        os.environ["SSL_CERT_FILE"] = peer.ca_file
        cert = peer("make_user_cert", personal_id=PID)

        sdk_counter, plain_counter = Counter(), Counter()
        sdk = CoreSDK(peer.url)
        stack.callback(sdk.logout)
        login = sdk.login(PID, "pw", cert["path"], cert["password"])
        if not login.is_success:
            raise RuntimeError(f"login failed: {login.message}")
        sdk_hit = sdk_counter.hit
        sdk.set_on_order(lambda message, order: sdk_hit(order.user_def))
        (sdk_conn,) = peer.open_connections()

        plain_hit = plain_counter.hit
        plain = PlainClient(peer.url, peer.ca_file, lambda body: plain_hit(body["clor"]))
        stack.callback(plain.close)
        (plain_conn,) = peer.open_connections() - {sdk_conn}
        clients = {"sdk": (sdk_conn, sdk_counter), "plain": (plain_conn, plain_counter)}

        def burst(name: str, count: int) -> float:
            conn, counter = clients[name]
            counter.reset(count, False)
            peer("burst", conn=conn, count=count, key_order=args.key_order)
            counter.wait(f"{name} burst")
            return counter.rate()

        def singles(name: str, count: int) -> list[int]:
            conn, counter = clients[name]
            counter.reset(count, True)
            peer("singles", conn=conn, count=count, gap_us=args.gap_us, key_order=args.key_order)
            counter.wait(f"{name} singles")
            return counter.latencies

        for name in clients:  # warm-up
            burst(name, min(2000, args.notices))
            singles(name, 50)
        if args.pause:
            print(f"benchmark pid {os.getpid()}, peer pid {peer.pid}; press Enter", flush=True)
            sys.stdin.readline()

        rates: dict[str, list[float]] = {"sdk": [], "plain": []}
        order = ["sdk", "plain"]
        for _ in range(args.rounds):
            for name in order:
                rates[name].append(burst(name, args.notices))
            order.reverse()
        lat: dict[str, list[int]] = {"sdk": [], "plain": []}
        chunk = 200
        for i in range(0, args.singles, chunk):
            for name in order:
                lat[name] += singles(name, min(chunk, args.singles - i))
            order.reverse()

        print(f"kestal_velm from {Path(kestal_velm.__file__).parent}")
        print(f"{args.rounds} bursts of {args.notices} order notices per client, keys {args.key_order}; "
              f"{args.singles} single notices per client, {args.gap_us:g} us apart")
        print(f"{'':28s} {'notices/s (median)':>19s} {'all bursts':>30s} {'p50 us':>8s} {'p90 us':>8s} "
              f"{'p99 us':>8s}")
        stats = {}
        for name, label in (("sdk", "SDK, on_order"), ("plain", "plain websockets + json")):
            us = sorted(x / 1000 for x in lat[name])
            stats[name] = (statistics.median(rates[name]), pct(us, 50))
            every = " ".join(f"{r:,.0f}" for r in rates[name])
            print(f"{label:28s} {stats[name][0]:19,.0f} {every:>30s} {pct(us, 50):8.1f} {pct(us, 90):8.1f} "
                  f"{pct(us, 99):8.1f}")
        rate_ratio = stats["sdk"][0] / stats["plain"][0]
        lat_ratio = stats["sdk"][1] / stats["plain"][1]
        print(f"SDK / plain: rate {rate_ratio:.2f}x (goal >= 1.5x and >= 100,000/s), "
              f"p50 latency {lat_ratio:.2f}x (goal < 1)")
        return 0


if __name__ == "__main__":
    sys.exit(main())
