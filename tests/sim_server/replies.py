"""Frame texts of the trading protocol: splitting requests, building replies and notices."""

from __future__ import annotations

import copy
import datetime as _dt
import json
from typing import Any

_DECODER = json.JSONDecoder()
_WS = " \t\r\n"

# The two accounts of the default login replies: both offered (mode not
# 10000, chst_25 present and 0), stock, and registered for DMA from the
# address in DEFAULT_LMOR.
DEFAULT_LOGIN_ADDRESS = "127.0.0.1"
DEFAULT_LMOR = "SIM//" + DEFAULT_LOGIN_ADDRESS
DEFAULT_ACCOUNTS = [
    {"comp": 6460, "ptid": "1234567", "domn": 1, "mode": 0, "chst_25": 0,
     "chmm_21": DEFAULT_LOGIN_ADDRESS, "name": "測試帳戶甲"},
    {"comp": 6461, "ptid": "7654321", "domn": 1, "mode": 0, "chst_25": 0,
     "chmm_30": DEFAULT_LOGIN_ADDRESS, "name": "測試帳戶乙"},
]
DEFAULT_CREDENTIAL = "sim-realtime-credential"


def dumps(value: Any) -> str:
    """Compact JSON with non-ASCII text kept as is, like the peer writes it."""
    return json.dumps(value, ensure_ascii=False, separators=(",", ":"))


def split_frame(text: str) -> tuple[Any, Any]:
    """Split a frame text into its header value and body value.

    A frame is a header JSON value immediately followed by a body JSON value
    (whitespace allowed around them). Raises ValueError when either is
    missing or invalid.
    """
    pos = len(text) - len(text.lstrip(_WS))
    header, pos = _DECODER.raw_decode(text, pos)
    while pos < len(text) and text[pos] in _WS:
        pos += 1
    if pos >= len(text):
        raise ValueError("frame has no body value")
    body, _ = _DECODER.raw_decode(text, pos)
    return header, body


def _clock() -> tuple[str, str]:
    now = _dt.datetime.now()
    return now.strftime("%Y%m%d"), now.strftime("%H%M%S%f")[:9]


def status_block(code: int = 0, cause: str | None = None, erro: str | None = None,
                 count: int = 0) -> dict:
    date, time = _clock()
    block: dict[str, Any] = {"date": date, "time": time, "code": code, "count": count}
    if cause is not None:
        block["cause"] = cause
    if erro is not None:
        block["erro"] = erro
    return block


def reply_body(oprn: str | None, records: dict | None = None, *, code: int = 0,
               cause: str | None = None, erro: str | None = None, count: int = 0) -> dict:
    """A reply body: the status block, the system block naming the operation, then the records."""
    body: dict[str, Any] = {
        "TAStatus": status_block(code, cause, erro, count),
        "TASystem": {"oprn": oprn},
    }
    if records:
        body.update(records)
    return body


def response_header(request_id: str, oprn: str | None, *, z: int = 0, code: int = 0,
                    mesg: str | None = "", value: Any = None) -> dict:
    date, time = _clock()
    header: dict[str, Any] = {"Z": z, "_code": code, "_requestID": request_id,
                              "_time": date + time}
    if oprn is not None:
        header["_oprn"] = oprn
    if mesg is not None:
        header["_mesg"] = mesg
    if value is not None:
        header["value"] = value
    return header


def _login_records(request_body: dict) -> dict:
    ptid = request_body.get("ptid") if isinstance(request_body, dict) else None
    return {
        "XPSAUTHN": {"ptid": ptid if isinstance(ptid, str) else "", "ausq": 0,
                     "lmor": DEFAULT_LMOR},
        "XPPPARTYS": {"XPPPARTYS": copy.deepcopy(DEFAULT_ACCOUNTS)},
    }


def _order_record(req: dict) -> dict:
    """An order record echoing the request, as the single order changes answer."""
    date, time = _clock()
    oxtp = req.get("_oxtp", "0")
    try:
        oxtp_n = int(oxtp)
    except (TypeError, ValueError):
        oxtp_n = 0
    comp = req.get("comp", "0")
    try:
        comp_n: Any = int(comp)
    except (TypeError, ValueError):
        comp_n = 0

    def as_int(key: str, default: int | None = None):
        v = req.get(key)
        try:
            return int(v)
        except (TypeError, ValueError):
            return default

    price = req.get("txpr")
    try:
        price_f = float(price) if price is not None else None
    except (TypeError, ValueError):
        price_f = None
    return {
        "_oxtp": oxtp_n, "domn": 1, "date": date, "lino": as_int("lino", 0) or 0,
        "sess": as_int("sess", 0) or 0, "txse": req.get("txse") or "00001",
        "comp": comp_n, "sett": req.get("sett", ""), "comm": req.get("comm") or "x0001",
        "asty": 0, "mark": req.get("mark") or "T", "symb": req.get("symb"),
        "losh": as_int("losh"), "txpt": as_int("txpt"), "txpr": price_f,
        "txsh": as_int("txsh"), "txcn": as_int("txcn"), "txst": 0, "ttst": 0,
        "txtr": as_int("txtr"), "ttpt": None, "txvp": price_f, "txun": 1000,
        "txvs": as_int("txsh"), "txex": 0, "txem": 0, "ttov": 0, "ttor": None,
        "clor": req.get("clor"), "tttm": time, "txtm": time, "ttec": None, "txec": None,
    }


def _batch_records(req: dict) -> list:
    """One order record per numbered entry of a batch order change, in entry order."""
    shared = {k: v for k, v in req.items() if not k[-1:].isdigit()}
    entries: dict[int, dict] = {}
    for key, value in req.items():
        stem = key.rstrip("0123456789")
        if stem != key and stem.isalpha():
            entries.setdefault(int(key[len(stem):]), {})[stem] = value
    records = []
    for i in sorted(entries):
        entry = {**shared, **entries[i]}
        if "txse" not in entries[i]:
            entry["txse"] = f"{i:05d}"
        records.append(_order_record(entry))
    return records


# The answer key of each placement of the conditional-order service.
CONDITION_PLACEMENT_KEYS = {
    "Subscribe": "SmartOrderResponse",
    "Subscribe2": "SmartOrder2Response",
    "SubscribeAPI": "SmartOrderAPIResponse",
    "SplitSmartOrder": "SmartOrderResponse",
    "SubscribeDT": "SmartOrderDTResponse",
}


def condition_guid(webapi: str, request_text: str) -> str:
    """The GUID the simulated service gives a placement: the same request
    always gets the same GUID."""
    import hashlib
    return "SIM-" + hashlib.sha1(f"{webapi}|{request_text}".encode()).hexdigest()[:16].upper()


def _condition_set_records(body: dict) -> dict:
    webapi = body.get("webapi")
    key = CONDITION_PLACEMENT_KEYS.get(webapi) if isinstance(webapi, str) else None
    if key is None:
        return {}
    request = body.get("request")
    return {"RESPONSE": {key: {"GUID": condition_guid(webapi, str(request))},
                         "reply": {"replyCode": "0", "advisory": "成功"}}}


def default_records(oprn: str | None, request_body: Any) -> dict:
    """The records of the default reply to ``oprn``."""
    body = request_body if isinstance(request_body, dict) else {}
    if oprn in ("AthMFAAUTHN", "AthPWDAUTHN"):
        return _login_records(body)
    if oprn == "Ath3rdAUTHN":
        return {"XPSAUTHN": {"auth": DEFAULT_CREDENTIAL}}
    # The conditional-order service's queries and cancellation (placements
    # fall through to their own answer below).
    records = condition_records(body) if "webapi" in body else {}
    if records:
        return records
    if oprn == "SetXBFTXOrd":
        return {"XBFTXORD": _order_record(body)}
    if oprn == "BatXBFTXOrd" and body.get("_oxtp") in ("10", "15", "20", "30"):
        return {"XBFTXORDS": {"XBFTXORDS": _batch_records(body)}}
    if oprn in ("GetXBFTXOrd", "BatXBFTXOrd"):
        return {"XBFTXORDS": {"XBFTXORDS": []}}
    if oprn == "AtxXBFTXORD":
        return _condition_set_records(body)
    if oprn == "GetXBFTXFIL":
        return {"XBFTXFILS": {"XBFTXFILS": []}}
    return {}


# ----- the conditional-order service ----------------------------------------

# The query codes of the conditional-order service: by status, history, batch
# number, GUID, day-trade GUID, trailing orders and their history.
CONDITION_QUERIES = frozenset(
    [f"QCT{i:02d}" for i in range(1, 12)] + [f"QCH{i:02d}" for i in range(1, 7)]
    + ["QByBatchNo", "QByGuid", "QByGuidDT", "QMT01", "QMH01"])
DEFAULT_CONDITION_GUID = "c0ffee00-0000-4000-8000-000000000001"


def condition_detail(acno: str, guid: str = DEFAULT_CONDITION_GUID, batch_no: str = "SIM0001") -> dict:
    """One order as the conditional-order service lists it (every value a text)."""
    date = _dt.datetime.now().strftime("%Y/%m/%d")
    return {
        "guid": guid, "batchNo": batch_no, "sOrderLevel": "1", "statusTime": date + " 09:00:00",
        "orderkindNoName": "單一條件", "parentGUID": None, "ticketID": "2330", "amount": "0",
        "childBatchNo": "", "acno": acno, "contentConvert": "成交價 >= 580", "notifyConvert": "買進 2330",
        "buySellConvert": "買", "productConvert": "2330", "priceConvert": "580", "stockNosConvert": "1",
        "matchNosConvert": "0", "subscribeTime": date + " 08:30:00", "stDate": date,
        "statusCodeConvert": "洗價中", "statusErrorConvert": None, "detailRecordsCount": "0",
        "detailRecords": [], "parentChildRecordsCount": "0", "parentChildRecords": [],
    }


def condition_records(body: dict) -> dict:
    """The default "RESPONSE" of a conditional-order call, by its "webapi".

    A query lists one order: of the account it names ("acno"), else of the
    first default account; by-GUID and by-batch queries echo what they ask
    for. A cancellation succeeds. Other operations get nothing here.
    """
    webapi = body.get("webapi")
    try:
        request = json.loads(body.get("request") or "{}")
    except (TypeError, ValueError):
        request = {}
    if not isinstance(request, dict):
        request = {}
    if webapi == "CancelSubScribe":
        return {"RESPONSE": {"reply": {"replyCode": "0", "advisory": "刪單成功"}}}
    if webapi in CONDITION_QUERIES:
        acno = request.get("acno") or DEFAULT_ACCOUNTS[0]["ptid"]
        order = condition_detail(str(acno), str(request.get("guid") or DEFAULT_CONDITION_GUID),
                                 str(request.get("batchNo") or "SIM0001"))
        return {"RESPONSE": {"responses": [order], "reply": {"replyCode": "0", "advisory": "查詢成功"}}}
    return {}


# ----- pushed notices -------------------------------------------------------

NOTICE_SUFFIX = {
    "order": "XBFTXORD",
    "order_changed": "XBFTXORD",
    "fill": "XBFTXFIL",
    "calendar": "NGCCALND",
}


def notice_header(suffix: str, u: str | None = None) -> dict:
    date, time = _clock()
    return {"U": u if u is not None else f"SIM.PUSH.{suffix}", "_c": "SIM", "_t": date + time}


def system_header(mesg: str = "系統訊息", code: int = 0) -> dict:
    date, time = _clock()
    return {"Z": 0, "_c": "SIM", "_code": code, "_mesg": mesg, "_t": "SYS", "_time": date + time}


def default_notice_body(kind: str) -> dict:
    date, time = _clock()
    if kind in ("order", "order_changed"):
        rec = _order_record({
            "_oxtp": "0" if kind == "order" else "15", "comp": "6460", "sett": "1234567",
            "symb": "2330", "txpr": "500", "txsh": "1000", "losh": 1, "txpt": 0,
            "txcn": 0, "txtr": 0, "clor": "sim",
        })
        return rec
    if kind == "fill":
        return {"date": date, "comp": 6460, "sett": "1234567", "comm": "x0001",
                "symb": "2330", "losh": 1, "txtr": 0, "txse": "00001", "fxse": "00000001",
                "agpr": 500.0, "agsh": 1000, "fxpr": 500.0, "fxtm": time, "clor": "sim",
                "domn": 1}
    if kind == "calendar":
        return {"domn": 1, "sbdm": 0, "lino": 0, "mark": "T", "sess": 0,
                "c15": {"tmno": 1, "stts": 0, "sust": 0, "next": date, "prev": date,
                        "start": "0900", "finish": "1330"}}
    if kind == "system":
        return {"mesg": "系統公告"}
    raise ValueError(f"unknown notice kind {kind!r}")
