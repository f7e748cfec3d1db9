// The same bytes read as a file, a buffer and a stream (piped to standard input),
// strictly and leniently: each reading gives the same model, disk sizes and track
// tables included, and the same lines, but for the file's and the stream's last line
// of a failure, which names the path (both name it alike).
#include <cstdint>
#include <cstring>
#include <string>

#include "check.h"
#include "d88.h"
#include "d88_programs.h"
#include "process.h"
#include "support.h"

namespace {

void take_line(const char* line, void* context) { static_cast<d88test::Lines*>(context)->push_back(line); }

struct Reading {
    d88_image image{};
    int result = 0;
    d88test::Lines lines;
    Reading() = default;
    Reading(const Reading&) = delete;
    Reading& operator=(const Reading&) = delete;
    ~Reading() { free_d88_image(&image, 0); }

    template <typename Read>
    void take(const Read& read) {
        set_d88_message_handler(take_line, &lines);
        result = read(&image);
        set_d88_message_handler(nullptr, nullptr);
    }
};

bool same_model(const d88_image& a, const d88_image& b) {
    if (a.count != b.count || !d88test::model_difference(a, b).empty()) return false;
    for (const d88_disk *x = a.disks, *y = b.disks; x && y; x = x->next, y = y->next)
        if (x->disk_size != y->disk_size ||
            std::memcmp(x->track_offsets, y->track_offsets, sizeof x->track_offsets))
            return false;
    return true;
}

const std::string& file_path() {
    static const d88test::TempDir dir;
    static const std::string path = dir / "same.d88";
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > INT32_MAX) return 0;
    const std::string& path = file_path();
    d88test::write_file(path, d88test::Bytes(data, data + size));
    for (const int flags : {D88_READ_STRICT, D88_READ_LENIENT}) {
        Reading buffer, file, stream;
        buffer.take([&](d88_image* image) {
            return read_d88_image_from_buffer_flags(image, data, static_cast<int32_t>(size), flags);
        });
        file.take(
            [&](d88_image* image) { return d88::read_image_from_source(image, {path.c_str()}, flags); });
        stream.take([&](d88_image* image) {
            const d88test::PipedStdin input({data, size});
            return d88::read_image_from_source(image, {path.c_str(), true}, flags);
        });
        FUZZ_CHECK(file.result == buffer.result && stream.result == buffer.result);
        FUZZ_CHECK(same_model(file.image, buffer.image) && same_model(stream.image, buffer.image));
        FUZZ_CHECK(stream.lines == file.lines);
        d88test::Lines expected = buffer.lines;
        if (buffer.result < 0) expected.push_back("read image data error '" + path + "'");
        FUZZ_CHECK(file.lines == expected);
    }
    return 0;
}
