"""A whole session against a trading server: log in, list the accounts,
register the callbacks, place an order, change its price and cancel it,
place a batch of two, receive a pushed notice and an event, log out.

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

from kestal_velm import BSAction, CoreSDK, MarketType, Order, OrderType, PriceType, TimeInForce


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

    account = result.data[0]
    order = Order(BSAction.Buy, "2330", 1000, MarketType.Common, PriceType.Limit, TimeInForce.ROD,
                  OrderType.Stock, price="580")
    placed = sdk.stock.place_order(account, order)
    print("place_order:", placed.is_success, placed.message or "")
    if not placed.is_success:
        return 1
    print(placed.data)
    change = sdk.stock.make_modify_price_obj(placed.data, "585")
    print("modify_price:", sdk.stock.modify_price(account, change).is_success)
    print("cancel_order:", sdk.stock.cancel_order(account, placed.data).is_success)
    batch = sdk.stock.batch_place_order(account, [order, order])
    print("batch_place_order:", batch.is_success, len(batch.data or []), "results")
    refused = sdk.stock.place_order(account, Order(BSAction.Buy, "2330", 1500, MarketType.Common,
                                                   PriceType.Limit, TimeInForce.ROD, OrderType.Stock,
                                                   price="580"))
    print("refused before sending:", refused.message)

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
