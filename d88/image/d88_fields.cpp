// The records' fields through calls, for a caller that does not know how the records
// lie in memory (a binding through a foreign-function interface): counts, the items at
// an index, each field of a disk and a sector read and set, a sector's data and a
// slot's sectors given anew.
#include <cstdlib>
#include <cstring>
#include <limits>

#include "d88.h"
#include "d88_internal.h"

using namespace d88;

namespace {

// A field of a record: where its bytes are, its width and sign, and how many there are
// of it (an array's length, 1 for a single value).
struct Field {
    void* at = nullptr;
    int width = 0;  // bytes: 1, 2 or 4
    bool is_signed = false;
    int count = 0;
};

Field disk_field(const d88_disk& disk, int field) {
    auto* d = const_cast<d88_disk*>(&disk);  // read or written as the call says
    switch (field) {
        case D88_DISK_NAME:
            return {d->name, 1, false, static_cast<int>(sizeof d->name)};
        case D88_DISK_RESERVED:
            return {d->reserved, 1, false, static_cast<int>(sizeof d->reserved)};
        case D88_DISK_WRITE_PROTECT:
            return {&d->write_protect, 1, false, 1};
        case D88_DISK_MEDIA_TYPE:
            return {&d->media_type, 1, false, 1};
        case D88_DISK_SIZE:
            return {&d->disk_size, 4, true, 1};
        case D88_DISK_TRACK_OFFSET:
            return {d->track_offsets, 4, true, D88_MAX_TRACKS};
        default:
            return {};
    }
}

Field sector_field(const d88_sector& sector, int field) {
    auto* s = const_cast<d88_sector*>(&sector);
    switch (field) {
        case D88_SECTOR_C:
            return {&s->c, 1, false, 1};
        case D88_SECTOR_H:
            return {&s->h, 1, false, 1};
        case D88_SECTOR_R:
            return {&s->r, 1, false, 1};
        case D88_SECTOR_N:
            return {&s->n, 1, false, 1};
        case D88_SECTOR_SECTORS_IN_TRACK:
            return {&s->sectors_in_track, 2, false, 1};
        case D88_SECTOR_DENSITY:
            return {&s->density, 1, false, 1};
        case D88_SECTOR_DELETED_MARK:
            return {&s->deleted_mark, 1, false, 1};
        case D88_SECTOR_STATUS:
            return {&s->status, 1, false, 1};
        case D88_SECTOR_RESERVED:
            return {s->reserved, 1, false, static_cast<int>(sizeof s->reserved)};
        case D88_SECTOR_DATA_SIZE:
            return {&s->data_size, 2, true, 1};
        default:
            return {};
    }
}

int get_field(const Field& f, int index, int64_t* value) {
    if (!f.at || index < 0 || index >= f.count || !value) return -1;
    const auto* p =
        static_cast<const uint8_t*>(f.at) + static_cast<size_t>(index) * static_cast<size_t>(f.width);
    switch (f.width) {
        case 1:
            *value = f.is_signed ? int64_t{static_cast<int8_t>(*p)} : int64_t{*p};
            break;
        case 2: {
            uint16_t u;
            std::memcpy(&u, p, sizeof u);
            *value = f.is_signed ? int64_t{static_cast<int16_t>(u)} : int64_t{u};
            break;
        }
        default: {
            uint32_t u;
            std::memcpy(&u, p, sizeof u);
            *value = f.is_signed ? int64_t{static_cast<int32_t>(u)} : int64_t{u};
            break;
        }
    }
    return 0;
}

// The value into the field, where it is in the field's range; false where not.
bool set_field(const Field& f, int index, int64_t value) {
    if (!f.at || index < 0 || index >= f.count) return false;
    const int bits = 8 * f.width;
    const int64_t low = f.is_signed ? -(int64_t{1} << (bits - 1)) : 0;
    const int64_t high = f.is_signed ? (int64_t{1} << (bits - 1)) - 1 : (int64_t{1} << bits) - 1;
    if (value < low || value > high) return false;
    auto* p = static_cast<uint8_t*>(f.at) + static_cast<size_t>(index) * static_cast<size_t>(f.width);
    const auto u = static_cast<uint32_t>(value);
    if (f.width == 1) {
        *p = static_cast<uint8_t>(u);
    } else if (f.width == 2) {
        const auto half = static_cast<uint16_t>(u);
        std::memcpy(p, &half, sizeof half);
    } else {
        std::memcpy(p, &u, sizeof u);
    }
    return true;
}

}  // namespace

int32_t get_d88_disk_count(const d88_image* image) { return image ? image->count : -1; }

d88_track* get_d88_track(D88_LOOKUP_CONST d88_disk* disk, int slot) {
    if (!disk || slot < 0 || slot >= D88_MAX_TRACKS) return nullptr;
    return const_cast<d88_track*>(&disk->tracks[slot]);
}

int32_t get_d88_sector_count(const d88_track* track) {
    if (!track) return -1;
    return track->sectors ? track->sector_count : 0;
}

d88_sector* get_d88_sector(D88_LOOKUP_CONST d88_track* track, int index) {
    if (!track || !track->sectors || index < 0 || index >= track->sector_count) return nullptr;
    return &track->sectors[index];
}

uint8_t* get_d88_sector_data(D88_LOOKUP_CONST d88_sector* sector) { return sector ? sector->data : nullptr; }

int get_d88_disk_field(const d88_disk* disk, int field, int index, int64_t* value) {
    return disk ? get_field(disk_field(*disk, field), index, value) : -1;
}

int get_d88_sector_field(const d88_sector* sector, int field, int index, int64_t* value) {
    return sector ? get_field(sector_field(*sector, field), index, value) : -1;
}

int set_d88_disk_field(d88_disk* disk, int field, int index, int64_t value) {
    const Call call;
    if (!disk || !set_field(disk_field(*disk, field), index, value)) {
        say(D88_ERROR_PARAMETER, "set_d88_disk_field: illegal parameter\n");
        return -1;
    }
    return 0;
}

int set_d88_sector_field(d88_sector* sector, int field, int index, int64_t value) {
    const Call call;
    // The data size goes with the data (set_d88_sector_data).
    if (!sector || field == D88_SECTOR_DATA_SIZE || !set_field(sector_field(*sector, field), index, value)) {
        say(D88_ERROR_PARAMETER, "set_d88_sector_field: illegal parameter\n");
        return -1;
    }
    return 0;
}

int set_d88_sector_data(d88_sector* sector, const uint8_t* data, int32_t size) {
    const Call call;
    if (!sector || size < 0 || size > std::numeric_limits<int16_t>::max() || (!data && size > 0)) {
        say(D88_ERROR_PARAMETER, "set_d88_sector_data: illegal parameter\n");
        return -1;
    }
    uint8_t* copy = nullptr;
    if (size > 0) {
        copy = static_cast<uint8_t*>(alloc_bytes(static_cast<size_t>(size)));
        if (!copy) {
            say_memory_exhausted();
            return -1;
        }
        std::memcpy(copy, data, static_cast<size_t>(size));  // before the old data goes: they may be one
    }
    std::free(sector->data);
    sector->data = copy;
    sector->data_size = static_cast<int16_t>(size);
    return 0;
}

int set_d88_track_sectors(d88_track* track, d88_sector* sectors, int32_t count) {
    const Call call;
    // An array of one sector or more, or none for a slot without a track; not the
    // slot's own, which the call would release.
    if (!track || count < 0 || (sectors == nullptr) != (count == 0) ||
        (sectors && sectors == track->sectors)) {
        say(D88_ERROR_PARAMETER, "set_d88_track_sectors: illegal parameter\n");
        return -1;
    }
    if (track->sectors) free_sector_array(track->sectors, track->sector_count);
    track->sectors = sectors;
    track->sector_count = count;
    return 0;
}

void free_d88_sectors(d88_sector* sectors, int32_t count) {
    if (sectors) free_sector_array(sectors, count);
}

d88_disk* new_d88_disk(void) {
    const Call call;
    auto* disk = alloc_zeroed<d88_disk>(1);
    if (!disk) say_memory_exhausted();
    return disk;
}
