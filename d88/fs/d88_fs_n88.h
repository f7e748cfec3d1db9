// N88-BASIC's file system: its layouts, one row per geometry, and the byte positions
// and values of its directory and FAT, for the reader, the writer, the formatter and
// the tests' fixture builder alike.
//
// One track side, the system track, holds the directory (16 entries a sector), the ID
// sector and three copies of the FAT. A cluster is a part of a track side: half of one
// on 2D, a whole one on 2DD and 2HD, numbered from track side 0 on. The FAT has a byte
// for each cluster: free, reserved, the next cluster, or the last one with the number
// of its sectors in use. No file length is kept.
#ifndef D88_FS_N88_H
#define D88_FS_N88_H

#include <array>
#include <cstddef>
#include <cstdint>

#include "d88.h"

namespace d88::fs::n88 {

struct Layout {
    int type;  // its d88_fs_type
    uint8_t media;
    int32_t cylinders, heads, sectors, sector_size;
    int32_t system_track;                                                       // cylinder x heads + head
    int32_t directory_first, directory_last, id_record, fat_first, fat_copies;  // records of the system track
    int32_t clusters_per_track, clusters;
    std::array<int32_t, 3> reserved;  // the clusters a blank disk reserves; -1 pads
    constexpr int32_t sectors_per_cluster() const { return sectors / clusters_per_track; }
    constexpr int32_t cluster_size() const { return sectors_per_cluster() * sector_size; }
};

inline constexpr Layout kLayouts[] = {
    // 2D (PC-8801): the system track is cylinder 18, head 1, its clusters 74 and 75.
    {D88_FS_N88_2D, D88_MEDIA_2D, 40, 2, 16, 256, 18 * 2 + 1, 1, 12, 13, 14, 3, 2, 160, {74, 75, -1}},
    // 2DD (PC-9801): cylinder 40, head 0.
    {D88_FS_N88_2DD, D88_MEDIA_2DD, 80, 2, 16, 256, 40 * 2 + 0, 1, 12, 13, 14, 3, 1, 160, {80, -1, -1}},
    // 2HD: cylinder 35, head 0; cylinder 0, whose head 0 is 26 FM sectors of 128 bytes, reserved.
    {D88_FS_N88_2HD, D88_MEDIA_2HD, 77, 2, 26, 256, 35 * 2 + 0, 1, 22, 23, 24, 3, 1, 154, {0, 1, 70}},
};

// A directory entry.
inline constexpr size_t kEntrySize = 16;
namespace entry {
inline constexpr size_t name = 0;       // 6 bytes, padded with blanks
inline constexpr size_t extension = 6;  // 3 bytes
inline constexpr size_t attribute = 9;
inline constexpr size_t cluster = 10;  // the first cluster
inline constexpr size_t unused = 11;   // 5 bytes
}  // namespace entry
inline constexpr uint8_t kDeleted = 0x00;  // an entry's first byte: a deleted file
inline constexpr uint8_t kUnused = 0xFF;   // an entry never used, and none after it

// Attribute bits.
inline constexpr uint8_t kBasic = 0x80;   // tokenized BASIC; none of these two: ASCII
inline constexpr uint8_t kBinary = 0x01;  // machine code
inline constexpr uint8_t kProtected = 0x10;
inline constexpr uint8_t kEncrypted = 0x20;
inline constexpr uint8_t kVerify = 0x40;

// FAT entries: other values below the clusters' number name the next cluster.
inline constexpr uint8_t kFree = 0xFF;
inline constexpr uint8_t kReserved = 0xFE;
inline constexpr uint8_t kLast = 0xC0;  // plus the sectors in use, 1 to a cluster's

// The byte an ASCII file ends with.
inline constexpr uint8_t kEndOfText = 0x1A;

// What a blank disk holds in its system sectors.
inline constexpr uint8_t kBlankDirectory = 0xFF;
inline constexpr uint8_t kBlankId = 0x00;

// The track side of a cluster, and the record its sectors start at.
constexpr int32_t cluster_track(const Layout& l, int32_t cluster) { return cluster / l.clusters_per_track; }
constexpr int32_t cluster_record(const Layout& l, int32_t cluster) {
    return 1 + cluster % l.clusters_per_track * l.sectors_per_cluster();
}

}  // namespace d88::fs::n88

#endif  // D88_FS_N88_H
