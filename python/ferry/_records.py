"""The C records that the library's data file calls take, laid out with
ctypes. tests/test_layout.py compares every field's offset and every
record's size with what the C compiler makes of the headers, and the
package compares the record sizes with the loaded library's at import."""

import ctypes

# Phase samples of at least this value carry no valid phase.
PHASE_INVALID = 0x7FFFFFF8

# Header record fields from file offset 76 on, in file order. A run
# (kind, offset, count) stands for count fields named kind_at_<offset>, each
# of kind's width; a named field gives its kind in _NAMED_KINDS. A byte
# field reaches to the next field's offset (the last to the end of the
# 4096-byte header).
_HEADER_RUNS = (
    ("timestamp", 76), ("comment", 80), ("n16", 162, 1), ("f32", 164, 2), ("n32", 172, 1),
    ("f32", 176, 1), ("n32", 180, 1), ("f32", 184, 1), ("n16", 188, 5), ("n32", 198, 1),
    ("n16", 202, 1), ("n32", 204, 1), ("bytes", 208), ("n32", 210, 2), ("n16", 218, 1),
    ("n32", 220, 1), ("n16", 224, 1), ("n32", 226, 1), ("n16", 230, 2), ("camera_width", 234),
    ("camera_height", 236), ("n16", 238, 4), ("bytes", 246), ("text_at_258", 258),
    ("n16", 298, 3), ("bytes", 304), ("n32", 360, 1), ("n16", 364, 2), ("n32", 368, 1),
    ("n16", 372, 2), ("n32", 376, 2), ("n16", 384, 1), ("n32", 386, 3), ("bytes", 398),
    ("n16", 406, 1), ("bytes", 408), ("n16", 428, 1), ("n32", 430, 18), ("bytes", 502),
    ("n16", 734, 1), ("bytes", 736), ("n16", 816, 1), ("bytes", 818), ("bytes", 834),
    ("n16", 838, 2), ("n32", 842, 7), ("bytes", 870), ("n16", 900, 2), ("bytes", 904),
    ("n32", 934, 1), ("bytes", 938), ("n32", 998, 10), ("bytes", 1038), ("n32", 1126, 23),
    ("bytes", 1218), ("n32", 1250, 3), ("bytes", 1262), ("n16", 1264, 1), ("n32", 1266, 14),
    ("bytes", 1322), ("n16", 1324, 1), ("n32", 1326, 14), ("bytes", 1382), ("n16", 1384, 1),
    ("n32", 1386, 14), ("bytes", 1442), ("n32", 1446, 2), ("bytes", 1454),
)
_HEADER_END = 4096
_NAMED_KINDS = {"timestamp": "n32", "comment": "text", "camera_width": "n16",
                "camera_height": "n16", "text_at_258": "text"}
_WIDTHS = {"n16": 2, "n32": 4, "f32": 4}
_CTYPES = {"n16": ctypes.c_int16, "n32": ctypes.c_int32, "f32": ctypes.c_float}


def _header_fields():
    """(name, kind, file offset, bytes) of every header record field."""
    named = []
    for run in _HEADER_RUNS:
        kind, offset = run[0], run[1]
        if kind in _WIDTHS:
            width = _WIDTHS[kind]
            named += [(f"{kind}_at_{offset + i * width}", kind, offset + i * width)
                      for i in range(run[2])]
        elif kind == "bytes":
            named.append((f"bytes_at_{offset}", "bytes", offset))
        else:
            named.append((kind, _NAMED_KINDS[kind], offset))
    ends = [offset for _, _, offset in named[1:]] + [_HEADER_END]
    return tuple((name, kind, offset, end - offset)
                 for (name, kind, offset), end in zip(named, ends))


HEADER_FIELDS = _header_fields()
# Text fields hold a NUL-ended text; byte fields are kept as they are.
TEXT_FIELDS = frozenset(n for n, kind, _, _ in HEADER_FIELDS if kind == "text")


def _ctype(kind, size):
    return _CTYPES.get(kind) or ctypes.c_ubyte * size


class DataHeader(ctypes.Structure):
    _fields_ = [(name, _ctype(kind, size)) for name, kind, _, size in HEADER_FIELDS]


class DataPrefix(ctypes.Structure):
    _fields_ = [("prefix_code", ctypes.c_int16), ("prefix_text", ctypes.c_ubyte * 30),
                ("prefix_value_1", ctypes.c_int16), ("prefix_value_2", ctypes.c_int16),
                ("prefix_value_3", ctypes.c_int16)]


class DataFileLayout(ctypes.Structure):
    _fields_ = [("magic_number", ctypes.c_uint32), ("header_format", ctypes.c_int16),
                ("header_size", ctypes.c_uint32), ("intens_bytes", ctypes.c_uint32),
                ("phase_bytes", ctypes.c_uint32)]


_WINDOW = [("x", ctypes.c_int16), ("y", ctypes.c_int16), ("width", ctypes.c_int16),
           ("height", ctypes.c_int16)]


class Window(ctypes.Structure):
    _fields_ = list(_WINDOW)


class PhaseMatrix(ctypes.Structure):
    _fields_ = [("size", ctypes.c_uint32), *_WINDOW,
                ("matrix", ctypes.POINTER(ctypes.c_int32))]


class IntensityMatrix(ctypes.Structure):
    _fields_ = [("size", ctypes.c_uint32), *_WINDOW, ("n_buckets", ctypes.c_int16),
                ("aux", ctypes.c_int16), ("matrix", ctypes.POINTER(ctypes.c_uint16))]


# The C type name of each record, as the library and the layout probe name it.
RECORDS = {"data_header": DataHeader, "data_prefix": DataPrefix,
           "data_file_layout": DataFileLayout, "window": Window,
           "phase_matrix": PhaseMatrix, "intensity_matrix": IntensityMatrix}
