"""The conditional-order and trailing-order queries and the cancellation of a
conditional order against the simulated server: the envelope each sends (the
query code and request text, unsigned and without clerk; the cancellation
signed, with the session's clerk), the account filter of the by-batch and
by-GUID queries, the reply-code rule, the decoding texts of both record
forms, the refusals before anything is sent, the Python faces of the records
with their text forms, and the timing lines in the client log."""

from __future__ import annotations

import copy
import json
import os
import re
from pathlib import Path

import pytest

from kestal_velm import ConditionStatus, CoreSDK, HistoryStatus
from conftest import lines_up_to, log_mark, shared_session

PID = "A123456789"
QUERY_OPRN = "GetXBFTXOrd"
SET_OPRN = "AtxXBFTXORD"
SERVICE = "LTWMARLEK"
FRESH_STOCK = {"_json": 1, "domn": "1", "sbdm": "0"}


@pytest.fixture(autouse=True, scope="module")
def log_dir_elsewhere(tmp_path_factory):
    """The SDK writes ./log (and reads ./dma_setting.json) in the working directory."""
    old = os.getcwd()
    os.chdir(tmp_path_factory.mktemp("cwd"))
    yield
    os.chdir(old)


class Session:
    """A CoreSDK logged in to its server (with a certificate, or by DMA)."""

    def __init__(self, server, accounts=None, dma=False):
        self.server = server
        oprn = "AthPWDAUTHN" if dma else "AthMFAAUTHN"
        if accounts is not None:
            server.script(oprn, records={"XPPPARTYS": {"XPPPARTYS": accounts}}, times=1 if dma else 2)
        self.sdk = CoreSDK(server.url)
        if dma:
            Path("dma_setting.json").write_text("{}", encoding="utf-8")
            login = self.sdk.dma_login(PID, "pw")
        else:
            self.cert = server.make_user_cert(PID)
            login = self.sdk.login(PID, "pw", self.cert["path"], self.cert["password"])
        assert login.is_success, login
        self.accounts = login.data
        self.account = login.data[0]
        self.stock = self.sdk.stock

    def requests(self, oprn):
        return self.server.requests(oprn)

    def last(self, oprn):
        return self.requests(oprn)[-1]

    def sent(self):
        return len(self.server.requests())

    def respond(self, oprn, response, **action):
        """The next reply to the operation carries this "RESPONSE"."""
        self.server.script(oprn, records={"RESPONSE": response}, **action)


@pytest.fixture(scope="module")
def shared(sim_pki):
    """One session for the tests that only ask (logins are slow)."""
    yield from shared_session(sim_pki, Session)


def result_of(r):
    """(is_success, message, data) with the invariants of a result checked."""
    assert type(r).__name__ == "CustomReturnType"
    if r.is_success:
        assert r.message is None
    else:
        assert r.data is None and isinstance(r.message, str)
    return r.is_success, r.message, r.data


def compact(obj):
    """Compact JSON text, keys in order, UTF-8 kept."""
    return json.dumps(obj, separators=(",", ":"), ensure_ascii=False, sort_keys=True)


def without_signature(body):
    return {k: v for k, v in body.items() if k not in ("_sigf", "_sign", "_sigs")}


def signed_text(body):
    """What the signature covers: the values in key order joined by ","."""
    return ",".join(v if isinstance(v, str) else compact(v) for _, v in sorted(body.items()))


# ----- records ---------------------------------------------------------------

LEG = {
    "guid": "L1", "acno": "1234567", "contentConvert": "停利 600", "notifyConvert": "賣出",
    "buySellConvert": "S", "productConvert": "2330", "priceConvert": "600", "stockNosConvert": "1",
    "matchNosConvert": "0", "stDate": "2024/01/05", "statusCodeConvert": "未觸發",
    "statusErrorConvert": "",
}

DETAIL = {
    "guid": "G1", "batchNo": "B001", "sOrderLevel": "1", "statusTime": "2024/01/05 09:01:02",
    "orderkindNoName": "單一條件", "parentGUID": None, "ticketID": "2330", "amount": "580000",
    "childBatchNo": "C001", "acno": "1234567", "contentConvert": "成交價 >= 580", "notifyConvert": "買進",
    "buySellConvert": "B", "productConvert": "2330", "priceConvert": "580", "stockNosConvert": "1",
    "matchNosConvert": "0", "subscribeTime": "2024/01/05 08:30:00", "stDate": "2024/01/05",
    "statusCodeConvert": "洗價中", "statusErrorConvert": None, "detailRecordsCount": "0",
    "detailRecords": [], "parentChildRecordsCount": "1", "parentChildRecords": [LEG],
}

# The 25 attributes and their wire keys, in declaration order.
DETAIL_FIELDS = [
    ("guid", "guid"), ("batch_no", "batchNo"), ("order_level", "sOrderLevel"), ("last_time", "statusTime"),
    ("condition_type", "orderkindNoName"), ("parent_guid", "parentGUID"), ("symbol", "ticketID"),
    ("order_amount", "amount"), ("child_batch_no", "childBatchNo"), ("account", "acno"),
    ("condition_content", "contentConvert"), ("action", "notifyConvert"),
    ("condition_buy_sell", "buySellConvert"), ("condition_symbol", "productConvert"),
    ("condition_price", "priceConvert"), ("condition_volume", "stockNosConvert"),
    ("condition_filled_volume", "matchNosConvert"), ("create_time", "subscribeTime"),
    ("start_date", "stDate"), ("status", "statusCodeConvert"), ("error_message", "statusErrorConvert"),
    ("detail_records_count", "detailRecordsCount"), ("detail_records", "detailRecords"),
    ("TPSLCount", "parentChildRecordsCount"), ("TPSLRecord", "parentChildRecords"),
]
LEG_FIELDS = [
    ("guid", "guid"), ("account", "acno"), ("condition_content", "contentConvert"), ("action", "notifyConvert"),
    ("condition_buy_sell", "buySellConvert"), ("condition_symbol", "productConvert"),
    ("condition_price", "priceConvert"), ("condition_volume", "stockNosConvert"),
    ("condition_filled_volume", "matchNosConvert"), ("start_date", "stDate"), ("status", "statusCodeConvert"),
    ("error_message", "statusErrorConvert"),
]


def detail(**changes):
    d = copy.deepcopy(DETAIL)
    d.update(changes)
    return d


def listed(records, code="0", advisory="查詢成功"):
    return {"responses": records, "reply": {"replyCode": code, "advisory": advisory}}


# ----- what each query sends -------------------------------------------------

def request_text(**values):
    return compact(values)


STATUS_REQUEST = request_text(acno="1234567", marketType="T", orderBy="", orderKindNo="0", telno="0", unit="6460")

QUERIES = [
    ("status, none", lambda st, a: st.get_condition_order(a), "QCT01", STATUS_REQUEST, "[query_condition_order]: "),
    ("status None", lambda st, a: st.get_condition_order(a, None), "QCT01", STATUS_REQUEST,
     "[query_condition_order]: "),
    ("status Type1", lambda st, a: st.get_condition_order(a, ConditionStatus.Type1), "QCT01", STATUS_REQUEST,
     "[query_condition_order]: "),
    ("status Type2", lambda st, a: st.get_condition_order(a, condition_status=ConditionStatus.Type2), "QCT02",
     STATUS_REQUEST, "[query_condition_order]: "),
    ("status Type11", lambda st, a: st.get_condition_order(a, ConditionStatus.Type11), "QCT11", STATUS_REQUEST,
     "[query_condition_order]: "),
    ("history, digits and slashes", lambda st, a: st.get_condition_history(a, "20240101", "2024/1/31"), "QCH01",
     request_text(acno="1234567", endDate="2024/01/31", marketType="T", orderBy="", stDate="2024/01/01",
                  telno="0", unit="6460"), "[query_condition_history_all]: "),
    ("history Type6, end before start",
     lambda st, a: st.get_condition_history(a, "2024/03/01", "20240201", history_type=HistoryStatus.Type6),
     "QCH06", request_text(acno="1234567", endDate="2024/02/01", marketType="T", orderBy="", stDate="2024/03/01",
                           telno="0", unit="6460"), "[query_condition_history_all]: "),
    ("history Type3", lambda st, a: st.get_condition_history(a, "20240101", "20240102", HistoryStatus.Type3),
     "QCH03", request_text(acno="1234567", endDate="2024/01/02", marketType="T", orderBy="", stDate="2024/01/01",
                           telno="0", unit="6460"), "[query_condition_history_all]: "),
    ("by batch", lambda st, a: st.get_time_slice_order(a, "B0001"), "QByBatchNo", request_text(batchNo="B0001"),
     "[query_time_slice_order]: "),
    ("by GUID", lambda st, a: st.get_condition_order_by_id(a, guid="G1"), "QByGuid",
     request_text(dtfguid="null", dtguid="null", guid="G1"), "[query by guid]: "),
    ("day trade by GUID", lambda st, a: st.get_condition_daytrade_by_id(a, "G\"1"), "QByGuidDT",
     request_text(guid='G"1'), "[query_condition_order]: "),
    ("trail", lambda st, a: st.get_trail_order(a), "QMT01",
     request_text(acno="1234567", marketType="T", orderKindNo="1208", telno="0", unit="6460"),
     "[query_trail_order]: "),
    ("trail history", lambda st, a: st.get_trail_history(a, "2024/01/01", "20240131"), "QMH01",
     request_text(acno="1234567", endDate="2024/01/31", marketType="T", stDate="2024/01/01", telno="0",
                  unit="6460"), "[query_trail_order_history]: "),
]


@pytest.mark.parametrize("call, code, text, label", [q[1:] for q in QUERIES], ids=[q[0] for q in QUERIES])
def test_query_envelopes_are_unsigned_and_carry_no_clerk(s, call, code, text, label):
    log = Logs(s.sdk)
    ok, _, data = result_of(call(s.stock, s.account))
    assert ok
    assert [type(d).__name__ for d in data] == ["ConditionDetail"]
    frame = s.last(QUERY_OPRN)
    header = frame["header"]
    assert header == {"_oprn": QUERY_OPRN, "_intf": SERVICE, "_requestID": header["_requestID"]}
    # the request travels as text, exactly as written
    assert frame["body"] == {**FRESH_STOCK, "webapi": code, "request": text}
    assert frame["text"].endswith(compact({**FRESH_STOCK, "request": text, "webapi": code}))
    (line,) = log.messages()
    assert re.fullmatch(re.escape(label) + DURATION, line), line


def test_cancel_is_signed_and_carries_the_session_clerk(s):
    log = Logs(s.sdk)
    assert result_of(s.stock.cancel_condition_orders(s.account, "G-1")) == (True, None, "刪單成功")
    frame = s.last(SET_OPRN)
    header = frame["header"]
    assert header == {"_oprn": SET_OPRN, "_intf": SERVICE, "_requestID": header["_requestID"]}
    body = without_signature(frame["body"])
    assert body == {"_json": 1, "clerk": "32800", "domn": "1", "sbdm": "0", "webapi": "CancelSubScribe",
                    "request": request_text(cancelCH="32802", cancelUser=PID, guid="G-1")}
    assert frame["body"]["_sigf"] == ",".join(sorted(body))
    assert frame["body"]["_sigs"] == s.cert["serial"]
    check = s.server("verify_signature", path=s.cert["path"], data=signed_text(body),
                     signature_b64=frame["body"]["_sign"])
    assert check["valid"] is True
    (line,) = log.messages()
    assert re.fullmatch(r"\[cancel_condition_order\]: " + DURATION, line), line

    # the GUID goes as given, the empty one too; the service decides
    s.respond(SET_OPRN, {"reply": {"replyCode": "0", "advisory": ""}})
    assert result_of(s.stock.cancel_condition_orders(s.account, "")) == (True, None, "")
    assert json.loads(s.last(SET_OPRN)["body"]["request"])["guid"] == ""


def test_cancel_after_a_dma_login_sends_its_clerk(sim_server):
    s = Session(sim_server, dma=True)
    assert result_of(s.stock.cancel_condition_orders(s.account, "G-1"))[0]
    assert s.last(SET_OPRN)["body"]["clerk"] == "32801"
    s.sdk.logout()


# ----- the account filter ----------------------------------------------------

BY_ACCOUNT = [
    ("by batch", lambda st, a: st.get_time_slice_order(a, "B0001")),
    ("by GUID", lambda st, a: st.get_condition_order_by_id(a, "G1")),
    ("day trade by GUID", lambda st, a: st.get_condition_daytrade_by_id(a, "G1")),
]
OTHER_ACCOUNTS = [detail(guid="x1", acno="7654321"), detail(guid="x2", acno="1234567 "),
                  detail(guid="x3", acno="01234567"), detail(guid="x4", acno="")]


@pytest.mark.parametrize("call", [c for _, c in BY_ACCOUNT], ids=[n for n, _ in BY_ACCOUNT])
def test_by_batch_and_guid_keep_the_accounts_own_orders_in_reply_order(s, call):
    mixed = [OTHER_ACCOUNTS[0], detail(guid="a"), *OTHER_ACCOUNTS[1:], detail(guid="b", batchNo="other")]
    s.respond(QUERY_OPRN, listed(mixed))
    ok, _, data = result_of(call(s.stock, s.account))
    assert ok and [d.guid for d in data] == ["a", "b"]
    # nothing of the account's own: an empty list, still a success
    s.respond(QUERY_OPRN, listed(OTHER_ACCOUNTS))
    assert result_of(call(s.stock, s.account)) == (True, None, [])


def test_the_other_queries_keep_every_order(s):
    everyone = [detail(guid="a"), *OTHER_ACCOUNTS]
    for call in (lambda: s.stock.get_condition_order(s.account),
                 lambda: s.stock.get_condition_history(s.account, "20240101", "20240131"),
                 lambda: s.stock.get_trail_order(s.account),
                 lambda: s.stock.get_trail_history(s.account, "20240101", "20240131")):
        s.respond(QUERY_OPRN, listed(everyone))
        ok, _, data = result_of(call())
        assert ok and [d.guid for d in data] == ["a", "x1", "x2", "x3", "x4"]


# ----- reply codes -----------------------------------------------------------

ALL_QUERIES = [
    lambda st, a: st.get_condition_order(a),
    lambda st, a: st.get_condition_history(a, "20240101", "20240131"),
    lambda st, a: st.get_time_slice_order(a, "B1"),
    lambda st, a: st.get_condition_order_by_id(a, "G1"),
    lambda st, a: st.get_condition_daytrade_by_id(a, "G1"),
    lambda st, a: st.get_trail_order(a),
    lambda st, a: st.get_trail_history(a, "20240101", "20240131"),
]


@pytest.mark.parametrize("code", ["00", " 0", "", "1", "0 "])
def test_only_code_zero_succeeds_and_the_advisory_is_the_message(s, code):
    for query in ALL_QUERIES:
        s.respond(QUERY_OPRN, listed([DETAIL], code, "查無委託"))
        assert result_of(query(s.stock, s.account)) == (False, "查無委託", None)
    s.respond(SET_OPRN, {"reply": {"replyCode": code, "advisory": "委託已刪除"}})
    assert result_of(s.stock.cancel_condition_orders(s.account, "G1")) == (False, "委託已刪除", None)
    # an empty advisory is an empty message
    s.respond(QUERY_OPRN, listed([], code, ""))
    assert result_of(s.stock.get_condition_order(s.account)) == (False, "", None)


@pytest.mark.parametrize("response", [listed([]), {"reply": {"replyCode": "0", "advisory": ""}},
                                      listed(None), [None, ["0", ""]]],
                         ids=["empty list", "no list", "null list", "array form"])
def test_a_successful_reply_without_orders_is_an_empty_list(s, response):
    for query in ALL_QUERIES:
        s.respond(QUERY_OPRN, response)
        assert result_of(query(s.stock, s.account)) == (True, None, [])


def test_a_failed_call_is_passed_on_with_its_timing_line(s):
    s.server.script(QUERY_OPRN, status={"code": 1, "cause": "查詢失敗"})
    s.server.script(SET_OPRN, status={"code": 2, "cause": "刪單失敗"})
    log = Logs(s.sdk)
    assert result_of(s.stock.get_trail_order(s.account)) == (False, "查詢失敗", None)
    assert result_of(s.stock.cancel_condition_orders(s.account, "G1")) == (False, "刪單失敗", None)
    assert [line.split(":")[0] for line in log.messages()] == ["[query_trail_order]", "[cancel_condition_order]"]


# ----- decoding texts --------------------------------------------------------

def detail_array(d):
    return [d[key] for _, key in DETAIL_FIELDS]


def leg_array(leg):
    return [leg[key] for _, key in LEG_FIELDS]


DECODING = [
    ("no RESPONSE", None, "invalid type: null, expected struct ConditionDetailResult"),
    ("no reply", {"responses": []}, "missing field `reply`"),
    ("capital Reply", {"Reply": {"replyCode": "0", "advisory": ""}}, "missing field `reply`"),
    ("code as a number", {"reply": {"replyCode": 0, "advisory": ""}}, "invalid type: integer `0`, expected a string"),
    ("list as an object", listed({}), "invalid type: map, expected a sequence"),
    ("list as a number", listed(3), "invalid type: integer `3`, expected a sequence"),
    ("null order", listed([None]), "invalid type: null, expected struct ConditionDetail"),
    ("amount as a number", listed([detail(amount=1000)]), "invalid type: integer `1000`, expected a string"),
    ("count as a number", listed([detail(detailRecordsCount=2)]), "invalid type: integer `2`, expected a string"),
    ("null guid", listed([detail(guid=None)]), "invalid type: null, expected a string"),
    ("missing symbol", listed([{k: v for k, v in DETAIL.items() if k != "ticketID"}]), "missing field `ticketID`"),
    ("GUID in capitals", listed([{**{k: v for k, v in DETAIL.items() if k != "guid"}, "GUID": "G"}]),
     "missing field `guid`"),
    ("null list of legs", listed([detail(detailRecords=None)]), "invalid type: null, expected a sequence"),
    ("24 values", listed([detail_array(DETAIL)[:24]]),
     "invalid length 24, expected struct ConditionDetail with 25 elements"),
    ("26 values", listed([detail_array(DETAIL) + ["x"]]), "invalid length 26, expected fewer elements in array"),
    ("leg without acno", listed([detail(parentChildRecords=[LEG, {k: v for k, v in LEG.items() if k != "acno"}])]),
     "missing field `acno`"),
    ("leg without its error text", listed([detail(detailRecords=[{**LEG, "statusErrorConvert": None}])]),
     "invalid type: null, expected a string"),
    ("null leg", listed([detail(parentChildRecords=[None])]), "invalid type: null, expected struct ParentChildRecord"),
    ("leg volume as a number", listed([detail(detailRecords=[{**LEG, "stockNosConvert": 1000}])]),
     "invalid type: integer `1000`, expected a string"),
    ("eleven leg values", listed([detail(detailRecords=[leg_array(LEG)[:11]])]),
     "invalid length 11, expected struct ParentChildRecord with 12 elements"),
    ("thirteen leg values", listed([detail(detailRecords=[leg_array(LEG) + [""]])]),
     "invalid length 13, expected fewer elements in array"),
    ("bad order, failing code", listed([None], "9", "x"), "invalid type: null, expected struct ConditionDetail"),
]


@pytest.mark.parametrize("response, expected", [d[1:] for d in DECODING], ids=[d[0] for d in DECODING])
def test_query_decoding_texts_are_the_message(s, response, expected):
    if response is None:
        s.server.script(QUERY_OPRN, default_records=False)
    else:
        s.respond(QUERY_OPRN, response)
    assert result_of(s.stock.get_condition_order(s.account)) == (False, expected, None)


@pytest.mark.parametrize("response, expected", [
    (None, "invalid type: null, expected struct CancelResult"),
    ([], "invalid length 0, expected struct CancelResult with 1 element"),
    ([{"replyCode": "0", "advisory": ""}, 1], "invalid length 2, expected fewer elements in array"),
    ({"reply": None}, "invalid type: null, expected struct Reply"),
    ({"reply": {"replyCode": "0"}}, "missing field `advisory`"),
])
def test_cancel_decoding_texts_are_the_message(s, response, expected):
    if response is None:
        s.server.script(SET_OPRN, default_records=False)
    else:
        s.respond(SET_OPRN, response)
    assert result_of(s.stock.cancel_condition_orders(s.account, "G1")) == (False, expected, None)


def test_both_forms_read_alike(s):
    as_arrays = detail_array(detail(parentChildRecords=[leg_array(LEG)]))
    s.respond(QUERY_OPRN, [[DETAIL, as_arrays], ["0", ""]])
    ok, _, (keyed, positional) = result_of(s.stock.get_condition_order(s.account))
    assert ok and str(keyed) == str(positional)
    # unknown keys, of any name and type, are skipped
    s.respond(QUERY_OPRN, listed([{**DETAIL, "extra": {"a": [1]}, "Guid": 5}]))
    (extra,) = result_of(s.stock.get_condition_order(s.account))[2]
    assert str(extra) == str(keyed)


# ----- refusals --------------------------------------------------------------

FUTOPT_ACCOUNTS = [
    {"comp": 6460, "ptid": "1234567", "domn": 1, "mode": 0, "chst_25": 0, "name": "甲"},
    {"comp": 6461, "ptid": "7654321", "domn": 2, "mode": 0, "chst_25": 0, "name": "乙"},
]

KIND_CHECKED = [
    lambda st, a: st.get_condition_order(a),
    lambda st, a: st.get_condition_history(a, "20240101", "20240131"),
    lambda st, a: st.get_condition_history(a, "2024-01-01", "2024-01-31"),
    lambda st, a: st.get_trail_order(a),
    lambda st, a: st.get_trail_history(a, "20240101", "20240131"),
    lambda st, a: st.cancel_condition_orders(a, "G1"),
]


def test_refusals_send_nothing(sim_server):
    s = Session(sim_server, FUTOPT_ACCOUNTS)
    stock, futopt = s.accounts
    assert (stock.account_type, futopt.account_type) == ("stock", "futopt")
    sent = s.sent()
    for call in KIND_CHECKED:
        assert result_of(call(s.stock, futopt)) == (False, "帳號類別錯誤", None)
    # dates in neither form, the start date first
    for start, end in [("2024-01-01", "20240131"), ("20240101", "2024-01-31"), ("2024/02/30", "20240131"),
                       ("20240101 ", "20240131"), ("", "")]:
        for call in (s.stock.get_condition_history, s.stock.get_trail_history):
            assert result_of(call(stock, start, end)) == (False, "日期格式錯誤", None)
    assert s.sent() == sent

    # the by-batch and by-GUID queries take any account kind, and pick the
    # domain as they do
    for call, domain in [(lambda: s.stock.get_condition_order_by_id(futopt, "G1"), "2"),
                         (lambda: s.stock.get_time_slice_order(futopt, "B1"), "1"),
                         (lambda: s.stock.get_condition_daytrade_by_id(futopt, "G1"), "1")]:
        ok, _, data = result_of(call())
        assert ok and data == []  # the default order is the stock account's
        body = s.last(QUERY_OPRN)["body"]
        assert (body["domn"], body["sbdm"]) == (domain, "0") and "clerk" not in body

    s.sdk.logout()
    sent = s.sent()
    by_account = [c for _, c in BY_ACCOUNT]
    for call in KIND_CHECKED + by_account:
        assert result_of(call(s.stock, stock)) == (False, "Not Login Error", None)
    # the account kind is checked before the login
    for call in KIND_CHECKED:
        assert result_of(call(s.stock, futopt)) == (False, "帳號類別錯誤", None)
    for call in by_account:
        assert result_of(call(s.stock, futopt)) == (False, "Not Login Error", None)
    assert s.sent() == sent


# ----- Python faces ----------------------------------------------------------

DETAIL_TEXT = """ConditionDetail {
    guid: "G1",
    batch_no: "B001",
    order_level: "1",
    last_time: "2024/01/05 09:01:02",
    condition_type: "單一條件",
    parent_guid: None,
    symbol: "2330",
    order_amount: "580000",
    child_batch_no: "C001",
    account: "1234567",
    condition_content: "成交價 >= 580",
    action: "買進",
    condition_buy_sell: "B",
    condition_symbol: "2330",
    condition_price: "580",
    condition_volume: "1",
    condition_filled_volume: "0",
    create_time: "2024/01/05 08:30:00",
    start_date: "2024/01/05",
    status: "洗價中",
    error_message: None,
    detail_records_count: "0",
    detail_records: [],
    TPSLCount: "1",
    TPSLRecord: [
        ParentChildRecord {
            guid: "L1",
            account: "1234567",
            condition_content: "停利 600",
            action: "賣出",
            condition_buy_sell: "S",
            condition_symbol: "2330",
            condition_price: "600",
            condition_volume: "1",
            condition_filled_volume: "0",
            start_date: "2024/01/05",
            status: "未觸發",
            error_message: "",
        },
    ],
}"""


def one_detail(s, record):
    s.respond(QUERY_OPRN, listed([record]))
    ok, _, (d,) = result_of(s.stock.get_condition_order(s.account))
    assert ok
    return d


def test_condition_detail_attributes_and_text_form(s):
    d = one_detail(s, DETAIL)
    for name, key in DETAIL_FIELDS:
        if key not in ("detailRecords", "parentChildRecords"):
            assert getattr(d, name) == DETAIL[key], name
    assert type(d.TPSLCount) is str and type(d.detail_records_count) is str
    assert d.detail_records == []
    assert str(d) == repr(d) == DETAIL_TEXT

    # present optional texts are written bare; texts are escaped
    d = one_detail(s, detail(parentGUID="P\t1", statusErrorConvert="錯\"誤", orderkindNoName=None,
                             parentChildRecords=[{**LEG, "guid": None, "statusCodeConvert": "a\\b\n"}]))
    assert (d.parent_guid, d.error_message, d.condition_type) == ("P\t1", '錯"誤', None)
    text = str(d)
    assert '\n    parent_guid: "P\\t1",\n' in text
    assert '\n    error_message: "錯\\"誤",\n' in text
    assert "\n    condition_type: None,\n" in text
    assert "\n            guid: None,\n" in text and '\n            status: "a\\\\b\\n",\n' in text


def test_parent_child_records_are_new_copies_on_each_read(s):
    d = one_detail(s, detail(detailRecords=[LEG, {**LEG, "guid": None}]))
    first, second = d.detail_records, d.detail_records
    assert first is not second and first[0] is not second[0]
    assert [type(r).__name__ for r in first] == ["ParentChildRecord"] * 2
    for name, key in LEG_FIELDS:
        assert getattr(first[0], name) == LEG[key] == getattr(second[0], name), name
    assert first[1].guid is None and first[1].error_message == ""
    first.append("x")
    first.pop(0)
    assert len(d.detail_records) == 2 and d.detail_records[0].guid == "L1"
    assert str(first[0]) == repr(first[0]) and str(first[0]).startswith("ParentChildRecord {\n    guid: None,\n")
    assert str(second[0]).endswith('    error_message: "",\n}')


def test_record_classes_are_read_only_without_constructor(s):
    d = one_detail(s, DETAIL)
    (leg,) = d.TPSLRecord
    for obj, name in ((d, "guid"), (d, "TPSLRecord"), (leg, "guid"), (leg, "account")):
        with pytest.raises(AttributeError):
            setattr(obj, name, "x")
    for cls in (type(d), type(leg)):
        with pytest.raises(TypeError, match="No constructor defined"):
            cls()
    import kestal_velm
    assert not hasattr(kestal_velm, "ConditionDetail") and not hasattr(kestal_velm, "ParentChildRecord")


# ----- signatures and arguments ----------------------------------------------

SIGNATURES = {
    "get_time_slice_order": "($self, account, batch_no)",
    "get_condition_history": "($self, account, start_date, end_date, history_type=None)",
    "get_condition_order": "($self, account, condition_status=None)",
    "cancel_condition_orders": "($self, account, guid)",
    "get_trail_order": "($self, account)",
    "get_trail_history": "($self, account, start_date, end_date)",
    "get_condition_order_by_id": "($self, account, guid)",
    "get_condition_daytrade_by_id": "($self, account, guid)",
}


def test_signatures(s):
    for name, signature in SIGNATURES.items():
        assert getattr(type(s.stock), name).__text_signature__ == signature, name


@pytest.mark.parametrize("call, parameter", [
    (lambda st, a: st.get_condition_order(a, 1), "condition_status"),
    (lambda st, a: st.get_condition_order(a, HistoryStatus.Type1), "condition_status"),
    (lambda st, a: st.get_condition_history(a, "20240101", "20240131", ConditionStatus.Type1), "history_type"),
    (lambda st, a: st.get_condition_history(a, None, "20240131"), "start_date"),
    (lambda st, a: st.cancel_condition_orders(a, None), "guid"),
    (lambda st, a: st.get_time_slice_order(a, 7), "batch_no"),
    (lambda st, a: st.get_trail_order("account"), "account"),
    (lambda st, a: st.get_condition_order_by_id(a), "guid"),
])
def test_argument_errors_send_nothing(s, call, parameter):
    sent = s.sent()
    with pytest.raises(TypeError, match=parameter):
        call(s.stock, s.account)
    assert s.sent() == sent


# ----- logs ------------------------------------------------------------------

DURATION = r"\d+(\.\d+)?(ns|µs|ms|s)"
TAGS = ("[query", "[cancel_condition_order]")


def log_folder():
    """Where this process writes its logs: beside the first CoreSDK's working directory."""
    for fd in Path("/proc/self/fd").iterdir():
        try:
            target = os.readlink(fd)
        except OSError:
            continue
        if re.search(r"/log/(program|client|notify)\.log\.\d{8}$", target):
            return Path(target).parent
    raise AssertionError("no log file open")


class Logs:
    """The conditional-order lines of the client log from now on. Each look
    reads up to a line logged through ``sdk`` at the time (see
    conftest.log_mark)."""

    def __init__(self, sdk):
        self.sdk = sdk
        self.folder = log_folder()
        length = self._file().stat().st_size
        mark = log_mark(sdk)
        # the lines of earlier calls are not ours
        _, self.start = lines_up_to(self._file(), length, mark, aligned=False)

    def _file(self):
        return sorted(self.folder.glob("client.log.*"))[-1]

    def messages(self):
        lines, _ = lines_up_to(self._file(), self.start, log_mark(self.sdk))
        out = []
        for line in lines:
            m = re.fullmatch(r"\[\S+ \S+ \S+ (\w+)\] (.*)", line)
            assert m, line
            if m.group(2).startswith(TAGS):
                assert m.group(1) == "INFO"
                out.append(m.group(2))
        return out


def test_readme_example_runs(s, capsys):
    """The README's example after its login lines, as a customer writes it."""
    sdk, acc = s.sdk, s.account
    orders = sdk.stock.get_condition_order(acc, ConditionStatus.Type1).data
    for o in orders:
        print(o.guid, o.symbol, o.status, o.condition_content, len(o.TPSLRecord))
    mine = sdk.stock.get_condition_order_by_id(acc, orders[0].guid).data   # this account's records only
    done = sdk.stock.cancel_condition_orders(acc, orders[0].guid)
    print(done.is_success, done.message or done.data)   # the service's advisory text either way
    history = sdk.stock.get_condition_history(acc, "20240101", "2024/01/31").data
    assert [o.account for o in mine + history] == [acc.account] * 2
    assert capsys.readouterr().out.splitlines()[-1] == "True 刪單成功"
