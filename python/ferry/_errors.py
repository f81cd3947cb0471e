"""The library's error codes as Python exceptions."""

import enum

from ._library import lib

_INVALID_PREFIX = "invalid error number"


def _catalogue():
    """(name, code) of every catalogue entry, asked of the library: the codes
    run from 1 up to the first one the library does not know."""
    entries, code = [("NO_ERROR", 0)], 1
    while not (name := lib.u_error_name(code).decode()).startswith(_INVALID_PREFIX):
        entries.append((name, code))
        code += 1
    return entries


ErrorCode = enum.IntEnum("ErrorCode", _catalogue(), module=__name__)
ErrorCode.__doc__ = "The library's error codes, by the names of its error catalogue."

# The codes that describe a file, not the call: raised as OSError too.
_FILE_CODES = frozenset(getattr(ErrorCode, n) for n in (
    "ERR_CANT_CREATE_FILE", "ERR_CANT_OPEN_FILE", "ERR_CANT_WRITE_FILE", "ERR_CANT_READ_FILE",
    "ERR_CORRUPT_DATA_FILE", "ERR_NOT_A_DATA_FILE", "ERR_PREMATURE_EOF", "ERR_FILE_IO"))


class Error(Exception):
    """A failure the library reported. code is an ErrorCode (None when the
    call stopped before the library ran), name its catalogue name, path the
    file concerned (or None)."""

    def __init__(self, message, code=None, path=None):
        super().__init__(message)
        self.code, self.name, self.path = _known(code), None, path
        if code is not None:
            self.name = lib.u_error_name(code).decode()


class FileError(Error, OSError):
    """A failure of a file: also an OSError, with filename set to the path."""

    def __init__(self, message, code=None, path=None):
        Error.__init__(self, message, code, path)
        self.strerror, self.filename = message, path

    def __str__(self):
        return self.args[0]


class MissingFileError(FileError, FileNotFoundError):
    """The input is not an existing regular file."""


class OutputExistsError(FileError, FileExistsError):
    """The output exists and replacing it was not asked for."""


def raise_for(code, what, path):
    """Raises the exception of a nonzero library result; what says which
    step failed ("reading", "writing to")."""
    if code == 0:
        return
    message = f"there was an error {what} the file {path!r}: {lib.u_error_name(code).decode()}"
    raise (FileError if code in _FILE_CODES else Error)(message, code, path)


def _known(code):
    """The ErrorCode of a catalogue code, the plain number of any other."""
    try:
        return None if code is None else ErrorCode(code)
    except ValueError:
        return int(code)
