#!/usr/bin/env python3
"""Reads the document of `d88 list --json` or `d88 check --json` on standard input
with Python's json module and prints what the text form of the verb prints, from the
document alone, so that a test can compare the two:

    python3 tests/json_text.py list   the tables of d88 list, on standard output
    python3 tests/json_text.py check  the verdicts of d88 check on standard output,
                                      and the library's lines on standard error
    python3 tests/json_text.py paths  each image's path, its bytes in hexadecimal, from
                                      "path", or "path_hex" where it is there

It exits 1, saying why, where the document is not one JSON value in the layout of
json.dumps(indent=2), or where a member is missing or of another type.
"""

import json
import re
import sys
import unicodedata

DISK = {"index": int, "name": str, "name_bytes": str, "media": dict, "write_protected": bool,
        "size": int, "tracks": int, "sectors": int, "file_system": (str, type(None))}
IMAGE = {"path": str, "ok": bool, "messages": list, "disks": list}
# What d88 shows as \u{XXXX} in the text form, and escapes as \uXXXX in JSON too.
BIDI = "\u061c\u200e\u200f\u2028\u2029\u202a-\u202e\u2066-\u2069"
RAW_IN_JSON = re.compile(f"[\x7f-\x9f{BIDI}]")
# check says more: whether a repair would read the image, and for each disk whether
# the strict reading takes it, its repairs, the strict reading's lines about it, the
# faults of its file system and check's own warnings.
CHECK_DISK = dict(DISK, ok=bool, repairs=list, messages=list, file_system_faults=list, warnings=list)
CHECK_IMAGE = {"path": str, "ok": bool, "repairable": bool, "repair_changes": bool, "messages": list,
               "disks": list}


def fail(why):
    print(f"json_text.py: {why}", file=sys.stderr)
    sys.exit(1)


def members(value, expected, where):
    if not isinstance(value, dict) or list(value) != list(expected):
        fail(f"{where} has the members {list(value) if isinstance(value, dict) else value!r}")
    for key, kind in expected.items():
        if type(value[key]) not in (kind if isinstance(kind, tuple) else (kind,)):
            fail(f"{where}.{key} is {value[key]!r}")


def width(text):
    """Columns on a terminal, as d88 counts them: two for Wide and Fullwidth."""
    return sum(2 if unicodedata.east_asian_width(c) in "WF" else 1 for c in text)


def columns(rows):
    widths = [max(width(row[i]) for row in rows) for i in range(len(rows[0]))]
    for row in rows:
        line = "".join(cell + " " * (widths[i] - width(cell) + 2) for i, cell in enumerate(row))
        print(line.rstrip(" "))


def check_document(text, check):
    def unique(pairs):
        keys = [key for key, _ in pairs]
        if len(set(keys)) != len(keys):
            fail(f"a member twice among {keys}")
        return dict(pairs)

    document = json.loads(text, object_pairs_hook=unique)
    laid_out = json.dumps(document, indent=2, ensure_ascii=False)
    laid_out = RAW_IN_JSON.sub(lambda m: f"\\u{ord(m.group()):04x}", laid_out)
    if laid_out + "\n" != text:
        fail("the document is not in the layout of json.dumps(indent=2)")
    members(document, {"images": list, "counts": dict}, "the document")
    counts = {"images": int, "ok": int, "invalid": int}
    if check:
        counts["repairable"] = int
        counts["file_system_faults"] = int
    members(document["counts"], counts, "counts")
    for i, image in enumerate(document["images"]):
        expected = CHECK_IMAGE if check else IMAGE
        if "path_hex" in image:  # after "path", for a path that is not UTF-8
            expected = {"path": str, "path_hex": str, **expected}
            try:
                bytes.fromhex(image["path_hex"]).decode("utf-8")
                fail(f"images[{i}] has path_hex for a path that is UTF-8")
            except UnicodeDecodeError:
                pass
        members(image, expected, f"images[{i}]")
        if not all(isinstance(line, str) for line in image["messages"]):
            fail(f"images[{i}].messages holds more than lines")
        for j, disk in enumerate(image["disks"]):
            members(disk, CHECK_DISK if check else DISK, f"images[{i}].disks[{j}]")
            members(disk["media"], {"name": str, "byte": int}, f"images[{i}].disks[{j}].media")
            if disk["index"] != j or len(bytes.fromhex(disk["name_bytes"])) != 16:
                fail(f"images[{i}].disks[{j}] is numbered {disk['index']}, or not 16 bytes")
    images = document["images"]
    ok = sum(image["ok"] for image in images)
    expected = {"images": len(images), "ok": ok, "invalid": len(images) - ok}
    if check:
        expected["repairable"] = sum(image["repairable"] for image in images)
        expected["file_system_faults"] = sum(faulty(image) for image in images)
    if document["counts"] != expected:
        fail(f"counts {document['counts']} for {len(images)} images")
    return images


def faulty(image):
    """Whether an image read strictly holds a disk whose file system has faults."""
    return image["ok"] and any(disk["file_system_faults"] for disk in image["disks"])


def path_bytes(image):
    return bytes.fromhex(image["path_hex"]) if "path_hex" in image else image["path"].encode("utf-8")


def shown(path):
    """A path as the text form shows it: bytes that are not UTF-8 and the bytes of
    control characters as \\xNN, bidirectional controls and separators as \\u{XXXX}."""
    out = ""
    for c in path.decode("utf-8", "surrogateescape"):
        code = ord(c)
        if 0xDC80 <= code <= 0xDCFF:
            out += f"\\x{code - 0xDC00:02X}"
        elif code < 0x20 or 0x7F <= code <= 0x9F:
            out += "".join(f"\\x{b:02X}" for b in c.encode("utf-8"))
        elif re.fullmatch(f"[{BIDI}]", c):
            out += f"\\u{{{code:04X}}}"
        else:
            out += c
    return out


def print_list(images):
    many = len(images) > 1
    for i, image in enumerate(images):
        if many and i > 0:
            print()
        if many:
            print(f"{shown(path_bytes(image))}:")
        if not image["ok"]:
            continue
        rows = [["index", "name", "media", "protected", "bytes", "tracks", "sectors"]]
        for disk in image["disks"]:
            rows.append([str(disk["index"]), f"[{disk['name']}]", disk["media"]["name"],
                         "yes" if disk["write_protected"] else "no", str(disk["size"]),
                         str(disk["tracks"]), str(disk["sectors"])])
        columns(rows)


def print_check(images):
    for image in images:
        for line in image["messages"]:
            print(line, file=sys.stderr)
        count = len(image["disks"])
        path = shown(path_bytes(image))
        warnings = [line for disk in image["disks"] for line in disk["warnings"]]
        if faulty(image):
            print(f"{path}: {count} {'disk' if count == 1 else 'disks'}, file system faults")
            for disk in image["disks"]:
                for line in disk["file_system_faults"]:
                    print(f"  disk {disk['index']}: {line}")
            for line in warnings:
                print(f"  {line}")
        elif image["ok"]:
            print(f"{path}: {count} {'disk' if count == 1 else 'disks'}, ok")
            for line in warnings:
                print(f"  {line}")
        elif image["repairable"]:
            print(f"{path}: invalid, repairable")
            for disk in image["disks"]:
                for line in disk["repairs"]:
                    print(f"  {line}")
            stem, dot, extension = path.rpartition(".")
            out = f"{stem}.repaired.{extension}" if dot and stem else f"{path}.repaired"
            if image["repair_changes"]:
                print(f"  d88 repair {shell_word(path)} {shell_word(out)}")
            else:
                print("  d88 repair writes it unchanged: read it with --lenient")
            for line in warnings:
                print(f"  {line}")
        else:
            print(f"{path}: invalid")
    if len(images) > 1:
        ok = sum(image["ok"] for image in images)
        repairable = sum(image["repairable"] for image in images)
        faults = sum(faulty(image) for image in images)
        print(f"{len(images)} images: {ok - faults} ok, {len(images) - ok} invalid"
              + (f" ({repairable} repairable)" if repairable else "")
              + (f", {faults} with file system faults" if faults else ""))


def shell_word(path):
    """The path as a POSIX shell reads it back as one word, as d88 check prints it."""
    before = "./" if len(path) > 1 and path.startswith("-") else ""
    if path and all(c.isascii() and (c.isalnum() or c in "_./:@%+=,-") for c in path):
        return before + path
    return before + "'" + path.replace("'", "'\\''") + "'"


def main():
    if len(sys.argv) != 2 or sys.argv[1] not in ("list", "check", "paths"):
        fail("usage: json_text.py list|check|paths < DOCUMENT")
    sys.stdout.reconfigure(encoding="utf-8")
    sys.stderr.reconfigure(encoding="utf-8")
    images = check_document(sys.stdin.buffer.read().decode("utf-8"), sys.argv[1] == "check")
    if sys.argv[1] == "paths":
        for image in images:
            print(path_bytes(image).hex().upper())
    else:
        (print_list if sys.argv[1] == "list" else print_check)(images)


main()
