// F-BASIC's file system (FM-7, FM-77) on 2D disks: its layout and the byte positions
// and values of its ID sector, FAT and directory, for the reader, the writer, the
// formatter and the tests' fixture builder alike.
//
// Cylinders 0 and 1 are the system's: the ID sector at 00/00/03, the FAT at 01/00/01
// and the directory from 01/00/04 to the end of head 1. A cluster is half a track
// side, 8 sectors, counted from cylinder 2 on. The FAT has a byte for each cluster
// from its byte 5: free, reserved, the next cluster, or the last one with the number
// of its sectors in use. No file length is kept: an ASCII file ends at its 0x1A.
#ifndef D88_FS_FBASIC_H
#define D88_FS_FBASIC_H

#include <cstddef>
#include <cstdint>

namespace d88::fs::fbasic {

struct Layout {
    int32_t cylinders, heads, sectors, sector_size;
    int32_t id_track, id_record;  // the ID sector: a track side and its record
    int32_t fat_track, fat_record;
    int32_t directory_track, directory_record;  // the first directory sector; to the end of the next side
    int32_t directory_sectors;
    int32_t first_track;  // the track side of cluster 0
    int32_t clusters_per_track, clusters;
    constexpr int32_t sectors_per_cluster() const { return sectors / clusters_per_track; }
    constexpr int32_t cluster_size() const { return sectors_per_cluster() * sector_size; }
};

inline constexpr Layout k2D = {40, 2, 16, 256, 0, 3, 2, 1, 2, 4, 13 + 16, 2 * 2, 2, 152};
static_assert((k2D.cylinders * k2D.heads - k2D.first_track) * k2D.clusters_per_track == k2D.clusters);

// The ID sector begins with this byte.
inline constexpr uint8_t kIdMark = 'S';

// The FAT: the entry of cluster n is byte kFatFirst + n.
inline constexpr size_t kFatFirst = 5;
inline constexpr uint8_t kFree = 0xFF;
inline constexpr uint8_t kReserved = 0xFE;
inline constexpr uint8_t kLast = 0xC0;  // plus the sectors in use less one, 0 to 7

// A directory entry.
inline constexpr size_t kEntrySize = 32;
namespace entry {
inline constexpr size_t name = 0;  // 8 bytes, padded with blanks
inline constexpr size_t type = 11;
inline constexpr size_t ascii = 12;   // kAscii: the file is text
inline constexpr size_t random = 13;  // kRandom: a data file of random access
inline constexpr size_t cluster = 14;
}  // namespace entry
inline constexpr uint8_t kDeleted = 0x00;  // an entry's first byte: a deleted file
inline constexpr uint8_t kUnused = 0xFF;   // an entry never used, and none after it

// File types, and the flags' values.
inline constexpr uint8_t kBasic = 0, kData = 1, kMachine = 2;
inline constexpr uint8_t kAscii = 0xFF, kRandom = 0xFF;

inline constexpr uint8_t kEndOfText = 0x1A;

// What a blank disk holds in its system sectors.
inline constexpr uint8_t kBlankDirectory = 0xFF;
inline constexpr uint8_t kBlankFat = 0x00;  // but for the entries, which are free
inline constexpr uint8_t kBlankId = 0x00;   // but for the mark

constexpr int32_t cluster_track(const Layout& l, int32_t cluster) {
    return l.first_track + cluster / l.clusters_per_track;
}
constexpr int32_t cluster_record(const Layout& l, int32_t cluster) {
    return 1 + cluster % l.clusters_per_track * l.sectors_per_cluster();
}
// The track side and record of directory sector n, from 0.
constexpr int32_t directory_track(const Layout& l, int32_t n) {
    return n < l.sectors - l.directory_record + 1 ? l.directory_track : l.directory_track + 1;
}
constexpr int32_t directory_record(const Layout& l, int32_t n) {
    return n < l.sectors - l.directory_record + 1 ? l.directory_record + n
                                                  : n - (l.sectors - l.directory_record + 1) + 1;
}

}  // namespace d88::fs::fbasic

#endif  // D88_FS_FBASIC_H
