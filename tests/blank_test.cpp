// Blank disks of the ten standard geometries and the two sector constructors.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include <cstring>

#include "support.h"

using namespace d88test;
namespace offset = d88::offset;

namespace {

// The expected shape of one type, written out independently of the library's own table. A sector
// holds 128 << size_code bytes, so code 1 is 256 and code 3 is 1024. head_base is added to the
// head number, so type 6 has heads 0x80 and 0x81.
struct Geometry {
    const char* name;
    int type;
    uint8_t media;
    int cylinders, sectors, first_record, size_code;
    uint8_t head_base;
};

const Geometry kTypes[] = {
    {"Type0", 0, 0x00, 40, 16, 1, 1, 0x00}, {"Type1", 1, 0x10, 80, 8, 1, 2, 0x00},
    {"Type2", 2, 0x10, 80, 9, 1, 2, 0x00},  {"Type3", 3, 0x20, 77, 8, 1, 3, 0x00},
    {"Type4", 4, 0x20, 80, 8, 1, 3, 0x00},  {"Type5", 5, 0x20, 80, 9, 10, 3, 0x00},
    {"Type6", 6, 0x20, 80, 9, 1, 3, 0x80},  {"Type7", 7, 0x20, 80, 15, 1, 2, 0x00},
    {"Type8", 8, 0x20, 80, 18, 1, 2, 0x00}, {"Type9", 9, 0x20, 77, 26, 1, 1, 0x00},
};

std::ostream& operator<<(std::ostream& os, const Geometry& g) { return os << "type " << g.type; }

class BlankDisk : public testing::TestWithParam<Geometry> {};

// Checks the disk first as a model in memory, then as the file written from it, with the expected
// values computed from the row alone.
TEST_P(BlankDisk, HasTheGeometryOfItsType) {
    const Geometry& g = GetParam();
    d88_disk* disk = create_d88_disk("NAME", g.type);
    ASSERT_NE(disk, nullptr);
    EXPECT_EQ(disk->media_type, g.media);
    EXPECT_EQ(disk->write_protect, 0);
    EXPECT_EQ(disk->next, nullptr);
    // Each cylinder takes two slots, one for each head: slot 5 is cylinder 2, head 1.
    const int slots = g.cylinders * 2, bytes = 128 << g.size_code;
    for (int s = 0; s < D88_MAX_TRACKS; ++s) {
        const d88_track& t = disk->tracks[s];
        // The offsets stay zero in a disk just built, even for slots in use; the table checked
        // further down is the one in the written file.
        EXPECT_EQ(disk->track_offsets[s], 0);
        if (s >= slots) {
            EXPECT_EQ(t.sectors, nullptr) << s;
            continue;
        }
        // Fatal, because the loop below indexes the array up to this count.
        ASSERT_EQ(t.sector_count, g.sectors) << s;
        for (int i = 0; i < g.sectors; ++i) {
            const d88_sector& x = t.sectors[i];
            // The very first sector of two types departs from its track: in type 5 its record is 1
            // where the pattern would give 10, and in type 6 its head is 0x00 where the others on
            // that side have 0x80.
            const bool changed_first = s == 0 && i == 0 && (g.type == 5 || g.type == 6);
            EXPECT_EQ(x.c, s / 2);
            EXPECT_EQ(x.h, changed_first && g.type == 6 ? 0x00 : g.head_base + s % 2);
            EXPECT_EQ(x.r, changed_first && g.type == 5 ? 1 : g.first_record + i);
            EXPECT_EQ(x.n, g.size_code);
            EXPECT_EQ(x.sectors_in_track, g.sectors);
            EXPECT_EQ(x.density, 0);
            EXPECT_EQ(x.deleted_mark, 0);
            EXPECT_EQ(x.status, 0);
            EXPECT_EQ(x.data_size, bytes);
            ASSERT_NE(x.data, nullptr);
            EXPECT_TRUE(std::all_of(x.data, x.data + bytes, [](uint8_t b) { return b == 0xE5; }));
            EXPECT_TRUE(std::all_of(x.reserved, x.reserved + 5, [](uint8_t b) { return b == 0; }));
        }
    }
    // A header of 688 bytes, then 16 bytes of header and the data for each sector. Type 0: 688 +
    // 80 * 16 * (16 + 256) = 348848.
    const int size = 688 + slots * g.sectors * (16 + bytes);
    EXPECT_EQ(disk->disk_size, size);

    // Written alone, it is a file of exactly that size in the standard layout.
    TempDir dir;
    std::string out =
        capture_stdout([&] { EXPECT_EQ(write_d88_disk_to_file(disk, (dir / "b.d88").c_str()), 0); });
    // A successful write prints nothing.
    EXPECT_EQ(out, "");
    const Bytes file = read_file(dir / "b.d88");
    // Fatal, so that the track table is not read from a file that is too short.
    ASSERT_EQ(file.size(), static_cast<size_t>(size));
    // Tracks follow one another without gaps, so slot s starts after s full tracks; slots beyond
    // the geometry hold 0.
    for (int s = 0; s < D88_MAX_TRACKS; ++s)
        EXPECT_EQ(read_le32(&file[offset::track_entry(static_cast<size_t>(s))]),
                  s < slots ? 688 + s * g.sectors * (16 + bytes) : 0);
    free_d88_disk(disk, 1);
}

INSTANTIATE_TEST_SUITE_P(Types, BlankDisk, testing::ValuesIn(kTypes), RowName());

// The type table callers read is the geometry of the disks the library builds.
TEST(Blank, TheTypeTableDescribesTheBlankDisks) {
    // In order of type number, since the loop uses the type as the index.
    const char* const names[] = {"2d",      "2dd",     "2dd9", "2hd",   "2hd80",
                                 "2hd9r10", "2hd9h80", "2hc",  "2hd18", "2hd26"};
    for (int type = 0; type < D88_TYPE_COUNT; ++type) {
        SCOPED_TRACE("type " + std::to_string(type));
        const d88_disk_type_info* t = get_d88_disk_type_info(type);
        ASSERT_NE(t, nullptr);
        EXPECT_STREQ(t->name, names[type]);
        d88_disk* disk = create_d88_disk(nullptr, type);
        ASSERT_NE(disk, nullptr);
        EXPECT_EQ(t->media_type, disk->media_type);
        // Counts the filled slots from the front. Type 3 gives 77 * 2 = 154, and slot 153 then
        // belongs to cylinder 76.
        int slots = 0;
        while (slots < D88_MAX_TRACKS && disk->tracks[slots].sectors) ++slots;
        EXPECT_EQ(t->cylinders * t->heads, slots);
        EXPECT_EQ(disk->tracks[slots - 1].sectors[0].c, t->cylinders - 1);
        // Slot 1 is the second head of cylinder 0: the heads are counted from head_base.
        const d88_sector& second = disk->tracks[1].sectors[1];
        EXPECT_EQ(second.c, 0);
        EXPECT_EQ(second.h, t->head_base + 1);
        EXPECT_EQ(second.r, t->first_record + 1);
        EXPECT_EQ(second.n, t->size_code);
        EXPECT_EQ(second.density, t->density);
        EXPECT_EQ(second.data_size, t->sector_size);
        EXPECT_EQ(disk->tracks[1].sector_count, t->sectors_per_track);
        // Three sources must agree on the size: the table, the field set when the disk is built,
        // and the function that works it out from the disk.
        EXPECT_EQ(t->disk_size, disk->disk_size);
        EXPECT_EQ(t->disk_size, get_d88_disk_size(disk));
        EXPECT_EQ(t->raw_size, get_d88_disk_raw_size(disk));
        free_d88_disk(disk, 1);
    }
    // The numbers just outside the range on both sides give null.
    EXPECT_EQ(get_d88_disk_type_info(-1), nullptr);
    EXPECT_EQ(get_d88_disk_type_info(D88_TYPE_COUNT), nullptr);
}

// Pins sizes as plain numbers, so that an error shared by the formula above and the library would
// still show. Type 8: 688 + 160 * 18 * (16 + 512) = 1521328.
TEST(Blank, FiguresOfTypes0And8) {
    d88_disk* d0 = create_d88_disk(nullptr, 0);
    d88_disk* d8 = create_d88_disk(nullptr, 8);
    EXPECT_EQ(d0->disk_size, 348848);
    EXPECT_EQ(get_d88_disk_size(d0), 348848);
    EXPECT_EQ(d8->disk_size, 1521328);
    d88_image image{1, d0};
    uint8_t* block = nullptr;
    int32_t size = 0;
    ASSERT_EQ(write_d88_image_to_buffer(&image, &block, &size), 0);
    // Slot 0 fills 16 * (16 + 256) = 4352 bytes after the 688 of the header, which puts slot 1 at
    // 5040.
    EXPECT_EQ(read_le32(block + offset::track_entry(1)), 5040);  // slot 1
    std::free(block);
    free_d88_disk(d0, 1);
    free_d88_disk(d8, 1);
}

// A name is padded with blanks to 16 bytes or cut there, and a null name is stored like an empty
// one.
TEST(Blank, Names) {
    struct Case {
        const char* given;
        const char* stored;  // 16 bytes, then a zero
    };
    const Case cases[] = {
        {"SIXSIX", "SIXSIX          "},
        {"0123456789ABCDEF", "0123456789ABCDEF"},
        {"0123456789ABCDEFGHIJ", "0123456789ABCDEF"},
        {"", "                "},
        {nullptr, "                "},
    };
    for (const Case& c : cases) {
        d88_disk* d = create_d88_disk(c.given, 1);
        // The length is given so that all 16 bytes are compared, blanks included; the zero after
        // them is checked by itself.
        EXPECT_EQ(std::string(d->name, 16), c.stored);
        EXPECT_EQ(d->name[16], '\0');
        free_d88_disk(d, 1);
    }
}

TEST(Blank, RefusedArguments) {
    // Only the last code is out of range, so all the codes have to be checked, not just the first.
    const uint8_t codes_bad[] = {2, 2, 7};
    const uint8_t codes[] = {1};
    struct Call {
        // Returns void* so that calls giving a disk and calls giving sectors fit in one table.
        std::function<void*()> call;
        const char* line;
    };
    // Each call spoils one argument and leaves the others acceptable. For uniform sectors the
    // order is cylinder, head, first record, size code, count, density: size codes 0 and 7,
    // cylinder 82, heads 2 and 0x82, density 1, and counts 0 and -3 are refused. The null record
    // list is no cause of refusal: CustomSectors passes one and gets its sectors.
    const Call calls[] = {
        {[] { return create_d88_disk("X", 10); }, "create_d88_disk: illegal parameter"},
        {[] { return create_d88_disk("X", -1); }, "create_d88_disk: illegal parameter"},
        {[] { return create_d88_sectors(0, 0, 1, 0, 1, 0); }, "create_d88_sectors: illegal parameter"},
        {[] { return create_d88_sectors(0, 0, 1, 7, 1, 0); }, "create_d88_sectors: illegal parameter"},
        {[] { return create_d88_sectors(82, 0, 1, 1, 1, 0); }, "create_d88_sectors: illegal parameter"},
        {[] { return create_d88_sectors(0, 2, 1, 1, 1, 0); }, "create_d88_sectors: illegal parameter"},
        {[] { return create_d88_sectors(0, 0x82, 1, 1, 1, 0); }, "create_d88_sectors: illegal parameter"},
        {[] { return create_d88_sectors(0, 0, 1, 1, 1, 1); }, "create_d88_sectors: illegal parameter"},
        {[] { return create_d88_sectors(0, 0, 1, 1, 0, 0); }, "create_d88_sectors: illegal parameter"},
        {[] { return create_d88_sectors(0, 0, 1, 1, -3, 0); }, "create_d88_sectors: illegal parameter"},
        {[&] { return create_d88_custom_sectors(0, 0, nullptr, codes_bad, 3, 0); },
         "create_d88_custom_sectors: illegal parameter"},
        {[] { return create_d88_custom_sectors(0, 0, nullptr, nullptr, 3, 0); },
         "create_d88_custom_sectors: illegal parameter"},
        {[&] { return create_d88_custom_sectors(0, 0, nullptr, codes, 0, 0); },
         "create_d88_custom_sectors: illegal parameter"},
        {[&] { return create_d88_custom_sectors(82, 0, nullptr, codes, 1, 0); },
         "create_d88_custom_sectors: illegal parameter"},
        {[&] { return create_d88_custom_sectors(0, 0x7F, nullptr, codes, 1, 0); },
         "create_d88_custom_sectors: illegal parameter"},
        {[&] { return create_d88_custom_sectors(0, 0, nullptr, codes, 1, 0x41); },
         "create_d88_custom_sectors: illegal parameter"},
    };
    for (const Call& c : calls) {
        // Starts as a non-null value that is never dereferenced, so the null checked below must
        // come from the call.
        void* result = reinterpret_cast<void*>(1);
        std::string out = capture_stdout([&] { result = c.call(); });
        EXPECT_EQ(result, nullptr) << c.line;
        // The whole output is compared, so a refusal prints its line once and nothing else.
        EXPECT_EQ(out, std::string(c.line) + "\n");
    }
}

TEST(Blank, UniformSectors) {
    // Cylinder 81 and size code 6 are the last values before the 82 and 7 refused above.
    d88_sector* s = create_d88_sectors(81, 0x81, 250, 6, 10, 0x40);
    ASSERT_NE(s, nullptr);
    // Record numbers are one byte and wrap: 250 + 6 = 256 is stored as 0.
    const uint8_t records[] = {250, 251, 252, 253, 254, 255, 0, 1, 2, 3};
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(s[i].r, records[i]);
        EXPECT_EQ(s[i].c, 81);
        EXPECT_EQ(s[i].h, 0x81);
        EXPECT_EQ(s[i].data_size, 8192);
        EXPECT_EQ(s[i].density, 0x40);
        EXPECT_EQ(s[i].sectors_in_track, 10);
    }
    // The count must be that of the constructor, because the bare array does not carry its length
    // to free_sectors.
    free_sectors(s, 10);
}

TEST(Blank, CustomSectors) {
    const uint8_t codes[] = {1, 2, 3};
    // With no record list, the sectors are numbered from 1.
    d88_sector* s = create_d88_custom_sectors(4, 1, nullptr, codes, 3, 0);
    ASSERT_NE(s, nullptr);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(s[i].r, i + 1);
        EXPECT_EQ(s[i].n, codes[i]);
        // The codes are 1, 2, 3, so 128 << codes[i] equals 256 << i: 256, 512 and 1024 bytes.
        EXPECT_EQ(s[i].data_size, 256 << i);
        EXPECT_EQ(s[i].sectors_in_track, 3);
        // The last byte of each sector shows that the fill reaches the end of its own size.
        EXPECT_EQ(s[i].data[(256 << i) - 1], 0xE5);
    }
    free_sectors(s, 3);
    // Given records are stored as they stand, duplicates and 0 included.
    const uint8_t records[] = {9, 9, 0};
    s = create_d88_custom_sectors(4, 0x80, records, codes, 3, 0);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(s[i].r, records[i]);
    free_sectors(s, 3);
}

}  // namespace
