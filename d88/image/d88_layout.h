// Byte positions of the D88 disk header and sector header: the one place where the
// layout is named, for the reader, the writer and the tests' fixture builder. Every
// multi-byte field is little-endian.
#ifndef D88_LAYOUT_H
#define D88_LAYOUT_H

#include <cstddef>

namespace d88::offset {

// Disk header; offsets from the disk's first byte.
inline constexpr size_t name = 0x00;           // 17 bytes
inline constexpr size_t reserved = 0x11;       // 9 bytes
inline constexpr size_t write_protect = 0x1A;  // 1 byte
inline constexpr size_t media_type = 0x1B;     // 1 byte
inline constexpr size_t disk_size = 0x1C;      // signed 32-bit, header included
inline constexpr size_t track_table = 0x20;    // signed 32-bit entries, 4 bytes each

// Sector header; offsets from the header's first byte.
inline constexpr size_t c = 0x00;
inline constexpr size_t h = 0x01;
inline constexpr size_t r = 0x02;
inline constexpr size_t n = 0x03;
inline constexpr size_t sector_count = 0x04;  // unsigned 16-bit: sectors in the track
inline constexpr size_t density = 0x06;
inline constexpr size_t deleted_mark = 0x07;
inline constexpr size_t status = 0x08;
inline constexpr size_t sector_reserved = 0x09;  // 5 bytes
inline constexpr size_t data_size = 0x0E;        // signed 16-bit

// Entry i of a disk's track table.
constexpr size_t track_entry(size_t i) { return track_table + 4 * i; }

}  // namespace d88::offset

namespace d88 {

// Entries in the track table of a 672-byte header: it ends where a standard table's
// last four entries would begin.
inline constexpr int kShortTableEntries = 160;

}  // namespace d88

#endif  // D88_LAYOUT_H
