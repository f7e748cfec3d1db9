"""The d88 package over the shared library: an image listed, changed and written;
read and written through callbacks; each kind of failure an exception with its code;
the lines as messages with their ids and values; the probe, raw images and HFE files.

Run from the source tree with the library built as a shared library:
    D88_LIBRARY=build-shared/d88/libd88.so.1 python3 -m pytest python/tests
"""

import errno
import io
import os
import pathlib
import re
import sys

import pytest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent))

import d88  # noqa: E402

# Byte positions of the disk header, as the format lays them out.
WRITE_PROTECT, MEDIA_TYPE, DISK_SIZE = 0x1A, 0x1B, 0x1C
REPO = pathlib.Path(__file__).resolve().parents[2]


def two_disks():
    image = d88.Image()
    image.append(d88.create("2d", "ALPHA"))
    image.append(d88.create("2hd", "BETA"))
    return image


def test_an_image_listed_changed_and_written(tmp_path):
    two_disks().write(tmp_path / "two.d88")
    image = d88.open(tmp_path / "two.d88")
    assert len(image) == 2
    assert [(disk.name, disk.media, disk.protected) for disk in image] == [
        ("ALPHA           ", "2D", False), ("BETA            ", "2HD", False)]
    first = image[0]
    assert len(first.tracks) == 164 and len(first.sectors()) == 80 * 16
    sector = first.find_sector(0x20, 1, 2)
    assert (sector.id, sector.data_size, sector.data[:2]) == ((0x20, 1, 2, 1), 256, b"\xE5\xE5")

    first.name = "\u30D7\u30EC\u30A4\u30E4\u30FC"
    first.write_protect = 0x10
    sector.data = b"\x01\x02\x03"
    sector.status = 0xA0
    sector.reserved = b"\x00\x00\x00\x00\x07"
    image[1].track(5).format(2, 1, [5, 3], [2, 1])
    image.write(tmp_path / "changed.d88")

    again = d88.open(tmp_path / "changed.d88")
    changed = again[0].find_sector(0x20, 1, 2)
    assert (again[0].name, again[0].protected) == ("\u30D7\u30EC\u30A4\u30E4\u30FC      ", True)
    assert again[0].raw_name == b"\x83\x76\x83\x8C\x83\x43\x83\x84\x81\x5B" + b" " * 6 + b"\x00"
    assert (changed.data, changed.status, changed.reserved) == (b"\x01\x02\x03", 0xA0, b"\0\0\0\0\x07")
    assert [(s.id, s.data_size) for s in again[1].track(5)] == [((2, 1, 5, 2), 512), ((2, 1, 3, 1), 256)]
    assert again.to_bytes() == (tmp_path / "changed.d88").read_bytes()
    assert again.size == len(again.to_bytes())


def test_every_field_as_the_file_holds_it():
    data = bytearray(two_disks().to_bytes())
    data[0x10:0x12] = b"\x01\x02"  # a name's 17th byte ends it; the reserved bytes follow
    image = d88.read(bytes(data))
    disk = image[0]
    assert disk.raw_name == b"ALPHA           \x01"
    assert disk.reserved[0] == 0x02 and len(disk.reserved) == 9
    assert disk.disk_size == int.from_bytes(data[DISK_SIZE:DISK_SIZE + 4], "little")
    assert disk.track_offsets[0] == 0x2B0 and disk.track_offsets[80] == 0
    assert disk.track_offsets[1] == 0x2B0 + 16 * (16 + 256)
    sector = disk.track(0)[0]
    assert (sector.sectors_in_track, sector.density, sector.deleted_mark) == (16, 0, 0)
    disk.track_offsets = [0] * 164
    disk.disk_size = -1
    assert disk.track_offsets == (0,) * 164 and disk.disk_size == -1


def test_disks_taken_out_inserted_and_appended():
    image = two_disks()
    beta = image.take(1)
    assert len(image) == 1 and beta.name.startswith("BETA")
    image.insert(0, beta)
    assert [disk.name[:4] for disk in image] == ["BETA", "ALPH"]
    with pytest.raises(ValueError):
        d88.Image().append(image[0])  # it is the image's


def test_read_through_a_callback():
    data = two_disks().to_bytes()
    for piece in (1, 700, 1 << 20):
        stream = io.BytesIO(data)
        image = d88.read_from(lambda size, stream=stream: stream.read(min(size, piece)), "zip:two.d88")
        assert [disk.name[:5] for disk in image] == ["ALPHA", "BETA "]
    assert len(d88.read_from(io.BytesIO(data))) == 2
    cut = d88.read_from(io.BytesIO(data[:-1000]), "cut.d88", lenient=True)
    assert len(cut) == 2 and [m.id for m in cut.messages] == ["repair-cut", "repair-kept"]

    def broken(size):
        raise OSError(errno.EIO, "the archive is damaged")
    with pytest.raises(d88.ReadError) as failure:
        d88.read_from(broken, "zip:two.d88")
    assert failure.value.lines == ["read error 'zip:two.d88'"]
    assert isinstance(failure.value.__cause__, OSError)


def test_write_through_a_callback():
    image = two_disks()
    target = io.BytesIO()
    image.write_to(target)
    assert target.getvalue() == image.to_bytes()
    pieces = []
    image.write_to(pieces.append)
    assert len(pieces) == 2 and b"".join(pieces) == image.to_bytes()

    def full(data):
        raise OSError(errno.ENOSPC, "no room")
    with pytest.raises(d88.WriteError) as failure:
        image.write_to(full, "zip:out.d88")
    assert failure.value.lines == ["write error 'zip:out.d88'", "write image data error 'zip:out.d88'"]
    assert isinstance(failure.value.__cause__, OSError)


def failing(tmp_path, kind):
    """Makes a call fail with kind: what it raised."""
    image = two_disks()
    with pytest.raises(d88.Error) as failure:
        if kind == "parameter":
            image[0].track(0)[0].status = 300
        elif kind == "open":
            d88.open(tmp_path / "missing.d88")
        elif kind == "read":
            (tmp_path / "empty.d88").write_bytes(b"")
            d88.open(tmp_path / "empty.d88")
        elif kind == "write":
            image.write("/dev/full")
        elif kind == "format":
            data = bytearray(image.to_bytes())
            data[MEDIA_TYPE] = 0x30
            d88.read(bytes(data))
        elif kind == "refused":
            image[0].name = "caf\u00E9"
        elif kind == "too large":
            with open(tmp_path / "big.d88", "wb") as big:
                big.truncate(1 << 31)
            d88.open(tmp_path / "big.d88")
    return failure.value


@pytest.mark.parametrize("kind, code, cls, os_error, lines", [
    ("parameter", 1, d88.ParameterError, 0, ["set_d88_sector_field: illegal parameter"]),
    ("open", 3, d88.OpenError, errno.ENOENT, ["open error '{dir}/missing.d88'"]),
    ("read", 4, d88.ReadError, 0, ["read error '{dir}/empty.d88'"]),
    ("write", 5, d88.WriteError, errno.ENOSPC, ["write error '/dev/full'"]),
    ("format", 7, d88.FormatError, 0, ["illegal data: [ALPHA           ] disk type = 0x30",
                                       "read disk 1 error"]),
    ("refused", 9, d88.RefusedError, 0, ["illegal name: U+00E9 '\u00E9' has no Shift-JIS form"]),
    ("too large", 10, d88.TooLargeError, 0, ["file too large '{dir}/big.d88'"]),
])
def test_each_failure_kind_is_an_exception_with_its_code(tmp_path, kind, code, cls, os_error, lines):
    if kind == "write" and not os.path.exists("/dev/full"):
        pytest.skip("no /dev/full here")
    error = failing(tmp_path, kind)
    assert type(error) is cls and isinstance(error, d88.Error)
    assert (error.code, error.name, error.os_error) == (code, kind, os_error)
    assert error.lines == [line.format(dir=tmp_path) for line in lines]
    assert str(error) == "; ".join(error.lines)


def test_every_code_has_its_exception():
    names = ["none", "parameter", "memory", "open", "read", "write", "flush", "format", "not found",
             "refused", "too large", "exists", "full"]
    for code, name in enumerate(names[1:], 1):
        error = d88._ERRORS[code](code, 0, [])
        assert (error.code, error.name, str(error)) == (code, name, name)
    assert issubclass(d88.ParameterError, ValueError) and issubclass(d88.OutOfMemoryError, MemoryError)


def test_the_message_handler_takes_every_line_with_its_id_and_values():
    seen = []
    before = d88.set_message_handler(seen.append)
    try:
        data = bytearray(two_disks().to_bytes())
        d88.read(bytes(data) + b"garbage")
        data[DISK_SIZE:DISK_SIZE + 4] = (671).to_bytes(4, "little")
        with pytest.raises(d88.FormatError):
            d88.read(bytes(data))
    finally:
        d88.set_message_handler(before)
    assert [(m.level, m.id, m.values) for m in seen] == [
        ("warning", "garbage", {}),
        ("error", "disk-size", {"name": "ALPHA           ", "size": 671}),
        ("error", "read-disk", {"disk": 0}),
    ]
    assert seen[1].text("ja") == "ディスク「ALPHA           」のディスクサイズの値（0x0000029F）が正しくありません"
    assert seen[2].text("en") == seen[2].line == "read disk 1 error"
    assert d88.message_format("read-disk", "ja") == "{disk+1}枚目のディスクを読み込めませんでした"

    def refuse(message):
        raise RuntimeError("the handler refuses " + message.id)
    d88.set_message_handler(refuse)
    try:
        with pytest.raises(RuntimeError, match="refuses garbage"):
            d88.read(two_disks().to_bytes() + b"garbage")
    finally:
        d88.set_message_handler(before)


def test_the_probe_tells_what_can_be_an_image(tmp_path):
    data = two_disks().to_bytes()
    assert d88.probe(data) and d88.probe(data).reason == "d88"
    assert d88.probe(b"hello world\n") == (1, "short")
    assert d88.probe(b"Dear diary, today I patched my game. " * 20).reason == "write protect"
    media_1d = data[:MEDIA_TYPE] + b"\x30" + data[MEDIA_TYPE + 1:]
    assert (d88.probe(media_1d).reason, bool(d88.probe(media_1d, lenient=True))) == ("media", True)
    (tmp_path / "x.d88").write_bytes(data)
    assert d88.probe_file(tmp_path / "x.d88")
    with pytest.raises(d88.OpenError):
        d88.probe_file(tmp_path / "missing.d88")


def test_raw_images_and_hfe_files(tmp_path):
    disk = d88.create("2d", "RAW")
    raw = disk.raw()
    assert len(raw) == disk.raw_size == 327680
    back = d88.import_raw(raw, "2d", "RAW")
    assert back.raw() == raw and back.name == disk.name
    disk.write_raw(tmp_path / "x.2d")
    assert d88.import_raw(tmp_path / "x.2d", 0).raw() == raw
    hfe = disk.hfe()
    assert hfe[:8] == b"HXCPICFE"
    decoded = d88.import_hfe(hfe, "HFE")
    assert [s.id for s in decoded.sectors()] == [s.id for s in disk.sectors()]
    assert decoded.raw() == raw
    disk.write_hfe(tmp_path / "x.hfe", rpm=360)
    assert d88.import_hfe(tmp_path / "x.hfe").raw() == raw
    with pytest.raises(d88.FormatError):
        d88.import_raw(b"\0" * 100, "2d")
    with pytest.raises(d88.FormatError):
        d88.import_hfe(b"not an HFE file" * 40)
    with pytest.raises(ValueError):
        d88.create("3d")


def test_the_files_of_a_disk():
    disk = d88.create("2hd")
    assert disk.format_files("fat12") == 4  # D88_FS_FAT12
    disk.write_file("SAVE.DAT", b"level 3")
    assert disk.read_file("SAVE.DAT") == b"level 3"
    disk.delete_file("SAVE.DAT")
    with pytest.raises(d88.NotFoundError) as caught:
        disk.read_file("SAVE.DAT")
    assert [m.id for m in caught.value.messages] == ["fs-not-found", "fs-read"]
    with pytest.raises(d88.FullError):
        disk.write_file("HUGE.DAT", bytes(2 << 20))


def test_the_version_is_the_projects():
    cmake = (REPO / "CMakeLists.txt").read_text()
    project = re.search(r"project\(mapmender VERSION ([0-9.]+)", cmake).group(1)
    pyproject = re.search(r'^version = "([0-9.]+)"', (REPO / "python/pyproject.toml").read_text(), re.M)
    assert d88.__version__ == project == pyproject.group(1)
    assert d88.library_version().split(".")[:2] >= ["1", "3"]
