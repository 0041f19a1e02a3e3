"""A whole session against a trading server: log in, list the accounts,
register the callbacks, receive a pushed notice and an event, log out.

    python3 examples/session.py URL PERSONAL_ID PASSWORD CERT_PATH [CERT_PASS] [--control HOST:PORT]

With --control, the example asks the simulated trading server (through its
control port) to push an order notice and waits until its on_order callable
has received it.
"""

from __future__ import annotations

import argparse
import json
import queue
import socket

from kestal_velm import CoreSDK


def control(address: str, command: dict) -> dict:
    host, port = address.rsplit(":", 1)
    with socket.create_connection((host, int(port)), timeout=10) as s:
        s.sendall((json.dumps(command) + "\n").encode())
        reply = s.makefile("r", encoding="utf-8").readline()
    return json.loads(reply)


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("url")
    parser.add_argument("personal_id")
    parser.add_argument("password")
    parser.add_argument("cert_path")
    parser.add_argument("cert_pass", nargs="?")
    parser.add_argument("--control", help="control port of the simulated server, HOST:PORT")
    args = parser.parse_args()

    received: queue.Queue = queue.Queue()
    sdk = CoreSDK(args.url)
    sdk.set_on_event(lambda code, text: received.put(("event", code, text)))
    sdk.set_on_order(lambda text, order: received.put(("order", text, order)))
    sdk.set_on_order_changed(lambda text, order: received.put(("order changed", text, order)))
    sdk.set_on_filled(lambda text, fill: received.put(("fill", text, fill)))

    result = sdk.login(args.personal_id, args.password, args.cert_path, args.cert_pass)
    if not result.is_success:
        print("login failed:", result.message)
        return 1
    print("accounts:")
    for account in result.data:
        print(account)

    def wait_for(kind: str, code: str | None = None, timeout: float = 10.0):
        while True:
            item = received.get(timeout=timeout)
            print("received:", *item)
            if item[0] == kind and (code is None or item[1] == code):
                return item

    wait_for("event", "200")
    if args.control:
        reply = control(args.control, {"cmd": "push", "kind": "order"})
        if not reply.get("ok"):
            print("push failed:", reply.get("error"))
            return 1
        # The notice reaches on_order as (message text or None, OrderResult).
        _, text, order = wait_for("order")
        print(f"order notice: {order.stock_no} {order.buy_sell} {order.quantity} @ {order.price},"
              f" message {text!r}")
    print("logout:", sdk.logout())
    wait_for("event", "302")
    while not received.empty():
        print("received:", *received.get())
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
