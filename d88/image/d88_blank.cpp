// Blank disks: the ten standard geometries and the two sector constructors.
#include <algorithm>
#include <cstring>

#include "d88.h"
#include "d88_internal.h"

using namespace d88;

namespace {

// A blank disk's geometry. Cylinder c with head index k (from 0) goes into slot
// c x heads + k, and its sectors carry head head_base + k and records first_record,
// first_record + 1, ... Some formats give the disk's very first sector (cylinder 0,
// first head, first sector) an ID of its own: the machine's boot loader looks for
// the IPL at cylinder 0, head 0, record 1 whatever numbering the rest of the disk
// uses. first_r and first_h hold that ID's record and head, or -1 to keep the
// geometry's own.
struct DiskType {
    uint8_t media_type;
    int32_t cylinders, heads, sectors_per_track;
    uint8_t head_base, first_record, size_code, density;
    int first_r = -1, first_h = -1;
};

constexpr DiskType d88_disk_types[D88_TYPE_COUNT] = {
    {D88_MEDIA_2D, 40, 2, 16, 0x00, 1, 1, 0x00},   // D88_TYPE_2D
    {D88_MEDIA_2DD, 80, 2, 8, 0x00, 1, 2, 0x00},   // D88_TYPE_2DD
    {D88_MEDIA_2DD, 80, 2, 9, 0x00, 1, 2, 0x00},   // D88_TYPE_2DD9
    {D88_MEDIA_2HD, 77, 2, 8, 0x00, 1, 3, 0x00},   // D88_TYPE_2HD
    {D88_MEDIA_2HD, 80, 2, 8, 0x00, 1, 3, 0x00},   // D88_TYPE_2HD80
    {D88_MEDIA_2HD, 80, 2, 9, 0x00, 10, 3, 0x00,   // D88_TYPE_2HD9_R10: records 10 to 18,
     1, -1},                                       //   but the boot sector is record 1
    {D88_MEDIA_2HD, 80, 2, 9, 0x80, 1, 3, 0x00,    // D88_TYPE_2HD9_H80: heads 0x80 and 0x81,
     -1, 0x00},                                    //   but the boot sector is head 0
    {D88_MEDIA_2HD, 80, 2, 15, 0x00, 1, 2, 0x00},  // D88_TYPE_2HC
    {D88_MEDIA_2HD, 80, 2, 18, 0x00, 1, 2, 0x00},  // D88_TYPE_2HD18
    {D88_MEDIA_2HD, 77, 2, 26, 0x00, 1, 1, 0x00},  // D88_TYPE_2HD26
};

// The table as callers see it, with the figures that follow from each row.
constexpr const char* kTypeNames[D88_TYPE_COUNT] = {"2d",      "2dd",     "2dd9", "2hd",   "2hd80",
                                                    "2hd9r10", "2hd9h80", "2hc",  "2hd18", "2hd26"};

constexpr d88_disk_type_info type_info(int type) {
    const DiskType& t = d88_disk_types[type];
    const int32_t sectors = t.cylinders * t.heads * t.sectors_per_track;
    const int32_t sector_size = 128 << t.size_code;
    return {kTypeNames[type],
            t.media_type,
            t.cylinders,
            t.heads,
            t.sectors_per_track,
            t.head_base,
            t.first_record,
            t.size_code,
            t.density,
            sector_size,
            D88_HEADER_SIZE + sectors * (D88_SECTOR_HEADER_SIZE + sector_size),
            sectors * sector_size};
}

constexpr d88_disk_type_info kTypeInfo[D88_TYPE_COUNT] = {
    type_info(0), type_info(1), type_info(2), type_info(3), type_info(4),
    type_info(5), type_info(6), type_info(7), type_info(8), type_info(9)};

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

DiskPtr d88::new_named_disk(const char* name) {
    DiskPtr disk(alloc_zeroed<d88_disk>(1));
    if (!disk) {
        say_memory_exhausted();
        return nullptr;
    }
    std::memset(disk->name, ' ', 16);
    if (name) std::memcpy(disk->name, name, strnlen(name, 16));
    return disk;
}

int32_t d88::blank_track(int type, int slot) {
    const DiskType& t = d88_disk_types[type];
    return slot < t.cylinders * t.heads ? t.sectors_per_track : 0;
}

d88_sector d88::blank_sector(int type, int slot, int32_t index) {
    const DiskType& t = d88_disk_types[type];
    d88_sector s{};
    s.c = static_cast<uint8_t>(slot / t.heads);
    s.h = static_cast<uint8_t>(t.head_base + slot % t.heads);
    s.r = static_cast<uint8_t>(t.first_record + index);
    s.n = t.size_code;
    s.density = t.density;
    s.data_size = static_cast<int16_t>(128 << t.size_code);
    if (slot == 0 && index == 0 && t.first_r >= 0) s.r = static_cast<uint8_t>(t.first_r);
    if (slot == 0 && index == 0 && t.first_h >= 0) s.h = static_cast<uint8_t>(t.first_h);
    return s;
}

const d88_disk_type_info* get_d88_disk_type_info(int type) {
    return type >= 0 && type < D88_TYPE_COUNT ? &kTypeInfo[type] : nullptr;
}

d88_disk* create_d88_disk(const char* name, int type) {
    const Call call;
    if (type < 0 || type >= D88_TYPE_COUNT) {
        say(D88_ERROR_PARAMETER, "create_d88_disk: illegal parameter\n");
        return nullptr;
    }
    const DiskType& geometry = d88_disk_types[type];
    DiskPtr disk = new_named_disk(name);
    if (!disk) return nullptr;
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
                say(outer, "create sector error\n");
                return nullptr;
            }
        }
    }
    d88_sector& boot = disk->tracks[0].sectors[0];
    if (geometry.first_r >= 0) boot.r = static_cast<uint8_t>(geometry.first_r);
    if (geometry.first_h >= 0) boot.h = static_cast<uint8_t>(geometry.first_h);
    disk->disk_size = get_d88_disk_size(disk.get());
    return disk.release();
}

d88_sector* create_d88_sectors(uint8_t cylinder, uint8_t head, uint8_t first_record, uint8_t size_code,
                               int32_t count, uint8_t density) {
    const Call call;
    if (!valid_sector_id(cylinder, head, count, density) || !valid_size_code(size_code)) {
        say(D88_ERROR_PARAMETER, "create_d88_sectors: illegal parameter\n");
        return nullptr;
    }
    return make_sectors(
        cylinder, head, count, density, [&](int32_t i) { return static_cast<uint8_t>(first_record + i); },
        [&](int32_t) { return size_code; });
}

d88_sector* create_d88_custom_sectors(uint8_t cylinder, uint8_t head, const uint8_t* records,
                                      const uint8_t* size_codes, int32_t length, uint8_t density) {
    const Call call;
    if (!size_codes || !valid_sector_id(cylinder, head, length, density) ||
        !std::all_of(size_codes, size_codes + length, valid_size_code)) {
        say(D88_ERROR_PARAMETER, "create_d88_custom_sectors: illegal parameter\n");
        return nullptr;
    }
    return make_sectors(
        cylinder, head, length, density,
        [&](int32_t i) { return records ? records[i] : static_cast<uint8_t>(i + 1); },
        [&](int32_t i) { return size_codes[i]; });
}
