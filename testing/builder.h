// A builder for D88 bytes: sectors, tracks and disks in the standard shape, changed
// afterwards one field at a time by the tests that need another shape; and the
// game's player disk, unpatched or patched.
#ifndef D88_TESTING_BUILDER_H
#define D88_TESTING_BUILDER_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "d88.h"
#include "d88_layout.h"

namespace d88test {

using Bytes = std::vector<uint8_t>;

inline void put16(Bytes& b, size_t at, int v) { write_le16(b.data() + at, v); }
inline void put32(Bytes& b, size_t at, int v) { write_le32(b.data() + at, v); }

struct Sector {
    uint8_t c = 0, h = 0, r = 1, n = 1;
    Bytes data = Bytes(256, 0xE5);
    int count = -1;  // count field; -1: the track's number of sectors
    int size = -1;   // data size field; -1: data.size()
    uint8_t density = 0, deleted = 0, status = 0;
    uint8_t reserved[5] = {};
};

// The sector's header and data, with track_count in the count field unless the
// sector says otherwise.
Bytes sector_bytes(const Sector& s, int track_count);

// n sectors of 256 bytes with records 1..n, data byte i+1 for sector i.
std::vector<Sector> track_of(uint8_t c, uint8_t h, int n);

// One disk in the standard shape: the tracks in the order given, right after the
// 688-byte header.
struct Disk {
    std::string name = "TEST";
    uint8_t write_protect = 0, media_type = 0;
    std::vector<std::pair<int, std::vector<Sector>>> tracks;  // slot, sectors

    Disk& track(int slot, std::vector<Sector> sectors) {
        tracks.emplace_back(slot, std::move(sectors));
        return *this;
    }
    Bytes bytes() const;
};

// A disk with one track of two 256-byte sectors in slot 0: 688 + 2 * 272 = 1232 (0x4D0) bytes.
Bytes standard_disk(const std::string& name = "TEST");

Bytes concat(const std::vector<Bytes>& parts);

// One disk's bytes with every unused entry of its track table set to the disk's end,
// as some tools write them: a fault that the lenient reading repairs.
Bytes with_unused_entries_at_end(Bytes disk);

// A disk whose first `slots` track-table entries all name one track of `sectors`
// sectors of 32767 data bytes: a small file whose standard layout is `slots` times
// the track. Each slot reads a copy of its own.
Bytes shared_track_disk(const std::string& name, int sectors, int slots);

// A BASIC program as the machine stores it: each line's link (the address of the line
// after it, counted from load), number and tokens, a 0x00 after the tokens, and the
// 0x0000 that ends the program.
struct BasicLine {
    uint16_t number;
    Bytes tokens;
};
Bytes basic_program(const std::vector<BasicLine>& lines, uint16_t load = 0x0001);

// The map sector's bytes 0x20..0x37 on the game's player disk, and after the patch.
// Inline, so that they are ready before any test's table that uses them.
inline const Bytes kUnpatched = {0x08, 0x0B, 0x03, 0x0C, 0x14, 0x34, 0x12, 0x17, 0x00, 0x00, 0x1D, 0x37,
                                 0x34, 0x18, 0x02, 0x0C, 0x2A, 0x18, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
inline const Bytes kPatched = {0x08, 0x0B, 0x03, 0x0C, 0x14, 0x34, 0x12, 0x17, 0x00, 0x00, 0x1D, 0x37,
                               0x34, 0x18, 0x02, 0x0C, 0x2A, 0x18, 0x32, 0x22, 0x01, 0x06, 0x2F, 0x1C};

// A small player disk: slot 0 holds cylinder 0; slot 1 holds cylinder 0x20, head 1,
// records 1 to 3, record 2 being the map sector, whose data holds `window` at 0x20
// (256 bytes of 0xE5 around it, cut to data_size) and whose size code is size_code.
Disk player_disk(const std::string& name, const Bytes& window = kUnpatched, uint8_t size_code = 1,
                 size_t data_size = 256);

// Where the map sector's byte 0x32 lies in player_disk(...).bytes().
inline constexpr size_t kPlayerPatchAt = 688 + 2 * 272 + 272 + 16 + 0x32;

}  // namespace d88test

#endif  // D88_TESTING_BUILDER_H
