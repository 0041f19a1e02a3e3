"""Run the simulated trading server as a process.

    python3 -m sim_server [--no-tls] [--path /TASP/XCPXWS] [--ignore-stdin]

(with ``tests/`` as working directory or on PYTHONPATH). Once listening it
prints one JSON line on stdout: {"port", "control_port", "ca_file", "url", ...}.
Commands go to the control port as JSON lines. The process ends on
{"cmd":"shutdown"}, on SIGTERM/SIGINT, unless --ignore-stdin is given when
its standard input reaches end of file (so it never outlives a parent that
holds the other end of a pipe), and with --exit-with-control when the first
control connection closes.
"""

from __future__ import annotations

import argparse
import asyncio
import json
import os
import signal
import sys
import tempfile
import threading

from .pki import make_pki
from .runner import serve_control
from .server import DEFAULT_PATH, SimServer


def _watch_stdin(loop: asyncio.AbstractEventLoop, stop: asyncio.Event) -> None:
    # Raw reads on the descriptor: a buffered reader's lock would trouble
    # interpreter shutdown while this daemon thread is blocked in it.
    try:
        while os.read(0, 4096):
            pass
    except OSError:
        pass
    loop.call_soon_threadsafe(stop.set)


async def _main(args: argparse.Namespace) -> int:
    stop = asyncio.Event()
    loop = asyncio.get_running_loop()
    for sig in (signal.SIGTERM, signal.SIGINT):
        loop.add_signal_handler(sig, stop.set)
    with tempfile.TemporaryDirectory(prefix="sim-server-") as tmp:
        pki = make_pki(args.dir or tmp) if not args.no_tls else None
        server = SimServer(pki, path=args.path, tls=not args.no_tls)
        server.on_shutdown = stop.set
        await server.start()
        control = await serve_control(server, stop, owner_closes=args.exit_with_control)
        ready = server.describe()
        ready["control_port"] = control.sockets[0].getsockname()[1]
        sys.stdout.write(json.dumps(ready) + "\n")
        sys.stdout.flush()
        if not args.ignore_stdin:
            threading.Thread(target=_watch_stdin, args=(loop, stop), daemon=True).start()
        await stop.wait()
        control.close()
        await server.stop()
    return 0


def main() -> int:
    parser = argparse.ArgumentParser(prog="sim_server")
    parser.add_argument("--no-tls", action="store_true", help="plain ws:// instead of wss://")
    parser.add_argument("--path", default=DEFAULT_PATH, help="WebSocket path to accept")
    parser.add_argument("--dir", default=None, help="directory for the generated PKI files")
    parser.add_argument("--ignore-stdin", action="store_true",
                        help="keep running when standard input closes")
    parser.add_argument("--exit-with-control", action="store_true",
                        help="end when the first control connection closes")
    args = parser.parse_args()
    return asyncio.run(_main(args))


if __name__ == "__main__":
    sys.exit(main())
