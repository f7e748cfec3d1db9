// The reader: message chains for every fault a file can hold, layout rules, the file load.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>

#include "support.h"

using namespace d88test;
namespace offset = d88::offset;

namespace {

// The disk arrives by value, so change works on a private copy and a table row can build a disk
// and spoil it in one expression.
Bytes with(Bytes b, const std::function<void(Bytes&)>& change) {
    change(b);
    return b;
}

size_t entry(int slot) { return offset::track_entry(static_cast<size_t>(slot)); }
constexpr size_t kSector1 = 688 + 272;  // second sector header of the standard disk

// Points slot at a track of its own at the end of the disk, whose first header has a
// count of 0 and other bytes set: a fault.
void bad_track_at(Bytes& b, int slot) {
    // The entry has to be taken before the resize, while the size is still the position at which
    // the new header will begin.
    put32(b, entry(slot), static_cast<int>(b.size()));
    b.resize(b.size() + D88_SECTOR_HEADER_SIZE, 0);
    // An all-zero header is an empty slot and no fault, as RegionLayoutRules shows. One set byte
    // with the count still 0 turns it into the fault that reads "# of sectors = 0".
    b.back() = 1;
    // The size field must grow with the data. Left at the old size it would equal the new entry,
    // and the disk would fail on the track offset before the header was read, as in
    // EntryAtTheDiskSize.
    put32(b, offset::disk_size, static_cast<int>(b.size()));
}

// One row: the bytes of a file, what reading them returns (the number of disks, or -1) and the
// exact lines printed, from the innermost fault outwards. The bytes come from a function, so an
// image is built when its own test runs; those with 400 sectors take 13 MB and more.
struct ChainCase {
    const char* name;
    std::function<Bytes()> bytes;
    int result;
    Lines lines;
};

std::ostream& operator<<(std::ostream& os, const ChainCase& c) { return os << c.name; }

// Rows that change the standard disk start from 1232 (0x4D0) bytes. A size field of 1233 therefore
// runs one byte past the data, and an entry of 0x4D0 points just past the last byte. The whole
// output is compared, so an extra line fails a row as a missing one does.
const ChainCase kChains[] = {
    {"TooShortIsIgnored", [] { return Bytes(100); }, 0, {"data size too short ... garbage? ... ignored"}},
    {"Exactly672WithoutTracks",
     [] { return with(Bytes(672), [](Bytes& b) { put32(b, offset::disk_size, 672); }); },
     1,
     {}},
    {"Exactly672WithAnEntry",
     [] {
         return with(Bytes(672), [](Bytes& b) {
             std::memcpy(b.data(), "TEST", 4);
             put32(b, offset::disk_size, 672);
             put32(b, entry(5), 0x2A0);
         });
     },
     -1,
     {"illegal data: [TEST] track 5 offset = 0x000002A0", "read disk 1 error"}},
    {"TwoDisksThenGarbage",
     [] {
         return concat({standard_disk(), standard_disk(), Bytes(100, 7)});
     },
     2,
     {"data size too short ... garbage? ... ignored"}},
    {"DiskSizeBeyondTheData",
     [] { return with(standard_disk(), [](Bytes& b) { put32(b, offset::disk_size, 1233); }); },
     -1,
     {"illegal data: [TEST] disk size = 0x000004D1", "read disk 1 error"}},
    {"DiskSizeBelow672",
     [] { return with(standard_disk(), [](Bytes& b) { put32(b, offset::disk_size, 671); }); },
     -1,
     {"illegal data: [TEST] disk size = 0x0000029F", "read disk 1 error"}},
    {"NegativeDiskSize",
     [] { return with(standard_disk(), [](Bytes& b) { put32(b, offset::disk_size, INT32_MIN); }); },
     -1,
     {"illegal data: [TEST] disk size = 0x80000000", "read disk 1 error"}},
    {"WriteProtect01",
     [] { return with(standard_disk(), [](Bytes& b) { b[offset::write_protect] = 1; }); },
     -1,
     {"illegal data: [TEST] write protect flag = 0x01", "read disk 1 error"}},
    {"WriteProtect10",
     [] { return with(standard_disk(), [](Bytes& b) { b[offset::write_protect] = 0x10; }); },
     1,
     {}},
    {"MediaType30",
     [] { return with(standard_disk(), [](Bytes& b) { b[offset::media_type] = 0x30; }); },
     -1,
     {"illegal data: [TEST] disk type = 0x30", "read disk 1 error"}},
    {"MediaType2DDAnd2HD",
     [] {
         return concat({with(standard_disk(), [](Bytes& b) { b[offset::media_type] = 0x10; }),
                        with(standard_disk(), [](Bytes& b) { b[offset::media_type] = 0x20; })});
     },
     2,
     {}},
    {"EntryBetweenShortAndStandard",
     [] { return with(standard_disk(), [](Bytes& b) { put32(b, entry(1), 0x2A5); }); },
     -1,
     {"illegal data: [TEST] track 1 offset = 0x000002A5", "read disk 1 error"}},
    {"EntryAtTheDiskSize",
     [] { return with(standard_disk(), [](Bytes& b) { put32(b, entry(1), 0x4D0); }); },
     -1,
     {"illegal data: [TEST] track 1 offset = 0x000004D0", "read disk 1 error"}},
    {"ShortMarkerInSlot160",
     [] { return with(standard_disk(), [](Bytes& b) { put32(b, entry(160), 0x2A0); }); },
     -1,
     {"illegal data: [TEST] track 160 offset = 0x000002A0", "read disk 1 error"}},
    {"EntryInSlot163BeyondTheDisk",
     [] { return with(standard_disk(), [](Bytes& b) { put32(b, entry(163), 0x4D0); }); },
     -1,
     {"illegal data: [TEST] track 163 offset = 0x000004D0", "read disk 1 error"}},
    {"NegativeEntry",
     [] { return with(standard_disk(), [](Bytes& b) { put32(b, entry(2), -1); }); },
     -1,
     {"illegal data: [TEST] track 2 offset = 0xFFFFFFFF", "read disk 1 error"}},
    {"FirstInvalidEntryIsReported",
     [] {
         return with(standard_disk(), [](Bytes& b) {
             // Slot 3 is spoiled before slot 1, so the expected message about slot 1 comes from
             // the order of the table and not from the order of these writes. Both offsets, 256
             // and 257, lie inside the header.
             put32(b, entry(3), 0x100);
             put32(b, entry(1), 0x101);
         });
     },
     -1,
     {"illegal data: [TEST] track 1 offset = 0x00000101", "read disk 1 error"}},
    {"CountZeroWithOtherBytesSet",
     [] { return with(standard_disk(), [](Bytes& b) { put16(b, 688 + offset::sector_count, 0); }); },
     -1,
     {"illegal data: # of sectors = 0", "read track 0 error [TEST]", "read disk 1 error"}},
    {"DataRunsPastTheRegion",
     [] { return with(standard_disk(), [](Bytes& b) { put16(b, kSector1 + offset::data_size, 300); }); },
     -1,
     {"data error: data size(0x000004D0) < offset(0x000003C0) + 0x10 + sector size(0x012C)",
      "read sector 1 error", "read track 0 error [TEST]", "read disk 1 error"}},
    {"CountAsksForMoreAndTheRegionEndsExactly",
     [] { return with(standard_disk(), [](Bytes& b) { put16(b, 688 + offset::sector_count, 3); }); },
     -1,
     {"data error: data size(0x000004D0) < offset(0x000004D0)", "read sector 2 error",
      "read track 0 error [TEST]", "read disk 1 error"}},
    {"CountAsksForMoreAndFewerThan16BytesRemain",
     [] {
         return with(standard_disk(), [](Bytes& b) {
             put16(b, 688 + offset::sector_count, 3);
             // Eight more bytes bring the disk to 1240 (0x4D8). The third header begins inside the
             // data but needs 16 bytes, so the message stops at the offset and names no sector
             // size.
             b.resize(b.size() + 8, 0xAA);
             put32(b, offset::disk_size, static_cast<int>(b.size()));
         });
     },
     -1,
     {"data error: data size(0x000004D8) < offset(0x000004D0)", "read sector 2 error",
      "read track 0 error [TEST]", "read disk 1 error"}},
    {"NegativeDataSize",
     [] { return with(standard_disk(), [](Bytes& b) { put16(b, 688 + offset::data_size, 0x8000); }); },
     -1,
     {"illegal data: sector size = 0x8000", "read sector 0 error", "read track 0 error [TEST]",
      "read disk 1 error"}},
    {"LargestNegativeDataSize",
     [] { return with(standard_disk(), [](Bytes& b) { put16(b, kSector1 + offset::data_size, 0xFFFF); }); },
     -1,
     {"illegal data: sector size = 0xFFFF", "read sector 1 error", "read track 0 error [TEST]",
      "read disk 1 error"}},
    {"NameOf17BytesWithoutNul",
     [] {
         return with(standard_disk(), [](Bytes& b) {
             std::memcpy(b.data(), "ABCDEFGHIJKLMNOPQ", 17);
             b[offset::reserved] = 'Z';  // must not be printed
             b[offset::write_protect] = 1;
         });
     },
     -1,
     {"illegal data: [ABCDEFGHIJKLMNOPQ] write protect flag = 0x01", "read disk 1 error"}},
    // A name cannot break its line or reach the terminal as a control sequence; bytes
    // of 0x80 and above are kept, so that Shift-JIS names read.
    {"ControlBytesInTheNameAreShownAsHex",
     [] {
         return with(standard_disk(), [](Bytes& b) {
             // Eleven bytes, without the literal's NUL. The newline, ESC, DEL and 0x01 come out as
             // \x0A, \x1B, \x7F and \x01, while "[2J" stays as it is because without its ESC it is
             // plain text.
             std::memcpy(b.data(), "A\nB\x1B[2J\x7F\x01 Z", 11);
             b[offset::write_protect] = 1;
         });
     },
     -1,
     {"illegal data: [A\\x0AB\\x1B[2J\\x7F\\x01 Z] write protect flag = 0x01", "read disk 1 error"}},
    // Names in messages are decoded from Shift-JIS, as d88 list shows them: a Japanese
    // name reads on a UTF-8 terminal, and what does not decode is escaped.
    {"ShiftJisNameIsDecoded",
     [] {
         return with(standard_disk(), [](Bytes& b) {
             std::memcpy(b.data(), "\x83\x76\x83\x8C\x83\x43", 7);
             b[offset::media_type] = 0x30;
         });
     },
     -1,
     {"illegal data: [\u30D7\u30EC\u30A4] disk type = 0x30", "read disk 1 error"}},
    {"HalfWidthNameWithAControlByte",
     [] {
         return with(standard_disk(), [](Bytes& b) {
             std::memcpy(b.data(), "\xC3\xBD\xC4\x1B", 5);
             b[offset::media_type] = 0x30;
         });
     },
     -1,
     {"illegal data: [\uFF83\uFF7D\uFF84\\x1B] disk type = 0x30", "read disk 1 error"}},
    // UTF-8 C1 controls (CSI 2J, a title set) are Shift-JIS katakana and lead bytes:
    // what they would be on a UTF-8 terminal never reaches it.
    {"Utf8C1ControlsInAName",
     [] {
         return with(standard_disk(), [](Bytes& b) {
             // 0xC2 is a katakana of its own. 0x9B could lead a pair, but the 0x32 behind it is no
             // trail byte, so 0x9B is escaped and 0x32 is read again as the digit 2. The same
             // happens with 0x9D before 0x30, and the last 0x9C meets the NUL that ends the name.
             std::memcpy(b.data(), "\xC2\x9B\x32\x4A\xC2\x9D\x30\x3B\xC2\x9C", 11);
             b[offset::media_type] = 0x30;
         });
     },
     -1,
     {"illegal data: [\uFF82\\x9B2J\uFF82\\x9D0;\uFF82\\x9C] disk type = 0x30", "read disk 1 error"}},
    // The last disk of the file ends 8 bytes after its track's offset: the header
    // cannot fit, and nothing past the data is read (the vector is exactly sized).
    {"TrackRegionShorterThanAHeader",
     [] {
         Bytes b(688 + 8, 0);
         std::memcpy(b.data(), "TEST", 4);
         put32(b, offset::disk_size, 688 + 8);
         // 688 is below the disk size of 696, so the table check passes and the fault falls to the
         // sector, which has 8 of the 16 bytes a header needs.
         put32(b, entry(0), 688);
         return b;
     },
     -1,
     {"data error: data size(0x000002B8) < offset(0x000002B0)", "read sector 0 error",
      "read track 0 error [TEST]", "read disk 1 error"}},
    {"ThirdDiskFails",
     [] {
         return concat({standard_disk(), standard_disk(),
                        with(standard_disk("THIRD"), [](Bytes& b) { b[offset::write_protect] = 2; })});
     },
     -1,
     {"illegal data: [THIRD] write protect flag = 0x02", "read disk 3 error"}},
    // What the copies of the tracks come to, as the writer would lay the image out
    // (688 for each disk, 16 plus the data size for each sector of each track read,
    // counted in slot order), may not pass twice the file's size. One track of 400
    // sectors (13,113,200 bytes) named by all 164 slots passes it at the third slot.
    {"ATrackNamedByEverySlotPassesTwiceTheFileSize",
     [] { return shared_track_disk("BOMB", 400, 164); },
     -1,
     {"illegal data: image size = 0x02584900", "read track 2 error [BOMB]", "read disk 1 error"}},
    {"TwoSlotsOfOneTrackAreWithinIt", [] { return shared_track_disk("PAIR", 400, 2); }, 1, {}},
    // A fault in an earlier slot is reported first, one in a later slot not at all.
    {"AFaultInAnEarlierSlotComesFirst",
     [] { return with(shared_track_disk("BOMB", 500, 164), [](Bytes& b) { bad_track_at(b, 1); }); },
     -1,
     {"illegal data: # of sectors = 0", "read track 1 error [BOMB]", "read disk 1 error"}},
    {"AFaultInALaterSlotIsNotReached",
     [] { return with(shared_track_disk("BOMB", 500, 164), [](Bytes& b) { bad_track_at(b, 140); }); },
     -1,
     {"illegal data: image size = 0x02EE5A94", "read track 2 error [BOMB]", "read disk 1 error"}},
    // The total is the image's: the first disk counts too. Alone, the second disk's
    // four slots of one track would be within twice the file's size.
    {"TheLimitCountsEveryDiskBefore",
     [] {
         // The track in each disk is 13,113,200 bytes and the file 26,227,776, so the limit is
         // 52,455,552. The first disk comes to 13,113,888. With the second header and three tracks
         // the total is 52,454,176, still within; the fourth, slot 3, brings it to 65,567,376, or
         // 0x03E87A90.
         return concat({shared_track_disk("FIRST", 400, 1), shared_track_disk("SECOND", 400, 4)});
     },
     -1,
     {"illegal data: image size = 0x03E87A90", "read track 3 error [SECOND]", "read disk 2 error"}},
    // A 672-byte disk that is not the last: its 160-entry table stops before the
    // next disk's name.
    {"Disk672FollowedByAnother",
     [] {
         // The bytes where slots 160 to 163 would lie belong to the next disk's name. Read as a
         // little-endian entry, NEXT would be the offset 0x5458454E, and this disk without tracks
         // would fail.
         return concat(
             {with(Bytes(672), [](Bytes& b) { put32(b, offset::disk_size, 672); }), standard_disk("NEXT")});
     },
     2,
     {}},
};

class Chains : public testing::TestWithParam<ChainCase> {};

TEST_P(Chains, PrintTheChainAndLeaveTheImageEmptyOnFailure) {
    const ChainCase& c = GetParam();
    Image read(c.bytes());
    EXPECT_EQ(read.result, c.result);
    EXPECT_EQ(read.lines, c.lines);
    // A failure must leave nothing of the disks read before it: ThirdDiskFails has two good ones
    // by then, and a caller must still find a count of 0 and no list.
    if (c.result < 0) {
        EXPECT_EQ(read.image.count, 0);
        EXPECT_EQ(read.image.disks, nullptr);
    } else {
        EXPECT_EQ(read.image.count, c.result);
    }
}

INSTANTIATE_TEST_SUITE_P(Reader, Chains, testing::ValuesIn(kChains), RowName());

// Every length of a disk cut short, its size field set to the cut: the outcome is
// decided by where the cut falls in the track of two 272-byte sectors.
TEST(Reader, EveryCutOfATrackFailsAtTheRightSectorWithTheRightLine) {
    const Bytes full = standard_disk();
    for (int cut = 672; cut < static_cast<int>(full.size()); ++cut) {
        // A vector of exactly cut bytes, not a short size over the full buffer, so a read past the
        // cut is a read outside the vector.
        Bytes b(full.begin(), full.begin() + cut);
        // With the old size of 1232 the disk would be refused for its size field, and the cut
        // track would not be reached.
        put32(b, offset::disk_size, cut);
        Image r(b);
        // 672 itself is left out because it is a full 160-entry header; 673 to 687 are neither
        // that nor the 688 of the long one, and the reader returns 0 disks without an error.
        if (cut > 672 && cut < 688) {  // too short for any disk at the end of the data
            EXPECT_EQ(r.result, 0) << cut;
            EXPECT_EQ(r.lines, Lines{"data size too short ... garbage? ... ignored"}) << cut;
            continue;
        }
        Lines expected;
        // Here cut is 672 or 688. Entry 0 is 688 (0x2B0), and an offset has to be below the disk
        // size, so even 688 fails on the table and not on the sector.
        if (cut <= 688) {  // the track's offset is no longer inside the disk
            expected = {"illegal data: [TEST] track 0 offset = 0x000002B0", "read disk 1 error"};
        } else {
            // A cut at 1000 is 312 bytes into the track: sector 1, with 40 bytes left of it, its
            // header at 960. The expected line then reads data size 0x000003E8, offset 0x000003C0.
            // A cut at 960 is sector 1 as well, with nothing left.
            const int into = cut - 688, sector = into / 272, left = into % 272;
            const int offset = 688 + sector * 272;
            // A cut at a sector's start leaves a header that begins at the region's end.
            char line[160];
            // With fewer than 16 bytes the header itself does not fit, so the sector size is
            // unknown and the line ends at the offset. From 16 on the header can be read, and it
            // is the 256 data bytes that run out.
            if (left < 16)
                std::snprintf(line, sizeof line, "data error: data size(0x%08X) < offset(0x%08X)", cut,
                              offset);
            else
                std::snprintf(line, sizeof line,
                              "data error: data size(0x%08X) < offset(0x%08X) + 0x10 + sector size(0x0100)",
                              cut, offset);
            // Faults are reported from the inside out: cause, sector, track, disk. Sectors count
            // from 0 and tracks are named by slot, but disks count from 1.
            expected.push_back(line);
            expected.push_back("read sector " + std::to_string(sector) + " error");
            expected.push_back("read track 0 error [TEST]");
            expected.push_back("read disk 1 error");
        }
        EXPECT_EQ(r.result, -1) << cut;
        EXPECT_EQ(r.lines, expected) << cut;
        EXPECT_EQ(r.image.disks, nullptr);
    }
}

// ---------------------------------------------------------------------------
// What a successful read puts in the model.

TEST(Reader, CopiesEveryHeaderFieldAndTheData) {
    Disk d;
    d.name = "FIELDS";
    d.write_protect = 0x10;
    d.media_type = 0x20;
    Sector s;
    s.c = 3, s.h = 1, s.r = 9, s.n = 2, s.density = 0x40, s.deleted = 0x10, s.status = 0xA0;
    std::memcpy(s.reserved, "\x01\x02\x03\x04\x05", 5);
    s.data = Bytes(512);
    // i * 7 cut to a byte runs through all 256 values before it repeats, because 7 is odd. Data
    // copied from a few bytes too early or too late would not compare equal.
    for (size_t i = 0; i < s.data.size(); ++i) s.data[i] = static_cast<uint8_t>(i * 7);
    d.track(40, {s});
    Bytes b = d.bytes();
    std::memcpy(&b[offset::reserved], "RESERVED!", 9);
    Image read(b);
    ASSERT_EQ(read.result, 1);
    d88_disk& disk = *read.disk();
    EXPECT_EQ(std::string(disk.name), "FIELDS");
    EXPECT_EQ(std::memcmp(disk.reserved, "RESERVED!", 9), 0);
    EXPECT_EQ(disk.write_protect, 0x10);
    EXPECT_EQ(disk.media_type, 0x20);
    EXPECT_EQ(disk.disk_size, 688 + 16 + 512);
    EXPECT_EQ(disk.track_offsets[40], 688);
    ASSERT_EQ(disk.tracks[40].sector_count, 1);
    const d88_sector& got = disk.tracks[40].sectors[0];
    EXPECT_EQ(got.c, 3);
    EXPECT_EQ(got.h, 1);
    EXPECT_EQ(got.r, 9);
    EXPECT_EQ(got.n, 2);
    EXPECT_EQ(got.sectors_in_track, 1);
    EXPECT_EQ(got.density, 0x40);
    EXPECT_EQ(got.deleted_mark, 0x10);
    EXPECT_EQ(got.status, 0xA0);
    EXPECT_EQ(std::memcmp(got.reserved, "\x01\x02\x03\x04\x05", 5), 0);
    EXPECT_EQ(got.data_size, 512);
    EXPECT_EQ(Bytes(got.data, got.data + 512), s.data);
    for (int t = 0; t < D88_MAX_TRACKS; ++t)
        if (t != 40) {
            EXPECT_EQ(disk.tracks[t].sectors, nullptr) << t;
        }
}

TEST(Reader, ShortHeaderClearsEntries160To163) {
    // 672-byte header; the first track's header sits where entries 160..163 would be.
    Bytes b(672);
    std::memcpy(b.data(), "SHORT", 5);
    put32(b, entry(0), 0x2A0);
    Sector s;
    // These three bytes would come first in entry 160 if it were read from the file, so a reader
    // that does not clear it gives a nonzero offset.
    s.c = 0x11, s.h = 0x22, s.r = 0x33;
    Bytes sb = sector_bytes(s, 1);
    b.insert(b.end(), sb.begin(), sb.end());
    put32(b, offset::disk_size, static_cast<int>(b.size()));
    Image read(b);
    ASSERT_EQ(read.result, 1);
    d88_disk& disk = *read.disk();
    EXPECT_EQ(disk.track_offsets[0], 0x2A0);
    for (int i = 160; i < 164; ++i) EXPECT_EQ(disk.track_offsets[i], 0) << i;
    ASSERT_EQ(disk.tracks[0].sector_count, 1);
    EXPECT_EQ(disk.tracks[0].sectors[0].r, 0x33);
    EXPECT_EQ(disk.disk_size, 944);
    // get_d88_disk_size counts the 688-byte header with 164 entries, hence 688 + 272 = 960, 16
    // more than the size field that was read.
    EXPECT_EQ(get_d88_disk_size(&disk), 960);
}

TEST(Reader, DescendingOffsetsEndEachRegionAtTheNextGreaterEntry) {
    Disk d;  // laid out in the order given: slot 2 first, then 1, then 0
    // The tracks land at 688 (slot 2, one sector), 960 (slot 1, three) and 1776 (slot 0, two).
    // Slot 2 must end at 960, the next greater offset, although that belongs to a slot before it.
    // Ended by the next slot in the table, slot 1 would stop at 688, before its own start.
    d.track(2, track_of(2, 0, 1)).track(1, track_of(1, 0, 3)).track(0, track_of(0, 0, 2));
    Image read(d.bytes());
    ASSERT_EQ(read.result, 1);
    d88_disk& disk = *read.disk();
    EXPECT_GT(disk.track_offsets[2], 0);
    EXPECT_GT(disk.track_offsets[1], disk.track_offsets[2]);
    EXPECT_GT(disk.track_offsets[0], disk.track_offsets[1]);
    for (int slot = 0; slot < 3; ++slot) {
        const d88_track& t = disk.tracks[slot];
        ASSERT_EQ(t.sector_count, slot == 0 ? 2 : slot == 1 ? 3 : 1) << slot;
        EXPECT_EQ(t.sectors[0].c, slot);
    }
}

TEST(Reader, SharedOffsetsReadIntoSeparateCopies) {
    Bytes b = standard_disk();
    put32(b, entry(7), 688);
    Image read(b);
    ASSERT_EQ(read.result, 1);
    const d88_track& a = read.disk()->tracks[0];
    const d88_track& c = read.disk()->tracks[7];
    ASSERT_EQ(a.sector_count, 2);
    ASSERT_EQ(c.sector_count, 2);
    // Equal bytes at different addresses: each slot owns its copy. With one shared buffer, freeing
    // both tracks would free it twice, and a change to one would alter the other.
    EXPECT_NE(a.sectors[1].data, c.sectors[1].data);
    EXPECT_EQ(std::memcmp(a.sectors[1].data, c.sectors[1].data, 256), 0);
}

TEST(Reader, RegionLayoutRules) {
    // Slot 0: two sectors then 100 bytes that belong to no sector; slot 1: an
    // all-zero header (an empty slot); slot 2: a sector without data, then one
    // whose count field differs from the track's.
    Disk d;
    d.track(0, track_of(0, 0, 2));
    Bytes b = d.bytes();
    // Slot 0's region runs from 688 to 1332, and its two sectors end at 1232. The track's count
    // ends the track, so the 100 bytes are neither read as a third header nor reported.
    b.resize(b.size() + 100, 0x77);
    const int empty_at = static_cast<int>(b.size());
    b.resize(b.size() + 16, 0);
    const int third_at = static_cast<int>(b.size());
    Sector no_data;
    no_data.data.clear();
    no_data.r = 1;
    Sector odd_count;
    odd_count.r = 2;
    odd_count.count = 9;
    // Both headers get a count of 2 except where the sector sets its own. The first header decides
    // how many the track has, so the 9 in the second is kept in sectors_in_track and does not
    // lengthen the track.
    for (const Sector& s : {no_data, odd_count}) {
        Bytes sb = sector_bytes(s, 2);
        b.insert(b.end(), sb.begin(), sb.end());
    }
    put32(b, entry(1), empty_at);
    put32(b, entry(2), third_at);
    put32(b, offset::disk_size, static_cast<int>(b.size()));

    Image read(b);
    ASSERT_EQ(read.result, 1);
    EXPECT_EQ(read.lines, Lines{});
    d88_disk& disk = *read.disk();
    EXPECT_EQ(disk.tracks[0].sector_count, 2);
    EXPECT_EQ(disk.tracks[1].sectors, nullptr);
    EXPECT_EQ(disk.tracks[1].sector_count, 0);
    // An empty slot keeps the offset from the file. A caller has to look at sectors or
    // sector_count, not at the offset, to learn whether a slot holds a track.
    EXPECT_EQ(disk.track_offsets[1], empty_at);
    const d88_track& t = disk.tracks[2];
    ASSERT_EQ(t.sector_count, 2);
    EXPECT_EQ(t.sectors[0].data_size, 0);
    EXPECT_EQ(t.sectors[0].data, nullptr);
    EXPECT_EQ(t.sectors[1].r, 2);
    EXPECT_EQ(t.sectors[1].sectors_in_track, 9);
    EXPECT_EQ(t.sectors[1].data_size, 256);
}

// ---------------------------------------------------------------------------
// Direct calls and arguments.

TEST(Reader, IllegalParameters) {
    const Bytes b = standard_disk();
    d88_image image{};
    d88_disk disk{};
    d88_track track{};
    d88_sector sector{};
    // One bad call with the function name that its message starts with. The calls capture the
    // locals by reference, so they must run before this test returns, as they do below.
    struct Call {
        std::function<int()> call;
        const char* line;
    };
    // The ranges are tried at their edges: 671 is one below the shortest disk, 688 to 688 is
    // empty, 900 to 800 runs backwards, and -5 to -1 is in order but negative.
    const Call calls[] = {
        {[&] { return read_d88_image_from_buffer(nullptr, b.data(), 10); }, "read_d88_image_from_buffer"},
        {[&] { return read_d88_image_from_buffer(&image, nullptr, 10); }, "read_d88_image_from_buffer"},
        {[&] { return read_d88_image_from_buffer(&image, b.data(), 0); }, "read_d88_image_from_buffer"},
        {[&] { return read_d88_disk_from_buffer(nullptr, b.data(), 1232); }, "read_d88_disk_from_buffer"},
        {[&] { return read_d88_disk_from_buffer(&disk, nullptr, 1232); }, "read_d88_disk_from_buffer"},
        {[&] { return read_d88_disk_from_buffer(&disk, b.data(), 671); }, "read_d88_disk_from_buffer"},
        {[&] { return read_d88_track_from_buffer(nullptr, b.data(), 688, 1232); },
         "read_d88_track_from_buffer"},
        {[&] { return read_d88_track_from_buffer(&track, nullptr, 688, 1232); },
         "read_d88_track_from_buffer"},
        {[&] { return read_d88_track_from_buffer(&track, b.data(), 0, 1232); }, "read_d88_track_from_buffer"},
        {[&] { return read_d88_track_from_buffer(&track, b.data(), 688, 688); },
         "read_d88_track_from_buffer"},
        {[&] { return read_d88_track_from_buffer(&track, b.data(), -5, -1); }, "read_d88_track_from_buffer"},
        {[&] { return read_d88_sector_from_buffer(nullptr, b.data(), 688, 1232); },
         "read_d88_sector_from_buffer"},
        {[&] { return read_d88_sector_from_buffer(&sector, nullptr, 688, 1232); },
         "read_d88_sector_from_buffer"},
        {[&] { return read_d88_sector_from_buffer(&sector, b.data(), 688, 0); },
         "read_d88_sector_from_buffer"},
        {[&] { return read_d88_sector_from_buffer(&sector, b.data(), 900, 800); },
         "read_d88_sector_from_buffer"},
        {[&] { return read_d88_image_from_file(&image, nullptr); }, "read_d88_image_from_file"},
    };
    for (const Call& c : calls) {
        int result = 0;
        std::string out = capture_stdout([&] { result = c.call(); });
        EXPECT_EQ(result, -1) << c.line;
        EXPECT_EQ(out, std::string(c.line) + ": illegal parameter\n");
    }
}

// An image that holds disks already is refused, and keeps them: a read never drops
// the caller's disks (they would leak) nor adds to them. The file reader refuses it
// before it opens the file.
TEST(Reader, AnImageThatHoldsDisksIsRefusedAndKeptAsItWas) {
    const Bytes b = standard_disk();
    Image held(b);
    ASSERT_EQ(held.result, 1);
    d88_disk* const first = held.disk();
    TempDir dir;
    write_file(dir / "one.d88", b);
    struct Call {
        std::function<int()> call;
        const char* line;
    };
    const Call calls[] = {
        {[&] { return read_d88_image_from_buffer(&held.image, b.data(), static_cast<int32_t>(b.size())); },
         "read_d88_image_from_buffer: the image is not empty"},
        {[&] { return read_d88_image_from_file(&held.image, (dir / "one.d88").c_str()); },
         "read_d88_image_from_file: the image is not empty"},
        {[&] { return read_d88_image_from_file(&held.image, (dir / "none.d88").c_str()); },
         "read_d88_image_from_file: the image is not empty"},
    };
    for (const Call& c : calls) {
        int result = 0;
        const std::string out = capture_stdout([&] { result = c.call(); });
        EXPECT_EQ(result, -1) << c.line;
        EXPECT_EQ(lines(out), Lines{c.line});
        EXPECT_EQ(get_d88_last_error(), D88_ERROR_PARAMETER);
        EXPECT_EQ(held.image.count, 1);
        EXPECT_EQ(held.image.disks, first);
        EXPECT_EQ(first->next, nullptr);
    }
    d88_image counted{};  // a count without a list is not empty either
    counted.count = 1;
    const std::string out = capture_stdout([&] {
        EXPECT_EQ(read_d88_image_from_buffer(&counted, b.data(), static_cast<int32_t>(b.size())), -1);
    });
    EXPECT_EQ(out, "read_d88_image_from_buffer: the image is not empty\n");
}

TEST(Reader, DirectTrackAndSectorCalls) {
    const Bytes b = standard_disk();
    d88_track track{};
    ASSERT_EQ(read_d88_track_from_buffer(&track, b.data(), 688, 1232), 0);
    EXPECT_EQ(track.sector_count, 2);
    d88_disk holder{};
    // The copy is shallow: holder and track now point at the same sectors. free_d88_disk releases
    // them through holder, after which track must not be used or freed.
    holder.tracks[0] = track;
    free_d88_disk(&holder, 0);

    d88_sector sector{};
    ASSERT_EQ(read_d88_sector_from_buffer(&sector, b.data(), 688 + 272, 1232), 0);
    EXPECT_EQ(sector.r, 2);
    EXPECT_EQ(sector.data[0], 2);
    std::free(sector.data);
}

// ---------------------------------------------------------------------------
// The file load.

struct FileRead {
    int result;
    Lines lines;
};

// Loads path into the caller's image and returns the result with the printed lines. The image is
// not wrapped in Image, so after a success the caller has to free it.
FileRead read_path(const std::string& path, d88_image& image) {
    int result = 0;
    std::string out = capture_stdout([&] { result = read_d88_image_from_file(&image, path.c_str()); });
    return {result, lines(out)};
}

TEST(ReaderFile, ReadsEveryDiskInFileOrder) {
    TempDir dir;
    write_file(dir / "a.d88", concat({standard_disk("ONE"), standard_disk("TWO"), standard_disk("THREE")}));
    d88_image image{};
    FileRead r = read_path(dir / "a.d88", image);
    EXPECT_EQ(r.result, 3);
    EXPECT_EQ(r.lines, Lines{});
    EXPECT_EQ(std::string(get_d88_disk(&image, 0)->name), "ONE");
    EXPECT_EQ(std::string(get_d88_disk(&image, 2)->name), "THREE");
    EXPECT_EQ(get_d88_disk(&image, 2)->next, nullptr);
    free_d88_image(&image, 0);
}

TEST(ReaderFile, FailuresOfTheLoad) {
    TempDir dir;
    write_file(dir / "empty.d88", {});
    std::filesystem::create_directory(dir / "folder");
    // A sparse file one byte longer than a signed 32-bit length can count.
    const std::string big = dir / "big.d88";
    write_file(big, {});
    // 1 << 31 is 2,147,483,648, and the largest signed 32-bit number is 2,147,483,647. The file is
    // extended without writing any data to it.
    std::filesystem::resize_file(big, uintmax_t{1} << 31);

    struct Case {
        std::string path;
        std::string line;
    };
    const Case cases[] = {
        {dir / "missing.d88", "open error '" + dir / "missing.d88'"},
        {dir / "empty.d88", "read error '" + dir / "empty.d88'"},
        {dir / "folder", "open error '" + dir / "folder'"},
        {big, "file too large '" + big + "'"},
    };
    for (const Case& c : cases) {
        d88_image image{};
        FileRead r = read_path(c.path, image);
        EXPECT_EQ(r.result, -1) << c.path;
        EXPECT_EQ(r.lines, Lines{c.line});
        EXPECT_EQ(image.disks, nullptr);
    }
}

TEST(ReaderFile, AFaultDeepInTheSecondDiskPrintsFiveLines) {
    Disk second;
    second.name = "SECOND";
    std::vector<Sector> sectors = track_of(0, 0, 4);
    // The header claims 300 bytes while the sector still brings 256. Sector 3 starts at 688 + 3 *
    // 272 = 1504 (0x5E0) and would end at 1820, past the disk's end at 1776 (0x6F0). These offsets
    // count from the start of the second disk, not of the file.
    sectors[3].size = 300;  // runs past the end of slot 12's region
    second.track(12, sectors);
    TempDir dir;
    const std::string path = dir / "two.d88";
    write_file(path, concat({standard_disk(), second.bytes()}));
    d88_image image{};
    FileRead r = read_path(path, image);
    EXPECT_EQ(r.result, -1);
    EXPECT_EQ(r.lines,
              (Lines{"data error: data size(0x000006F0) < offset(0x000005E0) + 0x10 + sector size(0x012C)",
                     "read sector 3 error", "read track 12 error [SECOND]", "read disk 2 error",
                     "read image data error '" + path + "'"}));
    EXPECT_EQ(image.count, 0);
    EXPECT_EQ(image.disks, nullptr);
}

}  // namespace
