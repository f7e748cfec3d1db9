// The lenient reading: one generated fixture for each fault it repairs and for the
// faults it still refuses, with the strict reading's lines, the lenient one's, and
// the disks and tracks that come through; a sweep of every length a cut can leave.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "process.h"
#include "support.h"

using namespace d88test;
namespace offset = d88::offset;

namespace {

size_t entry(int slot) { return offset::track_entry(static_cast<size_t>(slot)); }

constexpr int kSectorBytes = D88_SECTOR_HEADER_SIZE + 256;

// A disk whose slots 0 to kept - 1 of `slots` hold a track of `sectors` 256-byte
// sectors each, cylinder slot / 2 and head slot % 2, every byte of data telling its
// slot, sector and place apart; the tracks lie in slot order after the header.
// The last slot kept may hold its first last_sectors alone.
Bytes tracked(const std::string& name, int slots, int sectors, int kept = -1, int last_sectors = -1) {
    Disk d;
    d.name = name;
    const int in_use = kept < 0 ? slots : kept;
    for (int slot = 0; slot < in_use; ++slot) {
        const int count = slot + 1 == in_use && last_sectors >= 0 ? last_sectors : sectors;
        if (count == 0) continue;
        std::vector<Sector> track =
            track_of(static_cast<uint8_t>(slot / 2), static_cast<uint8_t>(slot % 2), count);
        for (size_t i = 0; i < track.size(); ++i)
            for (size_t k = 0; k < 256; ++k)
                track[i].data[k] = static_cast<uint8_t>(slot * 7 + static_cast<int>(i * 13 + k));
        d.track(slot, track);
    }
    return d.bytes();
}

// Where slot's track begins in tracked(name, ..., sectors).
int track_at(int slot, int sectors) { return D88_HEADER_SIZE + slot * sectors * kSectorBytes; }

Bytes with(Bytes b, const std::function<void(Bytes&)>& change) {
    change(b);
    return b;
}

// A 2D disk as the files that circulate hold one: 80 tracks of 16 sectors of 256
// bytes, 348,848 (0x552B0) bytes.
Bytes two_d(const std::string& name = "TEST") { return tracked(name, 80, 16); }

struct LenientCase {
    const char* name;
    std::function<Bytes()> damaged;
    Lines strict;  // the strict reading's lines: it refuses every row
    int result;    // the lenient reading's; -1 for a refusal
    Lines lines;
    std::function<Bytes()> holds;  // what comes through, as bytes that the strict reading reads
    std::vector<uint8_t> media;    // where not empty, the media bytes of those disks
};

std::ostream& operator<<(std::ostream& os, const LenientCase& c) { return os << c.name; }

const LenientCase kCases[] = {
    // 11 of 156 real images: 8 bytes of a leaked pointer in the last two entries.
    {"LeakedPointerInSlots162And163",
     [] {
         return with(two_d(), [](Bytes& b) {
             put32(b, entry(162), 0x488DE896);
             put32(b, entry(163), 0x7FFD);
         });
     },
     {"illegal data: [TEST] track 162 offset = 0x488DE896", "read disk 1 error"},
     1,
     {"repair: [TEST] table entry 162 = 0x488DE896 names no track: ignored (it points past the disk's end)",
      "repair: [TEST] table entry 163 = 0x00007FFD names no track: ignored (it points inside track 7, which "
      "is kept)",
      "repair: [TEST] 80 tracks, 1280 sectors kept"},
     [] { return two_d(); },
     {}},
    {"EntryInsideTheHeader",
     [] { return with(tracked("TEST", 4, 2), [](Bytes& b) { put32(b, entry(163), 0x100); }); },
     {"illegal data: [TEST] track 163 offset = 0x00000100", "read disk 1 error"},
     1,
     {"repair: [TEST] table entry 163 = 0x00000100 names no track: ignored (it points inside the header)",
      "repair: [TEST] 4 tracks, 8 sectors kept"},
     [] { return tracked("TEST", 4, 2); },
     {}},
    {"NegativeEntryAfterTheLastTrack",
     [] { return with(tracked("TEST", 4, 2), [](Bytes& b) { put32(b, entry(100), -1); }); },
     {"illegal data: [TEST] track 100 offset = 0xFFFFFFFF", "read disk 1 error"},
     1,
     {"repair: [TEST] table entry 100 = 0xFFFFFFFF names no track: ignored (it points past the disk's end)",
      "repair: [TEST] 4 tracks, 8 sectors kept"},
     [] { return tracked("TEST", 4, 2); },
     {}},
    // "At least one of the many D88 tools is known to set all unused entries at the
    // end of the table to the end of the disk."
    {"UnusedEntriesAtTheDiskEnd",
     [] {
         return with(two_d(), [](Bytes& b) {
             for (int slot = 80; slot < D88_MAX_TRACKS; ++slot) put32(b, entry(slot), 0x552B0);
         });
     },
     {"illegal data: [TEST] track 80 offset = 0x000552B0", "read disk 1 error"},
     1,
     {"repair: [TEST] table entries 80 to 163 = 0x000552B0, the disk's end: read as empty slots",
      "repair: [TEST] 80 tracks, 1280 sectors kept"},
     [] { return two_d(); },
     {}},
    {"AnUnformattedDiskOf688Bytes",
     [] {
         return with(Bytes(D88_HEADER_SIZE), [](Bytes& b) {
             std::memcpy(b.data(), "BLANK", 5);
             put32(b, offset::disk_size, D88_HEADER_SIZE);
             put32(b, entry(0), 0x2B0);
         });
     },
     {"illegal data: [BLANK] track 0 offset = 0x000002B0", "read disk 1 error"},
     1,
     {"repair: [BLANK] table entry 0 = 0x000002B0, the disk's end: read as an empty slot",
      "repair: [BLANK] 0 tracks, 0 sectors kept"},
     [] {
         Disk d;
         d.name = "BLANK";
         return d.bytes();
     },
     {}},
    {"AnUnformattedDiskThenAFormattedOne",
     [] {
         Bytes blank(D88_HEADER_SIZE);
         std::memcpy(blank.data(), "BLANK", 5);
         put32(blank, offset::disk_size, D88_HEADER_SIZE);
         for (int slot = 0; slot < D88_MAX_TRACKS; ++slot) put32(blank, entry(slot), 0x2B0);
         return concat({blank, tracked("NEXT", 4, 2)});
     },
     {"illegal data: [BLANK] track 0 offset = 0x000002B0", "read disk 1 error"},
     2,
     {"repair: [BLANK] table entries 0 to 163 = 0x000002B0, the disk's end: read as empty slots",
      "repair: [BLANK] 0 tracks, 0 sectors kept"},
     [] {
         Disk d;
         d.name = "BLANK";
         return concat({d.bytes(), tracked("NEXT", 4, 2)});
     },
     {}},
    {"Media1D",
     [] { return with(tracked("TEST", 4, 2), [](Bytes& b) { b[offset::media_type] = 0x30; }); },
     {"illegal data: [TEST] disk type = 0x30", "read disk 1 error"},
     1,
     {"repair: [TEST] disk type = 0x30: read as 1D", "repair: [TEST] 4 tracks, 8 sectors kept"},
     [] { return tracked("TEST", 4, 2); },
     {0x30}},
    {"Media1DDAfterA2DDisk",
     [] {
         return concat(
             {tracked("A", 4, 2), with(tracked("B", 4, 2), [](Bytes& b) { b[offset::media_type] = 0x40; })});
     },
     {"illegal data: [B] disk type = 0x40", "read disk 2 error"},
     2,
     {"repair: [B] disk type = 0x40: read as 1DD", "repair: [B] 4 tracks, 8 sectors kept"},
     [] {
         return concat({tracked("A", 4, 2), tracked("B", 4, 2)});
     },
     {0x00, 0x40}},
    // Three disks, the last 5,000 bytes short: tracks 2 and 3 of it lie past the end.
    {"ThreeDisksTheLast5000BytesShort",
     [] {
         Bytes all = concat({tracked("A", 4, 16), tracked("B", 4, 16), tracked("C", 4, 16)});
         all.resize(all.size() - 5000);
         return all;
     },
     {"illegal data: [C] disk size = 0x000046B0", "read disk 3 error"},
     3,
     {"repair: [C] disk size = 0x000046B0, the file ends at 0x00003328: 2 tracks dropped, from track 2",
      "repair: [C] 2 tracks, 32 sectors kept"},
     [] {
         return concat({tracked("A", 4, 16), tracked("B", 4, 16), tracked("C", 4, 16, 2)});
     },
     {}},
    {"DiskSizeFieldPastTheFileEndWithEveryTrackWhole",
     [] { return with(tracked("A", 4, 16), [](Bytes& b) { put32(b, offset::disk_size, 0x47B0); }); },
     {"illegal data: [A] disk size = 0x000047B0", "read disk 1 error"},
     1,
     {"repair: [A] disk size = 0x000047B0, the file ends at 0x000046B0: the disk ends there",
      "repair: [A] 4 tracks, 64 sectors kept"},
     [] { return tracked("A", 4, 16); },
     {}},
    {"DiskSizeFieldBelowTheTracks",
     [] {
         return concat(
             {with(tracked("A", 4, 16), [](Bytes& b) { put32(b, offset::disk_size, 0x46B0 - 0x110); }),
              tracked("B", 4, 16)});
     },
     {"data error: data size(0x000045A0) < offset(0x000045A0)", "read sector 15 error",
      "read track 3 error [A]", "read disk 1 error"},
     2,
     {"repair: [A] disk size = 0x000045A0, the tracks end at 0x000046B0: the disk ends there",
      "repair: [A] 4 tracks, 64 sectors kept"},
     [] {
         return concat({tracked("A", 4, 16), tracked("B", 4, 16)});
     },
     {}},
    // Whole tracks past the field: the field is wrong, not the entries.
    {"DiskSizeFieldFarBelowTheTracks",
     [] {
         return concat({with(tracked("A", 4, 16), [](Bytes& b) { put32(b, offset::disk_size, 0x1000); }),
                        tracked("B", 4, 16)});
     },
     {"illegal data: [A] track 1 offset = 0x000013B0", "read disk 1 error"},
     2,
     {"repair: [A] disk size = 0x00001000, the tracks end at 0x000046B0: the disk ends there",
      "repair: [A] 4 tracks, 64 sectors kept"},
     [] {
         return concat({tracked("A", 4, 16), tracked("B", 4, 16)});
     },
     {}},
    // An entry past the field that reads as no track is a stray value.
    {"AStrayEntryPastTheDiskSizeField",
     [] {
         return concat({with(tracked("A", 4, 16), [](Bytes& b) { put32(b, entry(163), 0x46B0 + 0x2B0 + 8); }),
                        tracked("B", 4, 16)});
     },
     {"illegal data: [A] track 163 offset = 0x00004968", "read disk 1 error"},
     2,
     {"repair: [A] table entry 163 = 0x00004968 names no track: ignored (it points past the disk's end)",
      "repair: [A] 4 tracks, 64 sectors kept"},
     [] {
         return concat({tracked("A", 4, 16), tracked("B", 4, 16)});
     },
     {}},
    {"DiskSizeFieldZero",
     [] {
         return concat({with(tracked("A", 4, 16), [](Bytes& b) { put32(b, offset::disk_size, 0); }),
                        tracked("B", 4, 16)});
     },
     {"illegal data: [A] disk size = 0x00000000", "read disk 1 error"},
     2,
     {"repair: [A] disk size = 0x00000000, the tracks end at 0x000046B0: the disk ends there",
      "repair: [A] 4 tracks, 64 sectors kept"},
     [] {
         return concat({tracked("A", 4, 16), tracked("B", 4, 16)});
     },
     {}},
    {"DiskSizeFieldNegative",
     [] {
         return concat({with(tracked("A", 4, 16), [](Bytes& b) { put32(b, offset::disk_size, -1); }),
                        tracked("B", 4, 16)});
     },
     {"illegal data: [A] disk size = 0xFFFFFFFF", "read disk 1 error"},
     2,
     {"repair: [A] disk size = 0xFFFFFFFF, the tracks end at 0x000046B0: the disk ends there",
      "repair: [A] 4 tracks, 64 sectors kept"},
     [] {
         return concat({tracked("A", 4, 16), tracked("B", 4, 16)});
     },
     {}},
    // An entry past the field that reads as a track of the disk that begins there is
    // a stray value too: no disk takes the one after it.
    {"AStrayEntryIntoTheNextDiskIsIgnored",
     [] {
         return concat({with(tracked("A", 4, 16), [](Bytes& b) { put32(b, entry(163), 0x46B0 + 0x2B0); }),
                        tracked("B", 4, 16)});
     },
     {"illegal data: [A] track 163 offset = 0x00004960", "read disk 1 error"},
     2,
     {"repair: [A] table entry 163 = 0x00004960 names no track: ignored (it points past the disk's end)",
      "repair: [A] 4 tracks, 64 sectors kept"},
     [] {
         return concat({tracked("A", 4, 16), tracked("B", 4, 16)});
     },
     {}},
    {"ASizeOfZeroAndAStrayEntryIntoTheNextDisk",
     [] {
         return concat({with(tracked("A", 4, 16),
                             [](Bytes& b) {
                                 put32(b, offset::disk_size, 0);
                                 put32(b, entry(163), 0x46B0 + 0x2B0);
                             }),
                        tracked("B", 4, 16)});
     },
     {"illegal data: [A] disk size = 0x00000000", "read disk 1 error"},
     2,
     {"repair: [A] table entry 163 = 0x00004960 names no track: ignored (it points past the disk's end)",
      "repair: [A] disk size = 0x00000000, the tracks end at 0x000046B0: the disk ends there",
      "repair: [A] 4 tracks, 64 sectors kept"},
     [] {
         return concat({tracked("A", 4, 16), tracked("B", 4, 16)});
     },
     {}},
    // A header that holds no disk ends the image: zeros after the disks make none.
    {"ZerosAfterTheDisksEndTheImage",
     [] {
         return concat({tracked("A", 4, 2), tracked("B", 4, 2), Bytes(10 * D88_HEADER_SIZE + 5, 0)});
     },
     {"illegal data: [] disk size = 0x00000000", "read disk 3 error"},
     2,
     {"repair: [] disk size = 0x00000000, no track: not a disk; the image ends at 0x00001660, what follows "
      "ignored"},
     [] {
         return concat({tracked("A", 4, 2), tracked("B", 4, 2)});
     },
     {}},
    {"ANamedHeaderOfNoSizeAndNoTrackEndsTheImage",
     [] {
         Bytes none(D88_HEADER_SIZE);
         std::memcpy(none.data(), "GONE", 4);
         put32(none, offset::disk_size, 100);
         return concat({tracked("A", 4, 2), none, tracked("B", 4, 2)});
     },
     {"illegal data: [GONE] disk size = 0x00000064", "read disk 2 error"},
     1,
     {"repair: [GONE] disk size = 0x00000064, no track: not a disk; the image ends at 0x00000B30, what "
      "follows ignored"},
     [] { return tracked("A", 4, 2); },
     {}},
    {"AnImageOfZerosHoldsNoDisk",
     [] { return Bytes(3 * D88_HEADER_SIZE, 0); },
     {"illegal data: [] disk size = 0x00000000", "read disk 1 error"},
     0,
     {"repair: [] disk size = 0x00000000, no track: not a disk; the image ends at 0x00000000, what "
      "follows "
      "ignored"},
     [] { return Bytes(100); },
     {}},
    // The last track cut by the file's end, the disk-size field matching the cut: its
    // whole sectors are kept, and its count says so.
    {"LastTrackCutWithAMatchingDiskSize",
     [] {
         Bytes b = two_d();
         b.resize(static_cast<size_t>(track_at(79, 16) + 12 * kSectorBytes + 100));
         put32(b, offset::disk_size, static_cast<int>(b.size()));
         return b;
     },
     {"data error: data size(0x00054ED4) < offset(0x00054E70) + 0x10 + sector size(0x0100)",
      "read sector 12 error", "read track 79 error [TEST]", "read disk 1 error"},
     1,
     {"repair: [TEST] track 79 # of sectors = 16, the file ends at 0x00054ED4: 12 sectors kept",
      "repair: [TEST] 80 tracks, 1276 sectors kept"},
     [] { return tracked("TEST", 80, 16, -1, 12); },
     {}},
    {"LastTrackCutInItsFirstSector",
     [] {
         Bytes b = two_d();
         b.resize(static_cast<size_t>(track_at(79, 16) + 100));
         put32(b, offset::disk_size, static_cast<int>(b.size()));
         return b;
     },
     {"data error: data size(0x00054214) < offset(0x000541B0) + 0x10 + sector size(0x0100)",
      "read sector 0 error", "read track 79 error [TEST]", "read disk 1 error"},
     1,
     {"repair: [TEST] track 79, the file ends at 0x00054214 inside its first sector: dropped",
      "repair: [TEST] 79 tracks, 1264 sectors kept"},
     [] { return tracked("TEST", 80, 16, 79); },
     {}},
    // What no repair covers is refused with the strict reading's lines.
    {"ABadEntryBeforeATrackIsRefused",
     [] {
         Disk d;
         d.track(0, track_of(0, 0, 2)).track(2, track_of(1, 0, 2));
         return with(d.bytes(), [](Bytes& b) { put32(b, entry(1), 0x100); });
     },
     {"illegal data: [TEST] track 1 offset = 0x00000100", "read disk 1 error"},
     -1,
     {"illegal data: [TEST] track 1 offset = 0x00000100", "read disk 1 error"},
     nullptr,
     {}},
    // An entry where a sector of the track before it begins may be a track whose
    // count is wrong: no repair tells which.
    {"AnEntryAtASectorOfTheLastTrackIsRefused",
     [] {
         return with(tracked("TEST", 4, 2),
                     [](Bytes& b) { put32(b, entry(163), track_at(3, 2) + kSectorBytes); });
     },
     {"data error: data size(0x00000A20) < offset(0x00000A20)", "read sector 1 error",
      "read track 3 error [TEST]", "read disk 1 error"},
     -1,
     {"data error: data size(0x00000A20) < offset(0x00000A20)", "read sector 1 error",
      "read track 3 error [TEST]", "read disk 1 error"},
     nullptr,
     {}},
    {"Media50IsRefused",
     [] { return with(tracked("TEST", 4, 2), [](Bytes& b) { b[offset::media_type] = 0x50; }); },
     {"illegal data: [TEST] disk type = 0x50", "read disk 1 error"},
     -1,
     {"illegal data: [TEST] disk type = 0x50", "read disk 1 error"},
     nullptr,
     {}},
    {"WriteProtect01IsRefused",
     [] {
         return with(tracked("TEST", 4, 2), [](Bytes& b) {
             b[offset::write_protect] = 1;
             b[offset::media_type] = 0x30;
         });
     },
     {"illegal data: [TEST] write protect flag = 0x01", "read disk 1 error"},
     -1,
     {"illegal data: [TEST] write protect flag = 0x01", "read disk 1 error"},
     nullptr,
     {}},
    {"ASectorFaultInAKeptTrackIsRefused",
     [] {
         return with(tracked("TEST", 4, 2), [](Bytes& b) {
             put16(b, static_cast<size_t>(track_at(1, 2)) + offset::data_size, 0x8000);
             put32(b, entry(163), 0x100);
         });
     },
     {"illegal data: [TEST] track 163 offset = 0x00000100", "read disk 1 error"},
     -1,
     {"illegal data: [TEST] track 163 offset = 0x00000100", "read disk 1 error"},
     nullptr,
     {}},
};

class Lenient : public testing::TestWithParam<LenientCase> {};

TEST_P(Lenient, TheStrictReadingRefusesWithItsLines) {
    Image strict(GetParam().damaged());
    EXPECT_EQ(strict.result, -1);
    EXPECT_EQ(strict.lines, GetParam().strict);
}

TEST_P(Lenient, ReadsWhatTheBytesHoldAndNamesEachRepair) {
    const LenientCase& c = GetParam();
    Image lenient(c.damaged(), D88_READ_LENIENT);
    EXPECT_EQ(lenient.result, c.result);
    EXPECT_EQ(lenient.lines, c.lines);
    if (c.result < 0) {
        EXPECT_EQ(lenient.image.count, 0);
        EXPECT_EQ(lenient.image.disks, nullptr);
        return;
    }
    Image expected(c.holds());
    ASSERT_EQ(expected.result, c.result) << testing::PrintToString(expected.lines);
    int index = 0;
    for (uint8_t media : c.media) expected.disk(index++)->media_type = media;
    EXPECT_EQ(model_difference(lenient.image, expected.image), "");
    for (const d88_disk* disk = lenient.image.disks; disk; disk = disk->next)
        for (int slot = 0; slot < D88_MAX_TRACKS; ++slot)
            EXPECT_EQ(disk->track_offsets[slot] != 0, disk->tracks[slot].sectors != nullptr) << slot;
}

// Written in the standard layout, a repaired image reads strictly, unless a media
// byte that only the lenient reading knows is kept.
TEST_P(Lenient, WrittenAgainItReadsStrictly) {
    const LenientCase& c = GetParam();
    if (c.result <= 0) return;  // refused, or no disk to write
    Image lenient(c.damaged(), D88_READ_LENIENT);
    uint8_t* block = nullptr;
    int32_t size = 0;
    ASSERT_EQ(write_d88_image_to_buffer(&lenient.image, &block, &size), 0);
    const Bytes written(block, block + size);
    std::free(block);
    Image strict(written);
    bool kept_media = false;
    for (uint8_t media : c.media) kept_media = kept_media || media == 0x30 || media == 0x40;
    if (kept_media) {
        EXPECT_EQ(strict.result, -1);
        Image again(written, D88_READ_LENIENT);
        EXPECT_EQ(again.result, c.result);
        EXPECT_EQ(model_difference(again.image, lenient.image), "");
        return;
    }
    EXPECT_EQ(strict.result, c.result);
    EXPECT_EQ(strict.lines, Lines{});
    EXPECT_EQ(model_difference(strict.image, lenient.image), "");
}

INSTANTIATE_TEST_SUITE_P(Reader, Lenient, testing::ValuesIn(kCases), RowName());

// What the strict reading accepts, the lenient one reads the same, with no line.
TEST(LenientReading, AcceptsWhatTheStrictReadingAcceptsUnchanged) {
    const Bytes images[] = {
        two_d(),
        concat({tracked("A", 4, 2), tracked("B", 4, 2), Bytes(100, 7)}),
        with(Bytes(672), [](Bytes& b) { put32(b, offset::disk_size, 672); }),
        with(tracked("TEST", 4, 2),
             [](Bytes& b) {  // a gap after the last track
                 b.resize(b.size() + 100, 0xAA);
                 put32(b, offset::disk_size, static_cast<int>(b.size()));
             }),
    };
    for (const Bytes& bytes : images) {
        Image strict(bytes), lenient(bytes, D88_READ_LENIENT);
        EXPECT_GE(strict.result, 1);
        EXPECT_EQ(lenient.result, strict.result);
        EXPECT_EQ(lenient.lines, strict.lines);
        EXPECT_EQ(model_difference(lenient.image, strict.image), "");
        for (const d88_disk *a = strict.image.disks, *b = lenient.image.disks; a && b;
             a = a->next, b = b->next) {
            EXPECT_EQ(a->disk_size, b->disk_size);
            EXPECT_EQ(std::memcmp(a->track_offsets, b->track_offsets, sizeof a->track_offsets), 0);
        }
    }
}

// Every length that a cut can leave of the last of two disks: the first disk whole,
// and of the second the tracks that lie whole before the cut, the first dropped one
// named; a cut inside the header leaves the first disk alone.
TEST(LenientReading, EveryCutOfTheLastDiskKeepsItsWholeTracks) {
    const Bytes first = tracked("A", 2, 2);
    const Bytes whole = concat({first, tracked("B", 4, 2)});
    for (size_t cut = first.size() + 1; cut < whole.size(); ++cut) {
        const Bytes bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut));
        const auto left = static_cast<int>(cut - first.size());
        Image lenient(bytes, D88_READ_LENIENT);
        SCOPED_TRACE(left);
        if (left < D88_HEADER_SIZE && left != D88_SHORT_HEADER_SIZE) {
            EXPECT_EQ(lenient.result, 1);
            EXPECT_EQ(lenient.lines, Lines{"data size too short ... garbage? ... ignored"});
            continue;
        }
        int kept = 0;
        while (kept < 4 && track_at(kept + 1, 2) <= left) ++kept;
        ASSERT_EQ(lenient.result, 2) << testing::PrintToString(lenient.lines);
        char line[160];
        if (kept == 4)
            std::snprintf(line, sizeof line,
                          "repair: [B] disk size = 0x00000D40, the file ends at 0x%08X: the disk ends there",
                          left);
        else
            std::snprintf(
                line, sizeof line,
                "repair: [B] disk size = 0x00000B30, the file ends at 0x%08X: %d %s dropped, from track %d",
                left, 4 - kept, 4 - kept == 1 ? "track" : "tracks", kept);
        char count[64];
        std::snprintf(count, sizeof count, "repair: [B] %d %s, %d sectors kept", kept,
                      kept == 1 ? "track" : "tracks", 2 * kept);
        EXPECT_EQ(lenient.lines, (Lines{line, count}));
        Image expected(concat({first, tracked("B", 4, 2, kept)}));
        EXPECT_EQ(model_difference(lenient.image, expected.image), "");
    }
}

// Every length that a cut can leave of a disk's last track when the disk-size field
// says the disk ends there too: the sectors that lie whole before the cut, the track
// dropped where none does, and the count of what the disk keeps.
TEST(LenientReading, EveryCutOfTheLastTrackWithAMatchingSizeKeepsItsWholeSectors) {
    const Bytes whole = tracked("A", 3, 4);
    for (int cut = track_at(2, 4) + 1; cut < static_cast<int>(whole.size()); ++cut) {
        Bytes bytes(whole.begin(), whole.begin() + cut);
        put32(bytes, offset::disk_size, cut);
        SCOPED_TRACE(cut);
        const int kept = (cut - track_at(2, 4)) / kSectorBytes;
        Image lenient(bytes, D88_READ_LENIENT);
        ASSERT_EQ(lenient.result, 1) << testing::PrintToString(lenient.lines);
        char line[160], count[64];
        if (kept == 0)
            std::snprintf(line, sizeof line,
                          "repair: [A] track 2, the file ends at 0x%08X inside its first sector: dropped",
                          cut);
        else
            std::snprintf(line, sizeof line,
                          "repair: [A] track 2 # of sectors = 4, the file ends at 0x%08X: %d %s kept", cut,
                          kept, kept == 1 ? "sector" : "sectors");
        std::snprintf(count, sizeof count, "repair: [A] %d tracks, %d sectors kept", kept ? 3 : 2, 8 + kept);
        EXPECT_EQ(lenient.lines, (Lines{line, count}));
        Image expected(tracked("A", 3, 4, -1, kept));
        EXPECT_EQ(model_difference(lenient.image, expected.image), "");
        EXPECT_EQ(lenient.disk()->disk_size, cut);
    }
}

TEST(LenientReading, OtherFlagsAreAnIllegalParameter) {
    const Bytes bytes = tracked("TEST", 1, 1);
    d88_image image{};
    d88_disk disk{};
    EXPECT_EQ(lines(capture_stdout([&] {
                  EXPECT_EQ(read_d88_image_from_buffer_flags(&image, bytes.data(),
                                                             static_cast<int32_t>(bytes.size()), 2),
                            -1);
                  EXPECT_EQ(read_d88_disk_from_buffer_flags(&disk, bytes.data(),
                                                            static_cast<int32_t>(bytes.size()), 3),
                            -1);
                  EXPECT_EQ(read_d88_image_from_file_flags(&image, kNullDevice, 4), -1);
              })),
              (Lines{"read_d88_image_from_buffer_flags: illegal parameter",
                     "read_d88_disk_from_buffer_flags: illegal parameter",
                     "read_d88_image_from_file_flags: illegal parameter"}));
}

// The disk reader alone, leniently: a disk's repairs are its own lines.
TEST(LenientReading, TheDiskReaderRepairsOneDisk) {
    const Bytes bytes = with(tracked("TEST", 4, 2), [](Bytes& b) { put32(b, entry(163), 0x100); });
    d88_disk disk{};
    EXPECT_EQ(lines(capture_stdout([&] {
                  EXPECT_EQ(read_d88_disk_from_buffer_flags(
                                &disk, bytes.data(), static_cast<int32_t>(bytes.size()), D88_READ_LENIENT),
                            0);
              })),
              (Lines{"repair: [TEST] table entry 163 = 0x00000100 names no track: ignored (it points inside "
                     "the header)",
                     "repair: [TEST] 4 tracks, 8 sectors kept"}));
    EXPECT_EQ(disk.disk_size, static_cast<int32_t>(bytes.size()));
    EXPECT_EQ(disk.track_offsets[163], 0);
    EXPECT_NE(disk.tracks[3].sectors, nullptr);
    free_d88_disk(&disk, 0);
}

// A header that holds no disk is no disk for the disk reader either: it refuses it
// as the strict reading does, leniently too.
TEST(LenientReading, TheDiskReaderRefusesAHeaderThatHoldsNoDisk) {
    const Bytes zeros(D88_HEADER_SIZE);
    for (const int flags : {D88_READ_STRICT, D88_READ_LENIENT}) {
        d88_disk disk{};
        EXPECT_EQ(lines(capture_stdout([&] {
                      EXPECT_EQ(read_d88_disk_from_buffer_flags(&disk, zeros.data(),
                                                                static_cast<int32_t>(zeros.size()), flags),
                                -1);
                  })),
                  Lines{"illegal data: [] disk size = 0x00000000"});
        EXPECT_EQ(disk.tracks[0].sectors, nullptr);
    }
}

}  // namespace

namespace {

void keep_record(const d88_message* message, void* context) {
    static_cast<std::vector<d88_message>*>(context)->push_back(
        {message->level, message->code, message->os_error, nullptr});
}

// A repair is a warning about the image's bytes, the count of what the disk keeps a
// note, and a read that repairs succeeds: it leaves no last error.
TEST(LenientReading, EachRepairIsAWarningAndTheReadLeavesNoError) {
    const Bytes bytes = with(tracked("TEST", 4, 2), [](Bytes& b) {
        b[offset::media_type] = 0x30;
        put32(b, entry(162), -1);
        put32(b, entry(163), 0x100);
    });
    std::vector<d88_message> records;
    set_d88_record_handler(keep_record, &records);
    d88_image image{};
    EXPECT_EQ(read_d88_image_from_buffer_flags(&image, bytes.data(), static_cast<int32_t>(bytes.size()),
                                               D88_READ_LENIENT),
              1);
    set_d88_record_handler(nullptr, nullptr);
    free_d88_image(&image, 0);
    ASSERT_EQ(records.size(), 4u);
    for (size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(records[i].level, i < 3 ? D88_LEVEL_WARNING : D88_LEVEL_NOTE);
        EXPECT_EQ(records[i].code, i < 3 ? D88_ERROR_FORMAT : D88_ERROR_NONE);
        EXPECT_EQ(records[i].os_error, 0);
    }
    EXPECT_EQ(get_d88_last_error(), D88_ERROR_NONE);
    EXPECT_STREQ(get_d88_last_message(), "");
}

}  // namespace

namespace {

// An independent reader: floptool from MAME converts the damaged original to a raw
// sector image; every track that the repair keeps must hold there what it holds in
// the repaired image, track by track. floptool reads the tracks past a cut as well,
// from bytes that are not there, so those are not compared.
struct Oracle {
    const char* name;
    int type;
    const char* format;  // floptool's name for the raw format
    std::function<void(Bytes&)> damage;
    int kept;  // tracks the repair keeps
};

std::ostream& operator<<(std::ostream& os, const Oracle& o) { return os << o.name; }

const Oracle kOracles[] = {
    {"LeakedPointerInA2HDDisk", D88_TYPE_2HD, "pc98",
     [](Bytes& b) {
         put32(b, entry(162), 0x488DE896);
         put32(b, entry(163), 0x7FFD);
     },
     154},
    {"UnusedEntriesAtTheEndOfA2HCDisk", D88_TYPE_2HC, "pc",
     [](Bytes& b) {
         for (int slot = 160; slot < D88_MAX_TRACKS; ++slot)
             put32(b, entry(slot), static_cast<int>(b.size()));
     },
     160},
    {"A2HDDisk5000BytesShort", D88_TYPE_2HD, "pc98", [](Bytes& b) { b.resize(b.size() - 5000); }, 153},
};

class RepairAgainstFloptool : public testing::TestWithParam<Oracle> {};

TEST_P(RepairAgainstFloptool, EveryKeptTrackHoldsWhatFloptoolReads) {
    if (kWindows) GTEST_SKIP() << kOnlyPosix << "floptool: the Linux build makes this comparison";
    const std::string floptool = find_program("floptool");
    if (floptool.empty()) D88_MISSING("floptool (Debian package mame-tools) is not installed");
    const Oracle& o = GetParam();
    d88_disk* disk = create_d88_disk("ORACLE", o.type);
    ASSERT_NE(disk, nullptr);
    for (int t = 0; t < D88_MAX_TRACKS; ++t)
        for (int i = 0; disk->tracks[t].sectors && i < disk->tracks[t].sector_count; ++i) {
            d88_sector& s = disk->tracks[t].sectors[i];
            for (int k = 0; k < s.data_size; ++k) s.data[k] = static_cast<uint8_t>(t * 7 + i * 13 + k);
        }
    uint8_t* block = nullptr;
    int32_t size = 0;
    d88_image one{1, disk};
    ASSERT_EQ(write_d88_image_to_buffer(&one, &block, &size), 0);
    free_d88_disk(disk, 1);
    Bytes damaged(block, block + size);
    std::free(block);
    o.damage(damaged);

    TempDir dir;
    write_file(dir / "in.d88", damaged);
    const Outcome run =
        run_program(floptool, {"flopconvert", "d88", o.format, "in.d88", "out.raw"}, dir.path());
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    const Bytes theirs = read_file(dir / "out.raw");

    Image lenient(damaged, D88_READ_LENIENT);
    ASSERT_EQ(lenient.result, 1);
    ASSERT_EQ(write_d88_image_to_buffer(&lenient.image, &block, &size), 0);
    const Bytes repaired(block, block + size);
    std::free(block);
    Image again(repaired);
    ASSERT_EQ(again.result, 1) << testing::PrintToString(again.lines);

    const d88_disk_type_info* info = get_d88_disk_type_info(o.type);
    const auto track_bytes =
        static_cast<size_t>(info->sectors_per_track) * static_cast<size_t>(info->sector_size);
    ASSERT_EQ(theirs.size(), track_bytes * static_cast<size_t>(info->cylinders * info->heads));
    int kept = 0;
    for (int t = 0; t < D88_MAX_TRACKS; ++t) {
        const d88_track& track = again.disk()->tracks[t];
        if (!track.sectors) continue;
        ++kept;
        Bytes ours;  // by record, as a raw image holds a track
        for (int r = info->first_record; r < info->first_record + track.sector_count; ++r)
            for (int i = 0; i < track.sector_count; ++i)
                if (track.sectors[i].r == r)
                    ours.insert(ours.end(), track.sectors[i].data,
                                track.sectors[i].data + track.sectors[i].data_size);
        const auto at = theirs.begin() + static_cast<std::ptrdiff_t>(track_bytes * static_cast<size_t>(t));
        EXPECT_TRUE(ours == Bytes(at, at + static_cast<std::ptrdiff_t>(track_bytes))) << "track " << t;
    }
    EXPECT_EQ(kept, o.kept);
}

INSTANTIATE_TEST_SUITE_P(Lenient, RepairAgainstFloptool, testing::ValuesIn(kOracles), RowName());

}  // namespace
