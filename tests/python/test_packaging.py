"""Building from source on a machine without the system packages: CMake stops
at once naming what is missing and the script that installs it."""

from __future__ import annotations

import subprocess
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]


@pytest.mark.parametrize(
    "hidden, named",
    [
        (["simdjson", "CURL"], ["CURL (libcurl4-openssl-dev)", "simdjson (libsimdjson-dev)"]),
        (["Python"], ["Python 3.10 or later with its headers (Debian package python3-dev)"]),
    ],
)
def test_configure_without_a_system_package_names_it_and_setup_script(tmp_path, hidden, named):
    disabled = [f"-DCMAKE_DISABLE_FIND_PACKAGE_{name}=ON" for name in hidden]
    proc = subprocess.run(["cmake", "-S", str(ROOT), "-B", str(tmp_path / "build"), "-DKV_BUILD_PYTHON=ON",
                           "-DKV_BUILD_TESTS=OFF", *disabled],
                          capture_output=True, text=True, timeout=120)
    assert proc.returncode != 0
    # CMake wraps its error text; compare with the line breaks undone.
    err = " ".join(proc.stderr.split())
    for what in named:
        assert what in err, proc.stderr
    assert "Install it with: bash scripts/setup.sh" in err, proc.stderr
    assert "package configuration file" not in err, proc.stderr
