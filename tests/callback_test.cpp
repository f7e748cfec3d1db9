// Images read and written through a caller's callbacks: read in pieces of any size,
// strictly and leniently, as a file reads, with the same lines where it fails, the
// source named as the caller names it; written a disk at a time, the bytes the buffer
// writer makes, and refused before the first byte where the image cannot be written.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support.h"

using namespace d88test;
namespace offset = d88::offset;

namespace {

// A source of bytes given size bytes at a time at most, or failing at fail_at.
struct Source {
    Bytes bytes;
    size_t piece = 1 << 20;
    size_t at = 0;
    size_t fail_at = SIZE_MAX;
    int32_t extra = 0;  // bytes more than asked, claimed once
    int calls = 0;
};

int32_t give(uint8_t* buffer, int32_t size, void* context) {
    auto* s = static_cast<Source*>(context);
    ++s->calls;
    if (s->at >= s->fail_at) return -1;
    const size_t n =
        std::min({static_cast<size_t>(size), s->piece, s->bytes.size() - s->at, s->fail_at - s->at});
    std::copy_n(s->bytes.begin() + static_cast<std::ptrdiff_t>(s->at), n, buffer);
    s->at += n;
    if (s->extra > 0) return std::exchange(s->extra, 0) + size;
    return static_cast<int32_t>(n);
}

struct Read {
    int result;
    int code, os_error;  // the last error after the call
    Lines lines;
    std::string model;  // the difference from the buffer reader's, empty when none
};

Read read_through(Source& source, int flags = D88_READ_STRICT, const char* name = "zip:game/player.d88") {
    Read r{};
    d88_image image{};
    r.lines = lines(
        capture_stdout([&] { r.result = read_d88_image_from_callback(&image, name, give, &source, flags); }));
    r.code = get_d88_last_error();
    r.os_error = get_d88_last_os_error();
    Image direct(source.bytes, flags);
    if (r.result >= 0) r.model = model_difference(image, direct.image);
    free_d88_image(&image, 0);
    return r;
}

const Bytes& three() {
    static const Bytes b =
        concat({standard_disk("ALPHA"), player_disk("PLAYER").bytes(), standard_disk("BETA")});
    return b;
}

TEST(ReadCallback, ReadsInPiecesOfAnySize) {
    for (const size_t piece : {size_t{1}, size_t{7}, size_t{688}, size_t{1000}, size_t{1} << 20}) {
        SCOPED_TRACE(piece);
        Source source{three(), piece};
        const Read r = read_through(source);
        EXPECT_EQ(r.result, 3);
        EXPECT_EQ(r.lines, Lines{});
        EXPECT_EQ(r.model, "");
        EXPECT_EQ(source.at, three().size());
    }
}

TEST(ReadCallback, ReadsLenientlyWhatTheLenientReadingRepairs) {
    Bytes cut = three();
    cut.resize(cut.size() - 100);  // the last disk cut short
    Source strict{cut, 100}, lenient{cut, 100};
    const Read s = read_through(strict);
    const Read l = read_through(lenient, D88_READ_LENIENT);
    EXPECT_EQ(s.result, -1);
    EXPECT_EQ(s.lines.back(), "read image data error 'zip:game/player.d88'");
    EXPECT_EQ(l.result, 3);
    EXPECT_EQ(l.model, "");
    ASSERT_EQ(l.lines.size(), 2u);  // the cut, then what is kept
    EXPECT_TRUE(l.lines[0].starts_with("repair: [BETA]")) << l.lines[0];
    EXPECT_TRUE(l.lines[1].starts_with("repair: [BETA]") && l.lines[1].ends_with(" kept")) << l.lines[1];
}

// Where the reading fails, the lines are a file's, the source named as the caller
// names it; a callback's failure is a read error of no system error.
TEST(ReadCallback, FailsAsAFileFails) {
    struct Case {
        const char* name;
        Source source;
        Lines lines;
        int code;
    } cases[] = {
        {"AFailureOfTheCallback",
         {three(), 500, 0, 1000},
         {"read error 'zip:game/player.d88'"},
         D88_ERROR_READ},
        {"MoreThanAsked",
         {three(), 500, 0, SIZE_MAX, 1},
         {"read error 'zip:game/player.d88'"},
         D88_ERROR_READ},
        {"NoBytes", {{}, 500}, {"read error 'zip:game/player.d88'"}, D88_ERROR_READ},
        {"AFaultInTheSecondDisk",
         {concat({standard_disk("ALPHA"),
                  [] {
                      Bytes b = standard_disk("BAD");
                      b[offset::media_type] = 0x30;
                      return b;
                  }()}),
          64},
         {"illegal data: [BAD] disk type = 0x30", "read disk 2 error",
          "read image data error 'zip:game/player.d88'"},
         D88_ERROR_FORMAT},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Read r = read_through(c.source);
        EXPECT_EQ(r.result, -1);
        EXPECT_EQ(r.lines, c.lines);
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.os_error, 0);
    }
}

TEST(ReadCallback, RefusesAnIllegalParameterOrAnImageThatIsNotEmpty) {
    Source source{three()};
    d88_image image{};
    d88_image full{1, create_d88_disk("X", D88_TYPE_2D)};
    const Lines illegal{"read_d88_image_from_callback: illegal parameter"};
    EXPECT_EQ(lines(capture_stdout([&] { read_d88_image_from_callback(nullptr, "n", give, &source, 0); })),
              illegal);
    EXPECT_EQ(lines(capture_stdout([&] { read_d88_image_from_callback(&image, nullptr, give, &source, 0); })),
              illegal);
    EXPECT_EQ(lines(capture_stdout([&] { read_d88_image_from_callback(&image, "n", nullptr, &source, 0); })),
              illegal);
    EXPECT_EQ(lines(capture_stdout([&] { read_d88_image_from_callback(&image, "n", give, &source, 2); })),
              illegal);
    EXPECT_EQ(lines(capture_stdout([&] { read_d88_image_from_callback(&full, "n", give, &source, 0); })),
              Lines{"read_d88_image_from_callback: the image is not empty"});
    EXPECT_EQ(source.calls, 0);
    EXPECT_EQ(full.count, 1);
    free_d88_image(&full, 0);
}

// What a write callback is given: each call's bytes, and a failure at a call.
struct Target {
    std::vector<Bytes> calls;
    int fail_at = -1;
};

int take(const uint8_t* bytes, int32_t size, void* context) {
    auto* t = static_cast<Target*>(context);
    if (static_cast<int>(t->calls.size()) == t->fail_at) return -1;
    t->calls.emplace_back(bytes, bytes + size);
    return 0;
}

TEST(WriteCallback, GivesTheStandardLayoutADiskAtATime) {
    Image m(three());
    Target target;
    int result = 0;
    EXPECT_EQ(
        lines(capture_stdout([&] { result = write_d88_image_to_callback(&m.image, "out", take, &target); })),
        Lines{});
    EXPECT_EQ(result, 0);
    ASSERT_EQ(target.calls.size(), 3u);
    EXPECT_EQ(concat(target.calls), three());
    EXPECT_EQ(target.calls[1], player_disk("PLAYER").bytes());
}

TEST(WriteCallback, FailsWithTheWritersLinesBeforeTheFirstByte) {
    Image good(three()), bad(three());
    d88_image none{};
    d88_sector& lost = get_d88_disk(&bad.image, 2)->tracks[0].sectors[1];
    free_d88_memory(lost.data);
    lost.data = nullptr;  // a sector of data_size bytes without them
    struct Case {
        const char* name;
        const d88_image* image;
        int fail_at;
        Lines lines;
        int code;
        size_t given;
    } cases[] = {
        {"ACallbackThatFails",
         &good.image,
         1,
         {"write error 'zip:out.d88'", "write image data error 'zip:out.d88'"},
         D88_ERROR_WRITE,
         1},
        {"ADiskThatCannotBeWritten",
         &bad.image,
         -1,
         {"illegal data: [BETA] track 0 sector 1 data size = 256", "write d88 disk[2] error",
          "write image data error 'zip:out.d88'"},
         D88_ERROR_FORMAT,
         0},
        {"NoDisk",
         &none,
         -1,
         {"write d88 image: no disk", "write image data error 'zip:out.d88'"},
         D88_ERROR_REFUSED,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Target target{{}, c.fail_at};
        int result = 0;
        const Lines said = lines(capture_stdout(
            [&] { result = write_d88_image_to_callback(c.image, "zip:out.d88", take, &target); }));
        EXPECT_EQ(result, -1);
        EXPECT_EQ(said, c.lines);
        EXPECT_EQ(get_d88_last_error(), c.code);
        EXPECT_EQ(target.calls.size(), c.given);
    }
    EXPECT_EQ(lines(capture_stdout([&] { write_d88_image_to_callback(&good.image, "n", nullptr, nullptr); })),
              Lines{"write_d88_image_to_callback: illegal parameter"});
}

}  // namespace
