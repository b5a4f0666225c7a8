"""The application queries that are not questions to the bus, answered by
libKestrelWrapper.so itself through ctypes: whether an application is
installed, its program's path, and starting it. They read XDG desktop
entries, split a command line and start a program detached, and doing that
in the C library keeps the rules exactly those of every other participant
(``kestrel/desktop_entries.h``, ``kestrel/launcher.h``) instead of a second
copy of them. The library is the one of this package's own prefix
(``<prefix>/lib[/<multiarch>]``), else the one the dynamic loader finds. Any thread; each call
blocks its caller for the time it reads the entries or starts the program,
so ``kestrel.application`` makes them on a worker thread.
"""

from __future__ import annotations

import ctypes
import logging
import os
import sysconfig
import threading
from typing import List, Optional

_log = logging.getLogger("kestrel")
_LIBRARY = "libKestrelWrapper.so"

_lock = threading.Lock()
_loaded: Optional[ctypes.CDLL] = None
_tried = False


def _candidates() -> List[str]:
    # .../<prefix>/lib/python3/dist-packages/kestrel/library.py
    prefix = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", ".."))
    beside = [os.path.join(prefix, "lib", _LIBRARY)]
    multiarch = sysconfig.get_config_var("MULTIARCH")
    if multiarch:
        beside.append(os.path.join(prefix, "lib", multiarch, _LIBRARY))
    return beside + [_LIBRARY]


def _library() -> Optional[ctypes.CDLL]:
    global _loaded, _tried
    with _lock:
        if _tried:
            return _loaded
        _tried = True
        for candidate in _candidates():
            if candidate != _LIBRARY and not os.path.isfile(candidate):
                continue
            try:
                library = ctypes.CDLL(candidate)
            except OSError:
                continue
            library.isAppInstalled.argtypes = [ctypes.c_char_p]
            library.isAppInstalled.restype = ctypes.c_uint8
            library.launchApp.argtypes = [ctypes.c_char_p, ctypes.POINTER(ctypes.c_uint8), ctypes.c_char_p]
            library.launchApp.restype = ctypes.c_uint8
            library.getAppPathLen.argtypes = [ctypes.c_char_p]
            library.getAppPathLen.restype = ctypes.c_int32
            library.getAppPath.argtypes = [ctypes.c_char_p, ctypes.POINTER(ctypes.c_uint16),
                                           ctypes.POINTER(ctypes.c_int32)]
            library.getAppPath.restype = None
            _loaded = library
            return _loaded
        _log.warning("%s was not found: installed, path and launch answer no", _LIBRARY)
        return None


def installed(app_id: bytes) -> bool:
    """Whether a desktop entry names ``app_id`` and its program can start."""
    library = _library()
    return library is not None and library.isAppInstalled(app_id) != 0


def path(app_id: bytes) -> str:
    """The program of the application's desktop entry; empty when unknown."""
    library = _library()
    if library is None:
        return ""
    length = library.getAppPathLen(app_id)
    if length <= 0:
        return ""
    buffer = (ctypes.c_uint16 * (length + 1))()
    capacity = ctypes.c_int32(length + 1)
    library.getAppPath(app_id, buffer, ctypes.byref(capacity))
    return bytes(memoryview(buffer).cast("B")[:2 * length]).decode("utf-16-le", "replace")


def start(app_id: bytes, command_line: bytes) -> bool:
    """Starts the application's program with ``command_line``, detached."""
    library = _library()
    if library is None:
        return False
    no_focus = ctypes.c_uint8(0)
    return library.launchApp(app_id, ctypes.byref(no_focus), command_line) != 0
