"""The stock queries against the simulated server: today's orders, order and
fill histories, today's batches and the orders of one batch, the margin and
day-trade quotas. What each sends, what an absent or empty reply gives, the
decoding failures, the records they return with their text forms, their
signatures and argument errors, the refusals before anything is sent, and
their lines in the client log."""

from __future__ import annotations

import os
import queue
import re
import threading
import time
from datetime import datetime
from pathlib import Path

import pytest

import kestal_velm
from kestal_velm import BSAction, CoreSDK, OrderType
from conftest import lines_up_to, log_mark, shared_session
from sim_server import replies

PID = "A123456789"
ACCOUNT_TEXT = ('Account { branch_no: "6460", account: "1234567", account_type: "stock", '
                'name: "測試帳戶甲" }')
PARSE_FAILURE = "回傳格式解析失敗, 原因 {} 請洽所屬營業員"


@pytest.fixture(autouse=True, scope="module")
def log_dir_elsewhere(tmp_path_factory):
    """The SDK writes ./log under the working directory: keep it out of the tree."""
    old = os.getcwd()
    os.chdir(tmp_path_factory.mktemp("cwd"))
    yield
    os.chdir(old)


class Session:
    """A logged-in CoreSDK on its own server; the first account is the stock
    account the queries use. Fills pushed to it queue up in ``fills`` with
    the time they were delivered."""

    def __init__(self, server, accounts=None):
        self.server = server
        if accounts is not None:
            # both login phases
            server.script("AthMFAAUTHN", records={"XPPPARTYS": {"XPPPARTYS": accounts}}, times=2)
        self.sdk = CoreSDK(server.url)
        self.fills: queue.Queue = queue.Queue()
        self.sdk.set_on_filled(lambda *args, **kwargs: self.fills.put((args, kwargs, time.monotonic())))
        cert = server.make_user_cert(PID)
        login = self.sdk.login(PID, "pw", cert["path"], cert["password"])
        assert login.is_success, login
        self.accounts = login.data
        self.account = login.data[0]
        self.stock = self.sdk.stock

    def body(self, oprn):
        """The body of the last request of the operation."""
        return self.server.requests(oprn)[-1]["body"]

    def sent(self):
        return len(self.server.requests())

    def reply(self, oprn, **action):
        """The next reply to the operation."""
        self.server.script(oprn, **action)


@pytest.fixture(scope="module")
def shared(sim_pki):
    """One logged-in session for the tests that only query (logins are slow)."""
    yield from shared_session(sim_pki, Session)


def today():
    return datetime.now().strftime("%Y%m%d")


def orders_reply(orders):
    return {"records": {"XBFTXORDS": {"XBFTXORDS": orders}}}


def result_of(r):
    """(is_success, message, data) with the invariants of a result checked."""
    assert type(r).__name__ == "CustomReturnType"
    if r.is_success:
        assert r.message is None
    else:
        assert r.data is None and isinstance(r.message, str)
    return r.is_success, r.message, r.data


# A batch as today's batch list reports it; its date is not today's.
BATCH = {"_oxtp": 120, "date": "20240102", "comp": 6460, "sett": "1234567", "txse": "00042", "domn": 1}

ORDER = {
    "_oxtp": 0, "domn": 1, "date": "20240719", "lino": 0, "sess": 0, "txse": "00042",
    "comp": 6460, "sett": "1234567", "comm": "x0042", "asty": 0, "mark": "T", "symb": "2330",
    "losh": 1, "txpt": 0, "txpr": 580.0, "txsh": 2000, "txcn": 20, "txst": 10, "ttst": 0,
    "txtr": 0, "ttpt": None, "txvp": 0.5, "txun": 1000, "txvs": 2000, "txex": 0, "txem": 0,
    "ttov": 0, "ttor": None, "clor": "memo", "tttm": "093015123", "txtm": "093000000",
    "ttec": None, "txec": None,
}

FILL = {
    "date": "20240719", "comp": 6460, "sett": "1234567", "comm": "x0042", "symb": "2330",
    "losh": 2, "txtr": 3, "txse": None, "fxse": "00000007", "agpr": 580, "agsh": 1000,
    "fxpr": 580.5, "fxtm": "093015123", "clor": "sim", "domn": 1,
}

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
    filled_avg_price: 580.0,
    filled_qty: 1000,
    filled_price: 580.5,
    filled_time: "093015123",
    user_def: "sim",
}"""


def gauges(*entries):
    return {"records": {"XBIFSINSS": {"XBIFSINSS": [{"XPIGAUGES": {"XPIGAUGES": list(entries)}}]}}}


DAY_A = {"ggno": 1, "symb": "2330", "ggdd": "20240719", "ggsr": 5, "gglr": 10}
MARGIN = {"ggno": 3, "symb": "2330", "ggdd": "20240718", "ggso": 1000, "ggsr": 800, "gglo": 5000,
          "gglr": 4000, "gglx": 60, "ggsx": 90}
DAY_B = {"ggno": 2, "symb": "2331", "ggdd": "20240720", "ggso": 100, "ggsr": 7, "gglo": 30,
         "gglr": 40, "ggif": 2}


def batch_from_list(s):
    """A BatchResult object, as only batch_order_lists gives one."""
    s.reply("BatXBFTXOrd", **orders_reply([BATCH]))
    ok, _, batches = result_of(s.stock.batch_order_lists(s.account))
    assert ok
    return batches[0]


# ----- what each query sends -----------------------------------------------------------------

ACCOUNT_KEYS = {"_json": 1, "clerk": "32800", "comp": "6460", "domn": "1", "sbdm": "0", "sett": "1234567"}

# (call, operation, the payload's keys; "TODAY" stands for today's local date)
REQUESTS = [
    (lambda s: s.stock.get_order_results(s.account), "GetXBFTXOrd",
     {"date": "TODAY", "_zero": 0}),
    (lambda s: s.stock.get_order_results_detail(s.account), "GetXBFTXOrd",
     {"date": "TODAY", "_verb": "1", "_zero": 0}),
    (lambda s: s.stock.order_history(s.account, "20240101"), "GetXBFTXOrd",
     {"date": "20240101", "_verb": 1, "_zero": 0}),
    (lambda s: s.stock.order_history(s.account, "2024/01/01", None), "GetXBFTXOrd",
     {"date": "2024/01/01", "_verb": 1, "_zero": 0}),
    (lambda s: s.stock.order_history(account=s.account, start_date="20240101", end_date="20240131"),
     "GetXBFTXOrd", {"date": "20240101", "date1": "20240131", "_verb": 1, "_zero": 0}),
    (lambda s: s.stock.filled_history(s.account), "GetXBFTXFIL",
     {"date": "TODAY", "_zero": 0}),
    (lambda s: s.stock.filled_history(s.account, None, None), "GetXBFTXFIL",
     {"date": "TODAY", "_zero": 0}),
    (lambda s: s.stock.filled_history(s.account, end_date="20240131"), "GetXBFTXFIL",
     {"date": "TODAY", "date1": "20240131", "_zero": 0}),
    (lambda s: s.stock.filled_history(s.account, "2024/01/01"), "GetXBFTXFIL",
     {"date": "2024/01/01", "_zero": 0}),
    (lambda s: s.stock.filled_history(s.account, "x", ""), "GetXBFTXFIL",
     {"date": "x", "date1": "", "_zero": 0}),
    (lambda s: s.stock.batch_order_lists(s.account), "BatXBFTXOrd",
     {"_oxtp": "120", "date": "TODAY"}),
    (lambda s: s.stock.batch_order_detail(s.account, batch_from_list(s)), "BatXBFTXOrd",
     {"_oxtp": "100", "date": "20240102", "txse": "00042"}),
    (lambda s: s.stock.margin_quota(s.account, "2330"), "RepXBIFSINS",
     {"lino": "0", "symb": "2330", "_mref": "2"}),
    (lambda s: s.stock.daytrade_and_stock_info(s.account, ""), "RepXBIFSINS",
     {"lino": "0", "symb": "", "_mref": "2"}),
]


@pytest.mark.parametrize("call, oprn, payload", REQUESTS,
                         ids=[f"{oprn}-{','.join(sorted(payload))}-{i}"
                              for i, (_, oprn, payload) in enumerate(REQUESTS)])
def test_request_bodies(s, call, oprn, payload):
    before = today()
    call(s)
    after = today()
    request = s.server.requests(oprn)[-1]
    assert request["header"]["_oprn"] == oprn
    body = request["body"]
    if payload.get("date") == "TODAY":
        assert body["date"] in (before, after)
        payload = dict(payload, date=body["date"])
        assert re.fullmatch(r"\d{8}", body["date"])
    assert body == {**ACCOUNT_KEYS, **payload}



# ----- absent and empty lists -------------------------------------------------------------------

NO_RECORDS = {"default_records": False}
NO_INNER_LIST = {"default_records": False, "records": {"XBFTXORDS": {"other": []}}}
ORDERS_NOT_OBJECT = {"default_records": False, "records": {"XBFTXORDS": []}}
EMPTY_ORDERS = orders_reply([])
NO_FILLS = {"default_records": False, "records": {"XBFTXFILS": {"XBFTXFILS": []}}}

ORDER_QUERIES = [
    ("get_order_results", lambda s: s.stock.get_order_results(s.account), "GetXBFTXOrd"),
    ("get_order_results_detail", lambda s: s.stock.get_order_results_detail(s.account), "GetXBFTXOrd"),
    ("order_history", lambda s: s.stock.order_history(s.account, "20240101"), "GetXBFTXOrd"),
]
BATCH_QUERIES = [
    ("batch_order_lists", lambda s: s.stock.batch_order_lists(s.account), "BatXBFTXOrd"),
    ("batch_order_detail", lambda s: s.stock.batch_order_detail(s.account, batch_from_list(s)),
     "BatXBFTXOrd"),
]

# (query, reply, what comes back: [] or the failure's text)
ABSENT_OR_EMPTY = (
    [(q, NO_RECORDS, "查無資料") for q in ORDER_QUERIES]
    + [(q, NO_INNER_LIST, "查無資料") for q in ORDER_QUERIES]
    + [(q, ORDERS_NOT_OBJECT, "查無資料") for q in ORDER_QUERIES]
    + [(q, EMPTY_ORDERS, []) for q in ORDER_QUERIES]
    + [(q, NO_RECORDS, []) for q in BATCH_QUERIES]
    + [(q, NO_INNER_LIST, []) for q in BATCH_QUERIES]
    + [(q, EMPTY_ORDERS, []) for q in BATCH_QUERIES]
    # a batch reply's list is the answer whatever its status; without one a failing status refuses
    + [(q, dict(EMPTY_ORDERS, status={"code": 1, "cause": "查詢失敗"}), []) for q in BATCH_QUERIES]
    + [(q, dict(NO_RECORDS, status={"code": 1, "cause": "查詢失敗"}), "查詢失敗") for q in BATCH_QUERIES]
    + [(q, dict(NO_INNER_LIST, status={"code": 1, "cause": "查詢失敗"}), "查詢失敗") for q in BATCH_QUERIES]
    + [(q, dict(EMPTY_ORDERS, status={"code": 1, "cause": "查詢失敗"}), "查詢失敗") for q in ORDER_QUERIES]
    + [
        (("filled_history", lambda s: s.stock.filled_history(s.account), "GetXBFTXFIL"), reply, expected)
        for reply, expected in [
            (NO_FILLS, []),
            (NO_RECORDS, "查無資料"),
            ({"default_records": False, "records": {"XBFTXFILS": None}}, "查無資料"),
            ({"default_records": False, "records": {"XBFTXFILS": {}}}, "查無資料"),
            ({"default_records": False, "records": {"XBFTXFILS": 5}}, "查無資料"),
            (dict(NO_FILLS, status={"code": 1, "cause": "查詢失敗"}), "查詢失敗"),
        ]
    ]
    + [
        ((name, call, "RepXBIFSINS"), reply, expected)
        for name, call in [("margin_quota", lambda s: s.stock.margin_quota(s.account, "2330")),
                           ("daytrade_and_stock_info",
                            lambda s: s.stock.daytrade_and_stock_info(s.account, "2330"))]
        for reply, expected in [
            (NO_RECORDS, "查無資料"),
            ({"records": {"XBIFSINSS": {"XBIFSINSS": []}}}, "查無資料"),
            (gauges(), "無資料"),
            (dict(gauges(MARGIN), status={"code": 1, "cause": "查詢失敗"}), "查詢失敗"),
        ]
    ]
)


@pytest.mark.parametrize("query, reply, expected", ABSENT_OR_EMPTY,
                         ids=[f"{q[0]}-{i}" for i, (q, _, _) in enumerate(ABSENT_OR_EMPTY)])
def test_absent_and_empty_lists(s, query, reply, expected):
    _, call, oprn = query
    if query[0] == "batch_order_detail":
        batch = batch_from_list(s)
        call = lambda s: s.stock.batch_order_detail(s.account, batch)  # noqa: E731
    s.reply(oprn, **reply)
    ok, message, data = result_of(call(s))
    if expected == []:
        assert (ok, data) == (True, [])
    else:
        assert (ok, message) == (False, expected)


def test_lists_come_back_in_reply_order(s):
    second = dict(ORDER, comm="x0043", txse="00043", symb="2317")
    for call in (lambda: s.stock.get_order_results(s.account),
                 lambda: s.stock.get_order_results_detail(s.account),
                 lambda: s.stock.order_history(s.account, "20240101")):
        s.reply("GetXBFTXOrd", **orders_reply([ORDER, second]))
        ok, _, orders = result_of(call())
        assert ok and [type(o).__name__ for o in orders] == ["OrderResult", "OrderResult"]
        assert [(o.order_no, o.stock_no) for o in orders] == [("x0042", "2330"), ("x0043", "2317")]

    batch = batch_from_list(s)
    s.reply("BatXBFTXOrd", **orders_reply([ORDER, second]))
    ok, _, orders = result_of(s.stock.batch_order_detail(s.account, batch))
    assert ok and [o.order_no for o in orders] == ["x0042", "x0043"]

    s.reply("BatXBFTXOrd", **orders_reply([BATCH, dict(BATCH, txse="00043", comp=6460.5), BATCH]))
    ok, _, batches = result_of(s.stock.batch_order_lists(s.account))
    assert ok and [(b.batch_seq_no, b.branch_no) for b in batches] == [
        ("00042", "6460"), ("00043", "6460.5"), ("00042", "6460")]

    s.reply("GetXBFTXFIL", records={"XBFTXFILS": {"XBFTXFILS": [FILL, dict(FILL, fxse="00000008")]}})
    ok, _, fills = result_of(s.stock.filled_history(s.account))
    assert ok and [f.filled_no for f in fills] == ["00000007", "00000008"]


def test_a_long_list_comes_back_whole_and_in_order(s):
    # Thousands of orders, more than the list's room reserved up front, twice
    # in a row (the second reply parsed while the first one's orders live on).
    orders = [dict(ORDER, comm=f"x{i:05d}", txse=f"{i:05d}") for i in range(5000)]
    s.reply("GetXBFTXOrd", **orders_reply(orders))
    ok, _, first = result_of(s.stock.get_order_results(s.account))
    s.reply("GetXBFTXOrd", **orders_reply(orders[::-1]))
    ok2, _, second = result_of(s.stock.get_order_results(s.account))
    assert ok and ok2
    assert [o.order_no for o in first] == [f"x{i:05d}" for i in range(5000)]
    assert [o.seq_no for o in second] == [f"{i:05d}" for i in reversed(range(5000))]
    assert str(first[4999]) == str(second[0])


# ----- decoding failures -------------------------------------------------------------------------

DECODING_FAILURES = [
    ("batch branch as text", lambda s: s.stock.batch_order_lists(s.account), "BatXBFTXOrd",
     orders_reply([BATCH, dict(BATCH, comp="6460")]),
     PARSE_FAILURE.format('invalid type: string "6460", expected f64')),
    ("batch without sett", lambda s: s.stock.batch_order_lists(s.account), "BatXBFTXOrd",
     orders_reply([{k: v for k, v in BATCH.items() if k != "sett"}]),
     PARSE_FAILURE.format("missing field `sett`")),
    ("batch as an array led by a text", lambda s: s.stock.batch_order_lists(s.account), "BatXBFTXOrd",
     orders_reply([["120", "20240102", 6460, "1234567", "00042"]]),
     PARSE_FAILURE.format('invalid type: string "120", expected i32')),
    ("batch list an object", lambda s: s.stock.batch_order_lists(s.account), "BatXBFTXOrd",
     orders_reply(BATCH), PARSE_FAILURE.format("invalid type: map, expected a sequence")),
    ("order list an object", lambda s: s.stock.get_order_results(s.account), "GetXBFTXOrd",
     orders_reply(ORDER), PARSE_FAILURE.format("invalid type: map, expected a sequence")),
    ("third fill without fill number", lambda s: s.stock.filled_history(s.account), "GetXBFTXFIL",
     {"records": {"XBFTXFILS": {"XBFTXFILS": [FILL, FILL, {k: v for k, v in FILL.items() if k != "fxse"}]}}},
     PARSE_FAILURE.format("missing field `fxse`")),
    ("fill branch as text", lambda s: s.stock.filled_history(s.account), "GetXBFTXFIL",
     {"records": {"XBFTXFILS": {"XBFTXFILS": [dict(FILL, comp="6460")]}}},
     PARSE_FAILURE.format('invalid type: string "6460", expected f64')),
    ("fill quantity as a float", lambda s: s.stock.filled_history(s.account), "GetXBFTXFIL",
     {"records": {"XBFTXFILS": {"XBFTXFILS": [dict(FILL, agsh=1000.0)]}}},
     PARSE_FAILURE.format("invalid type: floating point `1000`, expected i32")),
    ("fill list an object", lambda s: s.stock.filled_history(s.account), "GetXBFTXFIL",
     {"records": {"XBFTXFILS": {"XBFTXFILS": FILL}}},
     PARSE_FAILURE.format("invalid type: map, expected a sequence")),
    ("fill reply a text", lambda s: s.stock.filled_history(s.account), "GetXBFTXFIL",
     {"reply": "x"}, PARSE_FAILURE.format('invalid type: string "x", expected struct FilledResponse')),
    ("fill reply an array of two", lambda s: s.stock.filled_history(s.account), "GetXBFTXFIL",
     {"reply": [{"XBFTXFILS": {"XBFTXFILS": []}}, 1]},
     PARSE_FAILURE.format("invalid length 2, expected fewer elements in array")),
    ("margin entry without a date after a good one", lambda s: s.stock.margin_quota(s.account, "2330"),
     "RepXBIFSINS", gauges(MARGIN, {k: v for k, v in MARGIN.items() if k != "ggdd"}),
     "missing field `ggdd`"),
    ("margin ratio beyond 32 bits", lambda s: s.stock.margin_quota(s.account, "2330"), "RepXBIFSINS",
     gauges(dict(MARGIN, gglx=3000000000)), "invalid value: integer `3000000000`, expected i32"),
    ("day-trade quota with a fraction", lambda s: s.stock.daytrade_and_stock_info(s.account, "2330"),
     "RepXBIFSINS", gauges(dict(DAY_A, ggso=12.5)), "invalid type: floating point `12.5`, expected i64"),
]


@pytest.mark.parametrize("label, call, oprn, reply, expected", DECODING_FAILURES,
                         ids=[row[0] for row in DECODING_FAILURES])
def test_decoding_failures(s, label, call, oprn, reply, expected):
    s.reply(oprn, **reply)
    assert result_of(call(s)) == (False, expected, None)
    # nothing is left behind: the next query answers
    ok, _, data = result_of(s.stock.get_order_results(s.account))
    assert ok and data == []


def test_an_unreadable_order_is_a_parse_failure(s):
    for call, oprn in ((lambda: s.stock.get_order_results_detail(s.account), "GetXBFTXOrd"),
                       (lambda: s.stock.order_history(s.account, "20240101"), "GetXBFTXOrd"),
                       (lambda: s.stock.batch_order_detail(s.account, batch), "BatXBFTXOrd")):
        batch = batch_from_list(s)
        s.reply(oprn, **orders_reply([ORDER, dict(ORDER, txsh="2000")]))
        ok, message, _ = result_of(call())
        assert not ok
        assert message.startswith("回傳格式解析失敗, 原因 "), message
        assert message.endswith(" 請洽所屬營業員"), message
        assert '"2000"' in message


# ----- fills -----------------------------------------------------------------------------------


def test_filled_history_gives_fills_that_print_bare(s):
    s.reply("GetXBFTXFIL", records={"XBFTXFILS": {"XBFTXFILS": [FILL]}})
    ok, _, fills = result_of(s.stock.filled_history(s.account))
    assert ok and len(fills) == 1
    f = fills[0]
    assert type(f).__name__ == "FilledData"
    assert str(f) == repr(f) == FILL_TEXT
    assert (f.date, f.branch_no, f.account, f.order_no, f.stock_no, f.seq_no, f.filled_no,
            f.filled_time, f.user_def) == (
        "20240719", "6460", "1234567", "x0042", "2330", None, "00000007", "093015123", "sim")
    assert f.filled_avg_price == 580.0 and type(f.filled_avg_price) is float
    assert f.filled_price == 580.5 and f.filled_qty == 1000 and type(f.filled_qty) is int
    assert f.buy_sell == BSAction.Sell and f.order_type == OrderType.Margin
    assert f.buy_sell is not f.buy_sell
    with pytest.raises(AttributeError):
        f.filled_qty = 1
    with pytest.raises(TypeError):
        type(f)()
    assert not hasattr(kestal_velm, "FilledData")


@pytest.mark.parametrize("price, text", [
    (580, "580.0"), (580.0, "580.0"), (66.5, "66.5"), (0, "0.0"), (-3, "-3.0"),
    (0.1, "0.1"), (0.0001, "0.0001"), (0.000099, "9.9e-5"), (1.5e-5, "1.5e-5"),
    (9999999999999998.0, "9999999999999998.0"), (1e16, "1e16"), (1.25e20, "1.25e20"),
    (-1e16, "-1e16"), (-2.5e-7, "-2.5e-7"),
])
def test_fill_prices_in_the_text_form(s, price, text):
    s.reply("GetXBFTXFIL", records={"XBFTXFILS": {"XBFTXFILS": [dict(FILL, fxpr=price, agpr=price)]}})
    ok, _, fills = result_of(s.stock.filled_history(s.account))
    assert ok
    assert fills[0].filled_price == float(price)
    lines = str(fills[0]).split("\n")
    assert f"    filled_avg_price: {text}," in lines and f"    filled_price: {text}," in lines


def test_fill_optional_texts_and_codes_without_a_variant(s):
    fill = {k: v for k, v in FILL.items() if k not in ("clor", "txse")}
    s.reply("GetXBFTXFIL", records={"XBFTXFILS": {"XBFTXFILS": [
        fill, dict(fill, txse="00001", clor='台"積\n', losh=7, txtr=99)]}})
    ok, _, (plain, odd) = result_of(s.stock.filled_history(s.account))
    assert ok
    assert plain.seq_no is None and plain.user_def is None
    assert "    seq_no: None,\n" in str(plain) and "    user_def: None,\n" in str(plain)
    assert odd.seq_no == "00001" and odd.user_def == '台"積\n'
    assert '    seq_no: "00001",\n' in str(odd)
    assert '    user_def: "台\\"積\\n",\n' in str(odd)
    assert odd.buy_sell in (BSAction.UnSupported, BSAction.UnDefined)
    assert odd.order_type in (OrderType.UnSupported, OrderType.UnDefined)


def test_a_pushed_fill_reaches_on_filled_as_the_history_gives_it(s):
    s.server.push("fill", body=FILL)
    args, kwargs, _ = s.fills.get(timeout=10)
    assert kwargs == {} and len(args) == 2
    text, pushed = args
    assert text is None and type(pushed).__name__ == "FilledData"
    assert str(pushed) == FILL_TEXT
    s.reply("GetXBFTXFIL", records={"XBFTXFILS": {"XBFTXFILS": [FILL]}})
    _, _, (queried,) = result_of(s.stock.filled_history(s.account))
    assert type(queried) is type(pushed) and str(queried) == str(pushed)


def test_a_fill_pushed_while_a_query_waits_is_delivered_after_it(s):
    # The server holds the reply back; the fill goes out first, the reply a
    # moment later.
    s.reply("GetXBFTXOrd", silent=True)
    since = len(s.server.frames())
    replying = []

    def push_then_reply():
        request = s.server.wait(oprn="GetXBFTXOrd", kind="text", since=since)[0]
        s.server.push("fill", body=FILL)
        time.sleep(0.2)
        header = replies.response_header(request["request_id"], "GetXBFTXOrd")
        body = replies.reply_body("GetXBFTXOrd", {"XBFTXORDS": {"XBFTXORDS": []}})
        replying.append(time.monotonic())
        s.server("send", text=replies.dumps(header) + replies.dumps(body))

    answering = threading.Thread(target=push_then_reply)
    answering.start()
    assert result_of(s.stock.get_order_results(s.account)) == (True, None, [])
    answering.join(10)
    args, _, delivered = s.fills.get(timeout=10)
    assert str(args[1]) == FILL_TEXT
    assert replying[0] < delivered


# ----- the quota entries -------------------------------------------------------------------------

MARGIN_TEXT = """MarginShortQuota {
    stock_no: "2330",
    date: "20240718",
    shortsell_orig_quota: 1000,
    shortsell_tradable_quota: 800,
    margin_orig_quota: 5000,
    margin_tradable_quota: 4000,
    margin_ratio: 60,
    short_ratio: 90,
}"""

# The merge of DAY_A with DAY_B: A's symbol, date and figures, B's where A has none.
DAYTRADE_TEXT = """DayTradeStockInfo {
    stock_no: "2330",
    date: "20240719",
    daytrade_orig_quota: 100,
    daytrade_tradable_quota: 5,
    precollect_single: 30,
    precollect_accumulate: 10,
    status: 2,
}"""

MARGIN_ATTRS = ("stock_no", "date", "shortsell_orig_quota", "shortsell_tradable_quota",
                "margin_orig_quota", "margin_tradable_quota", "margin_ratio", "short_ratio")
DAYTRADE_ATTRS = ("stock_no", "date", "daytrade_orig_quota", "daytrade_tradable_quota",
                  "precollect_single", "precollect_accumulate", "status")


def quotas(s, *entries):
    """What margin_quota and daytrade_and_stock_info make of one gauge list."""
    out = []
    for call in (s.stock.margin_quota, s.stock.daytrade_and_stock_info):
        s.reply("RepXBIFSINS", **gauges(*entries))
        out.append(result_of(call(s.account, "2330")))
    return out


def test_each_quota_takes_its_own_entries(s):
    (m_ok, _, margin), (d_ok, _, day) = quotas(s, DAY_A, MARGIN, DAY_B)
    assert m_ok and d_ok
    assert str(margin) == repr(margin) == MARGIN_TEXT
    assert str(day) == repr(day) == DAYTRADE_TEXT
    assert [getattr(margin, a) for a in MARGIN_ATTRS] == ["2330", "20240718", 1000, 800, 5000, 4000, 60, 90]
    assert [getattr(day, a) for a in DAYTRADE_ATTRS] == ["2330", "20240719", 100, 5, 30, 10, 2]
    assert type(margin).__name__ == "MarginShortQuota" and type(day).__name__ == "DayTradeStockInfo"


# (entries, margin_quota's outcome, daytrade_and_stock_info's): a failure's
# text, a part of the record's text form, or None where the row does not say
@pytest.mark.parametrize("entries, margin, day", [
    # only a margin entry, only day-trade entries
    ([MARGIN], MARGIN_TEXT, "無資料"),
    ([DAY_B, DAY_A], "無資料", "stock_no: \"2331\",\n    date: \"20240720\","),
    # null is absent; the 32-bit ratio holds 70000
    ([dict(MARGIN, ggso=None, symb=None, gglx=70000)], "    stock_no: None,\n    date: \"20240718\",\n"
     "    shortsell_orig_quota: None,\n", None),
    ([dict(MARGIN, gglx=70000)], "    margin_ratio: 70000,\n", None),
    # a malformed entry of the other kind is never read
    ([{"ggno": 1, "ggso": "x"}, MARGIN], MARGIN_TEXT, "invalid type: string \"x\", expected i64"),
    ([{"ggno": 3, "ggso": 12.5}, DAY_A, DAY_B], "invalid type: floating point `12.5`, expected i64",
     DAYTRADE_TEXT),
    # a bad kept entry fails the query even after a good one
    ([MARGIN, DAY_A, dict(MARGIN, ggdd=None)], "invalid type: null, expected a string", None),
    ([DAY_A, MARGIN, DAY_B, {"ggno": 2}], None, "missing field `ggdd`"),
])
def test_quota_entry_rules(s, entries, margin, day):
    for (ok, message, data), expected in zip(quotas(s, *entries), (margin, day)):
        if expected is None:
            continue
        if ok:
            assert expected in str(data), (str(data), expected)
        else:
            assert message == expected


def test_quota_records_have_read_only_attributes_and_no_constructor(s):
    (_, _, margin), (_, _, day) = quotas(s, {"ggno": 3, "ggdd": "20240718"}, {"ggno": 0, "ggdd": "20240719"})
    assert [getattr(margin, a) for a in MARGIN_ATTRS] == [None, "20240718"] + [None] * 6
    assert [getattr(day, a) for a in DAYTRADE_ATTRS] == [None, "20240719"] + [None] * 5
    assert str(margin).startswith("MarginShortQuota {\n    stock_no: None,\n    date: \"20240718\",\n")
    assert str(day).endswith("    status: None,\n}")
    for record in (margin, day):
        cls = type(record)
        with pytest.raises(AttributeError):
            setattr(record, "date", "x")
        with pytest.raises(TypeError):
            cls()
        assert not hasattr(kestal_velm, cls.__name__)


def test_batch_result_class(s):
    # the second batch in the array form
    s.reply("BatXBFTXOrd", **orders_reply([dict(BATCH, sett='12"34'), [99, "20240103", 1234.5, "7654321", "00043"]]))
    ok, _, (first, second) = result_of(s.stock.batch_order_lists(s.account))
    assert ok
    assert type(first).__name__ == "BatchResult" and not hasattr(kestal_velm, "BatchResult")
    assert str(first) == repr(first) == (
        "BatchResult {\n"
        "    function_type: 120,\n"
        '    date: "20240102",\n'
        '    branch_no: "6460",\n'
        '    account: "12\\"34",\n'
        '    batch_seq_no: "00042",\n'
        "}")
    assert (second.function_type, second.date, second.branch_no, second.account, second.batch_seq_no) == (
        99, "20240103", "1234.5", "7654321", "00043")
    assert type(second.function_type) is int
    cls = type(first)
    assert cls.branch_no.__doc__ == "帳號" and cls.account.__doc__ == "帳號"
    assert not cls.date.__doc__ and not cls.batch_seq_no.__doc__
    with pytest.raises(AttributeError):
        first.batch_seq_no = "1"
    with pytest.raises(TypeError):
        cls()
    # the batch goes back in as it came, and is not changed by the call
    text = str(second)
    s.stock.batch_order_detail(s.account, second)
    assert str(second) == text
    assert s.body("BatXBFTXOrd")["txse"] == "00043" and s.body("BatXBFTXOrd")["date"] == "20240103"


# ----- signatures and arguments -----------------------------------------------------------------

SIGNATURES = {
    "get_order_results": ("($self, account)", "Get today’s all orders; active, canceled, or filled."),
    "get_order_results_detail": ("($self, account)",
                                 "Get today’s all orders; active, canceled, or filled (include order process)."),
    "order_history": ("($self, account, start_date, end_date=None)", "Retrieve order in the record"),
    "filled_history": ("($self, account, start_date=None, end_date=None)", "Retrieve filled data in the record"),
    "batch_order_lists": ("($self, account)", "Get batch order record list"),
    "batch_order_detail": ("($self, account, batch)", "Check execution status of  batch list"),
    "margin_quota": ("($self, account, symbol)", "Check available margin quota"),
    "daytrade_and_stock_info": ("($self, account, symbol)",
                                "Check available day trade quota and pre-collected information"),
}


def test_signatures_and_docstrings(s):
    cls = type(s.stock)
    for name, (signature, first_line) in SIGNATURES.items():
        method = getattr(cls, name)
        assert method.__text_signature__ == signature, name
        doc = method.__doc__
        assert doc.split("\n")[0] == first_line, name
        assert "\nArgs:\n" in doc and "\nReturn:\n" in doc, name


# (call, the parameter the TypeError names, or None for a matching error)
ARGUMENT_ERRORS = [
    (lambda s: s.stock.order_history(s.account), "start_date"),
    (lambda s: s.stock.order_history(s.account, 20240101), "start_date"),
    (lambda s: s.stock.order_history(s.account, "20240101", 20240131), "end_date"),
    (lambda s: s.stock.order_history(s.account, start="20240101"), None),
    (lambda s: s.stock.filled_history(s.account, b"20240101"), "start_date"),
    (lambda s: s.stock.filled_history(s.account, None, 1), "end_date"),
    (lambda s: s.stock.filled_history(s.account, date="20240101"), None),
    (lambda s: s.stock.margin_quota(s.account, 2330), "symbol"),
    (lambda s: s.stock.margin_quota(s.account), "symbol"),
    (lambda s: s.stock.daytrade_and_stock_info(s.account, None), "symbol"),
    (lambda s: s.stock.daytrade_and_stock_info(s.account, "2330", "x"), None),
    (lambda s: s.stock.batch_order_detail(s.account, "00042"), "batch"),
    (lambda s: s.stock.batch_order_detail(s.account, s.account), "batch"),
    (lambda s: s.stock.batch_order_detail(s.account, None), "batch"),
    (lambda s: s.stock.batch_order_detail(s.account), "batch"),
    (lambda s: s.stock.get_order_results("1234567"), "account"),
    (lambda s: s.stock.get_order_results(None), "account"),
    (lambda s: s.stock.get_order_results(), "account"),
    (lambda s: s.stock.get_order_results(s.account, 1), None),
    (lambda s: s.stock.get_order_results_detail(account=s.account, order=1), None),
    (lambda s: s.stock.batch_order_lists(s.account, account=s.account), None),
    (lambda s: s.stock.margin_quota(s.stock, "2330"), "account"),
]


@pytest.mark.parametrize("call, parameter", ARGUMENT_ERRORS,
                         ids=[f"{parameter}-{i}" for i, (_, parameter) in enumerate(ARGUMENT_ERRORS)])
def test_argument_errors_send_nothing(s, call, parameter):
    sent = s.sent()
    with pytest.raises(TypeError) as info:
        call(s)
    if parameter is not None:
        assert parameter in str(info.value), str(info.value)
    assert s.sent() == sent


def test_keywords_and_omitted_arguments(s):
    st, a = s.stock, s.account
    calls = [
        (lambda: st.order_history(a, "20240101", end_date=None), "GetXBFTXOrd", {"date": "20240101"}),
        (lambda: st.order_history(account=a, start_date="20240102"), "GetXBFTXOrd", {"date": "20240102"}),
        (lambda: st.filled_history(account=a, start_date="20240103"), "GetXBFTXFIL", {"date": "20240103"}),
        (lambda: st.margin_quota(account=a, symbol="2317"), "RepXBIFSINS", {"symb": "2317"}),
        (lambda: st.daytrade_and_stock_info(a, symbol="台積電"), "RepXBIFSINS", {"symb": "台積電"}),
        (lambda: st.batch_order_lists(account=a), "BatXBFTXOrd", {"_oxtp": "120"}),
    ]
    for call, oprn, keys in calls:
        assert type(call()).__name__ == "CustomReturnType"
        body = s.body(oprn)
        assert {k: body[k] for k in keys} == keys
        assert "date1" not in body


# ----- the client log ------------------------------------------------------------------------------


def log_folder():
    """Where this process writes its logs: beside the first CoreSDK's working
    directory, which need not be this module's."""
    for fd in Path("/proc/self/fd").iterdir():
        try:
            target = os.readlink(fd)
        except OSError:
            continue
        if re.search(r"/log/(program|client|notify)\.log\.\d{8}$", target):
            return Path(target).parent
    return Path("log").resolve()


# The messages of the stock queries (other lines are not theirs).
QUERY_TAGS = ("[get_order_results]", "[order_history]", "[filled]", "[batch order", "[order_result]",
              "[batch_order_", "[margin", "[daytrade", "[dealt history]")


class Logs:
    """The lines of the stock queries written to the client log and the
    program log from now on. Each look reads up to a line logged through
    ``sdk`` at the time (see conftest.log_mark)."""

    def __init__(self, sdk):
        self.sdk = sdk
        self.folder = log_folder()
        lengths = {name: self._file(name).stat().st_size for name in ("client", "program")}
        mark = log_mark(sdk)
        # the lines of earlier calls are not ours
        self.starts = {name: lines_up_to(self._file(name), length, mark, aligned=False)[1]
                       for name, length in lengths.items()}

    def _file(self, name):
        return sorted(self.folder.glob(name + ".log.*"))[-1]

    def _new_lines(self, name):
        lines, _ = lines_up_to(self._file(name), self.starts[name], log_mark(self.sdk))
        return lines

    def client(self):
        """(level, message) of each client line, in order."""
        out = []
        for line in self._new_lines("client"):
            m = re.fullmatch(r"\[\S+ \S+ \S+ (\w+)\] (.*)", line)
            assert m, line
            if m.group(2).startswith(QUERY_TAGS):
                out.append((m.group(1), m.group(2)))
        return out

    def messages(self):
        return [msg for _, msg in self.client()]

    def program(self):
        """(level, target, message) of each program line (Base64 in the file), in order."""
        out = []
        for text in self._new_lines("program"):
            m = re.fullmatch(r"\[\S+ \S+ \S+ (\w+) (\S+)\] (.*)", text, re.S)
            assert m, text
            if m.group(3).startswith(QUERY_TAGS):
                out.append(m.groups())
        return out


DURATION = r"\d+(\.\d+)?(ns|µs|ms|s)"

# (call, entry line or None, elapsed-time label or None)
LOG_LINES = [
    (lambda s: s.stock.get_order_results(s.account), f"[get_order_results] account={ACCOUNT_TEXT}",
     "[order_result]: "),
    (lambda s: s.stock.get_order_results_detail(s.account), f"[get_order_results] account={ACCOUNT_TEXT}",
     "[order_result]: "),
    (lambda s: s.stock.order_history(s.account, "2024/01/01"),
     f"[order_history] account={ACCOUNT_TEXT}, date=2024/01/01, date1=None", None),
    (lambda s: s.stock.order_history(s.account, "20240101", "20240131"),
     f'[order_history] account={ACCOUNT_TEXT}, date=20240101, date1=Some("20240131")', None),
    (lambda s: s.stock.filled_history(s.account),
     f"[filled] account={ACCOUNT_TEXT}, date=None, date1=None", None),
    (lambda s: s.stock.filled_history(s.account, "20240101", "20240131"),
     f'[filled] account={ACCOUNT_TEXT}, date=Some("20240101"), date1=Some("20240131")', None),
    (lambda s: s.stock.batch_order_lists(s.account), f"[batch order list] account={ACCOUNT_TEXT}",
     "[batch_order_list]: "),
    (lambda s: s.stock.margin_quota(s.account, "2330"), None, "[margin loan quota]: "),
    (lambda s: s.stock.daytrade_and_stock_info(s.account, "2330"), None, "[daytrade_and_stock_info]: "),
]


@pytest.mark.parametrize("call, entry, elapsed", LOG_LINES,
                         ids=[(entry or elapsed).split("]")[0][1:] + f"-{i}"
                              for i, (_, entry, elapsed) in enumerate(LOG_LINES)])
def test_client_log_lines(s, call, entry, elapsed):
    log = Logs(s.sdk)
    call(s)
    lines = log.client()
    assert all(level == "INFO" for level, _ in lines), lines
    messages = [msg for _, msg in lines]
    assert len(messages) == (entry is not None) + (elapsed is not None), messages
    if entry is not None:
        assert messages[0] == entry
    if elapsed is not None:
        assert re.fullmatch(re.escape(elapsed) + DURATION, messages[-1]), messages[-1]


def test_batch_detail_logs_the_account_only(s):
    batch = batch_from_list(s)
    log = Logs(s.sdk)
    s.stock.batch_order_detail(s.account, batch)
    lines = log.messages()
    assert lines[0] == f"[batch order detail] account={ACCOUNT_TEXT}"
    assert len(lines) == 2 and re.fullmatch(r"\[batch_order_result\]: " + DURATION, lines[1]), lines


def test_elapsed_lines_also_for_failed_calls(s):
    s.reply("GetXBFTXOrd", status={"code": 1, "cause": "查詢失敗"})
    s.reply("RepXBIFSINS", **NO_RECORDS)
    log = Logs(s.sdk)
    assert result_of(s.stock.get_order_results(s.account))[:2] == (False, "查詢失敗")
    assert result_of(s.stock.margin_quota(s.account, "2330"))[:2] == (False, "查無資料")
    lines = log.messages()
    assert len(lines) == 3, lines
    assert re.fullmatch(r"\[order_result\]: " + DURATION, lines[1])
    assert re.fullmatch(r"\[margin loan quota\]: " + DURATION, lines[2])


STOCK_INFO = "sdk_core::kestal::kestal_sdk::stock::stock_info"
ORDER_RESULT = "sdk_core::kestal::kestal_sdk::stock::order_result"


def module_lines(log):
    return [line for line in log.program() if line[1] != "client"]


def test_program_log_lines(s):
    log = Logs(s.sdk)
    s.stock.margin_quota(s.account, "2330")
    s.stock.daytrade_and_stock_info(s.account, "2330")
    before = today()
    s.stock.filled_history(s.account)
    after = today()
    s.stock.filled_history(s.account, "2024/01/01", "20240131")
    lines = module_lines(log)
    assert lines[2][2] in (f"[dealt history] date={before}", f"[dealt history] date={after}")
    assert lines == [
        ("DEBUG", STOCK_INFO, "[margin_quota]"),
        ("DEBUG", STOCK_INFO, "[daytrade_and_stock_info]"),
        ("INFO", ORDER_RESULT, lines[2][2]),
        ("INFO", ORDER_RESULT, "[dealt history] date=2024/01/01"),
    ]
    # the client lines reach the program log too
    assert ("INFO", "client", "[filled] account=" + ACCOUNT_TEXT + ', date=Some("2024/01/01"), '
            'date1=Some("20240131")') in log.program()


# ----- refusals: nothing is sent ------------------------------------------------------

QUERIES = [
    lambda st, a, b: st.get_order_results(a),
    lambda st, a, b: st.get_order_results_detail(a),
    lambda st, a, b: st.order_history(a, "20240101"),
    lambda st, a, b: st.filled_history(a),
    lambda st, a, b: st.batch_order_lists(a),
    lambda st, a, b: st.batch_order_detail(a, b),
    lambda st, a, b: st.margin_quota(a, "2330"),
    lambda st, a, b: st.daytrade_and_stock_info(a, "2330"),
]


def test_refusals(sim_server):
    # A stock account and a futures/options one.
    server_accounts = [
        {"comp": 6460, "ptid": "1234567", "domn": 1, "mode": 0, "chst_25": 0, "name": "甲"},
        {"comp": 6461, "ptid": "7654321", "domn": 2, "mode": 0, "chst_25": 0, "name": "乙"},
    ]
    s = Session(sim_server, server_accounts)
    stock_account, futopt_account = s.accounts
    assert (stock_account.account_type, futopt_account.account_type) == ("stock", "futopt")
    batch = batch_from_list(s)
    st = s.stock
    sent = s.sent()
    log = Logs(s.sdk)
    for query in QUERIES:
        assert result_of(query(st, futopt_account, batch)) == (False, "帳號類別錯誤", None)
    assert s.sent() == sent
    # the entry lines come before the check (the quotas check first); no elapsed-time line
    futopt_text = 'Account { branch_no: "6461", account: "7654321", account_type: "futopt", name: "乙" }'
    assert log.messages() == [
        f"[get_order_results] account={futopt_text}",
        f"[get_order_results] account={futopt_text}",
        f"[order_history] account={futopt_text}, date=20240101, date1=None",
        f"[filled] account={futopt_text}, date=None, date1=None",
        f"[batch order list] account={futopt_text}",
        f"[batch order detail] account={futopt_text}",
    ]
    assert module_lines(log) == []
    s.sdk.logout()
    sent = s.sent()
    for query in QUERIES:
        assert result_of(query(st, stock_account, batch)) == (False, "Not Login Error", None)
        assert result_of(query(st, futopt_account, batch)) == (False, "帳號類別錯誤", None)
    assert s.sent() == sent


def test_refused_calls_log_their_entry_line_only(sim_server):
    s = Session(sim_server)
    batch = batch_from_list(s)
    s.sdk.logout()
    log = Logs(s.sdk)
    for query in QUERIES:
        query(s.stock, s.account, batch)
    assert module_lines(log) == []
    assert log.messages() == [
        f"[get_order_results] account={ACCOUNT_TEXT}",
        f"[get_order_results] account={ACCOUNT_TEXT}",
        f"[order_history] account={ACCOUNT_TEXT}, date=20240101, date1=None",
        f"[filled] account={ACCOUNT_TEXT}, date=None, date1=None",
        f"[batch order list] account={ACCOUNT_TEXT}",
        f"[batch order detail] account={ACCOUNT_TEXT}",
    ]
