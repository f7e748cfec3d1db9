// The library's file code on POSIX systems: Linux, any other POSIX system, and
// emscripten, in calls that every POSIX system has. Linux's own facilities are in
// d88_os_linux.cpp, which a Linux build that is not generic adds (D88_LINUX_EXTRAS);
// the portable fallbacks for them stand here, behind the same guard.
//
// A replacement is written to a new file in the target's own directory and moved
// into place only when it is complete and on the device:
//   1. follow the path's symbolic links, as deep as the kernel does, to the name
//      that is replaced, and open the directory that holds it;
//   2. make the new file there: unnamed (Linux's O_TMPFILE) where the file system
//      allows it, so that a process killed at any moment leaves nothing behind, or
//      under a temporary name; while it is open nobody but this process can read it;
//   3. give it the target's owner where this process may set it, on Linux its user.
//      extended attributes and its access ACL, and exactly its permission bits, or
//      fail;
//   4. write the bytes, and flush them to the device;
//   5. name it: link the unnamed file (under a temporary name, then rename it over
//      the target, when a target exists), or rename the named one;
//   6. flush the directory, so that the new name lasts.
// A failure at any step removes what was made and leaves the target as it was, up
// to the rename; only the directory flush can fail after it.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "d88_internal.h"
#include "d88_os.h"
#include "d88_os_posix.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace d88::os {

using posix::Fd;

namespace {

#ifdef PATH_MAX
constexpr size_t kPathMax = PATH_MAX;
#else
constexpr size_t kPathMax = 4096;
#endif

// Calls io(position, count) until every byte has gone through, however many each call
// takes; false at an error or at the end of the file.
template <typename Byte, typename Io>
bool transfer_all(std::span<Byte> bytes, Io io) {
    while (!bytes.empty()) {
        const ssize_t n = io(bytes.data(), std::min<size_t>(bytes.size(), size_t{1} << 30));
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) errno = 0;  // the end of the file: no error of the system's
        if (n <= 0) return false;
        bytes = bytes.subspan(static_cast<size_t>(n));
    }
    return true;
}

bool write_all(int fd, std::span<const uint8_t> bytes) {
    return transfer_all(bytes, [fd](const uint8_t* p, size_t n) { return write(fd, p, n); });
}

// Flushes a new file's bytes to the medium. On macOS fsync hands them to the drive,
// which may still hold them in its cache through a power cut; F_FULLFSYNC asks the
// drive to write its cache out too. A file system that refuses it gets fsync.
bool flush(int fd) {
#ifdef F_FULLFSYNC
    if (fcntl(fd, F_FULLFSYNC) == 0) return true;
#endif
    return fsync(fd) == 0;
}

// errno set to error; false, for a failure the system did not report itself.
bool fail_with(int error) {
    errno = error;
    return false;
}

}  // namespace

int system_error() { return errno; }
void set_system_error(int error) { errno = error; }

// ---------------------------------------------------------------------------
// The portable forms of what Linux does in its own way: file blocks from the heap,
// no unnamed files, and no extended attributes to carry over.

#if !D88_LINUX_EXTRAS
uint8_t* alloc_file_block(size_t size) { return static_cast<uint8_t*>(alloc_bytes(size)); }
void free_file_block(uint8_t* block, size_t) { std::free(block); }
void advise_block(void*, size_t) {}

namespace posix {
int open_unnamed(int, mode_t) {
    errno = EOPNOTSUPP;
    return -1;
}
bool link_unnamed(int, int, const char*) {
    errno = EOPNOTSUPP;
    return false;
}
bool copy_attributes(int, int, const char*) { return true; }
bool rename_noreplace(int dir, const char* from, const char* to) { return link_then_unlink(dir, from, to); }

// A folder opened to look names up in: where the system has O_SEARCH, with the search
// permission alone, as the kernel's own walk needs; otherwise for reading.
#ifdef O_SEARCH
constexpr int kSearch = O_SEARCH;
#else
constexpr int kSearch = O_RDONLY;
#endif
int open_search(int dir, const char* name) { return openat(dir, name, kSearch | O_DIRECTORY | O_CLOEXEC); }
int open_search_nofollow(int dir, const char* name) {
    return openat(dir, name, kSearch | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}
}  // namespace posix
#endif

// A second name for the file, then the first one gone: a rename that never replaces.
// A temporary name that cannot be removed stays beside the file, which is in place.
// On a file system without hard links (FAT, emscripten's memory) the name is checked,
// then taken, which leaves a moment between for a file to appear in and be replaced.
bool posix::link_then_unlink(int dir, const char* from, const char* to) {
    if (linkat(dir, from, dir, to, 0) == 0) {
        unlinkat(dir, from, 0);
        return true;
    }
    if (errno != EPERM && errno != EMLINK && errno != EOPNOTSUPP && errno != ENOSYS) return false;
    struct stat there;
    if (fstatat(dir, to, &there, AT_SYMLINK_NOFOLLOW) == 0) {
        errno = EEXIST;
        return false;
    }
    return errno == ENOENT && renameat(dir, from, dir, to) == 0;
}

// ---------------------------------------------------------------------------
// The file load: an image file opened for reading. POSIX opens a directory for
// reading too; it holds no image. The open does not wait for a FIFO's writer: the
// length is asked for at once, and a FIFO has none.

bool InputFile::failed() {
    error_ = errno;
    return false;
}

bool InputFile::open(const char* path) {
    close();
    error_ = 0;
    handle_ = ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (handle_ < 0) return failed();
    const int fd = static_cast<int>(handle_);
    struct stat st;
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return failed();
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {  // opens, but holds no image
        errno = EISDIR;
        return failed();
    }
    return true;
}

// A duplicate, so that closing it leaves the process's descriptor 0 as it was.
bool InputFile::open_standard_input() {
    close();
    error_ = 0;
    handle_ = fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0);
    return handle_ >= 0 || failed();
}

int64_t InputFile::seek_end() {
    const off_t end = lseek(static_cast<int>(handle_), 0, SEEK_END);
    if (end < 0) failed();
    return end;
}

bool InputFile::rewind() { return lseek(static_cast<int>(handle_), 0, SEEK_SET) == 0 || failed(); }

bool InputFile::read(std::span<uint8_t> bytes) {
    const int fd = static_cast<int>(handle_);
    return transfer_all(bytes, [fd](uint8_t* p, size_t n) { return ::read(fd, p, n); }) || failed();
}

int64_t InputFile::read_some(std::span<uint8_t> bytes) {
    for (;;) {
        const ssize_t n =
            ::read(static_cast<int>(handle_), bytes.data(), std::min<size_t>(bytes.size(), size_t{1} << 30));
        if (n >= 0) return n;
        if (errno != EINTR) {
            failed();
            return -1;
        }
    }
}

int64_t InputFile::bytes_left() {
    const int fd = static_cast<int>(handle_);
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    const off_t at = lseek(fd, 0, SEEK_CUR);
    return at < 0 ? -1 : std::max<int64_t>(st.st_size - at, 0);
}

bool InputFile::is_standard_input() {
    struct stat file, input;
    return fstat(static_cast<int>(handle_), &file) == 0 && fstat(STDIN_FILENO, &input) == 0 &&
           file.st_dev == input.st_dev && file.st_ino == input.st_ino;
}

void InputFile::close() {
    if (handle_ >= 0) {
        const int kept = errno;
        ::close(static_cast<int>(handle_));
        errno = kept;
    }
    handle_ = -1;
}

// ---------------------------------------------------------------------------
// Safe replacement

namespace {

// The name that a path replaces, as the directory that holds it and its name there,
// and that directory as the path and its links lead to it ("." for the current one).
struct Target {
    Fd dir;
    std::string name;
    std::string folder;
};

// A folder's path with one more step, name or "..".
void step_into(std::string& folder, const std::string& name) {
    if (!folder.empty() && folder.back() != '/') folder.push_back('/');
    folder.insert(folder.end(), name.begin(), name.end());
}

// Whether a file of owner in the directory dir may be trusted with this process's
// output: followed where it is a link, opened where it is written in place. In a
// sticky folder that everyone may write to (a shared temporary folder), only a file
// of this process's user or of the folder's owner is: anyone could have planted
// another there, a link to make this process write through it, a FIFO to read what
// it writes. Linux applies that rule when fs.protected_symlinks and
// fs.protected_fifos are set; this applies it always, and on every system.
bool trusted_in(int dir, uid_t owner) {
    struct stat folder;
    if (fstat(dir, &folder) != 0) return false;
    const bool shared = (folder.st_mode & S_ISVTX) && (folder.st_mode & S_IWOTH);
    return !shared || owner == geteuid() || owner == folder.st_uid;
}

// Whether the link name in the directory dir may be followed.
bool may_follow(int dir, const char* name) {
    struct stat link;
    return fstatat(dir, name, &link, AT_SYMLINK_NOFOLLOW) == 0 && trusted_in(dir, link.st_uid);
}

// A path's components in reverse order, so that the next is at the back and a link's
// text can be put in front of the rest. Empty components (of "a//b") are kept out.
void push_components(std::string_view path, std::vector<std::string>& pending) {
    size_t end = path.size();
    if (!path.empty() && path.back() == '/') pending.emplace_back();  // a path that ends in a folder
    while (end > 0) {
        const size_t slash = path.rfind('/', end - 1);
        const size_t start = slash == std::string_view::npos ? 0 : slash + 1;
        if (end > start) pending.emplace_back(path.substr(start, end - start));
        if (slash == std::string_view::npos) break;
        end = slash;
    }
}

// Finds the name that path replaces, one component at a time as the kernel does, so
// that the sticky-folder rule of may_follow applies to every link on the way, in the
// middle of the path as at its end, and at most 40 links are followed. A link's text
// is read relative to the folder that holds it, and ".." goes up from where the walk
// is. False for a path that ends in a folder, a longer chain of links, a link that may
// not be followed, or a folder that cannot be opened.
bool find_target(const char* path, Target& target) {
    constexpr int kMaxLinks = 40;
    if (*path == '\0') return fail_with(ENOENT);
    std::vector<std::string> pending;
    push_components(path, pending);
    Fd dir(posix::open_search(AT_FDCWD, *path == '/' ? "/" : "."));
    std::string folder = *path == '/' ? "/" : "";
    // The walk moves on to next, giving up the folder it was in, whose close must work
    // as every other call here must.
    auto move_to = [&dir](int next) {
        Fd opened(next);
        return dir.close() && opened && (dir = std::move(opened), true);
    };
    int links = 0;
    std::string link(kPathMax, '\0');
    while (dir && !pending.empty()) {
        std::string name = std::move(pending.back());
        pending.pop_back();
        const bool last = pending.empty();
        if (!last && (name.empty() || name == ".")) continue;
        if (last && (name.empty() || name == "." || name == "..")) return fail_with(EISDIR);
        if (name == "..") {
            if (!move_to(posix::open_search(dir.get(), ".."))) return false;
            step_into(folder, name);
            continue;
        }
        const ssize_t n = readlinkat(dir.get(), name.c_str(), link.data(), link.size());
        if (n >= 0) {
            if (++links > kMaxLinks) return fail_with(ELOOP);
            if (n == 0) return fail_with(ENOENT);
            if (static_cast<size_t>(n) >= link.size()) return fail_with(ENAMETOOLONG);
            if (!may_follow(dir.get(), name.c_str())) return fail_with(EACCES);  // as Linux refuses it
            const std::string_view text(link.data(), static_cast<size_t>(n));
            if (text.front() == '/') {
                if (!move_to(posix::open_search(AT_FDCWD, "/"))) return false;
                folder = "/";
            }
            push_components(text, pending);
            continue;
        }
        if (errno != EINVAL && !(last && errno == ENOENT)) return false;  // EINVAL: not a link
        if (last) {  // the name itself, there or not yet: its folder is opened to be written
            target.dir = Fd(openat(dir.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            target.name = std::move(name);
            target.folder = folder.empty() ? "." : folder;
            return target.dir && dir.close();
        }
        if (!move_to(posix::open_search_nofollow(dir.get(), name.c_str()))) return false;
        step_into(folder, name);
    }
    return false;
}

// Gives fd what the target has: owner and group where this process may set them,
// attributes, ACL and exactly its permission bits. A set-user-ID or set-group-ID bit
// is dropped with the owner or the group that could not be kept, and only with that
// one, as the kernel drops them when a file changes hands: it would grant this
// process's identity instead. A user who owns the target but is not in its group
// keeps the owner and the set-user-ID bit, and loses the group and set-group-ID.
bool copy_metadata(int fd, const Target& target, const struct stat& existing) {
    mode_t bits = existing.st_mode & 07777;
    // Owner and group first, so that the ACL and the bits below never apply to other
    // people than the target's; where both cannot be given, the group alone.
    if (fchown(fd, existing.st_uid, existing.st_gid) != 0) {
        if (errno != EPERM) return false;
        if (fchown(fd, static_cast<uid_t>(-1), existing.st_gid) != 0 && errno != EPERM) return false;
    }
    struct stat given;
    if (fstat(fd, &given) != 0) return false;
    if (given.st_uid != existing.st_uid) bits &= ~static_cast<mode_t>(S_ISUID);
    if (given.st_gid != existing.st_gid) bits &= ~static_cast<mode_t>(S_ISGID);
    if (!posix::copy_attributes(fd, target.dir.get(), target.name.c_str())) return false;
    // The ACL set the group bits from its mask; the bits themselves come last, and are
    // checked, since a process outside the file's group cannot keep a set-group-ID bit.
    struct stat now;
    return fchmod(fd, bits) == 0 && fstat(fd, &now) == 0 &&
           ((now.st_mode & 07777) == bits || fail_with(EPERM));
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
        const int kept = errno;
        if (!temp_name_.empty()) unlinkat(target_.dir.get(), temp_name_.c_str(), 0);
        errno = kept;
    }

    // Until its metadata is set, an existing target's replacement can be written by
    // its owner alone; a new file gets 0666 less the umask and the directory's ACL.
    bool create(const struct stat* existing) {
        const mode_t mode = existing ? S_IWUSR : 0666;
        const int dir = target_.dir.get();
        fd_ = Fd(posix::open_unnamed(dir, mode));
        if (!fd_ && errno == EOPNOTSUPP) {  // the system or its file system has no unnamed files
            under_temporary_name([&](const char* name) {
                fd_ = Fd(openat(dir, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
                return static_cast<bool>(fd_);
            });
        }
        return static_cast<bool>(fd_);
    }

    bool write(std::span<const uint8_t> bytes) { return write_all(fd_.get(), bytes); }

    // Gives the complete file the existing target's metadata. It comes after the last
    // write, since the kernel clears the set-user-ID and set-group-ID bits when a
    // process without the privilege to keep them writes.
    bool take_metadata(const struct stat* existing) {
        return !existing || copy_metadata(fd_.get(), target_, *existing);
    }

    bool flush_to_device() { return flush(fd_.get()); }

    // Moves the complete file to the target's name: over what is there where it may
    // replace it, and otherwise only while the name is free, so that a file that
    // appeared there meanwhile is left alone (exists). An unnamed file is linked to a
    // free name at once; one that replaces gets a temporary name first.
    WriteFailure commit(bool existed, bool may_replace) {
        const int dir = target_.dir.get();
        const char* target = target_.name.c_str();
        if (temp_name_.empty()) {  // unnamed
            if ((!existed || !may_replace) && link_as(target))
                return fd_.close() ? WriteFailure::none : WriteFailure::write;
            if (!may_replace) return errno == EEXIST ? WriteFailure::exists : WriteFailure::open;
            if ((!existed && errno != EEXIST) ||
                !under_temporary_name([&](const char* n) { return link_as(n); }))
                return WriteFailure::open;
        }
        if (!fd_.close()) return WriteFailure::write;
        if (!may_replace) {
            if (!posix::rename_noreplace(dir, temp_name_.c_str(), target))
                return errno == EEXIST ? WriteFailure::exists : WriteFailure::open;
        } else if (renameat(dir, temp_name_.c_str(), dir, target) != 0) {
            return WriteFailure::open;
        }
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

    bool link_as(const char* name) { return posix::link_unnamed(fd_.get(), target_.dir.get(), name); }

    const Target& target_;
    unsigned long long seed_;
    Fd fd_;
    std::string temp_name_;  // the name it has until it is renamed, if any
};

// Writes every byte to fd and flushes them; a special file that cannot be flushed
// (a pipe, a terminal) is not asked to.
WriteFailure write_flushed(int fd, std::span<const uint8_t> bytes) {
    if (!write_all(fd, bytes)) return WriteFailure::write;
    return fsync(fd) == 0 || errno == EINVAL || errno == EROFS ? WriteFailure::none : WriteFailure::flush;
}

// A device, a pipe or another special file is written in place. The open does not
// wait for a FIFO's reader: a FIFO that nobody reads fails at once. Another user's
// file in a shared sticky folder is not opened (trusted_in). What is opened must
// still be the special file that was checked: a regular file put there since the
// output was resolved would be written over from its start.
WriteFailure write_in_place(const Target& target, std::span<const uint8_t> bytes) {
    const int dir = target.dir.get();
    struct stat there, opened;
    if (fstatat(dir, target.name.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0) return WriteFailure::open;
    if (!trusted_in(dir, there.st_uid)) {
        errno = EACCES;  // as Linux refuses it
        return WriteFailure::open;
    }
    Fd fd(openat(dir, target.name.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW));
    if (!fd || fstat(fd.get(), &opened) != 0) return WriteFailure::open;
    if (S_ISREG(opened.st_mode) || opened.st_dev != there.st_dev || opened.st_ino != there.st_ino) {
        errno = 0;
        return WriteFailure::open;
    }
    const int flags = fcntl(fd.get(), F_GETFL);
    if (flags < 0 || fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return WriteFailure::open;
    const WriteFailure written = write_flushed(fd.get(), bytes);
    if (written != WriteFailure::none) return written;
    return fd.close() ? WriteFailure::none : WriteFailure::write;
}

// The descriptor that /dev/stdin, /dev/stdout, /dev/stderr, /dev/fd/N or
// /proc/self/fd/N names by its number, or -1 for any other path.
int named_descriptor(std::string_view path) {
    if (path == "/dev/stdin") return 0;
    if (path == "/dev/stdout") return 1;
    if (path == "/dev/stderr") return 2;
    for (std::string_view prefix : {"/dev/fd/", "/proc/self/fd/"}) {
        if (!path.starts_with(prefix) || path.size() == prefix.size() || path.size() > prefix.size() + 9)
            continue;
        int fd = 0;
        for (const char c : path.substr(prefix.size())) {
            if (c < '0' || c > '9') return -1;
            fd = fd * 10 + (c - '0');
        }
        return fd;
    }
    return -1;
}

// The descriptor of this process that path opens, known by the file both are open on
// rather than by the path's spelling (/dev//stdout, /proc/thread-self/fd/1, a link to
// /dev/stdout, stdout in /dev): standard output or standard error, or the descriptor
// the path names by its number. -1 for any other path. A file that is only standard
// input is just an input, and is replaced as any other. -2 where that cannot be told,
// since an output taken for a file by mistake would replace the file behind it.
int descriptor_opened_by(const char* path) {
    struct stat target;
    if (stat(path, &target) != 0) return errno == ENOENT || errno == ENOTDIR ? -1 : -2;  // nothing there
    for (const int fd : {named_descriptor(path), STDOUT_FILENO, STDERR_FILENO}) {
        struct stat open_file;
        if (fd < 0) continue;
        if (fstat(fd, &open_file) != 0) {
            if (errno == EBADF) continue;  // not open
            return -2;
        }
        if (open_file.st_dev == target.st_dev && open_file.st_ino == target.st_ino) return fd;
    }
    return -1;
}

// An output that names a descriptor is written to that descriptor as it stands, as a
// shell's redirection set it up: at its position, or at the end where it appends. It
// is never replaced by name, which would replace the file behind it. The messages
// printed so far go first, since the descriptor may be standard output.
WriteFailure write_to_descriptor(int fd, std::span<const uint8_t> bytes) {
    std::fflush(stdout);
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0) return WriteFailure::open;
    if ((flags & O_ACCMODE) == O_RDONLY) {
        errno = EBADF;
        return WriteFailure::open;
    }
    return write_flushed(fd, bytes);
}

}  // namespace

bool is_standard_output(const char* path) { return descriptor_opened_by(path) == STDOUT_FILENO; }

// ---------------------------------------------------------------------------
// The output

struct Output::State {
    enum class Kind { failed, descriptor, in_place, by_name };
    Kind kind = Kind::failed;
    WriteFailure failure = WriteFailure::open;  // why, when failed
    Replace replace = Replace::existing;
    int descriptor = -1;
    int error = 0;  // the system's, of the failure
    Target target;
    bool exists = false;
    struct stat existing {};
    Fd locked;  // for a change: the file changed, under its lock

    void resolve(const char* path);
    void resolve_change(const char* path, bool split_links);
    bool still_the_locked_file() const;
    WriteFailure replace_by_name(std::span<const uint8_t> bytes);
};

void Output::State::resolve(const char* path) {
    const int fd = descriptor_opened_by(path);
    if (fd == -2) return;
    if (fd >= 0) {
        kind = Kind::descriptor;
        descriptor = fd;
        return;
    }
    if (!find_target(path, target)) return;
    if (fstatat(target.dir.get(), target.name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
        exists = true;
    } else if (errno != ENOENT) {  // only "no such file" counts as absent
        return;
    }
    if (exists && S_ISDIR(existing.st_mode)) {
        errno = EISDIR;
        return;
    }
    if (exists && !S_ISREG(existing.st_mode)) {
        kind = Kind::in_place;
        return;
    }
    if (exists && replace == Replace::none) {
        failure = WriteFailure::exists;
        errno = EEXIST;
        return;
    }
    // A file that this process's user may not write is not replaced, as fopen would not
    // open it; where the folder would let the new file take its name all the same.
    if (exists && faccessat(target.dir.get(), target.name.c_str(), W_OK, AT_EACCESS) != 0) {
        if (errno == EACCES || errno == EPERM) failure = WriteFailure::denied;
        if (errno == EROFS) failure = WriteFailure::read_only;
        return;
    }
    kind = Kind::by_name;
}

// A change: the output resolved as any other, then the regular file at its name
// opened and locked. A file that took the name while this process waited for the
// lock (another change's new file) is locked in its turn. existing is what it holds
// once locked.
void Output::State::resolve_change(const char* path, bool split_links) {
    constexpr int kAttempts = 64;
    resolve(path);
    if (kind != Kind::by_name || !exists) {  // no regular file to change
        kind = Kind::failed;
        if (failure != WriteFailure::denied && failure != WriteFailure::read_only)
            failure = WriteFailure::open;
        return;
    }
    kind = Kind::failed;
    const int dir = target.dir.get();
    const char* name = target.name.c_str();
    for (int attempt = 0; attempt < kAttempts && !locked; ++attempt) {
        Fd file(openat(dir, name, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW));
        struct stat now;
        if (!file || fstat(file.get(), &existing) != 0 || !S_ISREG(existing.st_mode)) return;
        while (flock(file.get(), LOCK_EX) != 0)
            if (errno != EINTR) return;
        if (fstatat(dir, name, &now, AT_SYMLINK_NOFOLLOW) != 0 || fstat(file.get(), &existing) != 0) return;
        if (now.st_dev == existing.st_dev && now.st_ino == existing.st_ino) locked = std::move(file);
    }
    if (!locked) return;
    if (faccessat(dir, name, W_OK, AT_EACCESS) != 0) {
        if (errno == EACCES || errno == EPERM) failure = WriteFailure::denied;
        if (errno == EROFS) failure = WriteFailure::read_only;
        return;
    }
    if (existing.st_nlink > 1 && !split_links) {
        failure = WriteFailure::linked;
        errno = 0;  // a rule of the library's, not a failure of the system's
        return;
    }
    kind = Kind::by_name;
}

namespace {

// A file's change time; macOS names the field otherwise.
timespec change_time(const struct stat& st) {
#ifdef __APPLE__
    return st.st_ctimespec;
#else
    return st.st_ctim;
#endif
}

}  // namespace

// Whether the name still holds the locked file as it was when locked: the same file,
// of the same size, changed at the same time (a write or a new link changes that).
bool Output::State::still_the_locked_file() const {
    struct stat now;
    if (fstatat(target.dir.get(), target.name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0) return false;
    const timespec then = change_time(existing), since = change_time(now);
    errno = 0;
    return now.st_dev == existing.st_dev && now.st_ino == existing.st_ino &&
           now.st_size == existing.st_size && since.tv_sec == then.tv_sec && since.tv_nsec == then.tv_nsec;
}

WriteFailure Output::State::replace_by_name(std::span<const uint8_t> bytes) {
    NewFile file(target);
    const struct stat* old = exists ? &existing : nullptr;
    if (!file.create(old)) {  // the folder refuses a new file, or the system fails otherwise
        const bool refused = errno == EACCES || errno == EPERM || errno == EROFS || errno == ENOSPC ||
                             errno == EDQUOT || errno == EMLINK;
        return refused ? WriteFailure::make : WriteFailure::open;
    }
    if (!file.write(bytes)) return WriteFailure::write;
    if (!file.take_metadata(old)) return WriteFailure::open;
    if (!file.flush_to_device()) return WriteFailure::flush;
    const bool may_replace = replace == Replace::any || (replace == Replace::existing && exists);
    if (locked && !still_the_locked_file()) return WriteFailure::changed;  // errno 0 unless the name is gone
    if (const WriteFailure failure = file.commit(exists, may_replace); failure != WriteFailure::none)
        return failure;
    return fsync(target.dir.get()) == 0 ? WriteFailure::none : WriteFailure::folder;
}

Output::Output() noexcept : state_(new (std::nothrow) State) {}

Output::Output(const char* path, Replace replace) noexcept : Output() {
    if (!state_) return;
    state_->replace = replace;
    try {
        state_->resolve(path);
        if (state_->kind == State::Kind::failed) state_->error = errno;
    } catch (const std::bad_alloc&) {
        state_->kind = State::Kind::failed;
        state_->failure = WriteFailure::memory;
    }
}

Output Output::standard_output() noexcept {
    Output out;
    if (out.state_) {
        out.state_->kind = State::Kind::descriptor;
        out.state_->descriptor = STDOUT_FILENO;
    }
    return out;
}

Output Output::change(const char* path, bool split_links) noexcept {
    Output out;
    if (!out.state_) return out;
    try {
        out.state_->resolve_change(path, split_links);
        if (out.state_->kind == State::Kind::failed) out.state_->error = errno;
    } catch (const std::bad_alloc&) {
        out.state_->kind = State::Kind::failed;
        out.state_->failure = WriteFailure::memory;
    }
    return out;
}

Output::~Output() { delete state_; }

// A descriptor of its own, whose position is the locked one's: it is read from the start.
bool Output::open_locked(InputFile& file) const {
    file.close();
    file.error_ = 0;
    if (!state_ || state_->kind != State::Kind::by_name || !state_->locked) {
        file.error_ = EBADF;
        return false;
    }
    file.handle_ = fcntl(state_->locked.get(), F_DUPFD_CLOEXEC, 0);
    return (file.handle_ >= 0 || file.failed()) && file.rewind();
}

bool Output::in_place() const {
    return state_ && (state_->kind == State::Kind::descriptor || state_->kind == State::Kind::in_place);
}

WriteFailure Output::refusal() const {
    if (!state_) return WriteFailure::memory;
    return state_->kind == State::Kind::failed ? state_->failure : WriteFailure::none;
}

int Output::error() const { return state_ ? state_->error : 0; }

const char* Output::folder() const { return state_ ? state_->target.folder.c_str() : ""; }

WriteFailure Output::write(std::span<const uint8_t> bytes) noexcept {
    if (!state_) return WriteFailure::memory;
    WriteFailure failure = WriteFailure::open;
    try {
        switch (state_->kind) {
            case State::Kind::failed:
                return state_->failure;
            case State::Kind::descriptor:
                failure = write_to_descriptor(state_->descriptor, bytes);
                break;
            case State::Kind::in_place:
                failure = write_in_place(state_->target, bytes);
                break;
            case State::Kind::by_name:
                failure = state_->replace_by_name(bytes);
                break;
        }
    } catch (const std::bad_alloc&) {
        state_->error = 0;
        return WriteFailure::memory;
    }
    state_->error = failure == WriteFailure::none ? 0 : errno;
    return failure;
}

}  // namespace d88::os
