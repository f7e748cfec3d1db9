// Writes the fuzz seed corpus into a folder: valid one- and multi-disk images,
// short headers, shared and descending offsets, empty slots, and player disks.
#include <cstdio>
#include <filesystem>
#include <string>

#include "builder.h"
#include "support.h"

using namespace d88test;
namespace offset = d88::offset;

namespace {

Bytes short_header() {
    Bytes b(D88_SHORT_HEADER_SIZE);
    put32(b, offset::track_entry(0), D88_SHORT_HEADER_SIZE);
    Bytes s = sector_bytes(track_of(0, 0, 1)[0], 1);
    b.insert(b.end(), s.begin(), s.end());
    put32(b, offset::disk_size, static_cast<int>(b.size()));
    return b;
}

Bytes shared_and_empty() {
    Bytes b = standard_disk("SHARED");
    put32(b, offset::track_entry(9), D88_HEADER_SIZE);  // shares slot 0's track
    const int empty_at = static_cast<int>(b.size());
    b.resize(b.size() + D88_SECTOR_HEADER_SIZE, 0);
    put32(b, offset::track_entry(3), empty_at);
    Sector no_data;
    no_data.data.clear();
    const int last_at = static_cast<int>(b.size());
    Bytes s = sector_bytes(no_data, 1);
    b.insert(b.end(), s.begin(), s.end());
    b.resize(b.size() + 40, 0x5A);  // after the last counted sector
    put32(b, offset::track_entry(163), last_at);
    put32(b, offset::disk_size, static_cast<int>(b.size()));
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
    put32(exact672, offset::disk_size, D88_SHORT_HEADER_SIZE);
    const std::pair<const char*, Bytes> seeds[] = {
        {"one", standard_disk()},
        {"three", concat({standard_disk("A"), standard_disk("B"), Disk().bytes()})},
        {"short-header", short_header()},
        {"exactly-672", exact672},
        {"672-then-more", concat({exact672, standard_disk("NEXT")})},
        {"descending", descending.bytes()},
        {"shared-and-empty", shared_and_empty()},
        {"garbage-tail", concat({standard_disk(), Bytes(100, 0x33)})},
        {"player", player_disk("PLAYER").bytes()},
        {"player-patched", player_disk("PLAYER", kPatched).bytes()},
        {"player-short-data", player_disk("PLAYER", kUnpatched, 1, 0x37).bytes()},
        {"players",
         concat({standard_disk(), player_disk("PLAYER").bytes(), player_disk("PLAYER", kPatched).bytes()})},
    };
    for (const auto& [name, bytes] : seeds) write_file(std::string(argv[1]) + "/" + name, bytes);
    std::printf("%zu seeds written to '%s'\n", std::size(seeds), argv[1]);
    return 0;
}
