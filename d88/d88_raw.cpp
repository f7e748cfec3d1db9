// Raw sector images: the data of a disk's sectors alone, with no header, track slot by
// track slot and in ascending order of record within a track, as the images of other
// tools and of real hardware hold them (.2d, .2hd, .hdm, .img, .xdf).
#include <algorithm>
#include <cstring>
#include <iterator>

#include "d88.h"
#include "d88_internal.h"

using namespace d88;

namespace {

// The sectors of a track in raw order, each record's index in the track; false, after
// the line that says so, at the first sector that a raw image cannot hold as it is:
// a record the track holds already, a deleted mark, a status, or data shorter than
// its size code.
struct RawOrder {
    int16_t index[256];  // by record; -1 where the track has none
};

bool raw_order(const d88_disk& disk, int slot, RawOrder& order) {
    const d88_track& track = disk.tracks[slot];
    std::fill(std::begin(order.index), std::end(order.index), int16_t{-1});
    const PrintableName shown = printable_name(disk.name);
    const char* name = shown.text;
    for (int32_t i = 0; i < track.sector_count; ++i) {
        const d88_sector& s = track.sectors[i];
        if (order.index[s.r] >= 0) {
            say("illegal data: [%s] track %d holds record 0x%02X twice\n", name, slot, s.r);
            return false;
        }
        if (s.deleted_mark != 0) {
            say("illegal data: [%s] track %d sector %d deleted mark = 0x%02X\n", name, slot, i,
                s.deleted_mark);
            return false;
        }
        if (s.status != 0) {
            say("illegal data: [%s] track %d sector %d status = 0x%02X\n", name, slot, i, s.status);
            return false;
        }
        // 128 << n: for size codes of 8 and above, more than a sector's data can hold.
        if (s.n > 7 || s.data_size < (128 << s.n) || !s.data) {
            say("illegal data: [%s] track %d sector %d data size = %d < 128 << %d\n", name, slot, i,
                s.data_size, s.n);
            return false;
        }
        order.index[s.r] = static_cast<int16_t>(i);
    }
    return true;
}

// Calls f(sector) for every sector of the disk in raw order; false after the line of
// the first sector that a raw image cannot hold.
template <typename F>
bool each_raw_sector(const d88_disk& disk, F&& f) {
    RawOrder order;
    for (int slot = 0; slot < D88_MAX_TRACKS; ++slot) {
        const d88_track& track = disk.tracks[slot];
        if (!track.sectors) continue;
        if (track.sector_count < 1 || track.sector_count > 256) {  // 256 records at most, each once
            say("illegal data: [%s] track %d # of sectors = %d\n", printable_name(disk.name).text, slot,
                track.sector_count);
            return false;
        }
        if (!raw_order(disk, slot, order)) return false;
        for (const int16_t i : order.index)
            if (i >= 0) f(track.sectors[i]);
    }
    return true;
}

}  // namespace

int32_t d88::raw_size(const d88_disk& disk) {
    int32_t size = 0;  // at most 164 x 256 x 32767, well within 32 bits
    if (!each_raw_sector(disk, [&](const d88_sector& s) { size += s.data_size; })) return -1;
    return static_cast<int32_t>(size);
}

void d88::write_raw(const d88_disk& disk, uint8_t* block) {
    each_raw_sector(disk, [&](const d88_sector& s) {
        std::memcpy(block, s.data, static_cast<size_t>(s.data_size));
        block += s.data_size;
    });
}

d88_disk* d88::read_raw(const char* name, int type, const uint8_t* data, int32_t length) {
    DiskPtr disk(create_d88_disk(name, type));
    if (!disk) return nullptr;
    const int32_t capacity = raw_size(*disk);  // a blank disk always has one
    if (length != capacity) {
        say("illegal data: raw image size = 0x%08X, disk type %d holds 0x%08X\n", hex32(length), type,
            hex32(capacity));
        return nullptr;
    }
    each_raw_sector(*disk, [&](const d88_sector& s) {
        std::memcpy(s.data, data, static_cast<size_t>(s.data_size));
        data += s.data_size;
    });
    return disk.release();
}

// ---------------------------------------------------------------------------
// Buffers

int32_t get_d88_disk_raw_size(const d88_disk* disk) {
    if (!disk) {
        say("get_d88_disk_raw_size: illegal parameter\n");
        return -1;
    }
    return raw_size(*disk);
}

int write_d88_disk_to_raw_buffer(const d88_disk* disk, uint8_t** buffer, int32_t* size) {
    if (!disk || !buffer || !size) {
        say("write_d88_disk_to_raw_buffer: illegal parameter\n");
        return -1;
    }
    *buffer = nullptr;
    const int32_t bytes = raw_size(*disk);
    if (bytes < 0) return -1;
    auto* block = static_cast<uint8_t*>(alloc_bytes(static_cast<size_t>(bytes)));
    if (!block) {
        say_memory_exhausted();
        return -1;
    }
    write_raw(*disk, block);
    *buffer = block;
    *size = bytes;
    return 0;
}

d88_disk* read_d88_disk_from_raw_buffer(const char* name, int type, const uint8_t* data, int32_t length) {
    if ((!data && length != 0) || length < 0) {
        say("read_d88_disk_from_raw_buffer: illegal parameter\n");
        return nullptr;
    }
    return read_raw(name, type, data, length);
}
