// Raw sector images. The first byte picks a type; the rest, repeated to the type's
// raw size, is a raw image, which must read as that type, write back byte for byte,
// and be refused as any other type. The rest again, read as edits of the disk it
// made (a field of a sector, a track dropped, the media byte), gives a disk that the
// raw writer accepts only if import of its type gives it back, but for the name, the
// write protection, the media byte, the header's reserved bytes and the order of a
// track's sectors, or if its tracks are uniform, when the raw image is their data by
// record; and otherwise refuses with a line.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "check.h"
#include "d88.h"
#include "d88_internal.h"
#include "support.h"

namespace {

struct DiskFree {
    void operator()(d88_disk* disk) const { free_d88_disk(disk, 1); }
};
using Disk = std::unique_ptr<d88_disk, DiskFree>;

std::vector<uint8_t> raw_of(const d88_disk* disk) {
    uint8_t* block = nullptr;
    int32_t size = 0;
    if (write_d88_disk_to_raw_buffer(disk, &block, &size) != 0) {
        FUZZ_CHECK(block == nullptr);
        return {};
    }
    std::vector<uint8_t> raw(block, block + size);
    free_d88_buffer(block);
    FUZZ_CHECK(!raw.empty());
    return raw;
}

// One edit: four bytes that say where and what.
void edit(d88_disk& disk, const uint8_t* e) {
    const int slot = e[0] % D88_MAX_TRACKS;
    d88_track& track = disk.tracks[slot];
    const uint8_t value = e[3];
    if (e[1] == 0xFF) {  // the disk's own fields, or a track dropped
        if (e[2] % 3 == 0) disk.media_type = value;
        if (e[2] % 3 == 1) disk.reserved[value % sizeof disk.reserved] = e[2];
        if (e[2] % 3 == 2 && track.sectors) {
            d88test::free_sectors(track.sectors, track.sector_count);
            track = {};
        }
        return;
    }
    if (!track.sectors) return;
    d88_sector& s = track.sectors[e[1] % track.sector_count];
    switch (e[2] % 9) {
        case 0:
            s.c = value;
            break;
        case 1:
            s.h = value;
            break;
        case 2:
            s.r = value;
            break;
        case 3:
            s.n = value;
            break;
        case 4:
            s.density = value;
            break;
        case 5:
            s.deleted_mark = value;
            break;
        case 6:
            s.status = value;
            break;
        case 7:
            s.reserved[value % sizeof s.reserved] = e[1];
            break;
        case 8:  // the data one byte shorter or longer
            if (value & 1) {
                if (s.data_size > 0) --s.data_size;
            } else if (s.data_size < INT16_MAX) {
                s.data = static_cast<uint8_t*>(std::realloc(s.data, static_cast<size_t>(s.data_size) + 1));
                FUZZ_CHECK(s.data);
                s.data[s.data_size++] = value;
            }
            break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const int type = data[0] % D88_TYPE_COUNT;
    const size_t length = static_cast<size_t>(get_d88_disk_type_info(type)->raw_size);
    std::vector<uint8_t> raw(length, 0);
    for (size_t at = 0; size > 1 && at < length; at += size - 1)
        std::memcpy(raw.data() + at, data + 1, std::min(size - 1, length - at));

    // The raw image reads as its type alone, and writes back byte for byte.
    Disk disk(read_d88_disk_from_raw_buffer("FUZZ", type, raw.data(), static_cast<int32_t>(length)));
    FUZZ_CHECK(disk);
    FUZZ_CHECK(raw_of(disk.get()) == raw);
    for (int other = 0; other < D88_TYPE_COUNT; ++other) {
        if (get_d88_disk_type_info(other)->raw_size == static_cast<int32_t>(length)) continue;
        FUZZ_CHECK(
            !Disk(read_d88_disk_from_raw_buffer(nullptr, other, raw.data(), static_cast<int32_t>(length))));
    }
    // The input's own bytes, of any other size, read as no type.
    if (size - 1 != length)
        FUZZ_CHECK(
            !Disk(read_d88_disk_from_raw_buffer(nullptr, type, data + 1, static_cast<int32_t>(size - 1))));

    // Edited, the disk exports only what import gives back.
    for (size_t at = 1; at + 4 <= size && at < 1 + 4 * 64; at += 4) edit(*disk, data + at);
    disk->write_protect = data[size - 1] & 1 ? D88_WRITE_PROTECTED : D88_WRITABLE;
    const std::vector<uint8_t> exported = raw_of(disk.get());
    const int32_t raw_size = get_d88_disk_raw_size(disk.get());
    if (exported.empty()) {
        FUZZ_CHECK(raw_size == -1);
        return 0;
    }
    FUZZ_CHECK(raw_size == static_cast<int32_t>(exported.size()));
    const int exported_type = d88::raw_type(*disk);
    FUZZ_CHECK(exported_type >= 0);
    // Nor does it keep the order of a track's sectors: import gives them by record.
    for (d88_track& track : disk->tracks)
        if (track.sectors)
            std::sort(track.sectors, track.sectors + track.sector_count,
                      [](const d88_sector& x, const d88_sector& y) { return x.r < y.r; });
    if (exported_type == d88::kUniform) {  // no type to import it as: its data by record
        std::vector<uint8_t> data;
        for (const d88_track& track : disk->tracks)
            for (int32_t i = 0; track.sectors && i < track.sector_count; ++i)
                data.insert(data.end(), track.sectors[i].data,
                            track.sectors[i].data + track.sectors[i].data_size);
        FUZZ_CHECK(data == exported);
        return 0;
    }
    Disk back(read_d88_disk_from_raw_buffer(nullptr, exported_type, exported.data(), raw_size));
    FUZZ_CHECK(back);
    std::memcpy(back->name, disk->name, sizeof disk->name);
    std::memcpy(back->reserved, disk->reserved, sizeof disk->reserved);
    back->write_protect = disk->write_protect;
    back->media_type = disk->media_type;
    d88_image a{1, disk.get()}, b{1, back.get()};
    FUZZ_CHECK(d88test::model_difference(a, b).empty());
    return 0;
}
