// The stream reader: the input piped to standard input and read as "-", strictly (as
// the strict verbs read it), strictly keeping the bytes (as check and the changes in
// place read it, ready for a lenient reading) and leniently. Each reading ends (CI's
// -timeout fails a hang); the bytes kept are the input's first bytes, no other; each
// reading is what the buffer reader makes of them with the same flags; and the two
// strict readings agree.
#include <cstdint>
#include <cstring>

#include "check.h"
#include "d88.h"
#include "d88_programs.h"
#include "process.h"
#include "support.h"

namespace {

struct Reading {
    d88_image image{};
    d88::FileBytes kept;
    int result = 0;
    Reading() = default;
    Reading(const Reading&) = delete;
    Reading& operator=(const Reading&) = delete;
    ~Reading() { free_d88_image(&image, 0); }
};

// The stream's reading with flags, keeping its bytes where keep is set.
void read_stream(const uint8_t* data, size_t size, int flags, bool keep, Reading& r) {
    const d88test::PipedStdin input({data, size});
    const d88::Source source{"-", true};
    r.result = keep ? d88::read_image_keeping_bytes(&r.image, source, r.kept, flags)
                    : d88::read_image_from_source(&r.image, source, flags);
}

// The kept bytes are the input's first, and read from a buffer as from the stream.
void check_kept(const uint8_t* data, size_t size, int flags, const Reading& r) {
    FUZZ_CHECK(r.kept.length > 0 && r.kept.length <= size);
    FUZZ_CHECK(std::memcmp(r.kept.block.get(), data, r.kept.length) == 0);
    d88_image buffer{};
    FUZZ_CHECK(read_d88_image_from_buffer_flags(&buffer, r.kept.block.get(),
                                                static_cast<int32_t>(r.kept.length), flags) == r.result);
    FUZZ_CHECK(d88test::model_difference(buffer, r.image).empty());
    free_d88_image(&buffer, 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > INT32_MAX) return 0;
    Reading strict, kept, lenient;
    read_stream(data, size, D88_READ_STRICT, false, strict);
    read_stream(data, size, D88_READ_STRICT, true, kept);
    read_stream(data, size, D88_READ_LENIENT, true, lenient);
    check_kept(data, size, D88_READ_STRICT, kept);
    check_kept(data, size, D88_READ_LENIENT, lenient);
    FUZZ_CHECK(strict.result == kept.result);
    FUZZ_CHECK(d88test::model_difference(strict.image, kept.image).empty());
    return 0;
}
