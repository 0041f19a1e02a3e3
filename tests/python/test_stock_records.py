"""The stock records that reach Python through the callbacks: pushed order,
order-changed and fill notices become (message text or None, record) on
on_order / on_order_changed / on_filled; the OrderResult, OrderDetail and
FilledData classes, their attributes, setters and text forms."""

from __future__ import annotations

import copy
import os
import queue
import re

import pytest

import kestal_velm
from kestal_velm import BSAction, CoreSDK, MarketType, OrderType, PriceType, TimeInForce

PID = "A123456789"
STABILISATION_TEXT = "交易所穩定價格機制啟動，剩餘口數已取消"


@pytest.fixture(autouse=True, scope="module")
def log_dir_elsewhere(tmp_path_factory):
    """The SDK writes ./log under the working directory: keep it out of the tree."""
    old = os.getcwd()
    os.chdir(tmp_path_factory.mktemp("cwd"))
    yield
    os.chdir(old)


# A new order with every kind of field: a quote in the user tag, one
# modification step, a whole price and a half one.
ORDER_BODY = {
    "_oxtp": 0, "domn": 1, "date": "20240719", "lino": 0, "sess": 0, "txse": "00042",
    "comp": 6460, "sett": "1234567", "comm": "x0042", "asty": 0, "mark": "T", "symb": "2330",
    "losh": 1, "txpt": 0, "txpr": 580.0, "txsh": 2000, "txcn": 20, "txst": 10, "ttst": 0,
    "txtr": 0, "ttpt": None, "txvp": 0.5, "txun": 1000, "txvs": 2000, "txex": 0, "txem": 0,
    "ttov": 0, "ttor": None, "clor": 'a "tag"', "tttm": "093015123", "txtm": "093000000",
    "ttec": None, "txec": None,
    "XBFTXSTTS": {"XBFTXSTTS": [{"tttp": 30, "tttm": "093100000", "ttov": 2000, "ttva": 1000,
                                 "ttor": 580.0, "ttra": 580.0}]},
}

FILL_BODY = {
    "date": "20240719", "comp": 6460, "sett": "1234567", "comm": "x0042", "symb": "2330",
    "losh": 2, "txtr": 3, "fxse": "00000007", "agpr": 580.25, "agsh": 1000, "fxpr": 580.0,
    "fxtm": "093015123", "clor": "訂單甲", "domn": 1,
}


class Session:
    """A logged-in CoreSDK whose three notice callables queue what they get."""

    def __init__(self, server):
        self.server = server
        self.received: queue.Queue = queue.Queue()
        self.events: queue.Queue = queue.Queue()
        self.sdk = CoreSDK(server.url)
        for name in ("on_order", "on_order_changed", "on_filled"):
            getattr(self.sdk, "set_" + name)(self._sink(name))
        self.sdk.set_on_event(lambda code, text: self.events.put(code))
        cert = server.make_user_cert(PID)
        assert self.sdk.login(PID, "pw", cert["path"], cert["password"]).is_success
        while self.events.get(timeout=10) != "200":
            pass

    def _sink(self, name):
        def sink(*args, **kwargs):
            self.received.put((name, args, kwargs))
        return sink

    def push(self, kind, body, header=None):
        """Pushes one notice; returns (callable name, text, record) as delivered."""
        extra = {"header": header} if header else {}
        self.server.push(kind, body=body, **extra)
        name, args, kwargs = self.received.get(timeout=10)
        assert kwargs == {} and len(args) == 2
        return name, args[0], args[1]

    def order(self, **changes):
        body = copy.deepcopy(ORDER_BODY)
        body.update(changes)
        return self.push("order", body)[2]

    def fill(self, **changes):
        body = dict(FILL_BODY)
        body.update(changes)
        return self.push("fill", body)[2]


@pytest.fixture
def session(sim_server):
    s = Session(sim_server)
    yield s
    s.sdk.logout()


# ----- delivery ---------------------------------------------------------------------------


def test_each_notice_reaches_its_own_callable_in_order(session):
    cases = [
        ("order", ORDER_BODY, "on_order", "OrderResult"),
        ("order_changed", dict(ORDER_BODY, _oxtp=15), "on_order_changed", "OrderResult"),
        ("fill", FILL_BODY, "on_filled", "FilledData"),
        ("order", dict(ORDER_BODY, _oxtp=90), "on_order", "OrderResult"),
    ]
    for kind, body, _, _ in cases:
        session.server.push(kind, body=body)
    for kind, _, callable_name, class_name in cases:
        name, args, kwargs = session.received.get(timeout=10)
        assert (name, len(args), kwargs) == (callable_name, 2, {}), kind
        text, record = args
        assert text is None
        assert type(record).__name__ == class_name
        assert record.stock_no == "2330"


@pytest.mark.parametrize("extra, expected", [
    ({"txen": "委託失敗", "txec": "E001"}, "[委託失敗]E001"),
    ({"txen": "A", "ttec": "B"}, "[A]B"),
    ({"txen": "A"}, "[A]"),
    ({"txec": "E001"}, None),
    ({"txen": 5, "tten": "A"}, "[A]"),
    ({"ttck": "9090"}, STABILISATION_TEXT),
    ({"ttck": "9090", "txen": "A", "txec": "B"}, STABILISATION_TEXT),
    ({"ttck": 9090, "txen": "A"}, "[A]"),
    ({"ttck": "09090"}, None),
])
def test_message_text_of_order_and_fill_notices(session, extra, expected):
    for kind, body in (("order", ORDER_BODY), ("fill", FILL_BODY)):
        _, text, record = session.push(kind, dict(body, **extra))
        assert text == expected, kind
        assert record.stock_no == "2330"


# ----- OrderResult --------------------------------------------------------------------------

ORDER_TEXT = """OrderResult {
    function_type: 0,
    date: "20240719",
    seq_no: "00042",
    branch_no: "6460",
    account: "1234567",
    order_no: "x0042",
    asset_type: 0,
    market: "T",
    market_type: Common,
    stock_no: "2330",
    buy_sell: Buy,
    price_type: Limit,
    price: 580,
    quantity: 2000,
    time_in_force: IOC,
    order_type: Stock,
    is_pre_order: false,
    status: 0,
    after_price_type: None,
    after_price: 0.5,
    unit: 1000,
    after_qty: 2000,
    filled_qty: 0,
    filled_money: 0,
    before_qty: 0,
    before_price: None,
    user_def: "a \\"tag\\"",
    last_time: "093015123",
    details: [
        OrderDetail {
            function_type: 30,
            modified_time: "093100000",
            before_qty: 2000,
            after_qty: 1000,
            before_price: 580,
            after_price: 580,
            filled_money: None,
        },
    ],
    error_message: None,
}"""


def test_pushed_order_reads_and_prints_as_received(session):
    r = session.order()
    assert str(r) == repr(r) == ORDER_TEXT
    assert (r.date, r.seq_no, r.branch_no, r.account, r.order_no) == (
        "20240719", "00042", "6460", "1234567", "x0042")
    assert r.market_type == MarketType.Common and r.buy_sell == BSAction.Buy
    assert r.price_type == PriceType.Limit and r.time_in_force == TimeInForce.IOC
    assert r.order_type == OrderType.Stock and r.after_price_type is None
    assert r.price == 580.0 and type(r.price) is float
    assert r.after_price == 0.5 and r.quantity == 2000 and type(r.quantity) is int
    assert r.is_pre_order is False and r.user_def == 'a "tag"' and r.error_message is None
    # every enum read is a new object that compares by value
    assert r.buy_sell is not r.buy_sell and r.buy_sell == r.buy_sell
    assert type(r.buy_sell) is BSAction


def test_details_are_copies_of_read_only_steps(session):
    r = session.order()
    first, second = r.details, r.details
    assert first is not second and first[0] is not second[0]
    step = first[0]
    assert type(step).__name__ == "OrderDetail"
    assert (step.function_type, step.modified_time, step.before_qty, step.after_qty) == (
        30, "093100000", 2000, 1000)
    assert step.filled_money is None
    assert repr(step).startswith("<builtins.OrderDetail object at ")
    with pytest.raises(AttributeError):
        step.after_qty = 5
    first.append(step)
    first.clear()
    assert len(r.details) == 1 and str(r) == ORDER_TEXT

    r.details = r.details
    assert str(r) == ORDER_TEXT
    for value, line in (([], "    details: [],"), (None, "    details: None,"),
                        ((step, step), "    details: [\n        OrderDetail {")):
        r.details = value
        assert line in str(r), value
    assert len(r.details) == 2
    # the stored steps are copies: the object assigned is not kept
    assert r.details[0] is not step


def test_empty_details_read_as_an_empty_list(session):
    r = session.order(XBFTXSTTS={"XBFTXSTTS": []})
    assert r.details == [] and "    details: [],\n" in str(r)
    r = session.order(XBFTXSTTS=None)
    assert r.details is None and "    details: None,\n" in str(r)


# Every attribute with a value it accepts and what a read then gives.
ACCEPTED = [
    ("function_type", 4, 4), ("function_type", None, None),
    ("date", "20250101", "20250101"), ("seq_no", "", ""), ("branch_no", "分行", "分行"),
    ("account", "7654321", "7654321"), ("order_no", None, None), ("order_no", "y1", "y1"),
    ("asset_type", -2**31, -2**31), ("market", None, None),
    ("market_type", MarketType.Odd, MarketType.Odd), ("stock_no", None, None),
    ("buy_sell", BSAction.Sell, BSAction.Sell), ("buy_sell", None, None),
    ("price_type", PriceType.Market, PriceType.Market), ("price_type", None, None),
    ("price", 10, 10.0), ("price", 0.0001, 0.0001), ("price", None, None),
    ("quantity", 2**63 - 1, 2**63 - 1), ("quantity", None, None),
    ("time_in_force", TimeInForce.IOC, TimeInForce.IOC), ("time_in_force", None, None),
    ("order_type", OrderType.DayTrade, OrderType.DayTrade), ("order_type", None, None),
    ("is_pre_order", True, True), ("status", 2**31 - 1, 2**31 - 1), ("status", None, None),
    ("after_price_type", PriceType.LimitUp, PriceType.LimitUp), ("after_price", 1.5, 1.5),
    ("unit", None, None), ("after_qty", 7, 7), ("filled_qty", None, None),
    ("filled_money", -2**63, -2**63), ("before_qty", 0, 0), ("before_price", None, None),
    ("user_def", None, None), ("last_time", "101010", "101010"),
    ("details", None, None), ("details", [], []), ("error_message", "錯誤", "錯誤"),
]


def test_setters_store_what_reads_give_back(session):
    r = session.order()
    for name, value, expected in ACCEPTED:
        setattr(r, name, value)
        got = getattr(r, name)
        assert got == expected and type(got) is type(expected), name
    assert "    price: None," in str(r) and "    quantity: None," in str(r)
    assert '    error_message: "錯誤",' in str(r) and "    is_pre_order: true," in str(r)


# Values each attribute refuses, with the error and a part of its text.
REFUSED = [
    ("is_pre_order", 1, TypeError, "bool"),
    ("is_pre_order", None, TypeError, "bool"),
    ("status", "4", TypeError, ""),
    ("status", 2**31, OverflowError, ""),
    ("after_qty", -2**31 - 1, OverflowError, ""),
    ("quantity", 2**63, OverflowError, ""),
    ("quantity", 1.5, TypeError, ""),
    ("date", None, TypeError, "str"),
    ("seq_no", 42, TypeError, "str"),
    ("stock_no", b"2330", TypeError, "str"),
    ("last_time", None, TypeError, "str"),
    ("market_type", None, TypeError, "MarketType"),
    ("market_type", 0, TypeError, "MarketType"),
    ("buy_sell", 1, TypeError, "BSAction"),
    ("buy_sell", PriceType.Limit, TypeError, "BSAction"),
    ("price_type", BSAction.Buy, TypeError, "PriceType"),
    ("time_in_force", "ROD", TypeError, "TimeInForce"),
    ("order_type", 0, TypeError, "OrderType"),
    ("price", "580", TypeError, ""),
    ("details", "[]", TypeError, ""),
    ("details", 5, TypeError, ""),
    ("details", [None], TypeError, "OrderDetail"),
]


def test_refused_values_leave_the_field_as_it_was(session):
    r = session.order()
    for name, value, error, fragment in REFUSED:
        with pytest.raises(error) as info:
            setattr(r, name, value)
        assert fragment in str(info.value), (name, value, info.value)
        assert str(r) == ORDER_TEXT, (name, value)


def test_no_attribute_can_be_deleted(session):
    r = session.order()
    names = re.findall(r"^    (\w+): ", ORDER_TEXT, flags=re.M)
    assert len(names) == 30
    for name in names:
        with pytest.raises(AttributeError, match="^can't delete attribute$"):
            delattr(r, name)
    assert str(r) == ORDER_TEXT
    with pytest.raises(AttributeError):
        r.not_an_attribute = 1


def test_text_escapes_and_plain_prices(session):
    r = session.order()
    r.user_def = 'q"b\\t\tn\n\x01'
    r.error_message = "價格錯誤"
    r.price = 0.5
    r.after_price = 1e-7
    r.before_price = 1e16
    text = str(r)
    assert '    user_def: "q\\"b\\\\t\\tn\\n\\u{1}",' in text
    assert '    error_message: "價格錯誤",' in text
    assert "    price: 0.5," in text
    assert "    after_price: 0.0000001," in text
    assert "    before_price: 10000000000000000," in text


# ----- FilledData ----------------------------------------------------------------------------

FILL_TEXT = """FilledData {
    date: "20240719",
    branch_no: "6460",
    account: "1234567",
    order_no: "x0042",
    stock_no: "2330",
    buy_sell: Sell,
    order_type: Margin,
    seq_no: None,
    filled_no: "00000007",
    filled_avg_price: 580.25,
    filled_qty: 1000,
    filled_price: 580.0,
    filled_time: "093015123",
    user_def: "訂單甲",
}"""


def test_pushed_fill_reads_and_prints_as_received(session):
    f = session.fill()
    assert str(f) == repr(f) == FILL_TEXT
    assert (f.date, f.branch_no, f.account, f.order_no, f.stock_no, f.filled_no, f.filled_time) == (
        "20240719", "6460", "1234567", "x0042", "2330", "00000007", "093015123")
    assert f.seq_no is None and f.user_def == "訂單甲"
    assert f.filled_price == 580.0 and type(f.filled_price) is float
    assert f.filled_avg_price == 580.25 and f.filled_qty == 1000 and type(f.filled_qty) is int
    assert f.buy_sell == BSAction.Sell and f.order_type == OrderType.Margin
    assert f.buy_sell is not f.buy_sell
    for name in ("date", "buy_sell", "filled_qty", "seq_no", "user_def"):
        with pytest.raises(AttributeError):
            setattr(f, name, getattr(f, name))
        with pytest.raises(AttributeError):
            delattr(f, name)


def test_fill_optional_texts_and_odd_codes(session):
    f = session.fill(txse="00001", clor=None, losh=77, fxpr=1.5e-5)
    assert f.seq_no == "00001" and f.user_def is None
    assert f.buy_sell in (BSAction.UnSupported, BSAction.UnDefined)
    text = str(f)
    assert '    seq_no: "00001",\n' in text and "    user_def: None,\n" in text
    assert f"    buy_sell: {repr(f.buy_sell).split('.')[1]},\n" in text
    assert "    filled_price: 1.5e-5,\n" in text


# ----- the classes ---------------------------------------------------------------------------


def test_classes_are_unregistered_final_and_without_constructor(session):
    order = session.order()
    classes = [type(order), type(order.details[0]), type(session.fill())]
    assert [c.__name__ for c in classes] == ["OrderResult", "OrderDetail", "FilledData"]
    for cls in classes:
        assert cls.__module__ == "builtins"
        assert cls.__doc__ is None
        assert not hasattr(kestal_velm, cls.__name__)
        assert cls.__name__ not in kestal_velm.__all__
        for args in ((), (1, 2), ("x",)):
            with pytest.raises(TypeError, match="^No constructor defined$"):
                cls(*args)
        with pytest.raises(TypeError):
            type("Derived", (cls,), {})
    order_cls = classes[0]
    assert order_cls.buy_sell.__doc__ == "買賣別  v"
    assert order_cls.filled_qty.__doc__ == "成交股/口數 v"
    assert not order_cls.seq_no.__doc__ and not classes[2].filled_qty.__doc__
    hash(order)
