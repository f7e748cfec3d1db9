// HFE files: each type's disk written and checked by a decoder of the test's own (the
// header, the track list, the cells turned back into fields), by floptool where one of
// its raw formats holds the type, and by the library's reader, which must give the disk
// back; then the disks a raw image cannot hold (marks, CRC errors, FM, mixed sizes),
// the timing, the options and the refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "process.h"
#include "support.h"

using namespace d88test;

namespace {

// ---------------------------------------------------------------------------
// The test's own decoder, from the format's description: a 512-byte header, the
// track list at the block it names (offset in blocks, length in bytes), each track's
// data in 512-byte blocks of 256 bytes of side 0 and 256 of side 1, the first cell of
// each byte in its bit 0. It turns a side into a string of '0' and '1' and searches it
// for the marks' cell patterns.

struct Header {
    std::string signature;
    int revision, tracks, sides, encoding, bit_rate, rpm, interface_mode, list_block, write_allowed,
        single_step;
};

int le16(const Bytes& b, size_t at) { return b[at] | b[at + 1] << 8; }

Header header_of(const Bytes& f) {
    return {std::string(f.begin(), f.begin() + 8),
            f[8],
            f[9],
            f[10],
            f[11],
            le16(f, 12),
            le16(f, 14),
            f[16],
            le16(f, 18),
            f[20],
            f[21]};
}

// A field as decoded: the sector's ID, its data mark, and whether each CRC held.
// A missing mark is one with its top bit lost, after the sync a controller looks for.
struct Found {
    int c, h, r, n;
    bool fm;
    bool id_ok;
    int mark;  // 0xFB, 0xF8, lost 0x7B, 0x78, or 0 without a data field
    bool data_ok;
    Bytes data;
    int id_mark = 0xFE;  // or lost, 0x7E
};

uint16_t crc_bits(const Bytes& bytes) {  // bit by bit, MSB first, seed 0xFFFF
    uint16_t crc = 0xFFFF;
    for (uint8_t b : bytes)
        for (int i = 7; i >= 0; --i) {
            const bool top = (crc >> 15 & 1) != (b >> i & 1);
            crc = static_cast<uint16_t>(crc << 1);
            if (top) crc ^= 0x1021;
        }
    return crc;
}

std::string side_cells(const Bytes& f, size_t track_block, int side_bytes, int side) {
    std::string cells;
    for (int i = 0; i < side_bytes; ++i) {
        const uint8_t b = f[track_block * 512 + static_cast<size_t>(i / 256) * 512 +
                            static_cast<size_t>(side) * 256 + static_cast<size_t>(i % 256)];
        for (int k = 0; k < 8; ++k) cells += (b >> k & 1) ? '1' : '0';
    }
    return cells;
}

// MFM: bits in pairs (clock, data), after a last data bit; FM at twice the rate: four
// cells a bit (clock, 0, data, 0).
std::string mfm_cells(uint8_t data, uint8_t missing = 0, int last = 0) {
    std::string s;
    for (int i = 7; i >= 0; --i) {
        const int d = data >> i & 1;
        s += (d == 0 && last == 0 && !(missing >> i & 1)) ? '1' : '0';
        s += d ? '1' : '0';
        last = d;
    }
    return s;
}
std::string fm_cells(uint8_t data, uint8_t clock) {
    std::string s;
    for (int i = 7; i >= 0; --i) {
        s += (clock >> i & 1) ? "10" : "00";
        s += (data >> i & 1) ? "10" : "00";
    }
    return s;
}

Bytes read_bytes(const std::string& cells, size_t at, size_t count, bool fm) {
    Bytes out;
    const size_t per = fm ? 32 : 16, offset = fm ? 2 : 1, step = fm ? 4 : 2;
    for (size_t i = 0; i < count && at + (i + 1) * per <= cells.size(); ++i) {
        uint8_t b = 0;
        for (size_t k = 0; k < 8; ++k)
            b = static_cast<uint8_t>(b << 1 | (cells[at + i * per + offset + k * step] == '1'));
        out.push_back(b);
    }
    return out;
}

// The cells of a mark: in MFM after three A1 syncs with the clock of bit 2 missing, in
// FM after a 0x00 byte, with clock C7.
std::string mark_cells(uint8_t mark, bool fm) {
    const std::string a1 = mfm_cells(0xA1, 0x04);
    return fm ? fm_cells(0x00, 0xFF) + fm_cells(mark, 0xC7) : a1 + a1 + a1 + mfm_cells(mark, 0, 1);
}

struct IdField {
    size_t at;  // where its bytes start
    bool fm;
    int mark;
    bool operator<(const IdField& o) const { return at < o.at; }
};

// Each ID field, good or lost, in the order of the side.
std::vector<IdField> id_fields(const std::string& cells) {
    std::vector<IdField> ids;
    for (const bool fm : {false, true})
        for (const uint8_t mark : {uint8_t{0xFE}, uint8_t{0x7E}}) {
            const std::string pattern = mark_cells(mark, fm);
            for (size_t at = cells.find(pattern); at != std::string::npos; at = cells.find(pattern, at + 1))
                ids.push_back({at + pattern.size(), fm, mark});
        }
    std::sort(ids.begin(), ids.end());
    return ids;
}

std::vector<Found> decode_cells(const std::string& cells) {
    const std::vector<IdField> ids = id_fields(cells);
    std::vector<Found> found;
    for (size_t k = 0; k < ids.size(); ++k) {
        const IdField& field = ids[k];
        const bool fm = field.fm;
        Found s{};
        s.fm = fm;
        s.id_mark = field.mark;
        const Bytes id = read_bytes(cells, field.at, 6, fm);
        if (id.size() < 6) break;
        s.c = id[0], s.h = id[1], s.r = id[2], s.n = id[3];
        Bytes covered = fm ? Bytes{} : Bytes{0xA1, 0xA1, 0xA1};
        covered.push_back(static_cast<uint8_t>(field.mark));
        covered.insert(covered.end(), id.begin(), id.end());
        s.id_ok = crc_bits(covered) == 0;
        // The data field: the first data mark, good or lost, before the next ID field.
        const size_t next_id = k + 1 < ids.size() ? ids[k + 1].at : cells.size();
        const std::string_view between = std::string_view(cells).substr(field.at, next_id - field.at);
        size_t first = std::string::npos;
        for (const uint8_t mark : {uint8_t{0xFB}, uint8_t{0xF8}, uint8_t{0x7B}, uint8_t{0x78}}) {
            const std::string pattern = mark_cells(mark, fm);
            const size_t d = between.find(pattern);
            if (d == std::string::npos || d > first) continue;
            first = d;
            s.mark = mark;
            const size_t size = size_t{128} << s.n;
            Bytes data = read_bytes(cells, field.at + d + pattern.size(), size + 2, fm);
            Bytes all = fm ? Bytes{mark} : Bytes{0xA1, 0xA1, 0xA1, mark};
            all.insert(all.end(), data.begin(), data.end());
            s.data_ok = crc_bits(all) == 0;
            data.resize(std::min(data.size(), size));
            s.data = data;
        }
        found.push_back(s);
    }
    return found;
}

struct Decoded {
    Header header;
    std::vector<int> side_bytes;            // per cylinder
    std::vector<std::vector<Found>> sides;  // cylinder x 2 + side
};

Decoded decode(const Bytes& f) {
    Decoded d;
    d.header = header_of(f);
    for (int c = 0; c < d.header.tracks; ++c) {
        const size_t entry = static_cast<size_t>(d.header.list_block) * 512 + 4 * static_cast<size_t>(c);
        const auto block = static_cast<size_t>(le16(f, entry));
        const int side_bytes = le16(f, entry + 2) / 2;
        d.side_bytes.push_back(side_bytes);
        for (int k = 0; k < d.header.sides; ++k)
            d.sides.push_back(decode_cells(side_cells(f, block, side_bytes, k)));
    }
    return d;
}

// ---------------------------------------------------------------------------
// Library calls

struct DiskFree {
    void operator()(d88_disk* disk) const { free_d88_disk(disk, 1); }
};
using DiskHolder = std::unique_ptr<d88_disk, DiskFree>;

struct Written {
    int result = -1;
    Bytes hfe;
    Lines lines;
};

Written hfe_of(const d88_disk* disk, const d88_hfe_options* options = nullptr) {
    Written w;
    uint8_t* block = nullptr;
    int32_t size = 0;
    w.lines =
        lines(capture_stdout([&] { w.result = write_d88_disk_to_hfe_buffer(disk, options, &block, &size); }));
    if (w.result == 0) w.hfe.assign(block, block + size);
    free_d88_buffer(block);
    return w;
}

d88_hfe_settings settings() {
    d88_hfe_settings s{};
    s.size = sizeof s;
    return s;
}

Written hfe_with(const d88_disk* disk, const d88_hfe_settings* settings) {
    Written w;
    uint8_t* block = nullptr;
    int32_t size = 0;
    w.lines = lines(capture_stdout(
        [&] { w.result = write_d88_disk_to_hfe_buffer_settings(disk, settings, &block, &size); }));
    if (w.result == 0) w.hfe.assign(block, block + size);
    free_d88_buffer(block);
    return w;
}

DiskHolder read_back(const Bytes& hfe, Lines* printed = nullptr, const d88_hfe_settings* settings = nullptr) {
    d88_disk* disk = nullptr;
    const Lines out = lines(capture_stdout([&] {
        disk = read_d88_disk_from_hfe_buffer_settings("HFE", hfe.data(), static_cast<int32_t>(hfe.size()),
                                                      settings);
    }));
    if (printed) *printed = out;
    return DiskHolder(disk);
}

// Where two disks differ, as model_difference says; empty when they do not.
std::string difference(d88_disk* a, d88_disk* b) {
    const d88_image ia{1, a}, ib{1, b};
    return model_difference(ia, ib);
}

// Each sector's data a pattern of its own, so that a sector in the wrong place shows.
void fill(d88_disk* disk) {
    for (int t = 0; t < D88_MAX_TRACKS; ++t)
        for (int i = 0; disk->tracks[t].sectors && i < disk->tracks[t].sector_count; ++i) {
            d88_sector& s = disk->tracks[t].sectors[i];
            for (int k = 0; k < s.data_size; ++k) s.data[k] = static_cast<uint8_t>(t * 7 + i * 13 + k);
        }
}

DiskHolder disk_of(int type) {
    DiskHolder disk(create_d88_disk("HFE", type));
    fill(disk.get());
    return disk;
}

// ---------------------------------------------------------------------------
// The ten types

struct TypeRow {
    const char* name;
    int type;
    int bit_rate, rpm, side_bytes;
    const char* floptool;  // floptool's raw format that holds the type, or null
};

std::ostream& operator<<(std::ostream& os, const TypeRow& r) { return os << r.name; }

class HfeType : public testing::TestWithParam<TypeRow> {};

TEST_P(HfeType, DecoderFindsEverySectorWithTheTimingOfItsMedia) {
    const TypeRow& row = GetParam();
    DiskHolder disk = disk_of(row.type);
    const Written w = hfe_of(disk.get());
    ASSERT_EQ(w.result, 0);
    EXPECT_EQ(w.lines, Lines{});
    const Decoded d = decode(w.hfe);
    EXPECT_EQ(d.header.signature, "HXCPICFE");
    EXPECT_EQ(d.header.revision, 0);
    EXPECT_EQ(d.header.tracks, get_d88_disk_type_info(row.type)->cylinders);
    EXPECT_EQ(d.header.sides, 2);
    EXPECT_EQ(d.header.encoding, 0x00) << "ISO/IBM MFM";
    EXPECT_EQ(d.header.bit_rate, row.bit_rate);
    EXPECT_EQ(d.header.rpm, row.rpm);
    EXPECT_EQ(d.header.interface_mode, 0x07) << "generic Shugart, as the Japanese machines' drives";
    EXPECT_EQ(d.header.write_allowed, 0xFF);
    EXPECT_EQ(d.header.single_step, 0xFF);
    for (int bytes : d.side_bytes) ASSERT_EQ(bytes, row.side_bytes);
    for (int slot = 0; slot < D88_MAX_TRACKS; ++slot) {
        const d88_track& track = disk->tracks[slot];
        const std::vector<Found> none;
        const std::vector<Found>& found =
            slot < static_cast<int>(d.sides.size()) ? d.sides[static_cast<size_t>(slot)] : none;
        ASSERT_EQ(static_cast<int>(found.size()), track.sectors ? track.sector_count : 0) << "slot " << slot;
        for (int i = 0; track.sectors && i < track.sector_count; ++i) {
            const d88_sector& s = track.sectors[i];
            const Found& f = found[static_cast<size_t>(i)];
            EXPECT_EQ((std::vector<int>{f.c, f.h, f.r, f.n}), (std::vector<int>{s.c, s.h, s.r, s.n}));
            EXPECT_FALSE(f.fm);
            EXPECT_TRUE(f.id_ok && f.data_ok) << "slot " << slot << " sector " << i;
            EXPECT_EQ(f.mark, 0xFB);
            EXPECT_TRUE(f.data == Bytes(s.data, s.data + s.data_size)) << "slot " << slot << " sector " << i;
        }
    }
}

TEST_P(HfeType, ReaderGivesTheDiskBack) {
    DiskHolder disk = disk_of(GetParam().type);
    const Written w = hfe_of(disk.get());
    ASSERT_EQ(w.result, 0);
    Lines printed;
    DiskHolder back = read_back(w.hfe, &printed);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(printed, Lines{});
    EXPECT_EQ(difference(disk.get(), back.get()), "");
}

// floptool reads HFE files of more than 42 cylinders: a 2D disk goes out on 80.
class HfeFloptool : public testing::TestWithParam<TypeRow> {};

TEST_P(HfeFloptool, ReadsTheRawImage) {
    const TypeRow& row = GetParam();
    if (kWindows) GTEST_SKIP() << kOnlyPosix << "floptool: the Linux build makes this comparison";
    const std::string floptool = find_program("floptool");
    if (floptool.empty()) D88_MISSING("floptool (Debian package mame-tools) is not installed");
    DiskHolder disk = disk_of(row.type);
    d88_hfe_options options{};
    options.cylinders = std::max(get_d88_disk_type_info(row.type)->cylinders, 80);
    const Written w = hfe_of(disk.get(), &options);
    ASSERT_EQ(w.result, 0);
    uint8_t* block = nullptr;
    int32_t size = 0;
    ASSERT_EQ(write_d88_disk_to_raw_buffer(disk.get(), &block, &size), 0);
    const Bytes raw(block, block + size);
    free_d88_buffer(block);
    TempDir dir;
    write_file(dir / "in.hfe", w.hfe);
    const Outcome o =
        run_program(floptool, {"flopconvert", "hfe", row.floptool, "in.hfe", "out.raw"}, dir.path());
    ASSERT_EQ(o.status, 0) << o.out << o.err;
    EXPECT_TRUE(read_file(dir / "out.raw") == raw) << "floptool's raw image differs from the disk's";
}

const TypeRow kTypes[] = {
    {"Type0_2d", D88_TYPE_2D, 250, 300, 12500, "2d"},
    {"Type1_2dd", D88_TYPE_2DD, 250, 300, 12500, nullptr},
    {"Type2_2dd9", D88_TYPE_2DD9, 250, 300, 12500, "pc98"},
    {"Type3_2hd", D88_TYPE_2HD, 500, 360, 20833, "xdf"},
    {"Type4_2hd80", D88_TYPE_2HD80, 500, 360, 20833, nullptr},
    {"Type5_2hd9r10", D88_TYPE_2HD9_R10, 500, 300, 25000, nullptr},
    {"Type6_2hd9h80", D88_TYPE_2HD9_H80, 500, 300, 25000, nullptr},
    {"Type7_2hc", D88_TYPE_2HC, 500, 360, 20833, "pc98"},
    {"Type8_2hd18", D88_TYPE_2HD18, 500, 300, 25000, "pc"},
    {"Type9_2hd26", D88_TYPE_2HD26, 500, 360, 20833, nullptr},
};

INSTANTIATE_TEST_SUITE_P(Hfe, HfeType, testing::ValuesIn(kTypes), RowName());

// The types that one of floptool's raw formats holds.
std::vector<TypeRow> floptool_types() {
    std::vector<TypeRow> rows;
    std::copy_if(std::begin(kTypes), std::end(kTypes), std::back_inserter(rows),
                 [](const TypeRow& r) { return r.floptool != nullptr; });
    return rows;
}

INSTANTIATE_TEST_SUITE_P(Hfe, HfeFloptool, testing::ValuesIn(floptool_types()), RowName());

// ---------------------------------------------------------------------------
// What a raw image cannot hold: each row changes a 2D disk's first track, and both the
// decoder and the round trip must see it.

struct Special {
    const char* name;
    void (*change)(d88_disk&);
    // What the decoder must find in slot 0, sector by sector: mark, CRCs, FM.
    std::vector<Found> expected;
};

std::ostream& operator<<(std::ostream& os, const Special& r) { return os << r.name; }

// Track 0 of a 2D disk replaced by sectors of the given size codes and density.
void replace_track(d88_disk& disk, std::vector<uint8_t> records, std::vector<uint8_t> sizes,
                   uint8_t density) {
    d88_track& t = disk.tracks[0];
    free_sectors(t.sectors, t.sector_count);
    std::vector<uint8_t> codes(sizes);  // the constructor starts at 256 bytes; 128 is made after
    for (uint8_t& code : codes) code = std::max(code, uint8_t{1});
    t.sectors = create_d88_custom_sectors(0, 0, records.data(), codes.data(),
                                          static_cast<int32_t>(codes.size()), density);
    ASSERT_NE(t.sectors, nullptr);
    t.sector_count = static_cast<int32_t>(sizes.size());
    for (int i = 0; i < t.sector_count; ++i) {
        d88_sector& s = t.sectors[i];
        s.n = sizes[static_cast<size_t>(i)];
        s.data_size = static_cast<int16_t>(128 << s.n);
        for (int k = 0; k < s.data_size; ++k) s.data[k] = static_cast<uint8_t>(i * 31 + k);
    }
}

Found ok(int r, int n, bool fm = false, int mark = 0xFB) { return {0, 0, r, n, fm, true, mark, true, {}}; }

std::vector<Found> first_two(std::vector<Found> head) {
    for (int r = static_cast<int>(head.size()) + 1; r <= 16; ++r) head.push_back(ok(r, 1));
    return head;
}

const Special kSpecials[] = {
    {"DeletedMark",
     [](d88_disk& d) {
         d.tracks[0].sectors[1].deleted_mark = 0x10;
         d.tracks[0].sectors[1].status = 0x10;
     },
     first_two({ok(1, 1), ok(2, 1, false, 0xF8)})},
    {"DataCrcError", [](d88_disk& d) { d.tracks[0].sectors[0].status = 0xB0; },
     first_two({{0, 0, 1, 1, false, true, 0xFB, false, {}}})},
    {"IdCrcError", [](d88_disk& d) { d.tracks[0].sectors[2].status = 0xA0; },
     first_two({ok(1, 1), ok(2, 1), {0, 0, 3, 1, false, false, 0xFB, true, {}}})},
    {"FmTrack",
     [](d88_disk& d) {
         replace_track(d, {1, 2, 3, 4, 5, 6, 7, 8}, {0, 0, 0, 0, 0, 0, 0, 0}, 0x40);
     },
     {ok(1, 0, true), ok(2, 0, true), ok(3, 0, true), ok(4, 0, true), ok(5, 0, true), ok(6, 0, true),
      ok(7, 0, true), ok(8, 0, true)}},
    {"MixedSizes",
     [](d88_disk& d) {
         replace_track(d, {1, 2, 3, 4}, {3, 1, 2, 0}, 0x00);
     },
     {ok(1, 3), ok(2, 1), ok(3, 2), ok(4, 0)}},
    {"RecordsOutOfOrderAndTwice",
     [](d88_disk& d) {
         replace_track(d, {5, 1, 5, 2}, {1, 1, 1, 1}, 0x00);
     },
     {ok(5, 1), ok(1, 1), ok(5, 1), ok(2, 1)}},
    {"NoDataField",
     [](d88_disk& d) {
         d.tracks[0].sectors[0].status = 0xF0;
         std::free(d.tracks[0].sectors[0].data);
         d.tracks[0].sectors[0].data = nullptr;
         d.tracks[0].sectors[0].data_size = 0;
     },
     first_two({{0, 0, 1, 1, false, true, 0, false, {}}})},
    // Missing marks: the ID or the data field behind a mark with its top bit lost, the
    // data kept.
    {"NoIdMark", [](d88_disk& d) { d.tracks[0].sectors[1].status = 0xE0; },
     first_two({ok(1, 1), {0, 0, 2, 1, false, true, 0xFB, true, {}, 0x7E}})},
    {"NoDataMark", [](d88_disk& d) { d.tracks[0].sectors[0].status = 0xF0; },
     first_two({{0, 0, 1, 1, false, true, 0x7B, true, {}}})},
    {"NoDataMarkOfADeletedSector",
     [](d88_disk& d) {
         d.tracks[0].sectors[2].status = 0xF0;
         d.tracks[0].sectors[2].deleted_mark = 0x10;
     },
     first_two({ok(1, 1), ok(2, 1), {0, 0, 3, 1, false, true, 0x78, true, {}}})},
    {"NoMarksInFm",
     [](d88_disk& d) {
         replace_track(d, {1, 2, 3}, {0, 0, 0}, 0x40);
         d.tracks[0].sectors[0].status = 0xE0;
         d.tracks[0].sectors[1].status = 0xF0;
     },
     {{0, 0, 1, 0, true, true, 0xFB, true, {}, 0x7E},
      {0, 0, 2, 0, true, true, 0x7B, true, {}},
      ok(3, 0, true)}},
};

class HfeSpecial : public testing::TestWithParam<Special> {};

TEST_P(HfeSpecial, DecoderAndRoundTripAgree) {
    DiskHolder disk = disk_of(D88_TYPE_2D);
    GetParam().change(*disk);
    const Written w = hfe_of(disk.get());
    ASSERT_EQ(w.result, 0);
    EXPECT_EQ(w.lines, Lines{});
    const Decoded d = decode(w.hfe);
    const std::vector<Found>& found = d.sides[0];
    const std::vector<Found>& expected = GetParam().expected;
    ASSERT_EQ(found.size(), expected.size());
    for (size_t i = 0; i < found.size(); ++i) {
        const Found& f = found[i];
        const Found& e = expected[i];
        EXPECT_EQ((std::vector<int>{f.r, f.n, f.fm, f.id_mark, f.id_ok, f.mark, f.data_ok}),
                  (std::vector<int>{e.r, e.n, e.fm, e.id_mark, e.id_ok, e.mark, e.data_ok}))
            << "sector " << i;
        const d88_sector& s = disk->tracks[0].sectors[i];
        if (e.mark) {
            EXPECT_TRUE(f.data == Bytes(s.data, s.data + s.data_size)) << "sector " << i;
        }
    }
    DiskHolder back = read_back(w.hfe);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(difference(disk.get(), back.get()), "");
}

INSTANTIATE_TEST_SUITE_P(Hfe, HfeSpecial, testing::ValuesIn(kSpecials), RowName());

// Data longer than its size code says is written whole, and read back whole: the
// decoder's CRC over 128 << N bytes fails, the reader finds where it holds.
TEST(Hfe, DataLongerThanItsSizeCodeComesBackWhole) {
    DiskHolder disk = disk_of(D88_TYPE_2D);
    d88_sector& s = disk->tracks[0].sectors[0];
    std::free(s.data);
    s.data_size = 300;
    s.data = static_cast<uint8_t*>(std::malloc(300));
    for (int k = 0; k < 300; ++k) s.data[k] = static_cast<uint8_t>(k * 3);
    const Written w = hfe_of(disk.get());
    ASSERT_EQ(w.result, 0);
    EXPECT_FALSE(decode(w.hfe).sides[0][0].data_ok);
    DiskHolder back = read_back(w.hfe);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(difference(disk.get(), back.get()), "");
}

// A data CRC error stays one: the reader looks past 128 << N bytes for a longer field
// whose CRC holds, and the bytes after a wrong CRC (the gap and, after a track's last
// sector, the rest of the side) must never look like one. The CRC is linear, so after
// the inverted CRC its register holds the same value whatever the data, and 3,143 gap
// bytes of 0x4E bring it to zero: found by fuzzing, a last sector with status 0xB0 came
// back as 3,401 bytes without the status.
TEST(Hfe, DataCrcErrorStaysOneBeforeALongGap) {
    DiskHolder disk = disk_of(D88_TYPE_2D);
    for (int slot = 1; slot < D88_MAX_TRACKS; ++slot) {
        free_sectors(disk->tracks[slot].sectors, disk->tracks[slot].sector_count);
        disk->tracks[slot] = {};
    }
    replace_track(*disk, {1, 2}, {1, 1}, 0x00);  // the rest of the side, 5,000 bytes, follows the last
    disk->tracks[0].sectors[1].status = 0xB0;
    const Written w = hfe_of(disk.get());
    ASSERT_EQ(w.result, 0);
    EXPECT_FALSE(decode(w.hfe).sides[0][1].data_ok);
    DiskHolder back = read_back(w.hfe);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(difference(disk.get(), back.get()), "");
}

// ---------------------------------------------------------------------------
// Options and header fields

TEST(Hfe, OptionsSetTheHeader) {
    DiskHolder disk = disk_of(D88_TYPE_2D);
    disk->write_protect = D88_WRITE_PROTECTED;
    d88_hfe_options options{};
    options.double_step = 1;
    options.cylinders = 82;
    const Written w = hfe_of(disk.get(), &options);
    ASSERT_EQ(w.result, 0);
    EXPECT_EQ(w.lines, Lines{});
    const Decoded d = decode(w.hfe);
    EXPECT_EQ(d.header.tracks, 82);
    EXPECT_EQ(d.header.rpm, 300);
    EXPECT_EQ(d.header.bit_rate, 250);
    EXPECT_EQ(d.header.single_step, 0x00);
    EXPECT_EQ(d.header.write_allowed, 0x00);
    EXPECT_TRUE(d.sides[80].empty() && d.sides[163].empty()) << "the added cylinders are unformatted";
    DiskHolder back = read_back(w.hfe);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->write_protect, D88_WRITE_PROTECTED);
    EXPECT_EQ(back->media_type, D88_MEDIA_2D);
    EXPECT_EQ(difference(disk.get(), back.get()), "");
}

// The speed in place of the media's: a 2HD disk of eight 1024-byte sectors in a drive
// at 300 rpm, which reads its track at 416 kbit/s, a rate no controller reads, written
// only when forced; and a 2D disk in one at 360 rpm, at 300 kbit/s.
TEST(Hfe, RpmInPlaceOfTheMedias) {
    DiskHolder disk = disk_of(D88_TYPE_2HD);
    d88_hfe_settings forced = settings();
    forced.rpm = 300;
    forced.force = 1;
    const Written w = hfe_with(disk.get(), &forced);
    ASSERT_EQ(w.result, 0);
    EXPECT_EQ(w.lines,
              Lines{"[HFE             ] at 300 rpm is read at 416 kbit/s, which no controller reads"});
    const Decoded d = decode(w.hfe);
    EXPECT_EQ(d.header.rpm, 300);
    EXPECT_EQ(d.header.bit_rate, 416);
    EXPECT_EQ(d.side_bytes[0], 20833);
    DiskHolder back = read_back(w.hfe);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(difference(disk.get(), back.get()), "");

    d88_hfe_options options{};
    DiskHolder two_d = disk_of(D88_TYPE_2D);
    options.rpm = 360;
    const Written at360 = hfe_of(two_d.get(), &options);
    ASSERT_EQ(at360.result, 0);
    EXPECT_EQ(at360.lines, Lines{});
    const Decoded d360 = decode(at360.hfe);
    EXPECT_EQ(d360.header.rpm, 360);
    EXPECT_EQ(d360.header.bit_rate, 300);
    EXPECT_EQ(d360.side_bytes[0], 12500);
}

// A track of FM on track 0 alone names its encoding in the header's fields for it.
TEST(Hfe, FmTrackZeroHasItsOwnEncoding) {
    DiskHolder disk = disk_of(D88_TYPE_2D);
    replace_track(*disk, {1, 2, 3}, {0, 0, 0}, 0x40);
    const Written w = hfe_of(disk.get());
    ASSERT_EQ(w.result, 0);
    EXPECT_EQ(w.hfe[11], 0x00);
    EXPECT_EQ((Bytes{w.hfe[0x16], w.hfe[0x17], w.hfe[0x18], w.hfe[0x19]}), (Bytes{0x00, 0x02, 0xFF, 0xFF}));
}

struct Refusal {
    const char* name;
    int type;
    d88_hfe_options options;
    void (*change)(d88_disk&);
    int result;
    Lines lines;
};

std::ostream& operator<<(std::ostream& os, const Refusal& r) { return os << r.name; }

class HfeLines : public testing::TestWithParam<Refusal> {};

TEST_P(HfeLines, PrintsItsLines) {
    const Refusal& row = GetParam();
    DiskHolder disk = disk_of(row.type);
    if (row.change) row.change(*disk);
    const Written w = hfe_of(disk.get(), &row.options);
    EXPECT_EQ(w.result, row.result);
    EXPECT_EQ(w.lines, row.lines);
}

// Track 0 of 2D with more 256-byte sectors than the standard gap 3 leaves room for.
void sectors_of_256(d88_disk& d, int count) {
    std::vector<uint8_t> records, sizes(static_cast<size_t>(count), 1);
    for (int r = 1; r <= count; ++r) records.push_back(static_cast<uint8_t>(r));
    replace_track(d, records, sizes, 0x00);
}

const Refusal kRefusals[] = {
    {"TooFewCylinders",
     D88_TYPE_2D,
     {0, 0, 39},
     nullptr,
     -1,
     {"illegal parameter: cylinders = 39, the disk has 40 and HFE holds at most 255"}},
    {"TooManyCylinders",
     D88_TYPE_2D,
     {0, 0, 256},
     nullptr,
     -1,
     {"illegal parameter: cylinders = 256, the disk has 40 and HFE holds at most 255"}},
    {"Rpm", D88_TYPE_2D, {320, 0, 0}, nullptr, -1, {"illegal parameter: rpm = 320"}},
    {"TrackTooLong",
     D88_TYPE_2D,
     {},
     [](d88_disk& d) { sectors_of_256(d, 20); },
     -1,
     {"illegal data: [HFE             ] track 0 needs 13052 bytes of HFE track, one revolution holds 12500"}},
    {"ShorterGap",
     D88_TYPE_2D,
     {},
     [](d88_disk& d) { sectors_of_256(d, 17); },
     0,
     {"[HFE             ] track 0: gap 3 = 41 bytes, shorter than the standard 54"}},
    // Speeds at which no controller reads the track: 1.2 MB at 300 rpm, 1.44 MB at 360.
    {"RateNoControllerReadsOf1_2Mb",
     D88_TYPE_2HD,
     {300, 0, 0},
     nullptr,
     -1,
     {"illegal data: [HFE             ] at 300 rpm is read at 416 kbit/s, which no controller reads; rpm 360 "
      "fits, at 500 kbit/s"}},
    {"RateNoControllerReadsOf1_44Mb",
     D88_TYPE_2HD18,
     {360, 0, 0},
     nullptr,
     -1,
     {"illegal data: [HFE             ] at 360 rpm is read at 600 kbit/s, which no controller reads; rpm 300 "
      "fits, at 500 kbit/s"}},
};

INSTANTIATE_TEST_SUITE_P(Hfe, HfeLines, testing::ValuesIn(kRefusals), RowName());

// Each line's level and code: a shorter gap 3 is a note of a call that succeeds; a
// track that cannot fit, and a bad option, are errors that the last error keeps.
TEST(Hfe, LinesHaveTheirLevelsAndCodes) {
    std::vector<std::pair<int, int>> records;
    set_d88_record_handler(
        [](const d88_message* m, void* context) {
            static_cast<std::vector<std::pair<int, int>>*>(context)->emplace_back(m->level, m->code);
        },
        &records);
    DiskHolder disk = disk_of(D88_TYPE_2D);
    sectors_of_256(*disk, 17);
    uint8_t* block = nullptr;
    int32_t size = 0;
    EXPECT_EQ(write_d88_disk_to_hfe_buffer(disk.get(), nullptr, &block, &size), 0);
    free_d88_buffer(block);
    EXPECT_EQ(get_d88_last_error(), D88_ERROR_NONE);
    sectors_of_256(*disk, 20);
    EXPECT_EQ(write_d88_disk_to_hfe_buffer(disk.get(), nullptr, &block, &size), -1);
    EXPECT_EQ(get_d88_last_error(), D88_ERROR_REFUSED);
    const d88_hfe_options bad{320, 0, 0};
    EXPECT_EQ(write_d88_disk_to_hfe_buffer(disk.get(), &bad, &block, &size), -1);
    EXPECT_EQ(get_d88_last_error(), D88_ERROR_PARAMETER);
    const uint8_t nothing[512] = {};
    EXPECT_EQ(read_d88_disk_from_hfe_buffer(nullptr, nothing, sizeof nothing), nullptr);
    EXPECT_EQ(get_d88_last_error(), D88_ERROR_FORMAT);
    set_d88_record_handler(nullptr, nullptr);
    EXPECT_EQ(records, (std::vector<std::pair<int, int>>{{D88_LEVEL_NOTE, D88_ERROR_NONE},
                                                         {D88_LEVEL_ERROR, D88_ERROR_REFUSED},
                                                         {D88_LEVEL_ERROR, D88_ERROR_PARAMETER},
                                                         {D88_LEVEL_ERROR, D88_ERROR_FORMAT}}));
}

// ---------------------------------------------------------------------------
// Sides and the interface

// A disk of one side a slot, as 1D and 1DD disks hold their tracks: slot k is cylinder
// k, its IDs C = k, H = 0; sectors of 128 << n bytes, records 1 to count.
DiskHolder one_sided(uint8_t media, int cylinders, int count, uint8_t n) {
    DiskHolder disk(create_d88_disk("HFE", D88_TYPE_2D));
    for (d88_track& t : disk->tracks) {
        free_sectors(t.sectors, t.sector_count);
        t = {};
    }
    for (int c = 0; c < cylinders; ++c)
        disk->tracks[c] = {count, create_d88_sectors(static_cast<uint8_t>(c), 0, 1, n, count, 0)};
    disk->media_type = media;
    fill(disk.get());
    return disk;
}

struct SideRow {
    const char* name;
    uint8_t media;
    int slots;  // the disk's, from slot 0
    int sides;  // the setting: 0, 1 or 2
    int file_sides, file_cylinders;
    uint8_t media_back;  // as the reader takes the file
};

std::ostream& operator<<(std::ostream& os, const SideRow& r) { return os << r.name; }

class HfeSides : public testing::TestWithParam<SideRow> {};

// The decoder's side list is cylinder x sides + side, so its entry k is slot k in
// either order.
TEST_P(HfeSides, SlotsGoToTheirCylinders) {
    const SideRow& row = GetParam();
    DiskHolder disk = one_sided(row.media, row.slots, 9, 2);
    d88_hfe_settings set = settings();
    set.sides = row.sides;
    const Written w = hfe_with(disk.get(), &set);
    ASSERT_EQ(w.result, 0);
    EXPECT_EQ(w.lines, Lines{});
    const Decoded d = decode(w.hfe);
    EXPECT_EQ(d.header.sides, row.file_sides);
    EXPECT_EQ(d.header.tracks, row.file_cylinders);
    ASSERT_EQ(d.sides.size(), static_cast<size_t>(row.file_sides * row.file_cylinders));
    for (int slot = 0; slot < row.slots; ++slot) {
        const std::vector<Found>& found = d.sides[static_cast<size_t>(slot)];
        ASSERT_EQ(found.size(), 9u) << "slot " << slot;
        EXPECT_EQ(found[0].c, slot);
        EXPECT_TRUE(found[8].data_ok && found[8].data == Bytes(disk->tracks[slot].sectors[8].data,
                                                               disk->tracks[slot].sectors[8].data + 512));
    }
    DiskHolder back = read_back(w.hfe);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->media_type, row.media_back);
    back->media_type = disk->media_type;
    EXPECT_EQ(difference(disk.get(), back.get()), "");
}

const SideRow kSides[] = {
    {"Media1dOnOneSide", D88_MEDIA_1D, 40, 0, 1, 40, D88_MEDIA_1D},
    {"Media1ddOnOneSide", D88_MEDIA_1DD, 80, 0, 1, 80, D88_MEDIA_1DD},
    {"Media1dOnTwoSidesAsAsked", D88_MEDIA_1D, 40, 2, 2, 20, D88_MEDIA_2D},
    {"Media2dOnOneSideAsAsked", D88_MEDIA_2D, 80, 1, 1, 80, D88_MEDIA_1DD},
};

INSTANTIATE_TEST_SUITE_P(Hfe, HfeSides, testing::ValuesIn(kSides), RowName());

// floptool reads a one-sided file's cylinder k as slot k: a 1D disk of 9 x 512 comes
// out as PC cylinders of side 0, side 1 empty.
TEST(Hfe, FloptoolReadsOneSideSlotByCylinder) {
    if (kWindows) GTEST_SKIP() << kOnlyPosix << "floptool: the Linux build makes this comparison";
    const std::string floptool = find_program("floptool");
    if (floptool.empty()) D88_MISSING("floptool (Debian package mame-tools) is not installed");
    DiskHolder disk = one_sided(D88_MEDIA_1D, 40, 9, 2);
    d88_hfe_settings set = settings();
    set.cylinders = 80;
    const Written w = hfe_with(disk.get(), &set);
    ASSERT_EQ(w.result, 0);
    Bytes expected(80 * 2 * 9 * 512, 0);
    for (int c = 0; c < 40; ++c)
        for (int i = 0; i < 9; ++i) {
            const d88_sector& s = disk->tracks[c].sectors[i];
            std::copy_n(s.data, 512, expected.begin() + (c * 2 * 9 + i) * 512);
        }
    TempDir dir;
    write_file(dir / "in.hfe", w.hfe);
    const Outcome o = run_program(floptool, {"flopconvert", "hfe", "pc", "in.hfe", "out.img"}, dir.path());
    ASSERT_EQ(o.status, 0) << o.out << o.err;
    EXPECT_TRUE(read_file(dir / "out.img") == expected)
        << "floptool's PC image differs from the disk's slots";
}

// floptool cannot read a sector whose ID or data mark is missing, as a controller
// cannot: its bytes come out as zeros, and every other sector's as the disk holds them.
TEST(Hfe, FloptoolCannotReadMissingMarks) {
    if (kWindows) GTEST_SKIP() << kOnlyPosix << "floptool: the Linux build makes this comparison";
    const std::string floptool = find_program("floptool");
    if (floptool.empty()) D88_MISSING("floptool (Debian package mame-tools) is not installed");
    DiskHolder disk = disk_of(D88_TYPE_2D);
    disk->tracks[0].sectors[1].status = 0xE0;
    disk->tracks[3].sectors[7].status = 0xF0;
    d88_hfe_settings set = settings();
    set.cylinders = 80;
    const Written w = hfe_with(disk.get(), &set);
    ASSERT_EQ(w.result, 0);
    Bytes expected;
    for (int slot = 0; slot < 80; ++slot)
        for (int i = 0; i < 16; ++i) {
            const d88_sector& s = disk->tracks[slot].sectors[i];
            if (s.status == 0)
                expected.insert(expected.end(), s.data, s.data + 256);
            else
                expected.insert(expected.end(), 256, 0);
        }
    TempDir dir;
    write_file(dir / "in.hfe", w.hfe);
    const Outcome o = run_program(floptool, {"flopconvert", "hfe", "2d", "in.hfe", "out.2d"}, dir.path());
    ASSERT_EQ(o.status, 0) << o.out << o.err;
    EXPECT_TRUE(read_file(dir / "out.2d") == expected);
}

struct InterfaceRow {
    const char* name;
    int type;
    int rpm, interface_mode;
    int bit_rate, byte;
};

std::ostream& operator<<(std::ostream& os, const InterfaceRow& r) { return os << r.name; }

class HfeInterface : public testing::TestWithParam<InterfaceRow> {};

TEST_P(HfeInterface, IsTheDrivesOwn) {
    const InterfaceRow& row = GetParam();
    DiskHolder disk = disk_of(row.type);
    d88_hfe_settings set = settings();
    set.rpm = row.rpm;
    set.interface_mode = row.interface_mode;
    const Written w = hfe_with(disk.get(), &set);
    ASSERT_EQ(w.result, 0);
    const Header h = header_of(w.hfe);
    EXPECT_EQ(h.bit_rate, row.bit_rate);
    EXPECT_EQ(h.interface_mode, row.byte);
    DiskHolder back = read_back(w.hfe);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(difference(disk.get(), back.get()), "");
}

// The Japanese machines' drives are generic Shugart ones at every density; an IBM PC
// drive is of double density at 250 kbit/s, of high density above it.
const InterfaceRow kInterfaces[] = {
    {"ShugartOf2d", D88_TYPE_2D, 0, D88_HFE_SHUGART, 250, 0x07},
    {"ShugartOf2hd", D88_TYPE_2HD, 0, D88_HFE_SHUGART, 500, 0x07},
    {"ShugartOf1_44Mb", D88_TYPE_2HD18, 0, D88_HFE_SHUGART, 500, 0x07},
    {"ShugartOf2dAt360Rpm", D88_TYPE_2D, 360, D88_HFE_SHUGART, 300, 0x07},
    {"IbmPcOf2d", D88_TYPE_2DD9, 0, D88_HFE_IBM_PC, 250, 0x00},
    {"IbmPcOf2dAt360Rpm", D88_TYPE_2D, 360, D88_HFE_IBM_PC, 300, 0x01},
    {"IbmPcOf1_44Mb", D88_TYPE_2HD18, 0, D88_HFE_IBM_PC, 500, 0x01},
};

INSTANTIATE_TEST_SUITE_P(Hfe, HfeInterface, testing::ValuesIn(kInterfaces), RowName());

// The settings record by its size: a caller built before later fields passes a
// shorter one, whose missing fields read as 0; one built for a later library a longer
// one, taken where what this library does not know is 0. Values no disk makes right
// are refused by the writer and the reader alike.
TEST(Hfe, SettingsRecordsOfEachSize) {
    DiskHolder disk = disk_of(D88_TYPE_2D);
    struct Shorter {
        int32_t size, rpm, double_step, cylinders;
    } shorter{sizeof(Shorter), 360, 1, 82};
    const Written w = hfe_with(disk.get(), reinterpret_cast<const d88_hfe_settings*>(&shorter));
    ASSERT_EQ(w.result, 0);
    const Decoded d = decode(w.hfe);
    EXPECT_EQ(
        (std::vector<int>{d.header.rpm, d.header.single_step, d.header.tracks, d.header.interface_mode}),
        (std::vector<int>{360, 0x00, 82, 0x07}));

    struct Longer {
        d88_hfe_settings known;
        int32_t later[2];
    } longer{};
    longer.known.size = sizeof longer;
    longer.known.interface_mode = D88_HFE_IBM_PC;
    const Written taken = hfe_with(disk.get(), &longer.known);
    ASSERT_EQ(taken.result, 0);
    EXPECT_EQ(decode(taken.hfe).header.interface_mode, 0x00);
    longer.later[1] = 1;
    EXPECT_EQ(hfe_with(disk.get(), &longer.known).lines,
              Lines{"write_d88_disk_to_hfe_buffer_settings: illegal parameter"});
    d88_hfe_settings none = settings();
    none.size = 0;
    EXPECT_EQ(hfe_with(disk.get(), &none).lines,
              Lines{"write_d88_disk_to_hfe_buffer_settings: illegal parameter"});
    Lines printed;
    EXPECT_EQ(read_back(w.hfe, &printed, &none), nullptr);
    EXPECT_EQ(printed, Lines{"read_d88_disk_from_hfe_buffer_settings: illegal parameter"});

    d88_hfe_settings bad = settings();
    bad.sides = 3;
    EXPECT_EQ(hfe_with(disk.get(), &bad).lines, Lines{"illegal parameter: sides = 3"});
    EXPECT_EQ(read_back(w.hfe, &printed, &bad), nullptr);
    EXPECT_EQ(printed, Lines{"illegal parameter: sides = 3"});
    bad = settings();
    bad.interface_mode = 2;
    EXPECT_EQ(hfe_with(disk.get(), &bad).lines, Lines{"illegal parameter: interface mode = 2"});
}

// ---------------------------------------------------------------------------
// Files as other writers make them, built by the test from the bytes: each side's
// cells in the IBM formats, at each rate and encoding, with each cell as it is or
// twice as long; revisions, signatures, an unpadded end, flux without sectors.

// Cells of one side in order, as '0' and '1': FM or MFM, each cell followed by
// factor - 1 empty ones.
class TrackCells {
  public:
    TrackCells(bool fm, int factor) : fm_(fm), factor_(factor) {}
    // A byte: FM with its clock pattern; MFM with the clock of bit missing left out.
    void byte(uint8_t b, uint8_t fm_clock = 0xFF, int missing = -1) {
        for (int bit = 7; bit >= 0; --bit) {
            const int d = b >> bit & 1;
            put(fm_ ? fm_clock >> bit & 1 : bit != missing && d == 0 && last_ == 0);
            put(d);
            last_ = d;
        }
    }
    size_t bytes_worth() const { return cells.size() / (16 * static_cast<size_t>(factor_)); }
    std::string cells;

  private:
    void put(int cell) {
        cells += cell ? '1' : '0';
        cells.append(static_cast<size_t>(factor_ - 1), '0');
    }
    bool fm_;
    int factor_;
    int last_ = 0;
};

Bytes test_data(int c, int k, int r, int size) {
    Bytes b(static_cast<size_t>(size));
    for (int i = 0; i < size; ++i)
        b[static_cast<size_t>(i)] = static_cast<uint8_t>(c * 41 + k * 23 + r * 7 + i);
    return b;
}

inline constexpr int kTestSectors = 4;

// Side k of cylinder c: four sectors, records 1 to 4, of 128 bytes in FM and 256 in
// MFM, to fill side_bytes of HFE cells.
std::string test_side(bool fm, int factor, int c, int k, size_t side_bytes) {
    TrackCells t(fm, factor);
    const uint8_t gap = fm ? 0xFF : 0x4E;
    const auto field = [&](uint8_t mark, const Bytes& bytes) {
        for (int i = 0; i < (fm ? 6 : 12); ++i) t.byte(0x00);
        Bytes covered;
        for (int i = 0; !fm && i < 3; ++i) {
            t.byte(0xA1, 0xFF, 2);
            covered.push_back(0xA1);
        }
        t.byte(mark, 0xC7);
        covered.push_back(mark);
        for (const uint8_t b : bytes) t.byte(b);
        covered.insert(covered.end(), bytes.begin(), bytes.end());
        const uint16_t crc = crc_bits(covered);
        t.byte(static_cast<uint8_t>(crc >> 8));
        t.byte(static_cast<uint8_t>(crc));
    };
    for (int i = 0; i < 40; ++i) t.byte(gap);
    const uint8_t n = fm ? 0 : 1;
    for (int r = 1; r <= kTestSectors; ++r) {
        field(0xFE, {static_cast<uint8_t>(c), static_cast<uint8_t>(k), static_cast<uint8_t>(r), n});
        for (int i = 0; i < (fm ? 11 : 22); ++i) t.byte(gap);
        field(0xFB, test_data(c, k, r, 128 << n));
        for (int i = 0; i < (fm ? 27 : 54); ++i) t.byte(gap);
    }
    while ((t.bytes_worth() + 1) * 16 * static_cast<size_t>(factor) <= side_bytes * 8) t.byte(gap);
    t.cells.resize(side_bytes * 8, '0');
    return t.cells;
}

// MFM bytes that hold no mark and repeat nowhere: flux, but no sector.
std::string noise_side(size_t side_bytes) {
    TrackCells t(false, 1);
    for (size_t i = 0; t.cells.size() < side_bytes * 8; ++i) t.byte(static_cast<uint8_t>(i * 37 + i / 7));
    t.cells.resize(side_bytes * 8);
    return t.cells;
}

struct TestFile {
    std::string signature = "HXCPICFE";
    uint8_t revision = 0, encoding = 0x00;
    int bit_rate = 250, rpm = 300, sides = 2;
    bool fm = false;
    std::vector<std::vector<std::string>> cells;  // cylinder, side
    std::vector<std::vector<bool>> formatted;     // which sides hold the test's sectors
    size_t side_bytes() const { return static_cast<size_t>(bit_rate) * 15000 / static_cast<size_t>(rpm); }
    size_t blocks() const { return (side_bytes() + 255) / 256; }
    // Where byte i of a side lies in the file: tracks from block 2.
    size_t at(int c, int k, size_t i) const {
        return (2 + blocks() * static_cast<size_t>(c) + i / 256) * 512 + 256 * static_cast<size_t>(k) +
               i % 256;
    }
};

// Three cylinders of the test's sectors, each cell as it is or factor times as long.
TestFile test_file(bool fm, int factor, int bit_rate, int rpm, int sides = 2) {
    TestFile f;
    f.fm = fm;
    f.encoding = fm ? 0x02 : 0x00;
    f.bit_rate = bit_rate;
    f.rpm = rpm;
    f.sides = sides;
    for (int c = 0; c < 3; ++c) {
        f.cells.emplace_back();
        f.formatted.emplace_back();
        for (int k = 0; k < sides; ++k) {
            f.cells.back().push_back(test_side(fm, factor, c, k, f.side_bytes()));
            f.formatted.back().push_back(true);
        }
    }
    return f;
}

Bytes bytes_of(const TestFile& f) {
    const size_t cylinders = f.cells.size(), side_bytes = f.side_bytes();
    Bytes b((2 + f.blocks() * cylinders) * 512, 0);
    std::fill(b.begin(), b.begin() + 1024, uint8_t{0xFF});
    std::copy(f.signature.begin(), f.signature.end(), b.begin());
    b[8] = f.revision;
    b[9] = static_cast<uint8_t>(cylinders);
    b[10] = static_cast<uint8_t>(f.sides);
    b[11] = f.encoding;
    put16(b, 12, f.bit_rate);
    put16(b, 14, f.rpm);
    b[16] = 0x07;
    b[17] = 0x00;
    put16(b, 18, 1);
    for (size_t c = 0; c < cylinders; ++c) {
        put16(b, 512 + 4 * c, static_cast<int>(2 + f.blocks() * c));
        put16(b, 512 + 4 * c + 2, static_cast<int>(2 * side_bytes));
        for (size_t k = 0; k < f.cells[c].size(); ++k)
            for (size_t i = 0; i < side_bytes; ++i) {
                uint8_t v = 0;
                for (size_t bit = 0; bit < 8; ++bit)
                    if (f.cells[c][k][i * 8 + bit] == '1') v = static_cast<uint8_t>(v | 1u << bit);
                b[f.at(static_cast<int>(c), static_cast<int>(k), i)] = v;
            }
    }
    return b;
}

struct ImportRow {
    const char* name;
    std::function<TestFile()> file;
    std::function<void(const TestFile&, Bytes&)> change;  // after the bytes are made, or null
    int sides;                                            // the reading's setting
    int media;                                            // -1: refused
    Lines lines;
};

std::ostream& operator<<(std::ostream& os, const ImportRow& r) { return os << r.name; }

class HfeImport : public testing::TestWithParam<ImportRow> {};

// Every formatted side comes back in its slot, as the reading takes the sides, with
// its four sectors, their IDs and data, and FM's density; the rest of the slots empty.
TEST_P(HfeImport, ReadsTheFileAsItsHeaderSays) {
    const ImportRow& row = GetParam();
    const TestFile f = row.file();
    Bytes b = bytes_of(f);
    if (row.change) row.change(f, b);
    d88_hfe_settings set = settings();
    set.sides = row.sides;
    Lines printed;
    DiskHolder disk = read_back(b, &printed, &set);
    EXPECT_EQ(printed, row.lines);
    if (row.media < 0) {
        EXPECT_EQ(disk, nullptr);
        return;
    }
    ASSERT_NE(disk, nullptr);
    EXPECT_EQ(disk->media_type, row.media);
    const int reading = row.sides ? row.sides : f.sides;
    std::vector<bool> expected(D88_MAX_TRACKS, false);
    for (int c = 0; c < static_cast<int>(f.cells.size()); ++c)
        for (int k = 0; k < f.sides; ++k) {
            if (!f.formatted[static_cast<size_t>(c)][static_cast<size_t>(k)]) continue;
            const int slot = reading == 1 ? c : 2 * c + k;
            expected[static_cast<size_t>(slot)] = true;
            const d88_track& t = disk->tracks[slot];
            ASSERT_EQ(t.sector_count, kTestSectors) << "slot " << slot;
            for (int i = 0; i < kTestSectors; ++i) {
                const d88_sector& s = t.sectors[i];
                const int size = f.fm ? 128 : 256;
                EXPECT_EQ((std::vector<int>{s.c, s.h, s.r, s.n, s.density, s.status, s.data_size}),
                          (std::vector<int>{c, k, i + 1, f.fm ? 0 : 1, f.fm ? 0x40 : 0x00, 0, size}));
                EXPECT_TRUE(Bytes(s.data, s.data + s.data_size) == test_data(c, k, i + 1, size));
            }
        }
    for (int slot = 0; slot < D88_MAX_TRACKS; ++slot)
        if (!expected[static_cast<size_t>(slot)]) {
            EXPECT_EQ(disk->tracks[slot].sectors, nullptr) << "slot " << slot;
        }
}

TestFile mfm250() { return test_file(false, 1, 250, 300); }

// A side holding flux that is no track.
TestFile with_noise(TestFile f, int c, int k) {
    f.cells[static_cast<size_t>(c)][static_cast<size_t>(k)] = noise_side(f.side_bytes());
    f.formatted[static_cast<size_t>(c)][static_cast<size_t>(k)] = false;
    return f;
}

const ImportRow kImports[] = {
    {"Mfm250", mfm250, nullptr, 0, D88_MEDIA_2D, {}},
    {"Mfm300", [] { return test_file(false, 1, 300, 360); }, nullptr, 0, D88_MEDIA_2D, {}},
    {"Mfm500", [] { return test_file(false, 1, 500, 360); }, nullptr, 0, D88_MEDIA_2HD, {}},
    // A 250 kbit/s disk at 500, each cell twice as long: a 2D disk, not 2HD.
    {"Mfm500OfDoubledCells", [] { return test_file(false, 2, 500, 300); }, nullptr, 0, D88_MEDIA_2D, {}},
    // FM at 125 kbit/s with two cells a bit, as some writers store it; at 250 with
    // four, as the library does; FM of 8-inch disks at 250 kbit/s, two cells a bit.
    {"Fm125", [] { return test_file(true, 1, 125, 300); }, nullptr, 0, D88_MEDIA_2D, {}},
    {"Fm250OfDoubledCells", [] { return test_file(true, 2, 250, 300); }, nullptr, 0, D88_MEDIA_2D, {}},
    {"Fm250OfEightInchDisks", [] { return test_file(true, 1, 250, 360); }, nullptr, 0, D88_MEDIA_2HD, {}},
    {"Revision1",
     [] {
         TestFile f = mfm250();
         f.revision = 1;
         return f;
     },
     nullptr,
     0,
     D88_MEDIA_2D,
     {}},
    {"SignatureV3",
     [] {
         TestFile f = mfm250();
         f.signature = "HXCHFEV3";
         return f;
     },
     nullptr,
     0,
     D88_MEDIA_2D,
     {}},
    {"SignatureV3WithAnOpcode",
     [] {
         TestFile f = mfm250();
         f.signature = "HXCHFEV3";
         return f;
     },
     [](const TestFile& f, Bytes& b) { b[f.at(2, 1, 100)] = 0x8F; },
     0,
     -1,
     {"illegal data: HFE v3 track 2 side 1 at 0x0000C964: opcode 0x8F, which this reader does not decode"}},
    // The file may end after the last cell of cylinder 2's side 1: 12,500 bytes a side,
    // 212 in the last block.
    {"LastBlockUnpadded",
     mfm250,
     [](const TestFile& f, Bytes& b) { b.resize(f.at(2, 1, 12499) + 1); },
     0,
     D88_MEDIA_2D,
     {}},
    {"LastBlockCutShort",
     mfm250,
     [](const TestFile& f, Bytes& b) { b.resize(f.at(2, 1, 12499)); },
     0,
     -1,
     {"illegal data: HFE track 2 at 0x0000C800, 0x61A8 bytes"}},
    {"FluxWithoutASector",
     [] { return with_noise(mfm250(), 1, 0); },
     nullptr,
     0,
     D88_MEDIA_2D,
     {"[HFE             ] HFE track 1 side 0: flux, but no sector decoded"}},
    {"NoSector",
     [] {
         TestFile f = mfm250();
         for (int c = 0; c < 3; ++c)
             for (int k = 0; k < 2; ++k) f = with_noise(f, c, k);
         return f;
     },
     nullptr,
     0,
     -1,
     {"[HFE             ] HFE track 0 side 0: flux, but no sector decoded",
      "[HFE             ] HFE track 0 side 1: flux, but no sector decoded",
      "[HFE             ] HFE track 1 side 0: flux, but no sector decoded",
      "[HFE             ] HFE track 1 side 1: flux, but no sector decoded",
      "[HFE             ] HFE track 2 side 0: flux, but no sector decoded",
      "[HFE             ] HFE track 2 side 1: flux, but no sector decoded",
      "illegal data: no sector decoded in the HFE file (encoding 0x00, 250 kbit/s)"}},
    // One side: slot k is cylinder k, media 1D; or as asked, slot 2k.
    {"OneSide", [] { return test_file(false, 1, 250, 300, 1); }, nullptr, 0, D88_MEDIA_1D, {}},
    {"OneSideAsTwo", [] { return test_file(false, 1, 250, 300, 1); }, nullptr, 2, D88_MEDIA_2D, {}},
    {"TwoSidesAsOne",
     [] {
         TestFile f = mfm250();
         for (auto& cylinder : f.cells) cylinder[1].assign(cylinder[1].size(), '0');
         for (auto& cylinder : f.formatted) cylinder[1] = false;
         return f;
     },
     nullptr,
     1,
     D88_MEDIA_1D,
     {}},
    {"TwoSidesAsOneWithSectorsOnSide1",
     mfm250,
     nullptr,
     1,
     -1,
     {"illegal data: HFE track 0 side 1 holds sectors, which one side leaves out"}},
};

INSTANTIATE_TEST_SUITE_P(Hfe, HfeImport, testing::ValuesIn(kImports), RowName());

// ---------------------------------------------------------------------------
// The reader's refusals

struct Damage {
    const char* name;
    void (*change)(Bytes&);
    Lines lines;
};

std::ostream& operator<<(std::ostream& os, const Damage& r) { return os << r.name; }

class HfeDamage : public testing::TestWithParam<Damage> {};

TEST_P(HfeDamage, IsRefused) {
    DiskHolder disk = disk_of(D88_TYPE_2D);
    Bytes hfe = hfe_of(disk.get()).hfe;
    GetParam().change(hfe);
    Lines printed;
    EXPECT_EQ(read_back(hfe, &printed), nullptr);
    EXPECT_EQ(printed, GetParam().lines);
}

const Damage kDamages[] = {
    {"Signature", [](Bytes& b) { b[0] = 'h'; }, {"illegal data: not an HFE file"}},
    {"Short", [](Bytes& b) { b.resize(511); }, {"illegal data: not an HFE file"}},
    {"Sides", [](Bytes& b) { b[10] = 3; }, {"illegal data: HFE sides = 3"}},
    {"TrackList",
     [](Bytes& b) {
         b[0x12] = 0xFF;
         b[0x13] = 0xFF;
     },
     {"illegal data: HFE track list at 0x01FFFE00"}},
    // The last block may end after side 1's last byte, 256 + 212 bytes into it; not
    // before.
    {"Truncated",
     [](Bytes& b) { b.resize(b.size() - 512 + 256 + 212 - 1); },
     {"illegal data: HFE track 39 at 0x000EF200, 0x61A8 bytes"}},
    // A file that holds no sector is refused, never read as an empty disk.
    {"NoTrack",
     [](Bytes& b) { b[9] = 0; },
     {"illegal data: no sector decoded in the HFE file (encoding 0x00, 250 kbit/s)"}},
    {"TracksOfNoMark",
     [](Bytes& b) { std::fill(b.begin() + 1024, b.end(), uint8_t{0}); },
     {"illegal data: no sector decoded in the HFE file (encoding 0x00, 250 kbit/s)"}},
    {"RevisionPastTheLast", [](Bytes& b) { b[8] = 2; }, {"illegal data: HFE revision = 2"}},
};

INSTANTIATE_TEST_SUITE_P(Hfe, HfeDamage, testing::ValuesIn(kDamages), RowName());

// An HFE file whose cylinders all point at one 64 KB track of back-to-back ID and
// data marks, each ID of size code 7: every data field reads 16 KB, round the track,
// so that each cylinder names some 40 MB. The reader stops where the disk passes
// twice the file.
Bytes hfe_bomb(int cylinders) {
    constexpr size_t kSideBytes = 0x7FFF, kBlocks = 128;
    const std::string a1 = mfm_cells(0xA1, 0x04);
    std::string pair = a1 + a1 + a1;
    for (const int b : {0xFE, 0x00, 0x00, 0x01, 0x07, 0x00, 0x00}) pair += mfm_cells(static_cast<uint8_t>(b));
    pair += a1 + a1 + a1 + mfm_cells(0xFB);
    std::string cells;
    while (cells.size() + pair.size() <= kSideBytes * 8) cells += pair;
    cells.resize(kSideBytes * 8, '0');
    Bytes side(kBlocks * 256);
    for (size_t i = 0; i < cells.size(); ++i)
        if (cells[i] == '1') side[i / 8] |= static_cast<uint8_t>(1u << (i % 8));
    Bytes f(512 * (2 + kBlocks), 0xFF);
    std::memcpy(f.data(), "HXCPICFE", 8);
    f[8] = 0;
    f[9] = static_cast<uint8_t>(cylinders);
    f[10] = 2;
    f[11] = 0;  // MFM
    put16(f, 12, 250);
    put16(f, 14, 300);
    put16(f, 18, 1);
    for (int c = 0; c < cylinders; ++c) {
        put16(f, 512 + 4 * static_cast<size_t>(c), 2);
        put16(f, 512 + 4 * static_cast<size_t>(c) + 2, static_cast<int>(2 * kSideBytes));
    }
    for (size_t b = 0; b < kBlocks; ++b)
        for (size_t k = 0; k < 2; ++k)
            std::memcpy(f.data() + 512 * (2 + b) + 256 * k, side.data() + 256 * b, 256);
    return f;
}

TEST(Hfe, WhatTheTracksComeToIsBoundedByTheFile) {
    for (const int cylinders : {1, 82}) {
        SCOPED_TRACE(cylinders);
        const Bytes bomb = hfe_bomb(cylinders);
        ASSERT_EQ(bomb.size(), 66560u);
        Lines printed;
        EXPECT_EQ(read_back(bomb, &printed), nullptr);
        EXPECT_EQ(printed, Lines{"illegal data: [HFE             ] track 0: the disk comes to more than "
                                 "0x00020800 bytes, twice the HFE file's"});
    }
}

}  // namespace
