"""The eight order-changing Stock calls against the simulated server: the
requests they sign and send, the order check and the change checks that
refuse before anything is sent, the account and login checks, the batch
limit and key numbering, the custom-field cut and its event, reading the
reply, the wait for it without the interpreter lock or the SDK lock, and
the elapsed-time line of the client log. Then the ModifyPrice and
ModifyQuantity objects and their two makers."""

from __future__ import annotations

import json
import os
import queue
import re
import threading
from pathlib import Path
from types import SimpleNamespace

import pytest

import kestal_velm
from kestal_velm import BSAction, CoreSDK, MarketType, Order, OrderType, PriceType, TimeInForce
from conftest import lines_up_to, log_mark
from sim_server import ThreadedSimServer, replies

PID = "A123456789"

# Keys that every order change sends besides its own: "_json", the stock
# common part as stored after a password login, and the account.
COMMON = {"_json": 1, "domn": "1", "sbdm": "0", "clerk": "32800", "comp": "6460", "sett": "1234567"}
SIGNATURE_KEYS = ("_sign", "_sigs", "_sigf")

SINGLE_CALLS = ["place_order", "cancel_order", "modify_price", "modify_quantity"]
BATCH_CALLS = ["batch_place_order", "batch_modify_quantity", "batch_modify_price", "batch_cancel_order"]
EIGHT_CALLS = SINGLE_CALLS + BATCH_CALLS

NOT_LOGGED_IN = "Not Login Error"
WRONG_ACCOUNT = "帳號類別錯誤"
CANNOT_MODIFY = "此單無法進行刪改，請使用委託查詢此單狀態"
CONNECTION_CLOSED = "Unable to make method calls because underlying connection is closed"
NO_DATA = "查無資料"
PARSE_FAILURE = re.compile(r"^回傳格式解析失敗, 原因 .+ 請洽所屬營業員$")
BATCH_LIMIT = ("Exceeded the maximum limit for batch orders per order. Please reduce the number of "
               "orders in the batch order. Max of 100 orders.")
UNSUPPORTED = "No UnSupported or UnDefined type"
UNIT = "Quantity must be multiply of 1000, input is {}"
ODD = "Quantity must < 1000, input is {}"
EXCEED = "Quantity must small or equal to 499000, input is {}"
PRICE_FORMAT = "Price should be numbers, input is {}"
HAVE_PRICE = "Price should be empty"

# A standing order as the server pushes it: what cancel_order and the makers start from.
STANDING = {
    "_oxtp": 0, "domn": 1, "date": "20240719", "lino": 0, "sess": 0, "txse": "00042", "comp": 6460,
    "sett": "1234567", "comm": "x0042", "asty": 0, "mark": "T", "symb": "2330", "losh": 1, "txpt": 0,
    "txpr": 580.0, "txsh": 2000, "txcn": 0, "txst": 10, "ttst": 0, "txtr": 0, "txun": 1000,
    "tttm": "093015123",
}

# The two kinds of account a login offers: stock and futures/options.
ACCOUNTS = [
    {"comp": 6460, "ptid": "1234567", "domn": 1, "mode": 0, "chst_25": 0, "name": "現貨"},
    {"comp": 6460, "ptid": "2222222", "domn": 2, "mode": 0, "chst_25": 0, "name": "期權"},
]

# A custom field of 11 bytes on an order that passes: cut and announced.
MARKER = "marker-0001"


def truncation_text(whole):
    """The text of the "400" event about a cut custom field."""
    return (f"[委託單資訊] 自訂欄位長度超過10位元，您的文字[{whole}]，"
            "系統將進行自動截取；請檢視自訂欄位的長度。")


@pytest.fixture(autouse=True, scope="module")
def log_dir_elsewhere(tmp_path_factory):
    """The SDK writes ./log under the working directory: keep it out of the tree."""
    old = os.getcwd()
    os.chdir(tmp_path_factory.mktemp("cwd"))
    yield
    os.chdir(old)


# ----- orders, sessions and what the server saw ------------------------------------------


def order(**changes):
    """A Common limit order that passes the order check, with changes."""
    fields = dict(buy_sell=BSAction.Buy, symbol="2330", quantity=1000, market_type=MarketType.Common,
                  price_type=PriceType.Limit, time_in_force=TimeInForce.ROD, order_type=OrderType.Stock,
                  price="580")
    fields.update(changes)
    return Order(**fields)


def changed(obj, **attributes):
    """The object after assigning the attributes."""
    for name, value in attributes.items():
        setattr(obj, name, value)
    return obj


def numbered(position, keys):
    """The keys of one batch entry, each followed by the entry's position."""
    return {f"{key}{position}": value for key, value in keys.items()}


def without_signature(body):
    return {k: v for k, v in body.items() if k not in SIGNATURE_KEYS}


def signed_text(body):
    """What the signature covers: the values in key order joined by ","; texts
    as they are, every other value as its compact JSON text."""
    return ",".join(v if isinstance(v, str) else json.dumps(v, separators=(",", ":"), ensure_ascii=False)
                    for _, v in sorted(body.items()))


def result_of(r):
    """(is_success, message, data) with the invariants of a result checked."""
    assert type(r).__name__ == "CustomReturnType"
    if r.is_success:
        assert r.message is None
    else:
        assert r.data is None and isinstance(r.message, str)
    return r.is_success, r.message, r.data


class Session:
    """A CoreSDK logged in to the simulated server; the events and the order
    notices it receives queue up."""

    def __init__(self, server, cert, accounts=None):
        self.server = server
        self.cert = cert
        self.events: queue.Queue = queue.Queue()
        self.notices: queue.Queue = queue.Queue()
        self.sdk = CoreSDK(server.url)
        self.sdk.set_on_event(lambda code, text: self.events.put((code, text)))
        self.sdk.set_on_order(lambda text, record: self.notices.put(record))
        if accounts is not None:
            # every step of the login answers with these accounts
            server.script("AthMFAAUTHN", persist=True, records={"XPPPARTYS": {"XPPPARTYS": accounts}})
        login = self.sdk.login(PID, "pw", cert["path"], cert["password"])
        assert login.is_success, login
        if accounts is not None:
            server("unscript", oprn="AthMFAAUTHN")
        self.accounts = login.data
        self.account = login.data[0]
        self.stock = self.sdk.stock
        while self.next_event()[0] != "200":
            pass

    def next_event(self):
        return self.events.get(timeout=10)

    def requests(self, oprn=None):
        return self.server.requests(oprn)

    def pushed_order(self, **changes):
        """An OrderResult made by the SDK from a pushed order notice."""
        self.server.push("order", body=dict(STANDING, **changes))
        return self.notices.get(timeout=10)

    def kit(self):
        """Valid arguments for each of the eight calls."""
        standing = self.pushed_order()
        return SimpleNamespace(
            order=order(), result=standing, result2=self.pushed_order(txse="00043", comm="x0043"),
            price=self.stock.make_modify_price_obj(standing, "66"),
            quantity=self.stock.make_modify_quantity_obj(standing, 2000))

    def call(self, name, *args, **kwargs):
        return getattr(self.stock, name)(self.account, *args, **kwargs)


def valid_args(name, kit):
    return {
        "place_order": (kit.order,), "cancel_order": (kit.result,), "modify_price": (kit.price,),
        "modify_quantity": (kit.quantity,), "batch_place_order": ([kit.order],),
        "batch_modify_quantity": ([kit.quantity],), "batch_modify_price": ([kit.price],),
        "batch_cancel_order": ([kit.result],),
    }[name]


def oprn_of(name):
    return "BatXBFTXOrd" if name.startswith("batch_") else "SetXBFTXOrd"


def assert_quiet_since(s, before):
    """Nothing was sent and no event raised since `before` requests had gone out.

    Shown by a valid order with an over-long custom field sent now: requests
    leave in order on the one connection and events arrive in order, so once
    its reply is back its request must be the only new one and its cut the
    next event."""
    placed = s.stock.place_order(s.account, order(user_def=MARKER))
    assert placed.is_success, placed.message
    assert [(f["oprn"], f["body"].get("clor")) for f in s.requests()[before:]] == [
        ("SetXBFTXOrd", MARKER[:10])]
    assert s.next_event() == ("400", truncation_text(MARKER))


def answer(server, frame):
    """Sends the usual reply to a request whose reply was held back."""
    oprn = frame["oprn"]
    text = (replies.dumps(replies.response_header(frame["request_id"], oprn)) +
            replies.dumps(replies.reply_body(oprn, replies.default_records(oprn, frame["body"]))))
    server("send", text=text)


@pytest.fixture(scope="module")
def user_cert(sim_pki, tmp_path_factory):
    """One user certificate for the logins that need no signature check (keys are slow to make)."""
    user = sim_pki.make_user_p12(PID, path=tmp_path_factory.mktemp("user") / "user.p12")
    return {"path": str(user.path), "password": user.password}


@pytest.fixture
def session(sim_server, user_cert):
    s = Session(sim_server, user_cert)
    yield s
    s.sdk.logout()


@pytest.fixture
def signed_session(sim_server):
    """A session whose certificate the server knows, so it can check signatures."""
    s = Session(sim_server, sim_server.make_user_cert(PID))
    yield s
    s.sdk.logout()


@pytest.fixture(scope="module")
def standing(sim_pki, user_cert):
    """One session for the tests of the change objects, which send nothing."""
    with pytest.MonkeyPatch.context() as mp:
        mp.setenv("SSL_CERT_FILE", str(sim_pki.ca_file))
        server = ThreadedSimServer(sim_pki)
        try:
            s = Session(server, user_cert)
            yield s
            s.sdk.logout()
        finally:
            server.close()


# ----- the client log --------------------------------------------------------------------


def client_log():
    """The client log file being written.

    The logger is set up once per process, so its files lie in the log folder
    of the working directory of the first SDK, which may be another test
    module's: the file is found among the open files."""
    for fd in Path("/proc/self/fd").iterdir():
        try:
            target = os.readlink(fd)
        except OSError:
            continue
        if re.search(r"/log/client\.log\.\d{8}$", target):
            return Path(target)
    files = sorted(Path("log").glob("client.log.*"))
    return files[-1] if files else None


DURATION = re.compile(r"^\d+(\.\d*[1-9])?(ns|µs|ms|s)$")


def client_lines(s, pattern):
    """The first group of every client log line that matches the pattern, up
    to a line logged through the session now (see conftest.log_mark)."""
    path = client_log()
    assert path is not None, "no client log"
    pattern = re.compile(pattern)
    return [m.group(1) for line in lines_up_to(path, 0, log_mark(s.sdk))[0] if (m := pattern.search(line))]


def elapsed_lines(s, name):
    """The durations of the elapsed-time lines "[<name>]: <duration>" so far."""
    return client_lines(s, r" \[" + re.escape(name) + r"\]: (.*)$")


# The start of each call's first line, written before any check (a batch of
# new orders writes it only after the account and login checks).
ENTRY_LINES = {
    "place_order": "[place_order] account=Account { ",
    "cancel_order": "[cancel_order] order=OrderResult { ",
    "modify_price": "[modify_price] order=ModifyPrice { ",
    "modify_quantity": "[modify_quantity] order=ModifyQuantity { ",
    "batch_place_order": "[batch place order] account=Account { ",
    "batch_modify_quantity": "[batch modify volume] account=Account { ",
    "batch_modify_price": "[batch modify price] account=Account { ",
    "batch_cancel_order": "[batch cancel order] account=Account { ",
}


def entry_lines(s, name):
    """The entry lines of the call so far."""
    return client_lines(s, r"INFO\] (" + re.escape(ENTRY_LINES[name]) + ".*)$")


# ----- what is sent ------------------------------------------------------------------------


ORDER_ENTRY = {"lino": "0", "losh": "1", "symb": "2330", "txpt": "0", "txpr": "580", "txsh": 1000,
               "txcn": "0", "txtr": "0"}
ORDER_KEYS = {"_oxtp": "0", **ORDER_ENTRY}
ODD_MARKET = dict(buy_sell=BSAction.Sell, quantity=999, market_type=MarketType.Odd, price_type=PriceType.Market,
                  price=None, time_in_force=TimeInForce.IOC, order_type=OrderType.DayTrade)
ODD_MARKET_ENTRY = {"lino": "20", "sess": "1", "losh": "2", "symb": "2330", "txpt": "10", "txpr": None,
                    "txsh": 999, "txcn": "20", "txtr": "10"}
CHANGE_KEYS = {"txse": "00042", "comm": "x0042", "date": "20240719", "asty": "1", "symb": "2330"}
BATCH_CHANGE_KEYS = {"lino": "0", "sess": "0"}

BODY_CASES = [
    # call, its arguments after the account, the keys besides COMMON, records in the reply (None: one)
    pytest.param("place_order", lambda s, k: (order(user_def="訂單甲"),), {**ORDER_KEYS, "clor": "訂單甲"}, None,
                 id="place-common-limit"),
    pytest.param("place_order", lambda s, k: (order(**ODD_MARKET),), {"_oxtp": "0", **ODD_MARKET_ENTRY}, None,
                 id="place-odd-market"),
    pytest.param("place_order",
                 lambda s, k: (order(market_type=MarketType.IntradayOdd, quantity=1, price_type=PriceType.LimitUp,
                                     price=None, time_in_force=TimeInForce.FOK, order_type=OrderType.Margin),),
                 {**ORDER_KEYS, "lino": "20", "sess": "0", "txpt": "1", "txpr": None, "txsh": 1, "txcn": "10",
                  "txtr": "3"}, None, id="place-intraday-odd"),
    pytest.param("place_order",
                 lambda s, k: (order(market_type=MarketType.Fixing, quantity=2000, price="12.5",
                                     order_type=OrderType.Short),),
                 {**ORDER_KEYS, "lino": "30", "txpr": "12.5", "txsh": 2000, "txtr": "4"}, None, id="place-fixing"),
    pytest.param("place_order",
                 lambda s, k: (order(market_type=MarketType.Emg, quantity=500, price_type=PriceType.Reference,
                                     price=None, order_type=OrderType.SBL),),
                 {**ORDER_KEYS, "txpt": "21", "txpr": None, "txsh": 500, "txtr": "6"}, None, id="place-emg"),
    pytest.param("place_order",
                 lambda s, k: (order(market_type=MarketType.EmgOdd, quantity=10, price_type=PriceType.LimitDown,
                                     price=None),),
                 {**ORDER_KEYS, "lino": "20", "txpt": "2", "txpr": None, "txsh": 10}, None, id="place-emg-odd"),
    # the call takes the order result as it is at the call
    pytest.param("cancel_order", lambda s, k: (changed(k.result, seq_no="00077"),),
                 {"_oxtp": "30", **CHANGE_KEYS, "txse": "00077"}, None, id="cancel"),
    pytest.param("cancel_order", lambda s, k: (changed(k.result, order_no=None),),
                 {"_oxtp": "30", **CHANGE_KEYS, "comm": ""}, None, id="cancel-without-order-no"),
    pytest.param("modify_price", lambda s, k: (k.price,),
                 {"_oxtp": "15", **CHANGE_KEYS, "ttra": "66", "ttpt": "0"}, None, id="modify-price"),
    pytest.param("modify_price",
                 lambda s, k: (s.stock.make_modify_price_obj(k.result, price_type=PriceType.LimitUp),),
                 {"_oxtp": "15", **CHANGE_KEYS, "ttpt": "1"}, None, id="modify-price-type-only"),
    # without a new price type the price text is not looked at
    pytest.param("modify_price",
                 lambda s, k: (changed(s.stock.make_modify_price_obj(k.result, "abc"), new_price_type=None),),
                 {"_oxtp": "15", **CHANGE_KEYS, "ttra": "abc"}, None, id="modify-price-text-only"),
    pytest.param("modify_quantity", lambda s, k: (k.quantity,),
                 {"_oxtp": "20", **CHANGE_KEYS, "ttva": 2000}, None, id="modify-quantity"),
    pytest.param("modify_quantity", lambda s, k: (s.stock.make_modify_quantity_obj(k.result, 0),),
                 {"_oxtp": "20", **CHANGE_KEYS, "ttva": 0}, None, id="modify-quantity-to-0"),
    pytest.param("batch_place_order", lambda s, k: ([order(user_def="訂單甲"), order(**ODD_MARKET)],),
                 {"_oxtp": "10", **numbered(1, {**ORDER_ENTRY, "sess": "0", "clor": "訂單甲"}),
                  **numbered(2, ODD_MARKET_ENTRY)}, 2, id="batch-place"),
    pytest.param("batch_modify_quantity",
                 lambda s, k: ([k.quantity,
                                changed(s.stock.make_modify_quantity_obj(k.result, 0), txse="00043")],),
                 {"_oxtp": "20", **BATCH_CHANGE_KEYS, "txse1": "00042", "ttva1": 2000, "txse2": "00043",
                  "ttva2": 0}, 2, id="batch-modify-quantity"),
    pytest.param("batch_modify_price",
                 lambda s, k: ([k.price,
                                changed(s.stock.make_modify_price_obj(k.result, price_type=PriceType.LimitUp),
                                        txse="00043")],),
                 {"_oxtp": "15", **BATCH_CHANGE_KEYS, "txse1": "00042", "ttra1": "66", "ttpt1": "0",
                  "txse2": "00043", "ttpt2": "1"}, 2, id="batch-modify-price"),
    pytest.param("batch_cancel_order", lambda s, k: ([k.result, changed(k.result2, seq_no="")],),
                 {"_oxtp": "30", **BATCH_CHANGE_KEYS, "txse1": "00042", "txse2": ""}, 2, id="batch-cancel"),
    pytest.param("batch_place_order", lambda s, k: ([],), {"_oxtp": "10"}, 0, id="batch-place-empty"),
    pytest.param("batch_modify_quantity", lambda s, k: ((),), {"_oxtp": "20", **BATCH_CHANGE_KEYS}, 0,
                 id="batch-modify-quantity-empty"),
    pytest.param("batch_modify_price", lambda s, k: ([],), {"_oxtp": "15", **BATCH_CHANGE_KEYS}, 0,
                 id="batch-modify-price-empty"),
    pytest.param("batch_cancel_order", lambda s, k: ([],), {"_oxtp": "30", **BATCH_CHANGE_KEYS}, 0,
                 id="batch-cancel-empty"),
]


@pytest.mark.parametrize("name, args, payload, records", BODY_CASES)
def test_each_call_sends_one_signed_request(signed_session, name, args, payload, records):
    s = signed_session
    kit = s.kit()
    timed = len(elapsed_lines(s, name))
    result = s.call(name, *args(s, kit))
    ok, message, data = result_of(result)
    assert ok, message
    if records is None:
        assert type(data).__name__ == "OrderResult"
    else:
        assert type(data) is list and len(data) == records
    oprn = oprn_of(name)
    (frame,) = s.requests(oprn)
    header = frame["header"]
    assert header == {"_oprn": oprn, "_intf": "ICPXBF", "_requestID": header["_requestID"]}
    assert isinstance(header["_requestID"], str)
    body = without_signature(frame["body"])
    assert body == {**COMMON, **payload}
    assert frame["body"]["_sigf"] == ",".join(sorted(body))
    assert frame["body"]["_sigs"] == s.cert["serial"]
    check = s.server("verify_signature", path=s.cert["path"], data=signed_text(body),
                     signature_b64=frame["body"]["_sign"])
    assert check["valid"] is True
    # the elapsed time since the call began, once the reply has passed its check
    lines = elapsed_lines(s, name)
    assert len(lines) == timed + 1
    assert DURATION.match(lines[-1]), lines[-1]


@pytest.mark.parametrize("name, param", [("place_order", "py_order"), ("cancel_order", "order_res"),
                                         ("modify_price", "order_res"), ("modify_quantity", "order_res")])
def test_unblock_sends_asyn_2_and_the_call_still_returns_the_order(session, name, param):
    s = session
    (arg,) = valid_args(name, s.kit())
    for bad in (1, 0, "yes"):
        with pytest.raises(TypeError, match="argument 'unblock'"):
            s.call(name, arg, bad)
    forms = [((True,), {}, 2), ((), {"unblock": True}, 2), ((False,), {}, None), ((None,), {}, None),
             ((), {"unblock": False}, None), ((), {}, None)]
    for args, kwargs, asyn in forms:
        result = s.call(name, arg, *args, **kwargs)
        assert result.is_success and type(result.data).__name__ == "OrderResult", (args, kwargs)
        assert s.requests("SetXBFTXOrd")[-1]["body"].get("_asyn") == asyn, (args, kwargs)
    # the parameters are named as in the signature, not as in the docstring
    assert getattr(s.stock, name)(account=s.account, **{param: arg}).is_success
    with pytest.raises(TypeError):
        getattr(s.stock, name)(account=s.account, order=arg)
    # the refused calls sent nothing
    assert len(s.requests("SetXBFTXOrd")) == len(forms) + 1


def test_batch_place_order_numbers_the_keys_of_each_order(session):
    s = session
    symbols = ["2330", "2330"] + [str(1100 + i) for i in range(3, 12)] + ["2330"]
    orders = [order(price_type=PriceType.Market, price=None),      # no session, no price, no custom field
              order(user_def="abcdefghijkl")]                      # 12 bytes: cut, one event
    orders += [order(symbol=symbol) for symbol in symbols[2:11]]
    orders.append(order(**ODD_MARKET, user_def="tag12"))
    expected = {**COMMON, "_oxtp": "10",
                **numbered(1, {**ORDER_ENTRY, "sess": "0", "txpt": "10", "txpr": None}),
                **numbered(2, {**ORDER_ENTRY, "sess": "0", "clor": "abcdefghij"}),
                **numbered(12, {**ODD_MARKET_ENTRY, "clor": "tag12"})}
    for i in range(3, 12):
        expected.update(numbered(i, {**ORDER_ENTRY, "sess": "0", "symb": symbols[i - 1]}))
    result = s.stock.batch_place_order(s.account, orders)
    assert result.is_success, result.message
    assert [r.stock_no for r in result.data] == symbols
    (frame,) = s.requests("BatXBFTXOrd")
    assert without_signature(frame["body"]) == expected
    assert s.next_event() == ("400", truncation_text("abcdefghijkl"))
    assert_quiet_since(s, len(s.requests()))


@pytest.mark.parametrize("name", ["batch_modify_quantity", "batch_modify_price", "batch_cancel_order"])
def test_change_batches_number_their_entries_in_list_order(session, name):
    s = session
    standing = s.pushed_order()
    entries = []
    expected = {**COMMON, **BATCH_CHANGE_KEYS, "_oxtp": {"batch_modify_quantity": "20", "batch_modify_price": "15",
                                                          "batch_cancel_order": "30"}[name]}
    seq_nos = [f"{i:05d}" for i in range(1, 13)]
    for i, seq_no in enumerate(seq_nos, start=1):
        if name == "batch_modify_quantity":
            entries.append(changed(s.stock.make_modify_quantity_obj(standing, i * 1000), txse=seq_no))
            expected.update(numbered(i, {"txse": seq_no, "ttva": i * 1000}))
        elif name == "batch_modify_price":
            entries.append(changed(s.stock.make_modify_price_obj(standing, f"{i}.5"), txse=seq_no))
            expected.update(numbered(i, {"txse": seq_no, "ttra": f"{i}.5", "ttpt": "0"}))
        else:
            entries.append(s.pushed_order(txse=seq_no))
            expected.update(numbered(i, {"txse": seq_no}))
    result = s.call(name, entries)
    assert result.is_success, result.message
    assert [r.seq_no for r in result.data] == seq_nos
    (frame,) = s.requests("BatXBFTXOrd")
    assert without_signature(frame["body"]) == expected


# ----- refusals before anything is sent ------------------------------------------------------


def refused_args(name, s, kit):
    """Arguments for each call that its own checks refuse."""
    return {
        "place_order": (order(quantity=0),), "cancel_order": (s.pushed_order(symb=None),),
        "modify_price": (s.stock.make_modify_price_obj(kit.result),),
        "modify_quantity": (s.stock.make_modify_quantity_obj(kit.result, 1500),),
        "batch_place_order": ([order(quantity=0)],),
        "batch_modify_quantity": ([s.stock.make_modify_quantity_obj(kit.result, 1500)],),
        "batch_modify_price": ([s.stock.make_modify_price_obj(kit.result)],),
        "batch_cancel_order": ([kit.result] * 101,),
    }[name]


@pytest.mark.parametrize("name", EIGHT_CALLS)
def test_account_type_then_login_are_checked_first(sim_server, user_cert, name):
    s = Session(sim_server, user_cert, accounts=ACCOUNTS)
    try:
        assert [a.account_type for a in s.accounts] == ["stock", "futopt"]
        stock_account, futopt = s.accounts
        kit = s.kit()
        arguments = [valid_args(name, kit), refused_args(name, s, kit)]
        method = getattr(s.stock, name)
        before, entries = len(s.requests()), len(entry_lines(s, name))
        for args in arguments:
            assert result_of(method(futopt, *args)) == (False, WRONG_ACCOUNT, None)
        # the entry line comes before the checks, but for a batch of new orders
        added = entry_lines(s, name)[entries:]
        if name == "batch_place_order":
            assert added == []
        else:
            assert len(added) == 2, added
            if "account=" in ENTRY_LINES[name]:
                assert all('account_type: "futopt"' in line for line in added), added
        assert_quiet_since(s, before)
        assert s.sdk.logout() is True
        for args in arguments:
            assert result_of(method(stock_account, *args)) == (False, NOT_LOGGED_IN, None)
            assert result_of(method(futopt, *args)) == (False, WRONG_ACCOUNT, None)
    finally:
        s.sdk.logout()


@pytest.mark.parametrize("name, args, parameter", [
    ("place_order", lambda k: (k.result,), "py_order"),
    ("place_order", lambda k: (None,), "py_order"),
    ("cancel_order", lambda k: (k.price,), "order_res"),
    ("modify_price", lambda k: (k.quantity,), "order_res"),
    ("modify_quantity", lambda k: (k.price,), "order_res"),
    ("batch_place_order", lambda k: ("abc",), "orders"),
    ("batch_place_order", lambda k: ([k.order, k.result],), "orders"),
    ("batch_modify_quantity", lambda k: (k.quantity,), "orders"),
    ("batch_modify_price", lambda k: ([k.price, k.quantity],), "orders"),
    ("batch_cancel_order", lambda k: ([k.order],), "orders"),
    ("batch_cancel_order", lambda k: (None,), "orders"),
])
def test_argument_errors_name_the_parameter_and_send_nothing(session, name, args, parameter):
    s = session
    kit = s.kit()
    before = len(s.requests())
    with pytest.raises(TypeError, match=f"argument '{parameter}'"):
        s.call(name, *args(kit))
    with pytest.raises(TypeError, match="argument 'account'"):
        getattr(s.stock, name)(kit.result, *valid_args(name, kit))
    assert_quiet_since(s, before)


ORDER_CHECKS = [
    # changes to a valid order, the refusal's text
    (dict(symbol="", quantity=0), "Symbol should not be null and empty. Please recheck the symbol input."),
    (dict(quantity=0), "Quantity must >= 1, input is 0"),
    (dict(quantity=-1000, market_type=MarketType.Odd), "Quantity must >= 1, input is -1000"),
    (dict(quantity=1000, market_type=MarketType.Odd), ODD.format(1000)),
    (dict(quantity=1000, market_type=MarketType.IntradayOdd), ODD.format(1000)),
    (dict(quantity=5000, market_type=MarketType.EmgOdd), ODD.format(5000)),
    (dict(quantity=1500, market_type=MarketType.Emg), UNIT.format(1500)),
    (dict(quantity=500000, market_type=MarketType.Emg), EXCEED.format(500000)),
    (dict(quantity=1500), UNIT.format(1500)),
    (dict(quantity=500000), EXCEED.format(500000)),
    (dict(quantity=999, market_type=MarketType.Fixing), UNIT.format(999)),
    (dict(market_type=MarketType.UnSupported), UNSUPPORTED),
    (dict(quantity=1500, price="x"), UNIT.format(1500)),  # quantity before price
    *[(dict(price=p), PRICE_FORMAT.format(p)) for p in ("12,5", "-1", " 1", "1e3", "", ".", "1.2.3")],
    (dict(price=None), "Must Provide Price"),
    (dict(price_type=PriceType.Market, price="0"), HAVE_PRICE),
    (dict(price_type=PriceType.LimitUp, price="580"), HAVE_PRICE),
    (dict(price_type=PriceType.UnDefined), UNSUPPORTED),
    (dict(buy_sell=BSAction.UnSupported), UNSUPPORTED),
    (dict(time_in_force=TimeInForce.UnDefined), UNSUPPORTED),
    (dict(order_type=OrderType.UnSupported), UNSUPPORTED),
]


@pytest.mark.parametrize("changes, message", ORDER_CHECKS)
def test_order_check_refuses_before_sending(session, changes, message):
    s = session
    before = len(s.requests())
    timed = len(elapsed_lines(s, "place_order")), len(elapsed_lines(s, "batch_place_order"))
    single = s.stock.place_order(s.account, order(**changes, user_def="refused order"))
    # the third order fails: the two before it are not sent either
    batch = s.stock.batch_place_order(s.account, [order(), order(), order(**changes)])
    for result in (single, batch):
        assert result_of(result) == (False, message, None)
    assert (len(elapsed_lines(s, "place_order")), len(elapsed_lines(s, "batch_place_order"))) == timed
    # no custom-field event for the refused single order
    assert_quiet_since(s, before)


@pytest.mark.parametrize("changes", [
    dict(quantity=499000), dict(quantity=1, market_type=MarketType.Odd),
    dict(quantity=999, market_type=MarketType.Odd),
    dict(quantity=500, market_type=MarketType.Emg), dict(quantity=2000, market_type=MarketType.Emg),
    dict(quantity=499000, market_type=MarketType.Emg), dict(price="12.5"), dict(price="0"), dict(price="007.50"),
    dict(price_type=PriceType.Market, price=None), dict(symbol=" "),
])
def test_orders_that_pass_the_check_are_sent_as_given(session, changes):
    s = session
    result = s.stock.place_order(s.account, order(**changes))
    assert result.is_success, result.message
    body = s.requests("SetXBFTXOrd")[-1]["body"]
    given = {"symbol": "2330", "quantity": 1000, "price": "580", **changes}
    assert (body["symb"], body["txsh"], body["txpr"]) == (given["symbol"], given["quantity"], given["price"])


PRICE_CHANGE_CHECKS = [
    # new price, new price type, the standing order's price type, the refusal's text
    (None, None, PriceType.Limit, "Not enough parameter to modify price"),
    (None, PriceType.UnSupported, PriceType.Limit, UNSUPPORTED),
    (None, PriceType.Limit, PriceType.Limit, "Must Provide Price"),
    (None, PriceType.Market, PriceType.Limit, "MarketPrice cannot change from others"),
    ("66", PriceType.UnDefined, PriceType.Limit, UNSUPPORTED),
    ("66", PriceType.Market, PriceType.Limit, HAVE_PRICE),
    ("66", PriceType.Reference, PriceType.Limit, HAVE_PRICE),
    ("66", PriceType.Limit, PriceType.Market, "MarketPrice cannot change to others"),
    ("abc", PriceType.Limit, PriceType.Market, "MarketPrice cannot change to others"),
    ("6,6", PriceType.Limit, PriceType.Limit, PRICE_FORMAT.format("6,6")),
    ("1.2.3", PriceType.Limit, PriceType.Limit, PRICE_FORMAT.format("1.2.3")),
    ("", PriceType.Limit, PriceType.Limit, PRICE_FORMAT.format("")),
]


@pytest.mark.parametrize("new_price, new_price_type, price_type, message", PRICE_CHANGE_CHECKS)
def test_price_change_check_refuses_before_sending(session, new_price, new_price_type, price_type, message):
    s = session
    kit = s.kit()
    change = changed(s.stock.make_modify_price_obj(kit.result), new_price=new_price,
                     new_price_type=new_price_type, price_type=price_type)
    before = len(s.requests())
    for result in (s.stock.modify_price(s.account, change),
                   s.stock.batch_modify_price(s.account, [kit.price, change])):
        assert result_of(result) == (False, message, None)
    assert_quiet_since(s, before)


@pytest.mark.parametrize("market_type, quantity, message", [
    (MarketType.Emg, 999, None), (MarketType.Emg, 2000, None), (MarketType.Emg, 1500, ODD.format(1500)),
    (MarketType.Odd, 999, None), (MarketType.Odd, 1000, ODD.format(1000)),
    (MarketType.IntradayOdd, 1000, ODD.format(1000)), (MarketType.EmgOdd, 1500, ODD.format(1500)),
    (MarketType.Common, 0, None), (MarketType.Common, -1000, None), (MarketType.Common, 600000, None),
    (MarketType.Common, 1500, UNIT.format(1500)), (MarketType.Fixing, 999, UNIT.format(999)),
    (MarketType.UnDefined, 2000, None), (MarketType.UnSupported, 500, UNIT.format(500)),
])
def test_quantity_change_lot_rules(session, market_type, quantity, message):
    s = session
    kit = s.kit()
    change = changed(s.stock.make_modify_quantity_obj(kit.result, quantity), market_type=market_type)
    before = len(s.requests())
    single = s.stock.modify_quantity(s.account, change)
    batch = s.stock.batch_modify_quantity(s.account, [kit.quantity, change])
    if message is None:
        assert single.is_success and batch.is_success, (single.message, batch.message)
        (first, second) = (f["body"] for f in s.requests()[before:])
        assert (first["ttva"], second["ttva2"]) == (quantity, quantity)
    else:
        for result in (single, batch):
            assert result_of(result) == (False, message, None)
        assert_quiet_since(s, before)


def test_an_order_without_stock_number_cannot_be_cancelled_alone(session):
    s = session
    standing = s.pushed_order(symb=None)
    assert standing.stock_no is None
    before = len(s.requests())
    assert result_of(s.stock.cancel_order(s.account, standing)) == (False, CANNOT_MODIFY, None)
    assert_quiet_since(s, before)
    # a batch cancel sends the sequence number only and checks nothing
    assert s.stock.batch_cancel_order(s.account, [standing]).is_success
    assert s.requests("BatXBFTXOrd")[-1]["body"]["txse1"] == "00042"


@pytest.mark.parametrize("name", BATCH_CALLS)
def test_a_batch_holds_at_most_100_entries(session, name):
    s = session
    (entries,) = valid_args(name, s.kit())
    before = len(s.requests())
    assert result_of(s.call(name, entries * 101)) == (False, BATCH_LIMIT, None)
    assert_quiet_since(s, before)
    result = s.call(name, entries * 100)
    assert result.is_success and len(result.data) == 100, result.message
    body = s.requests("BatXBFTXOrd")[-1]["body"]
    key = "symb" if name == "batch_place_order" else "txse"
    assert f"{key}100" in body and f"{key}101" not in body


def test_a_refused_batch_still_announces_every_cut_custom_field(session):
    s = session
    before = len(s.requests())
    orders = [order() for _ in range(101)]
    orders[4] = order(user_def="fifth-order-tag")
    orders[79] = order(user_def="訂單第八十號")
    assert result_of(s.stock.batch_place_order(s.account, orders)) == (False, BATCH_LIMIT, None)
    assert [s.next_event(), s.next_event()] == [("400", truncation_text("fifth-order-tag")),
                                                ("400", truncation_text("訂單第八十號"))]
    # the cut comes before the order check too
    orders = [order(user_def="first-order-tag"), order(), order(quantity=0)]
    assert result_of(s.stock.batch_place_order(s.account, orders)) == (False, "Quantity must >= 1, input is 0", None)
    assert s.next_event() == ("400", truncation_text("first-order-tag"))
    assert_quiet_since(s, before)


# ----- the custom field ------------------------------------------------------------------------


@pytest.mark.parametrize("user_def, sent", [
    ("abcdefghij", "abcdefghij"),
    ("", ""),
    ("abcdefghijk", "abcdefghij"),
    ("abcdefghij訂", "abcdefghij"),
    ("éééééé", "ééééé"),                 # 12 bytes, the limit at a character boundary
    ("訂單甲乙", "訂單甲"),               # 12 bytes, the limit inside the fourth character
    ("abcdefghi訂", "abcdefghi"),
    ("😀😀😀", "😀😀"),
])
def test_custom_field_longer_than_10_bytes_is_cut_and_announced(session, user_def, sent):
    s = session
    result = s.stock.place_order(s.account, order(user_def=user_def))
    assert result.is_success, result.message
    assert s.requests("SetXBFTXOrd")[-1]["body"]["clor"] == sent
    assert result.data.user_def == sent
    if sent != user_def:
        assert s.next_event() == ("400", truncation_text(user_def))
    assert_quiet_since(s, len(s.requests()))


# ----- the reply -------------------------------------------------------------------------------


REPLY_CASES = [
    # call, the scripted reply, the outcome (a message, or the number of records), elapsed line written
    pytest.param("place_order", {"default_records": False}, NO_DATA, True, id="single-no-record"),
    pytest.param("place_order", {"status": {"code": 1, "cause": "委託失敗"}}, "委託失敗", False,
                 id="single-failing-status"),
    pytest.param("place_order", {"records": {"XBFTXORD": {"date": "20240719"}}}, PARSE_FAILURE, True,
                 id="single-record-missing-keys"),
    pytest.param("place_order", {"records": {"XBFTXORD": "not a record"}}, PARSE_FAILURE, True,
                 id="single-record-not-an-object"),
    pytest.param("batch_place_order", {"default_records": False}, NO_DATA, True, id="batch-no-list"),
    pytest.param("batch_place_order", {"default_records": False, "status": {"code": 1, "cause": "批次失敗"}},
                 "批次失敗", True, id="batch-no-list-failing-status"),
    pytest.param("batch_place_order", {"status": {"code": 1, "cause": "批次失敗"}}, 1, True,
                 id="batch-list-failing-status"),
    pytest.param("batch_cancel_order", {"records": {"XBFTXORDS": {"XBFTXORDS": []}}}, 0, True,
                 id="batch-empty-list"),
    pytest.param("batch_cancel_order", {"records": {"XBFTXORDS": {"XBFTXORDS": "x"}}}, PARSE_FAILURE, True,
                 id="batch-list-not-an-array"),
    pytest.param("batch_cancel_order", {"records": {"XBFTXORDS": {"XBFTXORDS": [STANDING, {"date": 1}]}}},
                 PARSE_FAILURE, True, id="batch-bad-element"),
]


@pytest.mark.parametrize("name, action, outcome, timed", REPLY_CASES)
def test_reading_the_reply(session, name, action, outcome, timed):
    s = session
    args = valid_args(name, s.kit())
    s.server.script(oprn_of(name), **action)
    before = len(elapsed_lines(s, name))
    ok, message, data = result_of(s.call(name, *args))
    if isinstance(outcome, int):
        assert ok and len(data) == outcome, message
    elif isinstance(outcome, re.Pattern):
        assert not ok and outcome.match(message), message
    else:
        assert (ok, message) == (False, outcome)
    assert len(elapsed_lines(s, name)) == before + timed


def test_a_batch_reply_carries_each_order_s_own_outcome(session):
    s = session
    rejected = dict(STANDING, txse="00002", txec="E001", symb="1101")
    s.server.script("BatXBFTXOrd", records={"XBFTXORDS": {"XBFTXORDS": [STANDING, rejected]}})
    result = s.stock.batch_place_order(s.account, [order(), order(symbol="1101")])
    assert result.is_success
    assert [(r.seq_no, r.stock_no, r.error_message) for r in result.data] == [
        ("00042", "2330", None), ("00002", "1101", "E001")]


@pytest.mark.parametrize("then", ["close", "drop"])
@pytest.mark.parametrize("name", ["place_order", "batch_cancel_order"])
def test_connection_lost_while_waiting_for_the_reply(session, name, then):
    s = session
    args = valid_args(name, s.kit())
    s.server.script(oprn_of(name), silent=True, then=then)
    assert result_of(s.call(name, *args)) == (False, CONNECTION_CLOSED, None)


# ----- waiting for the reply -----------------------------------------------------------------


def test_order_notice_reaches_on_order_while_the_call_waits(session):
    s = session
    s.server.script("SetXBFTXOrd", silent=True)   # answered below, by hand
    seen = []

    def server_side():
        (frame,) = s.server.wait(kind="text", oprn="SetXBFTXOrd", timeout=10)
        s.server.push("order", body=dict(STANDING, txse="00099"))
        try:
            seen.append(s.notices.get(timeout=10).seq_no)
        except queue.Empty:
            seen.append(None)
        answer(s.server, frame)   # only now can the call return

    helper = threading.Thread(target=server_side)
    helper.start()
    try:
        result = s.stock.place_order(s.account, order(symbol="1101"))
    finally:
        helper.join(30)
    assert seen == ["00099"]
    assert result.is_success and result.data.stock_no == "1101"


def test_a_second_call_completes_while_the_first_waits_for_its_reply(session):
    s = session
    s.server.script("SetXBFTXOrd", silent=True)   # the first request only
    first, second = {}, {}
    waiting = threading.Thread(
        target=lambda: first.update(result=s.stock.place_order(s.account, order(symbol="1101"))))
    waiting.start()
    (frame,) = s.server.wait(kind="text", oprn="SetXBFTXOrd", timeout=10)
    other = threading.Thread(
        target=lambda: second.update(result=s.stock.place_order(s.account, order(symbol="2330"))))
    other.start()
    try:
        other.join(10)
        assert not other.is_alive() and "result" not in first
        assert second["result"].is_success and second["result"].data.stock_no == "2330"
    finally:
        answer(s.server, frame)
        waiting.join(10)
        other.join(10)
    assert first["result"].is_success and first["result"].data.stock_no == "1101"


# ----- ModifyPrice and ModifyQuantity -----------------------------------------------------------


def test_change_objects_are_plain_values_without_constructor(standing):
    m = standing.stock.make_modify_price_obj(standing.pushed_order(), "65")
    q = standing.stock.make_modify_quantity_obj(standing.pushed_order(), 2000)
    for obj, name in ((m, "ModifyPrice"), (q, "ModifyQuantity")):
        cls = type(obj)
        assert cls.__name__ == name and not hasattr(kestal_velm, name)
        assert str(obj) == repr(obj)
        assert re.fullmatch(rf"<(builtins\.)?{name} object at 0x[0-9a-fA-F]+>", repr(obj)), repr(obj)
        with pytest.raises(TypeError):
            cls()
        assert (cls.txse.__doc__, cls.order_no.__doc__, cls.date.__doc__, cls.asty.__doc__,
                cls.stock_no.__doc__) == ("委託單號", "委託書號", "日期", "資產類別", "商品代碼")
    assert (type(m).new_price.__doc__, type(m).new_price_type.__doc__) == ("異動後有效價格", "價格別異動")
    assert type(q).new_quantity.__doc__ == "異動後有效總量"
    # every enum read is a new object that compares by value
    assert m.price_type is not m.price_type and m.price_type == m.price_type == PriceType.Limit
    assert q.market_type is not q.market_type and q.market_type == MarketType.Common


@pytest.mark.parametrize("args, kwargs, new_price, new_price_type", [
    (("65",), {}, "65", PriceType.Limit),
    ((), {"price": "65", "price_type": None}, "65", PriceType.Limit),
    ((), {"price_type": PriceType.Market}, None, PriceType.Market),
    (("65", PriceType.LimitUp), {}, "65", PriceType.LimitUp),
    (("65", PriceType.Market), {}, "65", PriceType.Market),   # checked when sent, not here
    (("abc",), {}, "abc", PriceType.Limit),
    ((), {}, None, None),
    ((None, None), {}, None, None),
])
def test_make_modify_price_obj(standing, args, kwargs, new_price, new_price_type):
    source = standing.pushed_order(asty=5, txpt=10)
    m = standing.stock.make_modify_price_obj(source, *args, **kwargs)
    assert type(m).__name__ == "ModifyPrice"
    assert (m.txse, m.order_no, m.date, m.asty, m.price_type, m.stock_no, m.new_price, m.new_price_type) == (
        "00042", "x0042", "20240719", "1", PriceType.Market, "2330", new_price, new_price_type)


def test_make_modify_quantity_obj(standing):
    source = standing.pushed_order(asty=5, mark="TAIEMG", comm=None)
    assert (source.market_type, source.order_no) == (MarketType.Emg, None)
    class Seven:
        def __index__(self):
            return 7

    for quantity, kept in ((2000, 2000), (-5, -5), (0, 0), (True, 1), (2**63 - 1, 2**63 - 1), (Seven(), 7)):
        q = standing.stock.make_modify_quantity_obj(source, quantity)
        assert type(q).__name__ == "ModifyQuantity"
        assert (q.txse, q.order_no, q.date, q.asty, q.market_type, q.stock_no, q.new_quantity) == (
            "00042", "", "20240719", "1", MarketType.Emg, "2330", kept)
    assert standing.stock.make_modify_price_obj(source, "65").order_no == ""


def test_makers_refuse_orders_they_cannot_change(standing):
    stock = standing.stock
    no_symbol = standing.pushed_order(symb=None)
    for make in (lambda: stock.make_modify_price_obj(no_symbol, "65"),
                 lambda: stock.make_modify_quantity_obj(no_symbol, 2000)):
        with pytest.raises(ValueError) as e:
            make()
        assert type(e.value) is ValueError and str(e.value) == CANNOT_MODIFY
    # a price change needs the order's price type, a quantity change does not
    no_price_type = standing.pushed_order(txpt=None)
    assert no_price_type.price_type is None
    with pytest.raises(ValueError, match=f"^{CANNOT_MODIFY}$"):
        stock.make_modify_price_obj(no_price_type, "65")
    assert stock.make_modify_quantity_obj(no_price_type, 2000).new_quantity == 2000


@pytest.mark.parametrize("call, parameter, error", [
    (lambda st, r: st.make_modify_price_obj(r, 65), "price", TypeError),
    (lambda st, r: st.make_modify_price_obj(r, "65", 1), "price_type", TypeError),
    (lambda st, r: st.make_modify_price_obj(r, price_type=MarketType.Common), "price_type", TypeError),
    (lambda st, r: st.make_modify_price_obj(st.make_modify_price_obj(r, "65")), "order", TypeError),
    (lambda st, r: st.make_modify_quantity_obj(r, "2000"), "quantity", TypeError),
    (lambda st, r: st.make_modify_quantity_obj(r, 2.0), "quantity", TypeError),
    (lambda st, r: st.make_modify_quantity_obj(r, None), "quantity", TypeError),
    (lambda st, r: st.make_modify_quantity_obj(None, 2000), "order", TypeError),
    (lambda st, r: st.make_modify_quantity_obj(r, 2**63), None, OverflowError),
])
def test_maker_argument_errors(standing, call, parameter, error):
    with pytest.raises(error) as e:
        call(standing.stock, standing.pushed_order())
    if parameter is not None:
        assert f"argument '{parameter}'" in str(e.value)


class Raises:
    def __init__(self, error, text=None):
        self.error, self.text = error, text


SETTERS = [
    # object, attribute, assigned value, what it reads afterwards or the refusal
    ("price", "txse", "00077", "00077"),
    ("price", "txse", None, Raises(TypeError)),
    ("price", "order_no", "", ""),
    ("price", "order_no", 5, Raises(TypeError)),
    ("price", "date", None, Raises(TypeError)),
    ("price", "asty", None, Raises(TypeError)),
    ("price", "stock_no", b"2330", Raises(TypeError)),
    ("price", "price_type", PriceType.Market, PriceType.Market),
    ("price", "price_type", None, Raises(TypeError, "PriceType")),
    ("price", "price_type", MarketType.Common, Raises(TypeError, "PriceType")),
    ("price", "new_price", None, None),
    ("price", "new_price", "not a number", "not a number"),   # refused when sent, not here
    ("price", "new_price", 65, Raises(TypeError)),
    ("price", "new_price_type", None, None),
    ("price", "new_price_type", PriceType.Reference, PriceType.Reference),
    ("price", "new_price_type", 0, Raises(TypeError, "PriceType")),
    ("quantity", "txse", None, Raises(TypeError)),
    ("quantity", "stock_no", "1101", "1101"),
    ("quantity", "market_type", MarketType.EmgOdd, MarketType.EmgOdd),
    ("quantity", "market_type", None, Raises(TypeError, "MarketType")),
    ("quantity", "market_type", PriceType.Limit, Raises(TypeError, "MarketType")),
    ("quantity", "new_quantity", 0, 0),
    ("quantity", "new_quantity", True, 1),
    ("quantity", "new_quantity", -2**63, -2**63),
    ("quantity", "new_quantity", "2000", Raises(TypeError)),
    ("quantity", "new_quantity", None, Raises(TypeError)),
    ("quantity", "new_quantity", 2.0, Raises(TypeError)),
    ("quantity", "new_quantity", 2**63, Raises(OverflowError)),
]


def change_object(standing, kind):
    source = standing.pushed_order()
    if kind == "price":
        return standing.stock.make_modify_price_obj(source, "65")
    return standing.stock.make_modify_quantity_obj(source, 2000)


@pytest.mark.parametrize("kind, attribute, value, outcome", SETTERS)
def test_change_object_setters(standing, kind, attribute, value, outcome):
    obj = change_object(standing, kind)
    old = getattr(obj, attribute)
    if isinstance(outcome, Raises):
        with pytest.raises(outcome.error) as e:
            setattr(obj, attribute, value)
        assert outcome.text is None or outcome.text in str(e.value), str(e.value)
        assert getattr(obj, attribute) == old
    else:
        setattr(obj, attribute, value)
        assert getattr(obj, attribute) == outcome and type(getattr(obj, attribute)) is type(outcome)


@pytest.mark.parametrize("kind, attributes", [
    ("price", ["txse", "order_no", "date", "asty", "price_type", "stock_no", "new_price", "new_price_type"]),
    ("quantity", ["txse", "order_no", "date", "asty", "market_type", "stock_no", "new_quantity"]),
])
def test_change_object_attributes_cannot_be_deleted(standing, kind, attributes):
    obj = change_object(standing, kind)
    for attribute in attributes:
        old = getattr(obj, attribute)
        with pytest.raises(AttributeError) as e:
            delattr(obj, attribute)
        assert str(e.value) == "can't delete attribute", attribute
        assert getattr(obj, attribute) == old


def test_change_objects_are_copies_taken_at_each_step(session):
    s = session
    standing = s.pushed_order()
    q = s.stock.make_modify_quantity_obj(standing, 2000)
    m = s.stock.make_modify_price_obj(standing, "66")
    # later changes to the order do not reach the objects made from it
    changed(standing, seq_no="99999", stock_no="1101", order_no=None)
    assert (q.txse, q.stock_no, q.order_no, m.txse, m.stock_no) == ("00042", "2330", "x0042", "00042", "2330")
    # a setter changes what the next call sends; a call changes nothing in the object
    for quantity in (3000, 4000):
        q.new_quantity = quantity
        assert s.stock.modify_quantity(s.account, q).is_success
        assert s.requests("SetXBFTXOrd")[-1]["body"]["ttva"] == quantity
        assert (q.txse, q.new_quantity, q.market_type) == ("00042", quantity, MarketType.Common)
    m.new_price = "67"
    assert s.stock.batch_modify_price(s.account, [m, m]).is_success
    body = s.requests("BatXBFTXOrd")[-1]["body"]
    assert (body["ttra1"], body["ttra2"]) == ("67", "67")
    assert (m.new_price, m.new_price_type) == ("67", PriceType.Limit)
