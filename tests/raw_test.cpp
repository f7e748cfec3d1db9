// Raw sector images: a disk's sectors' data alone, slot by slot, records ascending
// within a track; to and from buffers and files, and the disks that cannot be one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "process.h"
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

// What a raw image cannot hold, refused at the first place that shows it: anything in
// which the disk differs from the disk that reading its raw image back gives, but for
// its name and its write protection. The fixture is a 2D disk as import makes it.
struct RefusedCase {
    const char* name;
    std::function<void(d88_disk&)> change;
    Lines lines;
};

std::ostream& operator<<(std::ostream& os, const RefusedCase& c) { return os << c.name; }

// Drops the track of a slot, as a disk read from a file without it has none.
void drop_track(d88_disk& d, int slot) {
    free_sectors(d.tracks[slot].sectors, d.tracks[slot].sector_count);
    d.tracks[slot] = {};
}

const RefusedCase kRefused[] = {
    {"ARecordTwice",
     [](d88_disk& d) { d.tracks[1].sectors[1].r = d.tracks[1].sectors[0].r; },
     {"illegal data: [RAW] track 1 holds record 0x01 twice"}},
    {"ARecordTwiceThatTheTypeHasAtItsPlace",  // records 2, 2, 3, ...: record 1 is missing
     [](d88_disk& d) { d.tracks[1].sectors[0].r = 2; },
     {"illegal data: [RAW] track 1 holds record 0x02 twice"}},
    {"ARecordTwiceInAnInterleavedTrack",
     [](d88_disk& d) {
         std::swap(d.tracks[6].sectors[0], d.tracks[6].sectors[9]);
         d.tracks[6].sectors[12].r = 10;
     },
     {"illegal data: [RAW] track 6 holds record 0x0A twice"}},
    {"RecordsOneThreeFive",
     [](d88_disk& d) {
         for (int32_t i = 0; i < d.tracks[4].sector_count; ++i)
             d.tracks[4].sectors[i].r = static_cast<uint8_t>(1 + 2 * i);
     },
     {"illegal data: [RAW] track 4 sector 8 ID = 02/00/11/01, disk type 0 has 02/00/09/01"}},
    {"IdsThatDisagreeWithTheirSlot",
     [](d88_disk& d) {
         for (int32_t i = 0; i < d.tracks[3].sector_count; ++i) d.tracks[3].sectors[i].c = 5;
     },
     {"illegal data: [RAW] track 3 sector 0 ID = 05/01/01/01, disk type 0 has 01/01/01/01"}},
    {"ADeletedMark",
     [](d88_disk& d) { d.tracks[1].sectors[0].deleted_mark = 0x10; },
     {"illegal data: [RAW] track 1 sector 0 deleted mark = 0x10"}},
    {"AStatus",
     [](d88_disk& d) { d.tracks[0].sectors[1].status = 0xB0; },
     {"illegal data: [RAW] track 0 sector 1 status = 0xB0"}},
    {"ReservedBytes",
     [](d88_disk& d) { d.tracks[7].sectors[15].reserved[4] = 0x01; },
     {"illegal data: [RAW] track 7 sector 15 reserved = 00 00 00 00 01"}},
    {"FmDensity",
     [](d88_disk& d) { d.tracks[2].sectors[0].density = 0x40; },
     {"illegal data: [RAW] track 2 sector 0 density = 0x40, disk type 0 has 0x00"}},
    {"DataShorterThanItsSizeCode",
     [](d88_disk& d) { d.tracks[0].sectors[1].data_size = 128; },
     {"illegal data: [RAW] track 0 sector 1 data size = 128 < 128 << 1"}},
    {"DataLongerThanItsSizeCode",  // would shift every later sector of the raw image
     [](d88_disk& d) {
         d88_sector& s = d.tracks[0].sectors[3];
         s.data = static_cast<uint8_t*>(std::realloc(s.data, 356));
         s.data_size = 356;
     },
     {"illegal data: [RAW] track 0 sector 3 data size = 356 > 128 << 1"}},
    {"ASizeCodeNoDataHolds",
     [](d88_disk& d) { d.tracks[1].sectors[1].n = 8; },
     {"illegal data: [RAW] track 1 sector 1 ID = 00/01/02/08, disk type 0 has 00/01/02/01"}},
    {"OnlyTracks0And5",  // the gap would be taken out
     [](d88_disk& d) {
         for (int slot = 1; slot < 80; ++slot)
             if (slot != 5) drop_track(d, slot);
     },
     {"illegal data: [RAW] track 1 is missing, which disk type 0 has"}},
    {"ASectorMissing",
     [](d88_disk& d) {
         std::free(d.tracks[9].sectors[15].data);
         d.tracks[9].sectors[15].data = nullptr;
         d.tracks[9].sector_count = 15;
     },
     {"illegal data: [RAW] track 9 # of sectors = 15, disk type 0 has 16"}},
    {"ATrackPastTheType",
     [](d88_disk& d) {
         d.tracks[80] = {1, create_d88_sectors(40, 0, 1, 1, 1, 0)};
     },
     {"illegal data: [RAW] track 80, which disk type 0 has not"}},
    {"NoSectors",
     [](d88_disk& d) {
         for (int slot = 0; slot < 80; ++slot) drop_track(d, slot);
     },
     {"illegal data: [RAW] has no sectors"}},
    {"TheFirstPlaceWins",
     [](d88_disk& d) {
         d.tracks[1].sectors[0].status = 1;
         d.tracks[0].sectors[1].deleted_mark = 0x10;
     },
     {"illegal data: [RAW] track 0 sector 1 deleted mark = 0x10"}},
};

class RawRefusals : public testing::TestWithParam<RefusedCase> {};

TEST_P(RawRefusals, NameTheFirstPlace) {
    DiskHolder disk = disk_from(pattern(40 * 2 * 16 * 256), D88_TYPE_2D);
    ASSERT_NE(disk, nullptr);
    std::memset(disk->name, 0, sizeof disk->name);
    std::memcpy(disk->name, "RAW", 3);
    GetParam().change(*disk);
    const Written w = raw_of(disk.get());
    EXPECT_EQ(w.result, -1);
    EXPECT_EQ(w.lines, GetParam().lines);
    // The size asks the same questions.
    int32_t size = 0;
    EXPECT_EQ(lines(capture_stdout([&] { size = get_d88_disk_raw_size(disk.get()); })), GetParam().lines);
    EXPECT_EQ(size, -1);
}

INSTANTIATE_TEST_SUITE_P(Raw, RawRefusals, testing::ValuesIn(kRefused), RowName());

// A disk that differs from every type is named against the type it follows furthest.
TEST(Raw, TheClosestTypeIsNamed) {
    for (int type = 0; type < D88_TYPE_COUNT; ++type) {
        DiskHolder disk(create_d88_disk(nullptr, type));
        const int slot = get_d88_disk_type_info(type)->cylinders;  // in the middle
        disk->tracks[slot].sectors[1].status = 0x40;
        const Written w = raw_of(disk.get());
        EXPECT_EQ(w.lines, Lines{"illegal data: [                ] track " + std::to_string(slot) +
                                 " sector 1 status = 0x40"})
            << type;
    }
}

// The name, the write protection, the media byte and the header's reserved bytes are
// what a raw image cannot hold (it has no header); they do not stop it: a name that runs
// into the reserved bytes, a 2HD geometry under 2D media.
TEST(Raw, WhatTheHeaderHoldsIsLeftOut) {
    const Bytes raw = pattern(static_cast<size_t>(get_d88_disk_type_info(D88_TYPE_2HD)->raw_size));
    DiskHolder disk = disk_from(raw, D88_TYPE_2HD);
    ASSERT_NE(disk, nullptr);
    std::memcpy(disk->name, "\x83\x76\x83\x8C A NAME OF 17 B", 17);
    std::memcpy(disk->reserved, "YTES+MORE", 9);
    disk->write_protect = D88_WRITE_PROTECTED;
    disk->media_type = D88_MEDIA_2D;
    const Written w = raw_of(disk.get());
    EXPECT_EQ(w.lines, Lines{});
    EXPECT_EQ(w.result, 0);
    EXPECT_EQ(w.raw, raw);
}

// Disks of uniform tracks that no type has, as real collections hold them, exported
// slot by slot, by record, whatever their media: 2D media of 9 x 512 (a small DOS's
// 360 KB), 2DD media of 16 x 256 (the MZ-2500's), a 1D disk of one side a slot,
// records from 0. floptool, which reads D88 files, converts the PC ones alike.
struct UniformRow {
    const char* name;
    uint8_t media;
    int slots, sectors;
    uint8_t n, first_record;
    bool one_side;
    const char* floptool;  // floptool's raw format of the geometry, or null
};

std::ostream& operator<<(std::ostream& os, const UniformRow& r) { return os << r.name; }

DiskHolder uniform_disk(const UniformRow& row) {
    DiskHolder disk(create_d88_disk("RAW", D88_TYPE_2D));
    for (d88_track& t : disk->tracks) {
        free_sectors(t.sectors, t.sector_count);
        t = {};
    }
    for (int slot = 0; slot < row.slots; ++slot) {
        const auto c = static_cast<uint8_t>(row.one_side ? slot : slot / 2);
        const auto h = static_cast<uint8_t>(row.one_side ? 0 : slot % 2);
        d88_track& t = disk->tracks[slot];
        t = {row.sectors, create_d88_sectors(c, h, row.first_record, row.n, row.sectors, 0)};
        for (int i = 0; i < row.sectors; ++i)
            for (int k = 0; k < t.sectors[i].data_size; ++k)
                t.sectors[i].data[k] = static_cast<uint8_t>(slot * 7 + i * 13 + k);
    }
    disk->media_type = row.media;
    return disk;
}

class RawUniform : public testing::TestWithParam<UniformRow> {};

TEST_P(RawUniform, IsExportedSlotBySlot) {
    const UniformRow& row = GetParam();
    DiskHolder disk = uniform_disk(row);
    // Interleaved, as such disks often are: written by record all the same.
    std::swap(disk->tracks[1].sectors[0], disk->tracks[1].sectors[2]);
    Bytes expected;
    for (int slot = 0; slot < row.slots; ++slot)
        for (int i = 0; i < row.sectors; ++i) {
            const int at = slot == 1 && (i == 0 || i == 2) ? 2 - i : i;
            const d88_sector& s = disk->tracks[slot].sectors[at];
            expected.insert(expected.end(), s.data, s.data + s.data_size);
        }
    const Written w = raw_of(disk.get());
    EXPECT_EQ(w.lines, Lines{});
    ASSERT_EQ(w.result, 0);
    EXPECT_TRUE(w.raw == expected);
    EXPECT_EQ(get_d88_disk_raw_size(disk.get()), static_cast<int32_t>(expected.size()));
    if (!row.floptool) return;

    if (kWindows) GTEST_SKIP() << kOnlyPosix << "floptool: the Linux build makes this comparison";
    const std::string floptool = find_program("floptool");
    if (floptool.empty()) D88_MISSING("floptool (Debian package mame-tools) is not installed");
    d88_image image{1, disk.get()};
    uint8_t* block = nullptr;
    int32_t size = 0;
    ASSERT_EQ(write_d88_image_to_buffer(&image, &block, &size), 0);
    TempDir dir;
    write_file(dir / "in.d88", Bytes(block, block + size));
    free_d88_buffer(block);
    const Outcome o =
        run_program(floptool, {"flopconvert", "d88", row.floptool, "in.d88", "out.img"}, dir.path());
    ASSERT_EQ(o.status, 0) << o.out << o.err;
    EXPECT_TRUE(read_file(dir / "out.img") == expected) << "floptool's raw image differs from the export";
}

const UniformRow kUniform[] = {
    {"Media2dOf9x512", D88_MEDIA_2D, 80, 9, 2, 1, false, "pc"},
    {"Media2ddOf16x256", D88_MEDIA_2DD, 160, 16, 1, 1, false, nullptr},
    {"Media1dOfOneSide", D88_MEDIA_1D, 40, 9, 2, 1, true, "pc"},
    {"RecordsFrom0", D88_MEDIA_2D, 80, 16, 1, 0, false, nullptr},
};

INSTANTIATE_TEST_SUITE_P(Raw, RawUniform, testing::ValuesIn(kUniform), RowName());

// A disk nearly uniform, past every type's tracks, is named against the uniform disk
// it follows furthest.
TEST(Raw, TheUniformDiskIsNamed) {
    const UniformRow mz{"", D88_MEDIA_2DD, 160, 16, 1, 1, false, nullptr};
    DiskHolder disk = uniform_disk(mz);
    disk->tracks[100].sectors[3].n = 2;
    EXPECT_EQ(
        raw_of(disk.get()).lines,
        Lines{"illegal data: [RAW             ] track 100 sector 3 ID = 32/00/04/02, a uniform disk has "
              "32/00/04/01"});
    disk = uniform_disk(mz);
    drop_track(*disk, 120);
    EXPECT_EQ(raw_of(disk.get()).lines,
              Lines{"illegal data: [RAW             ] track 120 is missing, which a uniform disk has"});
    disk = uniform_disk(mz);
    disk->tracks[7].sectors[0].h = 0;
    EXPECT_EQ(raw_of(disk.get()).lines,
              Lines{"illegal data: [RAW             ] track 7 sector 0 ID = 03/00/01/01, a uniform disk has "
                    "03/01/01/01"});
}

// A track whose sectors stand in another order (interleaved) is written by record, as
// a raw image holds it: the raw image is the one of the disk in the type's order, and
// importing it gives that disk, every byte of data kept. Rows: a type, and the order
// in which a track's sectors stand, as indexes into the type's order.
struct Interleaved {
    const char* name;
    int type;
    int slot;
    std::vector<int> order;
};

std::ostream& operator<<(std::ostream& os, const Interleaved& c) { return os << c.name; }

const Interleaved kInterleaved[] = {
    {"TwoSectorsSwapped", D88_TYPE_2D, 0, {0, 2, 1, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
    {"TwoToOne", D88_TYPE_2D, 33, {0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15}},
    {"Reversed", D88_TYPE_2HD, 100, {7, 6, 5, 4, 3, 2, 1, 0}},
    {"TheBootTrackOfRecords1And11To18", D88_TYPE_2HD9_R10, 0, {4, 0, 5, 1, 6, 2, 7, 3, 8}},
    {"ThreeToOne", D88_TYPE_2HD26, 7, {0,  9,  18, 1,  10, 19, 2,  11, 20, 3,  12, 21, 4,
                                       13, 22, 5,  14, 23, 6,  15, 24, 7,  16, 25, 8,  17}},
};

class RawInterleaved : public testing::TestWithParam<Interleaved> {};

TEST_P(RawInterleaved, IsWrittenByRecord) {
    const Interleaved& c = GetParam();
    const Bytes raw = pattern(static_cast<size_t>(get_d88_disk_type_info(c.type)->raw_size));
    DiskHolder disk = disk_from(raw, c.type);
    ASSERT_NE(disk, nullptr);
    d88_track& track = disk->tracks[c.slot];
    ASSERT_EQ(track.sector_count, static_cast<int32_t>(c.order.size()));
    std::vector<d88_sector> in_order(track.sectors, track.sectors + track.sector_count);
    for (size_t i = 0; i < c.order.size(); ++i) track.sectors[i] = in_order[static_cast<size_t>(c.order[i])];

    const Written w = raw_of(disk.get());
    EXPECT_EQ(w.lines, Lines{});
    ASSERT_EQ(w.result, 0);
    EXPECT_EQ(w.raw, raw);
    EXPECT_EQ(get_d88_disk_raw_size(disk.get()), static_cast<int32_t>(raw.size()));
    // Back in, the track stands in the type's order again, with the same data.
    const DiskHolder back = disk_from(w.raw, c.type);
    for (size_t i = 0; i < c.order.size(); ++i) {
        const d88_sector& s = back->tracks[c.slot].sectors[c.order[i]];
        EXPECT_EQ(s.r, track.sectors[i].r) << i;
        EXPECT_EQ(Bytes(s.data, s.data + s.data_size),
                  Bytes(track.sectors[i].data, track.sectors[i].data + track.sectors[i].data_size))
            << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Raw, RawInterleaved, testing::ValuesIn(kInterleaved), RowName());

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
