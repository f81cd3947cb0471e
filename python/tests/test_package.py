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


def _long_path_copy(tmp_path, source):
    """source copied under a path of over 600 characters: the library's
    message that names it is longer than its first formatting buffer."""
    folder = tmp_path.joinpath(*["d" * 200] * 3)
    folder.mkdir(parents=True)
    (folder / source.name).write_bytes(source.read_bytes())
    return folder / source.name


@pytest.mark.parametrize("case, line", [
    ("format 1", "*** Format code = 1, expected 2 or 3 ***"),
    ("format 0xFF", "*** Format code = -1, expected 2 or 3 ***"),
    ("unsquared", '*** WARNING: Phase data in "{path}" is unsquared ***'),
])
def test_library_messages_reach_logging(caplog, tmp_path, case, line):
    path = _long_path_copy(tmp_path, SOURCE / "fuzz/corpus/hdp_reader/valid_f3_t3.hdp")
    if case.startswith("format"):
        path.write_bytes(bytes([1 if case == "format 1" else 0xFF]) + bytes(200))
    with caplog.at_level(logging.WARNING, logger="ferry"):
        try:
            ferry.read_hdp(path)
        except ferry.FileError as e:
            assert e.name == "ERR_NOT_A_DATA_FILE"
    assert [(r.name, r.levelno, r.getMessage()) for r in caplog.records] == [
        ("ferry", logging.WARNING, line.format(path=path))]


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
