"""Python access to the ferry library: binary data files and HDP files as
numpy arrays, read and written by the library's own reader and writer.

    import ferry
    d = ferry.read("sample.dat")
    d.phase, d.phase_valid, d.comment, d.datetime
"""

from ._version import VERSION as __version__
from ._library import path as library_path
from ._errors import Error, ErrorCode, FileError, MissingFileError, OutputExistsError
from ._messages import route_messages
from ._records import PHASE_INVALID
from ._datafile import DataFile, Window, convert, read, read_hdp, write

__all__ = ["read", "read_hdp", "write", "convert", "route_messages", "DataFile", "Window",
           "Error", "ErrorCode", "FileError", "MissingFileError", "OutputExistsError",
           "PHASE_INVALID", "library_path", "__version__"]
