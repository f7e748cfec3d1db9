// The writer: the standard layout, round trips, refusals and safe replacement of files.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <functional>

#include <cstring>

#include "process.h"
#include "support.h"

using namespace d88test;
namespace offset = d88::offset;

namespace {

// What one serialise call gave: the writer's return value, a copy of the bytes and the printed
// lines. After a failure block stays empty, so comparing it with expected bytes also catches a
// refused write.
struct Written {
    int result = 0;
    Bytes block;
    Lines lines;
};

// Runs write_d88_image_to_buffer with stdout captured and checks its contract on the way. On
// success the block must be non-null, even for an image of no disks with size 0; on failure the
// caller's pointer must still be null. The caller owns the block, so it is copied into a vector
// and then released with std::free, which does nothing for null.
Written serialise(const d88_image& image) {
    Written w;
    uint8_t* block = nullptr;
    int32_t size = -1;
    w.lines = lines(capture_stdout([&] { w.result = write_d88_image_to_buffer(&image, &block, &size); }));
    if (w.result == 0) {
        EXPECT_NE(block, nullptr);
        w.block.assign(block, block + size);
    } else {
        EXPECT_EQ(block, nullptr);
    }
    std::free(block);
    return w;
}

// Reads a little-endian entry of a disk's track table. Entries count from the start of their own
// disk, so for a later disk in a file both the table position and the value are relative to
// disk_start.
int entry_of(const Bytes& b, int slot, size_t disk_start = 0) {
    return read_le32(&b[disk_start + offset::track_entry(static_cast<size_t>(slot))]);
}

TEST(Writer, DiskWithoutTracksIsAHeaderAlone) {
    d88_disk disk{};
    // All 17 bytes of the name field are used, so there is no NUL. A writer that treated the name
    // as a C string would run on or cut it.
    std::memcpy(disk.name, "ABCDEFGHIJKLMNOPQ", 17);
    std::memcpy(disk.reserved, "123456789", 9);
    disk.write_protect = 0x10;
    disk.media_type = 0x20;
    disk.disk_size = 12345;  // ignored
    disk.track_offsets[3] = 999;
    d88_image image{1, &disk};
    Written w = serialise(image);
    ASSERT_EQ(w.result, 0);
    ASSERT_EQ(w.block.size(), 688u);
    // 17 name bytes and 9 reserved bytes are compared in one go, which also proves that the two
    // fields touch and that no terminator was put between them.
    EXPECT_EQ(std::memcmp(&w.block[offset::name], "ABCDEFGHIJKLMNOPQ123456789", 26), 0);
    EXPECT_EQ(w.block[offset::write_protect], 0x10);
    EXPECT_EQ(w.block[offset::media_type], 0x20);
    EXPECT_EQ(read_le32(&w.block[offset::disk_size]), 688);
    for (int t = 0; t < D88_MAX_TRACKS; ++t) EXPECT_EQ(entry_of(w.block, t), 0);
}

// The smallest disk with data: 688 bytes of header, 16 of sector header and 256 of data make 960.
// The last check compares with the bytes the Disk builder laid out independently of the writer.
TEST(Writer, OneSectorDisk) {
    Disk d;
    d.track(0, track_of(0, 0, 1));
    Image m(d.bytes());
    Written w = serialise(m.image);
    ASSERT_EQ(w.block.size(), 960u);
    EXPECT_EQ(read_le32(&w.block[offset::disk_size]), 960);
    EXPECT_EQ(entry_of(w.block, 0), 688);
    for (int t = 1; t < D88_MAX_TRACKS; ++t) EXPECT_EQ(entry_of(w.block, t), 0);
    EXPECT_EQ(read_le16(&w.block[688 + offset::sector_count]), 1);
    EXPECT_EQ(w.block, d.bytes());
}

TEST(Writer, EveryHeaderCarriesTheSlotsSectorCount) {
    d88_sector* sectors = create_d88_sectors(0, 0, 1, 1, 3, 0);
    // The count stored in each sector of the model disagrees on purpose (9 and 0). The written
    // field has to come from the track's sector_count, which is 3.
    sectors[1].sectors_in_track = 9;
    sectors[2].sectors_in_track = 0;
    sectors[1].data_size = 0;  // a sector without data is its header alone
    // Frees the buffer before dropping the pointer, since free_d88_disk at the end can no longer
    // reach it.
    std::free(sectors[1].data);
    sectors[1].data = nullptr;
    d88_disk disk{};
    disk.tracks[5] = {3, sectors};
    d88_image image{1, &disk};
    Written w = serialise(image);
    ASSERT_EQ(w.block.size(), 688u + 16 + 256 + 16 + 16 + 256);
    // Sector headers start at 688, 960 and 976. The last two are only 16 bytes apart because the
    // middle sector has no data.
    for (size_t at : {688u, 688u + 272, 688u + 288})
        EXPECT_EQ(read_le16(&w.block[at + offset::sector_count]), 3);
    EXPECT_EQ(read_le16(&w.block[688 + 272 + offset::data_size]), 0);
    // Finding record 3 here shows that the third header directly follows the empty second sector.
    EXPECT_EQ(w.block[688 + 288 + offset::r], 3);
    // The disk is a local variable, so only what hangs from it may be freed; the test that gets
    // its disk from create_d88_disk passes 1 instead.
    free_d88_disk(&disk, 0);
}

// A file in the standard shape comes back byte for byte.
TEST(Writer, StandardShapeRoundTripsByteForByte) {
    Disk a;
    a.name = "ABCDEFGHIJKLMNOPQ";  // 17 bytes, no NUL
    a.write_protect = 0x10;
    a.media_type = 0x10;
    std::vector<Sector> odd = track_of(1, 1, 3);
    // One track mixes what a simple writer might normalise: a 1024-byte sector with non-zero
    // density, deleted and status bytes, a sector with reserved bytes set, and one with a header
    // but no data.
    odd[0].n = 3, odd[0].density = 0x40, odd[0].deleted = 0x10, odd[0].status = 0xB0,
    odd[0].data.resize(1024, 9);
    std::memcpy(odd[1].reserved, "\xFF\x01\x02\x03\x04", 5);
    odd[2].data.clear();
    // Slots 1, 2 and 4 to 162 stay empty, so their entries must come back as 0. The head byte 0x81
    // is not a plain side number and must pass through unchanged.
    a.track(0, track_of(0, 0, 2)).track(3, odd).track(163, track_of(81, 0x81, 1));
    Disk b;
    b.name = "B";
    // A disk without tracks stands between two full ones, so a writer that carried track offsets
    // over from one disk to the next would not match.
    const Bytes file = concat({a.bytes(), b.bytes(), a.bytes()});
    Image m(file);
    EXPECT_EQ(serialise(m.image).block, file);
}

// Any other valid shape is written in the standard shape and reads back the same.
TEST(Writer, OtherShapesBecomeTheStandardShape) {
    // Short header, tracks in falling order, a shared offset, an all-zero header
    // behind a non-zero entry, and bytes after the last counted sector.
    Bytes b(672);
    // 0x2A0 is 672, the end of the short header and therefore the place where the first track's
    // data begins.
    put32(b, offset::track_entry(2), 0x2A0);
    std::vector<Sector> t2 = track_of(2, 0, 2);
    // The second header says 77 while the first says 2, the real number. The written file must
    // hold 2 in both.
    t2[1].count = 77;  // uneven count fields
    for (const Sector& s : t2) {
        Bytes sb = sector_bytes(s, 2);
        b.insert(b.end(), sb.begin(), sb.end());
    }
    // 33 filler bytes after the last counted sector belong to no track and must vanish when the
    // image is written again.
    b.resize(b.size() + 33, 0x55);
    const int zero_at = static_cast<int>(b.size());
    // 16 zero bytes are exactly one sector header, so slot 9 points at real room in the file but
    // at no sector.
    b.resize(b.size() + 16, 0);
    put32(b, offset::track_entry(9), zero_at);
    put32(b, offset::track_entry(1), 0x2A0);  // shares slot 2's track
    const int first_at = static_cast<int>(b.size());
    Bytes sb = sector_bytes(track_of(0, 0, 1)[0], 1);
    b.insert(b.end(), sb.begin(), sb.end());
    // Slot 0 points behind the data of slot 2, so the tracks lie in the file in a different order
    // from the table. The writer has to sort them by slot.
    put32(b, offset::track_entry(0), first_at);
    put32(b, offset::disk_size, static_cast<int>(b.size()));
    const Bytes file = concat({b, standard_disk()});

    Image first(file);
    Written w = serialise(first.image);
    ASSERT_EQ(w.result, 0);
    EXPECT_NE(w.block, file);
    // Standard shape: 688-byte header, tracks in slot order, no gaps.
    EXPECT_EQ(entry_of(w.block, 0), 688);
    // Slot 0 holds one sector of 272 bytes, so slot 1 starts at 688 + 272 = 960. Slots 1 and 2
    // shared an offset in the source, but each now gets its own copy of the two sectors.
    EXPECT_EQ(entry_of(w.block, 1), 688 + 272);
    EXPECT_EQ(entry_of(w.block, 2), 688 + 3 * 272);
    // The all-zero header counts as no track, so the entry that was non-zero in the source becomes
    // 0.
    EXPECT_EQ(entry_of(w.block, 9), 0);
    // One sector for slot 0 and two each for slots 1 and 2: 688 + 5 * 272 = 2048 bytes.
    const int size = 688 + 5 * 272;
    EXPECT_EQ(read_le32(&w.block[offset::disk_size]), size);
    EXPECT_EQ(read_le16(&w.block[688 + 3 * 272 + 272 + offset::sector_count]), 2);
    Image second(w.block);
    // The uneven count of 77 does not show up as a difference because model_difference leaves
    // sectors_in_track out.
    EXPECT_EQ(model_difference(first.image, second.image), "");
    // Writing the standard shape once more must change nothing, so the conversion settles after a
    // single pass.
    EXPECT_EQ(serialise(second.image).block, w.block);
}

TEST(Writer, CountDecidesHowManyDisksOfTheListAreWritten) {
    Disk d;
    d.track(0, track_of(0, 0, 1));
    Image three(concat({d.bytes(), Disk().bytes(), Disk().bytes()}));
    three.image.count = 1;
    EXPECT_EQ(serialise(three.image).block, d.bytes());
    three.image.count = 5;  // the list ends first
    EXPECT_EQ(serialise(three.image).block.size(), 960u + 688 + 688);
    three.image.count = 3;
}

// An image with no disk to write is refused by the buffer writer and the file
// writer alike, with the same line: no count, or no list, writes no bytes, and a file
// of none would read as no image.
TEST(Writer, AnImageWithNoDiskIsRefusedByEveryWriter) {
    Disk d;
    d.track(0, track_of(0, 0, 1));
    Image one(d.bytes());
    d88_image none{};
    d88_image counted_without_a_list{};
    counted_without_a_list.count = 2;
    TempDir dir;
    struct Row {
        const char* name;
        d88_image* image;
        int32_t count;
    };
    const Row rows[] = {
        {"count 0", &one.image, 0}, {"no list", &none, 0}, {"a count, no list", &counted_without_a_list, 2}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const int32_t kept = one.image.count;
        r.image->count = r.count;
        uint8_t* block = reinterpret_cast<uint8_t*>(&dir);  // not null, to see it reset
        int32_t size = -1;
        int result = 0;
        const std::string buffer =
            capture_stdout([&] { result = write_d88_image_to_buffer(r.image, &block, &size); });
        EXPECT_EQ(result, -1);
        EXPECT_EQ(block, nullptr);
        EXPECT_EQ(lines(buffer), Lines{"write d88 image: no disk"});
        EXPECT_EQ(get_d88_last_error(), D88_ERROR_REFUSED);
        const std::string path = dir / "out.d88";
        const std::string file =
            capture_stdout([&] { result = write_d88_image_to_file(r.image, path.c_str()); });
        EXPECT_EQ(result, -1);
        EXPECT_EQ(lines(file), (Lines{"write d88 image: no disk", "write image data error '" + path + "'"}));
        EXPECT_EQ(get_d88_last_error(), D88_ERROR_REFUSED);
        EXPECT_TRUE(files_in(dir.path()).empty());
        if (r.image == &one.image) one.image.count = kept;
    }
}

// Tries the disk one byte short of its size and then with the exact size. The refusal must leave
// end alone; success sets it one past the last byte written, where a following disk would go.
TEST(Writer, DiskToBufferChecksItsRoom) {
    Disk d;
    d.track(0, track_of(0, 0, 1));
    Image m(d.bytes());
    Bytes out(960);
    uint8_t* end = nullptr;
    int result = 0;
    std::string printed =
        capture_stdout([&] { result = write_d88_disk_to_buffer(m.disk(), out.data(), &end, 959); });
    EXPECT_EQ(result, -1);
    EXPECT_EQ(printed, "write d88 disk: buffer size error: 959 < 960\n");
    EXPECT_EQ(end, nullptr);
    EXPECT_EQ(write_d88_disk_to_buffer(m.disk(), out.data(), &end, 960), 0);
    EXPECT_EQ(end, out.data() + 960);
    EXPECT_EQ(out, d.bytes());
}

// Each call has a single null argument and is otherwise valid, so the null must be the cause of
// the failure. The printed line names the function that was called.
TEST(Writer, IllegalParameters) {
    d88_image image{};
    uint8_t* block = nullptr;
    int32_t size = 0;
    // 688 bytes is just enough for the disk without tracks, so the room can't be what makes a call
    // fail.
    uint8_t room[688];
    uint8_t* end = nullptr;
    d88_disk disk{};
    struct Call {
        std::function<int()> call;
        const char* line;
    };
    const Call calls[] = {
        {[&] { return write_d88_image_to_buffer(nullptr, &block, &size); }, "write_d88_image_to_buffer"},
        {[&] { return write_d88_image_to_buffer(&image, nullptr, &size); }, "write_d88_image_to_buffer"},
        {[&] { return write_d88_image_to_buffer(&image, &block, nullptr); }, "write_d88_image_to_buffer"},
        {[&] { return write_d88_disk_to_buffer(nullptr, room, &end, 688); }, "write_d88_disk_to_buffer"},
        {[&] { return write_d88_disk_to_buffer(&disk, nullptr, &end, 688); }, "write_d88_disk_to_buffer"},
        {[&] { return write_d88_disk_to_buffer(&disk, room, nullptr, 688); }, "write_d88_disk_to_buffer"},
        {[&] { return write_d88_image_to_file(&image, nullptr); }, "write_d88_image_to_file"},
    };
    for (const Call& c : calls) {
        int result = 0;
        std::string out = capture_stdout([&] { result = c.call(); });
        EXPECT_EQ(result, -1) << c.line;
        EXPECT_EQ(out, std::string(c.line) + ": illegal parameter\n");
    }
}

// Records that the layout cannot carry are refused instead of written as a file
// that would read back differently.
TEST(Writer, RefusesWhatTheLayoutCannotHold) {
    // One buffer serves every sector in big, so the images of more than a gigabyte below are
    // described without allocating their data.
    static uint8_t data[32767];
    // The count field has 16 bits, so 65535 sectors is the most it can hold and 65536 is the first
    // number that does not fit.
    std::vector<d88_sector> many(65536);
    std::vector<d88_sector> big(65535);
    for (d88_sector& s : big) s = d88_sector{0, 0, 1, 1, 0, 0, 0, 0, {}, 16384, data};
    // Only the second sector is bad, so the message has to name sector 1, which proves that the
    // check goes past the first.
    d88_sector negative[2] = {};
    negative[1].data_size = -5;
    d88_sector missing[1] = {};
    missing[0].data_size = 10;  // no data buffer

    // Builds a disk whose tracks point at the local arrays and vectors above. These disks own
    // nothing and must never go to free_d88_disk. The name is copied with strcpy, so it has to be
    // short enough for the name field.
    auto disk_with = [](const char* name, std::vector<std::pair<int, d88_track>> tracks) {
        d88_disk d{};
        std::strcpy(d.name, name);
        for (auto& [slot, t] : tracks) d.tracks[slot] = t;
        return d;
    };
    d88_disk too_many = disk_with("MANY", {{0, {65536, many.data()}}});
    // The sector pointer is set but the count is 0. That is not the same as an absent track, which
    // has a null pointer and is written as a zero entry.
    d88_disk none = disk_with("NONE", {{4, {0, negative}}});
    d88_disk neg = disk_with("NEG", {{3, {2, negative}}});
    // Control characters in a disk name must be printed as escapes such as \x09 and \x1B, not sent
    // raw to the terminal.
    d88_disk shown = disk_with("\tNEG\x1B", {{3, {2, negative}}});
    d88_disk no_data = disk_with("NODATA", {{7, {1, missing}}});
    // Two tracks of 65535 * 16400 = 1,074,774,000 bytes plus the header come to 2,149,548,688,
    // above the 2,147,483,647 that a signed 32-bit size can hold.
    d88_disk huge = disk_with("HUGE", {{0, {65535, big.data()}}, {1, {65535, big.data()}}});
    d88_disk half = disk_with("HALF", {{0, {65535, big.data()}}});  // 1,074,774,688 bytes
    // The list is a ring, so only the image's count ends a walk over it. Two such disks add up to
    // 2,149,549,376 bytes.
    half.next = &half;  // an image of count 2 lists it twice: two disks that fit, a total that does not

    // The LL suffix keeps this product in 64 bits; in int it would overflow, which is the very
    // case under test.
    const long long huge_size = 688 + 2LL * 65535 * (16 + 16384);
    char huge_line[80], image_line[80];
    std::snprintf(huge_line, sizeof huge_line, "illegal data: [HUGE] disk size = 0x%08llX", huge_size);
    std::snprintf(image_line, sizeof image_line, "illegal data: image size = 0x%08llX",
                  2 * (688 + 65535LL * (16 + 16384)));
    struct Case {
        d88_image image;
        Lines lines;
    };
    // A refused disk prints its own reason and then its index in the image. The last row prints
    // one line only, because each disk fits and just the total does not.
    const Case cases[] = {
        {{1, &too_many}, {"illegal data: [MANY] track 0 # of sectors = 65536", "write d88 disk[0] error"}},
        {{1, &none}, {"illegal data: [NONE] track 4 # of sectors = 0", "write d88 disk[0] error"}},
        {{1, &neg}, {"illegal data: [NEG] track 3 sector 1 data size = -5", "write d88 disk[0] error"}},
        {{1, &shown},
         {"illegal data: [\\x09NEG\\x1B] track 3 sector 1 data size = -5", "write d88 disk[0] error"}},
        {{1, &no_data},
         {"illegal data: [NODATA] track 7 sector 0 data size = 10", "write d88 disk[0] error"}},
        {{1, &huge}, {huge_line, "write d88 disk[0] error"}},
        {{2, &half}, {image_line}},
    };
    for (const Case& c : cases) {
        Written w = serialise(c.image);
        EXPECT_EQ(w.result, -1);
        EXPECT_EQ(w.lines, c.lines);
    }
    // The last row is the image whose total is too large; asking for its size must fail in the
    // same way as writing it.
    EXPECT_EQ(get_d88_image_size(&cases[std::size(cases) - 1].image), -1);

    TempDir dir;
    int result = 0;
    Lines out =
        lines(capture_stdout([&] { result = write_d88_disk_to_file(&neg, (dir / "x.d88").c_str()); }));
    EXPECT_EQ(result, -1);
    // The file call adds its own line below those of the buffer writer. The index is 0 because a
    // single disk is written as the first of its image.
    EXPECT_EQ(out, (Lines{"illegal data: [NEG] track 3 sector 1 data size = -5", "write d88 disk[0] error",
                          "write image data error '" + dir / "x.d88'"}));
    // The data is refused before any file is left behind, under the requested name or another one.
    EXPECT_TRUE(files_in(dir.path()).empty());
}

// ---------------------------------------------------------------------------
// Files

struct FileWrite {
    int result;
    Lines lines;
};

// Writes an image to a path with stdout captured. Unlike serialise it checks nothing itself, so it
// suits both successes and failures.
FileWrite write_path(const d88_image* image, const std::string& path) {
    int result = 0;
    std::string out = capture_stdout([&] { result = write_d88_image_to_file(image, path.c_str()); });
    return {result, lines(out)};
}

TEST(WriterFile, WritesTheImageAndDiskFilesWriteOneDisk) {
    Disk d;
    d.track(0, track_of(0, 0, 2));
    Image m(concat({d.bytes(), Disk().bytes()}));
    TempDir dir;
    FileWrite w = write_path(&m.image, dir / "out.d88");
    EXPECT_EQ(w.result, 0);
    EXPECT_EQ(w.lines, Lines{});
    EXPECT_EQ(read_file(dir / "out.d88"), concat({d.bytes(), Disk().bytes()}));

    int result = -1;
    std::string out =
        capture_stdout([&] { result = write_d88_disk_to_file(m.disk(0), (dir / "one.d88").c_str()); });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(out, "");
    EXPECT_EQ(read_file(dir / "one.d88"), d.bytes());  // its next is not followed
    // Comparing the whole listing, not just looking for the two names, also catches a temporary
    // file left behind.
    EXPECT_EQ(files_in(dir.path()), (std::set<std::string>{"out.d88", "one.d88"}));
}

TEST(WriterFile, FailuresLeaveThePathAsItWas) {
    TempDir dir;
    std::filesystem::create_directory(dir / "folder");
    write_file(dir / "folder/inside", {1, 2, 3});
    Image m(standard_disk());
    d88_image empty{};
    struct Case {
        const d88_image* image;
        std::string path;
        Lines lines;
    };
    const Case cases[] = {
        {&m.image, dir / "folder", {"open error '" + dir / "folder'"}},
        {&m.image, dir / "folder/", {"open error '" + dir / "folder/'"}},
        {&m.image, "", {"open error ''"}},
        {&m.image, dir / "no/such/dir/x.d88", {"open error '" + dir / "no/such/dir/x.d88'"}},
        {&m.image, dir / "folder/inside/x.d88", {"open error '" + dir / "folder/inside/x.d88'"}},
        {&empty,
         dir / "empty.d88",
         {"write d88 image: no disk", "write image data error '" + dir / "empty.d88'"}},
        {nullptr,
         dir / "null.d88",
         {"write_d88_image_to_buffer: illegal parameter", "write image data error '" + dir / "null.d88'"}},
    };
    for (const Case& c : cases) {
        FileWrite w = write_path(c.image, c.path);
        EXPECT_EQ(w.result, -1) << c.path;
        EXPECT_EQ(w.lines, c.lines);
        EXPECT_EQ(files_in(dir.path()), std::set<std::string>{"folder"});
        EXPECT_EQ(files_in(dir / "folder"), std::set<std::string>{"inside"});
    }
    int result = 0;
    std::string out =
        capture_stdout([&] { result = write_d88_disk_to_file(nullptr, (dir / "n.d88").c_str()); });
    EXPECT_EQ(result, -1);
    EXPECT_EQ(out, "write d88 image: no disk\nwrite image data error '" + dir / "n.d88'\n");
    EXPECT_EQ(files_in(dir.path()), std::set<std::string>{"folder"});
}

// A write that fails part of the way (here at a file-size limit) leaves the file
// that was there untouched, and a path that did not exist still absent.
TEST(WriterFile, AFailedWriteKeepsTheExistingFile) {
#ifdef _WIN32
    GTEST_SKIP() << kOnlyPosix << "file-size limit; ATargetThatCannotBeReplacedIsKept stands for this";
#else
    // The disk has to serialise to more than the 64 KiB limit set below, or both writes would
    // succeed and the test would show nothing.
    d88_disk* disk = create_d88_disk("BLANK", 0);
    d88_image image{1, disk};
    TempDir dir;
    const Bytes old(5000, 0x42);
    write_file(dir / "keep.d88", old);

    struct rlimit saved;
    getrlimit(RLIMIT_FSIZE, &saved);
    struct rlimit limited = saved;
    // Only the soft limit is lowered. The hard limit stays, so the process may raise the soft one
    // again without special rights.
    limited.rlim_cur = 64 * 1024;
    // By default SIGXFSZ ends the process when a write passes the limit. Ignored, it lets the
    // write return an error, which is what the writer must handle.
    void (*previous)(int) = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    FileWrite existing = write_path(&image, dir / "keep.d88");
    FileWrite fresh = write_path(&image, dir / "new.d88");
    // The limit covers every file this process writes, so it and the signal handler are put back
    // before the checks and their reports.
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, previous);

    EXPECT_EQ(existing.result, -1);
    EXPECT_EQ(existing.lines, Lines{"write error '" + dir / "keep.d88'"});
    EXPECT_EQ(fresh.result, -1);
    EXPECT_EQ(fresh.lines, Lines{"write error '" + dir / "new.d88'"});
    EXPECT_EQ(read_file(dir / "keep.d88"), old);
    EXPECT_EQ(files_in(dir.path()), std::set<std::string>{"keep.d88"});
    free_d88_disk(disk, 1);
#endif
}

// On Windows a file held open by another program cannot be replaced: the new file is
// removed and the one there is kept. (POSIX systems replace it all the same.)
TEST(WriterFile, ATargetThatCannotBeReplacedIsKept) {
    if (!kWindows) GTEST_SKIP() << "POSIX systems replace a file that is held open";
    Image m(standard_disk());
    TempDir dir;
    const Bytes old(5000, 0x42);
    write_file(dir / "held.d88", old);
    std::FILE* held =
        std::fopen((dir / "held.d88").c_str(), "rb");  // shares reading and writing, not deletion
    ASSERT_NE(held, nullptr);
    FileWrite w = write_path(&m.image, dir / "held.d88");
    // Closed before the checks, so that the file can be read without hindrance and the temporary
    // folder can be removed even if a check fails.
    std::fclose(held);
    EXPECT_EQ(w.result, -1);
    EXPECT_EQ(w.lines, Lines{"open error '" + dir / "held.d88'"});
    EXPECT_EQ(read_file(dir / "held.d88"), old);
    EXPECT_EQ(files_in(dir.path()), std::set<std::string>{"held.d88"});
}

TEST(WriterFile, ReplacedFilesKeepTheirModeAndNewFilesFollowTheUmask) {
#ifdef _WIN32
    GTEST_SKIP() << kOnlyPosix
                 << "POSIX mode bits or umask; AReadOnlyFileIsRefusedUnlessTheUserMayWriteIt stands for this";
#else
    Image m(standard_disk());
    TempDir dir;
    write_file(dir / "old.d88", {1});
    chmod((dir / "old.d88").c_str(), 0604);
    mode_t saved = umask(027);
    FileWrite replaced = write_path(&m.image, dir / "old.d88");
    FileWrite created = write_path(&m.image, dir / "new.d88");
    umask(saved);
    EXPECT_EQ(replaced.result, 0);
    EXPECT_EQ(created.result, 0);
    struct stat st;
    stat((dir / "old.d88").c_str(), &st);
    EXPECT_EQ(st.st_mode & 07777, 0604u);
    stat((dir / "new.d88").c_str(), &st);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(read_file(dir / "old.d88"), standard_disk());
#endif
}

// A read-only file (the read-only attribute on Windows, no write bits elsewhere) is
// refused as fopen refuses it, and kept as it is; root, whom its bits do not hold
// back, replaces it, and it stays read-only.
TEST(WriterFile, AReadOnlyFileIsRefusedUnlessTheUserMayWriteIt) {
    namespace fs = std::filesystem;
    Image m(standard_disk());
    TempDir dir;
    write_file(dir / "locked.d88", {1});
    fs::permissions(native(dir / "locked.d88"),
                    fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    const fs::perms before = fs::status(native(dir / "locked.d88")).permissions();
    FileWrite w = write_path(&m.image, dir / "locked.d88");
    const bool replaced = !kWindows && as_root();
    if (replaced) {
        EXPECT_EQ(w.result, 0);
        EXPECT_EQ(w.lines, Lines{});
        EXPECT_EQ(read_file(dir / "locked.d88"), standard_disk());
    } else {
        EXPECT_EQ(w.result, -1);
        EXPECT_EQ(w.lines, Lines{"open error '" + dir / "locked.d88'"});
        EXPECT_EQ(get_d88_last_error(), D88_ERROR_OPEN);
        EXPECT_EQ(get_d88_last_os_error(), kWindows ? 5 : EACCES);  // ERROR_ACCESS_DENIED
        EXPECT_EQ(read_file(dir / "locked.d88"), Bytes{1});
    }
    EXPECT_EQ(fs::status(native(dir / "locked.d88")).permissions(), before);
    EXPECT_EQ(files_in(dir.path()), std::set<std::string>{"locked.d88"});
    fs::permissions(native(dir / "locked.d88"), fs::perms::owner_write,
                    fs::perm_options::add);  // so that it can go
}

// Only regular files are replaced through a temporary file; a device is written to.
TEST(WriterFile, ADeviceIsWrittenInPlace) {
    Image m(standard_disk());
    EXPECT_EQ(write_path(&m.image, kNullDevice).result, 0);
    if (!kWindows) {
        // If the device had been replaced by a renamed file, its type would now be regular.
        // symlink_status is used so that a link put in its place would show up too.
        EXPECT_EQ(std::filesystem::symlink_status(kNullDevice).type(), std::filesystem::file_type::character);
    }
}

// Paths that lead to the file replaced, through symbolic links as deep as the kernel
// follows them and however long they are, and a chain too long to follow.
struct PathCase {
    const char* name;
    std::function<std::string(const TempDir&)> setup;  // makes what the row needs; gives the path
    std::string written;   // in the folder, the file that holds the image afterwards; empty: refused
    bool as_root = false;  // the row gives files to another user
};

// GoogleTest uses this to print a row; without it a failure would show the raw bytes of the
// struct.
std::ostream& operator<<(std::ostream& os, const PathCase& c) { return os << c.name; }

// A chain of links, link1 to linkN, the last one naming target.d88.
std::string chain_of(const TempDir& dir, int links) {
    // With 40 links, link1 names link2 and so on until link40 names target.d88. The target itself
    // is not created, so the writer has to make it at the end of the chain.
    for (int i = 1; i <= links; ++i) {
        const std::string to = i == links ? "target.d88" : "link" + std::to_string(i + 1);
        std::filesystem::create_symlink(to, dir / ("link" + std::to_string(i)));
    }
    return dir / "link1";
}

// Folders of long names down to out.d88, whose whole path is `length` bytes: a name
// shorter than a temporary one, so that a temporary file beside it would not fit.
std::string path_of_length(const TempDir& dir, size_t length) {
    const std::string file = "/out.d88";
    std::string path = dir.path();
    while (length - file.size() - path.size() > 256) path += "/" + std::string(200, 'd');
    // The loop adds 201 bytes at a time until at most 256 remain, and this last folder takes up
    // the rest. For 4095 bytes in a 19-byte temporary folder, 19 rounds leave 249: a slash and 248
    // letters. The name thus stays within the usual limit of 255 bytes.
    path += "/" + std::string(length - file.size() - path.size() - 1, 'e');
    std::filesystem::create_directories(path);
    return path + file;
}

// A folder "shared" with these permissions, owned by `owner`, and in it a link
// shared/out.d88 of `link_owner` that names ../victim.d88, which holds {1, 2} unless
// `dangling`. Owners are user names.
std::string shared_link(const TempDir& dir, std::filesystem::perms mode, const std::string& owner,
                        const std::string& link_owner, bool dangling = false) {
    std::filesystem::create_directory(dir / "shared");
    if (!dangling) write_file(dir / "victim.d88", {1, 2});
    // A relative link is resolved from the folder that holds it, so this leads from shared back up
    // to the test's folder. The link can be made whether or not the victim exists.
    std::filesystem::create_symlink("../victim.d88", dir / "shared/out.d88");
    // With -h, chown changes the link itself; without it the owner of the victim would change and
    // the link would keep its own.
    for (const auto& [who, what] : {std::pair{owner, dir / "shared"}, {link_owner, dir / "shared/out.d88"}})
        EXPECT_EQ(run_program(find_program("chown"), {"-h", who, what}, dir.path()).status, 0);
    // Set explicitly because the umask trims the mode that create_directory gives, and the rows
    // depend on the exact bits.
    std::filesystem::permissions(dir / "shared", mode);
    return dir / "shared/out.d88";
}

// The same with the link in the middle of the path: shared/evil of `link_owner` names
// ../victimdir, and the path is shared/evil/out.d88.
std::string shared_folder_link(const TempDir& dir, std::filesystem::perms mode, const std::string& owner,
                               const std::string& link_owner) {
    std::filesystem::create_directory(dir / "shared");
    // Left empty, so that any file found in it after a refused write must have come through the
    // link.
    std::filesystem::create_directory(dir / "victimdir");
    std::filesystem::create_symlink("../victimdir", dir / "shared/evil");
    for (const auto& [who, what] : {std::pair{owner, dir / "shared"}, {link_owner, dir / "shared/evil"}})
        EXPECT_EQ(run_program(find_program("chown"), {"-h", who, what}, dir.path()).status, 0);
    std::filesystem::permissions(dir / "shared", mode);
    return dir / "shared/evil/out.d88";
}

using std::filesystem::perms;
constexpr perms kSharedFolder = perms::all | perms::sticky_bit;  // 1777, as /tmp

const PathCase kPaths[] = {
    {"RelativeLink",
     [](const TempDir& dir) {
         std::filesystem::create_directory(dir / "real");
         write_file(dir / "real/target.d88", {1, 2});
         std::filesystem::create_symlink("real/target.d88", dir / "link.d88");
         return dir / "link.d88";
     },
     "real/target.d88"},
    {"DanglingAbsoluteLink",
     [](const TempDir& dir) {
         // Only the folder exists. The writer has to create absent.d88 where the link points and
         // leave the link as it is.
         std::filesystem::create_directory(dir / "real");
         std::filesystem::create_symlink(dir / "real/absent.d88", dir / "dangling.d88");
         return dir / "dangling.d88";
     },
     "real/absent.d88"},
    {"ChainOf40Links", [](const TempDir& dir) { return chain_of(dir, 40); }, "target.d88"},
    {"ChainOf41Links", [](const TempDir& dir) { return chain_of(dir, 41); }, ""},
    {"PathOf4095Bytes",
     [](const TempDir& dir) {
         const std::string path = path_of_length(dir, 4095);
         EXPECT_EQ(path.size(), 4095u);
         return path;
     },
     std::string(200, 'd')},  // the first folder: checked below through the full path
    // In a sticky folder that everyone may write to, a link is followed only when it is
    // this process's user's or the folder owner's, so that nobody can plant one there to
    // make another user write through it; a dangling one is not made into a file.
    {"AnotherUsersLinkInASharedFolder",
     [](const TempDir& dir) { return shared_link(dir, kSharedFolder, "root", "nobody"); }, "", true},
    {"AnotherUsersDanglingLinkInASharedFolder",
     [](const TempDir& dir) { return shared_link(dir, kSharedFolder, "root", "nobody", true); }, "", true},
    {"OwnLinkInASharedFolder",
     [](const TempDir& dir) { return shared_link(dir, kSharedFolder, "nobody", "root"); }, "victim.d88",
     true},
    {"TheFolderOwnersLinkInASharedFolder",
     [](const TempDir& dir) { return shared_link(dir, kSharedFolder, "nobody", "nobody"); }, "victim.d88",
     true},
    {"AnotherUsersLinkInAStickyFolderOnlyItsOwnerWrites",
     [](const TempDir& dir) {
         // Mode 1775: sticky, but others may not write, so the rule for shared folders does not
         // apply and the foreign link is followed.
         return shared_link(dir,
                            perms::owner_all | perms::group_all | perms::others_read | perms::others_exec |
                                perms::sticky_bit,
                            "root", "nobody");
     },
     "victim.d88", true},
    {"AnotherUsersLinkInAFolderEveryoneWritesWithoutTheStickyBit",
     [](const TempDir& dir) { return shared_link(dir, perms::all, "root", "nobody"); }, "victim.d88", true},
    // The same rule for a link in the middle of the path, which the walk meets as a folder.
    {"AnotherUsersFolderLinkInASharedFolder",
     [](const TempDir& dir) { return shared_folder_link(dir, kSharedFolder, "root", "nobody"); }, "", true},
    {"OwnFolderLinkInASharedFolder",
     [](const TempDir& dir) { return shared_folder_link(dir, kSharedFolder, "nobody", "root"); },
     "victimdir/out.d88", true},
    {"TheFolderOwnersFolderLinkInASharedFolder",
     [](const TempDir& dir) { return shared_folder_link(dir, kSharedFolder, "nobody", "nobody"); },
     "victimdir/out.d88", true},
    {"AnotherUsersFolderLinkWithoutTheStickyBit",
     [](const TempDir& dir) { return shared_folder_link(dir, perms::all, "root", "nobody"); },
     "victimdir/out.d88", true},
    {"AnotherUsersFolderLinkReachedThroughDotDot",
     [](const TempDir& dir) {
         // Only the setup is wanted here, not the returned path. The path given below enters
         // shared/sub and comes back with .., so the link evil must be judged by the folder really
         // reached, not by the text before it.
         shared_folder_link(dir, kSharedFolder, "root", "nobody");
         std::filesystem::create_directory(dir / "shared/sub");
         return dir / "shared/sub/../evil/out.d88";
     },
     "", true},
};

class WriterPaths : public testing::TestWithParam<PathCase> {};

TEST_P(WriterPaths, LeadToTheFileReplacedOrAreRefused) {
    const PathCase& c = GetParam();
    if (kWindows) GTEST_SKIP() << kOnlyPosix << "symbolic links for every user, or paths of 4095 bytes";
    // These rows give files away with chown, which needs root, and they count links owned by root
    // as this process's own.
    if (c.as_root && run_program(find_program("id"), {"-u"}, ".").out != "0\n")
        D88_MISSING("giving a link to the user nobody needs root");
    Image m(standard_disk());
    TempDir dir;
    const std::string path = c.setup(dir);
    // Taken after the setup and before the write, so any difference later is the writer's doing.
    const std::set<std::string> before = files_in(dir.path());
    FileWrite w = write_path(&m.image, path);
    if (c.written.empty()) {
        EXPECT_EQ(w.result, -1);
        EXPECT_EQ(w.lines, Lines{"open error '" + path + "'"});
        EXPECT_EQ(files_in(dir.path()), before);
        // The dangling row has no victim.d88 in the listing, so it is skipped here; the comparison
        // above already proves that the file was not created.
        if (before.contains("victim.d88")) {
            EXPECT_EQ(read_file(dir / "victim.d88"), (Bytes{1, 2}));
        }
        if (before.contains("victimdir")) {
            EXPECT_EQ(files_in(dir / "victimdir"), std::set<std::string>{});
        }
        return;
    }
    EXPECT_EQ(w.result, 0);
    EXPECT_EQ(w.lines, Lines{});
    EXPECT_EQ(read_file(path), standard_disk());
    // For the 4095-byte row, written names a folder, not a file, and the read through the full
    // path has already covered it.
    if (path.size() < 4000) {
        EXPECT_EQ(read_file(dir / c.written), standard_disk());
    }
    for (const std::string& name : before) {  // links stay links; nothing else appears
        // In the shared rows the link lies inside the folder, so that is the entry to test.
        // Whether victimdir exists tells the rows with a link to a folder from those with a link
        // to a file.
        const std::string entry =
            name == "shared" ? (std::filesystem::exists(dir / "victimdir") ? "shared/evil" : "shared/out.d88")
                             : name;
        if (name.starts_with("link") || name == "dangling.d88" || name == "shared") {
            EXPECT_TRUE(std::filesystem::is_symlink(dir / entry)) << entry;
        }
    }
    std::set<std::string> after = before;
    // Only a file directly in the test's folder can add a name to this listing, as target.d88 does
    // for the chain. For victim.d88 the insert changes nothing, and paths such as real/absent.d88
    // lie one level down.
    if (c.written.find('/') == std::string::npos) after.insert(c.written);
    EXPECT_EQ(files_in(dir.path()), after);
}

// Each row of kPaths becomes a test of its own. GoogleTest needs parameter names that are unique
// and free of spaces and punctuation, so new rows should be named like the present ones.
INSTANTIATE_TEST_SUITE_P(WriterFile, WriterPaths, testing::ValuesIn(kPaths), RowName());

// A FIFO at the output's name, written in place: in a sticky folder that everyone may
// write to, only one of this process's user or of the folder's owner, so that nobody
// can put one there to read what another user writes. Each row has a reader on the
// FIFO, which would take the bytes.
struct FifoCase {
    const char* name;
    perms folder;
    const char* folder_owner;
    const char* fifo_owner;
    bool written;
};

std::ostream& operator<<(std::ostream& os, const FifoCase& c) { return os << c.name; }

const FifoCase kFifos[] = {
    {"AnotherUsersFifoInASharedFolder", kSharedFolder, "root", "nobody", false},
    {"AnotherUsersFifoInASharedFolderOfAThirdUser", kSharedFolder, "daemon", "nobody", false},
    {"OwnFifoInASharedFolder", kSharedFolder, "nobody", "root", true},
    {"TheFolderOwnersFifoInASharedFolder", kSharedFolder, "nobody", "nobody", true},
    {"AnotherUsersFifoInAStickyFolderOnlyItsOwnerWrites",
     perms::owner_all | perms::group_all | perms::others_read | perms::others_exec | perms::sticky_bit,
     "root", "nobody", true},
    {"AnotherUsersFifoInAFolderEveryoneWritesWithoutTheStickyBit", perms::all, "root", "nobody", true},
};

class WriterFifos : public testing::TestWithParam<FifoCase> {};

TEST_P(WriterFifos, AreWrittenOnlyWhereNobodyElseCanHavePutThem) {
#ifdef _WIN32
    GTEST_SKIP() << kOnlyPosix << "FIFOs or sticky folders";
#else
    const FifoCase& c = GetParam();
    if (run_program(find_program("id"), {"-u"}, ".").out != "0\n")
        D88_MISSING("giving a FIFO to the user nobody needs root");
    Image m(standard_disk());
    TempDir dir;
    const std::string fifo = dir / "shared/out.d88";
    std::filesystem::create_directory(dir / "shared");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
    for (const auto& [who, what] : {std::pair{c.folder_owner, dir / "shared"}, {c.fifo_owner, fifo}})
        ASSERT_EQ(run_program(find_program("chown"), {who, what}, dir.path()).status, 0);
    std::filesystem::permissions(dir / "shared", c.folder);
    // The reader, open before the write; the image fits in the FIFO's buffer.
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    FileWrite w = write_path(&m.image, fifo);
    Bytes got(standard_disk().size() + 1);
    const ssize_t n = read(reader, got.data(), got.size());
    close(reader);
    got.resize(n > 0 ? static_cast<size_t>(n) : 0);
    if (c.written) {
        EXPECT_EQ(w.result, 0);
        EXPECT_EQ(w.lines, Lines{});
        EXPECT_EQ(got, standard_disk());
    } else {
        EXPECT_EQ(w.result, -1);
        EXPECT_EQ(w.lines, Lines{"open error '" + fifo + "'"});
        EXPECT_EQ(get_d88_last_error(), D88_ERROR_OPEN);
        EXPECT_EQ(get_d88_last_os_error(), EACCES);  // as Linux refuses it
        EXPECT_EQ(got, Bytes{});
    }
    EXPECT_EQ(files_in(dir / "shared"), std::set<std::string>{"out.d88"});
#endif
}

INSTANTIATE_TEST_SUITE_P(WriterFile, WriterFifos, testing::ValuesIn(kFifos), RowName());

}  // namespace
