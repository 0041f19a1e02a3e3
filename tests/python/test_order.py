"""The Order class: constructor, argument errors naming the parameter,
text form; and the class-directory properties of the registered record."""

import inspect

import pytest

from kestal_velm import BSAction, MarketType, Order, OrderType, PriceType, TimeInForce

SIGNATURE = ("(buy_sell, symbol, quantity, market_type, price_type, time_in_force, order_type, "
             "price=None, user_def=None)")

GOOD = dict(buy_sell=BSAction.Buy, symbol="2330", quantity=1000, market_type=MarketType.Common,
            price_type=PriceType.Limit, time_in_force=TimeInForce.ROD, order_type=OrderType.Stock)
POSITIONAL = list(GOOD.values())


def order_text(buy_sell="Buy", symbol='"2330"', price="None", quantity="1000", market_type="Common",
               price_type="Limit", time_in_force="ROD", order_type="Stock", user_def="None"):
    return (
        "Order {\n"
        f"    buy_sell: {buy_sell},\n"
        f"    symbol: {symbol},\n"
        f"    price: {price},\n"
        f"    quantity: {quantity},\n"
        f"    market_type: {market_type},\n"
        f"    price_type: {price_type},\n"
        f"    time_in_force: {time_in_force},\n"
        f"    order_type: {order_type},\n"
        f"    user_def: {user_def},\n"
        "}"
    )


def test_class_declaration():
    assert Order.__name__ == Order.__qualname__ == "Order"
    assert Order.__module__ == "builtins"
    assert Order.__doc__ == ""
    assert Order.__text_signature__ == SIGNATURE
    assert str(inspect.signature(Order)) == SIGNATURE
    assert Order.__bases__ == (object,)
    with pytest.raises(TypeError):
        type("MyOrder", (Order,), {})


@pytest.mark.parametrize(
    "args, kwargs, text",
    [
        (POSITIONAL, {}, order_text()),
        (POSITIONAL + ["580"], {}, order_text(price='"580"')),
        (POSITIONAL + [None, None], {}, order_text()),
        ([], dict(GOOD, price="580", user_def="memo"), order_text(price='"580"', user_def='"memo"')),
        (POSITIONAL[:3], dict(list(GOOD.items())[3:]), order_text()),
        ([BSAction.Sell, "", -5, MarketType.IntradayOdd, PriceType.Market, TimeInForce.IOC, OrderType.DayTrade],
         {"price": "abc", "user_def": "x" * 30},
         order_text(buy_sell="Sell", symbol='""', quantity="-5", market_type="IntradayOdd", price_type="Market",
                    time_in_force="IOC", order_type="DayTrade", price='"abc"', user_def='"' + "x" * 30 + '"')),
        (POSITIONAL[:2] + [True] + POSITIONAL[3:], {}, order_text(quantity="1")),
        (POSITIONAL[:2] + [2**63 - 1] + POSITIONAL[3:], {}, order_text(quantity=str(2**63 - 1))),
        (POSITIONAL[:2] + [-2**63] + POSITIONAL[3:], {}, order_text(quantity=str(-2**63))),
        (POSITIONAL, {"user_def": '台積"電\\\t\n\x00\x07'},
         order_text(user_def='"台積\\"電\\\\\\t\\n\\0\\u{7}"')),
    ],
)
def test_constructor_and_text_form(args, kwargs, text):
    order = Order(*args, **kwargs)
    assert type(order) is Order
    assert str(order) == text
    assert repr(order) == text


class Idx:
    def __index__(self):
        return 7


@pytest.mark.parametrize(
    "override, error, parameter",
    [
        ({"buy_sell": MarketType.Common}, TypeError, "buy_sell"),
        ({"buy_sell": 0}, TypeError, "buy_sell"),
        ({"buy_sell": None}, TypeError, "buy_sell"),
        ({"symbol": b"2330"}, TypeError, "symbol"),
        ({"symbol": 2330}, TypeError, "symbol"),
        ({"quantity": 1000.0}, TypeError, "quantity"),
        ({"quantity": "1000"}, TypeError, "quantity"),
        ({"market_type": 0}, TypeError, "market_type"),
        ({"price_type": OrderType.Stock}, TypeError, "price_type"),
        ({"time_in_force": 1}, TypeError, "time_in_force"),
        ({"order_type": BSAction.Buy}, TypeError, "order_type"),
        ({"price": 580}, TypeError, "price"),
        ({"price": 580.0}, TypeError, "price"),
        ({"user_def": b"x"}, TypeError, "user_def"),
        ({"quantity": 2**63}, OverflowError, None),
        ({"quantity": -2**63 - 1}, OverflowError, None),
        ({"symbol": "\ud800"}, UnicodeEncodeError, None),
    ],
)
def test_argument_errors(override, error, parameter):
    with pytest.raises(error) as info:
        Order(**dict(GOOD, **override))
    assert type(info.value) is error
    message = str(info.value)
    if parameter is None:
        assert "argument '" not in message
    else:
        assert message.startswith(f"argument '{parameter}': ")
        offered = type(next(iter(override.values()))).__qualname__
        assert offered in message


def test_mismatch_message_names_offered_and_expected_class():
    with pytest.raises(TypeError) as info:
        Order(**dict(GOOD, buy_sell=MarketType.Common))
    assert "MarketType" in str(info.value) and "BSAction" in str(info.value)


def test_first_failing_argument_in_parameter_order_wins():
    with pytest.raises(TypeError, match="^argument 'symbol'"):
        Order(**dict(GOOD, symbol=1, quantity=1.5, order_type=0, price=1))
    with pytest.raises(TypeError, match="^argument 'quantity'"):
        Order(**dict(GOOD, quantity=1.5, order_type=0, price=1))


def test_index_objects_count_as_integers():
    assert "quantity: 7," in str(Order(**dict(GOOD, quantity=Idx())))


@pytest.mark.parametrize(
    "args, kwargs",
    [
        (POSITIONAL[:6], {}),
        ([], {}),
        (POSITIONAL + [None, None, None], {}),
        (POSITIONAL, {"bogus": 1}),
        (POSITIONAL, {"symbol": "2330"}),
    ],
    ids=["missing", "none", "too-many", "unknown-keyword", "twice"],
)
def test_bad_calls(args, kwargs):
    with pytest.raises(TypeError):
        Order(*args, **kwargs)


def test_order_has_no_attributes_and_no_instance_state():
    order = Order(*POSITIONAL)
    for name in ("price", "symbol", "buy_sell"):
        with pytest.raises(AttributeError):
            getattr(order, name)
    with pytest.raises(AttributeError):
        order.price = "1"
    with pytest.raises(AttributeError):
        order.anything = 1
    hash(order)  # ordinary objects hash by identity
    assert order != Order(*POSITIONAL)
