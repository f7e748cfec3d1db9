// Files: loading an image file whole, and replacing a file safely. Every call into
// the operating system that the library makes is here.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <span>
#include <string>

#include "d88.h"
#include "d88_internal.h"

using namespace d88;

// A block for a whole file. Past a few megabytes it asks for transparent huge pages,
// which spare most of the page faults of touching it; the advice covers the block's
// whole pages and changes nothing else.
uint8_t* d88::alloc_file_block(size_t size) {
    auto* block = static_cast<uint8_t*>(alloc_bytes(size));
    constexpr uintptr_t kPage = 4096;
    if (block && size >= (size_t{4} << 20)) {
        const uintptr_t start = (reinterpret_cast<uintptr_t>(block) + kPage - 1) & ~(kPage - 1);
        const uintptr_t end = (reinterpret_cast<uintptr_t>(block) + size) & ~(kPage - 1);
        madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
    }
    return block;
}

void d88::free_file_block(uint8_t* block, size_t) { std::free(block); }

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

// ---------------------------------------------------------------------------
// Safe replacement of a file: a temporary file in the target's directory, then rename.

enum class WriteFailure { none, open, write };

// The directory part of a path, its final '/' included; empty for a bare name.
std::string directory_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The path a chain of symbolic links ends at; empty for a loop.
std::string resolve_links(const char* path) {
    std::string current = path;
    for (int depth = 0; depth < 40; ++depth) {
        struct stat st;
        if (lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
        std::string link(4096, '\0');
        ssize_t n = readlink(current.c_str(), link.data(), link.size());
        if (n <= 0 || static_cast<size_t>(n) >= link.size()) return current;
        link.resize(static_cast<size_t>(n));
        if (link.front() == '/') {
            current = link;
        } else {
            current = directory_of(current) + link;
        }
    }
    return {};
}

class TempFile {
  public:
    TempFile() = default;
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile() {
        if (fd_ >= 0) close(fd_);
        if (!name_.empty()) unlink(name_.c_str());
    }

    // A new file next to target, with 0666 less the umask.
    bool create(const std::string& target) {
        const std::string dir = directory_of(target);
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        unsigned long long seed =
            static_cast<unsigned long long>(now.tv_nsec) ^ (static_cast<unsigned long long>(getpid()) << 32);
        for (int attempt = 0; attempt < 64; ++attempt) {
            seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
            char suffix[32];
            std::snprintf(suffix, sizeof suffix, ".d88-%012llx.tmp", seed >> 16);
            std::string name = dir + suffix;
            fd_ = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd_ >= 0) {
                name_ = std::move(name);
                return true;
            }
            if (errno != EEXIST) return false;
        }
        return false;
    }

    bool close_file() { return close(std::exchange(fd_, -1)) == 0; }

    bool rename_to(const std::string& target) {
        if (rename(name_.c_str(), target.c_str()) != 0) return false;
        name_.clear();
        return true;
    }

    int fd() const { return fd_; }

  private:
    int fd_ = -1;
    std::string name_;
};

// Writes bytes to fd, whatever the size of each write that gets through.
bool write_all(int fd, std::span<const uint8_t> bytes) {
    while (!bytes.empty()) {
        const size_t chunk = std::min<size_t>(bytes.size(), size_t{1} << 30);
        const ssize_t n = write(fd, bytes.data(), chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes = bytes.subspan(static_cast<size_t>(n));
    }
    return true;
}

// A regular file (or none) at the path is replaced whole: the bytes go to a new file
// beside it, which is renamed over it once complete. Anything else that exists
// there, a device or a pipe, is written to in place; a directory is refused.
WriteFailure replace_file(const char* path, std::span<const uint8_t> bytes) {
    std::string target = resolve_links(path);
    if (target.empty() || target.back() == '/') return WriteFailure::open;
    struct stat existing;
    const bool exists = stat(target.c_str(), &existing) == 0;
    if (exists && S_ISDIR(existing.st_mode)) return WriteFailure::open;
    if (exists && !S_ISREG(existing.st_mode)) {
        const int fd = open(target.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0) return WriteFailure::open;
        const bool written = write_all(fd, bytes);
        return close(fd) == 0 && written ? WriteFailure::none : WriteFailure::write;
    }
    TempFile temp;
    if (!temp.create(target)) return WriteFailure::open;
    if (exists) {  // the replaced file's mode, and its owner where this process may set it
        [[maybe_unused]] const int owner_kept = fchown(temp.fd(), existing.st_uid, existing.st_gid);
        fchmod(temp.fd(), existing.st_mode & 07777);
    }
    if (!write_all(temp.fd(), bytes) || !temp.close_file()) return WriteFailure::write;
    if (!temp.rename_to(target)) return WriteFailure::open;
    return WriteFailure::none;
}

}  // namespace

// ---------------------------------------------------------------------------
// The file load

int read_d88_image_from_file(d88_image* image, const char* path) {
    if (!path) {
        say("read_d88_image_from_file: illegal parameter\n");
        return -1;
    }
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path, "rb"), std::fclose);
    struct stat st;  // POSIX opens a directory for reading; it holds no image
    if (!file || (fstat(fileno(file.get()), &st) == 0 && S_ISDIR(st.st_mode))) {
        say("open error '%s'\n", path);
        return -1;
    }
    if (fseeko(file.get(), 0, SEEK_END) != 0) {
        say("seek error(SEEK_END) '%s'\n", path);
        return -1;
    }
    off_t length = ftello(file.get());
    if (length > kInt32Max) {
        say("file too large '%s'\n", path);
        return -1;
    }
    if (fseeko(file.get(), 0, SEEK_SET) != 0) {
        say("seek error(SEEK_SET) '%s'\n", path);
        return -1;
    }
    const size_t size = length < 0 ? 0 : static_cast<size_t>(length);
    FileBlock buffer(length < 0 ? nullptr : alloc_file_block(size), size);
    if (!buffer.get()) {
        say_memory_exhausted();
        return -1;
    }
    // One read of one element: an empty file reads no element and fails here.
    if (std::fread(buffer.get(), size, 1, file.get()) != 1) {
        say("read error '%s'\n", path);
        return -1;
    }
    file.reset();
    int result = read_d88_image_from_buffer(image, buffer.get(), static_cast<int32_t>(length));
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
