// The layout against bytes that owe nothing to the library's own offsets: a disk
// written out by hand, and raw sector images from an independent D88 reader.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "process.h"
#include "support.h"

using namespace d88test;

namespace {

// One small disk with a distinct value in every field: a 688-byte header with two
// table entries (slots 0 and 2), then slot 0's track of one sector and slot 2's
// track of two, the second without data. 743 bytes in all.
Bytes golden_disk() {
    const uint8_t header[] = {
        'G',  'O',  'L',  'D',  'E',  'N',  ' ',  'D',  'I',  'S', 'K', ' ', 'N', 'A', 'M', 'E',
        0x00,                                                  // 0x00 name, 17 bytes
        0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9,  // 0x11 reserved
        0x10,                                                  // 0x1A write-protected
        0x20,                                                  // 0x1B 2HD
        0xE7, 0x02, 0x00, 0x00,                                // 0x1C disk size 743
        0xB0, 0x02, 0x00, 0x00,                                // 0x20 slot 0 at 0x2B0
        0x00, 0x00, 0x00, 0x00,                                // 0x24 slot 1 empty
        0xC4, 0x02, 0x00, 0x00,                                // 0x28 slot 2 at 0x2C4
    };
    const uint8_t tracks[] = {
        // slot 0: c h r n, count, density deleted status, reserved, size, data
        0x31, 0x32, 0x33, 0x34, 0x01, 0x00, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x04, 0x00,  //
        0xDE, 0xAD, 0xBE, 0xEF,
        // slot 2, first sector
        0x11, 0x12, 0x13, 0x14, 0x02, 0x00, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x03, 0x00,  //
        0x61, 0x62, 0x63,
        // slot 2, second sector
        0x21, 0x22, 0x23, 0x24, 0x02, 0x00, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2A, 0x2B, 0x2C, 0x00, 0x00,  //
    };
    Bytes b(743, 0);
    std::memcpy(&b[0], header, sizeof header);
    std::memcpy(&b[0x2B0], tracks, sizeof tracks);
    return b;
}

struct SectorFields {
    uint8_t c, h, r, n;
    uint16_t count;
    uint8_t density, deleted, status, reserved[5];
    int16_t size;
    Bytes data;
};

void expect_sector(const d88_sector& s, const SectorFields& f) {
    EXPECT_EQ(s.c, f.c);
    EXPECT_EQ(s.h, f.h);
    EXPECT_EQ(s.r, f.r);
    EXPECT_EQ(s.n, f.n);
    EXPECT_EQ(s.sectors_in_track, f.count);
    EXPECT_EQ(s.density, f.density);
    EXPECT_EQ(s.deleted_mark, f.deleted);
    EXPECT_EQ(s.status, f.status);
    EXPECT_EQ(Bytes(s.reserved, s.reserved + 5), Bytes(f.reserved, f.reserved + 5));
    EXPECT_EQ(s.data_size, f.size);
    EXPECT_EQ(s.data ? Bytes(s.data, s.data + s.data_size) : Bytes(), f.data);
}

TEST(Layout, ReadingAHandWrittenDiskGivesEveryField) {
    Image read(golden_disk());
    ASSERT_EQ(read.result, 1);
    EXPECT_EQ(read.lines, Lines{});
    const d88_disk& disk = *read.disk();
    EXPECT_EQ(std::string(disk.name, 17), std::string("GOLDEN DISK NAME\0", 17));
    EXPECT_EQ(Bytes(disk.reserved, disk.reserved + 9),
              (Bytes{0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9}));
    EXPECT_EQ(disk.write_protect, D88_WRITE_PROTECTED);
    EXPECT_EQ(disk.media_type, D88_MEDIA_2HD);
    EXPECT_EQ(disk.disk_size, 743);
    for (int t = 0; t < D88_MAX_TRACKS; ++t) {
        EXPECT_EQ(disk.track_offsets[t], t == 0 ? 0x2B0 : t == 2 ? 0x2C4 : 0) << t;
        EXPECT_EQ(disk.tracks[t].sectors != nullptr, t == 0 || t == 2) << t;
    }
    ASSERT_EQ(disk.tracks[0].sector_count, 1);
    expect_sector(disk.tracks[0].sectors[0], {0x31,
                                              0x32,
                                              0x33,
                                              0x34,
                                              1,
                                              0x35,
                                              0x36,
                                              0x37,
                                              {0x38, 0x39, 0x3A, 0x3B, 0x3C},
                                              4,
                                              {0xDE, 0xAD, 0xBE, 0xEF}});
    ASSERT_EQ(disk.tracks[2].sector_count, 2);
    expect_sector(
        disk.tracks[2].sectors[0],
        {0x11, 0x12, 0x13, 0x14, 2, 0x15, 0x16, 0x17, {0x18, 0x19, 0x1A, 0x1B, 0x1C}, 3, {0x61, 0x62, 0x63}});
    expect_sector(disk.tracks[2].sectors[1],
                  {0x21, 0x22, 0x23, 0x24, 2, 0x25, 0x26, 0x27, {0x28, 0x29, 0x2A, 0x2B, 0x2C}, 0, {}});
}

TEST(Layout, WritingTheModelGivesTheHandWrittenBytes) {
    const Bytes golden = golden_disk();
    Image read(golden);
    ASSERT_EQ(read.result, 1);
    uint8_t* block = nullptr;
    int32_t size = 0;
    ASSERT_EQ(write_d88_image_to_buffer(&read.image, &block, &size), 0);
    EXPECT_EQ(Bytes(block, block + size), golden);
    std::free(block);
}

// ---------------------------------------------------------------------------
// An independent reader: floptool from MAME converts what the writer produces to
// raw sector images, which must hold the model's sector data in track order.

struct Interop {
    const char* name;
    int type;
    const char* format;  // floptool's name for the raw format
};

std::ostream& operator<<(std::ostream& os, const Interop& i) { return os << i.name; }

class Floptool : public testing::TestWithParam<Interop> {};

TEST_P(Floptool, RawImageHoldsTheSectorsInTrackOrder) {
    if (kWindows) GTEST_SKIP() << kOnlyPosix << "floptool: the Linux build makes this comparison";
    const std::string floptool = find_program("floptool");
    if (floptool.empty()) D88_MISSING("floptool (Debian package mame-tools) is not installed");
    d88_disk* disk = create_d88_disk("INTEROP", GetParam().type);
    ASSERT_NE(disk, nullptr);
    Bytes expected;
    for (int t = 0; t < D88_MAX_TRACKS; ++t) {
        const d88_track& track = disk->tracks[t];
        for (int i = 0; track.sectors && i < track.sector_count; ++i) {
            d88_sector& s = track.sectors[i];
            for (int k = 0; k < s.data_size; ++k) s.data[k] = static_cast<uint8_t>(t * 7 + i * 13 + k);
            expected.insert(expected.end(), s.data, s.data + s.data_size);
        }
    }
    TempDir dir;
    std::string out =
        capture_stdout([&] { EXPECT_EQ(write_d88_disk_to_file(disk, (dir / "in.d88").c_str()), 0); });
    free_d88_disk(disk, 1);
    EXPECT_EQ(out, "");
    const Outcome o =
        run_program(floptool, {"flopconvert", "d88", GetParam().format, "in.d88", "out.raw"}, dir.path());
    ASSERT_EQ(o.status, 0) << o.out << o.err;
    const Bytes raw = read_file(dir / "out.raw");
    EXPECT_EQ(raw.size(), expected.size());
    EXPECT_TRUE(raw == expected) << "the raw image differs from the model's sectors";
}

const Interop kInterop[] = {
    {"Type3AsPc98", D88_TYPE_2HD, "pc98"},
    {"Type7AsPc", D88_TYPE_2HC, "pc"},
};

INSTANTIATE_TEST_SUITE_P(Layout, Floptool, testing::ValuesIn(kInterop), RowName());

}  // namespace
