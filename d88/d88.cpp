// D88 image library: model, reader, writer and blank disks.
//
// The reader trusts nothing in the file: every offset and size is read into a
// 64-bit value and compared against what is left before a byte is touched. Every
// record the library hands out comes from malloc/calloc, so callers release with
// free; inside, RAII guards undo half-built records on every failure path.
#include "d88.h"

#include "d88_layout.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <utility>

namespace {

constexpr int64_t kInt32Max = std::numeric_limits<int32_t>::max();

// Every message of the library is one line on standard output.
[[gnu::format(printf, 1, 2)]] void say(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
}

void say_memory_exhausted() { say("memory exhaust!\n"); }

// ---------------------------------------------------------------------------
// Allocation. Test builds count allocations and can make the Nth one fail.

#ifdef D88_FAULT_INJECTION
thread_local long fault_countdown = 0;  // 0: never fail
thread_local long fault_allocations = 0;

bool injected_failure() {
    ++fault_allocations;
    return fault_countdown > 0 && --fault_countdown == 0;
}
#else
constexpr bool injected_failure() { return false; }
#endif

void* alloc_bytes(size_t size) {
    if (injected_failure()) return nullptr;
    return std::malloc(size == 0 ? 1 : size);
}

// A block for a whole file. Past a few megabytes it asks for transparent huge pages,
// which spare most of the page faults of touching it; the advice covers the block's
// whole pages and changes nothing else. It is released with free.
void* alloc_file_block(size_t size) {
    void* block = alloc_bytes(size);
    constexpr uintptr_t kPage = 4096;
    if (block && size >= (size_t{4} << 20)) {
        const uintptr_t start = (reinterpret_cast<uintptr_t>(block) + kPage - 1) & ~(kPage - 1);
        const uintptr_t end = (reinterpret_cast<uintptr_t>(block) + size) & ~(kPage - 1);
        madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
    }
    return block;
}

template <typename T>
T* alloc_zeroed(size_t count) {
    if (injected_failure()) return nullptr;
    return static_cast<T*>(std::calloc(count == 0 ? 1 : count, sizeof(T)));
}

struct Free {
    void operator()(void* p) const { std::free(p); }
};
using Block = std::unique_ptr<uint8_t, Free>;

void free_sector_array(d88_sector* sectors, int64_t count) {
    for (int64_t i = 0; i < count; ++i) std::free(sectors[i].data);
    std::free(sectors);
}

// A sector array under construction: released, data and all, unless handed over.
class SectorArray {
  public:
    explicit SectorArray(int32_t count)
        : count_(count), sectors_(alloc_zeroed<d88_sector>(static_cast<size_t>(count))) {}
    SectorArray(const SectorArray&) = delete;
    SectorArray& operator=(const SectorArray&) = delete;
    ~SectorArray() {
        if (sectors_) free_sector_array(sectors_, count_);
    }
    explicit operator bool() const { return sectors_ != nullptr; }
    d88_sector& operator[](int32_t i) { return sectors_[i]; }
    d88_sector* release() { return std::exchange(sectors_, nullptr); }

  private:
    int32_t count_;
    d88_sector* sectors_;
};

struct DiskDeleter {
    void operator()(d88_disk* disk) const { free_d88_disk(disk, 1); }
};
using DiskPtr = std::unique_ptr<d88_disk, DiskDeleter>;

// A caller's disk record being filled: emptied again unless the parse completes.
class EmptyOnFailure {
  public:
    explicit EmptyOnFailure(d88_disk* disk) : disk_(disk) {}
    EmptyOnFailure(const EmptyOnFailure&) = delete;
    EmptyOnFailure& operator=(const EmptyOnFailure&) = delete;
    ~EmptyOnFailure() { free_d88_disk(disk_, 0); }
    void done() { disk_ = nullptr; }

  private:
    d88_disk* disk_;
};

bool fits_int32(int64_t v) { return v >= std::numeric_limits<int32_t>::min() && v <= kInt32Max; }

unsigned hex32(int64_t v) { return static_cast<unsigned>(v); }

// ---------------------------------------------------------------------------
// Sizes. Computed in 64 bits: 164 slots x 65535 sectors x (16 + 32767) cannot overflow.

int64_t disk_bytes(const d88_disk& disk) {
    int64_t size = D88_HEADER_SIZE;
    for (const d88_track& track : disk.tracks) {
        if (!track.sectors) continue;
        for (int32_t i = 0; i < track.sector_count; ++i)
            size += D88_SECTOR_HEADER_SIZE + track.sectors[i].data_size;
    }
    return size;
}

// The written size of a disk, after checking that its records can be written so
// that they read back the same; -1 after printing why not.
int64_t measure_disk(const d88_disk& disk) {
    int64_t size = D88_HEADER_SIZE;
    for (int t = 0; t < D88_MAX_TRACKS; ++t) {
        const d88_track& track = disk.tracks[t];
        if (!track.sectors) continue;
        // The count field is 16 bits, and a present track needs at least one sector.
        if (track.sector_count < 1 || track.sector_count > 0xFFFF) {
            say("illegal data: [%.17s] track %d # of sectors = %d\n", disk.name, t, track.sector_count);
            return -1;
        }
        for (int32_t i = 0; i < track.sector_count; ++i) {
            const d88_sector& sector = track.sectors[i];
            if (sector.data_size < 0 || (sector.data_size > 0 && !sector.data)) {
                say("illegal data: [%.17s] track %d sector %d data size = %d\n", disk.name, t, i,
                    sector.data_size);
                return -1;
            }
            size += D88_SECTOR_HEADER_SIZE + sector.data_size;
        }
    }
    if (size > kInt32Max) {
        say("illegal data: [%.17s] disk size = 0x%08llX\n", disk.name, static_cast<unsigned long long>(size));
        return -1;
    }
    return size;
}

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

// ---------------------------------------------------------------------------
// Blank disk geometries.

struct DiskType {
    uint8_t media_type;
    int32_t cylinders, heads, sectors_per_track;
    uint8_t head_base, first_record, size_code, density;
};

constexpr DiskType d88_disk_types[10] = {
    {0x00, 40, 2, 16, 0x00, 1, 1, 0x00},  // 2D    320 KB
    {0x10, 80, 2, 8, 0x00, 1, 2, 0x00},   // 2DD   640 KB
    {0x10, 80, 2, 9, 0x00, 1, 2, 0x00},   // 2DD   720 KB
    {0x20, 77, 2, 8, 0x00, 1, 3, 0x00},   // 2HD  1.2 MB
    {0x20, 80, 2, 8, 0x00, 1, 3, 0x00},   // 2HD  1.25 MB
    {0x20, 80, 2, 9, 0x00, 10, 3, 0x00},  // 2HD, records 10..18
    {0x20, 80, 2, 9, 0x80, 1, 3, 0x00},   // 2HD, heads 0x80/0x81
    {0x20, 80, 2, 15, 0x00, 1, 2, 0x00},  // 2HC  1.2 MB
    {0x20, 80, 2, 18, 0x00, 1, 2, 0x00},  // 2HD  1.44 MB
    {0x20, 77, 2, 26, 0x00, 1, 1, 0x00},  // 2HD  8-inch
};

bool valid_sector_id(uint8_t cylinder, uint8_t head, int32_t count, uint8_t density) {
    return cylinder <= 0x51 && (head == 0x00 || head == 0x01 || head == 0x80 || head == 0x81) && count > 0 &&
           (density == 0x00 || density == 0x40);
}

bool valid_size_code(uint8_t code) { return code >= 1 && code <= 6; }

// Shared by both sector constructors; record_of(i) and size_code_of(i) describe sector i.
template <typename Record, typename SizeCode>
d88_sector* make_sectors(uint8_t cylinder, uint8_t head, int32_t count, uint8_t density, Record record_of,
                         SizeCode size_code_of) {
    SectorArray sectors(count);
    if (!sectors) {
        say_memory_exhausted();
        return nullptr;
    }
    for (int32_t i = 0; i < count; ++i) {
        d88_sector& s = sectors[i];
        s.c = cylinder;
        s.h = head;
        s.r = record_of(i);
        s.n = size_code_of(i);
        s.sectors_in_track = static_cast<uint16_t>(count);
        s.density = density;
        s.data_size = static_cast<int16_t>(128 << s.n);
        s.data = static_cast<uint8_t*>(alloc_bytes(static_cast<size_t>(s.data_size)));
        if (!s.data) {
            say_memory_exhausted();
            return nullptr;
        }
        std::memset(s.data, 0xE5, static_cast<size_t>(s.data_size));
    }
    return sectors.release();
}

}  // namespace

#ifdef D88_FAULT_INJECTION
// Test hooks, declared by the tests: fail the nth allocation from now (0: none),
// and count the allocations made.
extern "C" void d88_fault_fail_at(long n) {
    fault_countdown = n;
    fault_allocations = 0;
}
extern "C" long d88_fault_allocations(void) { return fault_allocations; }
#endif

// ---------------------------------------------------------------------------
// Byte routines

int read_le16(const uint8_t* p) { return p[0] | p[1] << 8; }

int32_t read_le32(const uint8_t* p) {
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                                static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}

uint8_t* write_le16(uint8_t* p, int v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    return p + 2;
}

uint8_t* write_le32(uint8_t* p, int v) {
    auto u = static_cast<uint32_t>(v);
    p[0] = static_cast<uint8_t>(u);
    p[1] = static_cast<uint8_t>(u >> 8);
    p[2] = static_cast<uint8_t>(u >> 16);
    p[3] = static_cast<uint8_t>(u >> 24);
    return p + 4;
}

// ---------------------------------------------------------------------------
// Model

d88_image* new_d88_image(void) {
    auto* image = alloc_zeroed<d88_image>(1);
    if (!image) say_memory_exhausted();
    return image;
}

void free_d88_disk(d88_disk* disk, int release) {
    if (!disk) return;
    for (d88_track& track : disk->tracks)
        if (track.sectors) free_sector_array(track.sectors, track.sector_count);
    if (release)
        std::free(disk);
    else
        std::memset(disk, 0, sizeof *disk);
}

void free_d88_image(d88_image* image, int release) {
    if (!image) return;
    while (d88_disk* disk = image->disks) {
        image->disks = disk->next;
        disk->next = nullptr;
        free_d88_disk(disk, 1);
    }
    if (release)
        std::free(image);
    else
        std::memset(image, 0, sizeof *image);
}

d88_disk* get_d88_disk(d88_image* image, int index) {
    if (!image || index < 0) return nullptr;
    d88_disk* disk = image->disks;
    for (; disk && index > 0; --index) disk = disk->next;
    return disk;
}

d88_track* find_d88_track(d88_disk* disk, int c, int h) {
    if (!disk) return nullptr;
    for (d88_track& track : disk->tracks)
        if (track.sectors && track.sectors[0].c == c && track.sectors[0].h == h) return &track;
    return nullptr;
}

d88_sector* find_d88_sector(d88_disk* disk, int c, int h, int r) {
    d88_track* track = find_d88_track(disk, c, h);
    if (!track) return nullptr;
    for (int32_t i = 0; i < track->sector_count; ++i)
        if (track->sectors[i].r == r) return &track->sectors[i];
    return nullptr;
}

int32_t get_d88_disk_size(const d88_disk* disk) {
    if (!disk) return 0;
    int64_t size = disk_bytes(*disk);
    return fits_int32(size) ? static_cast<int32_t>(size) : -1;
}

int32_t get_d88_image_size(const d88_image* image) {
    if (!image) return 0;
    int64_t total = 0;  // at most 2^31 disks of at most 2^31 bytes each
    int32_t n = 0;
    for (const d88_disk* disk = image->disks; disk && n < image->count; disk = disk->next, ++n) {
        int64_t size = disk_bytes(*disk);
        if (!fits_int32(size)) return -1;
        total += size;
    }
    return fits_int32(total) ? static_cast<int32_t>(total) : -1;
}

// ---------------------------------------------------------------------------
// Reader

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
    Block buffer(length < 0 ? nullptr : static_cast<uint8_t*>(alloc_file_block(static_cast<size_t>(length))));
    if (!buffer) {
        say_memory_exhausted();
        return -1;
    }
    // One read of one element: an empty file reads no element and fails here.
    if (std::fread(buffer.get(), static_cast<size_t>(length), 1, file.get()) != 1) {
        say("read error '%s'\n", path);
        return -1;
    }
    file.reset();
    int result = read_d88_image_from_buffer(image, buffer.get(), static_cast<int32_t>(length));
    if (result < 0) say("read image data error '%s'\n", path);
    return result;
}

int read_d88_image_from_buffer(d88_image* image, const uint8_t* data, int32_t length) {
    if (!image || !data || length <= 0) {
        say("read_d88_image_from_buffer: illegal parameter\n");
        return -1;
    }
    image->count = 0;
    image->disks = nullptr;
    auto fail = [image] {  // a failed parse leaves the image empty
        free_d88_image(image, 0);
        return -1;
    };
    d88_disk** tail = &image->disks;
    std::span<const uint8_t> rest(data, static_cast<size_t>(length));
    while (!rest.empty()) {
        if (rest.size() < D88_HEADER_SIZE && rest.size() != D88_SHORT_HEADER_SIZE) {
            say("data size too short ... garbage? ... ignored\n");
            break;
        }
        DiskPtr disk(alloc_zeroed<d88_disk>(1));
        if (!disk) {
            say_memory_exhausted();
            return fail();
        }
        if (read_d88_disk_from_buffer(disk.get(), rest.data(), static_cast<int32_t>(rest.size())) < 0) {
            say("read disk %d error\n", image->count + 1);
            return fail();
        }
        rest = rest.subspan(static_cast<size_t>(disk->disk_size));  // 672 <= disk_size <= rest
        *tail = disk.release();
        tail = &(*tail)->next;
        ++image->count;
    }
    return image->count;
}

int read_d88_disk_from_buffer(d88_disk* disk, const uint8_t* data, int32_t length) {
    // The header must lie within the data: the image loop never passes less.
    if (!disk || !data || length < D88_SHORT_HEADER_SIZE) {
        say("read_d88_disk_from_buffer: illegal parameter\n");
        return -1;
    }
    std::memset(disk, 0, sizeof *disk);
    EmptyOnFailure guard(disk);

    std::memcpy(disk->name, data + D88_DISK_NAME, sizeof disk->name);
    std::memcpy(disk->reserved, data + D88_DISK_RESERVED, sizeof disk->reserved);
    disk->write_protect = data[D88_DISK_WRITE_PROTECT];
    disk->media_type = data[D88_DISK_MEDIA_TYPE];
    const int32_t size = read_le32(data + D88_DISK_SIZE);
    const char* name = disk->name;  // printed with %.17s: up to its NUL, or all 17 bytes

    if (size < D88_SHORT_HEADER_SIZE || size > length) {
        say("illegal data: [%.17s] disk size = 0x%08X\n", name, hex32(size));
        return -1;
    }
    if (disk->write_protect != 0x00 && disk->write_protect != 0x10) {
        say("illegal data: [%.17s] write protect flag = 0x%02X\n", name, disk->write_protect);
        return -1;
    }
    if (disk->media_type != 0x00 && disk->media_type != 0x10 && disk->media_type != 0x20) {
        say("illegal data: [%.17s] disk type = 0x%02X\n", name, disk->media_type);
        return -1;
    }
    disk->disk_size = size;

    // A disk smaller than a standard header has a 160-entry table: the bytes after
    // it belong to the next disk.
    const int entries = size < D88_HEADER_SIZE ? D88_SHORT_TRACKS : D88_MAX_TRACKS;
    int32_t* offsets = disk->track_offsets;
    for (int i = 0; i < entries; ++i) offsets[i] = read_le32(data + D88_DISK_TRACK_TABLE + 4 * i);

    // Slots 0..159: 0x2A0 marks the short form; otherwise 0x2B0 <= entry < size.
    // Slots 160..163 exist only in the standard form.
    int invalid = -1;
    bool short_form = false;
    for (int i = 0; i < D88_SHORT_TRACKS && invalid < 0; ++i) {
        const int32_t e = offsets[i];
        if (e == 0) continue;
        if (e >= size)
            invalid = i;
        else if (e == D88_SHORT_HEADER_SIZE)
            short_form = true;
        else if (e < D88_HEADER_SIZE)
            invalid = i;
    }
    if (short_form) {
        std::fill(offsets + D88_SHORT_TRACKS, offsets + D88_MAX_TRACKS, 0);
    } else {
        for (int i = D88_SHORT_TRACKS; i < D88_MAX_TRACKS && invalid < 0; ++i) {
            const int32_t e = offsets[i];
            if (e != 0 && (e < D88_HEADER_SIZE || e >= size)) invalid = i;
        }
    }
    if (invalid >= 0) {
        say("illegal data: [%.17s] track %d offset = 0x%08X\n", name, invalid, hex32(offsets[invalid]));
        return -1;
    }

    // A track's region ends at the next greater entry of the table, or at the disk's end.
    int32_t sorted[D88_MAX_TRACKS];
    int32_t* sorted_end =
        std::copy_if(offsets, offsets + D88_MAX_TRACKS, sorted, [](int32_t e) { return e != 0; });
    std::sort(sorted, sorted_end);
    for (int i = 0; i < D88_MAX_TRACKS; ++i) {
        const int32_t e = offsets[i];
        if (e == 0) continue;
        const int32_t* next = std::upper_bound(sorted, sorted_end, e);
        const int32_t end = next == sorted_end ? size : *next;
        if (read_d88_track_from_buffer(&disk->tracks[i], data, e, end) < 0) {
            say("read track %d error [%.17s]\n", i, name);
            return -1;
        }
    }
    guard.done();
    return 0;
}

int read_d88_track_from_buffer(d88_track* track, const uint8_t* data, int32_t offset, int32_t end) {
    if (!track || !data || offset <= 0 || end <= 0 || end <= offset) {
        say("read_d88_track_from_buffer: illegal parameter\n");
        return -1;
    }
    track->sector_count = 0;
    track->sectors = nullptr;
    // The first header, count field included, must lie in the region before it is read.
    if (int64_t{offset} + D88_SECTOR_HEADER_SIZE > end) {
        say("data error: data size(0x%08X) < offset(0x%08X)\n", hex32(end), hex32(offset));
        say("read sector %d error\n", 0);
        return -1;
    }
    const uint8_t* first = data + offset;
    const int32_t count = read_le16(first + D88_SECTOR_COUNT);
    if (count == 0) {
        if (std::all_of(first, first + D88_SECTOR_HEADER_SIZE, [](uint8_t b) { return b == 0; })) return 0;
        say("illegal data: # of sectors = %d\n", count);
        return -1;
    }
    SectorArray sectors(count);
    if (!sectors) {
        say_memory_exhausted();
        return -1;
    }
    int64_t position = offset;
    for (int32_t i = 0; i < count; ++i) {
        // position <= end here, since every sector read so far lay within the region.
        if (read_d88_sector_from_buffer(&sectors[i], data, static_cast<int32_t>(position), end) < 0) {
            say("read sector %d error\n", i);
            return -1;
        }
        position += D88_SECTOR_HEADER_SIZE + sectors[i].data_size;
    }
    track->sector_count = count;
    track->sectors = sectors.release();
    return 0;
}

int read_d88_sector_from_buffer(d88_sector* sector, const uint8_t* data, int32_t offset, int32_t end) {
    if (!sector || !data || offset <= 0 || end <= 0 || end <= offset) {
        say("read_d88_sector_from_buffer: illegal parameter\n");
        return -1;
    }
    *sector = d88_sector{};
    if (int64_t{offset} + D88_SECTOR_HEADER_SIZE > end) {
        say("data error: data size(0x%08X) < offset(0x%08X)\n", hex32(end), hex32(offset));
        return -1;
    }
    const uint8_t* h = data + offset;
    d88_sector s{};
    s.c = h[D88_SECTOR_C];
    s.h = h[D88_SECTOR_H];
    s.r = h[D88_SECTOR_R];
    s.n = h[D88_SECTOR_N];
    s.sectors_in_track = static_cast<uint16_t>(read_le16(h + D88_SECTOR_COUNT));
    s.density = h[D88_SECTOR_DENSITY];
    s.deleted_mark = h[D88_SECTOR_DELETED];
    s.status = h[D88_SECTOR_STATUS];
    std::memcpy(s.reserved, h + D88_SECTOR_RESERVED, sizeof s.reserved);
    s.data_size = static_cast<int16_t>(read_le16(h + D88_SECTOR_DATA_SIZE));

    if (int64_t{offset} + D88_SECTOR_HEADER_SIZE + s.data_size > end) {
        say("data error: data size(0x%08X) < offset(0x%08X) + 0x10 + sector size(0x%04X)\n", hex32(end),
            hex32(offset), hex32(s.data_size));
        return -1;
    }
    if (s.data_size < 0) {  // a stored size of 0x8000 or more
        say_memory_exhausted();
        return -1;
    }
    if (s.data_size > 0) {
        s.data = static_cast<uint8_t*>(alloc_bytes(static_cast<size_t>(s.data_size)));
        if (!s.data) {
            say_memory_exhausted();
            return -1;
        }
        std::memcpy(s.data, h + D88_SECTOR_HEADER_SIZE, static_cast<size_t>(s.data_size));
    }
    *sector = s;
    return 0;
}

// ---------------------------------------------------------------------------
// Writer

int write_d88_image_to_file(const d88_image* image, const char* path) {
    if (!path) {
        say("write_d88_image_to_file: illegal parameter\n");
        return -1;
    }
    uint8_t* raw = nullptr;
    int32_t size = 0;
    if (write_d88_image_to_buffer(image, &raw, &size) < 0) {
        say("write image data error '%s'\n", path);
        return -1;
    }
    Block block(raw);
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

int write_d88_image_to_buffer(const d88_image* image, uint8_t** buffer, int32_t* size) {
    if (!image || !buffer || !size) {
        say("write_d88_image_to_buffer: illegal parameter\n");
        return -1;
    }
    *buffer = nullptr;
    int64_t total = 0;  // at most 2^31 disks of at most 2^31 bytes each
    int32_t n = 0;
    for (const d88_disk* disk = image->disks; disk && n < image->count; disk = disk->next, ++n) {
        int64_t disk_size = measure_disk(*disk);
        if (disk_size < 0) {
            say("write d88 disk[%d] error\n", n);
            return -1;
        }
        total += disk_size;
    }
    if (total > kInt32Max) {
        say("illegal data: image size = 0x%08llX\n", static_cast<unsigned long long>(total));
        return -1;
    }
    *size = static_cast<int32_t>(total);
    // Every byte of the block is written below, so it needs no zero fill.
    Block block(static_cast<uint8_t*>(alloc_file_block(static_cast<size_t>(total))));
    if (!block) {
        say_memory_exhausted();
        return -1;
    }
    uint8_t* position = block.get();
    uint8_t* const end = block.get() + total;
    n = 0;
    for (const d88_disk* disk = image->disks; disk && n < image->count; disk = disk->next, ++n) {
        if (write_d88_disk_to_buffer(disk, position, &position, static_cast<int32_t>(end - position)) < 0) {
            say("write d88 disk[%d] error\n", n);
            return -1;
        }
    }
    *buffer = block.release();
    return 0;
}

int write_d88_disk_to_buffer(const d88_disk* disk, uint8_t* position, uint8_t** end, int32_t room) {
    if (!disk || !position || !end) {
        say("write_d88_disk_to_buffer: illegal parameter\n");
        return -1;
    }
    const int64_t size = measure_disk(*disk);
    if (size < 0) return -1;
    if (room < size) {
        say("write d88 disk: buffer size error: %d < %d\n", room, static_cast<int32_t>(size));
        return -1;
    }
    uint8_t* const start = position;
    std::memcpy(start + D88_DISK_NAME, disk->name, sizeof disk->name);
    std::memcpy(start + D88_DISK_RESERVED, disk->reserved, sizeof disk->reserved);
    start[D88_DISK_WRITE_PROTECT] = disk->write_protect;
    start[D88_DISK_MEDIA_TYPE] = disk->media_type;
    write_le32(start + D88_DISK_SIZE, static_cast<int32_t>(size));

    uint8_t* p = start + D88_HEADER_SIZE;
    for (int t = 0; t < D88_MAX_TRACKS; ++t) {
        const d88_track& track = disk->tracks[t];
        write_le32(start + D88_DISK_TRACK_TABLE + 4 * t, track.sectors ? static_cast<int32_t>(p - start) : 0);
        if (!track.sectors) continue;
        for (int32_t i = 0; i < track.sector_count; ++i) {
            const d88_sector& s = track.sectors[i];
            p[D88_SECTOR_C] = s.c;
            p[D88_SECTOR_H] = s.h;
            p[D88_SECTOR_R] = s.r;
            p[D88_SECTOR_N] = s.n;
            write_le16(p + D88_SECTOR_COUNT, track.sector_count);
            p[D88_SECTOR_DENSITY] = s.density;
            p[D88_SECTOR_DELETED] = s.deleted_mark;
            p[D88_SECTOR_STATUS] = s.status;
            std::memcpy(p + D88_SECTOR_RESERVED, s.reserved, sizeof s.reserved);
            write_le16(p + D88_SECTOR_DATA_SIZE, s.data_size);
            p += D88_SECTOR_HEADER_SIZE;
            if (s.data_size > 0) std::memcpy(p, s.data, static_cast<size_t>(s.data_size));
            p += s.data_size;
        }
    }
    *end = p;
    return 0;
}

// ---------------------------------------------------------------------------
// Blank disks

d88_disk* create_d88_disk(const char* name, int type) {
    if (type < 0 || type > 9) {
        say("create_d88_disk: illegal parameter\n");
        return nullptr;
    }
    const DiskType& geometry = d88_disk_types[type];
    DiskPtr disk(alloc_zeroed<d88_disk>(1));
    if (!disk) {
        say_memory_exhausted();
        return nullptr;
    }
    std::memset(disk->name, ' ', 16);
    if (name) std::memcpy(disk->name, name, strnlen(name, 16));
    disk->media_type = geometry.media_type;

    int slot = 0;
    for (int32_t cylinder = 0; cylinder < geometry.cylinders; ++cylinder) {
        for (int32_t k = 0; k < geometry.heads; ++k, ++slot) {
            d88_track& track = disk->tracks[slot];
            track.sector_count = geometry.sectors_per_track;
            track.sectors = create_d88_sectors(
                static_cast<uint8_t>(cylinder), static_cast<uint8_t>(geometry.head_base + k),
                geometry.first_record, geometry.size_code, geometry.sectors_per_track, geometry.density);
            if (!track.sectors) {
                track.sector_count = 0;
                say("create sector error\n");
                return nullptr;
            }
            if (slot == 0 && type == 5) track.sectors[0].r = 1;
            if (slot == 0 && type == 6) track.sectors[0].h = 0x00;
        }
    }
    disk->disk_size = get_d88_disk_size(disk.get());
    return disk.release();
}

d88_sector* create_d88_sectors(uint8_t cylinder, uint8_t head, uint8_t first_record, uint8_t size_code,
                               int32_t count, uint8_t density) {
    if (!valid_sector_id(cylinder, head, count, density) || !valid_size_code(size_code)) {
        say("create_d88_sectors: illegal parameter\n");
        return nullptr;
    }
    return make_sectors(
        cylinder, head, count, density, [&](int32_t i) { return static_cast<uint8_t>(first_record + i); },
        [&](int32_t) { return size_code; });
}

d88_sector* create_d88_custom_sectors(uint8_t cylinder, uint8_t head, const uint8_t* records,
                                      const uint8_t* size_codes, int32_t length, uint8_t density) {
    if (!size_codes || !valid_sector_id(cylinder, head, length, density) ||
        !std::all_of(size_codes, size_codes + length, valid_size_code)) {
        say("create_d88_custom_sectors: illegal parameter\n");
        return nullptr;
    }
    return make_sectors(
        cylinder, head, length, density,
        [&](int32_t i) { return records ? records[i] : static_cast<uint8_t>(i + 1); },
        [&](int32_t i) { return size_codes[i]; });
}
