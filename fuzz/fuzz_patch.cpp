// Patches every disk of any image that reads: a success changes exactly data bytes
// 0x32..0x37 of the map sector, a refusal changes nothing.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "check.h"
#include "d88.h"
#include "mapmender.h"

using namespace mapmender;

namespace {

std::vector<uint8_t> serialised(const d88_disk* disk) {
    const int32_t size = get_d88_disk_size(disk);
    FUZZ_CHECK(size > 0);
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    uint8_t* end = nullptr;
    FUZZ_CHECK(write_d88_disk_to_buffer(disk, bytes.data(), &end, size) == 0);
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > INT32_MAX) return 0;
    d88_image image{};
    if (read_d88_image_from_buffer(&image, data, static_cast<int32_t>(size)) <= 0) return 0;
    for (d88_disk* disk = image.disks; disk; disk = disk->next) {
        if (get_d88_disk_size(disk) < 0) continue;  // too large to serialise for comparison
        const std::vector<uint8_t> before = serialised(disk);
        const int result = modify_map_data(disk);
        const std::vector<uint8_t> after = serialised(disk);
        if (result < 0) {
            FUZZ_CHECK(before == after);
            continue;
        }
        FUZZ_CHECK(result == 0);
        const d88_sector* map = find_d88_sector(disk, kMapCylinder, kMapHead, kMapRecord);
        FUZZ_CHECK(map && map->n == kMapSizeCode && map->data_size >= kMapWindow + kMapWindowSize);
        FUZZ_CHECK(std::memcmp(map->data + kMapWindow, map_sector_patched, kMapWindowSize) == 0);
        // Exactly six bytes differ, one run, where the sector's new bytes stand.
        size_t first = 0, last = 0, differing = 0;
        for (size_t i = 0; i < before.size(); ++i) {
            if (before[i] == after[i]) continue;
            if (differing++ == 0) first = i;
            last = i;
        }
        FUZZ_CHECK(differing == kMapPatchSize && last - first == kMapPatchSize - 1);
        FUZZ_CHECK(std::memcmp(&after[first], map_sector_patched + (kMapPatch - kMapWindow), kMapPatchSize) ==
                   0);
    }
    free_d88_image(&image, 0);
    return 0;
}
