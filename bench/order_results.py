"""Time of Stock.get_order_results on a reply of 10,000 orders, next to what a
Python user could write instead, in the same run.

    python3 bench/order_results.py [--orders 10000] [--rounds 30] [--warmup 5]

The package under test is the `kestal_velm` found on PYTHONPATH. The simulated
trading server runs as a separate process (its Python work shares neither the
interpreter lock nor the measuring thread), answers GetXBFTXOrd with one
prepared reply text (encoded once, not per request), and every round measures:

  sdk      get_order_results: request out, reply in, list of OrderResult back
  floor    a plain client (websockets + ssl) sending the SDK's own request
           frame on its own connection and receiving the same reply without
           decoding it
  orjson   orjson.loads of the reply text (as received: bytes)
  json     json.loads of the reply text (as str)

and reports "sdk - floor" (reply text received -> Python objects) next to
orjson and json: median and the spread (p10..p90) of each, in ms. The SDK's
own "[order_result]: <elapsed>" client-log line (request out to reply parsed
and checked, on the SDK's threads) splits the SDK's time in two.
"""

from __future__ import annotations

import argparse
import gc
import json
import os
import random
import re
import socket
import ssl
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
TESTS = ROOT / "tests"
sys.path.insert(0, str(TESTS))
from sim_server.process import ServerProcess  # noqa: E402

from sim_server import replies  # noqa: E402

PID = "A123456789"
OPRN = "GetXBFTXOrd"


# ----- the reply ------------------------------------------------------------------


SYMBOLS = ["2330", "2317", "2454", "2412", "1301", "2882", "2603", "0050", "00878", "3008",
           "6505", "2891", "1216", "2308", "5880", "2886", "3711", "2357", "6669", "8046"]
TAGS = ["", "sim", "策略甲", "grid-7", "對沖", "rebal", "手動下單", "algo:twap", 'a "q"', "夜盤預約"]
ERRORS = [None, None, None, None, None, None, None, "E001", "W203", "價格超過漲停"]


def order(i: int, rnd: random.Random) -> dict:
    """One order of a day's list: mostly common-lot orders, some odd-lot and
    emerging ones, every field set as the server sets it, one detail step."""
    kind = rnd.random()
    lino, sess, mark = 0, 0, "T"
    if kind < 0.10:
        lino = 20  # intraday odd lot
    elif kind < 0.13:
        lino, sess = 20, 1
    elif kind < 0.15:
        mark = "TAIEMG"
    unit = 1 if lino == 20 else 1000
    qty = rnd.randint(1, 50) * (1 if lino == 20 else 1000)
    price = round(rnd.uniform(10, 1200) * 20) / 20
    filled = rnd.choice([0, 0, qty // 2, qty])
    t0 = 90000000 + rnd.randint(0, 43000000)
    t1 = t0 + rnd.randint(1000, 999000)
    oxtp = rnd.choice([0, 0, 0, 10, 15, 20, 30])
    detail_type = rnd.choice([10, 20, 30, 40, 50])
    return {
        "_oxtp": oxtp, "domn": 1, "date": "20240719", "lino": lino, "sess": sess,
        "txse": f"{i:05d}", "comp": 6460, "sett": "1234567", "comm": f"x{(i * 7919) % 100000:05d}",
        "asty": 0, "mark": mark, "symb": rnd.choice(SYMBOLS), "losh": rnd.choice([1, 2]),
        "txpt": rnd.choice([0, 0, 0, 1, 2, 3, 4]), "txpr": price, "txsh": qty,
        "txcn": rnd.choice([0, 0, 10, 20]), "txst": rnd.choice([0, 10, 10, 10]),
        "ttst": rnd.choice([0, 10, 30, 50]), "txtr": rnd.choice([0, 0, 3, 4, 5]),
        "ttpt": rnd.choice([None, 0]), "txvp": price, "txun": unit, "txvs": qty - filled,
        "txex": filled, "txem": filled * price, "ttov": qty, "ttor": price,
        "clor": rnd.choice(TAGS), "tttm": f"{t1:09d}", "txtm": f"{t0:09d}",
        "ttec": rnd.choice(ERRORS), "txec": rnd.choice(ERRORS),
        "XBFTXSTTS": {"XBFTXSTTS": [{
            "tttp": detail_type, "tttm": f"{t1:09d}", "ttov": qty, "ttva": qty - filled,
            "ttor": price if detail_type != 50 else price * qty, "ttra": price if detail_type != 50 else price * filled,
        }]},
    }


def reply_body_text(count: int) -> str:
    rnd = random.Random(20240719)
    orders = [order(i, rnd) for i in range(count)]
    return replies.dumps(replies.reply_body(OPRN, {"XBFTXORDS": {"XBFTXORDS": orders}}, count=count))


# ----- the server -----------------------------------------------------------------


class Server(ServerProcess):
    """The simulated server as a child process and one control connection to it."""

    def __init__(self, pki_dir: str):
        super().__init__(["--dir", pki_dir], cwd=TESTS, control_timeout=300)


# ----- measuring ------------------------------------------------------------------


def spread(values: list[float]) -> str:
    ms = sorted(v * 1000 for v in values)
    q = statistics.quantiles(ms, n=10) if len(ms) >= 2 else [ms[0]] * 9
    return f"{statistics.median(ms):8.2f}   ({q[0]:7.2f} .. {q[-1]:7.2f})"


ELAPSED = re.compile(r"\[order_result\]: ([0-9.]+)(s|ms|µs|ns)$")
UNIT = {"s": 1.0, "ms": 1e-3, "µs": 1e-6, "ns": 1e-9}


def logged_call_times(log_dir: Path) -> list[float]:
    """The SDK's "[order_result]: <elapsed>" lines, in order."""
    out = []
    for path in sorted(log_dir.glob("client.log.*")):
        for line in path.read_text(encoding="utf-8", errors="replace").splitlines():
            m = ELAPSED.search(line)
            if m:
                out.append(float(m.group(1)) * UNIT[m.group(2)])
    return out


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--orders", type=int, default=10_000)
    ap.add_argument("--rounds", type=int, default=30)
    ap.add_argument("--warmup", type=int, default=5)
    ap.add_argument("--sdk-only", action="store_true",
                    help="only the SDK's calls, for a profiler (perf record -p <pid>)")
    args = ap.parse_args()

    import orjson
    from websockets.sync.client import connect
    import kestal_velm
    from kestal_velm import CoreSDK

    work = Path(tempfile.mkdtemp(prefix="bench-order-results-"))
    os.chdir(work)  # the SDK writes ./log here
    server = Server(str(work / "pki"))
    try:
        body = reply_body_text(args.orders)
        server("script", oprn=OPRN, body_text=body, persist=True)
        os.environ["SSL_CERT_FILE"] = server.ca_file
        cert = server("make_user_cert", personal_id=PID)

        sdk = CoreSDK(server.url)
        login = sdk.login(PID, "pw", cert["path"], cert["password"])
        assert login.is_success, login.message
        account = login.data[0]
        stock = sdk.stock

        first = stock.get_order_results(account)
        assert first.is_success, first.message
        assert len(first.data) == args.orders, len(first.data)
        del first
        request = server("frames", kind="text", oprn=OPRN)["frames"][-1]["text"]
        if args.sdk_only:
            print(f"pid {os.getpid()}: {args.rounds} calls", flush=True)
            t0 = time.perf_counter()
            for _ in range(args.rounds):
                res = stock.get_order_results(account)
                assert res.is_success
                del res
            print(f"{(time.perf_counter() - t0) / args.rounds * 1000:.2f} ms a call")
            sdk.logout()
            return 0

        ctx = ssl.create_default_context(cafile=server.ca_file)
        plain = connect(server.url, ssl=ctx, max_size=None, compression=None).__enter__()
        plain.send(request)
        reply = plain.recv(decode=False)
        # The reply is header + body back to back; a user parses the body.
        text_bytes = reply[reply.index(b"}{") + 1:]
        assert text_bytes == body.encode(), "the plain client saw another body"
        text = text_bytes.decode()
        size = len(reply)

        sdk_t, floor_t, orjson_t, json_t = [], [], [], []
        for r in range(args.warmup + args.rounds):
            gc.collect()
            t0 = time.perf_counter()
            res = stock.get_order_results(account)
            t1 = time.perf_counter()
            assert res.is_success and len(res.data) == args.orders
            del res
            gc.collect()

            t2 = time.perf_counter()
            plain.send(request)
            got = plain.recv(decode=False)
            t3 = time.perf_counter()
            assert len(got) == size
            del got

            t4 = time.perf_counter()
            v = orjson.loads(text_bytes)
            t5 = time.perf_counter()
            del v
            gc.collect()
            t6 = time.perf_counter()
            v = json.loads(text)
            t7 = time.perf_counter()
            del v
            if r >= args.warmup:
                sdk_t.append(t1 - t0)
                floor_t.append(t3 - t2)
                orjson_t.append(t5 - t4)
                json_t.append(t7 - t6)
        plain.close()
        sdk.logout()

        calls = logged_call_times(work / "log")[-args.rounds:]
        diff = [s - f for s, f in zip(sdk_t, floor_t)]
        print(f"kestal_velm {kestal_velm.__file__}")
        print(f"reply: {args.orders} orders, {size / 1e6:.2f} MB; {args.rounds} rounds after "
              f"{args.warmup} warm-up rounds; ms, median (p10 .. p90)")
        print(f"  sdk get_order_results        {spread(sdk_t)}")
        print(f"  floor (websockets, no parse) {spread(floor_t)}")
        print(f"  sdk - floor                  {spread(diff)}")
        print(f"  orjson.loads                 {spread(orjson_t)}")
        print(f"  json.loads                   {spread(json_t)}")
        if len(calls) == args.rounds:
            rest = [s - c for s, c in zip(sdk_t, calls)]
            print("  breakdown of the sdk's time:")
            print(f"    request out -> reply parsed  {spread(calls)}   (client log)")
            print(f"    - floor                      {spread([c - f for c, f in zip(calls, floor_t)])}")
            print(f"    records read + Python list   {spread(rest)}")
        faster = statistics.median(diff) < statistics.median(orjson_t)
        print(f"sdk - floor {'<' if faster else '>='} orjson.loads")
        return 0
    finally:
        server.close()


if __name__ == "__main__":
    sys.exit(main())
