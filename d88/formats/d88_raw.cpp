// Raw sector images: the data of a disk's sectors alone, with no header, track slot by
// track slot and by record within a track, as the images of other tools and of real
// hardware hold them (.2d, .2hd, .hdm, .img, .xdf). A raw image holds nothing but the
// data, so a disk has one only where the geometry of a type says all the rest: it is
// written only when reading it back as that type gives the same disk, but for its
// name, its write protection and the order of the sectors within a track (an
// interleaved track), which a raw image cannot hold.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "d88.h"
#include "d88_internal.h"

using namespace d88;

namespace {

// Where a disk first differs from the blank disk of a type, in the disk's own order
// (slot by slot, sector by sector, each sector's fields, then the disk's own); told,
// where it speaks, in the line that says how. A disk that differs nowhere has that
// type's raw image.
class Difference {
  public:
    // A place: the disk's own fields come after every sector.
    static constexpr int64_t place(int slot, int sector, int field) {
        return (int64_t{slot} << 24 | int64_t{sector} << 4) + field;
    }
    static constexpr int64_t kDisk = int64_t{D88_MAX_TRACKS} << 24;
    static constexpr int64_t kNone = INT64_MAX;

    Difference(const char* name, bool speaks) : name_(name), speaks_(speaks) {}
    bool found() const { return at_ != kNone; }
    int64_t at() const { return at_; }

    // Notes the difference at place, said by format with the disk's name and args; the
    // first one noted is kept, as the walk goes in order.
    template <typename... Args>
    void note(int64_t place, const char* format, Args... args) {
        if (found()) return;
        at_ = place;
        if (speaks_) say(D88_ERROR_REFUSED, format, name_, args...);
    }

  private:
    const char* name_;
    bool speaks_;
    int64_t at_ = kNone;
};

// Bytes as their two hex digits each, a blank between: a disk header's reserved
// field at most.
struct HexBytes {
    char text[3 * sizeof d88_disk::reserved] = "";
    template <size_t N>
    explicit HexBytes(const uint8_t (&bytes)[N]) {
        static_assert(N <= sizeof d88_disk::reserved);
        for (size_t i = 0; i < N; ++i)
            std::snprintf(text + 3 * i, sizeof text - 3 * i, i + 1 < N ? "%02X " : "%02X", bytes[i]);
    }
};

// The records of a slot of the blank disk of a type: each record's index in the type's
// order, or -1 where the type has none; and which of them a disk's track has shown.
struct SlotRecords {
    int16_t index[256];
    bool seen[256];

    SlotRecords(int type, int slot, int32_t count) {
        std::fill(std::begin(index), std::end(index), int16_t{-1});
        std::fill(std::begin(seen), std::end(seen), false);
        for (int32_t k = 0; k < count; ++k) index[blank_sector(type, slot, k).r] = static_cast<int16_t>(k);
    }
};

// The first place where disk differs from what the blank disk of type holds, or none;
// said in its line where speaks. A sector is compared with the type's sector of its
// record, wherever it stands in its track; a record the type has not differs from the
// type's sector at its place, and a record the track has shown already is one too many.
Difference compare(const d88_disk& disk, int type, const char* name, bool speaks) {
    Difference d(name, speaks);
    for (int slot = 0; slot < D88_MAX_TRACKS && !d.found(); ++slot) {
        const d88_track& have = disk.tracks[slot];
        const int32_t want = blank_track(type, slot);
        if (want == 0) {
            if (have.sectors)
                d.note(Difference::place(slot, 0, 0),
                       "illegal data: [%s] track %d, which disk type %d has not\n", slot, type);
            continue;
        }
        if (!have.sectors) {
            d.note(Difference::place(slot, 0, 0),
                   "illegal data: [%s] track %d is missing, which disk type %d has\n", slot, type);
            continue;
        }
        const int32_t count = std::max(have.sector_count, int32_t{0});
        SlotRecords records(type, slot, want);
        for (int32_t i = 0; i < std::min(count, want) && !d.found(); ++i) {
            const d88_sector& s = have.sectors[i];
            const int16_t k = records.index[s.r];
            if (k >= 0 && records.seen[s.r]) {
                d.note(Difference::place(slot, i, 0),
                       "illegal data: [%s] track %d holds record 0x%02X twice\n", slot, s.r);
                continue;
            }
            if (k >= 0) records.seen[s.r] = true;
            const d88_sector w = blank_sector(type, slot, k >= 0 ? k : i);
            if (s.c != w.c || s.h != w.h || s.r != w.r || s.n != w.n)
                d.note(Difference::place(slot, i, 0),
                       "illegal data: [%s] track %d sector %d ID = %02X/%02X/%02X/%02X, disk type %d has "
                       "%02X/%02X/%02X/%02X\n",
                       slot, i, s.c, s.h, s.r, s.n, type, w.c, w.h, w.r, w.n);
            else if (s.density != w.density)
                d.note(Difference::place(slot, i, 1),
                       "illegal data: [%s] track %d sector %d density = 0x%02X, disk type %d has 0x%02X\n",
                       slot, i, s.density, type, w.density);
            else if (s.deleted_mark != 0)
                d.note(Difference::place(slot, i, 2),
                       "illegal data: [%s] track %d sector %d deleted mark = 0x%02X\n", slot, i,
                       s.deleted_mark);
            else if (s.status != 0)
                d.note(Difference::place(slot, i, 3),
                       "illegal data: [%s] track %d sector %d status = 0x%02X\n", slot, i, s.status);
            else if (std::any_of(std::begin(s.reserved), std::end(s.reserved),
                                 [](uint8_t b) { return b != 0; }))
                d.note(Difference::place(slot, i, 4), "illegal data: [%s] track %d sector %d reserved = %s\n",
                       slot, i, HexBytes(s.reserved).text);
            else if (s.data_size < w.data_size || !s.data)
                d.note(Difference::place(slot, i, 5),
                       "illegal data: [%s] track %d sector %d data size = %d < 128 << %d\n", slot, i,
                       s.data_size, s.n);
            else if (s.data_size > w.data_size)
                d.note(Difference::place(slot, i, 5),
                       "illegal data: [%s] track %d sector %d data size = %d > 128 << %d\n", slot, i,
                       s.data_size, s.n);
        }
        if (!d.found() && count != want)
            d.note(Difference::place(slot, std::min(count, want), 0),
                   "illegal data: [%s] track %d # of sectors = %d, disk type %d has %d\n", slot,
                   have.sector_count, type, want);
    }
    const uint8_t media = static_cast<uint8_t>(get_d88_disk_type_info(type)->media_type);
    if (!d.found() && disk.media_type != media)
        d.note(Difference::kDisk, "illegal data: [%s] media = 0x%02X, disk type %d has 0x%02X\n",
               disk.media_type, type, media);
    if (!d.found() &&
        std::any_of(std::begin(disk.reserved), std::end(disk.reserved), [](uint8_t b) { return b; }))
        d.note(Difference::kDisk + 1, "illegal data: [%s] reserved = %s\n", HexBytes(disk.reserved).text);
    return d;
}

}  // namespace

// The first slot where the disk's tracks, which are present and how many sectors each
// holds, part from those of the blank disk of type; D88_MAX_TRACKS where they do not.
int shape_difference(const d88_disk& disk, int type) {
    for (int slot = 0; slot < D88_MAX_TRACKS; ++slot) {
        const int32_t want = blank_track(type, slot);
        const d88_track& have = disk.tracks[slot];
        if ((have.sectors ? have.sector_count : 0) != want || (want > 0 && !have.sectors)) return slot;
    }
    return D88_MAX_TRACKS;
}

// The type whose raw image the disk is, or -1 after the line that says why it has
// none: at the first place that differs from the type it is closest to, the one
// whose tracks it follows the furthest, then whose sectors.
int d88::raw_type(const d88_disk& disk) {
    const PrintableName shown = printable_name(disk.name);
    if (std::none_of(std::begin(disk.tracks), std::end(disk.tracks),
                     [](const d88_track& t) { return t.sectors && t.sector_count > 0; })) {
        say(D88_ERROR_REFUSED, "illegal data: [%s] has no sectors\n", shown.text);
        return -1;
    }
    int64_t closest_at = -1;
    int closest = 0, closest_shape = -1;
    for (int type = 0; type < D88_TYPE_COUNT; ++type) {
        const Difference d = compare(disk, type, shown.text, false);
        if (!d.found()) return type;
        const int shape = shape_difference(disk, type);
        if (shape > closest_shape || (shape == closest_shape && d.at() > closest_at)) {
            closest = type;
            closest_at = d.at();
            closest_shape = shape;
        }
    }
    compare(disk, closest, shown.text, true);  // again, to say where it differs
    return -1;
}

int32_t d88::raw_size(const d88_disk& disk) {
    const int type = raw_type(disk);
    return type < 0 ? -1 : get_d88_disk_type_info(type)->raw_size;
}

// The disk's sectors' data by record within each track, which is its type's order:
// every type numbers a track's records in ascending order, and the disk holds each
// record of its type once.
void d88::write_raw(const d88_disk& disk, uint8_t* block) {
    for (const d88_track& track : disk.tracks) {
        int32_t by_record[256];
        std::fill(std::begin(by_record), std::end(by_record), -1);
        for (int32_t i = 0; track.sectors && i < track.sector_count; ++i) by_record[track.sectors[i].r] = i;
        for (const int32_t i : by_record) {
            if (i < 0) continue;
            std::memcpy(block, track.sectors[i].data, static_cast<size_t>(track.sectors[i].data_size));
            block += track.sectors[i].data_size;
        }
    }
}

d88_disk* d88::read_raw(const char* name, int type, const uint8_t* data, int32_t length) {
    const d88_disk_type_info* info = get_d88_disk_type_info(type);
    if (info && length != info->raw_size) {  // before the disk is built
        say(D88_ERROR_FORMAT, "illegal data: raw image size = 0x%08X, disk type %d holds 0x%08X\n",
            hex32(length), type, hex32(info->raw_size));
        return nullptr;
    }
    DiskPtr disk(create_d88_disk(name, type));
    if (!disk) return nullptr;
    for (d88_track& track : disk->tracks)
        for (int32_t i = 0; track.sectors && i < track.sector_count; ++i) {
            std::memcpy(track.sectors[i].data, data, static_cast<size_t>(track.sectors[i].data_size));
            data += track.sectors[i].data_size;
        }
    return disk.release();
}

// ---------------------------------------------------------------------------
// Buffers

int32_t get_d88_disk_raw_size(const d88_disk* disk) {
    const Call call;
    if (!disk) {
        say(D88_ERROR_PARAMETER, "get_d88_disk_raw_size: illegal parameter\n");
        return -1;
    }
    return raw_size(*disk);
}

int write_d88_disk_to_raw_buffer(const d88_disk* disk, uint8_t** buffer, int32_t* size) {
    const Call call;
    if (!disk || !buffer || !size) {
        say(D88_ERROR_PARAMETER, "write_d88_disk_to_raw_buffer: illegal parameter\n");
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
    const Call call;
    if ((!data && length != 0) || length < 0) {
        say(D88_ERROR_PARAMETER, "read_d88_disk_from_raw_buffer: illegal parameter\n");
        return nullptr;
    }
    return read_raw(name, type, data, length);
}
