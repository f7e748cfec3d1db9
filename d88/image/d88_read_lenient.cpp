// The lenient reader: a disk that the strict reading refuses, read as far as the
// bytes allow, with one line for each repair.
//
// The disk is planned first, from its header and table, and nothing is said or
// copied: where the plan needs no repair, or finds a fault it cannot repair, the
// strict reader reads the disk, with its lines. So the lenient reading of a disk that
// the strict one accepts is the strict one's, and a refusal prints the usual lines.
// A plan repairs only what the strict reading refuses:
// - a media byte of 0x30 (1D) or 0x40 (1DD);
// - an entry at the disk's end (tools set unused entries so), read as empty;
// - after the table's last track, entries that cannot be a track: past the disk's
//   end, inside the header, or inside another track's sectors;
// - a disk cut short by the file's end: its tracks that lie whole in the file;
// - a last track that the file's end cuts, the disk-size field matching the cut: its
//   sectors that lie whole in the file;
// - a disk-size field that the tracks disagree with: the tracks decide, but no disk
//   runs into a header that begins a disk at its field;
// - a header that holds no disk, which the image reader takes for the image's end.
// A closing line says what the disk keeps. What it reads is the input's bytes alone,
// never more than the strict reading's bound of copies, and the plan takes a fixed
// number of steps for each entry.
#include <algorithm>
#include <cstring>

#include "d88.h"
#include "d88_internal.h"
#include "d88_layout.h"
#include "d88_read.h"

using namespace d88;

namespace {

// What the plan makes of a slot's entry.
enum class Fate : uint8_t {
    none,       // 0: no track
    track,      // a track, read
    at_end,     // the disk's end: read as empty
    past_end,   // past the disk's end: ignored
    in_header,  // inside the header: ignored
    inside,     // inside another track's sectors: ignored
    cut,        // past the file's end, which cut the disk short: dropped
    truncated,  // the last track, cut by the file's end: its whole sectors read
    candidate,  // while planning: may be a track
};

struct Plan {
    bool trust_size = true;  // false: the disk-size field is taken for wrong
    bool next_disk = false;  // a header that begins a disk stands at the disk-size field
    int32_t declared = 0;    // the disk-size field
    int32_t end = 0;         // the disk's end as read
    int32_t tracks_end = 0;
    bool media = false;  // a media byte that the strict reading refuses
    bool cut = false;    // the file ends before the declared size
    bool size = false;   // the tracks decide the disk's end
    int32_t offsets[D88_MAX_TRACKS] = {};
    Fate fate[D88_MAX_TRACKS] = {};
    int inside_of[D88_MAX_TRACKS] = {};  // for Fate::inside: the track's slot
    int truncated = -1;                  // the slot of Fate::truncated
    int32_t length = 0;                  // the file's end, which cuts it
    int32_t whole = 0, count = 0;        // its sectors that the file holds whole, and its count field
    int64_t whole_size = 0;              // the bytes those take
    int repairs = 0;
};

bool is_lenient_media(int media) { return media == D88_MEDIA_1D || media == D88_MEDIA_1DD; }

// Whether at is where one of the sectors of the track at start begins.
bool at_a_sector(const uint8_t* data, int32_t start, int32_t at) {
    const int32_t count = read_le16(data + start + offset::sector_count);
    int64_t position = start;
    for (int32_t i = 0; i < count && position < at; ++i)
        position +=
            D88_SECTOR_HEADER_SIZE + static_cast<int16_t>(read_le16(data + position + offset::data_size));
    return position == at;
}

// The sectors of the track at start that lie whole before end, which cuts the track:
// how many there are and the bytes they take, with the count field (0 where the first
// header is cut); false where a fault shows before the cut.
bool whole_sectors(const uint8_t* data, int32_t start, int32_t end, Plan& plan) {
    plan.whole = plan.count = 0;
    plan.whole_size = 0;
    if (int64_t{start} + D88_SECTOR_HEADER_SIZE > end) return true;
    plan.count = read_le16(data + start + offset::sector_count);
    int64_t position = start;
    for (plan.whole = 0; plan.whole < plan.count; ++plan.whole) {
        if (position + D88_SECTOR_HEADER_SIZE > end) break;
        const auto data_size = static_cast<int16_t>(read_le16(data + position + offset::data_size));
        if (data_size < 0) return false;
        if (position + D88_SECTOR_HEADER_SIZE + data_size > end) break;
        position += D88_SECTOR_HEADER_SIZE + data_size;
    }
    plan.whole_size = position - start;
    return true;
}

// The header's fields and the table's entries, each given a fate before any track is
// measured; false for a fault that no repair covers.
bool plan_table(const uint8_t* data, int32_t length, Plan& plan) {
    const uint8_t protect = data[offset::write_protect];
    if (protect != D88_WRITABLE && protect != D88_WRITE_PROTECTED) return false;
    const uint8_t media = data[offset::media_type];
    if (!strict_media(media) && !is_lenient_media(media)) return false;
    plan.media = !strict_media(media);

    const int32_t declared = read_le32(data + offset::disk_size);
    plan.declared = declared;
    const bool size_valid = plan.trust_size && declared >= D88_SHORT_HEADER_SIZE && declared <= length;
    plan.cut = declared > length;
    const int32_t bound = size_valid ? declared : length;  // where a track may begin

    const int entries = bound < D88_HEADER_SIZE ? kShortTableEntries : D88_MAX_TRACKS;
    for (int i = 0; i < entries; ++i)
        plan.offsets[i] = read_le32(data + offset::track_entry(static_cast<size_t>(i)));
    const bool short_form = std::find(plan.offsets, plan.offsets + kShortTableEntries,
                                      D88_SHORT_HEADER_SIZE) != plan.offsets + kShortTableEntries;
    if (short_form) std::fill(plan.offsets + kShortTableEntries, plan.offsets + D88_MAX_TRACKS, 0);

    for (int i = 0; i < D88_MAX_TRACKS; ++i) {
        const int32_t e = plan.offsets[i];
        Fate& fate = plan.fate[i];
        if (e == 0)
            fate = Fate::none;
        else if (e < 0)  // beyond 2 GiB, as the unsigned value it was meant to be
            fate = Fate::past_end;
        else if (e == D88_SHORT_HEADER_SIZE && short_form && i < kShortTableEntries)
            fate = e < bound ? Fate::candidate : Fate::past_end;
        else if (e < D88_HEADER_SIZE)
            fate = Fate::in_header;
        else if (e < bound)
            fate = Fate::candidate;
        else if (plan.cut && e < declared)
            fate = Fate::cut;
        else if (e == declared)
            fate = Fate::at_end;
        else
            fate = Fate::past_end;
    }
    plan.tracks_end = short_form || entries == kShortTableEntries ? D88_SHORT_HEADER_SIZE : D88_HEADER_SIZE;
    return true;
}

// Whether a header that begins a disk stands at, which is not the file's end.
bool disk_at(const uint8_t* data, int32_t length, int64_t at) {
    const int64_t left = length - at;
    return (left >= D88_HEADER_SIZE || left == D88_SHORT_HEADER_SIZE) && begins_disk(data + at, left, true);
}

// The candidates in ascending order of offset: each measured within the file, a track
// where it reads whole and begins at or after the sectors of the tracks before it;
// inside them, not where one of their sectors begins, it is no track. No track runs
// into a disk that follows: with a header that begins one at the disk-size field,
// the tracks are measured within the field; where the tracks decide the disk's end, a
// candidate past a header that begins one, where the tracks before it end, is past
// the disk's end. False for a fault that no repair covers.
bool plan_tracks(const uint8_t* data, int32_t length, Plan& plan) {
    int order[D88_MAX_TRACKS];
    int n = 0;
    for (int i = 0; i < D88_MAX_TRACKS; ++i)
        if (plan.fate[i] == Fate::candidate) order[n++] = i;
    std::stable_sort(order, order + n, [&](int a, int b) { return plan.offsets[a] < plan.offsets[b]; });

    const bool sized = plan.trust_size && plan.declared >= D88_SHORT_HEADER_SIZE;  // cut short, or whole
    const int32_t reach = plan.next_disk ? plan.declared : length;
    int last = -1;        // the slot of the last track, in offset order
    int64_t covered = 0;  // where its sectors end
    for (int k = 0; k < n; ++k) {
        const int i = order[k];
        const int32_t e = plan.offsets[i];
        if (last >= 0 && e == plan.offsets[last]) {  // a track that slots share
            plan.fate[i] = Fate::track;
            continue;
        }
        if (!sized && last >= 0 && e >= covered && disk_at(data, length, covered)) {
            for (int rest = k; rest < n; ++rest) plan.fate[order[rest]] = Fate::past_end;
            break;
        }
        if (last >= 0 && e < covered) {
            if (at_a_sector(data, plan.offsets[last], e)) return false;  // a track's count may be wrong
            plan.fate[i] = Fate::inside;
            plan.inside_of[i] = last;
            continue;
        }
        const int64_t size = measure_track(data, e, reach);
        if (size == kRunsPast && plan.cut) {
            plan.fate[i] = Fate::cut;
            continue;
        }
        // The last track cut by the file's end, where the disk-size field does not say
        // the disk runs further: its whole sectors.
        if (size == kRunsPast && k + 1 == n && whole_sectors(data, e, length, plan)) {
            plan.fate[i] = Fate::truncated;
            plan.truncated = i;
            plan.length = length;
            plan.tracks_end = static_cast<int32_t>(std::max<int64_t>(plan.tracks_end, e + plan.whole_size));
            continue;
        }
        if (size < 0) return false;
        plan.fate[i] = Fate::track;
        last = i;
        covered = e + std::max<int64_t>(size, D88_SECTOR_HEADER_SIZE);  // an empty slot's header
        plan.tracks_end = static_cast<int32_t>(std::max<int64_t>(plan.tracks_end, covered));
    }
    return true;
}

// The disk's end, the entries at it, and whether the entries dropped all follow the
// table's last track; false where one does not.
bool plan_end(int32_t length, Plan& plan) {
    const int32_t declared = plan.declared;
    const bool size_valid = plan.trust_size && declared >= D88_SHORT_HEADER_SIZE && declared <= length;
    if (size_valid && declared >= plan.tracks_end) {
        plan.end = declared;
    } else if (plan.cut) {
        plan.end = length;
    } else {
        plan.end = plan.tracks_end;
        plan.size = true;
    }
    int last_track = -1;
    for (int i = 0; i < D88_MAX_TRACKS; ++i) {
        if (plan.fate[i] == Fate::past_end && plan.offsets[i] == plan.end) plan.fate[i] = Fate::at_end;
        if (plan.fate[i] == Fate::track || plan.fate[i] == Fate::truncated) last_track = i;
    }
    for (int i = 0; i <= last_track; ++i) {
        const Fate f = plan.fate[i];
        if (f == Fate::past_end || f == Fate::in_header || f == Fate::inside) return false;
    }
    for (int i = 0; i < D88_MAX_TRACKS; ++i)
        if (plan.fate[i] != Fate::none && plan.fate[i] != Fate::track) ++plan.repairs;
    if (plan.media || plan.size || plan.cut) ++plan.repairs;
    return true;
}

void say_repairs(const Plan& plan, int media, const char* name) {
    if (plan.media)
        say(warning(D88_ERROR_FORMAT), "repair: [%s] disk type = 0x%02X: read as %s\n", name, media,
            get_d88_media_name(media));
    for (int i = 0; i < D88_MAX_TRACKS; ++i) {
        const int32_t e = plan.offsets[i];
        switch (plan.fate[i]) {
            case Fate::at_end: {
                int last = i;  // a run of slots at the disk's end is one line
                while (last + 1 < D88_MAX_TRACKS && plan.fate[last + 1] == Fate::at_end &&
                       plan.offsets[last + 1] == e)
                    ++last;
                if (last == i)
                    say(warning(D88_ERROR_FORMAT),
                        "repair: [%s] table entry %d = 0x%08X, the disk's end: read as an empty slot\n", name,
                        i, hex32(e));
                else
                    say(warning(D88_ERROR_FORMAT),
                        "repair: [%s] table entries %d to %d = 0x%08X, the disk's end: read as empty slots\n",
                        name, i, last, hex32(e));
                i = last;
                break;
            }
            // An entry that names no track: a value the table holds, not a track lost.
            case Fate::past_end:
                say(warning(D88_ERROR_FORMAT),
                    "repair: [%s] table entry %d = 0x%08X names no track: ignored (it points past the disk's "
                    "end)\n",
                    name, i, hex32(e));
                break;
            case Fate::in_header:
                say(warning(D88_ERROR_FORMAT),
                    "repair: [%s] table entry %d = 0x%08X names no track: ignored (it points inside the "
                    "header)\n",
                    name, i, hex32(e));
                break;
            case Fate::inside:
                say(warning(D88_ERROR_FORMAT),
                    "repair: [%s] table entry %d = 0x%08X names no track: ignored (it points inside "
                    "track %d, which is kept)\n",
                    name, i, hex32(e), plan.inside_of[i]);
                break;
            case Fate::truncated:
                if (plan.whole == 0)
                    say(warning(D88_ERROR_FORMAT),
                        "repair: [%s] track %d, the file ends at 0x%08X inside its first sector: dropped\n",
                        name, i, hex32(plan.length));
                else
                    say(warning(D88_ERROR_FORMAT),
                        "repair: [%s] track %d # of sectors = %d, the file ends at 0x%08X: %d %s kept\n",
                        name, i, plan.count, hex32(plan.length), plan.whole,
                        plan.whole == 1 ? "sector" : "sectors");
                break;
            default:
                break;
        }
    }
    if (plan.cut) {
        int dropped = 0, first = -1;
        for (int i = 0; i < D88_MAX_TRACKS; ++i)
            if (plan.fate[i] == Fate::cut && dropped++ == 0) first = i;
        if (dropped == 0)
            say(warning(D88_ERROR_FORMAT),
                "repair: [%s] disk size = 0x%08X, the file ends at 0x%08X: the disk ends there\n", name,
                hex32(plan.declared), hex32(plan.end));
        else
            say(warning(D88_ERROR_FORMAT),
                "repair: [%s] disk size = 0x%08X, the file ends at 0x%08X: %d %s dropped, from track %d\n",
                name, hex32(plan.declared), hex32(plan.end), dropped, dropped == 1 ? "track" : "tracks",
                first);
    }
    if (plan.size)
        say(warning(D88_ERROR_FORMAT),
            "repair: [%s] disk size = 0x%08X, the tracks end at 0x%08X: the disk ends there\n", name,
            hex32(plan.declared), hex32(plan.end));
}

// The truncated track's whole sectors into its slot, its count theirs; false after the
// lines of a sector that does not read.
bool read_truncated(d88_disk& disk, const uint8_t* data, const Plan& plan, int64_t& total, const char* name) {
    if (plan.truncated < 0 || plan.whole == 0) return true;
    const int slot = plan.truncated;
    disk.track_offsets[slot] = plan.offsets[slot];
    total += plan.whole_size;  // within the file: no copy of another's
    SectorArray sectors(plan.whole);
    if (!sectors) {
        say_memory_exhausted();
        return false;
    }
    int64_t position = plan.offsets[slot];
    for (int32_t i = 0; i < plan.whole; ++i) {
        if (read_d88_sector_from_buffer(&sectors[i], data, static_cast<int32_t>(position), disk.disk_size) <
            0) {
            say(outer, "read sector %d error\n", i);
            say(outer, "read track %d error [%s]\n", slot, name);
            return false;
        }
        sectors[i].sectors_in_track = static_cast<uint16_t>(plan.whole);
        position += D88_SECTOR_HEADER_SIZE + sectors[i].data_size;
    }
    disk.tracks[slot] = {plan.whole, sectors.release()};
    return true;
}

bool make_plan(const uint8_t* data, int32_t length, bool trust_size, Plan& plan) {
    plan.trust_size = trust_size;
    const int32_t declared = read_le32(data + offset::disk_size);
    plan.next_disk = trust_size && declared >= D88_SHORT_HEADER_SIZE && declared < length &&
                     disk_at(data, length, declared);
    return plan_table(data, length, plan) && plan_tracks(data, length, plan) && plan_end(length, plan);
}

// Whether entries lie past the disk-size field but inside the file, each of a fate
// that keep accepts: stray values, or tracks that a wrong field leaves out.
bool past_the_size(const Plan& plan, int32_t length, bool (*keep)(Fate)) {
    const int32_t declared = plan.declared;
    if (declared < D88_SHORT_HEADER_SIZE || declared >= length) return false;
    bool any = false;
    for (int i = 0; i < D88_MAX_TRACKS; ++i) {
        const int32_t e = plan.offsets[i];
        if (e <= declared || e >= length) continue;
        if (!keep(plan.fate[i])) return false;
        any = true;
    }
    return any;
}

}  // namespace

// Entries past the disk-size field inside the file are taken for tracks, and the field
// for wrong, where every one of them then reads as a track and no header that begins
// a disk stands at the field; otherwise for stray values. A header that holds no disk
// is refused as the strict reading refuses it: the image reader ends the image there.
int d88::read_disk_lenient(d88_disk* disk, const uint8_t* data, int32_t length, int64_t& total,
                           int64_t limit) {
    if (holds_no_disk(data, length)) return read_disk_strict(disk, data, length, total, limit);
    Plan plan;
    bool planned = make_plan(data, length, true, plan);
    if (!plan.next_disk && past_the_size(plan, length, [](Fate) { return true; })) {
        Plan untrusted;
        if (make_plan(data, length, false, untrusted) &&
            past_the_size(untrusted, length, [](Fate f) { return f == Fate::track; })) {
            plan = untrusted;
            planned = true;
        }
    }
    if (!planned || plan.repairs == 0) return read_disk_strict(disk, data, length, total, limit);

    std::memset(disk, 0, sizeof *disk);
    EmptyOnFailure guard(disk);
    std::memcpy(disk->name, data + offset::name, sizeof disk->name);
    std::memcpy(disk->reserved, data + offset::reserved, sizeof disk->reserved);
    disk->write_protect = data[offset::write_protect];
    disk->media_type = data[offset::media_type];
    disk->disk_size = plan.end;
    for (int i = 0; i < D88_MAX_TRACKS; ++i)
        if (plan.fate[i] == Fate::track) disk->track_offsets[i] = plan.offsets[i];
    const PrintableName shown = printable_name(disk->name);
    say_repairs(plan, disk->media_type, shown.text);

    int32_t ends[D88_MAX_TRACKS];
    region_ends(*disk, ends);
    if (!count_copies(*disk, data, ends, total, limit, shown.text) ||
        !read_tracks(*disk, data, ends, shown.text) || !read_truncated(*disk, data, plan, total, shown.text))
        return -1;
    int tracks = 0;
    int64_t sectors = 0;
    for (const d88_track& t : disk->tracks)
        if (t.sectors) {
            ++tracks;
            sectors += t.sector_count;
        }
    say(note(D88_ERROR_NONE), "repair: [%s] %d %s, %lld %s kept\n", shown.text, tracks,
        tracks == 1 ? "track" : "tracks", static_cast<long long>(sectors),
        sectors == 1 ? "sector" : "sectors");
    guard.done();
    return 0;
}
