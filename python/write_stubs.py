"""Writes the package's stubs from the built extension module.

Usage: write_stubs.py MODULE_FILE OUT_DIR

The module writes its own stub text from the declarations its classes are
made from (the exported function kestal_velm_stub_text); the package's
stub re-exports what the module holds.
"""

import ctypes
import sys
from pathlib import Path

PACKAGE_STUB = '''"""Trading SDK: stock orders, account queries and pushed notices over one
TLS WebSocket to the broker's trading server."""

from . import _kestal_velm as _kestal_velm
from ._kestal_velm import *
from ._kestal_velm import __all__ as __all__
'''


def main(module_file: str, out_dir: str) -> None:
    stub_text = ctypes.PyDLL(module_file).kestal_velm_stub_text
    stub_text.restype = ctypes.py_object
    out = Path(out_dir)
    out.mkdir(parents=True, exist_ok=True)
    (out / "_kestal_velm.pyi").write_text(stub_text(), encoding="utf-8")
    (out / "__init__.pyi").write_text(PACKAGE_STUB, encoding="utf-8")


if __name__ == "__main__":
    main(*sys.argv[1:])
