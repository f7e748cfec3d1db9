// The records through calls alone, as a binding that knows no layout reaches them:
// an image walked to every field of every sector, each field set within its range and
// refused outside it, a sector's data and a slot's sectors given anew; and the const
// forms of the item calls in C++.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <type_traits>
#include <utility>

#include "support.h"

using namespace d88test;

namespace {

static_assert(std::is_same_v<decltype(get_d88_track(std::declval<const d88_disk*>(), 0)), const d88_track*>);
static_assert(std::is_same_v<decltype(get_d88_track(std::declval<d88_disk*>(), 0)), d88_track*>);
static_assert(
    std::is_same_v<decltype(get_d88_sector(std::declval<const d88_track*>(), 0)), const d88_sector*>);
static_assert(std::is_same_v<decltype(get_d88_sector(std::declval<d88_track*>(), 0)), d88_sector*>);
static_assert(
    std::is_same_v<decltype(get_d88_sector_data(std::declval<const d88_sector*>())), const uint8_t*>);
static_assert(std::is_same_v<decltype(get_d88_sector_data(std::declval<d88_sector*>())), uint8_t*>);

int64_t disk_field(const d88_disk* d, int field, int index = 0) {
    int64_t v = -12345;
    EXPECT_EQ(get_d88_disk_field(d, field, index, &v), 0) << field << "[" << index << "]";
    return v;
}

int64_t sector_field(const d88_sector* s, int field, int index = 0) {
    int64_t v = -12345;
    EXPECT_EQ(get_d88_sector_field(s, field, index, &v), 0) << field << "[" << index << "]";
    return v;
}

TEST(Fields, WalkAnImageAsItsRecordsHoldIt) {
    Bytes bytes = concat({standard_disk("ALPHA"), player_disk("PLAYER").bytes(), standard_disk("BETA")});
    bytes[standard_disk().size() + d88::offset::write_protect] = D88_WRITE_PROTECTED;  // the player disk's
    Image m(bytes);
    ASSERT_EQ(m.result, 3);
    ASSERT_EQ(get_d88_disk_count(&m.image), 3);
    int sectors = 0;
    for (int i = 0; i < get_d88_disk_count(&m.image); ++i) {
        const d88_disk* d = get_d88_disk(&m.image, i);
        for (int k = 0; k < 17; ++k)
            EXPECT_EQ(disk_field(d, D88_DISK_NAME, k), static_cast<uint8_t>(d->name[k]));
        for (int k = 0; k < 9; ++k) EXPECT_EQ(disk_field(d, D88_DISK_RESERVED, k), d->reserved[k]);
        EXPECT_EQ(disk_field(d, D88_DISK_WRITE_PROTECT), d->write_protect);
        EXPECT_EQ(disk_field(d, D88_DISK_MEDIA_TYPE), d->media_type);
        EXPECT_EQ(disk_field(d, D88_DISK_SIZE), d->disk_size);
        for (int slot = 0; slot < D88_MAX_TRACKS; ++slot) {
            EXPECT_EQ(disk_field(d, D88_DISK_TRACK_OFFSET, slot), d->track_offsets[slot]);
            const d88_track* t = get_d88_track(d, slot);
            ASSERT_EQ(t, &d->tracks[slot]);
            ASSERT_EQ(get_d88_sector_count(t), t->sectors ? t->sector_count : 0);
            for (int j = 0; j < get_d88_sector_count(t); ++j, ++sectors) {
                const d88_sector* s = get_d88_sector(t, j);
                ASSERT_EQ(s, &t->sectors[j]);
                EXPECT_EQ(sector_field(s, D88_SECTOR_C), s->c);
                EXPECT_EQ(sector_field(s, D88_SECTOR_H), s->h);
                EXPECT_EQ(sector_field(s, D88_SECTOR_R), s->r);
                EXPECT_EQ(sector_field(s, D88_SECTOR_N), s->n);
                EXPECT_EQ(sector_field(s, D88_SECTOR_SECTORS_IN_TRACK), s->sectors_in_track);
                EXPECT_EQ(sector_field(s, D88_SECTOR_DENSITY), s->density);
                EXPECT_EQ(sector_field(s, D88_SECTOR_DELETED_MARK), s->deleted_mark);
                EXPECT_EQ(sector_field(s, D88_SECTOR_STATUS), s->status);
                for (int k = 0; k < 5; ++k)
                    EXPECT_EQ(sector_field(s, D88_SECTOR_RESERVED, k), s->reserved[k]);
                EXPECT_EQ(sector_field(s, D88_SECTOR_DATA_SIZE), s->data_size);
                EXPECT_EQ(get_d88_sector_data(s), s->data);
            }
        }
    }
    EXPECT_EQ(sectors, 2 + 2 + 3 + 2);
    EXPECT_EQ(disk_field(get_d88_disk(&m.image, 1), D88_DISK_WRITE_PROTECT), D88_WRITE_PROTECTED);
}

// What the getters answer for what is not there: -1 or null, no line, and the last
// error as it was.
TEST(Fields, TheGettersRefuseWhatIsNotThereSilently) {
    Image m(standard_disk());
    d88_disk* d = m.disk();
    const d88_sector* s = get_d88_sector(get_d88_track(d, 0), 0);
    int64_t v = 7;
    capture_stdout([] { read_d88_image_from_buffer(nullptr, nullptr, 0); });  // a failure whose record stays
    const std::string printed = capture_stdout([&] {
        EXPECT_EQ(get_d88_disk_count(nullptr), -1);
        EXPECT_EQ(get_d88_track(d, -1), nullptr);
        EXPECT_EQ(get_d88_track(d, D88_MAX_TRACKS), nullptr);
        EXPECT_EQ(get_d88_track(nullptr, 0), nullptr);
        EXPECT_EQ(get_d88_sector_count(nullptr), -1);
        EXPECT_EQ(get_d88_sector_count(get_d88_track(d, 1)), 0);
        EXPECT_EQ(get_d88_sector(get_d88_track(d, 1), 0), nullptr);
        EXPECT_EQ(get_d88_sector(get_d88_track(d, 0), 2), nullptr);
        EXPECT_EQ(get_d88_sector(get_d88_track(d, 0), -1), nullptr);
        EXPECT_EQ(get_d88_sector_data(nullptr), nullptr);
        EXPECT_EQ(get_d88_disk_field(d, D88_DISK_NAME, 17, &v), -1);
        EXPECT_EQ(get_d88_disk_field(d, D88_DISK_SIZE, 1, &v), -1);
        EXPECT_EQ(get_d88_disk_field(d, 6, 0, &v), -1);
        EXPECT_EQ(get_d88_disk_field(d, D88_DISK_SIZE, 0, nullptr), -1);
        EXPECT_EQ(get_d88_disk_field(nullptr, D88_DISK_SIZE, 0, &v), -1);
        EXPECT_EQ(get_d88_sector_field(s, D88_SECTOR_RESERVED, 5, &v), -1);
        EXPECT_EQ(get_d88_sector_field(s, 10, 0, &v), -1);
        EXPECT_EQ(get_d88_sector_field(nullptr, D88_SECTOR_C, 0, &v), -1);
    });
    EXPECT_EQ(printed, "");
    EXPECT_EQ(v, 7);
    EXPECT_EQ(get_d88_last_error(), D88_ERROR_PARAMETER);
}

struct SetCase {
    const char* name;
    bool sector;  // a sector's field, else the disk's
    int field, index;
    int64_t low, high;  // the field's range
    std::function<int64_t(const d88_disk&, const d88_sector&)> stored;
};

std::ostream& operator<<(std::ostream& os, const SetCase& c) { return os << c.name; }

const SetCase kSets[] = {
    {"NameByte16", false, D88_DISK_NAME, 16, 0, 255, [](auto& d, auto&) { return uint8_t(d.name[16]); }},
    {"Reserved8", false, D88_DISK_RESERVED, 8, 0, 255, [](auto& d, auto&) { return d.reserved[8]; }},
    {"WriteProtect", false, D88_DISK_WRITE_PROTECT, 0, 0, 255,
     [](auto& d, auto&) { return d.write_protect; }},
    {"MediaType", false, D88_DISK_MEDIA_TYPE, 0, 0, 255, [](auto& d, auto&) { return d.media_type; }},
    {"DiskSize", false, D88_DISK_SIZE, 0, INT32_MIN, INT32_MAX, [](auto& d, auto&) { return d.disk_size; }},
    {"TrackOffset163", false, D88_DISK_TRACK_OFFSET, 163, INT32_MIN, INT32_MAX,
     [](auto& d, auto&) { return d.track_offsets[163]; }},
    {"C", true, D88_SECTOR_C, 0, 0, 255, [](auto&, auto& s) { return s.c; }},
    {"H", true, D88_SECTOR_H, 0, 0, 255, [](auto&, auto& s) { return s.h; }},
    {"R", true, D88_SECTOR_R, 0, 0, 255, [](auto&, auto& s) { return s.r; }},
    {"N", true, D88_SECTOR_N, 0, 0, 255, [](auto&, auto& s) { return s.n; }},
    {"SectorsInTrack", true, D88_SECTOR_SECTORS_IN_TRACK, 0, 0, 65535,
     [](auto&, auto& s) { return s.sectors_in_track; }},
    {"Density", true, D88_SECTOR_DENSITY, 0, 0, 255, [](auto&, auto& s) { return s.density; }},
    {"DeletedMark", true, D88_SECTOR_DELETED_MARK, 0, 0, 255, [](auto&, auto& s) { return s.deleted_mark; }},
    {"Status", true, D88_SECTOR_STATUS, 0, 0, 255, [](auto&, auto& s) { return s.status; }},
    {"Reserved4", true, D88_SECTOR_RESERVED, 4, 0, 255, [](auto&, auto& s) { return s.reserved[4]; }},
};

class SetField : public testing::TestWithParam<SetCase> {};

TEST_P(SetField, WithinItsRangeAndNotBeyond) {
    const SetCase& c = GetParam();
    Image m(standard_disk());
    d88_disk* d = m.disk();
    d88_sector* s = get_d88_sector(get_d88_track(d, 0), 1);
    auto set = [&](int index, int64_t value) {
        return c.sector ? set_d88_sector_field(s, c.field, index, value)
                        : set_d88_disk_field(d, c.field, index, value);
    };
    const std::string refused =
        c.sector ? "set_d88_sector_field: illegal parameter" : "set_d88_disk_field: illegal parameter";
    for (const int64_t value : {c.low, c.high, (c.low + c.high) / 2}) {
        EXPECT_EQ(lines(capture_stdout([&] { EXPECT_EQ(set(c.index, value), 0); })), Lines{});
        EXPECT_EQ(c.stored(*d, *s), value);
    }
    const int64_t kept = c.stored(*d, *s);
    for (const auto& at : {std::pair{c.index, c.low - 1}, std::pair{c.index, c.high + 1},
                           std::pair{c.index + 200, c.low}, std::pair{-1, c.low}}) {  // index, value
        EXPECT_EQ(lines(capture_stdout([&] { EXPECT_EQ(set(at.first, at.second), -1); })), Lines{refused})
            << at.first << " " << at.second;
        EXPECT_EQ(get_d88_last_error(), D88_ERROR_PARAMETER);
        EXPECT_EQ(c.stored(*d, *s), kept);
    }
}

INSTANTIATE_TEST_SUITE_P(Fields, SetField, testing::ValuesIn(kSets), RowName());

TEST(Fields, TheDataSizeIsSetWithTheData) {
    Image m(standard_disk());
    d88_sector* s = get_d88_sector(get_d88_track(m.disk(), 0), 0);
    EXPECT_EQ(
        lines(capture_stdout([&] { EXPECT_EQ(set_d88_sector_field(s, D88_SECTOR_DATA_SIZE, 0, 10), -1); })),
        Lines{"set_d88_sector_field: illegal parameter"});
    EXPECT_EQ(s->data_size, 256);
    // A copy of its own data's second half, which the call releases only after it.
    ASSERT_EQ(set_d88_sector_data(s, s->data + 128, 128), 0);
    EXPECT_EQ(s->data_size, 128);
    EXPECT_EQ(Bytes(s->data, s->data + 128), Bytes(128, 1));
    const uint8_t bytes[3] = {1, 2, 3};
    ASSERT_EQ(set_d88_sector_data(s, bytes, 3), 0);
    EXPECT_EQ(Bytes(get_d88_sector_data(s), get_d88_sector_data(s) + 3), Bytes({1, 2, 3}));
    EXPECT_NE(get_d88_sector_data(s), bytes);
    ASSERT_EQ(set_d88_sector_data(s, nullptr, 0), 0);
    EXPECT_EQ(s->data, nullptr);
    EXPECT_EQ(s->data_size, 0);
    for (const auto& given : {std::pair<const uint8_t*, int32_t>{nullptr, 1}, {bytes, -1}, {bytes, 32768}}) {
        EXPECT_EQ(
            lines(capture_stdout([&] { EXPECT_EQ(set_d88_sector_data(s, given.first, given.second), -1); })),
            Lines{"set_d88_sector_data: illegal parameter"});
    }
    EXPECT_EQ(lines(capture_stdout([&] { EXPECT_EQ(set_d88_sector_data(nullptr, bytes, 1), -1); })),
              Lines{"set_d88_sector_data: illegal parameter"});
}

// A disk built through calls alone, written and read back: the same disk.
TEST(Fields, ADiskBuiltThroughCallsWritesAndReadsBack) {
    d88_image image{};
    d88_disk* disk = new_d88_disk();
    ASSERT_NE(disk, nullptr);
    ASSERT_EQ(set_d88_disk_utf8_name(disk, "CALLS"), 0);
    ASSERT_EQ(set_d88_disk_field(disk, D88_DISK_MEDIA_TYPE, 0, D88_MEDIA_2DD), 0);
    const uint8_t records[2] = {5, 3}, codes[2] = {2, 1};
    d88_sector* sectors = create_d88_custom_sectors(2, 1, records, codes, 2, 0);
    ASSERT_NE(sectors, nullptr);
    d88_track* slot = get_d88_track(disk, 5);
    ASSERT_EQ(set_d88_track_sectors(slot, sectors, 2), 0);
    ASSERT_EQ(set_d88_sector_field(get_d88_sector(slot, 1), D88_SECTOR_STATUS, 0, 0xA0), 0);
    const uint8_t data[4] = {9, 8, 7, 6};
    ASSERT_EQ(set_d88_sector_data(get_d88_sector(slot, 1), data, 4), 0);
    ASSERT_EQ(append_d88_disk(&image, disk), 1);
    uint8_t* block = nullptr;
    int32_t size = 0;
    ASSERT_EQ(write_d88_image_to_buffer(&image, &block, &size), 0);
    EXPECT_EQ(size, 688 + 16 + 512 + 16 + 4);
    d88_image back{};
    ASSERT_EQ(read_d88_image_from_buffer(&back, block, size), 1);
    EXPECT_EQ(model_difference(image, back), "");
    const d88_sector* second = get_d88_sector(get_d88_track(get_d88_disk(&back, 0), 5), 1);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->r, 3);
    EXPECT_EQ(second->status, 0xA0);
    // A slot made empty again, and the refusals.
    d88_sector* more = create_d88_sectors(0, 0, 1, 1, 1, 0);
    const Lines refused{"set_d88_track_sectors: illegal parameter"};
    EXPECT_EQ(lines(capture_stdout([&] { EXPECT_EQ(set_d88_track_sectors(slot, more, 0), -1); })), refused);
    EXPECT_EQ(lines(capture_stdout([&] { EXPECT_EQ(set_d88_track_sectors(slot, nullptr, 1), -1); })),
              refused);
    EXPECT_EQ(lines(capture_stdout([&] { EXPECT_EQ(set_d88_track_sectors(slot, slot->sectors, 2), -1); })),
              refused);
    EXPECT_EQ(lines(capture_stdout([&] { EXPECT_EQ(set_d88_track_sectors(nullptr, more, 1), -1); })),
              refused);
    free_d88_sectors(more, 1);
    free_d88_sectors(nullptr, 0);
    ASSERT_EQ(set_d88_track_sectors(slot, nullptr, 0), 0);
    EXPECT_EQ(get_d88_sector_count(slot), 0);
    free_d88_buffer(block);
    free_d88_image(&back, 0);
    free_d88_image(&image, 0);
}

}  // namespace
