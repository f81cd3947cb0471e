"""The ctypes records against the C compiler's layout of the headers: every
field's offset and size and every record's size must agree, so a header
changed without the binding fails here."""

import ctypes
import os
import subprocess

import pytest

from ferry import _records


def _c_layout():
    out = subprocess.run([os.environ["FERRY_LAYOUT_PROBE"]], check=True, capture_output=True,
                         text=True).stdout
    layout = {}
    for line in out.splitlines():
        record, field, *numbers = line.split()
        layout.setdefault(record, {})[field] = tuple(map(int, numbers))
    return layout


def _python_layout(record):
    fields = {name: (getattr(record, name).offset, getattr(record, name).size)
              for name, *_ in record._fields_}
    return {**fields, "-": (ctypes.sizeof(record),)}


@pytest.mark.parametrize("name", sorted(_records.RECORDS))
def test_record_layout_matches_c(name):
    assert _python_layout(_records.RECORDS[name]) == _c_layout()[name]


def test_every_c_record_is_bound():
    assert set(_c_layout()) == set(_records.RECORDS)
