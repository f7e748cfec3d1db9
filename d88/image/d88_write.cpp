// The writer: the model laid out in the standard layout, in memory, and the sizes
// that layout takes.
//
// A disk is walked once to measure it and find any record that the layout cannot
// carry so that it reads back the same; then it is written into one block.
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

#include "d88.h"
#include "d88_internal.h"
#include "d88_layout.h"
#include "d88_os.h"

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
            say(D88_ERROR_FORMAT, "illegal data: [%s] track %d # of sectors = %d\n",
                printable_name(disk.name).text, walk.bad_track, track.sector_count);
        else
            say(D88_ERROR_FORMAT, "illegal data: [%s] track %d sector %d data size = %d\n",
                printable_name(disk.name).text, walk.bad_track, walk.bad_sector,
                track.sectors[walk.bad_sector].data_size);
        return -1;
    }
    if (walk.size > kInt32Max) {
        say(D88_ERROR_TOO_LARGE, "illegal data: [%s] disk size = 0x%08llX\n", printable_name(disk.name).text,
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

// The bytes the image writes, or -1 after the lines that say why it cannot be written:
// a disk that cannot, none at all, or more than the format's 2 GiB.
int64_t writable_image_size(const d88_image& image) {
    int64_t total = 0;  // at most 2^31 disks of at most 2^31 bytes each
    const bool measured = each_written_disk(image, [&](const d88_disk& disk, int32_t n) {
        const int64_t disk_size = writable_disk_size(disk);
        if (disk_size < 0) say(outer, "write d88 disk[%d] error\n", n);
        total += disk_size;
        return disk_size >= 0;
    });
    if (!measured) return -1;
    if (total == 0) {  // a file of no bytes would read as no image
        say(D88_ERROR_REFUSED, "write d88 image: no disk\n");
        return -1;
    }
    if (total > kInt32Max) {
        say(D88_ERROR_TOO_LARGE, "illegal data: image size = 0x%08llX\n",
            static_cast<unsigned long long>(total));
        return -1;
    }
    return total;
}

// write_d88_image_to_buffer, with the block made and released as the caller says.
int write_image(const d88_image* image, uint8_t** buffer, int32_t* size, MakeBlock make,
                ReleaseBlock release) {
    if (!image || !buffer || !size) {
        say(D88_ERROR_PARAMETER, "write_d88_image_to_buffer: illegal parameter\n");
        return -1;
    }
    *buffer = nullptr;
    const int64_t total = writable_image_size(*image);
    if (total < 0) return -1;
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
        say(outer, "write d88 disk[%d] error\n", n);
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
    const Call call;
    return write_image(image, buffer, size, os::alloc_file_block, os::free_file_block);
}

int d88::write_image_by_disk(const d88_image& image,
                             bool (*give)(std::span<const uint8_t> bytes, void* context), void* context) {
    if (writable_image_size(image) < 0) return -1;
    int result = 0;
    each_written_disk(image, [&](const d88_disk& disk, int32_t n) {
        const auto size = static_cast<size_t>(writable_disk_size(disk));  // measured above
        const std::unique_ptr<uint8_t, decltype(&std::free)> block(static_cast<uint8_t*>(alloc_bytes(size)),
                                                                   std::free);
        if (!block) {
            say_memory_exhausted();
            say(outer, "write d88 disk[%d] error\n", n);
            result = -1;
        } else if (uint8_t * end;
                   write_d88_disk_to_buffer(&disk, block.get(), &end, static_cast<int32_t>(size)) < 0) {
            say(outer, "write d88 disk[%d] error\n", n);
            result = -1;
        } else if (!give({block.get(), size}, context)) {
            result = -2;
        }
        return result == 0;
    });
    return result;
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
// Writer

int write_d88_image_to_buffer(const d88_image* image, uint8_t** buffer, int32_t* size) {
    const Call call;
    return write_image(image, buffer, size, make_heap_block, release_heap_block);
}

int write_d88_disk_to_buffer(const d88_disk* disk, uint8_t* position, uint8_t** end, int32_t room) {
    const Call call;
    if (!disk || !position || !end) {
        say(D88_ERROR_PARAMETER, "write_d88_disk_to_buffer: illegal parameter\n");
        return -1;
    }
    const int64_t size = writable_disk_size(*disk);
    if (size < 0) return -1;
    if (room < size) {
        say(D88_ERROR_PARAMETER, "write d88 disk: buffer size error: %d < %d\n", room,
            static_cast<int32_t>(size));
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
