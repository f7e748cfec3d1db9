// The reader: an image's bytes in memory parsed disk by disk into the model.
//
// It trusts nothing in the bytes: every offset and size is compared, in 64 bits,
// against what is left before a byte is touched, and what would be copied is counted
// before anything is.
#include <algorithm>
#include <cstring>
#include <iterator>
#include <span>
#include <utility>
#include <vector>

#include "d88.h"
#include "d88_internal.h"
#include "d88_layout.h"
#include "d88_read.h"

using namespace d88;

namespace d88 {

bool strict_media(int media_type) {
    return media_type == D88_MEDIA_2D || media_type == D88_MEDIA_2DD || media_type == D88_MEDIA_2HD;
}

}  // namespace d88

namespace {

// A disk's header fields as read, checked against the bytes that hold the disk.
bool read_header(d88_disk& disk, const uint8_t* data, int32_t length, const char* name) {
    std::memcpy(disk.name, data + offset::name, sizeof disk.name);
    std::memcpy(disk.reserved, data + offset::reserved, sizeof disk.reserved);
    disk.write_protect = data[offset::write_protect];
    disk.media_type = data[offset::media_type];
    const int32_t size = read_le32(data + offset::disk_size);
    if (size < D88_SHORT_HEADER_SIZE || size > length) {
        say(D88_ERROR_FORMAT, "illegal data: [%s] disk size = 0x%08X\n", name, hex32(size));
        return false;
    }
    if (disk.write_protect != D88_WRITABLE && disk.write_protect != D88_WRITE_PROTECTED) {
        say(D88_ERROR_FORMAT, "illegal data: [%s] write protect flag = 0x%02X\n", name, disk.write_protect);
        return false;
    }
    if (!strict_media(disk.media_type)) {
        say(D88_ERROR_FORMAT, "illegal data: [%s] disk type = 0x%02X\n", name, disk.media_type);
        return false;
    }
    disk.disk_size = size;
    return true;
}

// The track table, into disk.track_offsets; false after the line of the first entry
// that points outside the disk. A disk smaller than a standard header has a
// 160-entry table: the bytes after it belong to the next disk. In slots 0..159,
// 0x2A0 marks the short form; any other entry lies in 0x2B0 <= entry < size. Slots
// 160..163 exist only in the standard form.
bool read_track_table(d88_disk& disk, const uint8_t* data, const char* name) {
    const int32_t size = disk.disk_size;
    const int entries = size < D88_HEADER_SIZE ? kShortTableEntries : D88_MAX_TRACKS;
    int32_t* offsets = disk.track_offsets;
    for (int i = 0; i < entries; ++i)
        offsets[i] = read_le32(data + offset::track_entry(static_cast<size_t>(i)));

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
        say(D88_ERROR_FORMAT, "illegal data: [%s] track %d offset = 0x%08X\n", name, invalid,
            hex32(offsets[invalid]));
        return false;
    }
    return true;
}

}  // namespace

// Where each slot's region ends: at the next greater entry of the table, or at the
// disk's end.
void d88::region_ends(const d88_disk& disk, int32_t (&ends)[D88_MAX_TRACKS]) {
    const int32_t* offsets = disk.track_offsets;
    int32_t sorted[D88_MAX_TRACKS];
    int32_t* sorted_end =
        std::copy_if(offsets, offsets + D88_MAX_TRACKS, sorted, [](int32_t e) { return e != 0; });
    std::sort(sorted, sorted_end);
    for (int i = 0; i < D88_MAX_TRACKS; ++i) {
        const int32_t* next = std::upper_bound(sorted, sorted_end, offsets[i]);
        ends[i] = next == sorted_end ? disk.disk_size : *next;
    }
}

int64_t d88::measure_track(const uint8_t* data, int32_t offset, int32_t end) {
    if (int64_t{offset} + D88_SECTOR_HEADER_SIZE > end) return kRunsPast;
    const uint8_t* first = data + offset;
    const int32_t count = read_le16(first + offset::sector_count);
    if (count == 0)
        return std::all_of(first, first + D88_SECTOR_HEADER_SIZE, [](uint8_t b) { return b == 0; }) ? 0
                                                                                                    : kFault;
    int64_t position = offset;
    for (int32_t i = 0; i < count; ++i) {
        if (position + D88_SECTOR_HEADER_SIZE > end) return kRunsPast;
        const auto data_size = static_cast<int16_t>(read_le16(data + position + offset::data_size));
        if (data_size < 0) return kFault;
        if (position + D88_SECTOR_HEADER_SIZE + data_size > end) return kRunsPast;
        position += D88_SECTOR_HEADER_SIZE + data_size;
    }
    return position - offset;
}

// Slots may share a region, and each reads a copy of its own, so a small file can name
// far more bytes than it holds. The tracks are measured first, without copying
// anything, and the read stops where what the copies come to passes limit: twice the
// file's size, so that memory stays bounded by the file, and at most what the writer
// can lay out in 32 bits. No real image comes near it, as none shares its data. total
// counts the image's standard layout up to and including this disk. A track that does
// not measure is left to the read, which reports its fault.
bool d88::count_copies(const d88_disk& disk, const uint8_t* data, const int32_t (&ends)[D88_MAX_TRACKS],
                       int64_t& total, int64_t limit, const char* name) {
    total += D88_HEADER_SIZE;
    for (int i = 0; i < D88_MAX_TRACKS; ++i) {
        const int32_t start = disk.track_offsets[i];
        if (start == 0) continue;
        const int64_t track_size = measure_track(data, start, ends[i]);
        if (track_size < 0) break;
        total += track_size;
        if (total > limit) {
            say(D88_ERROR_FORMAT, "illegal data: image size = 0x%08X\n", hex32(total));
            say(outer, "read track %d error [%s]\n", i, name);
            return false;
        }
    }
    return true;
}

bool d88::read_tracks(d88_disk& disk, const uint8_t* data, const int32_t (&ends)[D88_MAX_TRACKS],
                      const char* name) {
    for (int i = 0; i < D88_MAX_TRACKS; ++i) {
        const int32_t start = disk.track_offsets[i];
        if (start == 0) continue;
        if (read_d88_track_from_buffer(&disk.tracks[i], data, start, ends[i]) < 0) {
            say(outer, "read track %d error [%s]\n", i, name);
            return false;
        }
    }
    return true;
}

int64_t d88::copies_limit(int32_t length) { return std::min<int64_t>(2 * int64_t{length}, kInt32Max); }

namespace {

// The entries of a table that length bytes hold: 160 where they hold a short header alone.
int held_entries(int64_t length) { return length < D88_HEADER_SIZE ? kShortTableEntries : D88_MAX_TRACKS; }

}  // namespace

bool d88::begins_disk(const uint8_t* data, int64_t length, bool lenient_media) {
    const uint8_t protect = data[offset::write_protect];
    const uint8_t media = data[offset::media_type];
    const int32_t size = read_le32(data + offset::disk_size);
    if (protect != D88_WRITABLE && protect != D88_WRITE_PROTECTED) return false;
    if (!strict_media(media) && !(lenient_media && (media == D88_MEDIA_1D || media == D88_MEDIA_1DD)))
        return false;
    if (size < D88_SHORT_HEADER_SIZE) return false;
    // Slots 0..159: 0, the short form's 0x2A0, or 0x2B0 <= entry < size; slots 160..163
    // as well in the standard form of a disk that has them.
    bool short_form = false;
    for (int i = 0; i < kShortTableEntries; ++i) {
        const int32_t e = read_le32(data + offset::track_entry(static_cast<size_t>(i)));
        if (e == 0) continue;
        if (e >= size || (e < D88_HEADER_SIZE && e != D88_SHORT_HEADER_SIZE)) return false;
        short_form = short_form || e == D88_SHORT_HEADER_SIZE;
    }
    if (short_form || size < D88_HEADER_SIZE) return true;
    for (int i = kShortTableEntries; i < held_entries(length); ++i) {
        const int32_t e = read_le32(data + offset::track_entry(static_cast<size_t>(i)));
        if (e != 0 && (e < D88_HEADER_SIZE || e >= size)) return false;
    }
    return true;
}

bool d88::holds_no_disk(const uint8_t* data, int64_t length) {
    if (read_le32(data + offset::disk_size) >= D88_SHORT_HEADER_SIZE) return false;
    const uint8_t* table = data + offset::track_table;
    return std::all_of(table, table + 4 * held_entries(length), [](uint8_t b) { return b == 0; });
}

// One disk at data, whose length bytes hold it and what follows: its header, its
// track table, the size its copies come to, then its tracks.
int d88::read_disk_strict(d88_disk* disk, const uint8_t* data, int32_t length, int64_t& total,
                          int64_t limit) {
    std::memset(disk, 0, sizeof *disk);
    EmptyOnFailure guard(disk);
    char stored[sizeof disk->name];
    std::memcpy(stored, data + offset::name, sizeof stored);
    const PrintableName shown = printable_name(stored);
    const char* name = shown.text;

    int32_t ends[D88_MAX_TRACKS];
    if (!read_header(*disk, data, length, name) || !read_track_table(*disk, data, name)) return -1;
    region_ends(*disk, ends);
    if (!count_copies(*disk, data, ends, total, limit, name) || !read_tracks(*disk, data, ends, name))
        return -1;
    guard.done();
    return 0;
}

namespace {

// The lenient reading's end of an image at a header that holds no disk, at offset at
// of the bytes, as at bytes too few for one: what follows is no disk of the image
// (zero bytes, in most files that have it). The line names where the image ends, not
// how much follows, which a stream read up to the header does not tell.
void say_no_disk(const uint8_t* header, size_t at) {
    char stored[sizeof d88_disk::name];
    std::memcpy(stored, header + offset::name, sizeof stored);
    say(warning(D88_ERROR_FORMAT),
        "repair: [%s] disk size = 0x%08X, no track: not a disk; the image ends at 0x%08X, what follows "
        "ignored\n",
        printable_name(stored).text, hex32(read_le32(header + offset::disk_size)),
        hex32(static_cast<int64_t>(at)));
}

// The image loop, each disk read by read_disk.
template <auto read_disk>
int read_image(d88_image* image, const uint8_t* data, int32_t length) {
    constexpr bool lenient = read_disk == read_disk_lenient;
    image->count = 0;
    image->disks = nullptr;
    auto fail = [image] {  // a failed parse leaves the image empty
        free_d88_image(image, 0);
        return -1;
    };
    d88_disk** tail = &image->disks;
    int64_t total = 0;  // the image's size in the standard layout, so far
    const int64_t limit = copies_limit(length);
    std::span<const uint8_t> rest(data, static_cast<size_t>(length));
    while (!rest.empty()) {
        if (rest.size() < D88_HEADER_SIZE && rest.size() != D88_SHORT_HEADER_SIZE) {
            say(warning(D88_ERROR_FORMAT), "data size too short ... garbage? ... ignored\n");
            break;
        }
        if (lenient && holds_no_disk(rest.data(), static_cast<int64_t>(rest.size()))) {
            say_no_disk(rest.data(), static_cast<size_t>(rest.data() - data));
            break;
        }
        DiskPtr disk(alloc_zeroed<d88_disk>(1));
        if (!disk) {
            say_memory_exhausted();
            return fail();
        }
        if (read_disk(disk.get(), rest.data(), static_cast<int32_t>(rest.size()), total, limit) < 0) {
            say(outer, "read disk %d error\n", image->count + 1);
            return fail();
        }
        rest = rest.subspan(static_cast<size_t>(disk->disk_size));  // 672 <= disk_size <= rest
        *tail = disk.release();
        tail = &(*tail)->next;
        ++image->count;
    }
    return image->count;
}

// The image at data read with flags, or the line of an illegal parameter of the call
// named function.
int read_image_checked(d88_image* image, const uint8_t* data, int32_t length, int flags,
                       const char* function) {
    if (!image || !data || length <= 0 || (flags & ~D88_READ_LENIENT) != 0) {
        say(D88_ERROR_PARAMETER, "%s: illegal parameter\n", function);
        return -1;
    }
    if (image->count != 0 || image->disks) {  // its disks are the caller's: left as they are
        say(D88_ERROR_PARAMETER, "%s: the image is not empty\n", function);
        return -1;
    }
    if (flags & D88_READ_LENIENT) return read_image<read_disk_lenient>(image, data, length);
    return read_image<read_disk_strict>(image, data, length);
}

int read_disk_checked(d88_disk* disk, const uint8_t* data, int32_t length, int flags, const char* function) {
    // The header must lie within the data: the image loop never passes less.
    if (!disk || !data || length < D88_SHORT_HEADER_SIZE || (flags & ~D88_READ_LENIENT) != 0) {
        say(D88_ERROR_PARAMETER, "%s: illegal parameter\n", function);
        return -1;
    }
    int64_t total = 0;
    if (flags & D88_READ_LENIENT) return read_disk_lenient(disk, data, length, total, copies_limit(length));
    return read_disk_strict(disk, data, length, total, copies_limit(length));
}

}  // namespace

// The header's own fields that no reading repairs, before its track table and tracks:
// a whole header (the reader takes no disk from fewer bytes), a write-protect and a
// media byte of the values the format has (1D and 1DD for the lenient reading too),
// and for the strict reading a disk size that reaches past the header, which the
// lenient one may take from the tracks instead. Text has neither byte value, while a
// truncated download or a broken track table keeps them all.
int d88::probe_header(const uint8_t* data, size_t held, int flags) {
    if (held < D88_HEADER_SIZE && held != D88_SHORT_HEADER_SIZE) return D88_PROBE_SHORT;
    const uint8_t protect = data[offset::write_protect], media = data[offset::media_type];
    const bool lenient = flags & D88_READ_LENIENT;
    if (protect != D88_WRITABLE && protect != D88_WRITE_PROTECTED) return D88_PROBE_WRITE_PROTECT;
    if (!strict_media(media) && !(lenient && (media == D88_MEDIA_1D || media == D88_MEDIA_1DD)))
        return D88_PROBE_MEDIA;
    if (!lenient && read_le32(data + offset::disk_size) < D88_SHORT_HEADER_SIZE) return D88_PROBE_DISK_SIZE;
    if (lenient && holds_no_disk(data, static_cast<int64_t>(held)))
        return D88_PROBE_DISK_SIZE;  // the image ends there
    return D88_PROBE_D88;
}

int probe_d88_buffer(const uint8_t* data, int32_t length, int flags) {
    const Call call;
    if ((!data && length != 0) || length < 0 || (flags & ~D88_READ_LENIENT) != 0) {
        say(D88_ERROR_PARAMETER, "probe_d88_buffer: illegal parameter\n");
        return -1;
    }
    return probe_header(data, static_cast<size_t>(length), flags);
}

const char* get_d88_probe_name(int result) {
    static const char* const kNames[] = {"d88", "short", "write protect", "media", "disk size"};
    if (result < 0 || result >= static_cast<int>(std::size(kNames))) return "unknown";
    return kNames[result];
}

int read_d88_image_from_buffer(d88_image* image, const uint8_t* data, int32_t length) {
    const Call call;
    return read_image_checked(image, data, length, D88_READ_STRICT, "read_d88_image_from_buffer");
}

int read_d88_image_from_buffer_flags(d88_image* image, const uint8_t* data, int32_t length, int flags) {
    const Call call;
    return read_image_checked(image, data, length, flags, "read_d88_image_from_buffer_flags");
}

int read_d88_disk_from_buffer(d88_disk* disk, const uint8_t* data, int32_t length) {
    const Call call;
    return read_disk_checked(disk, data, length, D88_READ_STRICT, "read_d88_disk_from_buffer");
}

int read_d88_disk_from_buffer_flags(d88_disk* disk, const uint8_t* data, int32_t length, int flags) {
    const Call call;
    return read_disk_checked(disk, data, length, flags, "read_d88_disk_from_buffer_flags");
}

int read_d88_track_from_buffer(d88_track* track, const uint8_t* data, int32_t offset, int32_t end) {
    const Call call;
    if (!track || !data || offset <= 0 || end <= 0 || end <= offset) {
        say(D88_ERROR_PARAMETER, "read_d88_track_from_buffer: illegal parameter\n");
        return -1;
    }
    track->sector_count = 0;
    track->sectors = nullptr;
    // The first header, count field included, must lie in the region before it is read.
    if (int64_t{offset} + D88_SECTOR_HEADER_SIZE > end) {
        say(D88_ERROR_FORMAT, "data error: data size(0x%08X) < offset(0x%08X)\n", hex32(end), hex32(offset));
        say(outer, "read sector %d error\n", 0);
        return -1;
    }
    const uint8_t* first = data + offset;
    const int32_t count = read_le16(first + offset::sector_count);
    if (count == 0) {
        if (std::all_of(first, first + D88_SECTOR_HEADER_SIZE, [](uint8_t b) { return b == 0; })) return 0;
        say(D88_ERROR_FORMAT, "illegal data: # of sectors = %d\n", count);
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
            say(D88_ERROR_FORMAT, "data error: data size(0x%08X) < offset(0x%08X)\n", hex32(end),
                hex32(position));
            say(outer, "read sector %d error\n", i);
            return -1;
        }
        if (read_d88_sector_from_buffer(&sectors[i], data, static_cast<int32_t>(position), end) < 0) {
            say(outer, "read sector %d error\n", i);
            return -1;
        }
        position += D88_SECTOR_HEADER_SIZE + sectors[i].data_size;
    }
    track->sector_count = count;
    track->sectors = sectors.release();
    return 0;
}

int read_d88_sector_from_buffer(d88_sector* sector, const uint8_t* data, int32_t offset, int32_t end) {
    const Call call;
    if (!sector || !data || offset <= 0 || end <= 0 || end <= offset) {
        say(D88_ERROR_PARAMETER, "read_d88_sector_from_buffer: illegal parameter\n");
        return -1;
    }
    *sector = d88_sector{};
    if (int64_t{offset} + D88_SECTOR_HEADER_SIZE > end) {
        say(D88_ERROR_FORMAT, "data error: data size(0x%08X) < offset(0x%08X)\n", hex32(end), hex32(offset));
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
        say(D88_ERROR_FORMAT, "illegal data: sector size = 0x%04X\n",
            static_cast<unsigned>(read_le16(h + offset::data_size)));
        return -1;
    }
    if (int64_t{offset} + D88_SECTOR_HEADER_SIZE + s.data_size > end) {
        say(D88_ERROR_FORMAT, "data error: data size(0x%08X) < offset(0x%08X) + 0x10 + sector size(0x%04X)\n",
            hex32(end), hex32(offset), hex32(s.data_size));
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

// A strict reading's sectors lie where the track table points, back to back, each
// after its 16-byte header. The sectors whose data differ from the bytes are found
// first, every place checked against the bytes' end, then stored: two slots that
// share their bytes keep what changed in either.
bool d88::store_sector_data(const d88_disk& disk, std::span<uint8_t> bytes) {
    std::vector<std::pair<size_t, const d88_sector*>> changed;
    for (int slot = 0; slot < D88_MAX_TRACKS; ++slot) {
        const d88_track& track = disk.tracks[slot];
        if (!track.sectors) continue;
        int64_t at = disk.track_offsets[slot];
        for (int32_t i = 0; i < track.sector_count; ++i) {
            const d88_sector& s = track.sectors[i];
            at += D88_SECTOR_HEADER_SIZE;
            if (at < 0 || s.data_size < 0 ||
                static_cast<uint64_t>(at) + static_cast<uint64_t>(s.data_size) > bytes.size())
                return false;
            const auto place = static_cast<size_t>(at);
            if (s.data_size > 0 &&
                std::memcmp(bytes.data() + place, s.data, static_cast<size_t>(s.data_size)) != 0)
                changed.emplace_back(place, &s);
            at += s.data_size;
        }
    }
    for (const auto& [place, s] : changed)
        std::memcpy(bytes.data() + place, s->data, static_cast<size_t>(s->data_size));
    return true;
}
