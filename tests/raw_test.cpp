// Raw sector images: a disk's sectors' data alone, slot by slot, records ascending
// within a track; to and from buffers and files, and the disks that cannot be one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>

#include "support.h"

using namespace d88test;

namespace {

struct Written {
    int result;
    Bytes raw;
    Lines lines;
};

Written raw_of(const d88_disk* disk) {
    Written w{};
    uint8_t* block = nullptr;
    int32_t size = 0;
    w.lines = lines(capture_stdout([&] { w.result = write_d88_disk_to_raw_buffer(disk, &block, &size); }));
    if (w.result == 0) w.raw.assign(block, block + size);
    std::free(block);
    return w;
}

struct DiskFree {
    void operator()(d88_disk* disk) const { free_d88_disk(disk, 1); }
};
using DiskHolder = std::unique_ptr<d88_disk, DiskFree>;

DiskHolder disk_from(const Bytes& raw, int type, Lines* printed = nullptr) {
    d88_disk* disk = nullptr;
    const Lines out = lines(capture_stdout([&] {
        disk = read_d88_disk_from_raw_buffer("RAW", type, raw.data(), static_cast<int32_t>(raw.size()));
    }));
    if (printed) *printed = out;
    return DiskHolder(disk);
}

// A raw image of `size` bytes in which no two sectors hold the same bytes.
Bytes pattern(size_t size) {
    Bytes b(size);
    for (size_t i = 0; i < size; ++i) b[i] = static_cast<uint8_t>(i * 7 + i / 256 + i / 65536);
    return b;
}

// The raw image of every type is its data in the order create_d88_disk lays the
// sectors out, and comes back byte for byte; the disk made from it is the blank disk
// of that type with those bytes, and makes the same disk again.
TEST(Raw, EveryTypeComesBackByteForByte) {
    for (int type = 0; type < D88_TYPE_COUNT; ++type) {
        SCOPED_TRACE("type " + std::to_string(type));
        DiskHolder blank(create_d88_disk("RAW", type));
        Bytes in_track_order;  // the blank disk's data, with the pattern put in
        size_t sectors = 0;
        for (const d88_track& t : blank->tracks) sectors += static_cast<size_t>(t.sector_count);
        const size_t capacity = static_cast<size_t>(get_d88_disk_size(blank.get())) - D88_HEADER_SIZE -
                                D88_SECTOR_HEADER_SIZE * sectors;
        const Bytes raw = pattern(capacity);
        for (d88_track& t : blank->tracks)  // blank disks hold their records in ascending order
            for (int32_t i = 0; t.sectors && i < t.sector_count; ++i) {
                d88_sector& s = t.sectors[i];
                std::copy_n(raw.begin() + static_cast<long>(in_track_order.size()), s.data_size, s.data);
                in_track_order.insert(in_track_order.end(), s.data, s.data + s.data_size);
            }
        ASSERT_EQ(in_track_order, raw);

        const DiskHolder disk = disk_from(raw, type);
        ASSERT_NE(disk, nullptr);
        d88_image expected{1, blank.get()}, imported{1, disk.get()};
        EXPECT_EQ(model_difference(expected, imported), "")
            << "the blank disk of the type, with the raw bytes";
        EXPECT_EQ(raw_of(disk.get()).raw, raw) << "export(import(raw)) == raw";
        const DiskHolder again = disk_from(raw_of(blank.get()).raw, type);
        d88_image reimported{1, again.get()};
        EXPECT_EQ(model_difference(expected, reimported), "") << "import(export(disk)) == disk";
    }
}

// Within a track the raw image follows the records, not the order of the sectors.
TEST(Raw, RecordsAscendWithinATrack) {
    std::vector<Sector> sectors = track_of(0, 0, 3);
    sectors[0].r = 3;
    sectors[2].r = 1;
    Image image(Disk().track(0, sectors).track(1, track_of(0, 1, 1)).bytes());
    const Written w = raw_of(image.disk());
    ASSERT_EQ(w.result, 0);
    Bytes expected;
    for (const uint8_t fill : {uint8_t{3}, uint8_t{2}, uint8_t{1}, uint8_t{1}})  // sector i holds i + 1
        expected.insert(expected.end(), 256, fill);
    EXPECT_EQ(w.raw, expected);
}

// What a raw image cannot hold as it is, refused at the first place that shows it.
struct RefusedCase {
    const char* name;
    std::function<void(d88_disk&)> change;  // to a disk of two tracks of two 256-byte sectors
    Lines lines;
};

std::ostream& operator<<(std::ostream& os, const RefusedCase& c) { return os << c.name; }

const RefusedCase kRefused[] = {
    {"ARecordTwice",
     [](d88_disk& d) { d.tracks[1].sectors[1].r = d.tracks[1].sectors[0].r; },
     {"illegal data: [RAW] track 1 holds record 0x01 twice"}},
    {"ADeletedMark",
     [](d88_disk& d) { d.tracks[1].sectors[0].deleted_mark = 0x10; },
     {"illegal data: [RAW] track 1 sector 0 deleted mark = 0x10"}},
    {"AStatus",
     [](d88_disk& d) { d.tracks[0].sectors[1].status = 0xB0; },
     {"illegal data: [RAW] track 0 sector 1 status = 0xB0"}},
    {"DataShorterThanItsSizeCode",
     [](d88_disk& d) { d.tracks[0].sectors[1].data_size = 128; },
     {"illegal data: [RAW] track 0 sector 1 data size = 128 < 128 << 1"}},
    {"ASizeCodeNoDataHolds",
     [](d88_disk& d) { d.tracks[1].sectors[1].n = 8; },
     {"illegal data: [RAW] track 1 sector 1 data size = 256 < 128 << 8"}},
    {"TheFirstPlaceWins",
     [](d88_disk& d) {
         d.tracks[1].sectors[0].status = 1;
         d.tracks[0].sectors[1].deleted_mark = 0x10;
     },
     {"illegal data: [RAW] track 0 sector 1 deleted mark = 0x10"}},
};

class RawRefusals : public testing::TestWithParam<RefusedCase> {};

TEST_P(RawRefusals, NameTheFirstPlace) {
    Disk d;
    d.name = "RAW";
    Image image(d.track(0, track_of(0, 0, 2)).track(1, track_of(0, 1, 2)).bytes());
    GetParam().change(*image.disk());
    const Written w = raw_of(image.disk());
    EXPECT_EQ(w.result, -1);
    EXPECT_EQ(w.lines, GetParam().lines);
    // The size asks the same questions.
    int32_t size = 0;
    EXPECT_EQ(lines(capture_stdout([&] { size = get_d88_disk_raw_size(image.disk()); })), GetParam().lines);
    EXPECT_EQ(size, -1);
}

// The raw size is the length of the raw image written.
TEST(Raw, TheSizeIsWhatTheWriterWrites) {
    for (int type = 0; type < D88_TYPE_COUNT; ++type) {
        DiskHolder blank(create_d88_disk(nullptr, type));
        const Written w = raw_of(blank.get());
        ASSERT_EQ(w.result, 0);
        EXPECT_EQ(get_d88_disk_raw_size(blank.get()), static_cast<int32_t>(w.raw.size())) << type;
    }
    d88_disk empty{};
    EXPECT_EQ(get_d88_disk_raw_size(&empty), 0);
    EXPECT_EQ(capture_stdout([] { EXPECT_EQ(get_d88_disk_raw_size(nullptr), -1); }),
              "get_d88_disk_raw_size: illegal parameter\n");
}

INSTANTIATE_TEST_SUITE_P(Raw, RawRefusals, testing::ValuesIn(kRefused), RowName());

TEST(Raw, AnImageOfAnotherSizeIsRefused) {
    const size_t capacity = 40 * 2 * 16 * 256;  // type 0
    for (const size_t size : {capacity - 1, capacity + 1, size_t{0}}) {
        Lines printed;
        EXPECT_EQ(disk_from(pattern(size), D88_TYPE_2D, &printed), nullptr);
        char line[96];
        std::snprintf(line, sizeof line,
                      "illegal data: raw image size = 0x%08zX, disk type 0 holds 0x00050000", size);
        EXPECT_EQ(printed, Lines{line});
    }
    Lines printed;
    EXPECT_EQ(disk_from(pattern(16), 10, &printed), nullptr);
    EXPECT_EQ(printed, Lines{"create_d88_disk: illegal parameter"});
}

TEST(Raw, Files) {
    TempDir dir;
    DiskHolder disk = disk_from(pattern(40 * 2 * 16 * 256), D88_TYPE_2D);
    ASSERT_NE(disk, nullptr);
    int result = -1;
    Lines out = lines(
        capture_stdout([&] { result = write_d88_disk_to_raw_file(disk.get(), (dir / "a.2d").c_str()); }));
    EXPECT_EQ(result, 0);
    EXPECT_EQ(out, Lines{});
    EXPECT_EQ(read_file(dir / "a.2d"), pattern(40 * 2 * 16 * 256));
    d88_disk* back = nullptr;
    out = lines(capture_stdout(
        [&] { back = read_d88_disk_from_raw_file("RAW", D88_TYPE_2D, (dir / "a.2d").c_str()); }));
    EXPECT_EQ(out, Lines{});
    d88_image a{1, disk.get()}, b{1, back};
    EXPECT_EQ(model_difference(a, b), "");
    free_d88_disk(back, 1);

    // The chains: the file load's and the writer's lines, then the raw functions' own.
    out = lines(capture_stdout(
        [&] { back = read_d88_disk_from_raw_file("RAW", D88_TYPE_2HD, (dir / "a.2d").c_str()); }));
    EXPECT_EQ(back, nullptr);
    EXPECT_EQ(out, (Lines{"illegal data: raw image size = 0x00050000, disk type 3 holds 0x00134000",
                          "read raw data error '" + dir / "a.2d'"}));
    out = lines(capture_stdout(
        [&] { back = read_d88_disk_from_raw_file("RAW", D88_TYPE_2D, (dir / "none").c_str()); }));
    EXPECT_EQ(out, Lines{"open error '" + dir / "none'"});
    disk->tracks[3].sectors[0].deleted_mark = 0x10;
    out = lines(
        capture_stdout([&] { result = write_d88_disk_to_raw_file(disk.get(), (dir / "b.2d").c_str()); }));
    EXPECT_EQ(result, -1);
    EXPECT_EQ(out, (Lines{"illegal data: [RAW             ] track 3 sector 0 deleted mark = 0x10",
                          "write raw data error '" + dir / "b.2d'"}));
    EXPECT_EQ(files_in(dir.path()), std::set<std::string>{"a.2d"});
}

TEST(Raw, IllegalParameters) {
    uint8_t* block = nullptr;
    int32_t size = 0;
    const std::pair<std::function<void()>, std::string> calls[] = {
        {[&] { write_d88_disk_to_raw_buffer(nullptr, &block, &size); },
         "write_d88_disk_to_raw_buffer: illegal parameter\n"},
        {[&] { write_d88_disk_to_raw_file(nullptr, "x"); },
         "write_d88_disk_to_raw_file: illegal parameter\n"},
        {[&] { read_d88_disk_from_raw_buffer(nullptr, 0, nullptr, 5); },
         "read_d88_disk_from_raw_buffer: illegal parameter\n"},
        {[&] { read_d88_disk_from_raw_file(nullptr, 0, nullptr); },
         "read_d88_disk_from_raw_file: illegal parameter\n"},
    };
    for (const auto& [call, line] : calls) EXPECT_EQ(capture_stdout(call), line);
}

}  // namespace
