// Hu-BASIC's file system (X1) on 2D disks: its layout and the byte positions and
// values of its FAT and directory, for the reader, the writer, the formatter and the
// tests' fixture builder alike.
//
// Sectors are records, counted in order of cylinder, head and sector from 0. The FAT
// is record 14, a byte a cluster; the directory records 16 to 31. A cluster is 16
// records, a track side, and clusters 0 and 1 are the system's. A FAT byte is free,
// the next cluster, or the end of the chain with the records its last cluster uses.
// The entry keeps the file's size.
#ifndef D88_FS_HUBASIC_H
#define D88_FS_HUBASIC_H

#include <cstddef>
#include <cstdint>

namespace d88::fs::hubasic {

struct Layout {
    int32_t cylinders, heads, sectors, sector_size;
    int32_t fat_record, directory_record, directory_records;
    int32_t records_per_cluster, clusters, reserved;  // reserved: the system's clusters, from 0
    constexpr int32_t cluster_size() const { return records_per_cluster * sector_size; }
};

inline constexpr Layout k2D = {40, 2, 16, 256, 14, 16, 16, 16, 80, 2};
static_assert(k2D.cylinders * k2D.heads * k2D.sectors == k2D.clusters * k2D.records_per_cluster);

// The FAT: the entry of cluster n is byte n.
inline constexpr uint8_t kFree = 0x00;
inline constexpr uint8_t kLast = 0x80;  // plus the records in use less one, 0 to 15
// What the formatter writes for the system's clusters: a chain of the two, full.
inline constexpr uint8_t kSystemFat[] = {0x01, kLast + 15};

// A directory entry.
inline constexpr size_t kEntrySize = 32;
namespace entry {
inline constexpr size_t attribute = 0;
inline constexpr size_t name = 1;  // 13 bytes, then the extension's 3, padded with blanks
inline constexpr size_t password = 17;
inline constexpr size_t size = 18;  // 2 bytes each, low byte first
inline constexpr size_t load = 20;
inline constexpr size_t exec = 22;
inline constexpr size_t date = 24;     // 6 bytes of BCD: year, month, day, hour, minute, second
inline constexpr size_t cluster = 30;  // 2 bytes, low byte first
}  // namespace entry
inline constexpr size_t kNameBytes = 13, kExtensionBytes = 3;

// The attribute byte.
inline constexpr uint8_t kDeleted = 0x00;  // a deleted file
inline constexpr uint8_t kEnd = 0xFF;      // an entry never used, and none after it
inline constexpr uint8_t kBinary = 0x01, kBasic = 0x02, kAscii = 0x04;
inline constexpr uint8_t kHidden = 0x10, kProtected = 0x40, kDirectory = 0x80;

inline constexpr uint8_t kBlankDirectory = 0xFF;
inline constexpr uint8_t kBlankPassword = 0x20;

// The track side and index in it of a record.
constexpr int32_t record_track(const Layout& l, int32_t record) { return record / l.sectors; }
constexpr int32_t record_index(const Layout& l, int32_t record) { return record % l.sectors; }

}  // namespace d88::fs::hubasic

#endif  // D88_FS_HUBASIC_H
