// HFE files: each type's disk written and checked by a decoder of the test's own (the
// header, the track list, the cells turned back into fields), by floptool where one of
// its raw formats holds the type, and by the library's reader, which must give the disk
// back; then the disks a raw image cannot hold (marks, CRC errors, FM, mixed sizes),
// the timing, the options and the refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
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
struct Found {
    int c, h, r, n;
    bool fm;
    bool id_ok;
    int mark;  // 0xFB, 0xF8, or 0 without a data field
    bool data_ok;
    Bytes data;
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

// MFM: bits in pairs (clock, data); FM at twice the rate: four cells a bit
// (clock, 0, data, 0).
std::string mfm_cells(uint8_t data, uint8_t missing = 0) {
    std::string s;
    int last = 0;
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

// Where each ID field's bytes start, and whether it is FM, in the order of the side.
std::vector<std::pair<size_t, bool>> id_fields(const std::string& cells, const std::string& mfm_id,
                                               const std::string& fm_id) {
    std::vector<std::pair<size_t, bool>> ids;
    for (const auto& [pattern, fm] : {std::pair{&mfm_id, false}, std::pair{&fm_id, true}})
        for (size_t at = cells.find(*pattern); at != std::string::npos; at = cells.find(*pattern, at + 1))
            ids.emplace_back(at + pattern->size(), fm);
    std::sort(ids.begin(), ids.end());
    return ids;
}

std::vector<Found> decode_cells(const std::string& cells) {
    const std::string a1 = mfm_cells(0xA1, 0x04);
    const std::string mfm_id = a1 + a1 + a1 + mfm_cells(0xFE),
                      fm_id = fm_cells(0x00, 0xFF) + fm_cells(0xFE, 0xC7);
    const std::vector<std::pair<size_t, bool>> ids = id_fields(cells, mfm_id, fm_id);
    std::vector<Found> found;
    for (size_t k = 0; k < ids.size(); ++k) {
        const auto [at, fm] = ids[k];
        Found s{};
        s.fm = fm;
        const Bytes id = read_bytes(cells, at, 6, fm);
        if (id.size() < 6) break;
        s.c = id[0], s.h = id[1], s.r = id[2], s.n = id[3];
        Bytes covered = fm ? Bytes{0xFE} : Bytes{0xA1, 0xA1, 0xA1, 0xFE};
        covered.insert(covered.end(), id.begin(), id.end());
        s.id_ok = crc_bits(covered) == 0;
        // The data field: a data mark before the next ID field.
        const size_t next_id = k + 1 < ids.size() ? ids[k + 1].first : cells.size();
        const std::string_view between = std::string_view(cells).substr(at, next_id - at);
        for (const uint8_t mark : {uint8_t{0xFB}, uint8_t{0xF8}}) {
            const std::string pattern =
                fm ? fm_cells(0x00, 0xFF) + fm_cells(mark, 0xC7) : a1 + a1 + a1 + mfm_cells(mark);
            const size_t d = between.find(pattern);
            if (d == std::string::npos) continue;
            s.mark = mark;
            const size_t size = size_t{128} << s.n;
            Bytes data = read_bytes(cells, at + d + pattern.size(), size + 2, fm);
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

DiskHolder read_back(const Bytes& hfe, Lines* printed = nullptr) {
    d88_disk* disk = nullptr;
    const Lines out = lines(capture_stdout(
        [&] { disk = read_d88_disk_from_hfe_buffer("HFE", hfe.data(), static_cast<int32_t>(hfe.size())); }));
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
    EXPECT_EQ(d.header.interface_mode, row.bit_rate == 500 ? 0x01 : 0x07);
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
        EXPECT_EQ((std::vector<int>{f.r, f.n, f.fm, f.id_ok, f.mark, f.data_ok}),
                  (std::vector<int>{e.r, e.n, e.fm, e.id_ok, e.mark, e.data_ok}))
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
// at 300 rpm, which reads its track at 416 kbit/s; and a 2D disk in one at 360 rpm.
TEST(Hfe, RpmInPlaceOfTheMedias) {
    DiskHolder disk = disk_of(D88_TYPE_2HD);
    d88_hfe_options options{};
    options.rpm = 300;
    const Written w = hfe_of(disk.get(), &options);
    ASSERT_EQ(w.result, 0);
    const Decoded d = decode(w.hfe);
    EXPECT_EQ(d.header.rpm, 300);
    EXPECT_EQ(d.header.bit_rate, 416);
    EXPECT_EQ(d.side_bytes[0], 20833);
    DiskHolder back = read_back(w.hfe);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(difference(disk.get(), back.get()), "");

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
    {"Revision", [](Bytes& b) { b[8] = 1; }, {"illegal data: HFE revision = 1"}},
    {"Sides", [](Bytes& b) { b[10] = 3; }, {"illegal data: HFE sides = 3"}},
    {"TrackList",
     [](Bytes& b) {
         b[0x12] = 0xFF;
         b[0x13] = 0xFF;
     },
     {"illegal data: HFE track list at 0x01FFFE00"}},
    {"Truncated",
     [](Bytes& b) { b.resize(b.size() - 1); },
     {"illegal data: HFE track 39 at 0x000EF200, 0x61A8 bytes"}},
    // A file that holds no sector is refused as an unformatted disk is refused as HFE.
    {"NoTrack", [](Bytes& b) { b[9] = 0; }, {"illegal data: [HFE             ] has no sectors"}},
    {"TracksOfNoMark",
     [](Bytes& b) { std::fill(b.begin() + 1024, b.end(), uint8_t{0}); },
     {"illegal data: [HFE             ] has no sectors"}},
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
