"""Finding and loading libordavex, and the C prototypes of the handle API."""
from __future__ import annotations

import ctypes
import ctypes.util
import os
import struct
import sys
import threading
from pathlib import Path
from typing import Any, Callable, List, Optional

_u8 = ctypes.c_uint8  # the library's one-byte boolean, and its channel and mode bytes
_i32 = ctypes.c_int32
_p = ctypes.c_void_p
_dbl = ctypes.c_double

# name, result type, argument types. The functions of later library versions are optional:
# a library without them still opens units and streams.
_PROTOTYPES = (
    ("ox_list_units", _i32, [ctypes.c_char_p, _i32]),
    ("ox_open_unit", _p, [ctypes.c_char_p]),
    ("ox_last_error", ctypes.c_char_p, []),
    ("ox_close_unit", None, [_p]),
    ("ox_read_samples", _i32, [_p, _p, _i32, _i32]),
    ("ox_lost_samples", ctypes.c_uint64, [_p]),
    ("ox_unit_state", _i32, [_p]),
    ("ox_reconnects", ctypes.c_uint32, [_p]),
    ("ox_set_restore", _u8, [_p, _u8]),
    ("ox_save", _u8, [_p]),
    ("ox_get_table", _u8, [_p, _p, _p]),
    ("ox_set_mode", _u8, [_p, _u8, _u8]),
    ("ox_set_short", _u8, [_p, _u8, _u8]),
    ("ox_set_value", _u8, [_p, _u8, ctypes.c_float]),
)
_OPTIONAL = (
    ("ox_keys", _i32, [ctypes.c_char_p, _i32]),
    ("ox_unit_info", _i32, [_p, ctypes.c_char_p, _i32]),
    ("ox_get_key", _u8, [_p, ctypes.c_char_p, ctypes.POINTER(_dbl)]),
    ("ox_set_key", _u8, [_p, ctypes.c_char_p, _dbl, ctypes.POINTER(_dbl)]),
    ("ox_set_table", _u8, [_p, _p, _p, _p, _p]),
)

_lock = threading.Lock()
_lib: Optional[ctypes.CDLL] = None


def _windows_candidates(here: Optional[Path] = None, width: Optional[str] = None) -> List[str]:
    """Where ordavex.dll is looked for on Windows after ORDAVEX_LIBRARY: in the package's folder
    (`here`), the folder that holds it, the Windows zip's folder for this Python's width (x64 or
    x86, beside the zip's python folder), then PATH."""
    here = here or Path(__file__).resolve().parent
    width = width or ("x64" if struct.calcsize("P") == 8 else "x86")
    places = [here, here.parent, here.parent.parent / width]
    found = [str(p / "ordavex.dll") for p in places if (p / "ordavex.dll").is_file()]
    on_path = ctypes.util.find_library("ordavex")  # searches PATH and returns a full path
    if on_path:
        found.append(on_path)
    return found


def _candidates() -> List[str]:
    given = os.environ.get("ORDAVEX_LIBRARY")
    if given:
        return [given]
    if sys.platform == "win32":
        return _windows_candidates()
    if sys.platform == "darwin":
        return ["libordavex.1.dylib", "libordavex.dylib"]
    return ["libordavex.so.1"]


def _open(path: str) -> ctypes.CDLL:
    # The 32-bit DLL uses stdcall; every other build has one convention.
    if sys.platform == "win32" and struct.calcsize("P") == 4:
        return ctypes.WinDLL(path)  # type: ignore[attr-defined]
    return ctypes.CDLL(path)


def library() -> ctypes.CDLL:
    """The loaded library, loaded on first use (so that importing the package needs none)."""
    global _lib
    with _lock:
        if _lib is not None:
            return _lib
        tried = []
        lib = None
        for path in _candidates():
            try:
                lib = _open(path)
                break
            except OSError as e:
                tried.append(f"{path}: {e}")
        if lib is None:
            where = "; ".join(tried) if tried else "no ordavex.dll beside the package or on PATH"
            raise OSError(f"libordavex could not be loaded ({where}); set ORDAVEX_LIBRARY to its path")
        for name, result, args in _PROTOTYPES:
            f = getattr(lib, name)
            f.restype, f.argtypes = result, args
        for name, result, args in _OPTIONAL:
            f = getattr(lib, name, None)
            if f is not None:
                f.restype, f.argtypes = result, args
        _lib = lib
        return lib


def function(name: str) -> Callable[..., Any]:
    """A function of the library; NotImplementedError when this library predates it."""
    f = getattr(library(), name, None)
    if f is None or f.argtypes is None:
        raise NotImplementedError(
            f"the loaded libordavex has no {name}(); this needs a newer libordavex")
    return f


def last_error() -> str:
    """This thread's last failure as the library words it."""
    text = library().ox_last_error()
    return text.decode("utf-8", "replace") if text else ""


def json_text(call: Callable[[Optional[ctypes.Array], int], int]) -> Optional[str]:
    """Text from a function with ox_list_units' size rule (NULL, 0 first for the size); None when
    the call fails. The size is asked again while the text grows between the two calls."""
    need = call(None, 0)
    for _ in range(8):
        if need < 0:
            return None
        buf = ctypes.create_string_buffer(max(need, 1))
        got = call(buf, need)
        if got < 0:
            return None
        if got <= need:
            return buf.value.decode("utf-8", "replace")
        need = got
    return None
