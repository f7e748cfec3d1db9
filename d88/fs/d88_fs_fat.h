// MS-DOS's FAT12 as its floppy disks hold it: the byte positions of the boot sector's
// BPB and of a directory entry, the values of the FAT's entries, and one row per
// geometry with the figures MS-DOS formats it with, which a disk without a BPB is read
// by (its media byte, first in the FAT) and the formatter writes; for the reader, the
// writer, the formatter and the tests' fixture builder alike.
//
// Logical sector 0 is the boot sector, then the reserved sectors, the FATs, the root
// folder's fixed number of entries, and the clusters from number 2, sectors_per_cluster
// sectors each. Logical sectors run track side by track side from cylinder 0, head 0.
#ifndef D88_FS_FAT_H
#define D88_FS_FAT_H

#include <cstddef>
#include <cstdint>

namespace d88::fs::fat {

// The BPB, in the boot sector.
namespace bpb {
inline constexpr size_t jump = 0x00;  // 3 bytes: EB xx 90 or E9 xx xx
inline constexpr size_t oem = 0x03;   // 8 bytes
inline constexpr size_t bytes_per_sector = 0x0B;
inline constexpr size_t sectors_per_cluster = 0x0D;
inline constexpr size_t reserved_sectors = 0x0E;
inline constexpr size_t fats = 0x10;
inline constexpr size_t root_entries = 0x11;
inline constexpr size_t total_sectors = 0x13;
inline constexpr size_t media = 0x15;
inline constexpr size_t sectors_per_fat = 0x16;
inline constexpr size_t sectors_per_track = 0x18;
inline constexpr size_t heads = 0x1A;
inline constexpr size_t hidden_sectors = 0x1C;    // 4 bytes
inline constexpr size_t total_sectors_32 = 0x20;  // 4 bytes, where total_sectors is 0
inline constexpr size_t drive = 0x24;
inline constexpr size_t signature = 0x26;        // kExtended: serial, label and type follow
inline constexpr size_t serial = 0x27;           // 4 bytes
inline constexpr size_t label = 0x2B;            // 11 bytes
inline constexpr size_t type = 0x36;             // 8 bytes
inline constexpr size_t boot_signature = 0x1FE;  // 0x55 0xAA
inline constexpr uint8_t kExtended = 0x29;
}  // namespace bpb

// A directory entry.
inline constexpr size_t kEntrySize = 32;
namespace entry {
inline constexpr size_t name = 0x00;       // 8 bytes, padded with blanks
inline constexpr size_t extension = 0x08;  // 3 bytes
inline constexpr size_t attribute = 0x0B;
inline constexpr size_t case_flags = 0x0C;  // kLowerBase, kLowerExtension
inline constexpr size_t time = 0x16;        // hours << 11 | minutes << 5 | seconds / 2
inline constexpr size_t date = 0x18;        // (year - 1980) << 9 | month << 5 | day
inline constexpr size_t cluster = 0x1A;
inline constexpr size_t size = 0x1C;  // 4 bytes
}  // namespace entry
inline constexpr uint8_t kEnd = 0x00;      // an entry's first byte: this one and all after it unused
inline constexpr uint8_t kDeleted = 0xE5;  // a deleted entry
inline constexpr uint8_t kE5 = 0x05;       // a name that starts with the byte 0xE5
inline constexpr uint8_t kLowerBase = 0x08, kLowerExtension = 0x10;

// Attribute bits; a long name's entry has all four of the first.
inline constexpr uint8_t kReadOnly = 0x01, kHidden = 0x02, kSystem = 0x04, kLabel = 0x08, kFolder = 0x10,
                         kArchive = 0x20;
inline constexpr uint8_t kLongName = 0x0F;

// FAT entries, 12 bits each: other values from 2 name the next cluster.
inline constexpr uint32_t kFree = 0x000;
inline constexpr uint32_t kReservedFirst = 0xFF0;  // to 0xFF6
inline constexpr uint32_t kBadCluster = 0xFF7;
inline constexpr uint32_t kLastFirst = 0xFF8;  // to 0xFFF
inline constexpr uint32_t kLast = 0xFFF;
inline constexpr int32_t kFirstCluster = 2;
inline constexpr int32_t kMostClusters = 4084;  // more need FAT16

// A floppy geometry with the figures MS-DOS gives it.
struct Layout {
    const char* name;
    int32_t cylinders, heads, sectors, sector_size;
    uint8_t media;
    int32_t sectors_per_cluster, reserved_sectors, fats, root_entries, sectors_per_fat;
    constexpr int32_t total() const { return cylinders * heads * sectors; }
};

inline constexpr Layout kLayouts[] = {
    {"360 KB", 40, 2, 9, 512, 0xFD, 2, 1, 2, 112, 2},
    {"640 KB", 80, 2, 8, 512, 0xFB, 2, 1, 2, 112, 2},
    {"720 KB", 80, 2, 9, 512, 0xF9, 2, 1, 2, 112, 3},
    {"1.2 MB (1024-byte sectors)", 77, 2, 8, 1024, 0xFE, 1, 1, 2, 192, 2},
    {"1.2 MB", 80, 2, 15, 512, 0xF9, 1, 1, 2, 224, 7},
    {"1.44 MB", 80, 2, 18, 512, 0xF0, 1, 1, 2, 224, 9},
};

// What the formatter writes besides the BPB's figures.
inline constexpr uint8_t kJump[3] = {0xEB, 0x3C, 0x90};
inline constexpr char kOem[9] = "D88     ";
inline constexpr char kNoLabel[12] = "NO NAME    ";
inline constexpr char kType[9] = "FAT12   ";

}  // namespace d88::fs::fat

#endif  // D88_FS_FAT_H
