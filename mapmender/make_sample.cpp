// Writes a sample image holding an unpatched player disk, for trying the tool and
// for benchmarks: make_sample OUT [DISKS [PLAYER]] writes DISKS disks (default 1),
// the player disk at index PLAYER (default 0) and blank 2HD disks around it.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "d88.h"
#include "mapmender.h"

using namespace mapmender;

namespace {

// A blank 2D disk whose map sector holds the unpatched window.
d88_disk* make_player_disk() {
    d88_disk* disk = create_d88_disk("PLAYER", D88_TYPE_2D);
    if (!disk) return nullptr;
    d88_sector* map = find_d88_sector(disk, kMapCylinder, kMapHead, kMapRecord);
    std::memcpy(map->data + kMapWindow, map_sector_unpatched, kMapWindowSize);
    return disk;
}

bool parse_count(const char* text, long low, long* value) {
    char* end = nullptr;
    *value = std::strtol(text, &end, 10);
    return *text && !*end && *value >= low && *value <= 1000;
}

}  // namespace

int main(int argc, char** argv) {
    long disks = 1, player = 0;
    if (argc < 2 || argc > 4 || (argc > 2 && !parse_count(argv[2], 1, &disks)) ||
        (argc > 3 && !parse_count(argv[3], 0, &player)) || player >= disks) {
        std::printf("usage: make_sample OUT [DISKS [PLAYER]]\n");
        return 1;
    }
    d88_image image{};
    d88_disk** tail = &image.disks;
    for (long i = 0; i < disks; ++i) {
        d88_disk* disk = i == player ? make_player_disk() : create_d88_disk("BLANK 2HD", D88_TYPE_2HD);
        if (!disk) {
            free_d88_image(&image, 0);
            return 1;
        }
        *tail = disk;
        tail = &disk->next;
        ++image.count;
    }
    const int result = write_d88_image_to_file(&image, argv[1]);
    free_d88_image(&image, 0);
    if (result < 0) return 1;
    std::printf("sample image written to '%s'\n", argv[1]);
    return 0;
}
