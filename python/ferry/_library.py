"""Finds and loads the shared library, declares the C calls the package
makes, and refuses a library of another version or with other record
sizes than this package was built for."""

import ctypes
import os
import sys

from . import _records
from ._version import VERSION

try:  # Written by the install rules; absent in a source or build tree.
    from . import _install
except ImportError:
    _install = None

_VOID = None
_P = ctypes.POINTER
_STR = ctypes.c_char_p
_ERR = ctypes.c_int32

# name: (result, argument types), for every C call the package makes.
_PROTOTYPES = {
    "ferry_version": (_STR, [_P(ctypes.c_int)] * 3),
    "ferry_record_size": (ctypes.c_size_t, [_STR]),
    "u_error_name": (_STR, [_ERR]),
    "u_msg_route_text": (_VOID, [ctypes.c_void_p]),
    "is_regular_file": (ctypes.c_bool, [_STR]),
    "read_data_file": (_ERR, [_STR, _P(_records.DataFileLayout), _P(_records.DataPrefix),
                              _P(_records.DataHeader), _P(_records.IntensityMatrix),
                              _P(_records.PhaseMatrix)]),
    "read_hdp_file": (_ERR, [_STR, _P(_records.DataPrefix), _P(_records.DataHeader),
                             _P(_records.PhaseMatrix)]),
    "write_data_file": (_ERR, [_STR, _P(_records.DataPrefix), _P(_records.DataHeader),
                               _P(_records.IntensityMatrix), _P(_records.PhaseMatrix)]),
    "phase_matrix_free": (_VOID, [_P(_records.PhaseMatrix)]),
    "intensity_matrix_free": (_VOID, [_P(_records.IntensityMatrix)]),
}


def _default_name():
    if sys.platform == "win32":
        return "ferry.dll"
    if sys.platform == "darwin":
        return "libferry.dylib"
    return "libferry.so"


def candidates():
    """The library files to try, first to last: FERRY_LIBRARY, then the one
    installed with the package (beside it by relative path, or by soname
    through the system's loader), then the plain name."""
    named = os.environ.get("FERRY_LIBRARY")
    if named:
        return [named]
    found = []
    if _install is not None:
        here = os.path.dirname(os.path.abspath(__file__))
        relative = os.path.normpath(os.path.join(here, _install.LIBRARY_RELATIVE))
        if os.path.exists(relative):
            found.append(relative)
        found.append(_install.LIBRARY_NAME)
    else:
        found.append(_default_name())
    return found


def _declare(lib, path):
    for name, (result, args) in _PROTOTYPES.items():
        try:
            fn = getattr(lib, name)
        except AttributeError:
            raise ImportError(f"ferry: the library {path!r} lacks {name}(); it is not the "
                              f"ferry {VERSION} library", path=path) from None
        fn.restype, fn.argtypes = result, args


def _check(lib, path):
    version = lib.ferry_version(None, None, None).decode()
    if version != VERSION:
        raise ImportError(f"ferry: the library {path!r} is version {version}, this package "
                          f"needs {VERSION}", path=path)
    for name, record in _records.RECORDS.items():
        theirs, ours = lib.ferry_record_size(name.encode()), ctypes.sizeof(record)
        if theirs != ours:
            raise ImportError(f"ferry: the library {path!r} has a {name} record of {theirs} "
                              f"bytes, this package one of {ours}", path=path)


def load():
    """The loaded and checked library, and the path it was loaded from."""
    failures = []
    for path in candidates():
        try:
            lib = ctypes.CDLL(path)
        except OSError as e:
            failures.append(f"{path!r} ({e})")
            continue
        _declare(lib, path)
        _check(lib, path)
        return lib, path
    raise ImportError("ferry: cannot load the library: tried " + "; ".join(failures),
                      path=candidates()[0])


lib, path = load()
