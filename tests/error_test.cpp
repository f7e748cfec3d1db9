// The code, the level and the operating system's error of each kind of failure, for
// the file and the buffer calls: the records a handler of the second form receives,
// and the thread's last error after the call, each row run in two threads at once
// beside another row. Then the handler in force, chained to by a second one.
#include <gtest/gtest.h>

#include <cerrno>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "support.h"

using namespace d88test;
namespace offset = d88::offset;

namespace {

struct Record {
    int level;
    int code;
    int os_error;
    std::string line;
    bool operator==(const Record&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Record& r) {
    return os << "{" << r.level << ", " << get_d88_error_name(r.code) << ", " << r.os_error << ", \""
              << r.line << "\"}";
}

using Records = std::vector<Record>;

constexpr int E = D88_LEVEL_ERROR;
constexpr int W = D88_LEVEL_WARNING;

// Where the records of the lines that this thread's calls print go: the handler is
// the process's, the lines each thread's own. A plain pointer, whose records live in
// the thread's run: a thread-local object with a destructor is released at the
// thread's end, which mingw-w64's threads get wrong.
thread_local Records* received = nullptr;

void receive(const d88_message* m, void*) {
    if (received) received->push_back({m->level, m->code, m->os_error, m->line});
}

// The files that the rows read and write, made once: dir/NAME in the rows.
struct Files {
    TempDir dir;
    Files() {
        write_file(dir / "empty.d88", {});
        write_file(dir / "good.d88", standard_disk("GOOD"));
        Bytes bad = standard_disk("BAD");
        bad[offset::media_type] = 0x30;
        write_file(dir / "bad.d88", bad);
        write_file(dir / "garbage.d88", Bytes(100));
        write_file(dir / "short.2d", Bytes(100));
        std::filesystem::create_directory(native(dir / "folder"));
        write_file(dir / "big.d88", {});  // sparse: one byte more than a signed 32-bit length counts
        std::filesystem::resize_file(native(dir / "big.d88"), uintmax_t{1} << 31);
    }
    std::string operator/(const std::string& name) const { return dir / name; }
};

const Files& files() {
    static const Files f;
    return f;
}

// A call's result: its return value, or 0 and -1 for a pointer and a null one.
int read_image_file(const std::string& path) {
    d88_image image{};
    const int result = read_d88_image_from_file(&image, path.c_str());
    free_d88_image(&image, 0);
    return result;
}

int read_image_buffer(const Bytes& bytes) {
    d88_image image{};
    const int result = read_d88_image_from_buffer(&image, bytes.data(), static_cast<int32_t>(bytes.size()));
    free_d88_image(&image, 0);
    return result;
}

int write_blank_file(const std::string& path) {
    d88_disk* disk = create_d88_disk("W", D88_TYPE_2D);
    const int result = write_d88_disk_to_file(disk, path.c_str());
    free_d88_disk(disk, 1);
    return result;
}

int released(d88_disk* disk) {
    free_d88_disk(disk, 1);
    return disk ? 0 : -1;
}

struct ErrorCase {
    const char* name;
    std::function<int(const Files&)> call;
    int result;
    int code;      // the last error after the call
    int os_error;  // the system's error after the call
    Records records;
};

std::ostream& operator<<(std::ostream& os, const ErrorCase& c) { return os << c.name; }

const ErrorCase kCases[] = {
    {"BufferParameter",
     [](const Files&) { return read_d88_image_from_buffer(nullptr, nullptr, 0); },
     -1,
     D88_ERROR_PARAMETER,
     0,
     {{E, D88_ERROR_PARAMETER, 0, "read_d88_image_from_buffer: illegal parameter"}}},
    {"FileParameter",
     [](const Files&) {
         d88_image image{};
         return read_d88_image_from_file(&image, nullptr);
     },
     -1,
     D88_ERROR_PARAMETER,
     0,
     {{E, D88_ERROR_PARAMETER, 0, "read_d88_image_from_file: illegal parameter"}}},
    {"BufferFormat",
     [](const Files& f) { return read_image_buffer(read_file(f / "bad.d88")); },
     -1,
     D88_ERROR_FORMAT,
     0,
     {{E, D88_ERROR_FORMAT, 0, "illegal data: [BAD] disk type = 0x30"},
      {E, D88_ERROR_FORMAT, 0, "read disk 1 error"}}},
    {"FileFormat",
     [](const Files& f) { return read_image_file(f / "bad.d88"); },
     -1,
     D88_ERROR_FORMAT,
     0,
     {{E, D88_ERROR_FORMAT, 0, "illegal data: [BAD] disk type = 0x30"},
      {E, D88_ERROR_FORMAT, 0, "read disk 1 error"},
      {E, D88_ERROR_FORMAT, 0, "read image data error '/NAME/bad.d88'"}}},
    {"BufferGarbageIsAWarning",
     [](const Files&) { return read_image_buffer(Bytes(100)); },
     0,
     D88_ERROR_NONE,
     0,
     {{W, D88_ERROR_FORMAT, 0, "data size too short ... garbage? ... ignored"}}},
    {"FileGarbageIsAWarning",
     [](const Files& f) { return read_image_file(f / "garbage.d88"); },
     0,
     D88_ERROR_NONE,
     0,
     {{W, D88_ERROR_FORMAT, 0, "data size too short ... garbage? ... ignored"}}},
    {"FileMissing",
     [](const Files& f) { return read_image_file(f / "missing.d88"); },
     -1,
     D88_ERROR_OPEN,
     kNoSuchFile,
     {{E, D88_ERROR_OPEN, kNoSuchFile, "open error '/NAME/missing.d88'"}}},
    {"FolderAsImage",
     [](const Files& f) { return read_image_file(f / "folder"); },
     -1,
     D88_ERROR_OPEN,
     kFolderAsImage,
     {{E, D88_ERROR_OPEN, kFolderAsImage, "open error '/NAME/folder'"}}},
    {"FileEmpty",
     [](const Files& f) { return read_image_file(f / "empty.d88"); },
     -1,
     D88_ERROR_READ,
     0,
     {{E, D88_ERROR_READ, 0, "read error '/NAME/empty.d88'"}}},
    {"FileTooLarge",
     [](const Files& f) { return read_image_file(f / "big.d88"); },
     -1,
     D88_ERROR_TOO_LARGE,
     0,
     {{E, D88_ERROR_TOO_LARGE, 0, "file too large '/NAME/big.d88'"}}},
    {"FileSucceeds",
     [](const Files& f) { return read_image_file(f / "good.d88"); },
     1,
     D88_ERROR_NONE,
     0,
     {}},
    {"WriteIntoAMissingFolder",
     [](const Files& f) { return write_blank_file(f / "none/w.d88"); },
     -1,
     D88_ERROR_OPEN,
     kNoSuchFolder,
     {{E, D88_ERROR_OPEN, kNoSuchFolder, "open error '/NAME/none/w.d88'"}}},
    {"WriteOverAFolder",
     [](const Files& f) { return write_blank_file(f / "folder"); },
     -1,
     D88_ERROR_OPEN,
     kFolderAsTarget,
     {{E, D88_ERROR_OPEN, kFolderAsTarget, "open error '/NAME/folder'"}}},
#ifdef __linux__
    {"WriteToAFullDevice",
     [](const Files&) { return write_blank_file("/dev/full"); },
     -1,
     D88_ERROR_WRITE,
     ENOSPC,
     {{E, D88_ERROR_WRITE, ENOSPC, "write error '/dev/full'"}}},
#endif
    {"WriteFormat",
     [](const Files& f) {
         d88_disk* disk = create_d88_disk("W", D88_TYPE_2D);
         disk->tracks[2].sector_count = 0;
         const int result = write_d88_disk_to_file(disk, (f / "w.d88").c_str());
         disk->tracks[2].sector_count = 16;  // so that every sector is released
         free_d88_disk(disk, 1);
         return result;
     },
     -1,
     D88_ERROR_FORMAT,
     0,
     {{E, D88_ERROR_FORMAT, 0, "illegal data: [W               ] track 2 # of sectors = 0"},
      {E, D88_ERROR_FORMAT, 0, "write d88 disk[0] error"},
      {E, D88_ERROR_FORMAT, 0, "write image data error '/NAME/w.d88'"}}},
    {"BufferWriterParameter",
     [](const Files&) {
         d88_image image{};
         return write_d88_image_to_buffer(&image, nullptr, nullptr);
     },
     -1,
     D88_ERROR_PARAMETER,
     0,
     {{E, D88_ERROR_PARAMETER, 0, "write_d88_image_to_buffer: illegal parameter"}}},
    {"RawBufferFormat",
     [](const Files&) {
         const uint8_t raw[1] = {};
         return released(read_d88_disk_from_raw_buffer("R", D88_TYPE_2D, raw, 1));
     },
     -1,
     D88_ERROR_FORMAT,
     0,
     {{E, D88_ERROR_FORMAT, 0, "illegal data: raw image size = 0x00000001, disk type 0 holds 0x00050000"}}},
    {"RawFileFormat",
     [](const Files& f) {
         return released(read_d88_disk_from_raw_file("R", D88_TYPE_2D, (f / "short.2d").c_str()));
     },
     -1,
     D88_ERROR_FORMAT,
     0,
     {{E, D88_ERROR_FORMAT, 0, "illegal data: raw image size = 0x00000064, disk type 0 holds 0x00050000"},
      {E, D88_ERROR_FORMAT, 0, "read raw data error '/NAME/short.2d'"}}},
    {"RawFileOfNoType",  // the disk's constructor inside the file reader
     [](const Files& f) { return released(read_d88_disk_from_raw_file("R", 99, (f / "short.2d").c_str())); },
     -1,
     D88_ERROR_PARAMETER,
     0,
     {{E, D88_ERROR_PARAMETER, 0, "create_d88_disk: illegal parameter"},
      {E, D88_ERROR_PARAMETER, 0, "read raw data error '/NAME/short.2d'"}}},
    {"RawWriterRefuses",
     [](const Files&) {
         d88_disk* disk = create_d88_disk("D", D88_TYPE_2D);
         disk->tracks[0].sectors[3].deleted_mark = 0x10;
         uint8_t* raw = nullptr;
         int32_t size = 0;
         const int result = write_d88_disk_to_raw_buffer(disk, &raw, &size);
         free_d88_buffer(raw);
         free_d88_disk(disk, 1);
         return result;
     },
     -1,
     D88_ERROR_REFUSED,
     0,
     {{E, D88_ERROR_REFUSED, 0, "illegal data: [D               ] track 0 sector 3 deleted mark = 0x10"}}},
    {"NameRefused",
     [](const Files&) {
         d88_disk disk{};
         return set_d88_disk_utf8_name(&disk, "caf\u00E9");
     },
     -1,
     D88_ERROR_REFUSED,
     0,
     {{E, D88_ERROR_REFUSED, 0, "illegal name: U+00E9 '\u00E9' has no Shift-JIS form"}}},
    {"SuccessAfterAFailureLeavesNone",
     [](const Files& f) {
         read_image_file(f / "missing.d88");
         received->clear();
         return read_image_buffer(read_file(f / "good.d88"));
     },
     1,
     D88_ERROR_NONE,
     0,
     {}},
    {"ReleaseAfterAFailureKeepsIt",
     [](const Files& f) {
         d88_image image{};
         const int result = read_d88_image_from_file(&image, (f / "missing.d88").c_str());
         free_d88_image(&image, 0);  // the clean-ups and lookups print nothing, and keep it
         free_d88_buffer(nullptr);
         get_d88_disk(&image, 0);
         return result;
     },
     -1,
     D88_ERROR_OPEN,
     kNoSuchFile,
     {{E, D88_ERROR_OPEN, kNoSuchFile, "open error '/NAME/missing.d88'"}}},
};

// What a thread saw of its call: the result, its last error, and its records, with
// the folder's name as the table writes it.
struct Seen {
    int result = 0;
    int code = 0;
    int os_error = 0;
    std::string message;
    Records records;
};

std::string shown(std::string line) {
    const std::string& dir = files().dir.path();
    const size_t at = line.find(dir);
    if (at != std::string::npos) line.replace(at, dir.size(), "/NAME");
    return line;
}

// Two threads in step: each that arrives waits for the other. (libstdc++ 12's
// std::barrier can miss a wake-up on mingw-w64, and the run would hang.)
class Step {
  public:
    void arrive_and_wait() {
        std::unique_lock lock(mutex_);
        const unsigned round = round_;
        if (++arrived_ == 2) {
            arrived_ = 0;
            ++round_;
            both_.notify_all();
        } else {
            both_.wait(lock, [&] { return round_ != round; });
        }
    }

  private:
    std::mutex mutex_;
    std::condition_variable both_;
    int arrived_ = 0;
    unsigned round_ = 0;
};

// Runs c on this thread, in step with the other thread: both calls start together,
// and both are done before either reads its last error.
Seen run(const ErrorCase& c, Step& step) {
    Seen seen;
    Records records;
    received = &records;
    step.arrive_and_wait();
    seen.result = c.call(files());
    step.arrive_and_wait();
    received = nullptr;
    seen.code = get_d88_last_error();
    seen.os_error = get_d88_last_os_error();
    seen.message = shown(get_d88_last_message());
    for (Record r : records) {
        r.line = shown(r.line);
        seen.records.push_back(r);
    }
    return seen;
}

void check(const ErrorCase& c, const Seen& seen) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(seen.result, c.result);
    EXPECT_EQ(seen.code, c.code) << get_d88_error_name(seen.code);
    EXPECT_EQ(seen.os_error, c.os_error);
    EXPECT_EQ(seen.records, c.records);
    // The last message is the failure's first line, the one that names its cause.
    std::string first;
    for (const Record& r : c.records)
        if (r.level == D88_LEVEL_ERROR) {
            first = r.line;
            break;
        }
    EXPECT_EQ(seen.message, first);
}

class LastError : public testing::TestWithParam<ErrorCase> {};

TEST_P(LastError, CodeLevelAndSystemErrorOfEachLineInTwoThreads) {
    const ErrorCase& c = GetParam();
    // The other thread runs the next row, whose failure is of another kind.
    size_t index = 0;
    while (std::string(kCases[index].name) != c.name) ++index;
    const ErrorCase& other = kCases[(index + 1) % std::size(kCases)];
    files();  // made before either thread starts
    Step step;
    Seen mine, theirs;
    const std::string printed = capture_stdout([&] {
        set_d88_record_handler(receive, nullptr);
        std::thread beside([&] { theirs = run(other, step); });
        mine = run(c, step);
        beside.join();
        set_d88_message_handler(nullptr, nullptr);
    });
    EXPECT_EQ(printed, "");
    check(c, mine);
    check(other, theirs);
}

INSTANTIATE_TEST_SUITE_P(Kinds, LastError, testing::ValuesIn(kCases), RowName());

TEST(LastError, EveryCodeHasAName) {
    const std::pair<int, const char*> names[] = {
        {D88_ERROR_NONE, "none"},
        {D88_ERROR_PARAMETER, "parameter"},
        {D88_ERROR_MEMORY, "memory"},
        {D88_ERROR_OPEN, "open"},
        {D88_ERROR_READ, "read"},
        {D88_ERROR_WRITE, "write"},
        {D88_ERROR_FLUSH, "flush"},
        {D88_ERROR_FORMAT, "format"},
        {D88_ERROR_NOT_FOUND, "not found"},
        {D88_ERROR_REFUSED, "refused"},
        {D88_ERROR_TOO_LARGE, "too large"},
        {D88_ERROR_EXISTS, "exists"},
        {D88_ERROR_FULL, "full"},
        {D88_ERROR_FULL + 1, "unknown"},
        {-1, "unknown"},
    };
    for (const auto& [code, name] : names) EXPECT_STREQ(get_d88_error_name(code), name) << code;
}

// ---------------------------------------------------------------------------
// The handler in force

struct Chain {
    d88_message_handler before = nullptr;
    void* before_context = nullptr;
    Records records;
};

void take_line(const char* line, void* context) { static_cast<Lines*>(context)->push_back(line); }

// A plug-in's handler: it keeps the record, then hands the line to the host's.
void plug_in(const d88_message* m, void* context) {
    auto* chain = static_cast<Chain*>(context);
    chain->records.push_back({m->level, m->code, m->os_error, m->line});
    chain->before(m->line, chain->before_context);
}

TEST(HandlerInForce, ASecondHandlerChainsToTheFirst) {
    Lines host;
    Chain chain;
    d88_record_handler record = receive;
    void* context = &chain;
    const std::string printed = capture_stdout([&] {
        get_d88_message_handler(&chain.before, &record, &context);
        EXPECT_EQ(chain.before, nullptr);  // standard output
        EXPECT_EQ(record, nullptr);
        EXPECT_EQ(context, nullptr);

        set_d88_message_handler(take_line, &host);
        get_d88_message_handler(&chain.before, &record, &chain.before_context);
        EXPECT_EQ(chain.before, take_line);
        EXPECT_EQ(record, nullptr);
        EXPECT_EQ(chain.before_context, &host);

        set_d88_record_handler(plug_in, &chain);
        d88_message_handler line = take_line;
        get_d88_message_handler(&line, &record, &context);
        EXPECT_EQ(line, nullptr);
        EXPECT_EQ(record, plug_in);
        EXPECT_EQ(context, &chain);
        d88_image image{};
        read_image_buffer(Bytes(100));
        read_d88_image_from_buffer(&image, nullptr, 1);
        get_d88_message_handler(nullptr, nullptr, nullptr);  // each output may be skipped

        set_d88_message_handler(chain.before, chain.before_context);  // the plug-in leaves
        create_d88_disk(nullptr, -1);
        set_d88_message_handler(nullptr, nullptr);
    });
    EXPECT_EQ(printed, "");
    EXPECT_EQ(host,
              (Lines{"data size too short ... garbage? ... ignored",
                     "read_d88_image_from_buffer: illegal parameter", "create_d88_disk: illegal parameter"}));
    EXPECT_EQ(chain.records,
              (Records{{W, D88_ERROR_FORMAT, 0, "data size too short ... garbage? ... ignored"},
                       {E, D88_ERROR_PARAMETER, 0, "read_d88_image_from_buffer: illegal parameter"}}));
}

}  // namespace
