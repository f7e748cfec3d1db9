// The probe: whether a file's first bytes can begin a D88 image, and the reason where
// they cannot, for the strict and the lenient reading alike, from a buffer and from a
// file; what is not a D88 image (text, a short file) told from one that is damaged.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "support.h"

using namespace d88test;
namespace offset = d88::offset;

namespace {

Bytes with(Bytes b, const std::function<void(Bytes&)>& change) {
    change(b);
    return b;
}

struct ProbeCase {
    const char* name;
    Bytes bytes;
    int strict;
    int lenient;
};

std::ostream& operator<<(std::ostream& os, const ProbeCase& c) { return os << c.name; }

Bytes first(Bytes b, size_t n) {
    b.resize(n);
    return b;
}

Bytes text() {
    std::string diary;
    for (int i = 0; i < 20; ++i) diary += "Dear diary, today I patched my game at last.\n";
    return Bytes(diary.begin(), diary.end());
}

const ProbeCase kProbes[] = {
    {"AWholeDisk", standard_disk(), D88_PROBE_D88, D88_PROBE_D88},
    {"TheHeaderAlone", first(standard_disk(), 688), D88_PROBE_D88, D88_PROBE_D88},
    {"ADiskOf672Bytes", with(Bytes(672), [](Bytes& b) { put32(b, offset::disk_size, 672); }), D88_PROBE_D88,
     D88_PROBE_D88},
    {"ABrokenTrackTable", with(standard_disk(), [](Bytes& b) { put32(b, offset::track_entry(1), 5); }),
     D88_PROBE_D88, D88_PROBE_D88},
    {"CutShort", first(standard_disk(), 900), D88_PROBE_D88, D88_PROBE_D88},
    {"NoBytes", {}, D88_PROBE_SHORT, D88_PROBE_SHORT},
    {"HelloWorld", Bytes{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '\n'}, D88_PROBE_SHORT,
     D88_PROBE_SHORT},
    {"OneByteShortOfAHeader", first(standard_disk(), 687), D88_PROBE_SHORT, D88_PROBE_SHORT},
    {"Text", text(), D88_PROBE_WRITE_PROTECT, D88_PROBE_WRITE_PROTECT},
    {"WriteProtect01", with(standard_disk(), [](Bytes& b) { b[offset::write_protect] = 1; }),
     D88_PROBE_WRITE_PROTECT, D88_PROBE_WRITE_PROTECT},
    {"Media1D", with(standard_disk(), [](Bytes& b) { b[offset::media_type] = D88_MEDIA_1D; }),
     D88_PROBE_MEDIA, D88_PROBE_D88},
    {"Media1DD", with(standard_disk(), [](Bytes& b) { b[offset::media_type] = D88_MEDIA_1DD; }),
     D88_PROBE_MEDIA, D88_PROBE_D88},
    {"Media50", with(standard_disk(), [](Bytes& b) { b[offset::media_type] = 0x50; }), D88_PROBE_MEDIA,
     D88_PROBE_MEDIA},
    {"DiskSize671", with(standard_disk(), [](Bytes& b) { put32(b, offset::disk_size, 671); }),
     D88_PROBE_DISK_SIZE, D88_PROBE_D88},
    {"DiskSizeNegative", with(standard_disk(), [](Bytes& b) { put32(b, offset::disk_size, -1); }),
     D88_PROBE_DISK_SIZE, D88_PROBE_D88},
    {"DiskSize0AndNoTrackEntry", Bytes(688), D88_PROBE_DISK_SIZE, D88_PROBE_DISK_SIZE},
    {"TheWriteProtectByteComesFirst",
     with(standard_disk(),
          [](Bytes& b) {
              b[offset::write_protect] = 2;
              b[offset::media_type] = 0x50;
          }),
     D88_PROBE_WRITE_PROTECT, D88_PROBE_WRITE_PROTECT},
};

class Probe : public testing::TestWithParam<ProbeCase> {};

TEST_P(Probe, TellsWhetherTheFirstBytesCanBeAnImage) {
    const ProbeCase& c = GetParam();
    TempDir dir;
    write_file(dir / "file", c.bytes);
    int strict = 0, lenient = 0, from_file = 0, from_file_lenient = 0;
    const std::string printed = capture_stdout([&] {
        strict = probe_d88_buffer(c.bytes.data(), static_cast<int32_t>(c.bytes.size()), D88_READ_STRICT);
        lenient = probe_d88_buffer(c.bytes.data(), static_cast<int32_t>(c.bytes.size()), D88_READ_LENIENT);
        from_file = probe_d88_file((dir / "file").c_str(), D88_READ_STRICT);
        from_file_lenient = probe_d88_file((dir / "file").c_str(), D88_READ_LENIENT);
    });
    EXPECT_EQ(strict, c.strict) << get_d88_probe_name(strict);
    EXPECT_EQ(lenient, c.lenient) << get_d88_probe_name(lenient);
    EXPECT_EQ(from_file, c.strict);
    EXPECT_EQ(from_file_lenient, c.lenient);
    EXPECT_EQ(printed, "");
    EXPECT_EQ(get_d88_last_error(), D88_ERROR_NONE);
}

INSTANTIATE_TEST_SUITE_P(FirstBytes, Probe, testing::ValuesIn(kProbes), RowName());

TEST(Probe, AFileThatCannotBeReadOrAnIllegalParameterIsAFailure) {
    TempDir dir;
    std::filesystem::create_directory(native(dir / "folder"));
    const uint8_t byte = 0;
    const struct {
        std::function<int()> call;
        Lines lines;
        int code;
    } cases[] = {
        {[&] { return probe_d88_file((dir / "missing.d88").c_str(), D88_READ_STRICT); },
         {"open error '" + dir / "missing.d88'"},
         D88_ERROR_OPEN},
        {[&] { return probe_d88_file((dir / "folder").c_str(), D88_READ_STRICT); },
         {"open error '" + dir / "folder'"},
         D88_ERROR_OPEN},
        {[] { return probe_d88_file(nullptr, D88_READ_STRICT); },
         {"probe_d88_file: illegal parameter"},
         D88_ERROR_PARAMETER},
        {[&] { return probe_d88_buffer(&byte, -1, D88_READ_STRICT); },
         {"probe_d88_buffer: illegal parameter"},
         D88_ERROR_PARAMETER},
        {[] { return probe_d88_buffer(nullptr, 1, D88_READ_STRICT); },
         {"probe_d88_buffer: illegal parameter"},
         D88_ERROR_PARAMETER},
        {[&] { return probe_d88_buffer(&byte, 1, 2); },
         {"probe_d88_buffer: illegal parameter"},
         D88_ERROR_PARAMETER},
    };
    for (const auto& c : cases) {
        int result = 0;
        EXPECT_EQ(lines(capture_stdout([&] { result = c.call(); })), c.lines);
        EXPECT_EQ(result, -1);
        EXPECT_EQ(get_d88_last_error(), c.code);
    }
    EXPECT_EQ(probe_d88_buffer(nullptr, 0, D88_READ_STRICT), D88_PROBE_SHORT);
}

TEST(Probe, EachResultHasAName) {
    EXPECT_STREQ(get_d88_probe_name(D88_PROBE_D88), "d88");
    EXPECT_STREQ(get_d88_probe_name(D88_PROBE_SHORT), "short");
    EXPECT_STREQ(get_d88_probe_name(D88_PROBE_WRITE_PROTECT), "write protect");
    EXPECT_STREQ(get_d88_probe_name(D88_PROBE_MEDIA), "media");
    EXPECT_STREQ(get_d88_probe_name(D88_PROBE_DISK_SIZE), "disk size");
    EXPECT_STREQ(get_d88_probe_name(5), "unknown");
    EXPECT_STREQ(get_d88_probe_name(-1), "unknown");
}

}  // namespace
