"""Reading, writing and converting through the package, checked against the
library's own programs and against the file layout decoded with numpy."""

import datetime
import gc
import io
import json
import os
import subprocess

import numpy as np
import pytest

import ferry
from conftest import DATA_CORPUS, HDP_CORPUS, SAMPLE_HDP, VALID_HDP, run_ferrycvt

RNG = np.random.default_rng(22)
PHASE = RNG.integers(-(1 << 20), 1 << 20, (5, 7), dtype=np.int32)
PHASE[1, 2], PHASE[3, 4] = ferry.PHASE_INVALID, 0x7FFFFFFF
INTENSITY = RNG.integers(-32768, 32767, (3, 4, 6), dtype=np.int16)
WHEN = datetime.datetime(2026, 12, 13, 8, 30, tzinfo=datetime.timezone.utc)


def numpy_decoded(path):
    """Header format and phase array of a data file, decoded with numpy alone."""
    raw = np.fromfile(path, dtype=np.uint8)
    head = raw[:80].view(">u2")
    size = int(raw[6:10].view(">u4")[0])
    intens, phase = (int(x) for x in raw[60:64].view(">u4")), int(raw[72:76].view(">u4")[0])
    width, height = int(raw[68:70].view(">i2")[0]), int(raw[70:72].view(">i2")[0])
    start = size + next(intens)
    array = raw[start:start + phase].view(">i4").reshape(height, width)
    return int(head[2]), array


# ------------------------------------------------------------ round trips

@pytest.mark.parametrize("arrays, fields, header_format", [
    ({"phase": PHASE}, {}, 1),
    ({"intensity": INTENSITY[0]}, {"n16_at_218": 2}, 2),
    ({"phase": PHASE, "intensity": INTENSITY},
     {"timestamp": WHEN, "comment": "lab run 7", "text_at_258": "wafer", "f32_at_164": 0.5,
      "n32_at_1450": -5, "bytes_at_208": b"\x01\x02", "prefix_code": 3, "prefix_text": b"p",
      "phase_x": -4, "phase_y": 9, "intens_x": 2, "intens_y": 1, "intens_aux": 7}, 3),
    ({"phase": PHASE.astype(">i8")}, {"bytes_at_1454": b"\x00\x09"}, 3),
])
def test_write_then_read_gives_the_same_back(tmp_path, arrays, fields, header_format):
    path = ferry.write(tmp_path / "x.dat", **arrays, **fields)
    d = ferry.read(path)
    assert d.layout["header_format"] == header_format == numpy_decoded(path)[0]
    for name, value in fields.items():
        got = d.fields[name]
        want = value.encode() if isinstance(value, str) and name.startswith("prefix") else value
        if isinstance(value, datetime.datetime):
            got, want = d.datetime, value
        elif isinstance(value, bytes):
            got = got[:len(value)]
        assert got == pytest.approx(want), name
    if "phase" in arrays:
        assert np.array_equal(d.phase, arrays["phase"]) and d.phase.dtype == np.int32
        assert np.array_equal(d.phase_valid, arrays["phase"] < 0x7FFFFFF8)
    if "intensity" in arrays:
        assert np.array_equal(d.intensity.reshape(np.shape(arrays["intensity"])),
                              arrays["intensity"])
    again = ferry.write(tmp_path / "y.dat", phase=d.phase, intensity=d.intensity, **d.fields)
    assert again.read_bytes() == path.read_bytes()


def test_read_matches_numpy_and_ferryinfo(sample_dat):
    d = ferry.read(sample_dat)
    assert np.array_equal(d.phase, numpy_decoded(sample_dat)[1])
    if "FERRYINFO" not in os.environ:
        pytest.skip("ferryinfo not built")
    info = json.loads(subprocess.run([os.environ["FERRYINFO"], "--json", str(sample_dat)],
                                     capture_output=True, check=True, text=True).stdout)
    assert (d.phase.shape, int(d.phase_valid.sum())) == (
        (info["phase_window"]["height"], info["phase_window"]["width"]), info["valid_samples"])
    assert d.phase_window._asdict() == info["phase_window"]
    assert (d.comment, d.text_at_258, d.timestamp) == (info["comment"], info["name"],
                                                       info["timestamp"])
    assert d.phase[d.phase_valid].min() == info["phase_minimum"]


@pytest.mark.parametrize("hdp", VALID_HDP, ids=lambda p: p.name)
def test_read_hdp_gives_what_the_conversion_writes(tmp_path, hdp):
    assert run_ferrycvt(hdp, tmp_path / "o.dat").returncode == 0
    h, d = ferry.read_hdp(hdp), ferry.read(tmp_path / "o.dat")
    assert h.header == d.header and h.phase_window == d.phase_window
    assert np.array_equal(h.phase, d.phase)


@pytest.mark.parametrize("wrap", [str, lambda p: p, lambda p: p.read_bytes(),
                                  lambda p: bytearray(p.read_bytes()),
                                  lambda p: memoryview(p.read_bytes()),
                                  lambda p: io.BytesIO(p.read_bytes()), lambda p: open(p, "rb")],
                         ids=["str", "pathlib", "bytes", "bytearray",
                              "memoryview", "BytesIO", "file"])
def test_every_kind_of_source_reads_the_same(sample_dat, wrap):
    d = ferry.read(wrap(sample_dat))
    assert np.array_equal(d.phase, ferry.read(sample_dat).phase)


def test_arrays_outlive_their_file_object(sample_dat):
    phase = ferry.read(sample_dat).phase
    gc.collect()
    assert np.array_equal(phase, numpy_decoded(sample_dat)[1])


# ------------------------------------------------------------ conversion

@pytest.mark.parametrize("hdp", [SAMPLE_HDP, *HDP_CORPUS], ids=lambda p: p.name)
def test_convert_does_what_ferrycvt_does(tmp_path, hdp):
    run = run_ferrycvt(hdp, tmp_path / "cvt.dat")
    try:
        ferry.convert(hdp, tmp_path / "py.dat")
    except ferry.Error as e:
        assert run.returncode == 4 and f"\t{e.name}\n" in run.stderr
        assert not (tmp_path / "py.dat").exists()
    else:
        assert run.returncode == 0
        assert (tmp_path / "py.dat").read_bytes() == (tmp_path / "cvt.dat").read_bytes()


@pytest.mark.parametrize("case, status, error", [
    ("missing input", 2, ferry.MissingFileError),
    ("input is a folder", 2, FileNotFoundError),
    ("output exists", 3, FileExistsError),
    ("output exists, forced", 0, None),
    ("output folder missing", 5, ferry.FileError),
])
def test_convert_checks_as_ferrycvt_does(tmp_path, case, status, error):
    src = {"missing input": tmp_path / "none.hdp", "input is a folder": tmp_path}.get(
        case, SAMPLE_HDP)
    dst = tmp_path / ("no/such/dir/o.dat" if "folder missing" in case else "o.dat")
    if "exists" in case:
        dst.write_bytes(b"old")
    force = "forced" in case
    assert run_ferrycvt(*(["-f"] if force else []), src, dst).returncode == status
    dst.write_bytes(b"old") if "exists" in case else None
    if error is None:
        ferry.convert(src, dst, force=force)
        assert ferry.read(dst).phase is not None
    else:
        with pytest.raises(error) as caught:
            ferry.convert(src, dst, force=force)
        assert caught.value.filename == str(src if status == 2 else dst)
        assert status != 3 or dst.read_bytes() == b"old"


# ------------------------------------------------------------ bad input

@pytest.mark.parametrize("cut", [0, 5, 833, 834, -1])
def test_truncated_files_raise(sample_dat, cut):
    data = sample_dat.read_bytes()
    with pytest.raises(ferry.FileError) as caught:
        ferry.read(data[:cut])
    assert caught.value.code in (ferry.ErrorCode.ERR_PREMATURE_EOF,
                                 ferry.ErrorCode.ERR_CORRUPT_DATA_FILE)


@pytest.mark.parametrize("reader, corpus", [(ferry.read, DATA_CORPUS),
                                            (ferry.read_hdp, HDP_CORPUS)],
                         ids=["data files", "HDP files"])
def test_hostile_files_raise_or_read(reader, corpus):
    outcomes = set()
    for path in corpus:
        try:
            d = reader(path)
            outcomes.add("read")
            assert d.phase is None or d.phase.shape == (d.phase_window.height,
                                                        d.phase_window.width)
        except ferry.Error as e:
            outcomes.add(e.name)
    assert "read" in outcomes and len(outcomes) > 2


@pytest.mark.parametrize("path, code", [("none.dat", "ERR_CANT_OPEN_FILE"),
                                        (".", "ERR_CANT_OPEN_FILE")])
def test_missing_files_and_folders_raise(tmp_path, path, code):
    for reader in (ferry.read, ferry.read_hdp):
        with pytest.raises(OSError) as caught:
            reader(tmp_path / path)
        assert caught.value.name in (code, "ERR_PREMATURE_EOF") and caught.value.filename


@pytest.mark.parametrize("arguments, error", [
    ({"phase": PHASE.astype(float)}, TypeError),
    ({"phase": PHASE[0]}, ValueError),
    ({"phase": PHASE[:0]}, ValueError),
    ({"phase": PHASE.astype(np.int64) << 32}, ValueError),
    ({"intensity": np.full((2, 2), 70000)}, ValueError),
    ({"intensity": np.zeros((1, 1, 1, 1), np.int16)}, ValueError),
    ({"phase": np.zeros((1, 40000), np.int32)}, ValueError),
    ({}, ValueError),
    ({"phase": PHASE, "no_such_field": 1}, TypeError),
    ({"phase": PHASE, "n16_at_162": 1 << 15}, ValueError),
    ({"phase": PHASE, "n32_at_172": 1.5}, TypeError),
    ({"phase": PHASE, "comment": "x" * 82}, ValueError),
    ({"phase": PHASE, "bytes_at_208": b"abc"}, ValueError),
    ({"phase": PHASE, "timestamp": datetime.datetime(2026, 1, 1)}, ValueError),
    ({"phase": PHASE, "phase_x": -40000}, ValueError),
    ({"phase": "not an array"}, TypeError),
])
def test_bad_arguments_to_write_raise(tmp_path, arguments, error):
    with pytest.raises(error):
        ferry.write(tmp_path / "bad.dat", **arguments)
    assert not (tmp_path / "bad.dat").exists()
