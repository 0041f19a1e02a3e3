"""Module registration: __all__ order, version(), the package re-export,
once-only initialisation, nothing started at import."""

import os
import subprocess
import sys
import textwrap

import pytest

import kestal_velm
from kestal_velm import _kestal_velm

# The registration order of the module's classes.
EXPECTED_ALL = [
    "CoreSDK", "Order", "TimeInForce", "OrderType", "PriceType", "MarketType", "BSAction", "CallPut",
    "TarvoRealtime", "Condition", "TriggerContent", "TradingType", "Operator", "TimeSliceOrderType", "StopSign",
    "TPSLOrder", "TPSLWrapper", "ConditionOrder", "ConditionMarketType", "ConditionOrderType",
    "ConditionPriceType", "ConditionDayTrade", "ConditionStatus", "SplitDescription", "TrailOrder",
    "Direction", "HistoryStatus", "version",
]


def test_all_in_registration_order_and_every_name_bound():
    assert _kestal_velm.__all__ == EXPECTED_ALL
    assert kestal_velm.__all__ == EXPECTED_ALL
    for name in EXPECTED_ALL:
        assert getattr(kestal_velm, name) is getattr(_kestal_velm, name)


def test_version():
    assert kestal_velm.version() == "1.3.1"
    assert kestal_velm.version.__name__ == "version"
    assert kestal_velm.version.__module__ == "_kestal_velm"
    assert kestal_velm.version.__text_signature__ == "()"
    for args, kwargs in (((1,), {}), ((), {"x": 1}), ((None,), {})):
        with pytest.raises(TypeError):
            kestal_velm.version(*args, **kwargs)


def test_extension_is_one_abi3_module():
    assert _kestal_velm.__file__.endswith("_kestal_velm.abi3.so")
    assert _kestal_velm.__doc__


def run_python(code):
    return subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True,
                          timeout=60)


@pytest.mark.parametrize(
    "rerun",
    [
        # the import machinery, loading the same file again
        """
        import importlib.util
        spec = importlib.util.spec_from_file_location(first.__name__, first.__file__)
        importlib.util.module_from_spec(spec)
        """,
        # the entry point called directly
        """
        import ctypes
        init = ctypes.PyDLL(first.__file__).PyInit__kestal_velm
        init.restype = ctypes.py_object
        init()
        """,
    ],
    ids=["importlib", "entry-point"],
)
def test_second_initialisation_raises_import_error(rerun):
    wrapped = f"""
import sys
from kestal_velm import _kestal_velm as first
try:
{textwrap.indent(textwrap.dedent(rerun), '    ')}
except ImportError as e:
    assert "once" in str(e), e
    # the first module is untouched
    assert first.version() == "1.3.1"
    assert first.__all__[0] == "CoreSDK"
    print("refused")
else:
    print("accepted")
"""
    done = run_python(wrapped)
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() == "refused"


def test_second_import_uses_the_module_cache():
    done = run_python("""
        import importlib
        a = importlib.import_module("kestal_velm._kestal_velm")
        b = importlib.import_module("kestal_velm._kestal_velm")
        assert a is b
        import kestal_velm
        assert kestal_velm.BSAction is a.BSAction
    """)
    assert done.returncode == 0, done.stderr


def test_import_creates_no_log_directory_and_starts_no_thread(tmp_path):
    done = subprocess.run(
        [sys.executable, "-c", "import threading, kestal_velm; print(threading.active_count())"],
        cwd=tmp_path, capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() == "1"
    assert os.listdir(tmp_path) == []
