// Every line the library prints, one row each: its message id, the format as the call
// that says it gives it (say's format, say_path's what, or a raw difference's), and the
// names of the values that its conversions fill, in their order, a blank between
// (say_path's one value is the path). A line's id and values go to the caller's record handler beside the
// line (d88.h); the id's text in each language is the page's, under "d88-ID" in
// web/texts/*.json. A new line is one row here and its two texts there; the tests
// find every call that says a line without a row.
//
// Value names: name (a disk's, as messages show it), disk (counted from 0; "disk+1"
// where the line counts from 1), track (a slot), last (the last slot of a run),
// sector (an index in its track), c, h, r, n (a sector's ID), count, size, offset,
// end, path, and those the lines of one kind need. A "*" in a format stands for a
// function's name there, the value named first.
#ifndef D88_MESSAGE_TABLE_H
#define D88_MESSAGE_TABLE_H

namespace d88 {

inline constexpr int kMaxValues = 12;

struct MessageRow {
    const char* id;
    const char* format;
    const char* values;  // names, a blank between
};

inline constexpr MessageRow kMessageRows[] = {
    // Any call
    {"memory", "memory exhaust!\n", ""},
    {"parameter", "*: illegal parameter\n", "function"},
    {"parameter", "%s: illegal parameter\n", "function"},
    {"image-not-empty", "%s: the image is not empty\n", "function"},

    // The reader
    {"disk-size", "illegal data: [%s] disk size = 0x%08X\n", "name size"},
    {"write-protect", "illegal data: [%s] write protect flag = 0x%02X\n", "name flag"},
    {"media", "illegal data: [%s] disk type = 0x%02X\n", "name media"},
    {"track-offset", "illegal data: [%s] track %d offset = 0x%08X\n", "name track offset"},
    {"copies-size", "illegal data: image size = 0x%08X\n", "size"},
    {"read-track", "read track %d error [%s]\n", "track name"},
    {"garbage", "data size too short ... garbage? ... ignored\n", ""},
    {"read-disk", "read disk %d error\n", "disk+1"},
    {"track-end", "data error: data size(0x%08X) < offset(0x%08X)\n", "end offset"},
    {"read-sector", "read sector %d error\n", "sector"},
    {"sector-count", "illegal data: # of sectors = %d\n", "count"},
    {"sector-size", "illegal data: sector size = 0x%04X\n", "size"},
    {"sector-end", "data error: data size(0x%08X) < offset(0x%08X) + 0x10 + sector size(0x%04X)\n",
     "end offset size"},

    // The lenient reading's repairs
    {"repair-media", "repair: [%s] disk type = 0x%02X: read as %s\n", "name media media_name"},
    {"repair-cut-end", "repair: [%s] disk size = 0x%08X, the file ends at 0x%08X: the disk ends there\n",
     "name size end"},
    {"repair-cut", "repair: [%s] disk size = 0x%08X, the file ends at 0x%08X: %d %s dropped, from track %d\n",
     "name size end count noun track"},
    {"repair-size", "repair: [%s] disk size = 0x%08X, the tracks end at 0x%08X: the disk ends there\n",
     "name size end"},
    {"repair-unused", "repair: [%s] table entry %d = 0x%08X, the disk's end: read as an empty slot\n",
     "name track offset"},
    {"repair-unused-run",
     "repair: [%s] table entries %d to %d = 0x%08X, the disk's end: read as empty slots\n",
     "name track last offset"},
    {"repair-past-end",
     "repair: [%s] table entry %d = 0x%08X names no track: ignored (it points past the disk's end)\n",
     "name track offset"},
    {"repair-in-header",
     "repair: [%s] table entry %d = 0x%08X names no track: ignored (it points inside the header)\n",
     "name track offset"},
    {"repair-inside",
     "repair: [%s] table entry %d = 0x%08X names no track: ignored (it points inside track %d, which is "
     "kept)\n",
     "name track offset other"},
    {"repair-track-first-sector",
     "repair: [%s] track %d, the file ends at 0x%08X inside its first sector: dropped\n", "name track end"},
    {"repair-track-cut", "repair: [%s] track %d # of sectors = %d, the file ends at 0x%08X: %d %s kept\n",
     "name track count end kept noun"},
    {"repair-kept", "repair: [%s] %d %s, %lld %s kept\n", "name tracks tracks_noun sectors sectors_noun"},
    {"repair-no-track",
     "repair: [%s] disk size = 0x%08X, no track: not a disk; the image ends at 0x%08X, what follows "
     "ignored\n",
     "name size end"},

    // The writer
    {"write-sector-count", "illegal data: [%s] track %d # of sectors = %d\n", "name track count"},
    {"write-data-size", "illegal data: [%s] track %d sector %d data size = %d\n", "name track sector size"},
    {"write-disk-size", "illegal data: [%s] disk size = 0x%08llX\n", "name size"},
    {"write-image-size", "illegal data: image size = 0x%08llX\n", "size"},
    {"write-disk", "write d88 disk[%d] error\n", "disk"},
    {"no-disk", "write d88 image: no disk\n", ""},
    {"buffer-size", "write d88 disk: buffer size error: %d < %d\n", "room size"},

    // Names
    {"name-not-utf8", "illegal name: not valid UTF-8: byte 0x%02X at offset %llu\n", "byte offset"},
    {"name-no-form", "illegal name: U+%04X '%s' has no Shift-JIS form\n", "code character"},
    {"name-no-form-unseen", "illegal name: U+%04X has no Shift-JIS form\n", "code"},
    {"name-control", "illegal name: U+%04X is a control character\n", "code"},
    {"name-private-use", "illegal name: U+%04X is a private use character\n", "code"},
    {"name-length", "illegal name: %llu bytes in Shift-JIS; a disk name holds %llu\n", "size limit"},

    // Blank disks
    {"create-sector", "create sector error\n", ""},

    // Raw images
    {"no-sectors", "illegal data: [%s] has no sectors\n", "name"},
    {"raw-size", "illegal data: raw image size = 0x%08X, disk type %d holds 0x%08X\n", "size type type_size"},
    {"raw-extra-track", "illegal data: [%s] track %d, which disk type %d has not\n", "name track type"},
    {"raw-missing-track", "illegal data: [%s] track %d is missing, which disk type %d has\n",
     "name track type"},
    {"raw-record-twice", "illegal data: [%s] track %d holds record 0x%02X twice\n", "name track r"},
    {"raw-id",
     "illegal data: [%s] track %d sector %d ID = %02X/%02X/%02X/%02X, disk type %d has %02X/%02X/%02X/%02X\n",
     "name track sector c h r n type type_c type_h type_r type_n"},
    {"raw-density", "illegal data: [%s] track %d sector %d density = 0x%02X, disk type %d has 0x%02X\n",
     "name track sector density type type_density"},
    {"raw-deleted", "illegal data: [%s] track %d sector %d deleted mark = 0x%02X\n",
     "name track sector mark"},
    {"raw-status", "illegal data: [%s] track %d sector %d status = 0x%02X\n", "name track sector status"},
    {"raw-sector-reserved", "illegal data: [%s] track %d sector %d reserved = %s\n",
     "name track sector bytes"},
    {"raw-data-short", "illegal data: [%s] track %d sector %d data size = %d < 128 << %d\n",
     "name track sector size n"},
    {"raw-data-long", "illegal data: [%s] track %d sector %d data size = %d > 128 << %d\n",
     "name track sector size n"},
    {"raw-sector-count", "illegal data: [%s] track %d # of sectors = %d, disk type %d has %d\n",
     "name track count type type_count"},
    {"raw-extra-track-uniform", "illegal data: [%s] track %d, which a uniform disk has not\n", "name track"},
    {"raw-missing-track-uniform", "illegal data: [%s] track %d is missing, which a uniform disk has\n",
     "name track"},
    {"raw-id-uniform",
     "illegal data: [%s] track %d sector %d ID = %02X/%02X/%02X/%02X, a uniform disk has "
     "%02X/%02X/%02X/%02X\n",
     "name track sector c h r n uniform_c uniform_h uniform_r uniform_n"},
    {"raw-density-uniform",
     "illegal data: [%s] track %d sector %d density = 0x%02X, a uniform disk has 0x%02X\n",
     "name track sector density uniform_density"},
    {"raw-sector-count-uniform", "illegal data: [%s] track %d # of sectors = %d, a uniform disk has %d\n",
     "name track count uniform_count"},

    // HFE files
    {"hfe-rpm", "illegal parameter: rpm = %d\n", "rpm"},
    {"hfe-cylinders", "illegal parameter: cylinders = %d, the disk has %d and HFE holds at most %d\n",
     "count disk_count limit"},
    {"hfe-track-fit",
     "illegal data: [%s] track %d needs %lld bytes of HFE track, one revolution holds %lld\n",
     "name track size limit"},
    {"hfe-gap3", "[%s] track %d: gap 3 = %d bytes, shorter than the standard %d\n",
     "name track size standard"},
    {"hfe-past-tracks", "illegal data: [%s] track %d, past the %d tracks a D88 disk holds\n",
     "name track limit"},
    {"hfe-not-hfe", "illegal data: not an HFE file\n", ""},
    {"hfe-revision", "illegal data: HFE revision = %d\n", "revision"},
    {"hfe-sides", "illegal data: HFE sides = %d\n", "count"},
    {"hfe-track-list", "illegal data: HFE track list at 0x%08X\n", "offset"},
    {"hfe-track", "illegal data: HFE track %d at 0x%08X, 0x%04X bytes\n", "cylinder offset size"},
    {"hfe-sides-setting", "illegal parameter: sides = %d\n", "sides"},
    {"hfe-interface", "illegal parameter: interface mode = %d\n", "mode"},
    {"hfe-rate-refused",
     "illegal data: [%s] at %d rpm is read at %d kbit/s, which no controller reads; rpm %d fits, at %d "
     "kbit/s\n",
     "name rpm rate media_rpm media_rate"},
    {"hfe-rate-forced", "[%s] at %d rpm is read at %d kbit/s, which no controller reads\n", "name rpm rate"},
    {"hfe-disk-too-large",
     "illegal data: [%s] track %d: the disk comes to more than 0x%08X bytes, twice the HFE file's\n",
     "name track limit"},
    {"hfe-opcode",
     "illegal data: HFE v3 track %d side %d at 0x%08X: opcode 0x%02X, which this reader does not decode\n",
     "cylinder side offset opcode"},
    {"hfe-no-sector-track", "[%s] HFE track %d side %d: flux, but no sector decoded\n", "name cylinder side"},
    {"hfe-one-side", "illegal data: HFE track %d side 1 holds sectors, which one side leaves out\n",
     "cylinder"},
    {"hfe-no-sector", "illegal data: no sector decoded in the HFE file (encoding 0x%02X, %d kbit/s)\n",
     "encoding rate"},

    // File systems (where: the disk and its file system, "[name] N88-BASIC")
    {"fs-none", "no file system: [%s]: %s\n", "name why"},
    {"fs-illegal", "illegal file system: %s; %s\n", "system names"},
    {"fs-format", "format error [%s]\n", "name"},
    {"fs-track-missing", "illegal data: [%s] track %d is missing, which %s has\n", "name track system"},
    {"fs-track-shape", "illegal data: [%s] track %d holds %d sectors of %d bytes, %s has %d of %d\n",
     "name track count size system system_count system_size"},
    {"fs-track-extra", "illegal data: [%s] track %d, which %s has not\n", "name track system"},
    {"fs-fault", "fault: %s: %s\n", "where fault"},
    {"fs-chain", "illegal data: %s: %s %s\n", "where file fault"},
    {"fs-folder-chain", "illegal data: %s: folder %s %s\n", "where path fault"},
    {"fs-sector-missing", "illegal data: %s: %s sector %s is missing\n", "where file sector_id"},
    {"fs-fat-sector-missing", "illegal data: %s: FAT copy %d sector %s is missing\n",
     "where copy+1 sector_id"},
    {"fs-ascii-end", "illegal data: %s: %s holds 0x1A at offset %lld, which ends an ASCII file\n",
     "where file offset"},
    {"fs-ascii-empty", "illegal data: %s: %s is empty, and only an ASCII file's end is kept\n", "where file"},
    {"fs-exists", "exists: %s: %s\n", "where file"},
    {"fs-exists-not-file", "exists: %s: %s, which is no file\n", "where file"},
    {"fs-full", "full: %s: %s needs %lld cluster%s, %d are free\n", "where file count plural free"},
    {"fs-full", "full: %s: %s needs %lld cluster%s, %llu are free\n", "where file count plural free"},
    {"fs-directory-full", "full: %s: the directory's %d entries are taken\n", "where count"},
    {"fs-root-full", "full: %s: %s: the root folder's %d entries are taken\n", "where file count"},
    {"fs-no-folders", "illegal request: %s: %s: it has no folders\n", "where path"},
    {"fs-folder-not-empty", "illegal request: %s: folder %s is not empty\n", "where path"},
    {"fs-not-found-no-folders", "not found: %s: %s: it has no folders\n", "where path"},
    {"fs-not-found", "not found: %s: %s\n", "where path"},
    {"fs-no-file", "not found: %s: %s is no file\n", "where path"},
    {"fs-no-folder", "not found: %s: %s is no folder\n", "where path"},
    {"fs-root-no-entry", "not found: %s: the root folder is no entry\n", "where"},
    {"fs-kind", "illegal parameter: %s: kind %d\n", "where kind"},
    {"fs-kind-none", "illegal parameter: %s: kind %d; its files have none\n", "where kind"},
    {"fs-flags", "illegal parameter: %s: flags 0x%X; it keeps 0x%X\n", "where flags kept"},
    {"fs-date", "illegal parameter: %s: date %04d-%02d-%02d %02d:%02d:%02d, which it cannot hold\n",
     "where year month day hour minute second"},
    {"fs-no-name", "illegal parameter: %s: no name\n", "where"},
    {"fs-name-dots", "illegal name: %s: %s holds more than one dot\n", "where file"},
    {"fs-name-no-base", "illegal name: %s: %s has no name before its dot\n", "where file"},
    {"fs-name-character", "illegal name: %s: %s holds U+%04X, which a name may not\n", "where file code"},
    {"fs-name-private-use", "illegal name: %s: %s holds U+%04X, a private use character\n",
     "where file code"},
    {"fs-name-shift-jis", "illegal name: %s: %s: %s\n", "where file why"},
    {"fs-name-length", "illegal name: %s: %s has %llu bytes of %s in Shift-JIS, which holds %llu\n",
     "where file size part limit"},
    {"fs-flags-none", "illegal parameter: %s: flags 0x%X; it keeps none\n", "where flags"},
    {"fs-fat-missing", "illegal data: %s: FAT sector %s is missing\n", "where sector_id"},
    {"fs-entry-size", "illegal data: %s: %s has %llu bytes; an entry's size holds %llu\n",
     "where file size limit"},
    {"fs-full-run", "full: %s: %s needs %d cluster%s in a row, %d are free, %d of them in a row\n",
     "where file count plural free run"},
    {"fs-flags-kept", "illegal parameter: %s: flags 0x%X; it keeps PROTECTED and HIDDEN\n", "where flags"},

    // BASIC programs, listed and tokenized
    {"basic-too-long", "illegal data: BASIC program runs past 0x%04X bytes, which its links address\n",
     "size"},
    {"basic-no-end", "illegal data: BASIC program ends at 0x%08X without its end mark (0x0000)\n", "end"},
    {"basic-line-cut", "illegal data: BASIC line at 0x%08X runs past the program's end at 0x%08X\n",
     "offset end"},
    {"basic-numbered-line-cut",
     "illegal data: BASIC line %u at 0x%08X runs past the program's end at 0x%08X\n", "line offset end"},
    {"basic-text-utf8", "illegal data: BASIC text line %d: not valid UTF-8: byte 0x%02X at offset %llu\n",
     "line byte offset"},
    {"basic-text-shift-jis", "illegal data: BASIC text line %d: %s\n", "line why"},
    {"basic-text-outside",
     "illegal data: BASIC text line %d: U+%04X '%s' stands outside a string, REM or DATA\n",
     "line code text"},
    {"basic-text-control", "illegal data: BASIC text line %d: control character U+%04X\n", "line code"},
    {"basic-text-overflow", "illegal data: BASIC text line %d: %s overflows\n", "line text"},
    {"basic-text-digits", "illegal data: BASIC text line %d: %s has more digits than a number holds\n",
     "line text"},
    {"basic-text-no-number", "illegal data: BASIC text line %d has no line number\n", "line"},
    {"basic-text-number", "illegal data: BASIC text line %d: line number %s is past 65535\n", "line number"},
    {"basic-text-too-large", "illegal data: BASIC text past 2 GiB\n", ""},
    {"basic-encrypted",
     "illegal data: BASIC program saved encrypted (SAVE ,P), whose scrambling is not published\n", ""},
    {"basic-encrypt",
     "illegal data: BASIC program cannot be saved encrypted (SAVE ,P): its scrambling is not published\n",
     ""},

    // Files, each line naming its path
    {"open", "open error", "path"},
    {"seek-end", "seek error(SEEK_END)", "path"},
    {"seek-start", "seek error(SEEK_SET)", "path"},
    {"file-too-large", "file too large", "path"},
    {"read", "read error", "path"},
    {"write", "write error", "path"},
    {"changed", "changed meanwhile", "path"},
    {"exists", "already exists", "path"},
    {"folder-flush", "folder flush error", "path"},
    {"folder-write", "folder write error", "path"},
    {"read-image", "read image data error", "path"},
    {"read-raw", "read raw data error", "path"},
    {"read-hfe", "read HFE data error", "path"},
    {"write-image", "write image data error", "path"},
    {"write-raw", "write raw data error", "path"},
    {"write-hfe", "write HFE data error", "path"},
    {"fs-list", "list folder error", "path"},
    {"fs-read", "read file error", "path"},
    {"fs-write", "write file error", "path"},
    {"fs-delete", "delete file error", "path"},
    {"fs-make-folder", "make folder error", "path"},
};

}  // namespace d88

#endif  // D88_MESSAGE_TABLE_H
