// Files: loading an image file whole, and replacing a file so that it is never lost
// or left half written. Every call into the operating system that the library makes
// is here.
//
// A replacement is written to a new file in the target's own directory and moved
// into place only when it is complete and on the device:
//   1. follow the path's symbolic links, as deep as the kernel does, to the name
//      that is replaced, and open the directory that holds it;
//   2. make the new file there: unnamed (O_TMPFILE) where the file system allows
//      it, so that a process killed at any moment leaves nothing behind, or under a
//      temporary name; while it is open nobody but this process can read it;
//   3. give it the target's owner where this process may set it, its user.
//      extended attributes and its access ACL, and exactly its permission bits, or
//      fail;
//   4. write the bytes, and flush them to the device;
//   5. name it: link the unnamed file (under a temporary name, then rename it over
//      the target, when a target exists), or rename the named one;
//   6. flush the directory, so that the new name lasts.
// A failure at any step removes what was made and leaves the target as it was, up
// to the rename; only the directory flush can fail after it.
//
// On Windows the new file is made under a temporary name beside the target, flushed,
// and moved over it with MoveFileExW and MOVEFILE_WRITE_THROUGH; the target's
// attributes go to the new file. Paths are UTF-8 and go to the wide-character calls.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "d88.h"
#include "d88_internal.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>
#endif

using namespace d88;

// A block for a whole file. From 64 KiB on it is a mapping of its own, which goes
// back to the system when released and costs few page faults to fill: a smaller one
// is faulted in by the one call that maps it, and one of 2 MiB or more is advised to
// use transparent huge pages, where the system has them, so that it takes one fault
// for every 2 MiB. The advice changes nothing else. A block under 64 KiB comes from
// the heap.
[[maybe_unused]] constexpr size_t kMappedBlock = size_t{64} << 10;
[[maybe_unused]] constexpr size_t kHugeBlock = size_t{2} << 20;

uint8_t* d88::alloc_file_block(size_t size) {
#if defined(MAP_POPULATE) && defined(MADV_HUGEPAGE)
    if (size >= kMappedBlock) {
        if (injected_failure()) return nullptr;
        const int populate = size < kHugeBlock ? MAP_POPULATE : 0;
        void* block =
            mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | populate, -1, 0);
        if (block == MAP_FAILED) return nullptr;
        if (size >= kHugeBlock) madvise(block, size, MADV_HUGEPAGE);
        return static_cast<uint8_t*>(block);
    }
#endif
    return static_cast<uint8_t*>(alloc_bytes(size));
}

void d88::advise_block([[maybe_unused]] void* block, [[maybe_unused]] size_t size) {
#ifdef MADV_HUGEPAGE
    constexpr uintptr_t kPage = 4096;
    if (size < kHugeBlock) return;
    const uintptr_t start = (reinterpret_cast<uintptr_t>(block) + kPage - 1) & ~(kPage - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(block) + size) & ~(kPage - 1);
    madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
#endif
}

void d88::free_file_block(uint8_t* block, [[maybe_unused]] size_t size) {
#if defined(MAP_POPULATE) && defined(MADV_HUGEPAGE)
    if (size >= kMappedBlock) {
        munmap(block, size);
        return;
    }
#endif
    std::free(block);
}

namespace {

// A file block released at the end of its scope.
class FileBlock {
  public:
    FileBlock(uint8_t* data, size_t size) : data_(data), size_(size) {}
    FileBlock(const FileBlock&) = delete;
    FileBlock& operator=(const FileBlock&) = delete;
    ~FileBlock() {
        if (data_) free_file_block(data_, size_);
    }
    uint8_t* get() const { return data_; }

  private:
    uint8_t* data_;
    size_t size_;
};

enum class WriteFailure { none, open, write };

// A system's handle of an open file (a descriptor, a Windows HANDLE), closed at the end
// of its scope unless closed before.
template <typename Traits>
class Owned {
  public:
    using Type = typename Traits::type;
    explicit Owned(Type handle = Traits::none()) : handle_(handle) {}
    Owned(Owned&& other) noexcept : handle_(std::exchange(other.handle_, Traits::none())) {}
    Owned& operator=(Owned&& other) noexcept {
        if (this != &other) {
            reset();
            handle_ = std::exchange(other.handle_, Traits::none());
        }
        return *this;
    }
    ~Owned() { reset(); }
    Type get() const { return handle_; }
    explicit operator bool() const { return handle_ != Traits::none(); }
    bool close() { return Traits::close(std::exchange(handle_, Traits::none())); }  // reports the outcome
    void reset() {
        if (handle_ != Traits::none()) Traits::close(std::exchange(handle_, Traits::none()));
    }

  private:
    Type handle_;
};

// A name for a file on its way to the target's name, unlikely to be taken.
std::string temporary_name(unsigned long long& seed) {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    char name[32];
    std::snprintf(name, sizeof name, ".d88-%012llx.tmp", seed >> 16);
    return name;
}

#ifdef _WIN32
// Paths arrive as UTF-8 and go to the wide-character calls, so that every file name
// opens, whatever the system's code page.
std::wstring widen(const std::string& utf8) {
    if (utf8.empty()) return {};
    const int size = static_cast<int>(std::min<size_t>(utf8.size(), INT_MAX));
    const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, nullptr, 0);
    if (n <= 0) return {};
    std::wstring wide(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, wide.data(), n);
    return wide;
}

// A path as the wide-character calls take it. A long one is made absolute and given
// the \\?\ prefix, which lifts the 260-character limit.
std::wstring native_path(const std::string& utf8) {
    std::wstring path = widen(utf8);
    if (path.size() < 240) return path;
    DWORD n = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (n == 0) return path;
    std::wstring full(n, L'\0');
    n = GetFullPathNameW(path.c_str(), n, full.data(), nullptr);
    full.resize(n);
    if (full.starts_with(L"\\\\?\\") || full.starts_with(L"\\\\.\\")) return full;
    if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

// The folder part of a path, its last separator included: up to the last '\' or '/',
// or a drive prefix such as "C:"; empty for a bare name.
std::string directory_of(const std::string& path) {
    const size_t separator = path.find_last_of("\\/");
    if (separator != std::string::npos) return path.substr(0, separator + 1);
    const bool drive = path.size() >= 2 && path[1] == ':' &&
                       ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
    return drive ? path.substr(0, 2) : std::string();
}

struct HandleTraits {
    using type = HANDLE;
    static HANDLE none() { return INVALID_HANDLE_VALUE; }
    static bool close(HANDLE handle) { return CloseHandle(handle) != 0; }
};
using Handle = Owned<HandleTraits>;

// Calls io(position, count, &done) until every byte has gone through, at most 1 GiB
// at a time; false at an error or at the end of the file.
template <typename Byte, typename Io>
bool transfer_all(std::span<Byte> bytes, Io io) {
    while (!bytes.empty()) {
        DWORD done = 0;
        if (!io(bytes.data(), static_cast<DWORD>(std::min<size_t>(bytes.size(), size_t{1} << 30)), &done) ||
            done == 0)
            return false;
        bytes = bytes.subspan(done);
    }
    return true;
}

bool write_all(HANDLE file, std::span<const uint8_t> bytes) {
    return transfer_all(bytes, [file](const uint8_t* p, DWORD n, DWORD* done) {
        return WriteFile(file, p, n, done, nullptr) != 0;
    });
}

// The file load: an image file opened for reading (a directory does not open).
class InputFile {
  public:
    bool open(const char* path) {
        file_ = Handle(CreateFileW(native_path(path).c_str(), GENERIC_READ,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        return static_cast<bool>(file_);
    }
    int64_t seek_end() {  // the length, or -1
        LARGE_INTEGER end{};
        return SetFilePointerEx(file_.get(), LARGE_INTEGER{}, &end, FILE_END) ? end.QuadPart : -1;
    }
    bool rewind() { return SetFilePointerEx(file_.get(), LARGE_INTEGER{}, nullptr, FILE_BEGIN) != 0; }
    bool read(std::span<uint8_t> bytes) {
        return transfer_all(bytes, [this](uint8_t* p, DWORD n, DWORD* done) {
            return ReadFile(file_.get(), p, n, done, nullptr) != 0;
        });
    }
    void close() { file_.reset(); }

  private:
    Handle file_;
};

// ---------------------------------------------------------------------------
// Safe replacement. The new file is made under a temporary name beside the target,
// flushed, and moved over it with MOVEFILE_WRITE_THROUGH, which returns only once the
// move is on the device. The target's attributes (read-only, hidden, system,
// archive) are given to the new file. A failure removes the temporary file.

// The new file, removed unless it is moved into place.
class NewFile {
  public:
    ~NewFile() {
        file_.reset();
        if (!name_.empty()) DeleteFileW(name_.c_str());
    }

    bool create(const std::string& path) {
        const std::string dir = directory_of(path);
        unsigned long long seed =
            GetTickCount64() ^ (static_cast<unsigned long long>(GetCurrentProcessId()) << 32);
        for (int attempt = 0; attempt < 64; ++attempt) {
            std::wstring name = native_path(dir + temporary_name(seed));
            file_ = Handle(CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                       FILE_ATTRIBUTE_NORMAL, nullptr));
            if (file_) {
                name_ = std::move(name);
                return true;
            }
            if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS) return false;
        }
        return false;
    }

    bool write(std::span<const uint8_t> bytes) {
        return write_all(file_.get(), bytes) && FlushFileBuffers(file_.get()) && file_.close();
    }

    bool move_to(const std::wstring& target) {
        if (!MoveFileExW(name_.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            return false;
        name_.clear();
        return true;
    }

  private:
    Handle file_;
    std::wstring name_;
};

// A device such as NUL, or a pipe, is written in place.
WriteFailure write_in_place(const std::wstring& target, std::span<const uint8_t> bytes) {
    Handle file(CreateFileW(target.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return WriteFailure::open;
    const bool written = write_all(file.get(), bytes);
    return file.close() && written ? WriteFailure::none : WriteFailure::write;
}

WriteFailure replace_file(const char* path, std::span<const uint8_t> bytes) {
    const std::string utf8 = path;
    if (utf8.empty() || utf8.back() == '\\' || utf8.back() == '/') return WriteFailure::open;
    const std::wstring target = native_path(utf8);
    if (target.empty()) return WriteFailure::open;  // not UTF-8

    // What is there: nothing ("no such file" alone counts as absent), a file, a
    // directory, or a device.
    DWORD attributes = 0;
    bool exists = false;
    {
        Handle probe(CreateFileW(target.c_str(), FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        if (!probe) {
            const DWORD error = GetLastError();
            if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) return WriteFailure::open;
        } else {
            BY_HANDLE_FILE_INFORMATION info;
            if (GetFileType(probe.get()) != FILE_TYPE_DISK) {
                probe.reset();
                return write_in_place(target, bytes);
            }
            if (!GetFileInformationByHandle(probe.get(), &info)) return WriteFailure::open;
            if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return WriteFailure::open;
            attributes = info.dwFileAttributes;
            exists = true;
        }
    }

    NewFile file;
    if (!file.create(utf8)) return WriteFailure::open;
    if (!file.write(bytes)) return WriteFailure::write;
    // A read-only target cannot be replaced: the attribute comes off for the move, and
    // goes back on the new file, or on the old one if the move fails.
    constexpr DWORD kKept = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                            FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
    const bool read_only = exists && (attributes & FILE_ATTRIBUTE_READONLY);
    if (read_only && !SetFileAttributesW(target.c_str(), attributes & kKept & ~FILE_ATTRIBUTE_READONLY))
        return WriteFailure::open;
    if (!file.move_to(target)) {
        if (read_only) SetFileAttributesW(target.c_str(), attributes & kKept);
        return WriteFailure::open;
    }
    if (exists && !SetFileAttributesW(target.c_str(), attributes & kKept)) return WriteFailure::write;
    return WriteFailure::none;
}
#else
// A file descriptor.
struct FdTraits {
    using type = int;
    static int none() { return -1; }
    static bool close(int fd) { return ::close(fd) == 0; }
};
using Fd = Owned<FdTraits>;

// Calls io(position, count) until every byte has gone through, however many each call
// takes; false at an error or at the end of the file.
template <typename Byte, typename Io>
bool transfer_all(std::span<Byte> bytes, Io io) {
    while (!bytes.empty()) {
        const ssize_t n = io(bytes.data(), std::min<size_t>(bytes.size(), size_t{1} << 30));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes = bytes.subspan(static_cast<size_t>(n));
    }
    return true;
}

bool read_all(int fd, std::span<uint8_t> bytes) {
    return transfer_all(bytes, [fd](uint8_t* p, size_t n) { return read(fd, p, n); });
}

bool write_all(int fd, std::span<const uint8_t> bytes) {
    return transfer_all(bytes, [fd](const uint8_t* p, size_t n) { return write(fd, p, n); });
}

// The file load: an image file opened for reading. POSIX opens a directory for
// reading too; it holds no image.
class InputFile {
  public:
    bool open(const char* path) {
        fd_ = Fd(::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY));
        struct stat st;
        return fd_ && !(fstat(fd_.get(), &st) == 0 && S_ISDIR(st.st_mode));
    }
    int64_t seek_end() { return lseek(fd_.get(), 0, SEEK_END); }  // the length, or -1
    bool rewind() { return lseek(fd_.get(), 0, SEEK_SET) == 0; }
    bool read(std::span<uint8_t> bytes) { return read_all(fd_.get(), bytes); }
    void close() { fd_.reset(); }

  private:
    Fd fd_;
};

// ---------------------------------------------------------------------------
// Safe replacement

// The name that a path replaces, as the directory that holds it and its name there.
struct Target {
    Fd dir;
    std::string name;
};

// Follows the symbolic links at the end of path, at most 40 as the kernel does, each
// one read relative to the directory that holds it, so that every path the system
// can open can be replaced however long it is. False for a path that ends in a
// directory, a longer chain of links, or a directory that cannot be opened.
bool find_target(const char* path, Target& target) {
    constexpr int kMaxLinks = 40;
    Fd base;  // the directory that a relative path is read from; the current one when not open
    std::string current = path;
    for (int links = 0;; ++links) {
        const size_t slash = current.rfind('/');
        const std::string dir = slash == std::string::npos ? "." : current.substr(0, slash + 1);
        std::string name = slash == std::string::npos ? current : current.substr(slash + 1);
        if (name.empty() || name == "." || name == "..") return false;
        Fd holder(openat(base ? base.get() : AT_FDCWD, dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!holder) return false;
        std::string link(PATH_MAX, '\0');
        const ssize_t n = readlinkat(holder.get(), name.c_str(), link.data(), link.size());
        if (n < 0) {  // not a link, or nothing there: this is the name
            if (errno != EINVAL && errno != ENOENT) return false;
            target.dir = std::move(holder);
            target.name = std::move(name);
            return true;
        }
        if (links == kMaxLinks || n == 0 || static_cast<size_t>(n) >= link.size()) return false;
        link.resize(static_cast<size_t>(n));
        current = std::move(link);
        base = std::move(holder);  // an absolute link ignores it
    }
}

// The /proc entry of an open file descriptor: a name for the file it is open on.
std::string proc_path(int fd) {
    char path[32];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    return path;
}

// A directory entry's extended attributes, read through /proc so that the file itself
// need not be readable; where /proc is not mounted, through the file opened for reading.
class AttributeSource {
  public:
    explicit AttributeSource(const Target& target)
        : target_(target), path_(proc_path(target.dir.get()) + "/" + target.name) {}

    // The attribute names, NUL-separated; false on failure. A file system without
    // extended attributes has none.
    bool names(std::vector<char>& out) {
        for (;;) {
            const ssize_t size = list(nullptr, 0);
            if (size < 0) {
                if (errno == ENOENT && !fd_ && open_directly()) continue;  // no /proc
                if (errno != ENOTSUP) return false;
                out.clear();  // a file system without extended attributes
                return true;
            }
            out.resize(static_cast<size_t>(size));
            const ssize_t got = list(out.data(), out.size());
            if (got >= 0) {
                out.resize(static_cast<size_t>(got));
                return true;
            }
            if (errno != ERANGE) return false;  // it grew meanwhile: ask again
        }
    }

    bool value(const char* name, std::vector<char>& out) {
        for (;;) {
            const ssize_t size = get(name, nullptr, 0);
            if (size < 0) return false;
            out.resize(static_cast<size_t>(size));
            const ssize_t got = get(name, out.data(), out.size());
            if (got >= 0) {
                out.resize(static_cast<size_t>(got));
                return true;
            }
            if (errno != ERANGE) return false;
        }
    }

  private:
    bool open_directly() {
        fd_ =
            Fd(openat(target_.dir.get(), target_.name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY));
        return static_cast<bool>(fd_);
    }
    ssize_t list(char* out, size_t size) {
        return fd_ ? flistxattr(fd_.get(), out, size) : llistxattr(path_.c_str(), out, size);
    }
    ssize_t get(const char* name, char* out, size_t size) {
        return fd_ ? fgetxattr(fd_.get(), name, out, size) : lgetxattr(path_.c_str(), name, out, size);
    }

    const Target& target_;
    std::string path_;
    Fd fd_;
};

// The user. extended attributes and the access ACL (stored as an attribute) are carried
// over; the other namespaces belong to the system's security policy.
bool carried_over(std::string_view name) {
    return name.starts_with("user.") || name == "system.posix_acl_access";
}

// Gives fd what the target has: owner and group where this process may set them,
// attributes, ACL and exactly its permission bits.
bool copy_metadata(int fd, const Target& target, const struct stat& existing) {
    // Owner and group first, so that the ACL and the bits below never apply to other
    // people than the target's.
    if (fchown(fd, existing.st_uid, existing.st_gid) != 0) {
        if (errno != EPERM) return false;
        if (fchown(fd, static_cast<uid_t>(-1), existing.st_gid) != 0 && errno != EPERM) return false;
    }
    AttributeSource source(target);
    std::vector<char> names, value;
    if (!source.names(names)) return false;
    for (size_t at = 0; at < names.size(); at += std::strlen(&names[at]) + 1) {
        const char* name = &names[at];
        if (!carried_over(name)) continue;
        if (!source.value(name, value) || fsetxattr(fd, name, value.data(), value.size(), 0) != 0)
            return false;
    }
    // The ACL set the group bits from its mask; the bits themselves come last, and are
    // checked, since a process outside the file's group cannot keep a set-group-ID bit.
    const mode_t bits = existing.st_mode & 07777;
    struct stat now;
    return fchmod(fd, bits) == 0 && fstat(fd, &now) == 0 && (now.st_mode & 07777) == bits;
}

unsigned long long random_seed() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<unsigned long long>(now.tv_nsec) ^ (static_cast<unsigned long long>(getpid()) << 32);
}

// The new file that replaces the target, removed unless it is moved into place.
class NewFile {
  public:
    explicit NewFile(const Target& target) : target_(target), seed_(random_seed()) {}
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;
    ~NewFile() {
        if (!temp_name_.empty()) unlinkat(target_.dir.get(), temp_name_.c_str(), 0);
    }

    // Until its metadata is set, an existing target's replacement can be written by
    // its owner alone; a new file gets 0666 less the umask and the directory's ACL.
    bool create(const struct stat* existing) {
        const mode_t mode = existing ? S_IWUSR : 0666;
        const int dir = target_.dir.get();
        fd_ = Fd(openat(dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode));
        if (!fd_ && (errno == EOPNOTSUPP || errno == EISDIR)) {  // the file system has no unnamed files
            under_temporary_name([&](const char* name) {
                fd_ = Fd(openat(dir, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
                return static_cast<bool>(fd_);
            });
        }
        return fd_ && (!existing || copy_metadata(fd_.get(), target_, *existing));
    }

    bool write(std::span<const uint8_t> bytes) {
        return write_all(fd_.get(), bytes) && fsync(fd_.get()) == 0;
    }

    // Moves the complete file to the target's name. An unnamed file is linked there at
    // once when no file has the name; otherwise it gets a temporary name first.
    WriteFailure commit(bool exists) {
        const int dir = target_.dir.get();
        if (temp_name_.empty()) {
            if (!exists && link_as(target_.name.c_str()))
                return fd_.close() ? WriteFailure::none : WriteFailure::write;
            if ((!exists && errno != EEXIST) ||
                !under_temporary_name([&](const char* n) { return link_as(n); }))
                return WriteFailure::open;
        }
        if (!fd_.close()) return WriteFailure::write;
        if (renameat(dir, temp_name_.c_str(), dir, target_.name.c_str()) != 0) return WriteFailure::open;
        temp_name_.clear();
        return WriteFailure::none;
    }

  private:
    // Tries fresh temporary names until make(name) succeeds, and keeps that name; false
    // when it fails for another reason than a name that is taken.
    template <typename Make>
    bool under_temporary_name(Make make) {
        for (int attempt = 0; attempt < 64; ++attempt) {
            std::string name = temporary_name(seed_);
            if (make(name.c_str())) {
                temp_name_ = std::move(name);
                return true;
            }
            if (errno != EEXIST) return false;
        }
        return false;
    }

    // Links the unnamed file as name: directly where this process may, otherwise
    // through its /proc entry.
    bool link_as(const char* name) {
        if (linkat(fd_.get(), "", target_.dir.get(), name, AT_EMPTY_PATH) == 0) return true;
        if (errno != ENOENT) return false;
        const std::string self = proc_path(fd_.get());
        return linkat(AT_FDCWD, self.c_str(), target_.dir.get(), name, AT_SYMLINK_FOLLOW) == 0;
    }

    const Target& target_;
    unsigned long long seed_;
    Fd fd_;
    std::string temp_name_;  // the name it has until it is renamed, if any
};

// A device, a pipe or another special file is written in place. Special files that
// cannot be flushed are not asked to.
WriteFailure write_in_place(const Target& target, std::span<const uint8_t> bytes) {
    Fd fd(openat(target.dir.get(), target.name.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY));
    if (!fd) return WriteFailure::open;
    const bool flushed =
        write_all(fd.get(), bytes) && (fsync(fd.get()) == 0 || errno == EINVAL || errno == EROFS);
    return fd.close() && flushed ? WriteFailure::none : WriteFailure::write;
}

WriteFailure replace_file(const char* path, std::span<const uint8_t> bytes) {
    Target target;
    if (!find_target(path, target)) return WriteFailure::open;
    struct stat existing;
    bool exists = true;
    if (fstatat(target.dir.get(), target.name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT) return WriteFailure::open;  // only "no such file" counts as absent
        exists = false;
    }
    if (exists && S_ISDIR(existing.st_mode)) return WriteFailure::open;
    if (exists && !S_ISREG(existing.st_mode)) return write_in_place(target, bytes);

    NewFile file(target);
    if (!file.create(exists ? &existing : nullptr)) return WriteFailure::open;
    if (!file.write(bytes)) return WriteFailure::write;
    if (const WriteFailure failure = file.commit(exists); failure != WriteFailure::none) return failure;
    return fsync(target.dir.get()) == 0 ? WriteFailure::none : WriteFailure::write;
}

#endif

}  // namespace

// ---------------------------------------------------------------------------
// The file load

int read_d88_image_from_file(d88_image* image, const char* path) {
    if (!path) {
        say("read_d88_image_from_file: illegal parameter\n");
        return -1;
    }
    InputFile file;
    if (!file.open(path)) {
        say("open error '%s'\n", path);
        return -1;
    }
    const int64_t length = file.seek_end();
    if (length < 0) {
        say("seek error(SEEK_END) '%s'\n", path);
        return -1;
    }
    if (length > kInt32Max) {
        say("file too large '%s'\n", path);
        return -1;
    }
    if (!file.rewind()) {
        say("seek error(SEEK_SET) '%s'\n", path);
        return -1;
    }
    const auto size = static_cast<size_t>(length);
    FileBlock buffer(alloc_file_block(size), size);
    if (!buffer.get()) {
        say_memory_exhausted();
        return -1;
    }
    // The whole file as one element: an empty file reads no element and fails here.
    if (size == 0 || !file.read({buffer.get(), size})) {
        say("read error '%s'\n", path);
        return -1;
    }
    file.close();
    const int result = read_d88_image_from_buffer(image, buffer.get(), static_cast<int32_t>(length));
    if (result < 0) say("read image data error '%s'\n", path);
    return result;
}

// ---------------------------------------------------------------------------
// The file writers

int write_d88_image_to_file(const d88_image* image, const char* path) {
    if (!path) {
        say("write_d88_image_to_file: illegal parameter\n");
        return -1;
    }
    uint8_t* raw = nullptr;
    int32_t size = 0;
    if (write_image_to_file_block(image, &raw, &size) < 0) {
        say("write image data error '%s'\n", path);
        return -1;
    }
    FileBlock block(raw, static_cast<size_t>(size));
    if (size == 0) {  // nothing to write: no file is made
        say("write error '%s'\n", path);
        return -1;
    }
    WriteFailure failure;
    try {
        failure = replace_file(path, {block.get(), static_cast<size_t>(size)});
    } catch (const std::bad_alloc&) {
        say_memory_exhausted();
        failure = WriteFailure::open;
    }
    if (failure == WriteFailure::open) say("open error '%s'\n", path);
    if (failure == WriteFailure::write) say("write error '%s'\n", path);
    return failure == WriteFailure::none ? 0 : -1;
}

int write_d88_disk_to_file(const d88_disk* disk, const char* path) {
    d88_image image{1, const_cast<d88_disk*>(disk)};  // read only; count 1 writes this disk alone
    return write_d88_image_to_file(&image, path);
}
