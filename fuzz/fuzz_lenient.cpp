// Reads any bytes leniently. What the strict reading reads, the lenient one reads the
// same; what the lenient one reads must write, read back strictly (leniently where a
// disk keeps a media byte that only the lenient reading knows) into the same model, and
// write again to the same bytes; what fails must leave the image empty.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "check.h"
#include "d88.h"
#include "support.h"

namespace {

bool keeps_lenient_media(const d88_image& image) {
    for (const d88_disk* disk = image.disks; disk; disk = disk->next)
        if (disk->media_type == D88_MEDIA_1D || disk->media_type == D88_MEDIA_1DD) return true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > INT32_MAX) return 0;
    const auto length = static_cast<int32_t>(size);
    d88_image strict{}, lenient{};
    const int strict_count = read_d88_image_from_buffer(&strict, data, length);
    const int count = read_d88_image_from_buffer_flags(&lenient, data, length, D88_READ_LENIENT);
    if (strict_count >= 0) {
        FUZZ_CHECK(count == strict_count);
        FUZZ_CHECK(d88test::model_difference(strict, lenient).empty());
        for (const d88_disk *a = strict.disks, *b = lenient.disks; a && b; a = a->next, b = b->next)
            FUZZ_CHECK(a->disk_size == b->disk_size &&
                       std::memcmp(a->track_offsets, b->track_offsets, sizeof a->track_offsets) == 0);
    }
    free_d88_image(&strict, 0);
    if (count < 0) {
        FUZZ_CHECK(lenient.count == 0 && lenient.disks == nullptr);
        return 0;
    }
    FUZZ_CHECK(count == lenient.count);
    for (const d88_disk* disk = lenient.disks; disk; disk = disk->next)
        for (int slot = 0; slot < D88_MAX_TRACKS; ++slot)
            FUZZ_CHECK(disk->tracks[slot].sectors == nullptr || disk->track_offsets[slot] != 0);

    uint8_t* first = nullptr;
    int32_t first_size = 0;
    FUZZ_CHECK(write_d88_image_to_buffer(&lenient, &first, &first_size) == 0);
    d88_image again{};
    if (first_size > 0) {
        const int flags = keeps_lenient_media(lenient) ? D88_READ_LENIENT : D88_READ_STRICT;
        FUZZ_CHECK(read_d88_image_from_buffer_flags(&again, first, first_size, flags) == count);
    }
    FUZZ_CHECK(d88test::model_difference(lenient, again).empty());
    uint8_t* second = nullptr;
    int32_t second_size = 0;
    FUZZ_CHECK(write_d88_image_to_buffer(&again, &second, &second_size) == 0);
    FUZZ_CHECK(second_size == first_size && std::memcmp(first, second, static_cast<size_t>(first_size)) == 0);

    std::free(first);
    std::free(second);
    free_d88_image(&lenient, 0);
    free_d88_image(&again, 0);
    return 0;
}
