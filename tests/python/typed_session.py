"""A small program written against the package's stubs: it logs in, places
an order and reads the order's result. test_typing.py type-checks it with
mypy (as it stands and with a misspelt attribute) and runs it."""

from __future__ import annotations

from kestal_velm import BSAction, CoreSDK, MarketType, Order, OrderType, PriceType, TimeInForce


def place_one_order(url: str, personal_id: str, cert_path: str,
                    cert_pass: str) -> tuple[str | None, str | None, int | None]:
    """The order number, the symbol and the ordered quantity of a limit buy."""
    sdk = CoreSDK(url)
    login = sdk.login(personal_id, "pw", cert_path, cert_pass)
    accounts = login.data
    assert login.is_success and accounts, login.message
    order = Order(BSAction.Buy, "2330", 1000, MarketType.Common, PriceType.Limit, TimeInForce.ROD, OrderType.Stock,
                  price="580")
    placed = sdk.stock.place_order(accounts[0], order)
    result = placed.data
    assert result is not None, placed.message
    numbers = (result.order_no, result.stock_no, result.quantity)
    sdk.logout()
    return numbers
