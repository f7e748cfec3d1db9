// What the strict reader (d88_read.cpp) and the lenient one (d88_read_lenient.cpp)
// share: the media bytes the strict reading knows, the measure of a track, the regions
// of a table, the bound on what shared tracks may cost, and the two disk readers.
#ifndef D88_READ_H
#define D88_READ_H

#include <cstdint>

#include "d88.h"

namespace d88 {

// 2D, 2DD or 2HD: the media bytes that the strict reading accepts.
bool strict_media(int media_type);

// Whether the first held bytes of a file can begin a D88 image for the reading of
// flags: a d88_probe_result (d88.h). Nothing is said.
int probe_header(const uint8_t* data, size_t held, int flags);

// What measure_track gives where it finds no track: a fault the track reader would
// report, or sectors that run past end.
inline constexpr int64_t kFault = -1;
inline constexpr int64_t kRunsPast = -2;

// The bytes a track region's sectors take in the standard layout (16 + data size
// each), read from their headers alone, or kFault or kRunsPast where the track reader
// would find a fault. The checks are the track and sector readers', in their order.
int64_t measure_track(const uint8_t* data, int32_t offset, int32_t end);

// Where each slot's region ends: at the next greater entry of the table, or at the
// disk's end.
void region_ends(const d88_disk& disk, int32_t (&ends)[D88_MAX_TRACKS]);

// The size the tracks' copies come to, added to total; false after the lines that
// say so when it passes limit.
bool count_copies(const d88_disk& disk, const uint8_t* data, const int32_t (&ends)[D88_MAX_TRACKS],
                  int64_t& total, int64_t limit, const char* name);

// The tracks of the table, each read in its region; false after the lines of the
// first that does not read.
bool read_tracks(d88_disk& disk, const uint8_t* data, const int32_t (&ends)[D88_MAX_TRACKS],
                 const char* name);

// The most that the copies of a file of length bytes may come to.
int64_t copies_limit(int32_t length);

// Two tests of the header at data, of which length bytes are held (a header's at
// least: 688, or 672 where that is all), each on the header's bytes alone, which the
// lenient reading and the stream reader make alike:
// - whether it begins a disk that ends at its size field: a write-protect flag and a
//   media byte that a reading takes (lenient_media: 1D and 1DD too), a size of at
//   least a short header's and a table whose entries are 0, the short form's 0x2A0 or
//   inside the disk: all the strict reading checks of a header but its size against
//   what follows;
// - whether it holds no disk: a size below a short header's and no track entry.
//   Where the strict reading refuses one, the lenient reading ends the image there.
bool begins_disk(const uint8_t* data, int64_t length, bool lenient_media);
bool holds_no_disk(const uint8_t* data, int64_t length);

// One disk at data, whose length bytes hold it and what follows, into disk: 0, or -1
// after its lines, the disk left empty. total counts the image's standard layout so
// far. The strict reading refuses every fault; the lenient one repairs what it can,
// a line each, and otherwise refuses as the strict one does, with its lines.
int read_disk_strict(d88_disk* disk, const uint8_t* data, int32_t length, int64_t& total, int64_t limit);
int read_disk_lenient(d88_disk* disk, const uint8_t* data, int32_t length, int64_t& total, int64_t limit);

}  // namespace d88

#endif  // D88_READ_H
