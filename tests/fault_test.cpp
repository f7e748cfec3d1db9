// Allocation failures: every allocation of a read, a blank disk, a serialisation and a
// BASIC listing made to fail in turn. Each must print the documented chain, return -1 or null,
// leave nothing half-built (the sanitizer build checks for leaks), and the next
// call must work.
#include <gtest/gtest.h>

#include <cstdlib>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support.h"

// Passing n makes the n-th allocation after this call fail, so a test arms it immediately before
// the library call it is testing. Because counting restarts on every call, n is relative to that
// arming and not to the start of the test. A typical test first counts the allocations of a
// successful run, then repeats the run once for each n and compares the printed lines with a table
// indexed by n - 1.
extern "C" void d88_fault_fail_at(long n);  // 0: no failure; counting restarts
extern "C" long d88_fault_allocations(void);

using namespace d88test;

namespace {

// Disarming here covers the tests that end with a failure still armed, and those that a failed
// ASSERT leaves early; otherwise the setting would carry over into the next test. The aliases
// below reuse this fixture under other suite names.
struct NoFaults : testing::Test {
    void TearDown() override { d88_fault_fail_at(0); }
};

// Counts the allocations that f makes when none fails.
template <typename F>
long allocations_of(F&& f) {
    // Zero does two jobs: it disarms any earlier failure and restarts the count, so the number
    // returned belongs to f alone.
    d88_fault_fail_at(0);
    f();
    return d88_fault_allocations();
}

using ReadFaults = NoFaults;

// Each allocation of a reading of file with flags made to fail in turn: -1 with the
// lines of its site, the image left empty; then a reading that succeeds, with its lines.
void every_failure(const Bytes& file, int flags, const std::vector<Lines>& sites, int count,
                   const Lines& lines_read = {}) {
    auto read = [&](d88_image& image) {
        return read_d88_image_from_buffer_flags(&image, file.data(), static_cast<int32_t>(file.size()),
                                                flags);
    };
    d88_image image{};
    ASSERT_EQ(allocations_of([&] { capture_stdout([&] { read(image); }); }), static_cast<long>(sites.size()));
    free_d88_image(&image, 0);
    for (size_t n = 1; n <= sites.size(); ++n) {
        d88_fault_fail_at(static_cast<long>(n));
        int result = 0;
        Lines out = lines(capture_stdout([&] { result = read(image); }));
        EXPECT_EQ(result, -1) << n;
        EXPECT_EQ(out, sites[n - 1]) << n;
        EXPECT_EQ(image.count, 0);
        EXPECT_EQ(image.disks, nullptr);
        d88_fault_fail_at(0);
        EXPECT_EQ(lines(capture_stdout([&] { EXPECT_EQ(read(image), count) << "the next call works"; })),
                  lines_read);
        free_d88_image(&image, 0);
    }
}

TEST_F(ReadFaults, EveryAllocationOfATwoDiskRead) {
    Disk b;
    b.name = "B";
    b.track(0, track_of(0, 0, 2)).track(5, track_of(2, 1, 1));
    const Bytes file = concat({standard_disk("A"), b.bytes()});
    // The allocations in the order they are made, and the chain each failure prints.
    const Lines disk = {"memory exhaust!"};
    const Lines a_track = {"memory exhaust!", "read track 0 error [A]", "read disk 1 error"};
    const Lines b_track0 = {"memory exhaust!", "read track 0 error [B]", "read disk 2 error"};
    const Lines b_track5 = {"memory exhaust!", "read track 5 error [B]", "read disk 2 error"};
    auto sector = [](int i, const char* track_line, const char* disk_line) {
        return Lines{"memory exhaust!", "read sector " + std::to_string(i) + " error", track_line, disk_line};
    };
    const std::vector<Lines> sites = {
        disk,
        a_track,
        sector(0, "read track 0 error [A]", "read disk 1 error"),
        sector(1, "read track 0 error [A]", "read disk 1 error"),
        disk,
        b_track0,
        sector(0, "read track 0 error [B]", "read disk 2 error"),
        sector(1, "read track 0 error [B]", "read disk 2 error"),
        b_track5,
        sector(0, "read track 5 error [B]", "read disk 2 error"),
    };
    every_failure(file, D88_READ_STRICT, sites, 2);
}

// The lenient reading of a disk it repairs (B, with a stray entry in slot 163):
// the same allocations, the repair line said before its tracks are read.
TEST_F(ReadFaults, EveryAllocationOfALenientRead) {
    Disk b;
    b.name = "B";
    b.track(0, track_of(0, 0, 2)).track(5, track_of(2, 1, 1));
    Bytes damaged = b.bytes();
    put32(damaged, d88::offset::track_entry(163), 0x100);
    const Bytes file = concat({standard_disk("A"), damaged});
    const std::string repair =
        "repair: [B] table entry 163 = 0x00000100 names no track: ignored (it points inside the header)";
    auto sector = [&](int i, const char* track_line) {
        return Lines{repair, "memory exhaust!", "read sector " + std::to_string(i) + " error", track_line,
                     "read disk 2 error"};
    };
    const std::vector<Lines> sites = {
        {"memory exhaust!"},
        {"memory exhaust!", "read track 0 error [A]", "read disk 1 error"},
        {"memory exhaust!", "read sector 0 error", "read track 0 error [A]", "read disk 1 error"},
        {"memory exhaust!", "read sector 1 error", "read track 0 error [A]", "read disk 1 error"},
        {"memory exhaust!"},
        {repair, "memory exhaust!", "read track 0 error [B]", "read disk 2 error"},
        sector(0, "read track 0 error [B]"),
        sector(1, "read track 0 error [B]"),
        {repair, "memory exhaust!", "read track 5 error [B]", "read disk 2 error"},
        sector(0, "read track 5 error [B]"),
    };
    every_failure(file, D88_READ_LENIENT, sites, 2, {repair, "repair: [B] 2 tracks, 3 sectors kept"});
}

// A last track cut short, its size field matching: its whole sectors are read after
// the other tracks, by a reading of their own, which fails as cleanly.
TEST_F(ReadFaults, EveryAllocationOfALenientReadOfACutTrack) {
    Disk c;
    c.name = "C";
    c.track(0, track_of(0, 0, 1)).track(1, track_of(0, 1, 3));
    Bytes cut = c.bytes();
    cut.resize(cut.size() - 100);
    put32(cut, d88::offset::disk_size, static_cast<int>(cut.size()));
    const std::string repair =
        "repair: [C] track 1 # of sectors = 3, the file ends at 0x0000068C: 2 sectors kept";
    const std::vector<Lines> sites = {
        {"memory exhaust!"},
        {repair, "memory exhaust!", "read track 0 error [C]", "read disk 1 error"},
        {repair, "memory exhaust!", "read sector 0 error", "read track 0 error [C]", "read disk 1 error"},
        {repair, "memory exhaust!", "read disk 1 error"},
        {repair, "memory exhaust!", "read sector 0 error", "read track 1 error [C]", "read disk 1 error"},
        {repair, "memory exhaust!", "read sector 1 error", "read track 1 error [C]", "read disk 1 error"},
    };
    every_failure(cut, D88_READ_LENIENT, sites, 1, {repair, "repair: [C] 2 tracks, 3 sectors kept"});
}

// An image that could never be written back (one 13 MB track named by all 164 slots
// lays out as 2.15 GB) is refused before any sector is copied: the disk record is all
// it allocates.
TEST_F(ReadFaults, AnImageTooLargeToWriteIsRefusedWithoutCopies) {
    // Sizes are passed as int32_t, whose maximum is 2147483647, just under what this layout would
    // need.
    const Bytes bomb = shared_track_disk("BOMB", 400, 164);
    d88_image image{};
    int result = 0;
    const long made = allocations_of([&] {
        capture_stdout([&] {
            result = read_d88_image_from_buffer(&image, bomb.data(), static_cast<int32_t>(bomb.size()));
        });
    });
    EXPECT_EQ(result, -1);
    EXPECT_EQ(made, 1);
    EXPECT_EQ(image.disks, nullptr);
}

// A raw image of the wrong size is refused before anything is allocated for it.
TEST_F(ReadFaults, ARawFileOfTheWrongSizeTakesNoMemory) {
    TempDir dir;
    // The 2D size is 40 * 2 * 16 * 256 = 327680 bytes; one extra byte makes the file wrong.
    write_file(dir / "big.2d", Bytes(40 * 2 * 16 * 256 + 1, 0xE5));
    d88_disk* disk = nullptr;
    const long made = allocations_of([&] {
        capture_stdout(
            [&] { disk = read_d88_disk_from_raw_file(nullptr, D88_TYPE_2D, (dir / "big.2d").c_str()); });
    });
    EXPECT_EQ(disk, nullptr);
    EXPECT_EQ(made, 0);
}

// A caller's handler takes the lines of a failed allocation too, whole.
TEST_F(ReadFaults, AHandlerTakesTheLinesOfAFailedAllocation) {
    const Bytes file = standard_disk("A");
    Lines taken;
    d88_image image{};
    int result = 0;
    const std::string printed = capture_stdout([&] {
        // The list travels through the void pointer because a lambda that captures nothing is
        // needed to convert to a plain function pointer. push_back copies the text, so the list
        // doesn't depend on the line outliving the callback.
        set_d88_message_handler(
            [](const char* line, void* lines) { static_cast<Lines*>(lines)->push_back(line); }, &taken);
        d88_fault_fail_at(2);  // the first track's sector array
        result = read_d88_image_from_buffer(&image, file.data(), static_cast<int32_t>(file.size()));
        // The handler holds the address of a local, so it is removed before that local goes out of
        // scope.
        set_d88_message_handler(nullptr, nullptr);
    });
    EXPECT_EQ(result, -1);
    EXPECT_EQ(printed, "");
    EXPECT_EQ(taken, (Lines{"memory exhaust!", "read track 0 error [A]", "read disk 1 error"}));
}

// A failed allocation is the failure's cause, with the code memory on each of its
// lines and in the thread's last error, and no system error.
TEST_F(ReadFaults, AFailedAllocationHasTheCodeMemory) {
    const Bytes file = standard_disk("A");
    struct Record {
        int level, code, os_error;
        std::string line;
        bool operator==(const Record&) const = default;
    };
    std::vector<Record> taken;
    d88_image image{};
    int result = 0;
    const std::string printed = capture_stdout([&] {
        set_d88_record_handler(
            [](const d88_message* m, void* records) {
                static_cast<std::vector<Record>*>(records)->push_back(
                    {m->level, m->code, m->os_error, m->line});
            },
            &taken);
        d88_fault_fail_at(2);  // the first track's sector array
        result = read_d88_image_from_buffer(&image, file.data(), static_cast<int32_t>(file.size()));
        set_d88_message_handler(nullptr, nullptr);
    });
    EXPECT_EQ(result, -1);
    EXPECT_EQ(printed, "");
    const std::vector<Record> expected = {{D88_LEVEL_ERROR, D88_ERROR_MEMORY, 0, "memory exhaust!"},
                                          {D88_LEVEL_ERROR, D88_ERROR_MEMORY, 0, "read track 0 error [A]"},
                                          {D88_LEVEL_ERROR, D88_ERROR_MEMORY, 0, "read disk 1 error"}};
    EXPECT_TRUE(taken == expected);
    EXPECT_EQ(get_d88_last_error(), D88_ERROR_MEMORY);
    EXPECT_EQ(get_d88_last_os_error(), 0);
    EXPECT_STREQ(get_d88_last_message(), "memory exhaust!");
}

TEST_F(ReadFaults, TheFileBufferAndTheParseThroughTheFileLoad) {
    TempDir dir;
    const std::string path = dir / "a.d88";
    write_file(path, standard_disk("A"));
    d88_image image{};
    auto read = [&] { return read_d88_image_from_file(&image, path.c_str()); };
    const std::string data_error = "read image data error '" + path + "'";
    // The file buffer comes first and its failure prints one line only; the four allocations of
    // the parse follow, and each of their chains ends with the path.
    const std::vector<Lines> sites = {
        {"memory exhaust!"},
        {"memory exhaust!", data_error},
        {"memory exhaust!", "read track 0 error [A]", "read disk 1 error", data_error},
        {"memory exhaust!", "read sector 0 error", "read track 0 error [A]", "read disk 1 error", data_error},
        {"memory exhaust!", "read sector 1 error", "read track 0 error [A]", "read disk 1 error", data_error},
    };
    ASSERT_EQ(allocations_of(read), static_cast<long>(sites.size()));
    free_d88_image(&image, 0);
    for (size_t n = 1; n <= sites.size(); ++n) {
        d88_fault_fail_at(static_cast<long>(n));
        int result = 0;
        Lines out = lines(capture_stdout([&] { result = read(); }));
        EXPECT_EQ(result, -1);
        EXPECT_EQ(out, sites[n - 1]) << n;
        EXPECT_EQ(image.disks, nullptr);
    }
    d88_fault_fail_at(0);
    EXPECT_EQ(read(), 1);
    free_d88_image(&image, 0);
}

using BuildFaults = NoFaults;

TEST_F(BuildFaults, EveryAllocationOfABlankDisk) {
    const long total = allocations_of([] { free_d88_disk(create_d88_disk("X", 0), 1); });
    // 1 + 80 * 17 = 1361. The counted run also frees the disk, so this shows that freeing
    // allocates nothing.
    ASSERT_EQ(total, 1 + 80 * (1 + 16));  // the disk, then per track its array and 16 data blocks
    for (long n = 1; n <= total; ++n) {
        d88_fault_fail_at(n);
        // A non-null marker, never dereferenced, so that the check below passes only if the call
        // really returned null.
        d88_disk* disk = reinterpret_cast<d88_disk*>(1);
        Lines out = lines(capture_stdout([&] { disk = create_d88_disk("X", 0); }));
        ASSERT_EQ(disk, nullptr) << n;
        ASSERT_EQ(out, n == 1 ? Lines{"memory exhaust!"} : (Lines{"memory exhaust!", "create sector error"}))
            << n;
    }
    d88_fault_fail_at(0);
    d88_disk* disk = create_d88_disk("X", 0);
    ASSERT_NE(disk, nullptr);
    // 688 header bytes plus 80 * 16 sectors of 16 + 256 bytes: 688 + 348160 = 348848.
    EXPECT_EQ(disk->disk_size, 348848);
    free_d88_disk(disk, 1);
}

TEST_F(BuildFaults, SectorConstructorsAndTheImageRecord) {
    const uint8_t codes[] = {1, 2, 3};
    auto uniform = [] { return create_d88_sectors(0, 0, 1, 1, 3, 0); };
    auto custom = [&] { return create_d88_custom_sectors(0, 0, nullptr, codes, 3, 0); };
    // std::function lets two different lambda types share one loop. Each constructor makes three
    // sectors, hence 4 allocations: the array and three data blocks.
    for (const auto& make : {std::function<d88_sector*()>(uniform), std::function<d88_sector*()>(custom)}) {
        ASSERT_EQ(allocations_of([&] { free_sectors(make(), 3); }), 4);
        for (long n = 1; n <= 4; ++n) {
            d88_fault_fail_at(n);
            d88_sector* s = nullptr;
            std::string out = capture_stdout([&] { s = make(); });
            EXPECT_EQ(s, nullptr);
            EXPECT_EQ(out, "memory exhaust!\n");
        }
    }
    d88_fault_fail_at(1);
    d88_image* image = reinterpret_cast<d88_image*>(1);
    std::string out = capture_stdout([&] { image = new_d88_image(); });
    EXPECT_EQ(image, nullptr);
    EXPECT_EQ(out, "memory exhaust!\n");
}

using WriteFaults = NoFaults;

TEST_F(WriteFaults, TheBlockOfASerialisation) {
    const Bytes file = concat({standard_disk("A"), standard_disk("B")});
    d88_image image{};
    ASSERT_EQ(read_d88_image_from_buffer(&image, file.data(), static_cast<int32_t>(file.size())), 2);
    uint8_t* block = reinterpret_cast<uint8_t*>(1);
    int32_t size = 0;
    ASSERT_EQ(allocations_of([&] {
                  write_d88_image_to_buffer(&image, &block, &size);
                  std::free(block);
              }),
              1);
    d88_fault_fail_at(1);
    int result = 0;
    std::string out = capture_stdout([&] { result = write_d88_image_to_buffer(&image, &block, &size); });
    EXPECT_EQ(result, -1);
    EXPECT_EQ(out, "memory exhaust!\n");
    // Until this call, block still held the address freed in the counting run, so null shows that
    // the failing call cleared it.
    EXPECT_EQ(block, nullptr);
    EXPECT_EQ(size, static_cast<int32_t>(file.size()));  // the total is stored before the allocation

    TempDir dir;
    const std::string path = dir / "out.d88";
    // Armed again because the count has to restart for the write to a file.
    d88_fault_fail_at(1);
    out = capture_stdout([&] { result = write_d88_image_to_file(&image, path.c_str()); });
    EXPECT_EQ(result, -1);
    EXPECT_EQ(out, "memory exhaust!\nwrite image data error '" + path + "'\n");
    // Neither the output nor a temporary file may remain.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
    d88_fault_fail_at(0);
    EXPECT_EQ(write_d88_image_to_file(&image, path.c_str()), 0);
    // Matching the original bytes also shows that the two failed writes left the model unchanged.
    EXPECT_EQ(read_file(path), file);
    free_d88_image(&image, 0);
}

// A BASIC listing's block and a stored program's: a failure says so, hands back no
// block, and the next call works.
TEST_F(WriteFaults, TheBlocksOfABasicListingAndProgram) {
    const Bytes program = basic_program({{10, {0x91, ' ', '"', 'h', 'i', '"'}}});
    const std::string text = "10 PRINT \"hi\"\n";
    char* listing = nullptr;
    uint8_t* stored = nullptr;
    int32_t size = 0;
    ASSERT_EQ(allocations_of([&] {
                  list_d88_basic_program(D88_BASIC_N88, program.data(), static_cast<int32_t>(program.size()),
                                         0, &listing, &size);
                  free_d88_memory(listing);
              }),
              1);
    ASSERT_EQ(allocations_of([&] {
                  tokenize_d88_basic_program(D88_BASIC_N88, text.data(), static_cast<int32_t>(text.size()), 0,
                                             &stored, &size);
                  free_d88_memory(stored);
              }),
              1);
    int listed = 0, tokenized = 0;
    d88_fault_fail_at(1);
    std::string out = capture_stdout([&] {
        listed = list_d88_basic_program(D88_BASIC_N88, program.data(), static_cast<int32_t>(program.size()),
                                        0, &listing, &size);
    });
    EXPECT_EQ(listed, -1);
    EXPECT_EQ(listing, nullptr);
    EXPECT_EQ(out, "memory exhaust!\n");
    EXPECT_EQ(get_d88_last_error(), D88_ERROR_MEMORY);
    d88_fault_fail_at(1);
    out = capture_stdout([&] {
        tokenized = tokenize_d88_basic_program(D88_BASIC_N88, text.data(), static_cast<int32_t>(text.size()),
                                               0, &stored, &size);
    });
    EXPECT_EQ(tokenized, -1);
    EXPECT_EQ(stored, nullptr);
    EXPECT_EQ(out, "memory exhaust!\n");
    d88_fault_fail_at(0);
    ASSERT_EQ(list_d88_basic_program(D88_BASIC_N88, program.data(), static_cast<int32_t>(program.size()), 0,
                                     &listing, &size),
              0);
    EXPECT_EQ(std::string(listing, static_cast<size_t>(size)), text);
    free_d88_memory(listing);
}

}  // namespace
