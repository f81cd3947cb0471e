"""The package around the calls: the error catalogue, the message route to
logging and the refusal of a library it cannot use."""

import ctypes
import logging
import os
import re
import subprocess
import sys

import pytest

import ferry
from ferry import _library, _records
from conftest import SOURCE


def test_error_codes_are_the_catalogue():
    listed = re.findall(r"FERRY_ERROR\((\w+), (\d+)\)",
                        (SOURCE / "base" / "error_list.inc").read_text())
    assert [(c.name, c.value) for c in ferry.ErrorCode][1:] == [(n, int(v)) for n, v in listed]
    assert ferry.ErrorCode.ERR_NO_MEM == 320


@pytest.mark.parametrize("data, line", [
    (b"\x01" + bytes(200), "*** Format code = 1, expected 2 or 3 ***"),
    (b"\xff" + bytes(200), "*** Format code = -1, expected 2 or 3 ***"),
])
def test_library_messages_reach_logging(caplog, data, line):
    with caplog.at_level(logging.WARNING, logger="ferry"), pytest.raises(ferry.FileError):
        ferry.read_hdp(data)
    assert [(r.name, r.levelno, r.getMessage()) for r in caplog.records] == [
        ("ferry", logging.WARNING, line)]


@pytest.mark.parametrize("library, says", [
    ("/no/such/libferry.so", "cannot load the library: tried '/no/such/libferry.so'"),
    ("libm.so.6", "the library 'libm.so.6' lacks ferry_version()"),
])
def test_a_library_that_is_not_ferry_is_one_import_error(library, says):
    run = subprocess.run([sys.executable, "-c", "import ferry"], capture_output=True, text=True,
                         env={**os.environ, "FERRY_LIBRARY": library})
    assert run.returncode == 1 and "ImportError" in run.stderr and says in run.stderr


@pytest.mark.parametrize("module, attribute, value, says", [
    (_library, "VERSION", "0.0.1", f"is version {ferry.__version__}, this package needs 0.0.1"),
    (_records, "RECORDS", {"window": ctypes.c_int32},
     "has a window record of 8 bytes, this package one of 4"),
])
def test_a_library_of_another_build_is_one_import_error(monkeypatch, module, attribute, value,
                                                        says):
    monkeypatch.setattr(module, attribute, value)
    with pytest.raises(ImportError) as caught:
        _library._check(_library.lib, _library.path)
    assert says in str(caught.value) and _library.path in str(caught.value)
