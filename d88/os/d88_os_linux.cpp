// The library's file code on Linux, beside the POSIX code (d88_os_posix.cpp): the
// facilities that only Linux has. Built into a Linux build that is not generic alone;
// any other POSIX system, and D88_GENERIC_POSIX, take the portable fallbacks instead.
//   - file blocks of their own mappings, with huge pages for large ones;
//   - unnamed new files (O_TMPFILE), given a name once complete, so that a process
//     killed at any moment leaves nothing behind;
//   - the user. extended attributes and the access ACL of a replaced file;
//   - renames that never replace (renameat2 with RENAME_NOREPLACE);
//   - folders walked through with the search permission alone (O_PATH).
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "d88_internal.h"
#include "d88_os_posix.h"

namespace d88::os {

// ---------------------------------------------------------------------------
// File blocks. A block of 64 KiB or more is a mapping of its own, which goes back to
// the system when released and costs few page faults to fill: a smaller one is
// faulted in by the one call that maps it, and one of 2 MiB or more is advised to use
// transparent huge pages, so that it takes one fault for every 2 MiB. A block under
// 64 KiB comes from the heap.

namespace {
constexpr size_t kMappedBlock = size_t{64} << 10;
constexpr size_t kHugeBlock = size_t{2} << 20;
}  // namespace

uint8_t* alloc_file_block(size_t size) {
    if (size < kMappedBlock) return static_cast<uint8_t*>(alloc_bytes(size));
    if (injected_failure()) return nullptr;
    const int populate = size < kHugeBlock ? MAP_POPULATE : 0;
    void* block = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | populate, -1, 0);
    if (block == MAP_FAILED) return nullptr;
    if (size >= kHugeBlock) madvise(block, size, MADV_HUGEPAGE);
    return static_cast<uint8_t*>(block);
}

void free_file_block(uint8_t* block, size_t size) {
    if (size < kMappedBlock)
        std::free(block);
    else
        munmap(block, size);
}

void advise_block(void* block, size_t size) {
    constexpr uintptr_t kPage = 4096;
    if (size < kHugeBlock) return;
    const uintptr_t start = (reinterpret_cast<uintptr_t>(block) + kPage - 1) & ~(kPage - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(block) + size) & ~(kPage - 1);
    madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
}

namespace posix {

namespace {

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
    AttributeSource(int dir, const char* name) : dir_(dir), name_(name), path_(proc_path(dir) + "/" + name) {}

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
        fd_ = Fd(openat(dir_, name_, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY));
        return static_cast<bool>(fd_);
    }
    ssize_t list(char* out, size_t size) {
        return fd_ ? flistxattr(fd_.get(), out, size) : llistxattr(path_.c_str(), out, size);
    }
    ssize_t get(const char* name, char* out, size_t size) {
        return fd_ ? fgetxattr(fd_.get(), name, out, size) : lgetxattr(path_.c_str(), name, out, size);
    }

    int dir_;
    const char* name_;
    std::string path_;
    Fd fd_;
};

// The user. extended attributes and the access ACL (stored as an attribute) are carried
// over; the other namespaces belong to the system's security policy.
bool carried_over(std::string_view name) {
    return name.starts_with("user.") || name == "system.posix_acl_access";
}

}  // namespace

int open_unnamed(int dir, mode_t mode) {
    const int fd = openat(dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
    if (fd < 0 && errno == EISDIR) errno = EOPNOTSUPP;  // a kernel that predates O_TMPFILE
    return fd;
}

// Directly where this process may, otherwise through the file's /proc entry.
bool link_unnamed(int fd, int dir, const char* name) {
    if (linkat(fd, "", dir, name, AT_EMPTY_PATH) == 0) return true;
    if (errno != ENOENT) return false;
    const std::string self = proc_path(fd);
    return linkat(AT_FDCWD, self.c_str(), dir, name, AT_SYMLINK_FOLLOW) == 0;
}

bool copy_attributes(int fd, int dir, const char* name) {
    AttributeSource source(dir, name);
    std::vector<char> names, value;
    if (!source.names(names)) return false;
    for (size_t at = 0; at < names.size(); at += std::strlen(&names[at]) + 1) {
        const char* attribute = &names[at];
        if (!carried_over(attribute)) continue;
        if (!source.value(attribute, value) || fsetxattr(fd, attribute, value.data(), value.size(), 0) != 0)
            return false;
    }
    return true;
}

// O_PATH: a folder that this process may search but not read is walked through, as
// the kernel walks it.
int open_search(int dir, const char* name) { return openat(dir, name, O_PATH | O_DIRECTORY | O_CLOEXEC); }
int open_search_nofollow(int dir, const char* name) {
    return openat(dir, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// renameat2 where the kernel and the file system have it; the portable way where not.
bool rename_noreplace(int dir, const char* from, const char* to) {
    if (renameat2(dir, from, dir, to, RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    return link_then_unlink(dir, from, to);
}

}  // namespace posix

}  // namespace d88::os
