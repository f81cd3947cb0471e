"""Reading and writing binary data files and reading HDP files through the
library's own reader and writer, with the samples as numpy arrays."""

import collections
import ctypes
import datetime as _dt
import os
import sys
import tempfile

import numpy as np

from . import _records as rec
from ._errors import MissingFileError, OutputExistsError, raise_for
from ._library import lib

Window = collections.namedtuple("Window", "x y width height")

_INT_RANGES = {"n16": (-(1 << 15), (1 << 15) - 1), "n32": (-(1 << 31), (1 << 31) - 1)}
_HEADER_KINDS = {name: (kind, size) for name, kind, _, size in rec.HEADER_FIELDS}
_PREFIX_KINDS = {"prefix_code": ("n16", 2), "prefix_text": ("bytes", 30),
                 "prefix_value_1": ("n16", 2), "prefix_value_2": ("n16", 2),
                 "prefix_value_3": ("n16", 2)}
# Keywords of write() beyond the records: the origins of the two windows
# and the intensity matrix's value after its bucket count.
_WINDOW_KEYS = ("phase_x", "phase_y", "intens_x", "intens_y", "intens_aux")
_MAX_EXTENT = (1 << 15) - 1


# ---------------------------------------------------------------- paths

def _path_bytes(path, wide_ok):
    """The byte path a C call takes. On Windows, calls that accept the
    library's UTF-16 convention get the path after a byte-order mark (any
    name works); the others get it in the system's code page."""
    p = os.fspath(path)
    if ("\0" if isinstance(p, str) else b"\0") in p:
        raise ValueError(f"path {p!r} holds a NUL character")
    if isinstance(p, bytes) or sys.platform != "win32":
        return os.fsencode(p)
    if wide_ok:
        return b"\xff\xfe" + p.encode("utf-16-le") + b"\0\0"
    return p.encode("mbcs")


def _shown(path):
    return os.fsdecode(os.fspath(path))


def _is_path(source):
    # bytes are a file's contents here, as read() returns them; a byte path
    # is given as a str (os.fsdecode) or a pathlib path.
    return isinstance(source, (str, os.PathLike))


def _with_file(source, call):
    """Runs call(byte path, shown path) on a path, or on a temporary copy of
    a bytes-like object or of what an open binary file reads: the library's
    readers take a file, and a C stream cannot be shared with Python
    portably."""
    if _is_path(source):
        return call(source)
    if hasattr(source, "read"):
        data = source.read()
        if not isinstance(data, (bytes, bytearray)):
            raise TypeError("the file must be opened in binary mode")
    else:
        try:
            data = memoryview(source)
        except TypeError:
            raise TypeError(f"expected a path, a bytes-like object or a binary file, "
                            f"not {type(source).__name__}") from None
    fd, temp = tempfile.mkstemp(prefix="ferry-", suffix=".tmp")
    try:
        with os.fdopen(fd, "wb") as f:
            f.write(data)
        return call(temp)
    finally:
        os.unlink(temp)


# ---------------------------------------------------------------- samples

class _Samples:
    """Owns a sample buffer that the library allocated; numpy views it
    without a copy and keeps this owner alive until the last view is gone."""

    def __init__(self, matrix, free, typestr, shape):
        self._matrix, self._free = matrix, free
        address = ctypes.cast(matrix.matrix, ctypes.c_void_p).value
        self.__array_interface__ = {"data": (address, False), "shape": shape,
                                    "typestr": typestr, "version": 3}

    def __del__(self):
        self._free(ctypes.byref(self._matrix))


def _adopt(matrix, free, typestr, shape):
    if not matrix.matrix:
        return None
    return np.asarray(_Samples(matrix, free, typestr, shape))


def _adopt_phase(m):
    return _adopt(m, lib.phase_matrix_free, "=i4", (m.height, m.width))


def _adopt_intensity(m):
    # The library's 16-bit samples are read as signed, as the file's
    # consumers have always read them.
    return _adopt(m, lib.intensity_matrix_free, "=i2", (m.n_buckets, m.height, m.width))


# ---------------------------------------------------------------- records

def _field_value(kind, raw):
    if kind == "text":
        return bytes(raw).split(b"\0", 1)[0].decode("latin-1")
    if kind == "bytes":
        return bytes(raw)
    return raw


def _record_dict(record, kinds):
    return {name: _field_value(kinds[name][0], getattr(record, name)) for name in kinds}


def _checked_int(name, kind, value):
    low, high = _INT_RANGES[kind]
    if isinstance(value, _dt.datetime):
        value = _epoch_seconds(value, name)
    if not isinstance(value, (int, np.integer)) or isinstance(value, bool):
        raise TypeError(f"{name} must be an integer, not {type(value).__name__}")
    if not low <= value <= high:
        raise ValueError(f"{name} = {value} does not fit its {kind[1:]}-bit field")
    return int(value)


def _set_field(record, name, kind, size, value):
    if kind in _INT_RANGES:
        setattr(record, name, _checked_int(name, kind, value))
    elif kind == "f32":
        if not isinstance(value, (int, float, np.integer, np.floating)):
            raise TypeError(f"{name} must be a number, not {type(value).__name__}")
        setattr(record, name, float(value))
    else:
        data = value.encode("latin-1") if isinstance(value, str) else bytes(value)
        room = size - 1 if kind == "text" else size
        if len(data) > room or (kind == "text" and b"\0" in data):
            raise ValueError(f"{name} takes at most {room} bytes"
                             + (" and no NUL" if kind == "text" else ""))
        getattr(record, name)[:len(data)] = data


def _epoch_seconds(when, name):
    if when.tzinfo is None:
        raise ValueError(f"{name}: a datetime needs a time zone (the file stores UTC)")
    return int(when.timestamp())


def _utc(seconds):
    return _dt.datetime.fromtimestamp(seconds, _dt.timezone.utc) if seconds else None


# ---------------------------------------------------------------- results

class DataFile:
    """One measurement: the header record's fields (as attributes and as the
    dict .header), the prefix record (.prefix), the windows and the sample
    arrays."""

    def __init__(self, source, header, prefix, phase, intensity, layout=None):
        self.source = source
        self.header = _record_dict(header, _HEADER_KINDS)
        self.prefix = _record_dict(prefix, _PREFIX_KINDS)
        self.datetime = _utc(header.timestamp)
        self.phase_window = Window(phase.x, phase.y, phase.width, phase.height)
        self.intensity_window = Window(intensity.x, intensity.y, intensity.width,
                                       intensity.height)
        self.n_buckets, self.intens_aux = intensity.n_buckets, intensity.aux
        self.layout = None
        if layout is not None:
            self.layout = {n: getattr(layout, n) for n, _ in rec.DataFileLayout._fields_}
        self.phase = _adopt_phase(phase)
        self.intensity = _adopt_intensity(intensity)
        self.phase_valid = None if self.phase is None else self.phase < rec.PHASE_INVALID

    def __getattr__(self, name):
        for record in ("header", "prefix"):
            fields = self.__dict__.get(record, {})
            if name in fields:
                return fields[name]
        raise AttributeError(f"{type(self).__name__!r} object has no attribute {name!r}")

    def __dir__(self):
        return [*super().__dir__(), *self.header, *self.prefix]

    @property
    def fields(self):
        """Every keyword that write() takes besides the arrays, with this
        measurement's values: write(path, phase=d.phase,
        intensity=d.intensity, **d.fields) writes it again."""
        origins = {"phase_x": self.phase_window.x, "phase_y": self.phase_window.y,
                   "intens_x": self.intensity_window.x, "intens_y": self.intensity_window.y,
                   "intens_aux": self.intens_aux}
        return {**self.header, **self.prefix, **origins}

    def __repr__(self):
        shape = None if self.phase is None else self.phase.shape
        return f"<ferry.DataFile {self.source!r} phase {shape}>"


def _read_data(path):
    records = (rec.DataFileLayout(), rec.DataPrefix(), rec.DataHeader(),
               rec.IntensityMatrix(), rec.PhaseMatrix())
    layout, prefix, header, intensity, phase = records
    code = lib.read_data_file(_path_bytes(path, True), *map(ctypes.byref, records))
    try:
        raise_for(code, "reading", _shown(path))
        return DataFile(_shown(path), header, prefix, phase, intensity, layout)
    except BaseException:
        lib.phase_matrix_free(ctypes.byref(phase))
        lib.intensity_matrix_free(ctypes.byref(intensity))
        raise


def _read_hdp(path):
    prefix, header, phase = rec.DataPrefix(), rec.DataHeader(), rec.PhaseMatrix()
    code = lib.read_hdp_file(_path_bytes(path, False), ctypes.byref(prefix),
                             ctypes.byref(header), ctypes.byref(phase))
    try:
        raise_for(code, "reading", _shown(path))
        return DataFile(_shown(path), header, prefix, phase, rec.IntensityMatrix())
    except BaseException:
        lib.phase_matrix_free(ctypes.byref(phase))
        raise


def read(source):
    """Reads a binary data file (a path, a bytes-like object or an open
    binary file) through the library's data file reader."""
    return _with_file(source, _read_data)


def read_hdp(source):
    """Reads an HDP file (a path, a bytes-like object or an open binary
    file) through the library's HDP reader: the header record and the phase
    samples as the conversion writes them."""
    return _with_file(source, _read_hdp)


# ---------------------------------------------------------------- writing

def _integer_array(value, name, ndims, dtype, accepted=()):
    a = np.asarray(value)
    if a.dtype.kind not in "iu":
        raise TypeError(f"{name} must hold integers, not {a.dtype}")
    if a.ndim not in ndims:
        raise ValueError(f"{name} must have {' or '.join(map(str, ndims))} dimensions, "
                         f"not {a.ndim}")
    if 0 in a.shape:
        raise ValueError(f"{name} is empty")
    if max(a.shape) > _MAX_EXTENT:
        raise ValueError(f"{name}: no extent may exceed {_MAX_EXTENT}, the shape is {a.shape}")
    if a.dtype.newbyteorder("=") in accepted:
        return np.ascontiguousarray(a, dtype=a.dtype.newbyteorder("="))
    info = np.iinfo(dtype)
    if a.min() < info.min or a.max() > info.max:
        raise ValueError(f"{name} holds values outside {info.min}..{info.max}")
    return np.ascontiguousarray(a, dtype=dtype)


def _phase_matrix(phase, x, y):
    a = _integer_array(phase, "phase", (2,), np.int32, (np.dtype(np.int32),))
    m = rec.PhaseMatrix(a.size, x, y, a.shape[1], a.shape[0],
                        a.ctypes.data_as(ctypes.POINTER(ctypes.c_int32)))
    return m, a


def _intensity_matrix(intensity, x, y, aux):
    a = _integer_array(intensity, "intensity", (2, 3), np.int16,
                       (np.dtype(np.int16), np.dtype(np.uint16)))
    if a.ndim == 2:
        a = a[np.newaxis]
    m = rec.IntensityMatrix(a.size, x, y, a.shape[2], a.shape[1], a.shape[0], aux,
                            a.ctypes.data_as(ctypes.POINTER(ctypes.c_uint16)))
    return m, a


def _build_records(fields):
    header, prefix, extra = rec.DataHeader(), rec.DataPrefix(), dict.fromkeys(_WINDOW_KEYS, 0)
    for name, value in fields.items():
        for record, kinds in ((header, _HEADER_KINDS), (prefix, _PREFIX_KINDS)):
            if name in kinds:
                _set_field(record, name, *kinds[name], value)
                break
        else:
            if name not in _WINDOW_KEYS:
                raise TypeError(f"write() got an unexpected keyword argument {name!r}")
            extra[name] = _checked_int(name, "n16", value)
    return header, prefix, extra


def write(path, phase=None, intensity=None, **fields):
    """Writes a binary data file through the library's writer, which chooses
    the header format from the fields. phase: 2-D integers (rows, columns);
    intensity: 2-D, or 3-D (buckets, rows, columns); fields: the header
    record's and the prefix record's fields, and phase_x, phase_y,
    intens_x, intens_y, intens_aux. Returns path."""
    if phase is None and intensity is None:
        raise ValueError("write() needs a phase or an intensity array")
    header, prefix, extra = _build_records(fields)
    keep = []
    p_arg = i_arg = None
    if phase is not None:
        p_matrix, p_array = _phase_matrix(phase, extra["phase_x"], extra["phase_y"])
        p_arg = ctypes.byref(p_matrix)
        keep.append(p_array)
    if intensity is not None:
        i_matrix, i_array = _intensity_matrix(intensity, extra["intens_x"], extra["intens_y"],
                                              extra["intens_aux"])
        i_arg = ctypes.byref(i_matrix)
        keep.append(i_array)
    code = lib.write_data_file(_path_bytes(path, True), ctypes.byref(prefix),
                               ctypes.byref(header), i_arg, p_arg)
    raise_for(code, "writing to", _shown(path))
    return path


# ---------------------------------------------------------------- converting

def convert(input, output, force=False):
    """Converts an HDP file into a binary data file as ferrycvt does: the
    input must be an existing regular file, the output must not be one
    unless force is set; then the HDP reader and the writer run. Raises
    instead of exiting; returns output."""
    src, dst = _path_bytes(input, False), _path_bytes(output, False)
    shown_in, shown_out = _shown(input), _shown(output)
    unable = f"unable to convert {shown_in!r} to {shown_out!r}: "
    if not lib.is_regular_file(src):
        raise MissingFileError(unable + f"{shown_in!r} does not exist", path=shown_in)
    if not force and lib.is_regular_file(dst):
        raise OutputExistsError(unable + f"{shown_out!r} already exists", path=shown_out)
    prefix, header, phase = rec.DataPrefix(), rec.DataHeader(), rec.PhaseMatrix()
    try:
        code = lib.read_hdp_file(src, ctypes.byref(prefix), ctypes.byref(header),
                                 ctypes.byref(phase))
        raise_for(code, "reading", shown_in)
        code = lib.write_data_file(dst, ctypes.byref(prefix), ctypes.byref(header), None,
                                   ctypes.byref(phase))
        raise_for(code, "writing to", shown_out)
    finally:
        lib.phase_matrix_free(ctypes.byref(phase))
    return output
