// The in-memory model: byte routines, release, lookups, names, sizes and the version.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <type_traits>

#include "support.h"

using namespace d88test;
namespace offset = d88::offset;

namespace {

// A disk built in memory whose slot s holds sectors with the given (c, h, r) IDs.
struct Ids {
    uint8_t c, h, r;
};

// Builds one slot from calloc blocks, one for the sector array and one per sector's data, all of
// which free_d88_disk later releases. The slot is overwritten without freeing what it held, so use
// a slot once per disk. data_size must fit in an int16_t, and n stays 1 whatever the size is.
void set_track(d88_disk& disk, int slot, std::vector<Ids> ids, int data_size = 256) {
    auto* sectors = static_cast<d88_sector*>(std::calloc(ids.size(), sizeof(d88_sector)));
    for (size_t i = 0; i < ids.size(); ++i) {
        sectors[i].c = ids[i].c;
        sectors[i].h = ids[i].h;
        sectors[i].r = ids[i].r;
        sectors[i].n = 1;
        sectors[i].data_size = static_cast<int16_t>(data_size);
        // With a data_size of 0 the data pointer stays null, as calloc left it. Tests use this for
        // sectors that have an ID but no data.
        if (data_size > 0)
            sectors[i].data = static_cast<uint8_t*>(std::calloc(1, static_cast<size_t>(data_size)));
    }
    disk.tracks[slot].sector_count = static_cast<int32_t>(ids.size());
    disk.tracks[slot].sectors = sectors;
}

// A zeroed record has no sectors in any slot, no link and an empty name. The test owns it until an
// image takes it over or free_d88_disk(d, 1) releases it.
d88_disk* new_disk() { return static_cast<d88_disk*>(std::calloc(1, sizeof(d88_disk))); }

// Looks at raw bytes, so padding inside a struct has to be zero as well, not just its fields.
bool all_zero(const void* p, size_t n) {
    auto* b = static_cast<const uint8_t*>(p);
    return std::all_of(b, b + n, [](uint8_t x) { return x == 0; });
}

// The two reads differ in sign: two 0xFF bytes widen to 65535, while four of them make the signed
// value -1.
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
    // Starts again at out, so these four bytes replace the two written above.
    EXPECT_EQ(write_le32(out, -2), out + 4);
    EXPECT_EQ(Bytes(out, out + 4), (Bytes{0xFE, 0xFF, 0xFF, 0xFF}));
    // write_le32 fills bytes 0 to 3 and returns out + 4, where write_le16 then puts the low half
    // of 0x1ABCD, 0xABCD, as CD AB.
    uint8_t* p = write_le16(write_le32(out, 0x12345678), 0x1ABCD);  // chained; bits above 16 dropped
    EXPECT_EQ(p, out + 6);
    EXPECT_EQ(Bytes(out, out + 6), (Bytes{0x78, 0x56, 0x34, 0x12, 0xCD, 0xAB}));
}

// The second argument says whether the record itself is freed along with its contents: 1 for a
// record on the heap, 0 for one that the caller keeps. Null is accepted with either value.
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
    // tail holds the address of the link to fill next, first image.disks and then each new disk's
    // next, so the list is built in order without append_d88_disk.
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

// With 0 the contents are released but the record stays allocated, so its bytes can still be read.
// The disk links to itself, so a release that followed next would come back to the same record.
// Slots 0 and 163 are the two ends of the track array, and the sector in slot 163 has no data to
// free.
TEST(Model, FreeDiskInPlaceLeavesTheRecordAllZero) {
    d88_disk* d = new_disk();
    std::memcpy(d->name, "NAME", 4);
    d->next = d;  // any link is cleared
    d->disk_size = 1234;
    set_track(*d, 0, {{0, 0, 1}});
    set_track(*d, 163, {{1, 0, 1}}, 0);
    free_d88_disk(d, 0);
    EXPECT_TRUE(all_zero(d, sizeof *d));
    // The record was emptied above, so this second call has just the record itself left to
    // release.
    free_d88_disk(d, 1);
}

TEST(Model, GetDiskFollowsTheList) {
    d88_image image{};
    EXPECT_EQ(get_d88_disk(&image, 0), nullptr);
    d88_disk* first = new_disk();
    d88_disk* second = new_disk();
    image.disks = first;
    // The list holds two disks while count says one. Index 1 must still be found, and the release
    // at the end must free both disks or the sanitizer build reports a leak.
    image.count = 1;  // the list decides, not the count
    first->next = second;
    EXPECT_EQ(get_d88_disk(&image, 0), first);
    EXPECT_EQ(get_d88_disk(&image, 1), second);
    EXPECT_EQ(get_d88_disk(&image, 2), nullptr);
    EXPECT_EQ(get_d88_disk(&image, -1), nullptr);
    free_d88_image(&image, 0);
}

// Slots 3 and 5 both begin with the ID (0x20, 1). The search settles on slot 3, so sector 2, which
// is just in slot 5, is not found, while sector 3 is.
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
    // 5 + 256 cut down to a byte would be 5 and would match slot 7. The arguments therefore have
    // to be compared as whole ints, as the sector number 1 + 256 is further down.
    EXPECT_EQ(find_d88_track(d, 5 + 256, 0), nullptr);
    EXPECT_EQ(find_d88_track(d, 5, -1), nullptr);
    EXPECT_EQ(find_d88_sector(d, 5, 0, 1 + 256), nullptr);
    EXPECT_EQ(find_d88_track(d, 0, 0), nullptr);  // empty slots never match
    free_d88_disk(d, 1);
}

// Unlike find_d88_sector, this lookup tests every sector's own ID and goes on into later slots.
// Slots 2 and 4 share two IDs so that the expected pointers show which slot wins. The last two
// rows, 0x20 + 256 and -254, would turn into 0x20 and 2 if cut to a byte, and so would wrongly
// match.
TEST(Model, FindByIdTakesTheFirstSectorWhoseOwnIdMatchesInTrackOrder) {
    d88_disk* d = new_disk();
    set_track(*d, 2, {{0x20, 1, 1}, {0x21, 0, 2}, {0x20, 1, 2}});
    set_track(*d, 4, {{0x21, 0, 2}, {0x20, 1, 2}});
    set_track(*d, 9, {{9, 9, 9}}, 0);
    const struct {
        int c, h, r;
        const d88_sector* found;
    } cases[] = {
        {0x20, 1, 2, &d->tracks[2].sectors[2]},  // in the slot that find_d88_sector looks in too
        {0x21, 0, 2, &d->tracks[2].sectors[1]},  // a sector whose slot begins with another ID
        {0x20, 1, 1, &d->tracks[2].sectors[0]},
        {9, 9, 9, &d->tracks[9].sectors[0]},  // no data is no matter
        {0x20, 1, 3, nullptr},
        {0x20 + 256, 1, 2, nullptr},
        {0x20, 1, -254, nullptr},
    };
    for (const auto& c : cases)
        EXPECT_EQ(find_d88_sector_by_id(d, c.c, c.h, c.r), c.found) << c.c << ' ' << c.h << ' ' << c.r;
    EXPECT_EQ(find_d88_sector_by_id(nullptr, 0, 0, 1), nullptr);
    // find_d88_sector does not see the first of these, which its slot's first sector hides.
    EXPECT_EQ(find_d88_sector(d, 0x21, 0, 2), &d->tracks[4].sectors[0]);
    free_d88_disk(d, 1);
}

TEST(Model, AppendLinksADiskAtTheEndAndCountsTheList) {
    d88_image image{};
    d88_disk* disks[3] = {new_disk(), new_disk(), new_disk()};
    EXPECT_EQ(append_d88_disk(&image, disks[0]), 1);
    EXPECT_EQ(append_d88_disk(&image, disks[1]), 2);
    image.count = 1;  // a count behind its list: the list decides
    // The result is the new length found by walking the list: two disks are linked already, so the
    // third gives 3 and count is corrected from 1 to 3.
    EXPECT_EQ(append_d88_disk(&image, disks[2]), 3);
    EXPECT_EQ(image.count, 3);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(get_d88_disk(&image, i), disks[i]);

    // A disk on a list already, its own or another, and null records are refused.
    d88_disk* other = new_disk();
    other->next = disks[0];
    // disks[1] and other have a next link that gives them away. disks[2] is the last on the list
    // and its next is null, so it can be recognised just by walking the image's own list.
    const std::function<int()> refused[] = {
        [&] { return append_d88_disk(&image, disks[1]); }, [&] { return append_d88_disk(&image, disks[2]); },
        [&] { return append_d88_disk(&image, other); },    [&] { return append_d88_disk(nullptr, other); },
        [&] { return append_d88_disk(&image, nullptr); },
    };
    for (const auto& call : refused) {
        // capture_stdout returns the printed text, so the call's own result comes out through this
        // variable. It starts at 0 so that the -1 must come from the call.
        int result = 0;
        EXPECT_EQ(lines(capture_stdout([&] { result = call(); })),
                  Lines{"append_d88_disk: illegal parameter"});
        EXPECT_EQ(result, -1);
    }
    EXPECT_EQ(image.count, 3);
    // Undoes the made-up link to disks[0], which belongs to image and is released with it.
    other->next = nullptr;
    free_d88_disk(other, 1);
    free_d88_image(&image, 0);
}

// An image of n fresh disks, each marked by its name's first byte ('0', '1', ...).
void fill_image(d88_image& image, int n) {
    for (int i = 0; i < n; ++i) {
        d88_disk* d = new_disk();
        d->name[0] = static_cast<char>('0' + i);
        // A fatal assertion here leaves fill_image but not the test that called it, which would go
        // on with fewer disks.
        ASSERT_EQ(append_d88_disk(&image, d), i + 1);
    }
}

// The disks of an image by their marks, in list order, and whether count agrees.
std::string marks(const d88_image& image) {
    // A single string covers both order and count: two disks marked 0 and 1 with a count of 3 give
    // "01 count 3", which matches no plain expected text.
    std::string text;
    int32_t length = 0;
    for (const d88_disk* d = image.disks; d; d = d->next, ++length) text += d->name[0];
    if (length != image.count) text += " count " + std::to_string(image.count);
    return text;
}

TEST(Model, TakeHandsTheDiskAtAnIndexToTheCallerAndCountsWhatIsLeft) {
    const struct {
        int index;
        const char* left;
    } cases[] = {{0, "12"}, {1, "02"}, {2, "01"}};
    // The three rows take the first, a middle and the last of three disks, since the first is
    // unlinked from image.disks and the others from the disk before them.
    for (const auto& c : cases) {
        d88_image image{};
        fill_image(image, 3);
        d88_disk* taken = take_d88_disk(&image, c.index);
        ASSERT_NE(taken, nullptr) << c.index;
        EXPECT_EQ(taken->name[0], '0' + c.index);
        // The link must be cleared, as append_d88_disk and insert_d88_disk refuse a disk whose
        // next is set.
        EXPECT_EQ(taken->next, nullptr);
        EXPECT_EQ(marks(image), c.left) << c.index;
        free_d88_disk(taken, 1);  // the caller's now: the sanitizer build sees a double free or a leak
        free_d88_image(&image, 0);
    }
    // Taking the sole disk has to leave the list head null, not pointing at a disk that now
    // belongs to the caller.
    d88_image image{};
    fill_image(image, 1);
    d88_disk* last = take_d88_disk(&image, 0);
    EXPECT_EQ(image.disks, nullptr);
    EXPECT_EQ(image.count, 0);
    free_d88_disk(last, 1);
}

TEST(Model, InsertPutsADiskAtAnIndexAndCountsTheList) {
    // An index equal to the length, 3 here, is allowed and puts the disk at the end. The refusal
    // test below uses length + 1.
    const struct {
        int index;
        const char* after;
    } cases[] = {{0, "X012"}, {1, "0X12"}, {3, "012X"}};
    for (const auto& c : cases) {
        d88_image image{};
        fill_image(image, 3);
        d88_disk* d = new_disk();
        d->name[0] = 'X';
        EXPECT_EQ(insert_d88_disk(&image, c.index, d), 4) << c.index;
        EXPECT_EQ(get_d88_disk(&image, c.index), d);
        EXPECT_EQ(marks(image), c.after) << c.index;
        free_d88_image(&image, 0);
    }
    d88_image empty{};
    d88_disk* d = new_disk();
    EXPECT_EQ(insert_d88_disk(&empty, 0, d), 1);
    EXPECT_EQ(empty.disks, d);
    free_d88_image(&empty, 0);
}

TEST(Model, ADiskTakenFromOneImageGoesIntoAnother) {
    d88_image from{}, to{};
    fill_image(from, 3);
    fill_image(to, 2);
    to.count = 7;  // a count that disagrees with its list is set right by the list
    // The take runs first, as its result is an argument of the insert. Disk 2 lands between 0 and
    // 1, and the returned length 3 comes from the list, not from the count of 7. Had the take
    // failed, its null would be refused by the insert.
    EXPECT_EQ(insert_d88_disk(&to, 1, take_d88_disk(&from, 2)), 3);
    EXPECT_EQ(marks(from), "01");
    EXPECT_EQ(marks(to), "021");
    free_d88_image(&from, 0);
    free_d88_image(&to, 0);
}

// Each row breaks one call and checks four things: the failing result, the printed line, the
// stored error with its message, and an unchanged list. As a refused call changes nothing, the
// same image and loose disks serve every row.
TEST(Model, TakeAndInsertRefuseWhatIsNotThere) {
    d88_image image{};
    fill_image(image, 2);
    d88_disk* elsewhere = new_disk();
    elsewhere->next = image.disks;  // as if on a list of its own
    d88_disk* loose = new_disk();   // on no list, but refused where it would go
    // The lambdas capture by reference and run in the loop below. The disk of the list that is
    // inserted again is the last one, whose next is null, so it can be recognised just by walking
    // the list.
    const struct {
        const char* name;
        std::function<bool()> call;
        const char* line;
    } cases[] = {
        {"take past the end", [&] { return !take_d88_disk(&image, 2); }, "take_d88_disk: illegal parameter"},
        {"take a negative index", [&] { return !take_d88_disk(&image, -1); },
         "take_d88_disk: illegal parameter"},
        {"take from no image", [&] { return !take_d88_disk(nullptr, 0); },
         "take_d88_disk: illegal parameter"},
        {"insert past the end", [&] { return insert_d88_disk(&image, 3, loose) == -1; },
         "insert_d88_disk: illegal parameter"},
        {"insert at a negative index", [&] { return insert_d88_disk(&image, -1, loose) == -1; },
         "insert_d88_disk: illegal parameter"},
        {"insert a disk of the list", [&] { return insert_d88_disk(&image, 0, image.disks->next) == -1; },
         "insert_d88_disk: illegal parameter"},
        {"insert a disk of another list", [&] { return insert_d88_disk(&image, 0, elsewhere) == -1; },
         "insert_d88_disk: illegal parameter"},
        {"insert no disk", [&] { return insert_d88_disk(&image, 0, nullptr) == -1; },
         "insert_d88_disk: illegal parameter"},
        {"insert into no image", [&] { return insert_d88_disk(nullptr, 0, elsewhere) == -1; },
         "insert_d88_disk: illegal parameter"},
    };
    for (const auto& c : cases) {
        bool failed = false;
        EXPECT_EQ(lines(capture_stdout([&] { failed = c.call(); })), Lines{c.line}) << c.name;
        EXPECT_TRUE(failed) << c.name;
        EXPECT_EQ(get_d88_last_error(), D88_ERROR_PARAMETER) << c.name;
        EXPECT_STREQ(get_d88_last_message(), c.line) << c.name;
        EXPECT_EQ(marks(image), "01") << c.name;
    }
    // A call that succeeds leaves no failure behind it.
    d88_disk* taken = take_d88_disk(&image, 1);
    EXPECT_EQ(get_d88_last_error(), D88_ERROR_NONE);
    EXPECT_STREQ(get_d88_last_message(), "");
    // Fails on purpose so that an error is stored again. Without it, the check after the insert
    // would pass even if the insert did not reset the error.
    capture_stdout([&] { EXPECT_EQ(take_d88_disk(&image, 5), nullptr); });
    EXPECT_EQ(insert_d88_disk(&image, 1, taken), 2);
    EXPECT_EQ(get_d88_last_error(), D88_ERROR_NONE);
    // Drops the pretended link before releasing, since the disk it points at belongs to image.
    elsewhere->next = nullptr;
    free_d88_disk(elsewhere, 1);
    free_d88_disk(loose, 1);
    free_d88_image(&image, 0);
}

TEST(Model, TheLibrarysAllocatorGivesZeroedBlocksThatItsFreeReleases) {
    auto* sectors = static_cast<d88_sector*>(alloc_d88_memory(3, sizeof(d88_sector)));
    ASSERT_NE(sectors, nullptr);
    // The zeroed fields matter further on: c and h are not set in the loop, which is why the
    // lookup asks for 0, 0 and sector 3.
    EXPECT_TRUE(all_zero(sectors, 3 * sizeof(d88_sector)));
    for (int i = 0; i < 3; ++i) {
        sectors[i].r = static_cast<uint8_t>(i + 1);
        sectors[i].n = 1;
        sectors[i].data_size = 256;
        sectors[i].data = static_cast<uint8_t*>(alloc_d88_memory(256, 1));
        ASSERT_NE(sectors[i].data, nullptr);
    }
    // A disk built of the allocator's blocks alone, which the library releases.
    auto* disk = static_cast<d88_disk*>(alloc_d88_memory(1, sizeof(d88_disk)));
    ASSERT_NE(disk, nullptr);
    disk->tracks[0] = {3, sectors};
    d88_image image{};
    EXPECT_EQ(append_d88_disk(&image, disk), 1);
    EXPECT_NE(find_d88_sector(&image.disks[0], 0, 0, 3), nullptr);
    free_d88_image(&image, 0);

    // A request for no bytes still returns a block, so null from alloc_d88_memory can be read as a
    // failure. The block has to be released like any other.
    void* empty = alloc_d88_memory(0, 16);  // no bytes, still a block
    EXPECT_NE(empty, nullptr);
    free_d88_memory(empty);
    free_d88_memory(nullptr);
    free_d88_buffer(static_cast<uint8_t*>(alloc_d88_memory(8, 1)));  // the same free

    // Starts non-null so that the null checked below must come from the call. SIZE_MAX / 2 times 3
    // is more than a size_t can hold, so the request must fail rather than wrap round to a smaller
    // size.
    void* huge = &image;
    EXPECT_EQ(lines(capture_stdout([&] { huge = alloc_d88_memory(SIZE_MAX / 2, 3); })),
              Lines{"memory exhaust!"});
    EXPECT_EQ(huge, nullptr);
    EXPECT_EQ(get_d88_last_error(), D88_ERROR_MEMORY);
    // An allocation that works clears the stored memory error, as a successful take or insert
    // clears a parameter error.
    free_d88_memory(alloc_d88_memory(1, 1));
    EXPECT_EQ(get_d88_last_error(), D88_ERROR_NONE);
}

// The lookups in C++: a const record gives a const pointer, any other a pointer that
// may change what it reaches, as strchr's two forms do.
TEST(Model, LookupsOnAConstRecordGiveConstPointers) {
    // The static_asserts check return types at compile time, so a wrong overload stops the build.
    // The EXPECT lines then check that both forms reach the same records.
    d88_image image{};
    fill_image(image, 2);
    set_track(*image.disks->next, 4, {{0x20, 1, 1}, {0x20, 1, 2}});
    const d88_image& fixed = image;
    static_assert(std::is_same_v<decltype(get_d88_disk(&fixed, 0)), const d88_disk*>);
    static_assert(std::is_same_v<decltype(get_d88_disk(&image, 0)), d88_disk*>);
    const d88_disk* disk = get_d88_disk(&fixed, 1);
    static_assert(std::is_same_v<decltype(find_d88_track(disk, 0, 0)), const d88_track*>);
    static_assert(std::is_same_v<decltype(find_d88_sector(disk, 0, 0, 0)), const d88_sector*>);
    static_assert(std::is_same_v<decltype(find_d88_sector_by_id(disk, 0, 0, 0)), const d88_sector*>);
    static_assert(std::is_same_v<decltype(find_d88_sector_by_id(image.disks, 0, 0, 0)), d88_sector*>);
    // The exported form is still there, by its own type, for a caller that takes its address.
    d88_disk* (*exported)(d88_image*, int) = get_d88_disk;
    EXPECT_EQ(exported(&image, 1), disk);
    EXPECT_EQ(disk, image.disks->next);
    EXPECT_EQ(find_d88_track(disk, 0x20, 1), &disk->tracks[4]);
    EXPECT_EQ(find_d88_sector(disk, 0x20, 1, 2), &disk->tracks[4].sectors[1]);
    EXPECT_EQ(find_d88_sector_by_id(disk, 0x20, 1, 1), &disk->tracks[4].sectors[0]);
    EXPECT_EQ(get_d88_disk(&fixed, 2), nullptr);
    // A null pointer constant of any spelling finds the exported form, as before.
    static_assert(std::is_same_v<decltype(get_d88_disk(nullptr, 0)), d88_disk*>);
    // decltype only asks for the type, so none of these calls with null is run.
    static_assert(std::is_same_v<decltype(find_d88_sector(NULL, 0, 0, 0)), d88_sector*>);
    static_assert(std::is_same_v<decltype(find_d88_track(0, 0, 0)), d88_track*>);
    free_d88_image(&image, 0);
}

TEST(Model, MediaNames) {
    EXPECT_STREQ(get_d88_media_name(D88_MEDIA_2D), "2D");
    EXPECT_STREQ(get_d88_media_name(D88_MEDIA_2DD), "2DD");
    EXPECT_STREQ(get_d88_media_name(D88_MEDIA_2HD), "2HD");
    // Values that are no known media type give null rather than a default name, so a caller must
    // check before printing. That includes -1 and 0x110, which do not fit in a byte.
    for (int other : {0x01, 0x30, 0x40, 0xFF, -1, 0x110})
        EXPECT_EQ(get_d88_media_name(other), nullptr) << other;
}

TEST(Model, TheVersionLinkedIsTheVersionBuiltAgainst) {
    // The functions answer for the library that is linked, the macros for the header compiled in,
    // so a mismatched pair fails here.
    EXPECT_STREQ(get_d88_version(), D88_VERSION_STRING);
    EXPECT_EQ(get_d88_version_number(), D88_VERSION_NUMBER);
    // Each lower part gets two decimal digits: 1.2.3 would be 10203. Minor and patch must stay
    // below 100 for the numbers to sort as the versions do.
    EXPECT_EQ(D88_VERSION_NUMBER, D88_VERSION_MAJOR * 10000 + D88_VERSION_MINOR * 100 + D88_VERSION_PATCH);
    EXPECT_EQ(std::to_string(D88_VERSION_MAJOR) + "." + std::to_string(D88_VERSION_MINOR) + "." +
                  std::to_string(D88_VERSION_PATCH),
              D88_VERSION_STRING);
}

TEST(Model, BuffersGoBackThroughTheLibrary) {
    d88_disk* d = new_disk();
    // The image just borrows d. The disk is released directly at the end, and the image is not
    // used after that.
    d88_image image{1, d};
    uint8_t* block = nullptr;
    int32_t size = 0;
    ASSERT_EQ(write_d88_image_to_buffer(&image, &block, &size), 0);
    // A disk with no sectors is written as its 688-byte header alone.
    EXPECT_EQ(size, 688);
    free_d88_buffer(block);  // the sanitizer build sees a mismatched or missing release
    free_d88_buffer(nullptr);
    free_d88_disk(d, 1);
}

// A name as UTF-8: what get_d88_disk_utf8_name shows of the stored bytes.
struct Utf8Name {
    const char* name;
    std::string stored;  // up to 17 bytes
    std::string shown;
};

// Lets GoogleTest print a failing row by its name rather than by its raw bytes. It has to be in
// the same namespace as Utf8Name to be found.
std::ostream& operator<<(std::ostream& os, const Utf8Name& n) { return os << n.name; }

// Bytes with no character are shown as \xNN, four characters each. In the C1 row, 0x9B could begin
// a pair, but 0x32 cannot end one, so 0x9B alone is escaped and 2 and J stay as text. Rows with an
// inner NUL need the length passed to std::string, 7 for DISK, the NUL and two more bytes.
const Utf8Name kUtf8Names[] = {
    {"Ascii", "PLAYER          ", "PLAYER          "},
    {"EndsAtTheFirstNul", std::string("DISK\0\x83\x76", 7), "DISK"},
    {"All17BytesWithoutANul", "ABCDEFGHIJKLMNOPQ", "ABCDEFGHIJKLMNOPQ"},
    {"HalfWidthKatakana", "\xCC\xDF\xDA\xB2\xD4\xB0", "\uFF8C\uFF9F\uFF9A\uFF72\uFF94\uFF70"},
    {"Kanji", "\x88\x9F\x98\x9F", "\u4E9C\u5F0C"},
    {"ControlsUserDefinedAndUnmapped", "A\x1B[2J\xF0\x40\x82\xF2", "A\\x1B[2J\\xF0\\x40\\x82\\xF2"},
    {"LeadByteAtTheEnd", "AB\x82", "AB\\x82"},
    {"C1ControlsAsShiftJisAreKatakana", "\xC2\x9B\x32\x4A", "\uFF82\\x9B2J"},
    {"Empty", "", ""},
};

class Utf8Names : public testing::TestWithParam<Utf8Name> {};

TEST_P(Utf8Names, AreTheShiftJisNameDecoded) {
    const Utf8Name& n = GetParam();
    // The record is zeroed, so a shorter name ends in a NUL. The 17-byte row fills the field and
    // has none, so the reader must stop at the field's end. The copy has no bound of its own, so a
    // row must not exceed 17 bytes.
    d88_disk disk{};
    std::memcpy(disk.name, n.stored.data(), n.stored.size());
    char text[D88_NAME_TEXT_SIZE];
    std::memset(text, 'x', sizeof text);
    // The result counts UTF-8 bytes without the final NUL: the two kanji give 6. The x fill above
    // makes a missing NUL show up in the comparison.
    EXPECT_EQ(get_d88_disk_utf8_name(&disk, text, sizeof text), static_cast<int>(n.shown.size()));
    EXPECT_EQ(std::string(text), n.shown);
}

INSTANTIATE_TEST_SUITE_P(Names, Utf8Names, testing::ValuesIn(kUtf8Names), RowName());

TEST(Model, AUtf8NameNeedsRoomForItsTextAndItsNul) {
    d88_disk disk{};
    std::memset(disk.name, 0x01, sizeof disk.name);  // the longest text there is: 17 escapes
    char text[D88_NAME_TEXT_SIZE];
    // 17 bytes at four characters each make 68, so D88_NAME_TEXT_SIZE must be at least 69 to leave
    // room for the NUL.
    EXPECT_EQ(get_d88_disk_utf8_name(&disk, text, sizeof text), 68);
    // Copies the NUL too, which cuts off the 0x01 bytes still behind it. ABC then needs 4 bytes: a
    // size of 3 is refused and leaves an empty text, not a shortened one.
    std::memcpy(disk.name, "ABC", 4);
    std::string printed = capture_stdout([&] { EXPECT_EQ(get_d88_disk_utf8_name(&disk, text, 3), -1); });
    EXPECT_EQ(printed, "get_d88_disk_utf8_name: illegal parameter\n");
    EXPECT_STREQ(text, "");
    EXPECT_EQ(get_d88_disk_utf8_name(&disk, text, 4), 3);
    printed = capture_stdout([&] {
        EXPECT_EQ(get_d88_disk_utf8_name(nullptr, text, 4), -1);
        EXPECT_EQ(get_d88_disk_utf8_name(&disk, nullptr, 4), -1);
        EXPECT_EQ(get_d88_disk_utf8_name(&disk, text, 0), -1);
    });
    EXPECT_EQ(lines(printed), Lines(3, "get_d88_disk_utf8_name: illegal parameter"));
}

TEST(Model, SettingAUtf8NameStoresShiftJisPaddedWithSpacesOrNothing) {
    // Length is counted in Shift-JIS bytes, not characters: eight kana and an A are 9 characters
    // but 17 bytes, one too many. A refusal names the first character at fault, so e followed by
    // U+0301 reports the accent. The offset in the invalid UTF-8 message counts bytes from 0.
    const struct {
        const char* text;
        std::string stored;  // 16 bytes; empty where the name is refused
        const char* line;
    } cases[] = {
        {"PLAYER", "PLAYER          ", ""},
        {"", std::string(16, ' '), ""},
        {"\u30D7\u30EC\u30A4\u30E4\u30FC", "\x83\x76\x83\x8C\x83\x43\x83\x84\x81\x5B      ", ""},
        {"\uFF8C\uFF9F\uFF9A\uFF72\uFF94\uFF70", "\xCC\xDF\xDA\xB2\xD4\xB0          ", ""},
        {"ABCDEFGHIJKLMNOP", "ABCDEFGHIJKLMNOP", ""},
        {"ABCDEFGHIJKLMNOPQ", "", "illegal name: 17 bytes in Shift-JIS; a disk name holds 16"},
        {"\u3042\u3044\u3046\u3048\u304A\u304B\u304D\u304FA", "",
         "illegal name: 17 bytes in Shift-JIS; a disk name holds 16"},
        {"caf\u00E9", "", "illegal name: U+00E9 '\u00E9' has no Shift-JIS form"},
        {"e\u0301", "", "illegal name: U+0301 has no Shift-JIS form"},
        {"AB\xC3", "", "illegal name: not valid UTF-8: byte 0xC3 at offset 2"},
        {"A\x1B", "", "illegal name: U+001B is a control character"},
        {"\x7F", "", "illegal name: U+007F is a control character"},
        {"\u0085", "", "illegal name: U+0085 has no Shift-JIS form"},
        {"\uE757", "", "illegal name: U+E757 is a private use character"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        d88_disk disk{};
        // Fills all 17 bytes, so any byte changed by a refused name shows, and so does a write
        // past the 16 bytes that a new name takes.
        std::memcpy(disk.name, "OLD NAME OF 17 B!", 17);
        int result = 0;
        const std::string printed = capture_stdout([&] { result = set_d88_disk_utf8_name(&disk, c.text); });
        // An empty stored value can mark refusal because even an empty name is stored as 16
        // spaces.
        if (c.stored.empty()) {
            EXPECT_EQ(result, -1);
            EXPECT_EQ(lines(printed), Lines{c.line});
            EXPECT_EQ(std::string(disk.name, 17), "OLD NAME OF 17 B!");
        } else {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(printed, "");
            EXPECT_EQ(std::string(disk.name, 16), c.stored);
            EXPECT_EQ(disk.name[16], '!');  // the 17th byte is kept
        }
    }
    int result = 0;
    const std::string printed = capture_stdout([&] {
        d88_disk disk{};
        // Each call returns -1, so the sum is -2 just when both are refused, and two lines are
        // printed.
        result = set_d88_disk_utf8_name(&disk, nullptr) + set_d88_disk_utf8_name(nullptr, "A");
    });
    EXPECT_EQ(result, -2);
    EXPECT_EQ(lines(printed), Lines(2, "set_d88_disk_utf8_name: illegal parameter"));
}

// Unlike the UTF-8 form, this text keeps bytes of 0x80 and above as they are and escapes control
// characters alone. It too stops at the first NUL or after 17 bytes.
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
        // The function returns the buffer it was given, so a call can stand directly as a print
        // argument.
        EXPECT_EQ(get_d88_disk_name(&disk, text), text);
        EXPECT_EQ(std::string(text), shown);
    }
    char text[D88_NAME_TEXT_SIZE] = "x";
    // A null disk gives an empty text rather than null, and the x placed in the buffer before
    // shows that it was really written.
    EXPECT_EQ(std::string(get_d88_disk_name(nullptr, text)), "");
}

TEST(Sizes, DiskSizeCountsHeaderSectorHeadersAndData) {
    d88_disk* d = new_disk();
    EXPECT_EQ(get_d88_disk_size(d), 688);
    set_track(*d, 0, {{0, 0, 1}}, 0);
    EXPECT_EQ(get_d88_disk_size(d), 688 + 16);
    set_track(*d, 9, {{0, 0, 1}, {0, 0, 2}}, 256);
    // Each sector adds a 16-byte header and its data: 688 + 16 + 2 * 272 = 1248. The sector in
    // slot 0 has no data and adds its header alone.
    EXPECT_EQ(get_d88_disk_size(d), 688 + 16 + 2 * (16 + 256));
    d->disk_size = 5;  // the record's own figures play no part
    d->track_offsets[0] = 99;
    EXPECT_EQ(get_d88_disk_size(d), 688 + 16 + 2 * (16 + 256));
    free_d88_disk(d, 1);
}

// Here count does limit the walk, unlike in get_d88_disk: 0 gives 0 and 1 gives the first disk's
// 688 bytes. A count of 3 with two disks linked stops at the end of the list, at 1648.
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
    // Sharing one array and one data block keeps the memory small while the computed size is huge.
    // None of it comes from the library's allocator and the slots overlap, so this disk must not
    // be passed to free_d88_disk.
    std::vector<d88_sector> sectors(65535);
    for (d88_sector& s : sectors) {
        s.data_size = 32767;
        s.data = data;
    }
    d88_disk disk{};
    for (d88_track& t : disk.tracks) t = {65535, sectors.data()};
    EXPECT_EQ(get_d88_disk_size(&disk), -1);
    d88_image image{1, &disk};
    // A disk that cannot be sized makes the whole image -1, so callers must check for it before
    // using the result as a length.
    EXPECT_EQ(get_d88_image_size(&image), -1);
}

}  // namespace
