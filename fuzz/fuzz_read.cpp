// Reads any bytes as an image. What reads with a disk must write, read back into the
// same model, and write again to the same bytes, and each disk's raw image, where it
// has one, must hold its sectors' data; what reads with none (bytes too few for a disk)
// the writer refuses; what fails must leave the image empty.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "check.h"
#include "d88.h"
#include "support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > INT32_MAX) return 0;
    d88_image image{};
    const int count = read_d88_image_from_buffer(&image, data, static_cast<int32_t>(size));
    if (count < 0) {
        FUZZ_CHECK(image.count == 0 && image.disks == nullptr);
        return 0;
    }
    FUZZ_CHECK(count == image.count);
    if (count == 0) {
        uint8_t* none = nullptr;
        int32_t none_size = 0;
        FUZZ_CHECK(write_d88_image_to_buffer(&image, &none, &none_size) == -1 && none == nullptr);
        return 0;
    }

    // The reader refuses what the writer could not lay out in 32 bits.
    uint8_t* first = nullptr;
    int32_t first_size = 0;
    FUZZ_CHECK(write_d88_image_to_buffer(&image, &first, &first_size) == 0);
    FUZZ_CHECK(first_size == get_d88_image_size(&image));

    d88_image again{};
    FUZZ_CHECK(read_d88_image_from_buffer(&again, first, first_size) == count);
    FUZZ_CHECK(d88test::model_difference(image, again).empty());

    uint8_t* second = nullptr;
    int32_t second_size = 0;
    FUZZ_CHECK(write_d88_image_to_buffer(&again, &second, &second_size) == 0);
    FUZZ_CHECK(second_size == first_size && std::memcmp(first, second, static_cast<size_t>(first_size)) == 0);

    // A disk's raw image, where it has one, holds its sectors' data and no more.
    for (const d88_disk* disk = image.disks; disk; disk = disk->next) {
        uint8_t* raw = nullptr;
        int32_t raw_size = 0;
        if (write_d88_disk_to_raw_buffer(disk, &raw, &raw_size) == 0) {
            int64_t data = 0;
            for (const d88_track& track : disk->tracks)
                for (int32_t i = 0; track.sectors && i < track.sector_count; ++i)
                    data += track.sectors[i].data_size;
            FUZZ_CHECK(raw_size == data);
        } else {
            FUZZ_CHECK(raw == nullptr);
        }
        std::free(raw);
    }

    std::free(first);
    std::free(second);
    free_d88_image(&image, 0);
    free_d88_image(&again, 0);
    return 0;
}
