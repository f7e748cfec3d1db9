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
// sector by sector, each sector's fields), and the line that says how. A disk that
// differs nowhere has that geometry's raw image.
class Difference {
  public:
    static constexpr int64_t place(int slot, int sector, int field) {
        return (int64_t{slot} << 24 | int64_t{sector} << 4) + field;
    }
    static constexpr int64_t kNone = INT64_MAX;

    explicit Difference(const char* name) : name_(name) {}
    bool found() const { return at_ != kNone; }
    int64_t at() const { return at_; }
    const char* line() const { return line_; }

    // Notes the difference at place, with the line that says what it is; the first one
    // noted is kept, as the walk goes in order.
    template <typename... Args>
    void note(int64_t place, const char* format, Args... args) {
        if (found()) return;
        at_ = place;
        const int n = std::snprintf(line_, sizeof line_, "illegal data: [%s] ", name_);
        if (n > 0 && static_cast<size_t>(n) < sizeof line_)
            std::snprintf(line_ + n, sizeof line_ - static_cast<size_t>(n), format, args...);
    }

  private:
    const char* name_;
    int64_t at_ = kNone;
    char line_[256] = "";
};

// A geometry that a raw image stands for: the sectors of each slot (0 for no track)
// and each one's ID, density and data size, with the words that name it in a line.
class Geometry {
  public:
    virtual ~Geometry() = default;
    virtual int32_t sectors(int slot) const = 0;
    virtual d88_sector sector(int slot, int32_t index) const = 0;
    virtual const char* has() const = 0;  // "disk type 3 has", "a uniform disk has"
    virtual const char* has_not() const = 0;
};

class TypeGeometry : public Geometry {
  public:
    explicit TypeGeometry(int type) : type_(type) {
        std::snprintf(has_, sizeof has_, "disk type %d has", type);
        std::snprintf(has_not_, sizeof has_not_, "disk type %d has not", type);
    }
    int32_t sectors(int slot) const override { return blank_track(type_, slot); }
    d88_sector sector(int slot, int32_t index) const override { return blank_sector(type_, slot, index); }
    const char* has() const override { return has_; }
    const char* has_not() const override { return has_not_; }

  private:
    int type_;
    char has_[32], has_not_[32];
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
    const char* has() const override { return "a uniform disk has"; }
    const char* has_not() const override { return "a uniform disk has not"; }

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

// The first place where disk differs from what a geometry holds, or none. A sector is
// compared with the geometry's sector of its record, wherever it stands in its track; a
// record the geometry has not differs from its sector at that place, and a record the
// track has shown already is one too many.
Difference compare(const d88_disk& disk, const Geometry& g, const char* name) {
    Difference d(name);
    for (int slot = 0; slot < D88_MAX_TRACKS && !d.found(); ++slot) {
        const d88_track& have = disk.tracks[slot];
        const int32_t want = g.sectors(slot);
        if (want == 0) {
            if (have.sectors)
                d.note(Difference::place(slot, 0, 0), "track %d, which %s\n", slot, g.has_not());
            continue;
        }
        if (!have.sectors) {
            d.note(Difference::place(slot, 0, 0), "track %d is missing, which %s\n", slot, g.has());
            continue;
        }
        const int32_t count = std::max(have.sector_count, int32_t{0});
        SlotRecords records(g, slot, want);
        for (int32_t i = 0; i < std::min(count, want) && !d.found(); ++i) {
            const d88_sector& s = have.sectors[i];
            const int16_t k = records.index[s.r];
            if (k >= 0 && records.seen[s.r]) {
                d.note(Difference::place(slot, i, 0), "track %d holds record 0x%02X twice\n", slot, s.r);
                continue;
            }
            if (k >= 0) records.seen[s.r] = true;
            const d88_sector w = g.sector(slot, k >= 0 ? k : i);
            if (s.c != w.c || s.h != w.h || s.r != w.r || s.n != w.n)
                d.note(Difference::place(slot, i, 0),
                       "track %d sector %d ID = %02X/%02X/%02X/%02X, %s %02X/%02X/%02X/%02X\n", slot, i, s.c,
                       s.h, s.r, s.n, g.has(), w.c, w.h, w.r, w.n);
            else if (s.density != w.density)
                d.note(Difference::place(slot, i, 1), "track %d sector %d density = 0x%02X, %s 0x%02X\n",
                       slot, i, s.density, g.has(), w.density);
            else if (s.deleted_mark != 0)
                d.note(Difference::place(slot, i, 2), "track %d sector %d deleted mark = 0x%02X\n", slot, i,
                       s.deleted_mark);
            else if (s.status != 0)
                d.note(Difference::place(slot, i, 3), "track %d sector %d status = 0x%02X\n", slot, i,
                       s.status);
            else if (std::any_of(std::begin(s.reserved), std::end(s.reserved),
                                 [](uint8_t b) { return b != 0; }))
                d.note(Difference::place(slot, i, 4),
                       "track %d sector %d reserved = %02X %02X %02X %02X %02X\n", slot, i, s.reserved[0],
                       s.reserved[1], s.reserved[2], s.reserved[3], s.reserved[4]);
            else if (s.data_size != w.data_size || !s.data)
                d.note(Difference::place(slot, i, 5), "track %d sector %d data size = %d %c 128 << %d\n",
                       slot, i, s.data_size, s.data_size < w.data_size || !s.data ? '<' : '>', s.n);
        }
        if (!d.found() && count != want)
            d.note(Difference::place(slot, std::min(count, want), 0), "track %d # of sectors = %d, %s %d\n",
                   slot, have.sector_count, g.has(), want);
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
    Difference closest(shown.text);
    int closest_shape = -1;
    const auto consider = [&](const Geometry& g, bool uniform) {
        const Difference d = compare(disk, g, shown.text);
        const int shape = shape_difference(disk, g);
        if (d.found() &&
            (shape > closest_shape || (shape == closest_shape && !uniform && d.at() > closest.at()))) {
            closest = d;
            closest_shape = shape;
        }
        return !d.found();
    };
    for (int type = 0; type < D88_TYPE_COUNT; ++type)
        if (consider(TypeGeometry(type), false)) return type;
    for (const bool one_side : {false, true})
        if (consider(UniformGeometry(disk, one_side), true)) return kUniform;
    say(D88_ERROR_REFUSED, "%s", closest.line());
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
