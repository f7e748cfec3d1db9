"""The shared library libd88, found and declared for ctypes.

The library is found where D88_LIBRARY names it, else by its name where the system
looks for shared libraries (libd88.so.1, d88.dll, libd88.1.dylib). Only functions are
declared here: no record's layout, but the options of an HFE file, three numbers.
"""

import ctypes
import os
import sys

from ctypes import (
    CFUNCTYPE, POINTER, Structure, c_char_p, c_int, c_int32, c_int64,
    c_size_t, c_uint8, c_void_p,
)

# The oldest library that has every function below.
NEEDED = (1, 3)

_NAMES = {"win32": ["d88.dll"], "darwin": ["libd88.1.dylib", "libd88.dylib"]}


def _load():
    given = os.environ.get("D88_LIBRARY")
    names = [given] if given else _NAMES.get(sys.platform, ["libd88.so.1"])
    errors = []
    for name in names:
        try:
            return ctypes.CDLL(name)
        except OSError as error:
            errors.append(str(error))
    raise ImportError("d88 needs the shared library libd88 (%s): %s"
                      % (", ".join(names), "; ".join(errors)))


lib = _load()

# Checked before any function of 1.3 is looked up: an older library answers, in its
# own words, instead of failing at the first name it lacks.
try:
    lib.get_d88_version.restype = c_char_p
    lib.get_d88_version.argtypes = []
    lib.get_d88_version_number.restype = c_int
    lib.get_d88_version_number.argtypes = []
except AttributeError:  # 1.0 tells no version
    raise ImportError("d88 needs libd88 %d.%d or later; the one found is 1.0"
                      % NEEDED) from None
_number = lib.get_d88_version_number()
if _number // 10000 != NEEDED[0] or _number % 10000 < NEEDED[1] * 100:
    raise ImportError("d88 needs libd88 %d.%d or later of major version %d; "
                      "the one found is %s"
                      % (NEEDED[0], NEEDED[1], NEEDED[0],
                         lib.get_d88_version().decode()))


class Message(Structure):
    _fields_ = [("level", c_int), ("code", c_int), ("os_error", c_int),
                ("line", c_char_p)]


class HfeOptions(Structure):
    _fields_ = [("rpm", c_int32), ("double_step", c_int32),
                ("cylinders", c_int32)]


RecordHandler = CFUNCTYPE(None, POINTER(Message), c_void_p)
ReadCallback = CFUNCTYPE(c_int32, POINTER(c_uint8), c_int32, c_void_p)
WriteCallback = CFUNCTYPE(c_int, POINTER(c_uint8), c_int32, c_void_p)

P = c_void_p  # a record of the library's, whose layout is the library's alone
B = POINTER(c_uint8)


def _declare(name, restype, *argtypes):
    function = getattr(lib, name)
    function.restype = restype
    function.argtypes = list(argtypes)


for _name, _restype, *_args in [
    ("set_d88_record_handler", None, RecordHandler, c_void_p),
    ("get_d88_last_error", c_int),
    ("get_d88_last_os_error", c_int),
    ("get_d88_last_message", c_char_p),
    ("get_d88_last_message_id", c_char_p),
    ("get_d88_error_name", c_char_p, c_int),
    ("get_d88_message_id", c_char_p, POINTER(Message)),
    ("get_d88_message_value_count", c_int, POINTER(Message)),
    ("get_d88_message_value_name", c_char_p, POINTER(Message), c_int),
    ("get_d88_message_number", c_int, POINTER(Message), c_char_p,
     POINTER(c_int64)),
    ("get_d88_message_text", c_char_p, POINTER(Message), c_char_p),
    ("get_d88_message_format", c_char_p, c_char_p, c_char_p),
    ("format_d88_message", c_int32, POINTER(Message), c_char_p, c_char_p,
     c_int32),
    ("free_d88_buffer", None, B),
    ("free_d88_memory", None, c_void_p),
    ("new_d88_image", P),
    ("new_d88_disk", P),
    ("free_d88_image", None, P, c_int),
    ("free_d88_disk", None, P, c_int),
    ("get_d88_disk_count", c_int32, P),
    ("get_d88_disk", P, P, c_int),
    ("append_d88_disk", c_int, P, P),
    ("insert_d88_disk", c_int, P, c_int, P),
    ("take_d88_disk", P, P, c_int),
    ("get_d88_track", P, P, c_int),
    ("get_d88_sector_count", c_int32, P),
    ("get_d88_sector", P, P, c_int),
    ("get_d88_sector_data", B, P),
    ("get_d88_disk_field", c_int, P, c_int, c_int, POINTER(c_int64)),
    ("set_d88_disk_field", c_int, P, c_int, c_int, c_int64),
    ("get_d88_sector_field", c_int, P, c_int, c_int, POINTER(c_int64)),
    ("set_d88_sector_field", c_int, P, c_int, c_int, c_int64),
    ("set_d88_sector_data", c_int, P, c_char_p, c_int32),
    ("set_d88_track_sectors", c_int, P, P, c_int32),
    ("free_d88_sectors", None, P, c_int32),
    ("create_d88_custom_sectors", P, c_uint8, c_uint8, c_char_p, c_char_p,
     c_int32, c_uint8),
    ("find_d88_sector", P, P, c_int, c_int, c_int),
    ("find_d88_sector_by_id", P, P, c_int, c_int, c_int),
    ("get_d88_disk_utf8_name", c_int, P, c_char_p, c_int32),
    ("set_d88_disk_utf8_name", c_int, P, c_char_p),
    ("get_d88_media_name", c_char_p, c_int),
    ("get_d88_disk_size", c_int32, P),
    ("get_d88_image_size", c_int32, P),
    ("get_d88_disk_raw_size", c_int32, P),
    ("read_d88_image_from_file_flags", c_int, P, c_char_p, c_int),
    ("read_d88_image_from_buffer_flags", c_int, P, c_char_p, c_int32, c_int),
    ("read_d88_image_from_callback", c_int, P, c_char_p, ReadCallback,
     c_void_p, c_int),
    ("write_d88_image_to_file", c_int, P, c_char_p),
    ("write_d88_image_to_buffer", c_int, P, POINTER(B), POINTER(c_int32)),
    ("write_d88_image_to_callback", c_int, P, c_char_p, WriteCallback,
     c_void_p),
    ("write_d88_disk_to_file", c_int, P, c_char_p),
    ("probe_d88_buffer", c_int, c_char_p, c_int32, c_int),
    ("probe_d88_file", c_int, c_char_p, c_int),
    ("get_d88_probe_name", c_char_p, c_int),
    ("create_d88_disk", P, c_char_p, c_int),
    ("read_d88_disk_from_raw_buffer", P, c_char_p, c_int, c_char_p, c_int32),
    ("read_d88_disk_from_raw_file", P, c_char_p, c_int, c_char_p),
    ("write_d88_disk_to_raw_buffer", c_int, P, POINTER(B), POINTER(c_int32)),
    ("write_d88_disk_to_raw_file", c_int, P, c_char_p),
    ("read_d88_disk_from_hfe_buffer", P, c_char_p, c_char_p, c_int32),
    ("read_d88_disk_from_hfe_file", P, c_char_p, c_char_p),
    ("write_d88_disk_to_hfe_buffer", c_int, P, POINTER(HfeOptions), POINTER(B),
     POINTER(c_int32)),
    ("write_d88_disk_to_hfe_file", c_int, P, POINTER(HfeOptions), c_char_p),
    ("format_d88_fs", c_int, P, c_char_p, c_void_p),
    ("read_d88_fs_file", c_int, P, c_char_p, POINTER(B), POINTER(c_int32)),
    ("write_d88_fs_file", c_int, P, c_char_p, c_char_p, c_int32, c_void_p),
    ("delete_d88_fs_file", c_int, P, c_char_p),
]:
    _declare(_name, _restype, *_args)

__all__ = ["lib", "Message", "HfeOptions", "RecordHandler", "ReadCallback",
           "WriteCallback", "c_int64", "c_int32", "c_size_t", "B"]
