"""A program that logs in and out, or makes and releases CoreSDK objects, in a
loop keeps its thread, descriptor and memory counts where they were: every
connection and every CoreSDK gives back what it started."""

from __future__ import annotations

import json
import os
import subprocess
import sys
from pathlib import Path

import pytest

CHILD = Path(__file__).with_name("lifetime_child.py")
PID = "A123456789"
CYCLES = 200
MAX_RSS_GROWTH = 5 * 1024 * 1024


@pytest.mark.parametrize("loop", ["one_sdk", "sdk_each", "bare"])
def test_loops_give_back_threads_descriptors_and_memory(sim_server, tmp_path, loop):
    cert = sim_server.make_user_cert(PID)
    env = dict(os.environ, SSL_CERT_FILE=sim_server.ca_file)
    run = subprocess.run(
        [sys.executable, str(CHILD), sim_server.url, PID, cert["path"], cert["password"], loop, str(CYCLES)],
        cwd=tmp_path, env=env, capture_output=True, text=True, timeout=300)
    assert run.returncode == 0, run.stderr
    result = json.loads(run.stdout)
    (threads0, fds0, rss0), (threads, fds, rss) = result["first"], result["last"]
    assert threads <= threads0, result
    assert fds <= fds0, result
    assert rss - rss0 < MAX_RSS_GROWTH, result
