// The HFE reader alone, on small files, thousands a second (fuzz_hfe adds the round
// trip): whatever the bytes, the disk read comes to at most twice the file in the D88
// layout, and written as a D88 image it reads back into the same model: strictly, or
// leniently for the one-sided media only that reading takes.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "check.h"
#include "d88.h"
#include "support.h"

namespace {

struct DiskFree {
    void operator()(d88_disk* disk) const { free_d88_disk(disk, 1); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > INT32_MAX) return 0;
    const std::vector<uint8_t> input(data, data + size);  // exactly sized, so an over-read shows
    const std::unique_ptr<d88_disk, DiskFree> disk(
        read_d88_disk_from_hfe_buffer("FUZZ", input.data(), static_cast<int32_t>(input.size())));
    if (!disk) return 0;
    const int32_t disk_size = get_d88_disk_size(disk.get());
    FUZZ_CHECK(disk_size > 0 && disk_size <= 2 * static_cast<int64_t>(size));
    uint8_t* block = nullptr;
    int32_t written = 0;
    d88_image one{1, disk.get()};
    FUZZ_CHECK(write_d88_image_to_buffer(&one, &block, &written) == 0 && written == disk_size);
    // A one-sided HFE file gives a 1D or 1DD disk, which only the lenient reading takes.
    const bool one_sided = disk->media_type == D88_MEDIA_1D || disk->media_type == D88_MEDIA_1DD;
    d88_image again{};
    FUZZ_CHECK(read_d88_image_from_buffer_flags(&again, block, written,
                                                one_sided ? D88_READ_LENIENT : D88_READ_STRICT) == 1);
    FUZZ_CHECK(d88test::model_difference(one, again).empty());
    free_d88_image(&again, 0);
    std::free(block);
    return 0;
}
