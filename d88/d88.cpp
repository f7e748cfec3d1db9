// D88 image library: byte routines, the model, sizes, and the reader and writer of
// images held in memory.
//
// The reader trusts nothing in the bytes: every offset and size is compared, in 64
// bits, against what is left before a byte is touched. The writer lays a model out
// in the standard layout and refuses records that would not read back the same.
#include "d88.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <span>

#include "d88_internal.h"
#include "d88_layout.h"
#include "d88_os.h"
#include "d88_printable.h"

namespace d88 {

void say(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
}

void say_path(const char* what, const char* path) {
    std::printf("%s '", what);
    put_printable(path, true, [](const char* bytes, size_t count) { std::fwrite(bytes, 1, count, stdout); });
    std::printf("'\n");
}

PrintableName printable_name(const char (&name)[17]) {
    PrintableName out{};
    char* p = out.text;  // 17 bytes of at most 4 characters each, and the NUL, always fit
    const size_t length = static_cast<size_t>(std::find(name, name + sizeof name, '\0') - name);
    put_printable(std::string_view(name, length), false, [&p](const char* bytes, size_t count) {
        std::memcpy(p, bytes, count);
        p += count;
    });
    return out;
}

void free_sector_array(d88_sector* sectors, int64_t count) {
    for (int64_t i = 0; i < count; ++i) std::free(sectors[i].data);
    std::free(sectors);
}

#ifdef D88_FAULT_INJECTION
namespace {
thread_local long fault_countdown = 0;  // 0: never fail
thread_local long fault_allocations = 0;
}  // namespace

bool injected_failure() {
    ++fault_allocations;
    return fault_countdown > 0 && --fault_countdown == 0;
}
#endif

}  // namespace d88

#ifdef D88_FAULT_INJECTION
// Test hooks, declared by the tests: fail the nth allocation from now (0: none),
// and count the allocations made.
extern "C" void d88_fault_fail_at(long n) {
    d88::fault_countdown = n;
    d88::fault_allocations = 0;
}
extern "C" long d88_fault_allocations(void) { return d88::fault_allocations; }
#endif

using namespace d88;

namespace {

bool fits_int32(int64_t v) { return v >= std::numeric_limits<int32_t>::min() && v <= kInt32Max; }

// One walk over a disk as the writer lays it out: its size and, when the writer asks
// (kCheck), the first slot or sector that the layout cannot carry so that it reads
// back the same. Sizes are summed in 64 bits: 164 slots x 65535 sectors x
// (16 + 32767) cannot overflow.
struct DiskWalk {
    int64_t size = D88_HEADER_SIZE;
    int bad_track = -1;   // the first slot that cannot be written, or -1
    int bad_sector = -1;  // in that slot, the sector at fault; -1 when it is the count
};

int read_disk(d88_disk* disk, const uint8_t* data, int32_t length, int64_t& total);

// The bytes a track region's sectors take in the standard layout (16 + data size
// each), read from their headers alone; -1 where the track reader would find a fault.
// The checks are the track and sector readers', in their order.
int64_t measure_track(const uint8_t* data, int32_t offset, int32_t end) {
    if (int64_t{offset} + D88_SECTOR_HEADER_SIZE > end) return -1;
    const uint8_t* first = data + offset;
    const int32_t count = read_le16(first + offset::sector_count);
    if (count == 0)
        return std::all_of(first, first + D88_SECTOR_HEADER_SIZE, [](uint8_t b) { return b == 0; }) ? 0 : -1;
    int64_t position = offset;
    for (int32_t i = 0; i < count; ++i) {
        if (position + D88_SECTOR_HEADER_SIZE > end) return -1;
        const auto data_size = static_cast<int16_t>(read_le16(data + position + offset::data_size));
        if (data_size < 0 || position + D88_SECTOR_HEADER_SIZE + data_size > end) return -1;
        position += D88_SECTOR_HEADER_SIZE + data_size;
    }
    return position - offset;
}

template <bool kCheck>
DiskWalk walk_disk(const d88_disk& disk) {
    DiskWalk walk;
    for (int t = 0; t < D88_MAX_TRACKS; ++t) {
        const d88_track& track = disk.tracks[t];
        if (!track.sectors) continue;
        // The count field is 16 bits, and a present track needs at least one sector.
        if (kCheck && walk.bad_track < 0 && (track.sector_count < 1 || track.sector_count > 0xFFFF))
            walk.bad_track = t;
        for (int32_t i = 0; i < track.sector_count; ++i) {
            const d88_sector& sector = track.sectors[i];
            if (kCheck && walk.bad_track < 0 &&
                (sector.data_size < 0 || (sector.data_size > 0 && !sector.data))) {
                walk.bad_track = t;
                walk.bad_sector = i;
            }
            walk.size += D88_SECTOR_HEADER_SIZE + sector.data_size;
        }
    }
    return walk;
}

// The size of a disk that can be written, or -1 after printing why it cannot.
int64_t writable_disk_size(const d88_disk& disk) {
    const DiskWalk walk = walk_disk<true>(disk);
    if (walk.bad_track >= 0) {
        const d88_track& track = disk.tracks[walk.bad_track];
        if (walk.bad_sector < 0)
            say("illegal data: [%s] track %d # of sectors = %d\n", printable_name(disk.name).text,
                walk.bad_track, track.sector_count);
        else
            say("illegal data: [%s] track %d sector %d data size = %d\n", printable_name(disk.name).text,
                walk.bad_track, walk.bad_sector, track.sectors[walk.bad_sector].data_size);
        return -1;
    }
    if (walk.size > kInt32Max) {
        say("illegal data: [%s] disk size = 0x%08llX\n", printable_name(disk.name).text,
            static_cast<unsigned long long>(walk.size));
        return -1;
    }
    return walk.size;
}

// The disks that an image writes: the first `count` of its list, fewer if it ends first.
template <typename F>
bool each_written_disk(const d88_image& image, F&& f) {
    int32_t n = 0;
    for (const d88_disk* disk = image.disks; disk && n < image.count; disk = disk->next, ++n)
        if (!f(*disk, n)) return false;
    return true;
}

using MakeBlock = uint8_t* (*)(size_t size);
using ReleaseBlock = void (*)(uint8_t* block, size_t size);

uint8_t* make_heap_block(size_t size) {
    auto* block = static_cast<uint8_t*>(alloc_bytes(size));
    if (block) os::advise_block(block, size);
    return block;
}
void release_heap_block(uint8_t* block, size_t) { std::free(block); }

// write_d88_image_to_buffer, with the block made and released as the caller says.
int write_image(const d88_image* image, uint8_t** buffer, int32_t* size, MakeBlock make,
                ReleaseBlock release) {
    if (!image || !buffer || !size) {
        say("write_d88_image_to_buffer: illegal parameter\n");
        return -1;
    }
    *buffer = nullptr;
    int64_t total = 0;  // at most 2^31 disks of at most 2^31 bytes each
    const bool measured = each_written_disk(*image, [&](const d88_disk& disk, int32_t n) {
        const int64_t disk_size = writable_disk_size(disk);
        if (disk_size < 0) say("write d88 disk[%d] error\n", n);
        total += disk_size;
        return disk_size >= 0;
    });
    if (!measured) return -1;
    if (total > kInt32Max) {
        say("illegal data: image size = 0x%08llX\n", static_cast<unsigned long long>(total));
        return -1;
    }
    *size = static_cast<int32_t>(total);
    // Every byte of the block is written below, so it needs no zero fill.
    uint8_t* const block = make(static_cast<size_t>(total));
    if (!block) {
        say_memory_exhausted();
        return -1;
    }
    uint8_t* position = block;
    uint8_t* const end = block + total;
    const bool written = each_written_disk(*image, [&](const d88_disk& disk, int32_t n) {
        if (write_d88_disk_to_buffer(&disk, position, &position, static_cast<int32_t>(end - position)) == 0)
            return true;
        say("write d88 disk[%d] error\n", n);
        return false;
    });
    if (!written) {
        release(block, static_cast<size_t>(total));
        return -1;
    }
    *buffer = block;
    return 0;
}

}  // namespace

int d88::write_image_to_file_block(const d88_image* image, uint8_t** buffer, int32_t* size) {
    return write_image(image, buffer, size, os::alloc_file_block, os::free_file_block);
}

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

char* get_d88_disk_name(const d88_disk* disk, char* text) {
    if (!text) return text;
    const PrintableName name = disk ? printable_name(disk->name) : PrintableName{};
    std::memcpy(text, name.text, sizeof name.text);
    return text;
}

// ---------------------------------------------------------------------------
// Sizes

int32_t get_d88_disk_size(const d88_disk* disk) {
    if (!disk) return 0;
    const int64_t size = walk_disk<false>(*disk).size;
    return fits_int32(size) ? static_cast<int32_t>(size) : -1;
}

int32_t get_d88_image_size(const d88_image* image) {
    if (!image) return 0;
    int64_t total = 0;
    const bool fits = each_written_disk(*image, [&](const d88_disk& disk, int32_t) {
        total += walk_disk<false>(disk).size;
        return fits_int32(total);
    });
    return fits ? static_cast<int32_t>(total) : -1;
}

// ---------------------------------------------------------------------------
// Reader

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
    int64_t total = 0;  // the image's size in the standard layout, so far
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
        if (read_disk(disk.get(), rest.data(), static_cast<int32_t>(rest.size()), total) < 0) {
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
    int64_t total = 0;
    return read_disk(disk, data, length, total);
}

namespace {

int read_disk(d88_disk* disk, const uint8_t* data, int32_t length, int64_t& total) {
    std::memset(disk, 0, sizeof *disk);
    EmptyOnFailure guard(disk);

    std::memcpy(disk->name, data + offset::name, sizeof disk->name);
    std::memcpy(disk->reserved, data + offset::reserved, sizeof disk->reserved);
    disk->write_protect = data[offset::write_protect];
    disk->media_type = data[offset::media_type];
    const int32_t size = read_le32(data + offset::disk_size);
    const PrintableName shown = printable_name(disk->name);
    const char* name = shown.text;

    if (size < D88_SHORT_HEADER_SIZE || size > length) {
        say("illegal data: [%s] disk size = 0x%08X\n", name, hex32(size));
        return -1;
    }
    if (disk->write_protect != D88_WRITABLE && disk->write_protect != D88_WRITE_PROTECTED) {
        say("illegal data: [%s] write protect flag = 0x%02X\n", name, disk->write_protect);
        return -1;
    }
    if (disk->media_type != D88_MEDIA_2D && disk->media_type != D88_MEDIA_2DD &&
        disk->media_type != D88_MEDIA_2HD) {
        say("illegal data: [%s] disk type = 0x%02X\n", name, disk->media_type);
        return -1;
    }
    disk->disk_size = size;

    // A disk smaller than a standard header has a 160-entry table: the bytes after
    // it belong to the next disk.
    const int entries = size < D88_HEADER_SIZE ? kShortTableEntries : D88_MAX_TRACKS;
    int32_t* offsets = disk->track_offsets;
    for (int i = 0; i < entries; ++i)
        offsets[i] = read_le32(data + offset::track_entry(static_cast<size_t>(i)));

    // Slots 0..159: 0x2A0 marks the short form; otherwise 0x2B0 <= entry < size.
    // Slots 160..163 exist only in the standard form.
    int invalid = -1;
    bool short_form = false;
    for (int i = 0; i < kShortTableEntries && invalid < 0; ++i) {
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
        std::fill(offsets + kShortTableEntries, offsets + D88_MAX_TRACKS, 0);
    } else {
        for (int i = kShortTableEntries; i < D88_MAX_TRACKS && invalid < 0; ++i) {
            const int32_t e = offsets[i];
            if (e != 0 && (e < D88_HEADER_SIZE || e >= size)) invalid = i;
        }
    }
    if (invalid >= 0) {
        say("illegal data: [%s] track %d offset = 0x%08X\n", name, invalid, hex32(offsets[invalid]));
        return -1;
    }

    // A track's region ends at the next greater entry of the table, or at the disk's end.
    int32_t sorted[D88_MAX_TRACKS], ends[D88_MAX_TRACKS] = {};
    int32_t* sorted_end =
        std::copy_if(offsets, offsets + D88_MAX_TRACKS, sorted, [](int32_t e) { return e != 0; });
    std::sort(sorted, sorted_end);
    for (int i = 0; i < D88_MAX_TRACKS; ++i) {
        const int32_t* next = std::upper_bound(sorted, sorted_end, offsets[i]);
        ends[i] = next == sorted_end ? size : *next;
    }

    // What the writer would make of the image must fit 32 bits. Slots may share a
    // region, and each reads a copy of its own, so the tracks are measured first,
    // without copying anything: an image that can never be written is refused before
    // its copies are made. A track that does not measure is left to the read below,
    // which reports its fault.
    total += D88_HEADER_SIZE;
    for (int i = 0; i < D88_MAX_TRACKS; ++i) {
        if (offsets[i] == 0) continue;
        const int64_t track_size = measure_track(data, offsets[i], ends[i]);
        if (track_size < 0) break;
        total += track_size;
        if (total > kInt32Max) {
            say("illegal data: image size = 0x%08X\n", hex32(total));
            say("read track %d error [%s]\n", i, name);
            return -1;
        }
    }

    for (int i = 0; i < D88_MAX_TRACKS; ++i) {
        if (offsets[i] == 0) continue;
        if (read_d88_track_from_buffer(&disk->tracks[i], data, offsets[i], ends[i]) < 0) {
            say("read track %d error [%s]\n", i, name);
            return -1;
        }
    }
    guard.done();
    return 0;
}

}  // namespace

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
    const int32_t count = read_le16(first + offset::sector_count);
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
        if (position == end) {  // the count names more sectors than the region holds
            say("data error: data size(0x%08X) < offset(0x%08X)\n", hex32(end), hex32(position));
            say("read sector %d error\n", i);
            return -1;
        }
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
    s.c = h[offset::c];
    s.h = h[offset::h];
    s.r = h[offset::r];
    s.n = h[offset::n];
    s.sectors_in_track = static_cast<uint16_t>(read_le16(h + offset::sector_count));
    s.density = h[offset::density];
    s.deleted_mark = h[offset::deleted_mark];
    s.status = h[offset::status];
    std::memcpy(s.reserved, h + offset::sector_reserved, sizeof s.reserved);
    s.data_size = static_cast<int16_t>(read_le16(h + offset::data_size));

    if (s.data_size < 0) {  // a stored size of 0x8000 or more
        say("illegal data: sector size = 0x%04X\n", static_cast<unsigned>(read_le16(h + offset::data_size)));
        return -1;
    }
    if (int64_t{offset} + D88_SECTOR_HEADER_SIZE + s.data_size > end) {
        say("data error: data size(0x%08X) < offset(0x%08X) + 0x10 + sector size(0x%04X)\n", hex32(end),
            hex32(offset), hex32(s.data_size));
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

int write_d88_image_to_buffer(const d88_image* image, uint8_t** buffer, int32_t* size) {
    return write_image(image, buffer, size, make_heap_block, release_heap_block);
}

int write_d88_disk_to_buffer(const d88_disk* disk, uint8_t* position, uint8_t** end, int32_t room) {
    if (!disk || !position || !end) {
        say("write_d88_disk_to_buffer: illegal parameter\n");
        return -1;
    }
    const int64_t size = writable_disk_size(*disk);
    if (size < 0) return -1;
    if (room < size) {
        say("write d88 disk: buffer size error: %d < %d\n", room, static_cast<int32_t>(size));
        return -1;
    }
    uint8_t* const start = position;
    std::memcpy(start + offset::name, disk->name, sizeof disk->name);
    std::memcpy(start + offset::reserved, disk->reserved, sizeof disk->reserved);
    start[offset::write_protect] = disk->write_protect;
    start[offset::media_type] = disk->media_type;
    write_le32(start + offset::disk_size, static_cast<int32_t>(size));

    uint8_t* p = start + D88_HEADER_SIZE;
    for (int t = 0; t < D88_MAX_TRACKS; ++t) {
        const d88_track& track = disk->tracks[t];
        write_le32(start + offset::track_entry(static_cast<size_t>(t)),
                   track.sectors ? static_cast<int32_t>(p - start) : 0);
        if (!track.sectors) continue;
        for (int32_t i = 0; i < track.sector_count; ++i) {
            const d88_sector& s = track.sectors[i];
            p[offset::c] = s.c;
            p[offset::h] = s.h;
            p[offset::r] = s.r;
            p[offset::n] = s.n;
            write_le16(p + offset::sector_count, track.sector_count);
            p[offset::density] = s.density;
            p[offset::deleted_mark] = s.deleted_mark;
            p[offset::status] = s.status;
            std::memcpy(p + offset::sector_reserved, s.reserved, sizeof s.reserved);
            write_le16(p + offset::data_size, s.data_size);
            p += D88_SECTOR_HEADER_SIZE;
            if (s.data_size > 0) std::memcpy(p, s.data, static_cast<size_t>(s.data_size));
            p += s.data_size;
        }
    }
    *end = p;
    return 0;
}
