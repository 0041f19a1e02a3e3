"""Futures/options records of pushed notices: the FutOptOrderResult,
FutOptOrderDetail and FutOptFilledData classes (attributes, setters, text
forms), made through the tests' own module exactly as the callback dispatcher
makes them; and a futures/options notice that cannot be read, which is dropped
without holding up the stock notices behind it.

The tests' module `_kestal_velm_testing` is never installed with the package;
KV_TESTING_MODULE_DIR names the build folder that holds it (scripts/test.sh
sets it). Without it the class tests are skipped."""

from __future__ import annotations

import decimal
import importlib
import json
import os
import queue
import re
import sys
import types
from pathlib import Path

import pytest

from kestal_velm import CoreSDK
from conftest import lines_up_to, log_mark

PID = "A123456789"
STABILISATION_TEXT = "交易所穩定價格機制啟動，剩餘口數已取消"


@pytest.fixture(autouse=True, scope="module")
def log_dir_elsewhere(tmp_path_factory):
    """The SDK writes ./log under the working directory: keep it out of the tree."""
    old = os.getcwd()
    os.chdir(tmp_path_factory.mktemp("cwd"))
    yield
    os.chdir(old)


@pytest.fixture(scope="module")
def testing():
    where = os.environ.get("KV_TESTING_MODULE_DIR")
    if not where:
        pytest.skip("KV_TESTING_MODULE_DIR does not name the folder of _kestal_velm_testing")
    sys.path.insert(0, where)
    try:
        return importlib.import_module("_kestal_velm_testing")
    finally:
        sys.path.remove(where)


# A spread order as a changed-order notice carries it, with a fill step and a
# cancel step in its history.
ORDER_BODY = {
    "_oxtp": 4, "domn": 2, "date": "20240719", "lino": 2, "sess": 0, "txse": "A0001", "comp": 6460,
    "sett": "7654321", "comm": "k0001", "asty": 2, "mark": "TAIMEX", "symb": "TXO", "txun": 1,
    "curr": "NTD", "exdt": 202408, "stpr": 175000, "capu": 1, "losh": 1, "sesy": "TXO2",
    "seed": 202409, "sesp": 1855, "secp": 2, "sels": 2, "txpt": 0, "txpr": 120.5, "txvp": 121,
    "txsh": 3, "txvs": 2, "txcn": 20, "txtr": 4, "txst": 0, "ttst": 24, "txex": 1, "txem": 6025.5,
    "txtm": "090000", "ttov": 3, "ttor": 119, "ttpt": 10, "clor": "me", "tttm": "091500",
    "ttec": "E2", "txec": "E1", "ttck": "0", "txen": "委託失敗",
    "XBFTXSTTS": {"XBFTXSTTS": [
        {"tttp": 50, "tttm": "091000", "ttov": 2, "ttor": 1000.0, "ttra": 2100.0, "ttck": "9090"},
        {"tttp": 30, "tttm": "091200", "ttov": 2, "ttva": 0, "ttor": 120.5, "ttra": 0},
    ]},
}

FILL_BODY = {
    "domn": 2, "date": "20240719", "comp": 6460, "sett": "7654321", "comm": "k0001", "symb": "TXO",
    "losh": 2, "txtr": 1, "txse": "A0001", "fxse": "F01", "agpr": 17500, "agsh": 2,
    "fxpr": 17500.5, "fxtm": "091500", "exdt": 202408, "stpr": 175000, "capu": 2, "sels": 7,
}


def order(testing, kind=4, **changes):
    text, record = testing.push_arguments(kind, json.dumps(dict(ORDER_BODY, **changes)))
    return record


def fill(testing, **changes):
    text, record = testing.push_arguments(5, json.dumps(dict(FILL_BODY, **changes)))
    return record


# ----- records from notices ----------------------------------------------------------------


@pytest.mark.parametrize("kind", [3, 4])
def test_an_order_notice_gives_its_text_and_every_attribute(testing, kind):
    t = testing
    text, r = t.push_arguments(kind, json.dumps(ORDER_BODY))
    assert text == "[委託失敗]E1"
    assert type(r) is t.FutOptOrderResult
    expected = {
        "function_type": 4, "date": "20240719", "seq_no": "A0001", "branch_no": "6460",
        "account": "7654321", "order_no": "k0001", "asset_type": 2, "market": "TAIMEX",
        "market_type": t.FutOptMarketType.Option, "symbol": "TXO", "unit": 1, "currency": "NTD",
        "expiry_date": "202408", "strike_price": 17500.0, "call_put": t.CallPut.Call,
        "buy_sell": t.BSAction.Buy, "symbol_leg2": "TXO2", "expiry_date_leg2": "202409",
        "strike_price_leg2": 185.5, "call_put_leg2": t.CallPut.Put, "buy_sell_leg2": t.BSAction.Sell,
        "price_type": t.FutOptPriceType.Limit, "price": 120.5, "after_price": 121.0, "lot": 3,
        "after_lot": 2, "time_in_force": t.TimeInForce.IOC, "order_type": t.FutOptOrderType.FdayTrade,
        "status": 4, "is_pre_order": True, "after_price_type": t.FutOptPriceType.Market,
        "filled_lot": 1, "filled_money": 6025.5, "before_lot": 3, "before_price": 119.0,
        "user_def": "me", "last_time": "091500", "error_message": "E1",
    }
    for name, value in expected.items():
        got = getattr(r, name)
        assert got == value and type(got) is type(value), name
    steps = [(d.function_type, d.modified_time, d.before_lot, d.after_lot, d.before_price,
              d.after_price, d.filled_money, d.error_message) for d in r.details]
    # The fill step's prices are per lot; the cancel step's are copied, and
    # its zero lots leave them alone.
    assert steps == [(50, "091000", 2, None, 500.0, 2100.0, 2100.0, STABILISATION_TEXT),
                     (30, "091200", 2, 0, 120.5, 0.0, None, None)]


def test_a_fill_notice_gives_its_text_and_every_attribute(testing):
    t = testing
    text, f = t.push_arguments(5, json.dumps(dict(FILL_BODY, ttck="9090")))
    assert text == STABILISATION_TEXT
    assert type(f) is t.FutOptFilledData
    expected = {
        "date": "20240719", "branch_no": "6460", "account": "7654321", "order_no": "k0001",
        "symbol": "TXO", "buy_sell": t.BSAction.Sell, "order_type": t.FutOptOrderType.Close,
        "seq_no": "A0001", "user_def": None, "filled_no": "F01", "filled_avg_price": 17500.0,
        "filled_lot": 2, "filled_price": 17500.5, "filled_time": "091500", "expiry_date": "202408",
        "strike_price": 17500.0, "call_put": t.CallPut.Put, "symbol_leg2": None,
        "expiry_date_leg2": None, "strike_price_leg2": None, "call_put_leg2": None,
        "buy_sell_leg2": t.BSAction.UnDefined,
    }
    for name, value in expected.items():
        got = getattr(f, name)
        assert got == value and type(got) is type(value), name


@pytest.mark.parametrize("kind, changes, message", [
    (3, {"date": None}, "invalid type: null, expected a string"),
    (4, {"capu": 3}, "3 parse CallPut to Enum error"),
    (5, {"agsh": 2147483648}, "invalid value: integer `2147483648`, expected i32"),
    (5, {"comp": "6460"}, 'invalid type: string "6460", expected f64'),
])
def test_a_body_that_does_not_read_gives_the_decoding_text(testing, kind, changes, message):
    body = dict(FILL_BODY if kind == 5 else ORDER_BODY, **changes)
    with pytest.raises(ValueError) as raised:
        testing.push_arguments(kind, json.dumps(body))
    assert message in str(raised.value)
    missing = {k: v for k, v in (FILL_BODY if kind == 5 else ORDER_BODY).items() if k != "sett"}
    with pytest.raises(ValueError, match="missing field `sett`"):
        testing.push_arguments(kind, json.dumps(missing))


# ----- text forms --------------------------------------------------------------------------

FILL_TEXT = r"""FutOptFilledData {
    date: "20240719",
    branch_no: "6460",
    account: "7654321",
    order_no: "k0001",
    symbol: "TXO",
    buy_sell: Sell,
    order_type: Close,
    seq_no: "A0001",
    user_def: None,
    filled_no: "F01",
    filled_avg_price: 17500.0,
    filled_lot: 2,
    filled_price: 17500.5,
    filled_time: "091500",
    expiry_date: "202408",
    strike_price: 17500,
    call_put: Put,
    symbol_leg2: None,
    expiry_date_leg2: None,
    strike_price_leg2: None,
    call_put_leg2: None,
    buy_sell_leg2: UnDefined,
}"""

# Few fields set: a quoted tag with a line feed, a whole price, amounts far
# above and far below one (never in exponent form), one fill step over zero lots.
SMALL_ORDER = {
    "domn": 2, "date": "20240719", "lino": 31, "txse": "A1", "comp": 6460, "sett": "s", "losh": 2,
    "txpr": 17500, "txem": 1e16, "ttor": 0.00001, "clor": 'a "tag"\n',
    "XBFTXSTTS": {"XBFTXSTTS": [{"tttp": 50, "tttm": "t", "ttov": 0, "ttor": 5.0, "ttra": 5.0}]},
}

ORDER_TEXT = r"""FutOptOrderResult {
    function_type: None,
    date: "20240719",
    seq_no: "A1",
    branch_no: "6460",
    account: "s",
    order_no: None,
    asset_type: None,
    market: None,
    market_type: FutureNight,
    symbol: None,
    unit: None,
    currency: None,
    expiry_date: None,
    strike_price: None,
    call_put: None,
    buy_sell: Sell,
    symbol_leg2: None,
    expiry_date_leg2: None,
    strike_price_leg2: None,
    call_put_leg2: None,
    buy_sell_leg2: None,
    price_type: None,
    price: 17500,
    after_price: None,
    lot: None,
    after_lot: None,
    time_in_force: None,
    order_type: None,
    status: None,
    is_pre_order: false,
    after_price_type: None,
    filled_lot: None,
    filled_money: 10000000000000000,
    before_lot: None,
    before_price: 0.00001,
    user_def: "a \"tag\"\n",
    last_time: "",
    details: [
        FutOptOrderDetail {
            function_type: 50,
            modified_time: "t",
            before_lot: 0,
            after_lot: None,
            before_price: None,
            after_price: 5,
            filled_money: 5,
            error_message: None,
        },
    ],
    error_message: None,
}"""


def test_text_forms_list_every_field_in_order(testing):
    f = fill(testing)
    assert str(f) == repr(f) == FILL_TEXT
    _, r = testing.push_arguments(3, json.dumps(SMALL_ORDER))
    assert str(r) == repr(r) == ORDER_TEXT
    r.details = []
    assert "\n    details: [],\n" in str(r)
    r.details = None
    assert "\n    details: None,\n" in str(r)
    # A step has no text of its own.
    step = order(testing).details[0]
    assert re.fullmatch(r"<builtins\.FutOptOrderDetail object at 0x[0-9a-f]+>", repr(step)), repr(step)



def test_optional_reals_are_bare_and_whole_while_fill_prices_keep_their_point(testing):
    steps = {"XBFTXSTTS": [{"tttp": 30, "tttm": "t", "ttov": 2, "ttva": 0, "ttor": 18000, "ttra": 0}]}
    text = str(order(testing, stpr=180000, capu=1, ttor=0.0000001, XBFTXSTTS=steps))
    for line in ("\n    strike_price: 18000,\n", "\n    call_put: Call,\n", "\n    before_price: 0.0000001,\n"):
        assert line in text, line
    assert "Some(" not in text and "e-" not in text
    tail = ("\n    details: [\n        FutOptOrderDetail {\n            function_type: 30,\n"
            "            modified_time: \"t\",\n            before_lot: 2,\n            after_lot: 0,\n"
            "            before_price: 18000,\n")
    assert tail in text, text
    assert text.endswith("\n        },\n    ],\n    error_message: \"E1\",\n}"), text
    text = str(fill(testing, stpr=180000, fxpr=18000, agpr=0.5))
    for line in ("\n    strike_price: 18000,\n", "\n    filled_price: 18000.0,\n", "\n    filled_avg_price: 0.5,\n"):
        assert line in text, line

# ----- classes and attributes --------------------------------------------------------------

ORDER_DOCS = {
    "date": "日期 v", "branch_no": "帳號", "account": "帳號", "order_no": "委託書號 v",
    "asset_type": "資產類別", "market": "市場 v", "market_type": "市場", "symbol": "商品代碼 v",
    "unit": "交易單位", "currency": "幣別", "expiry_date": "到期日", "strike_price": "履約價",
    "buy_sell": "買賣別  v", "symbol_leg2": "商品代碼2", "expiry_date_leg2": "到期月份2",
    "strike_price_leg2": "履約價2", "call_put_leg2": "買賣權2", "buy_sell_leg2": "買賣別2",
    "price": "價格 v", "after_price": "有效價格", "after_lot": "有效股數", "time_in_force": "條件別 v",
    "order_type": "交易別", "status": "狀態", "is_pre_order": "是否預約單",
    "after_price_type": "異動後委託價格別", "filled_lot": "成交股/口數 v", "filled_money": "成交價金",
    "before_lot": "原始有效股數", "before_price": "原始有效價格", "last_time": "異動時間",
}
FILL_DOCS = {
    "expiry_date": "到期日", "strike_price": "履約價", "symbol_leg2": "商品代碼2",
    "expiry_date_leg2": "到期月份2", "strike_price_leg2": "履約價2", "call_put_leg2": "買賣權2",
    "buy_sell_leg2": "買賣別2",
}
ORDER_FIELDS = [
    "function_type", "date", "seq_no", "branch_no", "account", "order_no", "asset_type", "market",
    "market_type", "symbol", "unit", "currency", "expiry_date", "strike_price", "call_put",
    "buy_sell", "symbol_leg2", "expiry_date_leg2", "strike_price_leg2", "call_put_leg2",
    "buy_sell_leg2", "price_type", "price", "after_price", "lot", "after_lot", "time_in_force",
    "order_type", "status", "is_pre_order", "after_price_type", "filled_lot", "filled_money",
    "before_lot", "before_price", "user_def", "last_time", "details", "error_message",
]
FILL_FIELDS = [
    "date", "branch_no", "account", "order_no", "symbol", "buy_sell", "order_type", "seq_no",
    "user_def", "filled_no", "filled_avg_price", "filled_lot", "filled_price", "filled_time",
    "expiry_date", "strike_price", "call_put", "symbol_leg2", "expiry_date_leg2",
    "strike_price_leg2", "call_put_leg2", "buy_sell_leg2",
]
STEP_FIELDS = ["function_type", "modified_time", "before_lot", "after_lot", "before_price",
               "after_price", "filled_money", "error_message"]


def attributes(cls):
    return [n for n, v in vars(cls).items() if isinstance(v, types.GetSetDescriptorType)]


def test_classes_attributes_and_docs(testing):
    t = testing
    assert attributes(t.FutOptOrderResult) == ORDER_FIELDS
    assert attributes(t.FutOptOrderDetail) == STEP_FIELDS
    assert attributes(t.FutOptFilledData) == FILL_FIELDS
    for cls, docs in ((t.FutOptOrderResult, ORDER_DOCS), (t.FutOptFilledData, FILL_DOCS),
                      (t.FutOptOrderDetail, {})):
        assert cls.__doc__ is None and cls.__module__ == "builtins"
        for name in attributes(cls):
            # An attribute without a doc text of its own has the empty text, not None.
            assert getattr(cls, name).__doc__ == docs.get(name, ""), (cls.__name__, name)
        for args in ((), ("x",)):
            with pytest.raises(TypeError, match="^No constructor defined$"):
                cls(*args)
    # A descriptor used on an object of another class names both.
    with pytest.raises(TypeError, match="FutOptFilledData"):
        t.FutOptFilledData.date.__get__(order(t))


FUTOPT_ENUMS = {
    "FutOptMarketType": ["Future", "Option", "FutureNight", "OptionNight", "UnSupported", "UnDefined"],
    "FutOptOrderType": ["New", "Close", "Auto", "FdayTrade", "UnSupported", "UnDefined"],
    "FutOptPriceType": ["Limit", "Market", "RangeMarket", "Reference", "UnSupported", "UnDefined"],
}


@pytest.mark.parametrize("cls_name", sorted(FUTOPT_ENUMS))
def test_futures_enum_classes(testing, cls_name):
    cls = getattr(testing, cls_name)
    assert cls.__name__ == cls_name and cls.__doc__ is None
    assert [n for n, v in vars(cls).items() if isinstance(v, cls)] == FUTOPT_ENUMS[cls_name]
    for value, name in enumerate(FUTOPT_ENUMS[cls_name]):
        member = getattr(cls, name)
        assert repr(member) == str(member) == f"{cls_name}.{name}"
        assert int(member) == value and member == value and member != value + 1
    with pytest.raises(TypeError, match="^No constructor defined$"):
        cls(0)


def test_every_read_makes_new_objects(testing):
    r = order(testing)
    assert r.buy_sell is not r.buy_sell and r.buy_sell == r.buy_sell
    first, second = r.details, r.details
    assert first is not second and first[0] is not second[0]
    first.clear()
    first_step = second[0]
    assert len(r.details) == 2 and r.details[0].modified_time == first_step.modified_time


def test_only_the_order_result_is_writable(testing):
    r, f = order(testing), fill(testing)
    step = r.details[0]
    for obj, name in ((f, "date"), (f, "buy_sell"), (step, "before_price")):
        with pytest.raises(AttributeError):
            setattr(obj, name, getattr(obj, name))
        with pytest.raises(AttributeError):
            delattr(obj, name)
    for name in ("symbol", "date", "details"):
        with pytest.raises(AttributeError, match="^can't delete attribute$"):
            delattr(r, name)
        assert getattr(r, name) is not None


class Member:
    """An enum member of the tests' module, looked up when the test runs."""

    def __init__(self, cls, name):
        self.cls, self.name = cls, name

    def __call__(self, testing):
        return getattr(getattr(testing, self.cls), self.name)


class Index:
    def __index__(self):
        return 7


@pytest.mark.parametrize("name, value, expected", [
    ("price", 10, 10.0),
    ("price", None, None),
    ("price", decimal.Decimal("1.25"), 1.25),
    ("price", "10", TypeError),
    ("lot", 2 ** 40, 2 ** 40),
    ("lot", 2 ** 63, OverflowError),
    ("unit", 2 ** 40, OverflowError),
    ("unit", -2 ** 31, -2 ** 31),
    ("unit", 1.0, TypeError),
    ("unit", True, 1),
    ("unit", Index(), 7),
    ("function_type", None, None),
    ("is_pre_order", 1, TypeError),
    ("is_pre_order", False, False),
    ("is_pre_order", None, TypeError),
    ("market_type", None, TypeError),
    ("market_type", 1, TypeError),
    ("market_type", Member("FutOptMarketType", "OptionNight"), Member("FutOptMarketType", "OptionNight")),
    ("call_put", None, None),
    ("call_put", 1, TypeError),
    ("call_put", Member("BSAction", "Buy"), TypeError),
    ("buy_sell_leg2", Member("BSAction", "UnSupported"), Member("BSAction", "UnSupported")),
    ("date", None, TypeError),
    ("date", b"20240719", TypeError),
    ("seq_no", "委託 \"1\"", "委託 \"1\""),
    ("error_message", None, None),
    ("details", "ab", TypeError),
    ("details", 5, TypeError),
    ("details", [1], TypeError),
    ("details", (), []),
])
def test_setters_convert_or_refuse_and_keep_the_old_value(testing, name, value, expected):
    r = order(testing)
    if isinstance(value, Member):
        value = value(testing)
    if isinstance(expected, Member):
        expected = expected(testing)
    before = getattr(r, name)
    if isinstance(expected, type) and issubclass(expected, Exception):
        with pytest.raises(expected):
            setattr(r, name, value)
        after = getattr(r, name)
        assert after == before if name != "details" else len(after) == len(before)
    else:
        setattr(r, name, value)
        got = getattr(r, name)
        assert got == expected and type(got) is type(expected), (got, expected)


def test_details_take_copies_of_the_steps_given(testing):
    r, other = order(testing), order(testing)
    steps = other.details
    r.details = [steps[1], steps[0], steps[1]]
    assert [d.function_type for d in r.details] == [30, 50, 30]
    assert all(a is not b for a, b in zip(r.details, steps))
    # The other order and its steps are untouched.
    assert [d.function_type for d in other.details] == [50, 30]
    with pytest.raises(TypeError):
        r.details = [steps[0], fill(testing)]
    assert [d.function_type for d in r.details] == [30, 50, 30]


# ----- end to end --------------------------------------------------------------------------


def program_log_lines(sdk):
    """The program log so far, decoded, up to a line logged through ``sdk``
    now (see conftest.log_mark). The logger is set up once per process, so
    its file is found among the open files."""
    for fd in Path("/proc/self/fd").iterdir():
        try:
            target = os.readlink(fd)
        except OSError:
            continue
        if re.search(r"/log/program\.log\.\d{8}$", target):
            return lines_up_to(Path(target), 0, log_mark(sdk))[0]
    return []


def test_a_bad_futures_notice_does_not_hold_up_the_stock_notice_behind_it(sim_server):
    received, events = queue.Queue(), queue.Queue()
    sdk = CoreSDK(sim_server.url)
    for setter in (sdk.set_on_order, sdk.set_on_order_changed, sdk.set_on_filled):
        setter(lambda text, record: received.put((text, record)))
    sdk.set_on_event(lambda code, text: events.put(code))
    cert = sim_server.make_user_cert(PID)
    assert sdk.login(PID, "pw", cert["path"], cert["password"]).is_success
    while events.get(timeout=10) != "200":
        pass
    try:
        before = len(program_log_lines(sdk))
        no_date = {k: v for k, v in ORDER_BODY.items() if k != "date"}
        sim_server.push("order", body=no_date)
        sim_server.push("fill", body=dict(FILL_BODY, capu=3))
        # Read, but no callable can be given the futures/options slots.
        sim_server.push("order", body=ORDER_BODY)
        sim_server.push("fill", body=FILL_BODY)
        sim_server.push("order")
        text, record = received.get(timeout=10)
        assert type(record).__name__ == "OrderResult" and text is None
    finally:
        sdk.logout()
    while events.get(timeout=10) != "302":
        pass
    assert received.empty()
    dropped = [line for line in program_log_lines(sdk)[before:]
               if " ERROR " in line and "notice body does not read as its record, dropped" in line]
    assert len(dropped) == 2, dropped
    assert "missing field `date`" in dropped[0] and "3 parse CallPut to Enum error" in dropped[1]
