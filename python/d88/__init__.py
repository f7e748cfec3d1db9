"""Read, write and build D88 floppy-disk images, over the shared library libd88.

    import d88

    image = d88.open("game.d88")
    for disk in image:
        print(disk.name, disk.media, len(disk.sectors()))
    sector = image[0].find_sector(0x20, 0x01, 0x02)
    sector.data = bytes(256)
    image.write("game.NEW.d88")

An image holds disks; a disk 164 track slots; a slot its sectors, each with its data.
Every field of a disk and of a sector reads and sets as an attribute, through the
library's calls alone. A failure raises d88.Error, of a subclass for each kind (d88.
FormatError, d88.OpenError, ...), with the library's code, its name, the system's
error and the lines that said it; the library's lines of a call that succeeds are in
the messages of what it gives, and every line goes to the handler that
set_message_handler sets, as it is said.
"""

import collections
import os
import threading

from ctypes import byref, c_int32, c_int64, create_string_buffer, memmove, string_at

from ._library import (
    B, HfeOptions, ReadCallback, RecordHandler,
    WriteCallback, lib,
)

__version__ = "1.3.0"

__all__ = [
    "Error", "ParameterError", "OutOfMemoryError", "OpenError", "ReadError",
    "WriteError", "FlushError", "FormatError", "NotFoundError", "RefusedError",
    "TooLargeError", "ExistsError", "Message", "Image", "Disk", "Track", "Sector",
    "Probe", "TYPES", "MAX_TRACKS", "open", "read", "read_from", "probe",
    "probe_file", "create", "import_raw", "import_hfe", "set_message_handler",
    "message_format", "library_version",
]

MAX_TRACKS = 164
LENIENT = 1

# The blank-disk types, by the names the d88 command gives them.
TYPES = {"2d": 0, "2dd": 1, "2dd9": 2, "2hd": 3, "2hd80": 4, "2hd9r10": 5,
         "2hd9h80": 6, "2hc": 7, "2hd18": 8, "2hd26": 9}

_LEVELS = {0: "error", 1: "warning", 2: "note"}

# The fields of the records (d88.h's enum d88_disk_field, d88_sector_field).
_DISK_NAME, _DISK_RESERVED, _WRITE_PROTECT, _MEDIA_TYPE, _DISK_SIZE, \
    _TRACK_OFFSET = range(6)
_C, _H, _R, _N, _SECTORS_IN_TRACK, _DENSITY, _DELETED_MARK, _STATUS, \
    _SECTOR_RESERVED, _DATA_SIZE = range(10)


# ---------------------------------------------------------------------------
# Failures


class Error(Exception):
    """A failure of the library: code (a d88_error), name (its name), os_error
    (the system's error, or 0), lines (the library's lines, the first naming the
    cause) and messages (the same as Message objects)."""

    code = None

    def __init__(self, code, os_error, messages):
        self.code = code
        self.name = lib.get_d88_error_name(code).decode()
        self.os_error = os_error
        self.messages = list(messages)
        self.lines = [m.line for m in self.messages]
        super().__init__("; ".join(self.lines) or self.name)


class ParameterError(Error, ValueError):
    code = 1


class OutOfMemoryError(Error, MemoryError):
    code = 2


class OpenError(Error):
    code = 3


class ReadError(Error):
    code = 4


class WriteError(Error):
    code = 5


class FlushError(Error):
    code = 6


class FormatError(Error):
    code = 7


class NotFoundError(Error):
    code = 8


class RefusedError(Error):
    code = 9


class TooLargeError(Error):
    code = 10


class ExistsError(Error):
    code = 11


class FullError(Error):
    code = 12


_ERRORS = {c.code: c for c in Error.__subclasses__()}


def _error_of(messages):
    code = lib.get_d88_last_error()
    return _ERRORS.get(code, Error)(code, lib.get_d88_last_os_error(),
                                    messages)


# ---------------------------------------------------------------------------
# Messages


class Message:
    """A line of the library: level ("error", "warning", "note"), code, os_error,
    line, id (its message id), values (a dict of its values by name: numbers and
    texts), and text(language), the line in "en" or "ja"."""

    __slots__ = ("level", "code", "os_error", "line", "id", "values", "_texts")

    def __init__(self, record):
        m = record.contents
        self.level = _LEVELS.get(m.level, str(m.level))
        self.code = m.code
        self.os_error = m.os_error
        self.line = m.line.decode("utf-8", "replace")
        self.id = lib.get_d88_message_id(record).decode()
        self.values = {}
        for i in range(lib.get_d88_message_value_count(record)):
            name = lib.get_d88_message_value_name(record, i)
            number = c_int64()
            text = lib.get_d88_message_text(record, name)
            if text is not None:
                self.values[name.decode()] = text.decode("utf-8", "replace")
            elif lib.get_d88_message_number(record, name, byref(number)) == 0:
                self.values[name.decode()] = number.value
        self._texts = {}
        for language in ("en", "ja"):
            n = lib.format_d88_message(record, language.encode(), None, 0)
            if n >= 0:
                buffer = create_string_buffer(n + 1)
                lib.format_d88_message(record, language.encode(), buffer, n + 1)
                self._texts[language] = buffer.value.decode("utf-8", "replace")

    def text(self, language="en"):
        return self._texts.get(language, self.line)

    def __repr__(self):
        return "<d88.Message %s %s %r>" % (self.level, self.id, self.line)


_handler = None
_local = threading.local()


@RecordHandler
def _on_record(record, context):
    try:
        message = Message(record)
    except Exception:  # nothing may cross back into the library
        return
    said = getattr(_local, "said", None)
    if said is not None:
        said.append(message)
    handler = _handler
    if handler is not None:
        try:
            handler(message)
        except BaseException as error:  # raised once the call returns
            if getattr(_local, "raised", None) is None:
                _local.raised = error


lib.set_d88_record_handler(_on_record, None)


def set_message_handler(handler):
    """Gives every line of the library, as a Message, to handler(message), on the
    thread whose call says it; None gives them to no one (they still reach the
    failures and the messages of what a call gives). Returns the handler before.
    What the handler raises is raised by the call that said the line."""
    global _handler
    before, _handler = _handler, handler
    return before


def message_format(id, language="en"):
    """The text of a message id in a language ("en", "ja"), its values named in
    braces; None for an id or a language the library has not."""
    text = lib.get_d88_message_format(id.encode(), language.encode())
    return text.decode() if text is not None else None


def library_version():
    """The version of the shared library in use, "MAJOR.MINOR.PATCH"."""
    return lib.get_d88_version().decode()


def _call(function, *args, failed=lambda result: result < 0):
    """function(*args), its library lines kept: (result, messages), or the failure
    raised."""
    outer = getattr(_local, "said", None)
    said = _local.said = []
    _local.raised = None
    try:
        result = function(*args)
    finally:
        _local.said = outer
        raised, _local.raised = _local.raised, None
        if outer is not None:
            outer.extend(said)
    if raised is not None:
        raise raised
    if failed(result):
        raise _error_of(said)
    return result, said


def _null(pointer):
    return not pointer


def _path(path):
    return os.fsencode(path)


def _text(name):
    return None if name is None else name.encode()


def _bytes_of(block, size):
    try:
        return string_at(block, size.value) if size.value else b""
    finally:
        lib.free_d88_buffer(block)


def _source(source):
    """A source given as bytes (bytes, bytearray, memoryview) or as a path."""
    if isinstance(source, (bytes, bytearray, memoryview)):
        return bytes(source), None
    return None, _path(source)


# ---------------------------------------------------------------------------
# The records


class _Record:
    """A record of the library's: its pointer, and what keeps it alive."""

    __slots__ = ("_p", "_keeper", "__weakref__")

    def _pointer(self):
        if not self._p:
            raise ReferenceError("this d88 record is no longer there")
        return self._p


class Sector(_Record):
    """A sector: c, h, r, n, sectors_in_track, density, deleted_mark, status (each
    a number, set within its range), reserved (5 bytes), data (bytes, set with its
    size) and data_size."""

    __slots__ = ()

    def __init__(self, pointer, track):
        self._p, self._keeper = pointer, track

    def _get(self, field, index=0):
        value = c_int64()
        if lib.get_d88_sector_field(self._pointer(), field, index,
                                    byref(value)) != 0:
            raise AttributeError(field)
        return value.value

    def _set(self, field, value, index=0):
        _call(lib.set_d88_sector_field, self._pointer(), field, index, value)

    def _field(field):
        return property(lambda self: self._get(field),
                        lambda self, value: self._set(field, value))

    c = _field(_C)
    h = _field(_H)
    r = _field(_R)
    n = _field(_N)
    sectors_in_track = _field(_SECTORS_IN_TRACK)
    density = _field(_DENSITY)
    deleted_mark = _field(_DELETED_MARK)
    status = _field(_STATUS)
    del _field

    @property
    def id(self):
        """The sector's ID, (c, h, r, n)."""
        return (self.c, self.h, self.r, self.n)

    @property
    def reserved(self):
        return bytes(self._get(_SECTOR_RESERVED, i) for i in range(5))

    @reserved.setter
    def reserved(self, value):
        value = bytes(value)
        if len(value) != 5:
            raise ValueError("a sector's reserved field is 5 bytes")
        for i, byte in enumerate(value):
            self._set(_SECTOR_RESERVED, byte, i)

    @property
    def data_size(self):
        return self._get(_DATA_SIZE)

    @property
    def data(self):
        size = self.data_size
        data = lib.get_d88_sector_data(self._pointer())
        return string_at(data, size) if data and size > 0 else b""

    @data.setter
    def data(self, value):
        value = bytes(value)
        _call(lib.set_d88_sector_data, self._pointer(), value, len(value))

    def __repr__(self):
        return "<d88.Sector %02X/%02X/%02X/%02X, %d bytes>" % (
            self.id + (self.data_size,))


class Track(_Record):
    """A track slot: its sectors by index (len, [], iteration), and format(),
    which gives it new sectors; a slot without a track has none."""

    __slots__ = ("slot", "_sectors")

    def __init__(self, pointer, disk, slot):
        self._p, self._keeper, self.slot = pointer, disk, slot
        self._sectors = {}

    def __len__(self):
        return lib.get_d88_sector_count(self._pointer())

    def __getitem__(self, index):
        count = len(self)
        if index < 0:
            index += count
        if not 0 <= index < count:
            raise IndexError("track %d has %d sectors" % (self.slot, count))
        sector = self._sectors.get(index)
        if sector is None:
            sector = self._sectors[index] = Sector(
                lib.get_d88_sector(self._pointer(), index), self)
        return sector

    def __iter__(self):
        return (self[i] for i in range(len(self)))

    def _forget_sectors(self):
        for sector in self._sectors.values():
            sector._p = None
        self._sectors.clear()

    def format(self, c, h, records, size_codes, density=0):
        """New sectors for the slot: cylinder c and head h for all, record and size
        code each, data of 0xE5; density 0x40 for FM. An empty list of records makes
        a slot without a track. The sectors of the slot before are gone."""
        records, size_codes = bytes(records), bytes(size_codes)
        if len(records) != len(size_codes):
            raise ValueError("as many size codes as records")
        sectors = None
        if records:
            sectors, _ = _call(lib.create_d88_custom_sectors, c, h, records,
                               size_codes, len(records), density, failed=_null)
        try:
            _call(lib.set_d88_track_sectors, self._pointer(), sectors,
                  len(records))
        except Error:
            lib.free_d88_sectors(sectors, len(records))
            raise
        self._forget_sectors()

    def __repr__(self):
        return "<d88.Track %d, %d sectors>" % (self.slot, len(self))


class Disk(_Record):
    """A disk: name (its name as text, set from text with a Shift-JIS form),
    raw_name (its 17 bytes as stored), reserved (9 bytes), write_protect,
    media_type, disk_size (as the header stated it) and track_offsets (the table as
    read), each read and set; its tracks, sectors and sizes, and its writers."""

    __slots__ = ("_tracks", "_owned")

    def __init__(self, pointer, keeper=None):
        self._p, self._keeper = pointer, keeper
        self._owned = keeper is None
        self._tracks = {}

    def __del__(self):
        if getattr(self, "_owned", False) and self._p:
            lib.free_d88_disk(self._p, 1)

    def _get(self, field, index=0):
        value = c_int64()
        if lib.get_d88_disk_field(self._pointer(), field, index,
                                  byref(value)) != 0:
            raise AttributeError(field)
        return value.value

    def _set(self, field, value, index=0):
        _call(lib.set_d88_disk_field, self._pointer(), field, index, value)

    def _field(field):
        return property(lambda self: self._get(field),
                        lambda self, value: self._set(field, value))

    write_protect = _field(_WRITE_PROTECT)
    media_type = _field(_MEDIA_TYPE)
    disk_size = _field(_DISK_SIZE)
    del _field

    def _bytes(field, length):
        def get(self):
            return bytes(self._get(field, i) for i in range(length))

        def set(self, value):
            value = bytes(value)
            if len(value) > length:
                raise ValueError("at most %d bytes" % length)
            for i in range(length):
                self._set(field, value[i] if i < len(value) else 0, i)
        return property(get, set)

    raw_name = _bytes(_DISK_NAME, 17)
    reserved = _bytes(_DISK_RESERVED, 9)
    del _bytes

    @property
    def name(self):
        text = create_string_buffer(69)
        _call(lib.get_d88_disk_utf8_name, self._pointer(), text, len(text))
        return text.value.decode("utf-8")

    @name.setter
    def name(self, value):
        _call(lib.set_d88_disk_utf8_name, self._pointer(), value.encode())

    @property
    def protected(self):
        return self.write_protect == 0x10

    @property
    def media(self):
        """The media type's name ("2D", "2DD", "2HD", "1D", "1DD"), or None."""
        name = lib.get_d88_media_name(self.media_type)
        return name.decode() if name is not None else None

    @property
    def track_offsets(self):
        return tuple(self._get(_TRACK_OFFSET, i) for i in range(MAX_TRACKS))

    @track_offsets.setter
    def track_offsets(self, value):
        value = list(value)
        if len(value) != MAX_TRACKS:
            raise ValueError("%d entries" % MAX_TRACKS)
        for i, entry in enumerate(value):
            self._set(_TRACK_OFFSET, entry, i)

    def track(self, slot):
        if not 0 <= slot < MAX_TRACKS:
            raise IndexError("slots are 0 to %d" % (MAX_TRACKS - 1))
        track = self._tracks.get(slot)
        if track is None:
            track = self._tracks[slot] = Track(
                lib.get_d88_track(self._pointer(), slot), self, slot)
        return track

    @property
    def tracks(self):
        """Every slot, those without a track included."""
        return [self.track(slot) for slot in range(MAX_TRACKS)]

    def sectors(self):
        """Every sector, slot by slot and in order within a slot."""
        return [sector for track in self.tracks for sector in track]

    def _found(self, pointer):
        for track in self.tracks:
            for sector in track:
                if sector._p == pointer:
                    return sector
        return None

    def find_sector(self, c, h, r):
        """The sector r of the first slot whose first sector is c, h; or None."""
        return self._found(lib.find_d88_sector(self._pointer(), c, h, r))

    def find_sector_by_id(self, c, h, r):
        """The first sector whose own ID is c, h, r, in any slot; or None."""
        return self._found(lib.find_d88_sector_by_id(self._pointer(), c, h, r))

    @property
    def size(self):
        """Bytes the disk takes as the library writes it."""
        return lib.get_d88_disk_size(self._pointer())

    @property
    def raw_size(self):
        return _call(lib.get_d88_disk_raw_size, self._pointer())[0]

    def write(self, path):
        """The disk alone, written as an image to path."""
        _call(lib.write_d88_disk_to_file, self._pointer(), _path(path))

    def raw(self):
        """The disk's raw sector image, where it has one."""
        block, size = B(), c_int32()
        _call(lib.write_d88_disk_to_raw_buffer, self._pointer(), byref(block),
              byref(size))
        return _bytes_of(block, size)

    def write_raw(self, path):
        _call(lib.write_d88_disk_to_raw_file, self._pointer(), _path(path))

    @staticmethod
    def _options(rpm, double_step, cylinders):
        return HfeOptions(rpm, 1 if double_step else 0, cylinders)

    def hfe(self, rpm=0, double_step=False, cylinders=0):
        """The disk as an HFE file for a floppy emulator."""
        block, size = B(), c_int32()
        options = self._options(rpm, double_step, cylinders)
        _call(lib.write_d88_disk_to_hfe_buffer, self._pointer(), byref(options),
              byref(block), byref(size))
        return _bytes_of(block, size)

    def write_hfe(self, path, rpm=0, double_step=False, cylinders=0):
        options = self._options(rpm, double_step, cylinders)
        _call(lib.write_d88_disk_to_hfe_file, self._pointer(), byref(options),
              _path(path))

    # The files of the disk's file system (N88-BASIC, FAT12), by path ("GAME",
    # "DATA/SAVE.DAT").

    def format_files(self, system):
        """An empty file system written on the disk ("n88", "fat12"); its type."""
        return _call(lib.format_d88_fs, self._pointer(), system.encode(), None)[0]

    def read_file(self, path):
        """The bytes of the file at path."""
        block, size = B(), c_int32()
        _call(lib.read_d88_fs_file, self._pointer(), path.encode(), byref(block),
              byref(size))
        return _bytes_of(block, size)

    def write_file(self, path, data):
        """data as the file at path, a new one (a binary file on N88-BASIC)."""
        data = bytes(data)
        _call(lib.write_d88_fs_file, self._pointer(), path.encode(), data, len(data),
              None)

    def delete_file(self, path):
        _call(lib.delete_d88_fs_file, self._pointer(), path.encode())

    def __repr__(self):
        return "<d88.Disk [%s] %s>" % (self.name, self.media)


class Image(_Record):
    """An image: its disks by index (len, [], iteration), appended, inserted and
    taken out; written to a file, to bytes or to a stream. messages holds the lines
    of its reading (a lenient reading's repairs, a warning)."""

    __slots__ = ("_disks", "messages")

    def __init__(self):
        self._p, _ = _call(lib.new_d88_image, failed=_null)
        self._keeper = None
        self._disks = {}
        self.messages = []

    def __del__(self):
        if getattr(self, "_p", None):
            lib.free_d88_image(self._p, 1)

    def __len__(self):
        return lib.get_d88_disk_count(self._pointer())

    def _disk(self, pointer):
        disk = self._disks.get(pointer)
        if disk is None:
            disk = self._disks[pointer] = Disk(pointer, self)
        return disk

    def __getitem__(self, index):
        count = len(self)
        if index < 0:
            index += count
        if not 0 <= index < count:
            raise IndexError("the image has %d disks" % count)
        return self._disk(lib.get_d88_disk(self._pointer(), index))

    def __iter__(self):
        return (self[i] for i in range(len(self)))

    def _adopt(self, disk):
        if not disk._owned:
            raise ValueError("the disk belongs to an image; take it out first")
        disk._owned, disk._keeper = False, self
        self._disks[disk._p] = disk

    def append(self, disk):
        """Puts a disk of no image at the end; the image owns it from then on."""
        _call(lib.append_d88_disk, self._pointer(), disk._pointer())
        self._adopt(disk)

    def insert(self, index, disk):
        """Puts a disk of no image at index; the image owns it from then on."""
        _call(lib.insert_d88_disk, self._pointer(), index, disk._pointer())
        self._adopt(disk)

    def take(self, index):
        """Takes the disk at index out of the image, which no longer owns it."""
        pointer, _ = _call(lib.take_d88_disk, self._pointer(), index,
                           failed=_null)
        disk = self._disks.pop(pointer, None) or Disk(pointer, self)
        disk._owned, disk._keeper = True, None
        return disk

    @property
    def size(self):
        return lib.get_d88_image_size(self._pointer())

    def write(self, path):
        """Writes the image to path, safely: a new file, then its name."""
        _call(lib.write_d88_image_to_file, self._pointer(), _path(path))

    def to_bytes(self):
        block, size = B(), c_int32()
        _call(lib.write_d88_image_to_buffer, self._pointer(), byref(block),
              byref(size))
        return _bytes_of(block, size)

    def write_to(self, target, name="<stream>"):
        """Writes the image to target, a file object (its write()) or a callable
        given the bytes, a disk at a time; name names it in the lines."""
        give = target.write if hasattr(target, "write") else target
        raised = []

        @WriteCallback
        def write(bytes_, size, context):
            try:
                give(string_at(bytes_, size))
                return 0
            except BaseException as error:
                raised.append(error)
                return -1
        try:
            _call(lib.write_d88_image_to_callback, self._pointer(),
                  name.encode(), write, None)
        except WriteError as error:
            if raised:
                raise error from raised[0]
            raise

    def __repr__(self):
        return "<d88.Image of %d disks>" % len(self)


# ---------------------------------------------------------------------------
# Reading and building


def _read(reader, *args, lenient=False):
    image = Image()
    _, image.messages = _call(reader, image._pointer(), *args,
                              LENIENT if lenient else 0)
    return image


def open(path, lenient=False):
    """The image of the file at path; with lenient, read as far as its bytes allow,
    each repair a message of its reading."""
    return _read(lib.read_d88_image_from_file_flags, _path(path),
                 lenient=lenient)


def read(data, lenient=False):
    """The image of bytes."""
    data = bytes(data)
    return _read(lib.read_d88_image_from_buffer_flags, data, len(data),
                 lenient=lenient)


def read_from(source, name="<stream>", lenient=False):
    """The image of a stream: source is a file object (its read(size)) or a
    callable read(size) that gives up to size bytes, b"" at the end; it is read a
    disk at a time. name names it in the lines."""
    take = source.read if hasattr(source, "read") else source
    raised = []

    @ReadCallback
    def give(buffer, size, context):
        try:
            chunk = bytes(take(size))
            if len(chunk) > size:
                raise ValueError("read() gave more bytes than were asked for")
            memmove(buffer, chunk, len(chunk))
            return len(chunk)
        except BaseException as error:
            raised.append(error)
            return -1
    try:
        return _read(lib.read_d88_image_from_callback, name.encode(), give, None,
                     lenient=lenient)
    except ReadError as error:
        if raised:
            raise error from raised[0]
        raise


Probe = collections.namedtuple("Probe", "result reason")
Probe.__bool__ = lambda self: self.result == 0
Probe.__doc__ = """Whether bytes can begin a D88 image: true where they can; reason
names why not ("short", "write protect", "media", "disk size"), or is "d88"."""


def _probe(result):
    return Probe(result, lib.get_d88_probe_name(result).decode())


def probe(data, lenient=False):
    """Whether the first bytes of a file can begin a D88 image (for the lenient
    reading, with lenient), and why not."""
    data = bytes(data[:688])
    result, _ = _call(lib.probe_d88_buffer, data, len(data),
                      LENIENT if lenient else 0)
    return _probe(result)


def probe_file(path, lenient=False):
    result, _ = _call(lib.probe_d88_file, _path(path),
                      LENIENT if lenient else 0)
    return _probe(result)


def _type(type):
    if isinstance(type, str):
        if type not in TYPES:
            raise ValueError("no disk type %r: %s" % (type, ", ".join(TYPES)))
        return TYPES[type]
    return type


def create(type, name=None):
    """A blank disk of a type ("2d", "2hd", ... or its number), every sector 0xE5,
    of no image."""
    pointer, _ = _call(lib.create_d88_disk, _text(name), _type(type),
                       failed=_null)
    return Disk(pointer)


def import_raw(source, type, name=None):
    """A disk of a type from a raw sector image: bytes, or the path of a file."""
    data, path = _source(source)
    if data is not None:
        pointer, _ = _call(lib.read_d88_disk_from_raw_buffer, _text(name),
                           _type(type), data, len(data), failed=_null)
    else:
        pointer, _ = _call(lib.read_d88_disk_from_raw_file, _text(name),
                           _type(type), path, failed=_null)
    return Disk(pointer)


def import_hfe(source, name=None):
    """A disk decoded from an HFE file: bytes, or the path of a file."""
    data, path = _source(source)
    if data is not None:
        pointer, _ = _call(lib.read_d88_disk_from_hfe_buffer, _text(name), data,
                           len(data), failed=_null)
    else:
        pointer, _ = _call(lib.read_d88_disk_from_hfe_file, _text(name), path,
                           failed=_null)
    return Disk(pointer)
