"""The log lines of pushed notices survive the end of the interpreter: the SDK
writes its lines from a writer thread of its own, and what is still queued
when the process exits is written on the way out."""

from __future__ import annotations

import json
import os
import re
import subprocess
import sys
import textwrap
from pathlib import Path

import pytest

from sim_server import replies

NOTICES = 1500

CHILD = """
import sys, threading
from kestal_velm import CoreSDK
url, count, mode = sys.argv[1], int(sys.argv[2]), sys.argv[3]
sdk = CoreSDK(url)
done = threading.Event()
seen = [0]
def on_order(text, order):
    seen[0] += 1
    if seen[0] == count:
        done.set()
sdk.set_on_order(on_order)
print("ready", flush=True)
assert done.wait(120), seen[0]
# Every notice has reached its callable, so every notify line has been
# logged; the interpreter ends at once, with the SDK still connected.
if mode == "exit":
    sys.exit(0)
"""


@pytest.mark.parametrize("mode", ["end", "exit"])
def test_notify_lines_are_all_written_when_the_interpreter_exits(sim_server, tmp_path, mode):
    env = dict(os.environ, SSL_CERT_FILE=str(sim_server.ca_file))
    proc = subprocess.Popen([sys.executable, "-c", textwrap.dedent(CHILD), sim_server.url, str(NOTICES), mode],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, cwd=tmp_path, env=env)
    bodies = []
    try:
        assert proc.stdout.readline().strip() == "ready"
        for i in range(NOTICES):
            body = replies.default_notice_body("order")
            body["clor"] = f"n{i}"
            bodies.append(body)
            sim_server.push("order", body=body)
        out, err = proc.communicate(timeout=120)
    finally:
        if proc.poll() is None:
            proc.kill()
    assert proc.returncode == 0, err

    (notify,) = Path(tmp_path, "log").glob("notify.log.*")
    lines = notify.read_text(encoding="utf-8").splitlines()
    assert len(lines) == NOTICES
    for line, body in zip(lines, bodies):
        m = re.fullmatch(r"\[\S+ \S+ \S+ INFO\] \[notify\] body=(.*)", line)
        assert m, line
        assert m.group(1) == json.dumps(body, ensure_ascii=False, separators=(",", ":"), sort_keys=True)
