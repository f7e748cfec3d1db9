// HFE files. The input, in a buffer of exactly its size, is read as an HFE file; a
// disk read from it is written as HFE again (where its tracks fit), read back and
// written once more, and the two files must be the same bytes, the two disks the
// same model.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "check.h"
#include "d88.h"
#include "support.h"

namespace {

struct DiskFree {
    void operator()(d88_disk* disk) const { free_d88_disk(disk, 1); }
};
using Disk = std::unique_ptr<d88_disk, DiskFree>;

std::vector<uint8_t> hfe_of(const d88_disk* disk) {
    uint8_t* block = nullptr;
    int32_t size = 0;
    if (write_d88_disk_to_hfe_buffer(disk, nullptr, &block, &size) != 0) {
        FUZZ_CHECK(block == nullptr);
        return {};
    }
    std::vector<uint8_t> hfe(block, block + size);
    free_d88_buffer(block);
    FUZZ_CHECK(!hfe.empty());
    return hfe;
}

Disk read(const std::vector<uint8_t>& bytes) {
    return Disk(read_d88_disk_from_hfe_buffer("FUZZ", bytes.data(), static_cast<int32_t>(bytes.size())));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > INT32_MAX) return 0;
    const std::vector<uint8_t> input(data, data + size);  // exactly sized, so an over-read shows
    const Disk disk = read(input);
    if (!disk) return 0;
    const std::vector<uint8_t> first = hfe_of(disk.get());
    if (first.empty()) return 0;
    const Disk again = read(first);
    FUZZ_CHECK(again);
    const std::vector<uint8_t> second = hfe_of(again.get());
    FUZZ_CHECK(second == first);
    const Disk third = read(second);
    FUZZ_CHECK(third);
    d88_image a{1, again.get()}, b{1, third.get()};
    FUZZ_CHECK(d88test::model_difference(a, b).empty());
    return 0;
}
