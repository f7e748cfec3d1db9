// The in-memory model: byte routines, release, lookups and sizes.
#include <gtest/gtest.h>

#include <cstdlib>

#include <cstring>

#include "support.h"

using namespace d88test;
namespace offset = d88::offset;

namespace {

// A disk built in memory whose slot s holds sectors with the given (c, h, r) IDs.
struct Ids {
    uint8_t c, h, r;
};

void set_track(d88_disk& disk, int slot, std::vector<Ids> ids, int data_size = 256) {
    auto* sectors = static_cast<d88_sector*>(std::calloc(ids.size(), sizeof(d88_sector)));
    for (size_t i = 0; i < ids.size(); ++i) {
        sectors[i].c = ids[i].c;
        sectors[i].h = ids[i].h;
        sectors[i].r = ids[i].r;
        sectors[i].n = 1;
        sectors[i].data_size = static_cast<int16_t>(data_size);
        if (data_size > 0)
            sectors[i].data = static_cast<uint8_t*>(std::calloc(1, static_cast<size_t>(data_size)));
    }
    disk.tracks[slot].sector_count = static_cast<int32_t>(ids.size());
    disk.tracks[slot].sectors = sectors;
}

d88_disk* new_disk() { return static_cast<d88_disk*>(std::calloc(1, sizeof(d88_disk))); }

bool all_zero(const void* p, size_t n) {
    auto* b = static_cast<const uint8_t*>(p);
    return std::all_of(b, b + n, [](uint8_t x) { return x == 0; });
}

TEST(ByteRoutines, ReadAndWriteLittleEndian) {
    const uint8_t ff[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(read_le16(ff), 65535);
    EXPECT_EQ(read_le32(ff), -1);
    const uint8_t mixed[4] = {0x78, 0x56, 0x34, 0x12};
    EXPECT_EQ(read_le16(mixed), 0x5678);
    EXPECT_EQ(read_le32(mixed), 0x12345678);

    uint8_t out[6] = {};
    EXPECT_EQ(write_le16(out, -2), out + 2);
    EXPECT_EQ(Bytes(out, out + 2), (Bytes{0xFE, 0xFF}));
    EXPECT_EQ(write_le32(out, -2), out + 4);
    EXPECT_EQ(Bytes(out, out + 4), (Bytes{0xFE, 0xFF, 0xFF, 0xFF}));
    uint8_t* p = write_le16(write_le32(out, 0x12345678), 0x1ABCD);  // chained; bits above 16 dropped
    EXPECT_EQ(p, out + 6);
    EXPECT_EQ(Bytes(out, out + 6), (Bytes{0x78, 0x56, 0x34, 0x12, 0xCD, 0xAB}));
}

TEST(Model, NewImageIsEmptyAndReleases) {
    d88_image* image = new_d88_image();
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->count, 0);
    EXPECT_EQ(image->disks, nullptr);
    free_d88_image(image, 1);
    free_d88_image(nullptr, 1);
    free_d88_disk(nullptr, 0);
}

TEST(Model, FreeImageInPlaceReleasesEveryDiskAndLeavesItEmpty) {
    d88_image image{};
    d88_disk** tail = &image.disks;
    for (int i = 0; i < 3; ++i) {
        d88_disk* d = new_disk();
        set_track(*d, i, {{0, 0, 1}, {0, 0, 2}});
        *tail = d;
        tail = &d->next;
        ++image.count;
    }
    free_d88_image(&image, 0);  // leaks show in the sanitizer build
    EXPECT_EQ(image.count, 0);
    EXPECT_EQ(image.disks, nullptr);
}

TEST(Model, FreeDiskInPlaceLeavesTheRecordAllZero) {
    d88_disk* d = new_disk();
    std::memcpy(d->name, "NAME", 4);
    d->next = d;  // any link is cleared
    d->disk_size = 1234;
    set_track(*d, 0, {{0, 0, 1}});
    set_track(*d, 163, {{1, 0, 1}}, 0);
    free_d88_disk(d, 0);
    EXPECT_TRUE(all_zero(d, sizeof *d));
    free_d88_disk(d, 1);
}

TEST(Model, GetDiskFollowsTheList) {
    d88_image image{};
    EXPECT_EQ(get_d88_disk(&image, 0), nullptr);
    d88_disk* first = new_disk();
    d88_disk* second = new_disk();
    image.disks = first;
    image.count = 1;  // the list decides, not the count
    first->next = second;
    EXPECT_EQ(get_d88_disk(&image, 0), first);
    EXPECT_EQ(get_d88_disk(&image, 1), second);
    EXPECT_EQ(get_d88_disk(&image, 2), nullptr);
    EXPECT_EQ(get_d88_disk(&image, -1), nullptr);
    free_d88_image(&image, 0);
}

TEST(Model, FindSectorLooksOnlyInTheFirstSlotThatMatches) {
    d88_disk* d = new_disk();
    set_track(*d, 3, {{0x20, 1, 1}, {0x20, 1, 3}});
    set_track(*d, 5, {{0x20, 1, 1}, {0x20, 1, 2}});
    EXPECT_EQ(find_d88_track(d, 0x20, 1), &d->tracks[3]);
    EXPECT_EQ(find_d88_sector(d, 0x20, 1, 2), nullptr);
    EXPECT_EQ(find_d88_sector(d, 0x20, 1, 3), &d->tracks[3].sectors[1]);
    free_d88_disk(d, 1);
}

TEST(Model, FindComparesOnlyTheFirstSectorsId) {
    d88_disk* d = new_disk();
    set_track(*d, 7, {{5, 0, 1}, {9, 1, 2}});
    EXPECT_EQ(find_d88_sector(d, 5, 0, 2), &d->tracks[7].sectors[1]);  // its own c and h differ
    EXPECT_EQ(find_d88_track(d, 9, 1), nullptr);
    EXPECT_EQ(find_d88_track(d, 5 + 256, 0), nullptr);
    EXPECT_EQ(find_d88_track(d, 5, -1), nullptr);
    EXPECT_EQ(find_d88_sector(d, 5, 0, 1 + 256), nullptr);
    EXPECT_EQ(find_d88_track(d, 0, 0), nullptr);  // empty slots never match
    free_d88_disk(d, 1);
}

TEST(Model, DiskNamesAsMessagesPrintThem) {
    const std::pair<std::string, std::string> cases[] = {
        {std::string("PLAYER\0junk", 11), "PLAYER"},
        {"ABCDEFGHIJKLMNOPQ", "ABCDEFGHIJKLMNOPQ"},  // 17 bytes, no NUL
        {"A\nB\x1B[2J\x7F\x01\x1F ", "A\\x0AB\\x1B[2J\\x7F\\x01\\x1F "},
        {"\x83\x76\x83\x8C", "\x83\x76\x83\x8C"},  // Shift-JIS stays
        {std::string(17, '\x01'),
         [] {
             std::string s;
             for (int i = 0; i < 17; ++i) s += "\\x01";
             return s;
         }()},  // the longest text
        {"", ""},
    };
    for (const auto& [stored, shown] : cases) {
        d88_disk disk{};
        std::memcpy(disk.name, stored.data(), std::min<size_t>(stored.size(), 17));
        char text[D88_NAME_TEXT_SIZE];
        std::memset(text, 'x', sizeof text);
        EXPECT_EQ(get_d88_disk_name(&disk, text), text);
        EXPECT_EQ(std::string(text), shown);
    }
    char text[D88_NAME_TEXT_SIZE] = "x";
    EXPECT_EQ(std::string(get_d88_disk_name(nullptr, text)), "");
}

TEST(Sizes, DiskSizeCountsHeaderSectorHeadersAndData) {
    d88_disk* d = new_disk();
    EXPECT_EQ(get_d88_disk_size(d), 688);
    set_track(*d, 0, {{0, 0, 1}}, 0);
    EXPECT_EQ(get_d88_disk_size(d), 688 + 16);
    set_track(*d, 9, {{0, 0, 1}, {0, 0, 2}}, 256);
    EXPECT_EQ(get_d88_disk_size(d), 688 + 16 + 2 * (16 + 256));
    d->disk_size = 5;  // the record's own figures play no part
    d->track_offsets[0] = 99;
    EXPECT_EQ(get_d88_disk_size(d), 688 + 16 + 2 * (16 + 256));
    free_d88_disk(d, 1);
}

TEST(Sizes, ImageSizeStopsAtCountOrAtTheEndOfTheList) {
    d88_image image{};
    EXPECT_EQ(get_d88_image_size(&image), 0);
    d88_disk* first = new_disk();
    d88_disk* second = new_disk();
    set_track(*second, 0, {{0, 0, 1}});
    first->next = second;
    image.disks = first;
    image.count = 0;
    EXPECT_EQ(get_d88_image_size(&image), 0);
    image.count = 1;
    EXPECT_EQ(get_d88_image_size(&image), 688);
    image.count = 3;
    EXPECT_EQ(get_d88_image_size(&image), 688 + 688 + 272);
    free_d88_image(&image, 0);
}

TEST(Sizes, SizesThatDoNotFit32BitsAreMinusOne) {
    // 164 slots sharing one array of 65535 sectors of 32767 bytes: about 352 GB.
    static uint8_t data[32767];
    std::vector<d88_sector> sectors(65535);
    for (d88_sector& s : sectors) {
        s.data_size = 32767;
        s.data = data;
    }
    d88_disk disk{};
    for (d88_track& t : disk.tracks) t = {65535, sectors.data()};
    EXPECT_EQ(get_d88_disk_size(&disk), -1);
    d88_image image{1, &disk};
    EXPECT_EQ(get_d88_image_size(&image), -1);
}

}  // namespace
