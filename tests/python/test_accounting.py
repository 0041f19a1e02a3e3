"""Accounting against the simulated trading server: what each query sends and
where it reads its reply, absent versus empty results, the computed values
(settlement totals, realized summary), the day-trade query that realized gains
ask first for the business date, the result classes and their text forms, and
the failures that come back as results."""

from __future__ import annotations

import datetime
import math
import os
import queue

import pytest

from kestal_velm import BSAction, CoreSDK, OrderType

PID = "A123456789"
BUSINESS_DATE = "20240105"

# The accounts offered at login: the two stock accounts the server offers by
# default and one futures/options account.
ACCOUNTS = [
    {"comp": 6460, "ptid": "1234567", "domn": 1, "mode": 0, "chst_25": 0, "name": "甲"},
    {"comp": 6461, "ptid": "7654321", "domn": 1, "mode": 0, "chst_25": 0, "name": "乙"},
    {"comp": 6462, "ptid": "5555555", "domn": 2, "mode": 0, "chst_25": 0, "name": "丙"},
]

NOT_LOGGED_IN = "Not Login Error"
WRONG_ACCOUNT_TYPE = "帳號類別錯誤"
NO_TARGET = "查無資料"


def parse_failure(text):
    return "回傳格式解析失敗, 原因 " + text + " 請洽所屬營業員"


@pytest.fixture(autouse=True, scope="module")
def log_dir_elsewhere(tmp_path_factory):
    """The SDK writes ./log under the working directory: keep it out of the tree."""
    old = os.getcwd()
    os.chdir(tmp_path_factory.mktemp("cwd"))
    yield
    os.chdir(old)


class Session:
    """A logged-in CoreSDK with its stock and futures/options accounts."""

    def __init__(self, server):
        self.server = server
        server.script("AthMFAAUTHN", records={"XPPPARTYS": {"XPPPARTYS": ACCOUNTS}}, persist=True)
        self.sdk = CoreSDK(server.url)
        events: queue.Queue = queue.Queue()
        self.sdk.set_on_event(lambda code, text: events.put(code))
        cert = server.make_user_cert(PID)
        result = self.sdk.login(PID, "pw", cert["path"], cert["password"])
        assert result.is_success, result.message
        self.stock, _, self.futopt = result.data
        assert (self.stock.account_type, self.futopt.account_type) == ("stock", "futopt")
        while events.get(timeout=10) != "200":
            pass
        self.accounting = self.sdk.accounting
        self.business_date(BUSINESS_DATE)

    def business_date(self, date):
        """The day-trade reply that gives the realized queries their date."""
        gauges = [{"ggno": 1, "symb": "1101", "ggdd": date, "ggso": 5000}]
        self.reply("RepXBIFSINS", {"XBIFSINSS": {"XBIFSINSS": [{"XPIGAUGES": {"XPIGAUGES": gauges}}]}})

    def reply(self, oprn, records=None, **action):
        """Every later request of `oprn` gets these records (or this action)."""
        if records is not None:
            action["records"] = records
        self.server("unscript", oprn=oprn)
        self.server.script(oprn, persist=True, **action)

    def call(self, method, *args):
        """Runs one Accounting method on the stock account; the result."""
        return getattr(self.accounting, method)(self.stock, *args)

    def ok(self, method, *args):
        result = self.call(method, *args)
        assert result.is_success, result.message
        assert result.message is None
        return result.data

    def failed(self, method, *args):
        result = self.call(method, *args)
        assert result.is_success is False and result.data is None
        return result.message

    def bodies(self, oprn):
        return [f["body"] for f in self.server.requests(oprn)]


@pytest.fixture
def session(sim_server):
    s = Session(sim_server)
    yield s
    s.sdk.logout()


# ----- replies ------------------------------------------------------------------------------

INVENTORY_LINE = {
    "date": "20240105", "ptid": "1234567", "comp": 6460, "symb": "2330", "fsno": 0,
    "fsda": 2000, "fsdo": 1000, "fsdr": 1000, "fsdm": 580000, "fsdz": 3000, "fsca": 3000, "fsco": 0,
    "fscr": 0, "fscm": -500,
    "fsde": 15, "fsdb": 10, "fsdv": 10, "fsdn": 5800, "fsdw": 25, "fsce": 25, "fscb": 0, "fscv": 0, "fscn": 0,
}

UNREALIZED_LINE = {
    "date": "20240105", "sett": "1234567", "comp": 6460, "symb": "2330", "losh": 1, "astr": 0,
    "aspr": 50, "asvs": 2147483648, "assh": 1000, "jodo30060": 1200, "joco30060": 0,
}


def inventory_reply(lines):
    return {"XBFTXACC": {"XBBACCFSS": {"XBBACCFSS": lines}}}


def unrealized_reply(lines):
    return {"XBBASLDRS": {"XBBASLDRS": [{"XBBASSETS": {"XBBASSETS": lines}}]}}


def realized_line(symb, losh, qty, price, profit=None, loss=None, **extra):
    return {"date": BUSINESS_DATE, "comp": 6460, "sett": "1234567", "symb": symb, "losh": losh,
            "opsh": qty, "oppr": price, "astr": 0,
            "XBBOPAST": [{"jodo10060": profit, "joco10060": loss}], **extra}


def realized_reply(lines):
    return {"XBBOPACCS": {"XBBOPACCS": [{"XBBOPRNSS": {"XBBOPRNSS": lines}}]}}


def settlement_day(date, *records):
    return {"date": date, "XBBOPLDRS": {"XBBOPLDRS": list(records)}}


def settlement_reply(*days, comp=6460):
    return {"XBBOPACCS": {"ptid": "1234567", "comp": comp, "XBBOPACCS": list(days)}}


MAINTENANCE_LINE = {
    "symb": "2330", "cixx": "A0001", "txtr": 3, "txsh": 1000, "m2mp": 66, "txpr": 60.5, "dbpr": None,
    "dbba": 1.5, "crpr": 36000, "m2tp": 166.0, "dbtx": 0.00001, "crif": 12, "dbif": None,
}


def maintenance_block(**changes):
    block = {"scvd": "20231018", "ptid": "1234567", "comp": 6460, "dbor": 1000000, "cror": 0,
             "dbpr": 154000, "dbba": None, "crpr": 600000, "scrn": 166,
             "XPXFSINSS": {"XPXFSINSS": [MAINTENANCE_LINE]}}
    block.update(changes)
    return {"XPXFIAST": block}


BALANCE = {"comp": 6460, "sett": "1234567", "curr": "TWD", "dbor": 1000, "dbpr": 800}


def bank_reply(records):
    return {"XBBASLDRS": {"XBBASLDRS": [{"XBBASLDRS": {"XBBASLDRS": records}}]}}


# ----- the class and its methods ---------------------------------------------------------------

METHODS = [
    ("unrealized_gains_and_loses", "($self, account)", "Check your unrealized gain and loss detail"),
    ("realized_gains_and_loses", "($self, account)", "Check account realized gain and loss detail"),
    ("realized_gains_and_loses_summary", "($self, account)", "Check account realized gain and loss summary"),
    ("query_settlement", "($self, account, range)", "Check account’s settlement amount"),
    ("maintenance", "($self, account)", "Check account’s maintenance data"),
    ("inventories", "($self, account)", "Check your inventories data and transactions record"),
    ("bank_remain", "($self, account)", "Query bank remains balance"),
]


def test_method_table(session):
    cls = type(session.accounting)
    assert [n for n in vars(cls) if not n.startswith("__")] == [m[0] for m in METHODS]
    for name, signature, first_line in METHODS:
        method = getattr(cls, name)
        assert method.__text_signature__ == signature, name
        assert method.__doc__.split("\n")[0] == first_line, name
        assert "\nArgs:\n" in method.__doc__ and "\nReturn:\n" in method.__doc__, name
    assert "`0d` and `3d`" in cls.query_settlement.__doc__


# ----- requests -------------------------------------------------------------------------------

COMMON = {"comp": "6460", "sett": "1234567", "domn": "1", "sbdm": "0", "clerk": "32800", "_json": 1}


@pytest.mark.parametrize("method, args, oprn, intf, payload", [
    ("inventories", (), "WktXBFTXAcc", "ICPXBF", {"lino": "0", "sess": "0", "txcp": "IK1SBB"}),
    ("unrealized_gains_and_loses", (), "RepXBBASLDR", "ICPXBB", {"_oxtp": "301", "asac": "0"}),
    ("bank_remain", (), "RepXBBASLDR", "ICPXBB", {"asac": "0", "txcp": "-"}),
    ("maintenance", (), "MTMXPXFIAST", "XCPRAL", {"mode": "0", "txcp": "1001", "asac": "0", "ptid": "1234567"}),
    ("query_settlement", ("3d",), "RepXBBOPLDR", "ICPXBB", {"_oxtp": "300", "asac": "0", "peri": "5"}),
    ("realized_gains_and_loses", (), "RepXBBOPLDR", "ICPXBB",
     {"_oxtp": "301", "asac": "0", "peri": "9", "agld": BUSINESS_DATE, "date": BUSINESS_DATE}),
    ("realized_gains_and_loses_summary", (), "RepXBBOPLDR", "ICPXBB",
     {"_oxtp": "301", "asac": "0", "peri": "9", "agld": BUSINESS_DATE, "date": BUSINESS_DATE}),
])
def test_each_query_sends_its_payload_with_the_account(session, method, args, oprn, intf, payload):
    session.call(method, *args)
    (frame,) = session.server.requests(oprn)
    assert frame["header"]["_intf"] == intf
    assert frame["body"] == {**COMMON, **payload}
    assert "_sigs" not in frame["body"]


@pytest.mark.parametrize("range_, peri", [
    ("3d", "5"), ("0d", "0"), ("1d", "0"), ("3D", "0"), ("3d ", "0"), ("", "0"),
])
def test_settlement_range_is_sent_as_its_period(session, range_, peri):
    session.reply("RepXBBOPLDR", settlement_reply())
    assert session.ok("query_settlement", range_).details == []
    assert session.accounting.query_settlement(account=session.stock, range=range_).is_success
    assert [b["peri"] for b in session.bodies("RepXBBOPLDR")] == [peri, peri]


def test_realized_queries_ask_the_business_date_first(session):
    # The server's business date, not the machine's, goes into the request.
    session.business_date("20231229")
    session.reply("RepXBBOPLDR", realized_reply([]))
    assert session.ok("realized_gains_and_loses") == []
    assert session.ok("realized_gains_and_loses_summary") == []
    ops = [f["oprn"] for f in session.server.requests() if f["oprn"] in ("RepXBIFSINS", "RepXBBOPLDR")]
    assert ops == ["RepXBIFSINS", "RepXBBOPLDR"] * 2
    assert [b["symb"] for b in session.bodies("RepXBIFSINS")] == ["1101", "1101"]
    assert [(b["agld"], b["date"]) for b in session.bodies("RepXBBOPLDR")] == [("20231229", "20231229")] * 2


@pytest.mark.parametrize("method", ["realized_gains_and_loses", "realized_gains_and_loses_summary"])
def test_a_failed_business_date_query_is_the_failure_and_nothing_more_is_sent(session, method):
    session.reply("RepXBIFSINS", {})
    assert session.failed(method) == NO_TARGET
    session.reply("RepXBIFSINS", status={"code": 1, "cause": "非營業日"})
    assert session.failed(method) == "非營業日"
    assert session.bodies("RepXBBOPLDR") == []


# ----- absent and empty -----------------------------------------------------------------------

@pytest.mark.parametrize("method, oprn, records", [
    ("inventories", "WktXBFTXAcc", {}),
    ("inventories", "WktXBFTXAcc", {"XBFTXACC": None}),
    ("inventories", "WktXBFTXAcc", {"XBFTXACC": {"XBBACCFSS": {}}}),
    ("inventories", "WktXBFTXAcc", inventory_reply([])),
    ("unrealized_gains_and_loses", "RepXBBASLDR", {}),
    ("unrealized_gains_and_loses", "RepXBBASLDR", {"XBBASLDRS": None}),
    ("unrealized_gains_and_loses", "RepXBBASLDR", {"XBBASLDRS": {"XBBASLDRS": []}}),
    ("unrealized_gains_and_loses", "RepXBBASLDR", unrealized_reply([])),
    ("realized_gains_and_loses", "RepXBBOPLDR", {}),
    ("realized_gains_and_loses", "RepXBBOPLDR", {"XBBOPACCS": {"XBBOPACCS": []}}),
    ("realized_gains_and_loses", "RepXBBOPLDR", realized_reply([])),
    ("realized_gains_and_loses_summary", "RepXBBOPLDR", {}),
    ("realized_gains_and_loses_summary", "RepXBBOPLDR", {"XBBOPACCS": None}),
    ("realized_gains_and_loses_summary", "RepXBBOPLDR", realized_reply([])),
])
def test_absent_and_empty_lists_are_empty_results(session, method, oprn, records):
    session.reply(oprn, records)
    data = session.ok(method)
    assert type(data) is list and data == []


@pytest.mark.parametrize("method, args, oprn, records, message", [
    ("query_settlement", ("0d",), "RepXBBOPLDR", {}, NO_TARGET),
    ("query_settlement", ("0d",), "RepXBBOPLDR", {"XBBOPACCS": {"comp": 6460, "XBBOPACCS": []}}, NO_TARGET),
    ("maintenance", (), "MTMXPXFIAST", {}, NO_TARGET),
    ("maintenance", (), "MTMXPXFIAST", {"XPXFIAST": None}, NO_TARGET),
    ("bank_remain", (), "RepXBBASLDR", {}, NO_TARGET),
    ("bank_remain", (), "RepXBBASLDR", bank_reply([]), NO_TARGET),
])
def test_absent_records_are_failures(session, method, args, oprn, records, message):
    session.reply(oprn, records)
    assert session.failed(method, *args) == message


def test_an_empty_settlement_day_list_is_an_empty_result(session):
    session.reply("RepXBBOPLDR", settlement_reply())
    data = session.ok("query_settlement", "0d")
    assert data.details == []
    assert str(data).endswith('    details: [],\n}')


# ----- inventories ------------------------------------------------------------------------------

INVENTORY_TEXT = """Inventory {
    date: "20240105",
    account: "1234567",
    branch_no: "6460",
    stock_no: "2330",
    order_type: Stock,
    lastday_qty: 2000,
    buy_qty: 1000,
    buy_filled_qty: 1000,
    buy_value: 580000,
    today_qty: 3000,
    tradable_qty: 3000,
    sell_qty: 0,
    sell_filled_qty: 0,
    sell_value: -500,
    odd: InventoryOdd {
        lastday_qty: 15,
        buy_qty: 10,
        buy_filled_qty: 10,
        buy_value: 5800,
        today_qty: 25,
        tradable_qty: 25,
        sell_qty: 0,
        sell_filled_qty: 0,
        sell_value: 0,
    },
}"""


def test_inventories_read_every_line_with_its_odd_lots(session):
    margin = dict(INVENTORY_LINE, symb="2454", fsno=3)
    session.reply("WktXBFTXAcc", inventory_reply([INVENTORY_LINE, margin, dict(INVENTORY_LINE, fsno=13)]))
    stock, margin_inv, unsupported = session.ok("inventories")
    assert type(stock).__name__ == "Inventory" and type(stock.odd).__name__ == "InventoryOdd"
    assert str(stock) == repr(stock) == INVENTORY_TEXT
    assert len(INVENTORY_TEXT.split("\n")) == 27
    assert stock.order_type == OrderType.Stock and stock.order_type is not OrderType.Stock
    assert (stock.odd.lastday_qty, stock.odd.buy_value, stock.sell_value) == (15, 5800, -500)
    assert stock.odd is not stock.odd
    assert str(stock.odd).startswith("<builtins.InventoryOdd object at ")
    # Odd lots belong to plain stock positions only.
    assert (margin_inv.stock_no, margin_inv.order_type, margin_inv.lastday_qty) == ("2454", OrderType.Margin, 2000)
    assert [getattr(margin_inv.odd, n) for n in ("lastday_qty", "buy_value", "tradable_qty")] == [0, 0, 0]
    assert unsupported.order_type == OrderType.UnSupported
    with pytest.raises(AttributeError):
        stock.today_qty = 0
    with pytest.raises(AttributeError):
        stock.odd.buy_qty = 1


@pytest.mark.parametrize("records, message", [
    (inventory_reply([INVENTORY_LINE, {k: v for k, v in INVENTORY_LINE.items() if k != "fscn"}]),
     parse_failure("missing field `fscn`")),
    (inventory_reply([dict(INVENTORY_LINE, fsda=12.0)]), parse_failure("invalid type: floating point `12`, expected i32")),
    (inventory_reply([dict(INVENTORY_LINE, comp="6460")]), parse_failure('invalid type: string "6460", expected f64')),
    (inventory_reply([[INVENTORY_LINE["date"]]]), parse_failure("invalid type: sequence, expected struct InventoryInner")),
    (inventory_reply({"0": INVENTORY_LINE}), parse_failure("invalid type: map, expected a sequence")),
])
def test_an_inventory_line_that_does_not_read_fails_the_query(session, records, message):
    session.reply("WktXBFTXAcc", records)
    assert session.failed("inventories") == message


# ----- unrealized gains -------------------------------------------------------------------------

UNREALIZED_TEXT = """UnrealizedData {
    date: "20240105",
    branch_no: "6460",
    account: "1234567",
    stock_no: "2330",
    buy_sell: Buy,
    order_type: Stock,
    cost_price: 50.0,
    tradable_qty: 2147483648,
    today_qty: 1000,
    unrealized_profit: 1200,
    unrealized_loss: 0,
}"""


def test_unrealized_gains_read_the_first_service_entry(session):
    by_position = ["20240105", "1234567", 6460.5, "2454", 2, 3, 48.8, 1, 2, -3, 4]
    records = unrealized_reply([UNREALIZED_LINE, by_position])
    records["XBBASLDRS"]["XBBASLDRS"].append({"XBBASSETS": {"XBBASSETS": [UNREALIZED_LINE]}})
    session.reply("RepXBBASLDR", records)
    first, second = session.ok("unrealized_gains_and_loses")
    assert str(first) == repr(first) == UNREALIZED_TEXT
    assert [n for n in vars(type(first)) if not n.startswith("__")][:3] == ["date", "account", "branch_no"]
    assert (second.branch_no, second.buy_sell, second.order_type, second.cost_price) == (
        "6460.5", BSAction.Sell, OrderType.Margin, 48.8)
    assert isinstance(first.cost_price, float) and first.tradable_qty == 2**31


@pytest.mark.parametrize("records, message", [
    (unrealized_reply([dict(UNREALIZED_LINE, jodo30060=2**31)]),
     parse_failure("invalid value: integer `2147483648`, expected i32")),
    (unrealized_reply([dict(UNREALIZED_LINE, aspr="50")]), parse_failure('invalid type: string "50", expected f64')),
    (unrealized_reply([list(UNREALIZED_LINE.values())[:10]]),
     parse_failure("invalid length 10, expected struct Unrealized with 11 elements")),
])
def test_an_unrealized_line_that_does_not_read_fails_the_query(session, records, message):
    session.reply("RepXBBASLDR", records)
    assert session.failed("unrealized_gains_and_loses") == message


def test_an_unrealized_reply_that_is_no_record_gives_the_readers_text(session):
    session.reply("RepXBBASLDR", reply="x")
    assert session.failed("unrealized_gains_and_loses") == 'invalid type: string "x", expected struct UnrealizedResponse'


# ----- realized gains ---------------------------------------------------------------------------

REALIZED_TEXT = """Realized {
    date: "20240105",
    branch_no: "6460",
    account: "1234567",
    stock_no: "2330",
    buy_sell: Buy,
    filled_qty: 1000,
    filled_price: 580.0,
    order_type: Stock,
    realized_profit: 500,
    realized_loss: 20,
}"""


def test_realized_lines_take_the_first_profit_entry(session):
    line = realized_line("2330", 1, 1000, 580, 500, 20)
    line["XBBOPAST"].append({"jodo10060": 9})
    session.reply("RepXBBOPLDR", realized_reply([line, realized_line("2454", 101, 5, 12.35), dict(
        realized_line("3008", 2, 1, 1), XBBOPAST=[])]))
    first, nulls, no_detail = session.ok("realized_gains_and_loses")
    assert str(first) == repr(first) == REALIZED_TEXT
    assert (nulls.buy_sell, nulls.filled_price, nulls.realized_profit, nulls.realized_loss) == (
        BSAction.UnSupported, 12.35, 0, 0)
    assert (no_detail.realized_profit, no_detail.realized_loss) == (0, 0)


@pytest.mark.parametrize("line, message", [
    (realized_line("2330", 1, 2**31, 1), "invalid value: integer `2147483648`, expected i32"),
    (realized_line("2330", 1, 1.0, 1), "invalid type: floating point `1`, expected i32"),
    (realized_line("2330", 1, 1, 1, comp="6460"), 'invalid type: string "6460", expected f64'),
])
@pytest.mark.parametrize("method", ["realized_gains_and_loses", "realized_gains_and_loses_summary"])
def test_a_realized_line_that_does_not_read_fails_both_queries(session, method, line, message):
    session.reply("RepXBBOPLDR", realized_reply([realized_line("2330", 1, 1, 1), line]))
    assert session.failed(method) == parse_failure(message)


SUMMARY_TEXT = """RealizedSummary {
    start_date: "20240105",
    end_date: "20240105",
    branch_no: "6460",
    account: "1234567",
    stock_no: "2330",
    buy_sell: Buy,
    order_type: Stock,
    filled_qty: 3000,
    filled_avg_price: 520.0,
    realized_profit_and_loss: 2000,
}"""


def test_realized_summary_groups_in_the_order_first_seen(session):
    session.reply("RepXBBOPLDR", realized_reply([
        realized_line("2454", 2, 10, 1e16, 0, 5),
        realized_line("2330", 1, 1000, 500.0, 3000, 0),
        realized_line("2330", 1, 2000, 530.0, 0, 1000, comp=6461, sett="7654321"),
        realized_line("2330", 2, 1000, 540.0, 100),
        realized_line("3008", 1, 5, 100.0), realized_line("3008", 1, -5, 100.0),
        realized_line("2603", 1, 0, 0.00005),
    ]))
    summaries = session.ok("realized_gains_and_loses_summary")
    assert [(s.stock_no, s.buy_sell) for s in summaries] == [
        ("2454", BSAction.Sell), ("2330", BSAction.Buy), ("2330", BSAction.Sell), ("3008", BSAction.Buy),
        ("2603", BSAction.Buy)]
    large, buy, sell, zero, tiny = summaries
    assert str(buy) == repr(buy) == SUMMARY_TEXT
    assert (sell.filled_qty, sell.filled_avg_price, sell.realized_profit_and_loss) == (1000, 540.0, 100)
    assert "    filled_avg_price: 1e16,\n" in str(large) and large.realized_profit_and_loss == -5
    # A group whose quantities add up to nothing has no average, and is no failure.
    assert math.isnan(zero.filled_avg_price) and "    filled_avg_price: NaN,\n" in str(zero)
    assert math.isnan(tiny.filled_avg_price)


def test_realized_summary_refuses_a_quantity_sum_beyond_its_range(session):
    session.reply("RepXBBOPLDR", realized_reply([
        realized_line("2330", 1, 2**31 - 1, 1), realized_line("2330", 2, 1, 1), realized_line("2330", 1, 1, 1)]))
    assert session.failed("realized_gains_and_loses_summary") == parse_failure(
        "the realized filled quantity of 2330 Buy Stock is out of the i32 range")
    # The lines themselves are fine.
    assert len(session.ok("realized_gains_and_loses")) == 3


def test_a_realized_reply_that_is_no_record_gives_the_readers_text(session):
    session.reply("RepXBBOPLDR", reply=7)
    for method in ("realized_gains_and_loses", "realized_gains_and_loses_summary"):
        assert session.failed(method) == "invalid type: integer `7`, expected struct RealizedResponse"


# ----- settlement -------------------------------------------------------------------------------

TRADE_DAY = {"setd": "20240109", "cror1": 735500, "crtx10": 313, "cror1000": 1429513, "crtx20": 0,
             "dbor1": 770500, "crmx10": 320, "dbor1000": 0, "crmx20": 2309, "curr": "TWD"}

SETTLEMENT_TEXT = """SettlementData {
    account: AccountRes {
        branch_no: "6460",
        account: "1234567",
    },
    details: [
        Settlement {
            date: "20240105",
            settlement_date: "20240109",
            buy_value: 735500,
            buy_fee: 313,
            buy_settlement: -1429513,
            buy_tax: 0,
            sell_value: 770500,
            sell_fee: 320,
            sell_settlement: 0,
            sell_tax: 2309,
            total_bs_value: 1506000,
            total_fee: 633,
            total_tax: 2309,
            total_settlement_amount: -1429513,
            currency: "TWD",
        },
        Settlement {
            date: "20240108",
            settlement_date: "20240110",
            buy_value: None,
            buy_fee: None,
            buy_settlement: None,
            buy_tax: None,
            sell_value: None,
            sell_fee: None,
            sell_settlement: None,
            sell_tax: None,
            total_bs_value: 0,
            total_fee: 0,
            total_tax: 0,
            total_settlement_amount: 0,
            currency: None,
        },
    ],
}"""


def test_settlement_negates_the_buy_side_and_adds_up_the_totals(session):
    session.reply("RepXBBOPLDR", settlement_reply(
        settlement_day("20240105", TRADE_DAY, dict(TRADE_DAY, cror1=1)),
        settlement_day("20240108", {"setd": "20240110"}),
        {"date": "20240109"}, settlement_day("20240110")))
    data = session.ok("query_settlement", "3d")
    trade, bare, no_list, empty_list = data.details
    assert (trade.buy_settlement, trade.sell_settlement, trade.total_bs_value, trade.total_fee,
            trade.total_tax, trade.total_settlement_amount) == (-1429513, 0, 1506000, 633, 2309, -1429513)
    assert (bare.buy_value, bare.total_bs_value, bare.total_settlement_amount) == (None, 0, 0)
    for day in (no_list, empty_list):
        assert all(getattr(day, n) is None for n in NO_AMOUNTS), day.date
    # The days as the text form shows them (the second record of a day is not used).
    session.reply("RepXBBOPLDR", settlement_reply(settlement_day("20240105", TRADE_DAY),
                                                  settlement_day("20240108", {"setd": "20240110"})))
    data = session.ok("query_settlement", "0d")
    assert str(data) == repr(data) == SETTLEMENT_TEXT


NO_AMOUNTS = ["settlement_date", "buy_value", "buy_fee", "buy_settlement", "buy_tax", "sell_value", "sell_fee",
              "sell_settlement", "sell_tax", "total_bs_value", "total_fee", "total_tax", "total_settlement_amount",
              "currency"]


def test_settlement_account_is_a_class_of_its_own_named_account(session):
    session.reply("RepXBBOPLDR", settlement_reply(comp=-5))
    data = session.ok("query_settlement", "0d")
    account = data.account
    assert type(account).__name__ == "Account" and type(account) is not type(session.stock)
    assert (account.branch_no, account.account) == ("-5", "1234567")
    assert data.account is not account
    assert str(account).startswith("<builtins.Account object at ")
    assert [n for n in vars(type(account)) if not n.startswith("__")] == ["branch_no", "account"]
    with pytest.raises(TypeError, match="account"):
        session.accounting.bank_remain(account)
    assert session.bodies("RepXBBASLDR") == []


@pytest.mark.parametrize("day, message", [
    # An amount that does not read fails the query, never quietly empties the day.
    (settlement_day("20240105", dict(TRADE_DAY, cror1=100.0)), "invalid type: floating point `100`, expected i64"),
    (settlement_day("20240105", TRADE_DAY, dict(TRADE_DAY, crtx10="313")), 'invalid type: string "313", expected i64'),
    ({"XBBOPLDRS": None}, "missing field `date`"),
    # Sums and the negation never wrap.
    (settlement_day("20240105", dict(TRADE_DAY, cror1=2**63 - 1, dbor1=1)),
     "the settlement total_bs_value (cror1 + dbor1) of 20240105 is out of the i64 range"),
    (settlement_day("20240105", dict(TRADE_DAY, cror1000=-2**63)),
     "the settlement buy_settlement (-cror1000) of 20240105 is out of the i64 range"),
    (settlement_day("20240105", dict(TRADE_DAY, dbor1000=-2**63, cror1000=1)),
     "the settlement total_settlement_amount (dbor1000 - cror1000) of 20240105 is out of the i64 range"),
])
def test_a_settlement_day_that_does_not_read_or_overflows_fails_the_query(session, day, message):
    session.reply("RepXBBOPLDR", settlement_reply(settlement_day("20240104"), day))
    assert session.failed("query_settlement", "0d") == parse_failure(message)


def test_settlement_reply_that_is_no_record_gives_the_readers_text(session):
    session.reply("RepXBBOPLDR", reply="x")
    assert session.failed("query_settlement", "0d") == 'invalid type: string "x", expected struct SettlementResponse'
    session.reply("RepXBBOPLDR", {"XBBOPACCS": {"ptid": "1", "comp": 6460.5, "XBBOPACCS": []}})
    assert session.failed("query_settlement", "0d") == parse_failure(
        "/comp: invalid type: floating point `6460.5`, expected i64")


def test_settlement_arguments(session):
    with pytest.raises(TypeError):
        session.accounting.query_settlement(session.stock)
    with pytest.raises(TypeError, match="range"):
        session.accounting.query_settlement(session.stock, 3)
    assert session.bodies("RepXBBOPLDR") == []


# ----- maintenance ------------------------------------------------------------------------------

MAINTENANCE_TEXT = """MaintenanceData {
    date: "20231018",
    branch_no: "6460",
    account: "1234567",
    maintenance_summary: MaintenanceSummary {
        margin_value: 1000000,
        shortsell_value: 0,
        shortsell_margin: 154000,
        collateral: None,
        margin_loan_amt: 600000,
        maintenance_ratio: 166.0,
    },
    maintenance_detail: [
        MaintenanceDetail {
            stock_no: "2330",
            order_no: "A0001",
            order_type: Margin,
            quantity: 1000,
            price: 66,
            cost_price: 60.5,
            shortsell_margin: None,
            collateral: 1.5,
            margin_loan_amt: 36000,
            maintenance_ratio: 166,
            collateral_interest: 0.00001,
            margin_interest: 12,
            shortsell_interest: None,
        },
    ],
}"""


def test_maintenance_reads_header_summary_and_details(session):
    session.reply("MTMXPXFIAST", maintenance_block())
    data = session.ok("maintenance")
    assert str(data) == repr(data) == MAINTENANCE_TEXT
    summary, (detail,) = data.maintenance_summary, data.maintenance_detail
    assert type(summary).__name__ == "MaintenanceSummary" and summary is not data.maintenance_summary
    assert (summary.shortsell_margin, summary.collateral, summary.maintenance_ratio) == (154000, None, 166.0)
    assert isinstance(summary.maintenance_ratio, float)
    assert (detail.order_type, detail.price, detail.shortsell_margin) == (OrderType.Margin, 66.0, None)
    assert data.maintenance_detail is not data.maintenance_detail
    assert str(detail).startswith("<builtins.MaintenanceDetail object at ")


def test_maintenance_header_falls_back_to_the_account_and_today(session):
    block = maintenance_block(XPXFSINSS={})
    for key in ("scvd", "ptid", "comp"):
        del block["XPXFIAST"][key]
    session.reply("MTMXPXFIAST", block)
    data = session.ok("maintenance")
    today = datetime.datetime.now().strftime("%Y%m%d")
    assert (data.date, data.branch_no, data.account, data.maintenance_detail) == (today, "6460", "1234567", [])
    assert "    maintenance_detail: [],\n" in str(data)


@pytest.mark.parametrize("records, message", [
    # A summary that is not there is refused, not shown as an account of zeros.
    ({"XPXFIAST": {}}, "Maintenance Data Format Error"),
    (maintenance_block(scrn=None), "Maintenance Data Format Error"),
    (maintenance_block(dbor="1000000"), "Maintenance Data Format Error"),
    (maintenance_block(XPXFSINSS={"XPXFSINSS": [{"symb": "2330", "cixx": "A1"}]}), parse_failure("missing field `txtr`")),
    (maintenance_block(XPXFSINSS={"XPXFSINSS": [dict(MAINTENANCE_LINE, txsh=1000.5)]}),
     parse_failure("invalid type: floating point `1000.5`, expected i64")),
    (maintenance_block(XPXFSINSS={"XPXFSINSS": None}), parse_failure("invalid type: null, expected a sequence")),
    (maintenance_block(comp="6460"), parse_failure('/comp: invalid type: string "6460", expected i64')),
])
def test_maintenance_failures(session, records, message):
    session.reply("MTMXPXFIAST", records)
    assert session.failed("maintenance") == message


def test_maintenance_detail_with_a_null_order_type_has_none(session):
    session.reply("MTMXPXFIAST", maintenance_block(
        XPXFSINSS={"XPXFSINSS": [{"symb": "2330", "cixx": "A1", "txtr": None}]}))
    (detail,) = session.ok("maintenance").maintenance_detail
    assert detail.order_type is None and detail.quantity is None and detail.price is None


def test_maintenance_reply_that_is_no_record_is_an_empty_response(session):
    session.reply("MTMXPXFIAST", reply="x")
    assert session.failed("maintenance") == "Empty response"


# ----- bank balance -----------------------------------------------------------------------------

def test_bank_remain_is_the_first_record(session):
    session.reply("RepXBBASLDR", bank_reply([BALANCE, dict(BALANCE, curr="USD")]))
    balance = session.ok("bank_remain")
    assert str(balance) == repr(balance) == (
        'BankRemain {\n    branch_no: "6460",\n    account: "1234567",\n    currency: "TWD",\n'
        '    balance: 1000,\n    available_balance: 800,\n}')


@pytest.mark.parametrize("records, message", [
    # Every record must read, though only the first is returned; the reader's text alone.
    (bank_reply([BALANCE, {k: v for k, v in BALANCE.items() if k != "dbpr"}]), "missing field `dbpr`"),
    (bank_reply([dict(BALANCE, dbor=1234.0)]), "invalid type: floating point `1234`, expected i64"),
])
def test_bank_remain_failures(session, records, message):
    session.reply("RepXBBASLDR", records)
    assert session.failed("bank_remain") == message


# ----- failures common to every query --------------------------------------------------------------

ALL_CALLS = [(m[0], ("0d",) if m[0] == "query_settlement" else ()) for m in METHODS]


def test_a_futopt_account_is_refused_by_every_query(session):
    before = len(session.server.requests())
    for method, args in ALL_CALLS:
        result = getattr(session.accounting, method)(session.futopt, *args)
        assert (result.is_success, result.message, result.data) == (False, WRONG_ACCOUNT_TYPE, None), method
    assert len(session.server.requests()) == before


def test_every_query_needs_a_login(session):
    session.sdk.logout()
    for method, args in ALL_CALLS:
        assert session.failed(method, *args) in (NOT_LOGGED_IN,), method
