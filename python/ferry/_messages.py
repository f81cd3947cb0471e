"""Routes the library's messages to the standard logging module."""

import atexit
import ctypes
import logging
import threading

from ._library import lib

logger = logging.getLogger("ferry")

# The library's messages report what went wrong or looks wrong in a file
# (a rejected data type, an unsquared phase): warnings for a script.
LEVEL = logging.WARNING

_TEXT_FN = ctypes.CFUNCTYPE(None, ctypes.c_char_p)
_lock = threading.Lock()
_pending = {}  # thread id -> the start of a line not yet ended


def _receive(text):
    # Callers build one line in several messages (a time stamp, then the
    # text); a line is logged once it is complete, per thread.
    try:
        tid = threading.get_ident()
        with _lock:
            lines = (_pending.pop(tid, "") + text.decode("utf-8", "replace")).split("\n")
            if lines[-1]:
                _pending[tid] = lines[-1]
        for line in lines[:-1]:
            logger.log(LEVEL, "%s", line)
    except Exception:  # noqa: BLE001 - an exception must not cross into C
        pass


_receiver = _TEXT_FN(_receive)


def route_messages(enabled=True):
    """Sends the library's messages to the logger "ferry" (the default after
    import), or back to standard error."""
    lib.u_msg_route_text(ctypes.cast(_receiver, ctypes.c_void_p) if enabled else None)


route_messages(True)
# No message may reach Python once the interpreter is gone.
atexit.register(route_messages, False)
