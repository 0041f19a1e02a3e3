"""The conditional placements of Stock against the simulated server: the
request text each placement kind sends, the checks that refuse before
anything is sent (in their order, with their texts), the placement replies,
the validity windows at today's bounds, the timing lines and the text forms
and constructors of the input records."""

from __future__ import annotations

import datetime as dt
import inspect
import json
import os
import re
from pathlib import Path

import pytest

from kestal_velm import (BSAction, Condition, ConditionDayTrade, ConditionMarketType, ConditionOrder,
                         ConditionOrderType, ConditionPriceType, CoreSDK, Direction, Operator, SplitDescription,
                         StopSign, TimeInForce, TimeSliceOrderType, TPSLOrder, TPSLWrapper, TradingType, TrailOrder,
                         TriggerContent)
from sim_server import replies
from conftest import lines_up_to, log_mark, shared_session

PID = "A123456789"
OPRN = "AtxXBFTXORD"
NOT_LOGGED_IN = "Not Login Error"
WRONG_ACCOUNT = "帳號類別錯誤"
DATE_FORMAT = "日期格式錯誤"
NINETY_DAYS = "Conditional orders only support 90-day validity period."
HALF_YEAR = "Time Slice Order condition orders only support 180-day validity period."
NO_LEG_PRICE = "PriceType 是 Limit 的時候, price 要有值"
SYMBOLS_DIFFER = "多條件的 symbol 要相同"
PRICE_FORMAT = "Price should be numbers, input is {}"


def param_error(field):
    return f"Parameter {field} error, please check document"


@pytest.fixture(autouse=True, scope="module")
def log_dir_elsewhere(tmp_path_factory):
    """The SDK writes ./log under the working directory: keep it out of the tree."""
    old = os.getcwd()
    os.chdir(tmp_path_factory.mktemp("cwd"))
    yield
    os.chdir(old)


class Session:
    """A CoreSDK logged in to the simulated server (optionally offering the
    given accounts); its first account is used."""

    def __init__(self, server, accounts=None):
        self.server = server
        if accounts is not None:
            server.script("AthMFAAUTHN", records={"XPPPARTYS": {"XPPPARTYS": accounts}}, times=2)
        self.sdk = CoreSDK(server.url)
        cert = server.make_user_cert(PID)
        login = self.sdk.login(PID, "pw", cert["path"], cert["password"])
        assert login.is_success, login
        self.account = login.data[0]
        self.stock = self.sdk.stock

    def placed(self):
        """How many conditional-order requests the server has received."""
        return len(self.server.requests(OPRN))

    def last(self):
        """(webapi, request text, whole body) of the last conditional-order request."""
        body = self.server.requests(OPRN)[-1]["body"]
        return body["webapi"], body["request"], body


@pytest.fixture(scope="module")
def shared(sim_pki):
    """One logged-in session for the placement tests (logins are slow)."""
    yield from shared_session(sim_pki, Session)


def result_of(r):
    assert type(r).__name__ == "CustomReturnType"
    if r.is_success:
        assert r.message is None
        assert type(r.data).__name__ == "ConditionOrderResult"
    else:
        assert r.data is None and isinstance(r.message, str)
    return r.is_success, r.message, r.data


# ----- dates ------------------------------------------------------------------------------


def utc_today():
    return dt.datetime.now(dt.timezone.utc).date()


def exchange_today():
    return (dt.datetime.now(dt.timezone.utc) + dt.timedelta(hours=8)).date()


def compact(day):
    return day.strftime("%Y%m%d")


def slashed(day):
    return day.strftime("%Y/%m/%d")


def on_one_day(call):
    """Runs `call(utc_today, exchange_today)` so that neither day turns during
    the call (once more when one did)."""
    for _ in range(2):
        before = (utc_today(), exchange_today())
        out = call(*before)
        if (utc_today(), exchange_today()) == before:
            return out
    raise AssertionError("the day turned twice")


# ----- inputs ------------------------------------------------------------------------------

def order(**changes):
    """A Common limit buy of two lots at 12.5 that passes the order check."""
    fields = dict(buy_sell=BSAction.Buy, symbol="2330", market_type=ConditionMarketType.Common,
                  price_type=ConditionPriceType.Limit, time_in_force=TimeInForce.ROD,
                  order_type=ConditionOrderType.Stock, quantity=2000, price="12.5")
    fields.update(changes)
    return ConditionOrder(**fields)


def cond(value="100", trigger=TriggerContent.BidPrice, op=Operator.GreaterThanOrEqual, symbol="2330",
         market=TradingType.Reference):
    return Condition(market, symbol, trigger, value, op)


TP = TPSLOrder("110", TimeInForce.ROD, ConditionPriceType.Limit, ConditionOrderType.Stock, "110")
SL = TPSLOrder("90", TimeInForce.FOK, ConditionPriceType.Market, ConditionOrderType.Stock)
WRAPPER = TPSLWrapper(StopSign.Partial, tp=TP, sl=SL)
SPLIT = SplitDescription(TimeSliceOrderType.Type5, 30, 2000, "090000", total_quantity=10000, end_time="133000")
EXIT = ConditionDayTrade("131500", True, ConditionPriceType.Limit, "13")


def trail(**changes):
    fields = dict(symbol="2330", price="1.1", direction=Direction.Up, percentage=5, buy_sell=BSAction.Buy,
                  quantity=2000, price_type=ConditionPriceType.MatchedPrice, diff=3, time_in_force=TimeInForce.ROD,
                  order_type=ConditionOrderType.Stock)
    fields.update(changes)
    return TrailOrder(**fields)


# ----- the request texts -------------------------------------------------------------------

# The order leg of order(), and the legs made from it. The service reads the
# request text with its keys in byte order.
LEG = ('{"ID":"A123456789","IPAddress":"127.0.0.1","InputMark":"0","acno":"1234567","amount":0,"buySell":"B",'
       '"convertKind":"0","convertValue":0,"dayTradeID":"","diff":0,"leadingCode":"01","marketType":"T",'
       '"notify":"O","offsetType":" ","orderCond":" ","orderKind":"0","price":1250,"priceMark":"0","stockNos":2,'
       '"stockNosLimit":0,"telNo":0,"ticketID":"2330","unit":"6460"}')
STOP_LEG = LEG.replace('"notify":"O"', '"notify":"I"')
TP_LEG = ('{"ID":"A123456789","IPAddress":"127.0.0.1","InputMark":"0","acno":"1234567","amount":0,"buySell":"S",'
          '"convertKind":"0","convertValue":0,"dayTradeID":"","diff":0,"leadingCode":"01","marketType":"T",'
          '"notify":"O","offsetType":"0","orderCond":" ","orderKind":"0","price":11000,"priceMark":"0",'
          '"stockNos":2,"stockNosLimit":0,"telNo":0,"ticketID":"2330","unit":"6460"}')
SL_LEG = ('{"ID":"A123456789","IPAddress":"127.0.0.1","InputMark":"0","acno":"1234567","amount":0,"buySell":"S",'
          '"convertKind":"0","convertValue":0,"dayTradeID":"","diff":0,"leadingCode":"01","marketType":"T",'
          '"notify":"O","offsetType":"0","orderCond":"1","orderKind":"0","price":0,"priceMark":"1",'
          '"stockNos":2,"stockNosLimit":0,"telNo":0,"ticketID":"2330","unit":"6460"}')
EXIT_LEG = ('{"ID":"A123456789","IPAddress":"127.0.0.1","InputMark":"0","acno":"1234567","amount":0,"buySell":"S",'
            '"convertKind":"0","convertValue":0,"dayTradeID":"","diff":0,"leadingCode":"01","marketType":"T",'
            '"notify":"O","offsetType":"0","orderCond":" ","orderKind":"0","price":1300,"priceMark":"0",'
            '"stockNos":2,"stockNosLimit":0,"telNo":0,"ticketID":"2330","unit":"6460"}')
FIX_LEG = EXIT_LEG.replace('"price":1300,"priceMark":"0"', '"price":0,"priceMark":"A"')
TRAIL_LEG = ('{"ID":"A123456789","IPAddress":"127.0.0.1","InputMark":"0","acno":"1234567","amount":0,'
             '"buySell":"B","convertKind":"0","convertValue":0,"dayTradeID":null,"diff":3,"leadingCode":"01",'
             '"marketType":"T","notify":"O","offsetType":"2","orderCond":" ","orderKind":"0","price":0,'
             '"priceMark":"4","stockNos":2,"stockNosLimit":0,"telNo":0,"ticketID":"2330","unit":"6460"}')


def contract(level, kind, sc1, si1, start="{start}", end="{end}", stop="N", end_time="", auto="", sc2=None,
             si2=None):
    """One request, its keys in byte order."""
    second = (f',"sc2":"{sc2}"' if sc2 else "") + f',"si1":{si1}' + (f',"si2":{si2}' if si2 else "")
    return (f'{{"autoCancelMark":"{auto}","endDate":"{end}","endTime":"{end_time}","orderKindNo":"{kind}",'
            f'"orderLevel":"{level}","sc1":"{sc1}"{second},"stDate":"{start}","stopSign":"{stop}",'
            f'"subscribeCh":"32802","subscribeUser":"A123456789"}}')


PARENT = contract("0", "1204", "T,2330,BP,10000,1", LEG)
CHILD = contract("1", "1204", "T,2330,BP,11000,1", TP_LEG, stop="P", sc2="T,2330,BP,9000,2", si2=SL_LEG)

PLACEMENTS = [
    # id, the call (stock, account, start, end), webapi, log label, request text
    pytest.param(lambda st, a, b, e: st.single_condition(a, b, e, StopSign.UntilEnd, cond(), order()),
                 "Subscribe", "place_contract_order", PARENT, id="single"),
    pytest.param(lambda st, a, b, e: st.multi_condition(a, b, e, StopSign.UntilEnd,
                                                        [cond(), cond("99.5", TriggerContent.MatchedPrice,
                                                                      Operator.LessThan)],
                                                        order(), WRAPPER),
                 "Subscribe2", "place_contract_order",
                 '{"sO_C":' + CHILD + ',"sO_P":' + contract("0", "1204", "T,2330,BP,10000,1;T,2330,MP,9950,6",
                                                            LEG) + '}', id="multi-with-legs"),
    pytest.param(lambda st, a, b, e: st.single_condition_stop(a, b, e, StopSign.UntilEnd, cond(), order(),
                                                              [cond("90", TriggerContent.MatchedPrice,
                                                                    Operator.LessThanOrEqual)]),
                 "SubscribeAPI", "condition_stop_order",
                 '{"sO_P":' + PARENT + ',"sO_PEO":' + contract("0", "1204", "T,2330,MP,9000,2", STOP_LEG) + '}',
                 id="stop"),
    pytest.param(lambda st, a, b, e: st.multi_condition_stop(a, b, e, StopSign.UntilEnd, [cond()], order(), [],
                                                             WRAPPER),
                 "SubscribeAPI", "condition_stop_order",
                 '{"sO_C":' + CHILD + ',"sO_P":' + PARENT + ',"sO_PEO":' + contract("0", "1204", "", STOP_LEG) + '}',
                 id="stop-with-legs"),
    pytest.param(lambda st, a, b, e: st.time_slice_order(a, b, e, StopSign.Full, SPLIT, order()),
                 "SplitSmartOrder", "condition_single",
                 '{"pso":{"Description":{"endTime":"133000","interval":30,"method":"17","singleQuantity":2,'
                 '"startTime":"090000","totalQuantity":10},"po":'
                 + contract("0", "1203", "N,TIME,TT,090000,1", LEG, stop="F") + '}}', id="time-slice"),
    pytest.param(lambda st, a, b, e: st.single_condition_day_trade(a, StopSign.UntilEnd, "130000", cond(), order(),
                                                                   EXIT, fix_session=True),
                 "SubscribeDT", "condition_daytrade",
                 '{"sO_DT":' + contract("2", "1209", "N,TIME,TT,131500,1", EXIT_LEG, "{today}", "{today}", "F")
                 + ',"sO_DTF":' + contract("3", "1209", "N,TIME,TT,134000,1", FIX_LEG, "{today}", "{today}", "F")
                 + ',"sO_P":' + contract("0", "1209", "T,2330,BP,10000,1", LEG, "{today}", "{today}", "N",
                                         end_time="130000", auto="Y") + '}', id="day-trade"),
    pytest.param(lambda st, a, b, e: st.multi_condition_day_trade(a, StopSign.Partial, "", [], order(), EXIT,
                                                                  child_info=WRAPPER, fix_session=False),
                 "SubscribeDT", "condition_daytrade",
                 '{"sO_C":' + CHILD.replace("1204", "1209").replace("{start}", "{today}").replace("{end}", "{today}")
                 + ',"sO_DT":' + contract("2", "1209", "N,TIME,TT,131500,1", EXIT_LEG, "{today}", "{today}", "F")
                 + ',"sO_P":' + contract("0", "1209", "", LEG, "{today}", "{today}", "P", auto="Y") + '}',
                 id="day-trade-with-legs"),
    pytest.param(lambda st, a, b, e: st.trail_profit(a, b, e, StopSign.Full, trail()),
                 "Subscribe", "trail_profit_order", contract("0", "1208", "A,2330,MP,110?500,U", TRAIL_LEG, stop="F"),
                 id="trail"),
]


def client_lines(s, label):
    """The durations of the timing lines "[<label>]: <duration>" in the client
    log, up to a line logged through the session now (see conftest.log_mark)."""
    path = sorted(log_folder().glob("client.log.*"))[-1]
    out = []
    for line in lines_up_to(path, 0, log_mark(s.sdk))[0]:
        if m := re.search(r"INFO\] \[" + re.escape(label) + r"\]: (.*)$", line):
            out.append(m.group(1))
    return out


def log_folder():
    for fd in Path("/proc/self/fd").iterdir():
        try:
            target = os.readlink(fd)
        except OSError:
            continue
        if re.search(r"/log/(program|client|notify)\.log\.\d{8}$", target):
            return Path(target).parent
    return Path("log").resolve()


@pytest.mark.parametrize("place, webapi, label, template", PLACEMENTS)
def test_each_placement_sends_its_request_text_and_returns_the_guid(s, place, webapi, label, template):
    timing = len(client_lines(s, label))

    def run(utc, exchange):
        end = utc + dt.timedelta(days=30)
        return place(s.stock, s.account, "20240101", compact(end)), utc, exchange, end

    r, utc, exchange, end = on_one_day(run)
    ok, message, data = result_of(r)
    assert ok, message
    got_webapi, text, body = s.last()
    assert got_webapi == webapi
    assert text == template.replace("{start}", "2024/01/01").replace("{end}", slashed(end)).replace(
        "{today}", slashed(exchange))
    # The body: the service name, the text, the stock common part, no account; signed.
    assert {k: v for k, v in body.items() if not k.startswith("_sig")} == {
        "_json": 1, "domn": "1", "sbdm": "0", "webapi": webapi, "request": text}
    assert set(body) >= {"_sigf", "_sign", "_sigs"}
    assert data.guid == replies.condition_guid(webapi, text)
    assert str(data) == repr(data) == f'ConditionOrderResult {{\n    guid: "{data.guid}",\n}}'
    durations = client_lines(s, label)
    assert len(durations) == timing + 1
    assert re.fullmatch(r"\d+(\.\d*[1-9])?(ns|µs|ms|s)", durations[-1])


def test_single_and_one_element_multi_send_the_same_request(s):
    s.stock.single_condition(s.account, "20240101", compact(utc_today()), StopSign.Full, cond(), order(),
                             child_info=None)
    single = s.last()
    s.stock.multi_condition(s.account, "2024/1/1", compact(utc_today()), StopSign.Full, (cond(),), order())
    assert s.last() == single


def test_odd_lot_orders_and_their_children_carry_their_kind(s):
    odd = order(market_type=ConditionMarketType.IntradayOdd, quantity=500)
    r = s.stock.single_condition(s.account, "20240101", compact(utc_today()), StopSign.Full, cond(), odd, WRAPPER)
    assert r.is_success, r.message
    request = json.loads(s.last()[1])
    assert [request[k]["orderKindNo"] for k in ("sO_P", "sO_C")] == ["1205", "1205"]
    assert request["sO_P"]["sc1"] == "S,2330,BP,10000,1"
    assert request["sO_P"]["si1"]["leadingCode"] == "03" and request["sO_P"]["si1"]["stockNos"] == 500
    r = s.stock.time_slice_order(s.account, "20240101", compact(utc_today()), StopSign.Full, SPLIT, odd)
    assert json.loads(s.last()[1])["pso"]["po"]["orderKindNo"] == "1205"


# ----- checks: first failure, nothing sent ---------------------------------------------------

def far(days):
    return compact(utc_today() + dt.timedelta(days=days))


REFUSED = [
    # id, the call (stock, account), message
    pytest.param(lambda st, a: st.single_condition(a, "20240101", far(1), StopSign.Full, cond(),
                                                   order(symbol="", quantity=0)),
                 "Symbol should not be null and empty. Please recheck the symbol input.", id="empty-symbol"),
    pytest.param(lambda st, a: st.single_condition(a, "20240101", far(1), StopSign.Full, cond(), order(quantity=1500)),
                 "Quantity must be multiply of 1000, input is 1500", id="lots"),
    pytest.param(lambda st, a: st.single_condition(a, "20240101", far(1), StopSign.Full, cond(),
                                                   order(market_type=ConditionMarketType.Odd, quantity=1000)),
                 "Quantity must < 1000, input is 1000", id="odd-lots"),
    pytest.param(lambda st, a: st.single_condition(a, "20240101", far(1), StopSign.Full, cond(), order(price=None)),
                 "Must Provide Price", id="no-price"),
    pytest.param(lambda st, a: st.single_condition(a, "20240101", far(1), StopSign.Full, cond(), order(price="12,5")),
                 PRICE_FORMAT.format("12,5"), id="price-format"),
    pytest.param(lambda st, a: st.single_condition(a, "20240101", far(1), StopSign.Full, cond(),
                                                   order(price_type=ConditionPriceType.Market, price="")),
                 "Price should be empty", id="have-price"),
    pytest.param(lambda st, a: st.single_condition(a, "20240101", far(1), StopSign.Full, cond(),
                                                   order(buy_sell=BSAction.UnDefined)),
                 "No UnSupported or UnDefined type", id="side"),
    # the legs' prices before the dates (single/multi)
    pytest.param(lambda st, a: st.single_condition(a, "2024-01-01", far(100), StopSign.Full, cond(), order(),
                                                   TPSLWrapper(StopSign.Full, tp=TPSLOrder(
                                                       "110", TimeInForce.ROD, ConditionPriceType.Limit,
                                                       ConditionOrderType.Stock))),
                 NO_LEG_PRICE, id="tp-without-price-before-dates"),
    pytest.param(lambda st, a: st.multi_condition(a, "20240101", far(1), StopSign.Full, [cond()], order(),
                                                  TPSLWrapper(StopSign.Full, tp=TP, sl=TPSLOrder(
                                                      "90", TimeInForce.ROD, ConditionPriceType.Limit,
                                                      ConditionOrderType.Stock, ""))),
                 NO_LEG_PRICE, id="sl-empty-price"),
    pytest.param(lambda st, a: st.multi_condition(a, "20240101", far(1), StopSign.Full, [cond()], order(),
                                                  TPSLWrapper(StopSign.Full, sl=TPSLOrder(
                                                      "90", TimeInForce.ROD, ConditionPriceType.Limit,
                                                      ConditionOrderType.Stock, "9O"))),
                 PRICE_FORMAT.format("9O"), id="sl-malformed-price"),
    pytest.param(lambda st, a: st.single_condition(a, "20240101", far(1), StopSign.Full, cond(), order(),
                                                   TPSLWrapper(StopSign.Full)),
                 param_error("child_info"), id="wrapper-without-legs"),
    pytest.param(lambda st, a: st.single_condition(a, "20240101", far(1), StopSign.Full, cond("1e307"), order()),
                 PRICE_FORMAT.format("1e307"), id="trigger-hundredths-overflow"),
    pytest.param(lambda st, a: st.single_condition(a, "20240101", far(1), StopSign.Full, cond("100;T,2330,BP,1,2"),
                                                   order()),
                 param_error("trigger_value"), id="separator-in-trigger"),
    pytest.param(lambda st, a: st.single_condition(a, "20240101", far(1), StopSign.Full, cond(symbol="2330,X"),
                                                   order()),
                 param_error("symbol"), id="separator-in-symbol"),
    pytest.param(lambda st, a: st.single_condition(a, "20240101", far(1), StopSign.Full, cond(), order(),
                                                   TPSLWrapper(StopSign.Full, tp=TPSLOrder(
                                                       "110?1", TimeInForce.ROD, ConditionPriceType.Market,
                                                       ConditionOrderType.Stock))),
                 param_error("target_price"), id="separator-in-target"),
    pytest.param(lambda st, a: st.single_condition(a, "2024-01-01", far(1), StopSign.Full, cond(), order()),
                 DATE_FORMAT, id="start-with-dashes"),
    pytest.param(lambda st, a: st.single_condition(a, "20240101", far(91), StopSign.Full, cond(), order()),
                 NINETY_DAYS, id="end-91-days"),
    pytest.param(lambda st, a: st.single_condition(a, "20240101", far(-1), StopSign.Full, cond(), order()),
                 NINETY_DAYS, id="end-yesterday"),
    pytest.param(lambda st, a: st.multi_condition(a, "20240101", far(1), StopSign.Full,
                                                  [cond(), cond(symbol="2317")], order()),
                 SYMBOLS_DIFFER, id="symbols-differ"),
    pytest.param(lambda st, a: st.single_condition(a, "20240101", far(1), StopSign.Full, cond(), order(),
                                                   TPSLWrapper(StopSign.Full, end_date="2024-01-01", tp=TP)),
                 DATE_FORMAT, id="wrapper-end-date"),
    pytest.param(lambda st, a: st.single_condition(a, "20240101", far(1), StopSign.Full, cond(), order(),
                                                   TPSLWrapper(StopSign.Full, tp=TPSLOrder(
                                                       "110", TimeInForce.UnDefined, ConditionPriceType.Market,
                                                       ConditionOrderType.Stock))),
                 "智慧單僅接受 Stock、Margin、Short OrderType，請重新檢視輸入", id="leg-time-in-force"),
    # stop orders: the dates before the legs' prices; stop conditions checked last
    pytest.param(lambda st, a: st.single_condition_stop(a, "20240101", far(100), StopSign.Full, cond(), order(), [],
                                                        TPSLWrapper(StopSign.Full, tp=TPSLOrder(
                                                            "110", TimeInForce.ROD, ConditionPriceType.Limit,
                                                            ConditionOrderType.Stock))),
                 NINETY_DAYS, id="stop-dates-before-legs"),
    pytest.param(lambda st, a: st.single_condition_stop(a, "20240101", far(1), StopSign.Full, cond(), order(), [],
                                                        TPSLWrapper(StopSign.Full, tp=TPSLOrder(
                                                            "110", TimeInForce.ROD, ConditionPriceType.Limit,
                                                            ConditionOrderType.Stock))),
                 NO_LEG_PRICE, id="stop-leg-price"),
    pytest.param(lambda st, a: st.multi_condition_stop(a, "20240101", far(1), StopSign.Full, [cond()], order(),
                                                       [cond(symbol="2317"), cond(symbol="2454")]),
                 SYMBOLS_DIFFER, id="stop-symbols-differ"),
    pytest.param(lambda st, a: st.single_condition_stop(a, "20240101", far(1), StopSign.Full, cond(), order(),
                                                        [cond("1\n")]),
                 param_error("trigger_value"), id="stop-control-character"),
    # time slices
    pytest.param(lambda st, a: st.time_slice_order(a, "20240101", far(1), StopSign.Full, SplitDescription(
        TimeSliceOrderType.Type1, 30, 1000, "090000", end_time="1300"), order()),
                 param_error("end_time"), id="slice-type1-end-time"),
    pytest.param(lambda st, a: st.time_slice_order(a, "20240101", far(1), StopSign.Full, SplitDescription(
        TimeSliceOrderType.Type4, 30, 1000, "090000", 5000, "1300"), order()),
                 param_error("total_quantity"), id="slice-type4-total"),
    pytest.param(lambda st, a: st.time_slice_order(a, "20240101", far(1), StopSign.Full, SplitDescription(
        TimeSliceOrderType.Type3, 30, 2500, "090000", end_time="1300"), order()),
                 param_error("single_quantity"), id="slice-2500"),
    pytest.param(lambda st, a: st.time_slice_order(a, "20240101", far(1), StopSign.Full, SplitDescription(
        TimeSliceOrderType.Type7, 30, 1000, "090000", 999, "1300"), order()),
                 param_error("total_quantity"), id="slice-total-999"),
    pytest.param(lambda st, a: st.time_slice_order(a, "20240101", far(1), StopSign.Full, SplitDescription(
        TimeSliceOrderType.Type1, 30, 0, "090000"), order()),
                 param_error("single_quantity"), id="slice-single-0"),
    pytest.param(lambda st, a: st.time_slice_order(a, "20240101", far(1), StopSign.Full, SplitDescription(
        TimeSliceOrderType.Type7, 30, 1000, "090000", -5000, "1300"), order()),
                 param_error("total_quantity"), id="slice-total-negative"),
    pytest.param(lambda st, a: st.time_slice_order(a, "20240101", far(1), StopSign.Full, SplitDescription(
        TimeSliceOrderType.Type1, 30, 1000, "09,00"), order()),
                 param_error("start_time"), id="slice-start-separator"),
    pytest.param(lambda st, a: st.time_slice_order(a, "20240101", far(181), StopSign.Full, SPLIT, order()),
                 HALF_YEAR, id="slice-181-days"),
    # day trades: the exit's and the legs' Limit prices
    pytest.param(lambda st, a: st.single_condition_day_trade(a, StopSign.Full, "130000", cond(), order(),
                                                             ConditionDayTrade("131500", False,
                                                                               ConditionPriceType.Limit)),
                 NO_LEG_PRICE, id="exit-without-price"),
    pytest.param(lambda st, a: st.single_condition_day_trade(a, StopSign.Full, "130000", cond(), order(),
                                                             ConditionDayTrade("131500", False,
                                                                               ConditionPriceType.Limit, "1.3.1")),
                 PRICE_FORMAT.format("1.3.1"), id="exit-malformed-price"),
    pytest.param(lambda st, a: st.single_condition_day_trade(a, StopSign.Full, "130000", cond(), order(), EXIT,
                                                             TPSLWrapper(StopSign.Full, tp=TPSLOrder(
                                                                 "110", TimeInForce.ROD, ConditionPriceType.Limit,
                                                                 ConditionOrderType.Stock))),
                 NO_LEG_PRICE, id="day-trade-leg-price"),
    pytest.param(lambda st, a: st.single_condition_day_trade(a, StopSign.Full, "130000", cond(), order(),
                                                             ConditionDayTrade("13;15", False,
                                                                               ConditionPriceType.Market)),
                 param_error("day_trade_end_time"), id="exit-time-separator"),
    # trailing profit
    pytest.param(lambda st, a: st.trail_profit(a, "20240101", far(1), StopSign.Full, trail(symbol="")),
                 "Symbol should not be null and empty. Please recheck the symbol input.", id="trail-symbol"),
    pytest.param(lambda st, a: st.trail_profit(a, "20240101", far(1), StopSign.Full, trail(quantity=999)),
                 "Quantity must be multiply of 1000, input is 999", id="trail-999"),
    pytest.param(lambda st, a: st.trail_profit(a, "20240101", far(1), StopSign.Full, trail(price="1.2.3")),
                 PRICE_FORMAT.format("1.2.3"), id="trail-price"),
    pytest.param(lambda st, a: st.trail_profit(a, "20240101", far(1), StopSign.Full, trail(percentage=2 ** 31 // 100 + 1)),
                 param_error("percentage"), id="trail-percentage"),
    pytest.param(lambda st, a: st.trail_profit(a, "20240101", far(1), StopSign.Full,
                                               trail(time_in_force=TimeInForce.UnDefined)),
                 "No UnSupported or UnDefined type", id="trail-time-in-force"),
    pytest.param(lambda st, a: st.trail_profit(a, "20240101", far(91), StopSign.Full, trail()),
                 NINETY_DAYS, id="trail-91-days"),
]


@pytest.mark.parametrize("call, message", REFUSED)
def test_checks_refuse_with_their_text_and_send_nothing(s, call, message):
    before = s.placed()
    assert result_of(call(s.stock, s.account)) == (False, message, None)
    assert s.placed() == before


WINDOW_EDGES = [
    # call with the end date, days of the window
    pytest.param(lambda st, a, end: st.single_condition(a, "20240101", end, StopSign.Full, cond(), order()), 90,
                 NINETY_DAYS, id="condition"),
    pytest.param(lambda st, a, end: st.multi_condition_stop(a, "20240101", end, StopSign.Full, [cond()], order(), []),
                 90, NINETY_DAYS, id="stop"),
    pytest.param(lambda st, a, end: st.time_slice_order(a, "20240101", end, StopSign.Full, SPLIT, order()), 180,
                 HALF_YEAR, id="time-slice"),
    pytest.param(lambda st, a, end: st.trail_profit(a, "20240101", end, StopSign.Full, trail()), 90, NINETY_DAYS,
                 id="trail"),
]


@pytest.mark.parametrize("call, days, message", WINDOW_EDGES)
def test_end_date_window_is_today_to_n_days_in_utc(s, call, days, message):
    def run(utc, _):
        out = []
        for offset in (0, days, days + 1, -1):
            end = utc + dt.timedelta(days=offset)
            r = call(s.stock, s.account, slashed(end) if offset else compact(end))
            out.append((r.is_success, r.message))
        return out

    assert on_one_day(run) == [(True, None), (True, None), (False, message), (False, message)]


def test_wrong_account_type_comes_before_the_login(sim_server):
    accounts = [{"comp": 6460, "ptid": "2222222", "domn": 2, "mode": 0, "chst_25": 0, "name": "期權"}]
    f = Session(sim_server, accounts)
    assert f.account.account_type == "futopt"
    calls = [
        lambda: f.stock.single_condition(f.account, "x", "y", StopSign.Full, cond(), order(symbol="")),
        lambda: f.stock.multi_condition_stop(f.account, "x", "y", StopSign.Full, [], order(), []),
        lambda: f.stock.time_slice_order(f.account, "x", "y", StopSign.Full, SPLIT, order()),
        lambda: f.stock.single_condition_day_trade(f.account, StopSign.Full, "", cond(), order(), EXIT),
        # trailing-profit orders are checked like every other order
        lambda: f.stock.trail_profit(f.account, "x", "y", StopSign.Full, trail(symbol="")),
    ]
    for call in calls:
        assert result_of(call()) == (False, WRONG_ACCOUNT, None)
    f.sdk.logout()
    for call in calls:
        assert result_of(call())[1] == WRONG_ACCOUNT
    assert f.placed() == 0


def test_after_logout_nothing_is_sent_and_the_session_is_gone(sim_server):
    f = Session(sim_server)
    f.sdk.logout()
    # Right after the logout, whether or not the disconnect has been handled yet.
    calls = [
        lambda: f.stock.single_condition(f.account, "20240101", far(1), StopSign.Full, cond(), order()),
        lambda: f.stock.single_condition_stop(f.account, "20240101", far(1), StopSign.Full, cond(), order(), []),
        lambda: f.stock.time_slice_order(f.account, "20240101", far(1), StopSign.Full, SPLIT, order()),
        lambda: f.stock.multi_condition_day_trade(f.account, StopSign.Full, "", [cond()], order(), EXIT),
        lambda: f.stock.trail_profit(f.account, "20240101", far(1), StopSign.Full, trail()),
    ]
    for call in calls:
        assert result_of(call()) == (False, NOT_LOGGED_IN, None)
    assert f.placed() == 0


# ----- replies -----------------------------------------------------------------------------

OK = {"replyCode": "0", "advisory": "成功"}

REPLIES = [
    # what the reply holds, (success, message, guid)
    pytest.param({"RESPONSE": {"SmartOrderResponse": {"GUID": "A1"}, "reply": OK}}, (True, None, "A1"), id="guid"),
    pytest.param({"RESPONSE": {"SmartOrderDTResponse": {"GUID": None}, "reply": {"replyCode": "0", "advisory": ""}}},
                 (True, None, None), id="null-guid"),
    pytest.param({"RESPONSE": {"SmartOrderResponse": {}, "reply": OK}}, (True, None, None), id="no-guid"),
    pytest.param({"RESPONSE": [{"GUID": "G"}, ["0", ""]]}, (True, None, "G"), id="array-form"),
    pytest.param({"RESPONSE": {"SmartOrderResponse": {"GUID": "A1"}, "reply": {"replyCode": "00", "advisory": "已拒絕"}}},
                 (False, "已拒絕", None), id="code-00"),
    pytest.param({"RESPONSE": {"SmartOrderResponse": {"GUID": "A1"}, "reply": {"replyCode": "9", "advisory": ""}}},
                 (False, "", None), id="empty-advisory"),
    pytest.param({}, (False, "invalid type: null, expected struct ConditionResult", None), id="no-response"),
    pytest.param({"RESPONSE": {"reply": OK}}, (False, "missing field `SmartOrderResponse`", None), id="no-answer"),
    pytest.param({"RESPONSE": {"SmartOrder2Response": {"GUID": "A"}, "SmartOrderResponse": {"GUID": "B"},
                               "reply": OK}},
                 (False, "duplicate field `SmartOrderResponse`", None), id="alias-clash"),
    pytest.param({"RESPONSE": {"SmartOrderResponse": {"GUID": 123}, "reply": OK}},
                 (False, "invalid type: integer `123`, expected a string", None), id="guid-number"),
    pytest.param({"RESPONSE": {"SmartOrderResponse": {}, "reply": {"replyCode": 0, "advisory": ""}}},
                 (False, "invalid type: integer `0`, expected a string", None), id="code-number"),
]


@pytest.mark.parametrize("records, outcome", REPLIES)
def test_placement_replies(s, records, outcome):
    s.server.script(OPRN, default_records=False, records=records)
    timing = len(client_lines(s, "place_contract_order"))
    r = s.stock.single_condition(s.account, "20240101", far(1), StopSign.Full, cond(), order())
    ok, message, data = result_of(r)
    assert (ok, message, data.guid if ok else None) == outcome
    if ok and data.guid is None:
        assert str(data) == "ConditionOrderResult {\n    guid: None,\n}"
    if ok:
        with pytest.raises(TypeError, match="No constructor defined"):
            type(data)()
        with pytest.raises(AttributeError):
            data.guid = "X"
    # timed whatever the outcome
    assert len(client_lines(s, "place_contract_order")) == timing + 1


def program_errors(s):
    """(target, message) of every Error line of the program log, up to a line
    logged through the session now (see conftest.log_mark)."""
    path = sorted(log_folder().glob("program.log.*"))[-1]
    out = []
    for text in lines_up_to(path, 0, log_mark(s.sdk))[0]:
        if m := re.fullmatch(r"\[\S+ \S+ \S+ ERROR (\S+)\] (.*)", text, re.S):
            out.append(m.groups())
    return out


def test_unreadable_reply_of_a_sent_order_is_logged_with_the_reply(s):
    s.server.script(OPRN, default_records=False, records={"RESPONSE": {"SmartOrderResponse": {"GUID": "LOST-1"}}})
    r = s.stock.trail_profit(s.account, "20240101", far(1), StopSign.Full, trail())
    assert result_of(r) == (False, "missing field `reply`", None)
    lines = [msg for target, msg in program_errors(s) if "LOST-1" in msg]
    assert len(lines) == 1
    assert lines[0].startswith("[condition order] sent, reply not readable: missing field `reply`; reply={")
    assert '"RESPONSE":{"SmartOrderResponse":{"GUID":"LOST-1"}}' in lines[0]


def test_a_failing_status_is_the_servers_cause(s):
    s.server.script(OPRN, status={"code": 5, "cause": "服務暫停"})
    r = s.stock.single_condition(s.account, "20240101", far(1), StopSign.Full, cond(), order())
    assert result_of(r) == (False, "服務暫停", None)


# ----- arguments ---------------------------------------------------------------------------

SIGNATURES = {
    "single_condition": "($self, account, start_date, end_date, stop_sign, condition, order, child_info=None)",
    "multi_condition": "($self, account, start_date, end_date, stop_sign, conditions, order, child_info=None)",
    "time_slice_order": "($self, account, start_date, end_date, stop_sign, split_description, order)",
    "trail_profit": "($self, account, start_date, end_date, stop_sign, trail_order)",
    "single_condition_day_trade": "($self, account, stop_sign, end_time, condition, order, day_trade, "
                                  "child_info=None, fix_session=None)",
    "multi_condition_day_trade": "($self, account, stop_sign, end_time, conditions, order, day_trade, "
                                 "child_info=None, fix_session=None)",
    "single_condition_stop": "($self, account, start_date, end_date, stop_sign, condition, order, "
                             "stop_conditions, child_info=None)",
    "multi_condition_stop": "($self, account, start_date, end_date, stop_sign, conditions, order, "
                            "stop_conditions, child_info=None)",
}


@pytest.mark.parametrize("name", sorted(SIGNATURES))
def test_method_signatures(s, name):
    assert getattr(type(s.stock), name).__text_signature__ == SIGNATURES[name]


@pytest.mark.parametrize("call, parameter", [
    (lambda st, a: st.multi_condition(a, "20240101", far(1), StopSign.Full, "abc", order()), "conditions"),
    (lambda st, a: st.single_condition(a, "20240101", far(1), StopSign.Full, cond(), order(), child_info=TP),
     "child_info"),
    (lambda st, a: st.single_condition_day_trade(a, StopSign.Full, "", cond(), order(), EXIT, fix_session=1),
     "fix_session"),
    (lambda st, a: st.single_condition(a, None, far(1), StopSign.Full, cond(), order()), "start_date"),
    (lambda st, a: st.multi_condition_stop(a, "20240101", far(1), StopSign.Full, [cond()], order(), [cond(), 1]),
     "stop_conditions"),
], ids=["str-conditions", "child-info", "fix-session-int", "start-none", "stop-conditions"])
def test_argument_errors_name_the_parameter(s, call, parameter):
    before = s.placed()
    with pytest.raises(TypeError, match=f"'{parameter}'"):
        call(s.stock, s.account)
    assert s.placed() == before


# ----- input records -----------------------------------------------------------------------

TEXT_FORMS = [
    (order(price="580"),
     'ConditionOrder {\n    buy_sell: Buy,\n    symbol: "2330",\n    price: Some(\n        "580",\n    ),\n'
     '    quantity: 2000,\n    market_type: Common,\n    price_type: Limit,\n    time_in_force: ROD,\n'
     '    order_type: Stock,\n}'),
    (order(price_type=ConditionPriceType.Market, price=None, symbol='23"30'),
     'ConditionOrder {\n    buy_sell: Buy,\n    symbol: "23\\"30",\n    price: None,\n    quantity: 2000,\n'
     '    market_type: Common,\n    price_type: Market,\n    time_in_force: ROD,\n    order_type: Stock,\n}'),
    (Condition(TradingType.Reference, "台積\n", TriggerContent.MatchedPrice, "abc", Operator.GreaterThan),
     'Condition {\n    market_type: Reference,\n    symbol: "台積\\n",\n    trigger: MatchedPrice,\n'
     '    trigger_value: "abc",\n    comparison: GreaterThan,\n}'),
    (TPSLOrder("85", TimeInForce.ROD, ConditionPriceType.Limit, ConditionOrderType.Stock, "85"),
     'TPSLOrder {\n    time_in_force: ROD,\n    price_type: Limit,\n    order_type: Stock,\n'
     '    target_price: "85",\n    price: "85",\n}'),
    (TPSLOrder("85", TimeInForce.IOC, ConditionPriceType.Market, ConditionOrderType.Short),
     'TPSLOrder {\n    time_in_force: IOC,\n    price_type: Market,\n    order_type: Short,\n'
     '    target_price: "85",\n    price: None,\n}'),
    (TPSLWrapper(StopSign.Full, tp=TPSLOrder("85", TimeInForce.ROD, ConditionPriceType.Limit,
                                             ConditionOrderType.Stock, "85"), intraday=False),
     'TPSLWrapper {\n    stop_sign: Full,\n    tp: TPSLOrder { time_in_force: ROD, price_type: Limit, '
     'order_type: Stock, target_price: "85", price: "85" },\n    sl: None,\n    end_date: None,\n'
     '    intraday: False,\n}'),
    (TPSLWrapper(StopSign.UntilEnd, "20240719", sl=SL, intraday=True),
     'TPSLWrapper {\n    stop_sign: UntilEnd,\n    tp: None,\n    sl: TPSLOrder { time_in_force: FOK, '
     'price_type: Market, order_type: Stock, target_price: "90", price: None },\n    end_date: "20240719",\n'
     '    intraday: True,\n}'),
    (TPSLWrapper(StopSign.Partial),
     'TPSLWrapper {\n    stop_sign: Partial,\n    tp: None,\n    sl: None,\n    end_date: None,\n'
     '    intraday: None,\n}'),
    (ConditionDayTrade("131500", True, ConditionPriceType.Limit, "66"),
     'ConditionDayTrade {\n    day_trade_end_time: "131500",\n    auto_cancel: true,\n    price: Some(\n'
     '        "66",\n    ),\n    price_type: Limit,\n}'),
    (ConditionDayTrade("131500", False, ConditionPriceType.Market),
     'ConditionDayTrade {\n    day_trade_end_time: "131500",\n    auto_cancel: false,\n    price: None,\n'
     '    price_type: Market,\n}'),
    (SplitDescription(TimeSliceOrderType.Type1, 30, 1000, "090000"),
     'SplitDescription {\n    method: Type1,\n    interval: 30,\n    single_quantity: 1000,\n'
     '    total_quantity: None,\n    start_time: "090000",\n    end_time: None,\n}'),
    (SPLIT,
     'SplitDescription {\n    method: Type5,\n    interval: 30,\n    single_quantity: 2000,\n'
     '    total_quantity: Some(\n        10000,\n    ),\n    start_time: "090000",\n    end_time: Some(\n'
     '        "133000",\n    ),\n}'),
    (trail(),
     'TrailOrder {\n    symbol: "2330",\n    price: "1.1",\n    direction: Up,\n    percentage: 5,\n'
     '    buy_sell: Buy,\n    quantity: 2000,\n    price_type: MatchedPrice,\n    diff: 3,\n'
     '    time_in_force: ROD,\n    order_type: Stock,\n}'),
]


@pytest.mark.parametrize("obj, text", TEXT_FORMS, ids=lambda v: type(v).__name__ if not isinstance(v, str) else "")
def test_text_forms(obj, text):
    assert str(obj) == repr(obj) == text


CONSTRUCTORS = {
    ConditionOrder: "(buy_sell, symbol, market_type, price_type, time_in_force, order_type, quantity, price=None)",
    Condition: "(market_type, symbol, trigger, trigger_value, comparison)",
    TPSLOrder: "(target_price, time_in_force, price_type, order_type, price=None)",
    TPSLWrapper: "(stop_sign, end_date=None, tp=None, sl=None, intraday=None)",
    ConditionDayTrade: "(day_trade_end_time, auto_cancel, price_type, price=None)",
    SplitDescription: "(method, interval, single_quantity, start_time, total_quantity=None, end_time=None)",
    TrailOrder: "(symbol, price, direction, percentage, buy_sell, quantity, price_type, diff, time_in_force, "
                "order_type)",
}


@pytest.mark.parametrize("cls", list(CONSTRUCTORS), ids=lambda c: c.__name__)
def test_constructor_signatures(cls):
    assert str(inspect.signature(cls)) == CONSTRUCTORS[cls]


def test_attributes_read_back_and_cannot_be_set():
    w = TPSLWrapper(StopSign.Full, tp=TP, intraday=False)
    assert (w.stop_sign, w.sl, w.end_date, w.intraday) == (StopSign.Full, None, None, False)
    assert w.tp is not TP and w.tp is not w.tp and str(w.tp) == str(TP)
    assert (TP.target_price, TP.price, TP.price_type, TP.time_in_force) == (
        "110", "110", ConditionPriceType.Limit, TimeInForce.ROD)
    assert type(TP).time_in_force.__doc__ == "ROD/FOK/IOC" and type(TP).price_type.__doc__ == "價格別"
    assert TrailOrder.symbol.__doc__ == "交易類別"
    assert (SPLIT.total_quantity, SPLIT.end_time, SPLIT.start_time) == (10000, "133000", "090000")
    assert EXIT.auto_cancel is True and EXIT.price == "13"
    c = cond()
    assert c.trigger == c.trigger and c.trigger is not c.trigger
    with pytest.raises(AttributeError):
        c.symbol = "2317"
    with pytest.raises(AttributeError):
        order().price = "1"
    assert c.symbol == "2330"


@pytest.mark.parametrize("make, error, parameter", [
    (lambda: ConditionDayTrade("131500", 1, ConditionPriceType.Limit), TypeError, "auto_cancel"),
    (lambda: trail(percentage=5.5), TypeError, "percentage"),
    (lambda: trail(percentage=2 ** 31), OverflowError, None),
    (lambda: TPSLWrapper(StopSign.Full, intraday=1), TypeError, "intraday"),
    (lambda: TPSLWrapper(StopSign.Full, tp=1, sl=2), TypeError, "tp"),
    (lambda: order(quantity=1000.0), TypeError, "quantity"),
    (lambda: Condition(TradingType.Reference, "2330", TriggerContent.Time, 5, Operator.LessThan), TypeError,
     "trigger_value"),
], ids=["auto-cancel-int", "percentage-float", "percentage-overflow", "intraday-int", "tp-first", "quantity-float",
        "trigger-value-int"])
def test_constructor_argument_errors(make, error, parameter):
    with pytest.raises(error) as info:
        make()
    if parameter:
        assert f"'{parameter}'" in str(info.value)


def test_wide_values_are_accepted_by_the_constructors():
    assert trail(percentage=True).percentage == 1
    assert trail(quantity=2 ** 31).quantity == 2 ** 31
    assert Condition(TradingType.Reference, "", TriggerContent.MatchedPrice, "abc", Operator.GreaterThan).symbol == ""
