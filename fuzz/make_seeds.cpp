// Writes the fuzz seed corpus into a folder: valid one- and multi-disk images,
// short headers, shared and descending offsets, empty slots, and player disks.
#include <cstdio>
#include <string>

#include "../tests/support.h"
#include "mapmender.h"

using namespace d88test;

namespace {

Disk player(const uint8_t* window, size_t data_size = 256) {
    Disk d;
    d.name = "PLAYER";
    std::vector<Sector> map_track = track_of(kMapCylinder, kMapHead, 3);
    map_track[1].data.assign(256, 0xE5);
    std::memcpy(&map_track[1].data[kMapWindow], window, kMapWindowSize);
    map_track[1].data.resize(data_size);
    d.track(0, track_of(0, 0, 2)).track(1, map_track);
    return d;
}

Bytes short_header() {
    Bytes b(D88_SHORT_HEADER_SIZE);
    put32(b, D88_DISK_TRACK_TABLE, D88_SHORT_HEADER_SIZE);
    Bytes s = sector_bytes(track_of(0, 0, 1)[0], 1);
    b.insert(b.end(), s.begin(), s.end());
    put32(b, D88_DISK_SIZE, static_cast<int>(b.size()));
    return b;
}

Bytes shared_and_empty() {
    Bytes b = standard_disk("SHARED");
    put32(b, D88_DISK_TRACK_TABLE + 4 * 9, D88_HEADER_SIZE);  // shares slot 0's track
    const int empty_at = static_cast<int>(b.size());
    b.resize(b.size() + D88_SECTOR_HEADER_SIZE, 0);
    put32(b, D88_DISK_TRACK_TABLE + 4 * 3, empty_at);
    Sector no_data;
    no_data.data.clear();
    const int last_at = static_cast<int>(b.size());
    Bytes s = sector_bytes(no_data, 1);
    b.insert(b.end(), s.begin(), s.end());
    b.resize(b.size() + 40, 0x5A);  // after the last counted sector
    put32(b, D88_DISK_TRACK_TABLE + 4 * 163, last_at);
    put32(b, D88_DISK_SIZE, static_cast<int>(b.size()));
    return b;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::printf("usage: make_seeds FOLDER\n");
        return 1;
    }
    std::error_code ignored;
    std::filesystem::create_directories(argv[1], ignored);
    Disk descending;
    descending.track(5, track_of(5, 1, 3)).track(2, track_of(2, 0, 1)).track(0, track_of(0, 0, 2));
    Bytes exact672(D88_SHORT_HEADER_SIZE);
    put32(exact672, D88_DISK_SIZE, D88_SHORT_HEADER_SIZE);
    const std::pair<const char*, Bytes> seeds[] = {
        {"one", standard_disk()},
        {"three", concat({standard_disk("A"), standard_disk("B"), Disk().bytes()})},
        {"short-header", short_header()},
        {"exactly-672", exact672},
        {"672-then-more", concat({exact672, standard_disk("NEXT")})},
        {"descending", descending.bytes()},
        {"shared-and-empty", shared_and_empty()},
        {"garbage-tail", concat({standard_disk(), Bytes(100, 0x33)})},
        {"player", player(map_sector_unpatched).bytes()},
        {"player-patched", player(map_sector_patched).bytes()},
        {"player-short-data", player(map_sector_unpatched, 0x37).bytes()},
        {"players",
         concat({standard_disk(), player(map_sector_unpatched).bytes(), player(map_sector_patched).bytes()})},
    };
    for (const auto& [name, bytes] : seeds) write_file(std::string(argv[1]) + "/" + name, bytes);
    std::printf("%zu seeds written to '%s'\n", std::size(seeds), argv[1]);
    return 0;
}
