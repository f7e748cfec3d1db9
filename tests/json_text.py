#!/usr/bin/env python3
"""Reads the document of `d88 list --json` or `d88 check --json` on standard input
with Python's json module and prints what the text form of the verb prints, from the
document alone, so that a test can compare the two:

    python3 tests/json_text.py list   the tables of d88 list, on standard output
    python3 tests/json_text.py check  the verdicts of d88 check on standard output,
                                      and the library's lines on standard error

It exits 1, saying why, where the document is not one JSON value in the layout of
json.dumps(indent=2), or where a member is missing or of another type.
"""

import json
import sys
import unicodedata

DISK = {"index": int, "name": str, "name_bytes": str, "media": dict, "write_protected": bool,
        "size": int, "tracks": int, "sectors": int}
IMAGE = {"path": str, "ok": bool, "messages": list, "disks": list}
# check says more: whether a repair would read the image, and for each disk whether
# the strict reading takes it, its repairs and the strict reading's lines about it.
CHECK_DISK = dict(DISK, ok=bool, repairs=list, messages=list)
CHECK_IMAGE = {"path": str, "ok": bool, "repairable": bool, "repair_changes": bool, "messages": list,
               "disks": list}


def fail(why):
    print(f"json_text.py: {why}", file=sys.stderr)
    sys.exit(1)


def members(value, expected, where):
    if not isinstance(value, dict) or list(value) != list(expected):
        fail(f"{where} has the members {list(value) if isinstance(value, dict) else value!r}")
    for key, kind in expected.items():
        if type(value[key]) is not kind:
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
    if json.dumps(document, indent=2, ensure_ascii=False) + "\n" != text:
        fail("the document is not in the layout of json.dumps(indent=2)")
    members(document, {"images": list, "counts": dict}, "the document")
    counts = {"images": int, "ok": int, "invalid": int}
    if check:
        counts["repairable"] = int
    members(document["counts"], counts, "counts")
    for i, image in enumerate(document["images"]):
        members(image, CHECK_IMAGE if check else IMAGE, f"images[{i}]")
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
    if document["counts"] != expected:
        fail(f"counts {document['counts']} for {len(images)} images")
    return images


def print_list(images):
    many = len(images) > 1
    for i, image in enumerate(images):
        if many and i > 0:
            print()
        if many:
            print(f"{image['path']}:")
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
        if image["ok"]:
            print(f"{image['path']}: {count} {'disk' if count == 1 else 'disks'}, ok")
        elif image["repairable"]:
            print(f"{image['path']}: invalid, repairable")
            for disk in image["disks"]:
                for line in disk["repairs"]:
                    print(f"  {line}")
            stem, dot, extension = image["path"].rpartition(".")
            out = f"{stem}.repaired.{extension}" if dot and stem else f"{image['path']}.repaired"
            if image["repair_changes"]:
                print(f"  d88 repair {shell_word(image['path'])} {shell_word(out)}")
            else:
                print("  d88 repair writes it unchanged: read it with --lenient")
        else:
            print(f"{image['path']}: invalid")
    if len(images) > 1:
        ok = sum(image["ok"] for image in images)
        repairable = sum(image["repairable"] for image in images)
        print(f"{len(images)} images: {ok} ok, {len(images) - ok} invalid"
              + (f" ({repairable} repairable)" if repairable else ""))


def shell_word(path):
    """The path as a POSIX shell reads it back as one word, as d88 check prints it."""
    before = "./" if len(path) > 1 and path.startswith("-") else ""
    if path and all(c.isascii() and (c.isalnum() or c in "_./:@%+=,-") for c in path):
        return before + path
    return before + "'" + path.replace("'", "'\\''") + "'"


def main():
    if len(sys.argv) != 2 or sys.argv[1] not in ("list", "check"):
        fail("usage: json_text.py list|check < DOCUMENT")
    sys.stdout.reconfigure(encoding="utf-8")
    sys.stderr.reconfigure(encoding="utf-8")
    images = check_document(sys.stdin.buffer.read().decode("utf-8"), sys.argv[1] == "check")
    (print_list if sys.argv[1] == "list" else print_check)(images)


main()
