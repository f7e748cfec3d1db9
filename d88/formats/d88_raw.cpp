// Raw sector images: the data of a disk's sectors alone, with no header, track slot by
// track slot and by record within a track, as the images of other tools and of real
// hardware hold them (.2d, .2hd, .hdm, .img, .xdf). A raw image holds nothing but the
// data, so a disk has one only where its geometry says all the rest: a disk is written
// where reading it back as a type gives the same disk, but for what a raw image cannot
// hold (its name, write protection, media byte and header's reserved bytes, and the
// order of the sectors within a track); or where its tracks are uniform: every slot up
// to its last holding track 0's records, of one size code and density, their IDs'
// cylinder and head those of their slot.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "d88.h"
#include "d88_internal.h"

using namespace d88;

namespace {

// Where a disk first differs from a geometry, in the disk's own order (slot by slot,
// sector by sector, each sector's fields); told, where it speaks, in the line that says
// how. A disk that differs nowhere has that geometry's raw image.
class Difference {
  public:
    static constexpr int64_t place(int slot, int sector, int field) {
        return (int64_t{slot} << 24 | int64_t{sector} << 4) + field;
    }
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

// Bytes as their two hex digits each, a blank between: a sector's reserved field.
struct HexBytes {
    char text[3 * sizeof d88_sector::reserved] = "";
    template <size_t N>
    explicit HexBytes(const uint8_t (&bytes)[N]) {
        static_assert(N <= sizeof d88_sector::reserved);
        for (size_t i = 0; i < N; ++i)
            std::snprintf(text + 3 * i, sizeof text - 3 * i, i + 1 < N ? "%02X " : "%02X", bytes[i]);
    }
};

// A geometry that a raw image stands for: the sectors of each slot (0 for no track)
// and each one's ID, density and data size; a type's, named by its number in a line,
// or a uniform disk's (-1).
class Geometry {
  public:
    virtual ~Geometry() = default;
    virtual int32_t sectors(int slot) const = 0;
    virtual d88_sector sector(int slot, int32_t index) const = 0;
    virtual int type() const = 0;
};

class TypeGeometry : public Geometry {
  public:
    explicit TypeGeometry(int type) : type_(type) {}
    int32_t sectors(int slot) const override { return blank_track(type_, slot); }
    d88_sector sector(int slot, int32_t index) const override { return blank_sector(type_, slot, index); }
    int type() const override { return type_; }

  private:
    int type_;
};

// Track 0's records, size code and density on every slot up to the disk's last, in
// ascending order of record, with cylinder slot / 2 and head slot % 2, or on one side
// cylinder slot and head 0.
class UniformGeometry : public Geometry {
  public:
    UniformGeometry(const d88_disk& disk, bool one_side) : one_side_(one_side) {
        for (int slot = 0; slot < D88_MAX_TRACKS; ++slot)
            if (disk.tracks[slot].sectors && disk.tracks[slot].sector_count > 0) last_ = slot;
        const d88_track& first = disk.tracks[0];
        if (!first.sectors || first.sector_count <= 0) return;
        bool seen[256] = {};
        for (int32_t i = 0; i < first.sector_count; ++i) seen[first.sectors[i].r] = true;
        for (int r = 0; r < 256; ++r)
            if (seen[r]) records_[count_++] = static_cast<uint8_t>(r);
        n_ = first.sectors[0].n;
        density_ = first.sectors[0].density;
    }
    int32_t sectors(int slot) const override { return slot <= last_ ? count_ : 0; }
    d88_sector sector(int slot, int32_t index) const override {
        d88_sector s{};
        s.c = static_cast<uint8_t>(one_side_ ? slot : slot / 2);
        s.h = static_cast<uint8_t>(one_side_ ? 0 : slot % 2);
        s.r = records_[index];
        s.n = n_;
        s.density = density_;
        s.data_size = static_cast<int16_t>(128 << (n_ < 7 ? n_ : 7));
        return s;
    }
    int type() const override { return -1; }

  private:
    bool one_side_;
    int last_ = -1;
    int32_t count_ = 0;
    uint8_t records_[256] = {};
    uint8_t n_ = 0, density_ = 0;
};

// The records of a slot of a geometry: each record's index in its order, or -1 where
// it has none; and which of them a disk's track has shown.
struct SlotRecords {
    int16_t index[256];
    bool seen[256];

    SlotRecords(const Geometry& g, int slot, int32_t count) {
        std::fill(std::begin(index), std::end(index), int16_t{-1});
        std::fill(std::begin(seen), std::end(seen), false);
        for (int32_t k = 0; k < count; ++k) index[g.sector(slot, k).r] = static_cast<int16_t>(k);
    }
};

// The first place where disk differs from what a geometry holds, or none; said in its
// line where speaks, a line of its own for a uniform disk's geometry. A sector is
// compared with the geometry's sector of its record, wherever it stands in its track; a
// record the geometry has not differs from its sector at that place, and a record the
// track has shown already is one too many.
Difference compare(const d88_disk& disk, const Geometry& g, const char* name, bool speaks) {
    Difference d(name, speaks);
    const int type = g.type();
    for (int slot = 0; slot < D88_MAX_TRACKS && !d.found(); ++slot) {
        const d88_track& have = disk.tracks[slot];
        const int32_t want = g.sectors(slot);
        if (want == 0) {
            if (have.sectors && type >= 0)
                d.note(Difference::place(slot, 0, 0),
                       "illegal data: [%s] track %d, which disk type %d has not\n", slot, type);
            else if (have.sectors)
                d.note(Difference::place(slot, 0, 0),
                       "illegal data: [%s] track %d, which a uniform disk has not\n", slot);
            continue;
        }
        if (!have.sectors) {
            if (type >= 0)
                d.note(Difference::place(slot, 0, 0),
                       "illegal data: [%s] track %d is missing, which disk type %d has\n", slot, type);
            else
                d.note(Difference::place(slot, 0, 0),
                       "illegal data: [%s] track %d is missing, which a uniform disk has\n", slot);
            continue;
        }
        const int32_t count = std::max(have.sector_count, int32_t{0});
        SlotRecords records(g, slot, want);
        for (int32_t i = 0; i < std::min(count, want) && !d.found(); ++i) {
            const d88_sector& s = have.sectors[i];
            const int16_t k = records.index[s.r];
            if (k >= 0 && records.seen[s.r]) {
                d.note(Difference::place(slot, i, 0),
                       "illegal data: [%s] track %d holds record 0x%02X twice\n", slot, s.r);
                continue;
            }
            if (k >= 0) records.seen[s.r] = true;
            const d88_sector w = g.sector(slot, k >= 0 ? k : i);
            if ((s.c != w.c || s.h != w.h || s.r != w.r || s.n != w.n) && type >= 0)
                d.note(Difference::place(slot, i, 0),
                       "illegal data: [%s] track %d sector %d ID = %02X/%02X/%02X/%02X, disk type %d has "
                       "%02X/%02X/%02X/%02X\n",
                       slot, i, s.c, s.h, s.r, s.n, type, w.c, w.h, w.r, w.n);
            else if (s.c != w.c || s.h != w.h || s.r != w.r || s.n != w.n)
                d.note(Difference::place(slot, i, 0),
                       "illegal data: [%s] track %d sector %d ID = %02X/%02X/%02X/%02X, a uniform disk has "
                       "%02X/%02X/%02X/%02X\n",
                       slot, i, s.c, s.h, s.r, s.n, w.c, w.h, w.r, w.n);
            else if (s.density != w.density && type >= 0)
                d.note(Difference::place(slot, i, 1),
                       "illegal data: [%s] track %d sector %d density = 0x%02X, disk type %d has 0x%02X\n",
                       slot, i, s.density, type, w.density);
            else if (s.density != w.density)
                d.note(Difference::place(slot, i, 1),
                       "illegal data: [%s] track %d sector %d density = 0x%02X, a uniform disk has 0x%02X\n",
                       slot, i, s.density, w.density);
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
        if (!d.found() && count != want && type >= 0)
            d.note(Difference::place(slot, std::min(count, want), 0),
                   "illegal data: [%s] track %d # of sectors = %d, disk type %d has %d\n", slot,
                   have.sector_count, type, want);
        else if (!d.found() && count != want)
            d.note(Difference::place(slot, std::min(count, want), 0),
                   "illegal data: [%s] track %d # of sectors = %d, a uniform disk has %d\n", slot,
                   have.sector_count, want);
    }
    return d;
}

// The first slot where the disk's tracks, which are present and how many sectors each
// holds, part from those of a geometry; D88_MAX_TRACKS where they do not.
int shape_difference(const d88_disk& disk, const Geometry& g) {
    for (int slot = 0; slot < D88_MAX_TRACKS; ++slot) {
        const int32_t want = g.sectors(slot);
        const d88_track& have = disk.tracks[slot];
        if ((have.sectors ? have.sector_count : 0) != want || (want > 0 && !have.sectors)) return slot;
    }
    return D88_MAX_TRACKS;
}

}  // namespace

// The type whose raw image the disk is, or kUniform, or -1 after the line that says
// why it has none: at the first place that differs from the geometry it is closest
// to, the one whose tracks it follows the furthest, then whose sectors; a type before
// a uniform disk where their tracks part at the same slot, as the type says more.
int d88::raw_type(const d88_disk& disk) {
    const PrintableName shown = printable_name(disk.name);
    if (std::none_of(std::begin(disk.tracks), std::end(disk.tracks),
                     [](const d88_track& t) { return t.sectors && t.sector_count > 0; })) {
        say(D88_ERROR_REFUSED, "illegal data: [%s] has no sectors\n", shown.text);
        return -1;
    }
    // The closest geometry: a type, or a uniform disk on both sides (D88_TYPE_COUNT)
    // or on one (D88_TYPE_COUNT + 1).
    int closest = 0, closest_shape = -1;
    int64_t closest_at = -1;
    const auto consider = [&](const Geometry& g, int which) {
        const Difference d = compare(disk, g, shown.text, false);
        const int shape = shape_difference(disk, g);
        const bool uniform = which >= D88_TYPE_COUNT;
        if (d.found() &&
            (shape > closest_shape || (shape == closest_shape && !uniform && d.at() > closest_at))) {
            closest = which;
            closest_at = d.at();
            closest_shape = shape;
        }
        return !d.found();
    };
    for (int type = 0; type < D88_TYPE_COUNT; ++type)
        if (consider(TypeGeometry(type), type)) return type;
    for (const bool one_side : {false, true})
        if (consider(UniformGeometry(disk, one_side), D88_TYPE_COUNT + one_side)) return kUniform;
    // Again, to say where it differs.
    if (closest < D88_TYPE_COUNT)
        compare(disk, TypeGeometry(closest), shown.text, true);
    else
        compare(disk, UniformGeometry(disk, closest > D88_TYPE_COUNT), shown.text, true);
    return -1;
}

int32_t d88::raw_size(const d88_disk& disk) {
    const int type = raw_type(disk);
    if (type < 0) return -1;
    if (type != kUniform) return get_d88_disk_type_info(type)->raw_size;
    int64_t bytes = 0;
    for (const d88_track& track : disk.tracks)
        for (int32_t i = 0; track.sectors && i < track.sector_count; ++i) bytes += track.sectors[i].data_size;
    return static_cast<int32_t>(bytes);  // at most 164 tracks of 256 sectors of 16 KB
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
