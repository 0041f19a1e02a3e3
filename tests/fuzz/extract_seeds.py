#!/usr/bin/env python3
"""Candidate seeds for the text harnesses, taken from the C++ tests' own data.

    python3 tests/fuzz/extract_seeds.py <folder>

writes <folder>/incoming, <folder>/url and <folder>/login_reply. The committed
corpus is the part of them that adds coverage:

    build/fuzz/tests/fuzz/<harness>_fuzz -set_cover_merge=1 -use_counters=0 \
        tests/fuzz/corpus/<harness> <folder>/<harness>

incoming: the frames of the tests as they stand; every record body of the
record tests as a notice body and under each reply reader's path in a reply.
url: the first text of every row of the URL test's tables.
login_reply: a few replies in the shapes the login test builds.
"""
import ast
import hashlib
import json
import os
import re
import sys

TESTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "cpp")
REPLY = '{"_requestID":"1","Z":0,"_code":0}'
NOTICE = '{"_c":"C","_t":"T","U":"A.B.%s"}'
RECORD_TESTS = ["classify", "push", "order_result", "account_records", "filled_data", "futopt", "status",
                "record", "stock_order_ops", "connector", "stock_order_check"]
NOTICE_TESTS = {"push", "futopt", "filled_data", "order_result"}


def values(text):
    """The JSON values of a text one after the other; None when the first is none."""
    out, i, dec = [], 0, json.JSONDecoder()
    while True:
        while i < len(text) and text[i] in " \t\r\n":
            i += 1
        if i >= len(text):
            return out
        try:
            v, i = dec.raw_decode(text, i)
        except ValueError:
            return out or None
        out.append(v)


def reply_paths(b):
    """The body `b` where each reply reader looks for its records."""
    yield {"XBFTXORD": b}
    yield {"XBFTXORDS": {"XBFTXORDS": [b]}}
    yield {"XBFTXFILS": {"XBFTXFILS": [b]}}
    yield {"XBFTXACC": {"XBBACCFSS": {"XBBACCFSS": [b]}}}
    yield {"XBBASLDRS": {"XBBASLDRS": [{"XBBASSETS": {"XBBASSETS": [b]}, "XBBASLDRS": {"XBBASLDRS": [b]}}]}}
    yield {"XBBOPACCS": {"XBBOPACCS": [{"XBBOPRNSS": {"XBBOPRNSS": [b]}}]}}
    yield {"XBBOPACCS": {"ptid": "1234567", "comp": 6460, "XBBOPACCS": [b]}}
    yield {"XPXFIAST": {"scvd": "20240102", "ptid": "1234567", "comp": 6460, "XPXFSINSS": {"XPXFSINSS": [b]}}}
    yield {"XBIFSINSS": {"XBIFSINSS": [{"XPIGAUGES": {"XPIGAUGES": [b]}}]}}


def incoming():
    frames = set()
    raw = re.compile(r'R"\((.*?)\)"', re.S)
    for name in RECORD_TESTS:
        with open(os.path.join(TESTS, name + "_test.cpp"), encoding="utf-8") as f:
            source = f.read()
        for text in raw.findall(source):
            vs = values(text)
            if not vs:
                continue
            if len(vs) >= 2 and isinstance(vs[0], dict):
                frames.add(text)
                continue
            if not isinstance(vs[0], (dict, list)) or len(text) <= 20:
                continue
            if name in NOTICE_TESTS:
                frames.add(NOTICE % "XBFTXORD" + text)
                frames.add(NOTICE % "XBFTXFIL" + text)
            frames.add(REPLY + text)
            for wrapped in reply_paths(vs[0]):
                frames.add(REPLY + json.dumps(wrapped, ensure_ascii=False))
    frames.add(REPLY + '{"TAStatus":{"date":"d","time":"t","code":1,"count":0,"cause":"原因","erro":"1"}}')
    frames.add(REPLY + '{"TASystem":{"oprn":"BatXBFTXOrd"},"TAStatus":{"code":5}}')
    frames.add(NOTICE % "NGCCALND" + '{"domn":1,"sbdm":0,"lino":0,"mark":"T","sess":0,"c15":{"tmno":1,'
               '"stts":2,"sust":3,"next":"n","prev":"p","start":"0845","finish":"1345"}}')
    return [f.encode() for f in frames]


def urls():
    with open(os.path.join(TESTS, "url_test.cpp"), encoding="utf-8") as f:
        source = f.read()
    out = []
    for literal in re.findall(r'\{\s*"((?:[^"\\]|\\.)*)"', source):
        try:
            out.append(ast.literal_eval('b"' + literal + '"'))
        except (ValueError, SyntaxError):
            pass
    return out


def login_replies():
    account = {"comp": 6460, "ptid": "1234567", "domn": 1, "mode": 0, "chst_25": 0, "name": "甲"}
    replies = [
        {"XPSAUTHN": {"ptid": "A123456789", "auec": "公告", "auea": "內容", "lmor": "X//10.0.0.1", "ausq": 3},
         "XPPPARTYS": {"XPPPARTYS": [dict(account, chmm_21="10.0.0.1"),
                                     dict(account, comp=6460.5, ptid="2", domn=2, chmm_30="10.0.0.1")]}},
        {"XPSAUTHN": ["A1", "e", "a", "X//1.2.3.4", 3], "XPPPARTYS": None},
        {"XPSAUTHN": {"ptid": "A1", "lmor": "10.0.0.1//"},
         "XPPPARTYS": {"XPPPARTYS": [dict(account, mode=10000, chst_25=1)]}},
        {"XPSAUTHN": {"ptid": "A1", "lmor": "A//B//10.0.0.1"},
         "XPPPARTYS": {"XPPPARTYS": [dict(account, comp="6460", domn="1")]}},
        {"XPSAUTHN": {"ptid": "A1", "ausq": None}, "XPPPARTYS": {}},
        {"XPSAUTHN": {"ptid": "A1", "lmor": "X//"},
         "XPPPARTYS": {"XPPPARTYS": [[6460, "1", 1, 0, "10.0.0.1", None, 0, "甲"]]}},
        {"XPPPARTYS": {"XPPPARTYS": "x"}, "XPSAUTHN": {"ptid": "A1"}},
    ]
    return [json.dumps(r, ensure_ascii=False).encode() for r in replies]


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    for harness, seeds in (("incoming", incoming()), ("url", urls()), ("login_reply", login_replies())):
        folder = os.path.join(sys.argv[1], harness)
        os.makedirs(folder, exist_ok=True)
        for seed in seeds:
            with open(os.path.join(folder, hashlib.sha1(seed).hexdigest()), "wb") as f:
                f.write(seed)
        print(f"{harness}: {len(seeds)} candidates")


if __name__ == "__main__":
    main()
