// Test support: standard output captured, printed text split into lines, files and
// temporary folders, an image holder, and model comparison.
#ifndef D88_TESTING_SUPPORT_H
#define D88_TESTING_SUPPORT_H

#include <cerrno>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "builder.h"
#include "d88.h"
#include "process.h"

namespace d88test {

using Lines = std::vector<std::string>;

// Where the tests run. Tests that cannot mean anything on Windows skip there, saying
// why, with GTEST_SKIP() << kOnlyPosix << what.
#ifdef _WIN32
inline constexpr bool kWindows = true;
inline constexpr const char* kNullDevice = "NUL";
#else
inline constexpr bool kWindows = false;
inline constexpr const char* kNullDevice = "/dev/null";
#endif
inline constexpr const char* kOnlyPosix = "Windows has no ";

// The system's errors (errno; on Windows, GetLastError()) that the library reports
// for the tests' failures: a missing file, a missing folder on the way to one, a
// folder opened as an image, a folder as a write's target, a closed standard input.
#ifdef _WIN32
inline constexpr int kNoSuchFile = 2;        // ERROR_FILE_NOT_FOUND
inline constexpr int kNoSuchFolder = 3;      // ERROR_PATH_NOT_FOUND
inline constexpr int kFolderAsImage = 5;     // ERROR_ACCESS_DENIED
inline constexpr int kFolderAsTarget = 267;  // ERROR_DIRECTORY
inline constexpr int kClosedInput = 6;       // ERROR_INVALID_HANDLE
#else
inline constexpr int kNoSuchFile = ENOENT;
inline constexpr int kNoSuchFolder = ENOENT;
inline constexpr int kFolderAsImage = EISDIR;
inline constexpr int kFolderAsTarget = EISDIR;
inline constexpr int kClosedInput = EBADF;
#endif

// Whether the library's file code is the portable POSIX one alone, without Linux's
// own facilities. Tests of those facilities skip there, saying which is missing, with
// GTEST_SKIP() << kGenericPosixHas << what.
#ifdef D88_GENERIC_POSIX
inline constexpr bool kGenericPosix = true;
#else
inline constexpr bool kGenericPosix = false;
#endif
inline constexpr const char* kGenericPosixHas =
    "this build's file code is portable POSIX alone (D88_GENERIC_POSIX): ";

// Whether CI is set in the environment. There a tool or a facility that a test needs
// and does not find fails the test; elsewhere the test skips, saying what is missing.
bool in_ci();
#define D88_MISSING(what)                                            \
    do {                                                             \
        if (d88test::in_ci()) FAIL() << (what) << ", and CI is set"; \
        GTEST_SKIP() << (what) << ": not tested";                    \
    } while (0)

// Printed text as lines: each ends at '\n' (a '\r' before it is dropped), and the
// last one need not end at all.
Lines lines(const std::string& text);

// What f printed on standard output while it ran.
std::string capture_stdout(const std::function<void()>& f);

// A UTF-8 path as the file system takes it, and back: any name, whatever the
// system's code page.
std::filesystem::path native(const std::string& utf8);
std::string utf8(const std::filesystem::path& path);

Bytes read_file(const std::string& path);
void write_file(const std::string& path, const Bytes& b);

// A fresh folder under the system's temporary folder, or under base where given,
// removed with its files.
class TempDir {
  public:
    explicit TempDir(const std::string& base = "");
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir();
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

// The full path of a program found on PATH, or empty.
std::string find_program(const std::string& name);

// Whether the tests run as root, who may give a file to another user and become one.
bool as_root();

// A run as the user nobody (group nogroup, no other group), without privilege: a
// folder of nobody's own to work in, and the program copied where nobody may run it,
// whatever folder the build is in. Root alone can become nobody: a test says so with
// D88_NEEDS_NOBODY() first.
class AsNobody {
  public:
    explicit AsNobody(const std::string& program);

    // setpriv's arguments that run the program with args as nobody.
    std::vector<std::string> command(const std::vector<std::string>& args) const;

    // The program run with args as nobody, in the work folder.
    Outcome run(const std::vector<std::string>& args, const Input& input = {}) const;

    const TempDir& work() const { return work_; }

  private:
    TempDir work_, tools_;
    std::string program_;  // the copy
};

#define D88_NEEDS_NOBODY()                                                               \
    do {                                                                                 \
        if (d88test::kWindows) GTEST_SKIP() << d88test::kOnlyPosix << "users to become"; \
        if (!d88test::as_root()) D88_MISSING("running as the user nobody needs root");   \
        if (d88test::find_program("setpriv").empty())                                    \
            D88_MISSING("setpriv is not installed (Debian package util-linux)");         \
    } while (0)

// The names in a folder.
std::set<std::string> files_in(const std::string& dir);

// An image read from bytes, strictly unless flags say otherwise, with the reader's
// result and lines; released at the end of its scope.
class Image {
  public:
    explicit Image(const Bytes& bytes, int flags = D88_READ_STRICT);
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;
    ~Image() { free_d88_image(&image, 0); }
    d88_disk* disk(int i = 0) { return get_d88_disk(&image, i); }

    d88_image image{};
    int result = 0;
    Lines lines;
};

// A blank disk of the library's making, as the writer lays it out.
Bytes blank_bytes(const char* name, int type);

// Releases a sector array from a constructor the way the library releases a slot's.
void free_sectors(d88_sector* sectors, int32_t count);

// Field by field equality of two models, data included; sectors_in_track, disk_size
// and track_offsets are left out (the writer recomputes them). Empty when equal,
// otherwise where they first differ.
std::string model_difference(const d88_image& a, const d88_image& b);

// Names each row of a parameterised test after the row's `name`. The row's type has an
// operator<< that prints that name too, so that a failure says which row failed
// ("GetParam() = Ascii"), not the row's bytes.
struct RowName {
    template <typename Info>
    std::string operator()(const Info& info) const {
        return info.param.name;
    }
};

}  // namespace d88test

#endif  // D88_TESTING_SUPPORT_H
