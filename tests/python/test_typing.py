"""The package's stubs: shipped with py.typed beside the module, checked
against the module by mypy's stubtest, and good enough for a typed program
to be checked (and a misspelt attribute in it to be caught)."""

from __future__ import annotations

import ast
import importlib
import os
import subprocess
import sys
from pathlib import Path

import pytest

import kestal_velm
from kestal_velm import CoreSDK, _kestal_velm

PACKAGE_DIR = Path(kestal_velm.__file__).parent
TYPED_SESSION = Path(__file__).with_name("typed_session.py")


def run_mypy(*args, cwd):
    """mypy as a user runs it, on the installed package; its exit code and output."""
    pytest.importorskip("mypy", reason="the stub checks need mypy (pip install mypy)")
    done = subprocess.run([sys.executable, "-m", *args], cwd=cwd, capture_output=True, text=True, timeout=600,
                          env=dict(os.environ, MYPY_CACHE_DIR=str(Path(cwd) / ".mypy_cache")))
    return done.returncode, done.stdout + done.stderr


def stub_tree():
    return ast.parse((PACKAGE_DIR / "_kestal_velm.pyi").read_text(encoding="utf-8"))


def test_the_package_ships_its_stubs():
    for name in ("py.typed", "__init__.pyi", "_kestal_velm.pyi"):
        assert (PACKAGE_DIR / name).is_file(), name
    # Every name the module holds, and every class of an object it hands out,
    # has its stub.
    classes = {node.name: node for node in stub_tree().body if isinstance(node, ast.ClassDef)}
    assert set(_kestal_velm.__all__) - {"version"} <= set(classes)
    unregistered = {name for name, node in classes.items()
                    if any(getattr(d, "id", None) == "type_check_only" for d in node.decorator_list)}
    assert unregistered.isdisjoint(_kestal_velm.__all__)
    assert len(classes) == 60 and len(unregistered) == 33


def public_names(runtime_cls):
    return {name for name in vars(runtime_cls) if not name.startswith("_")}


def stub_names(stub_cls):
    names = set()
    for item in stub_cls.body:
        if isinstance(item, ast.FunctionDef):
            names.add(item.name)
        elif isinstance(item, ast.AnnAssign):
            names.add(item.target.id)
    return {name for name in names if not name.startswith("_")}


def assert_stubs_name_what_the_classes_hold(*runtime_classes):
    """stubtest cannot reach the classes the module does not hold: their
    members are compared with the objects' classes here."""
    stubs = {node.name: node for node in stub_tree().body if isinstance(node, ast.ClassDef)}
    for cls in runtime_classes:
        assert stub_names(stubs[cls.__name__]) == public_names(cls), cls.__name__


def test_classes_the_module_does_not_hold_have_their_members_in_the_stubs(sim_server, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)  # the SDK writes ./log
    sdk = CoreSDK(sim_server.url)
    assert_stubs_name_what_the_classes_hold(type(sdk.stock), type(sdk.accounting))
    where = os.environ.get("KV_TESTING_MODULE_DIR")
    if where:
        sys.path.insert(0, where)
        try:
            testing = importlib.import_module("_kestal_velm_testing")
        finally:
            sys.path.remove(where)
        assert_stubs_name_what_the_classes_hold(
            testing.FutOptOrderResult, testing.FutOptOrderDetail, testing.FutOptFilledData,
            testing.FutOptMarketType, testing.FutOptOrderType, testing.FutOptPriceType)


def test_a_keyword_parameter_is_positional_only_and_said_so():
    text = (PACKAGE_DIR / "_kestal_velm.pyi").read_text(encoding="utf-8")
    assert "def login(self, personal_id: str, pass_: str, /, cert_path: str, cert_pass: str | None = None)" in text
    assert "def dma_login(self, personal_id: str, pass_: str, /)" in text
    lines = text.splitlines()
    renamed = [at for at, line in enumerate(lines) if "pass_: str" in line]
    assert len(renamed) == 2
    for at in renamed:
        assert lines[at - 1].lstrip().startswith("#") and "keyword" in lines[at - 2], lines[at]


def test_stubtest_finds_the_stubs_true_to_the_module(tmp_path):
    code, out = run_mypy("mypy.stubtest", "kestal_velm", cwd=tmp_path)
    assert code == 0, out


def test_a_typed_program_checks_and_a_misspelt_attribute_is_caught(tmp_path):
    good = tmp_path / "good.py"
    good.write_text(TYPED_SESSION.read_text(encoding="utf-8"), encoding="utf-8")
    code, out = run_mypy("mypy", "--strict", str(good), cwd=tmp_path)
    assert code == 0, out
    text = good.read_text(encoding="utf-8")
    assert "result.order_no" in text
    bad = tmp_path / "bad.py"
    bad.write_text(text.replace("result.order_no", "result.order_number"), encoding="utf-8")
    code, out = run_mypy("mypy", "--strict", str(bad), cwd=tmp_path)
    assert code == 1 and '"OrderResult" has no attribute "order_number"  [attr-defined]' in out, out


def test_the_typed_program_runs(sim_server, tmp_path, monkeypatch):
    from typed_session import place_one_order

    monkeypatch.chdir(tmp_path)  # the SDK writes ./log
    cert = sim_server.make_user_cert("A123456789")
    order_no, symbol, quantity = place_one_order(sim_server.url, "A123456789", cert["path"], cert["password"])
    assert order_no and (symbol, quantity) == ("2330", 1000)
