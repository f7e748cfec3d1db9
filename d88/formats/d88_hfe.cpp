// HFE files, the bit-cell images of floppy emulators: each track of a disk laid out as
// its controller formats it (IBM System/34 in MFM, IBM 3740 in FM), and such tracks
// decoded back into sectors.
//
// The file is made of 512-byte blocks: the header in block 0 ("HXCPICFE", revisions 0
// and 1, or "HXCHFEV3", whose tracks may hold opcodes among their cells), the track
// list (offset in blocks and length in bytes of each cylinder's data) from the block
// it names, then each cylinder's data from a block of its own, in 512-byte blocks of
// 256 bytes of side 0 followed by 256 bytes of side 1. Every byte holds eight cells,
// the first in time in its least significant bit. The cells run at twice the header's
// bit rate: MFM puts a clock and a data cell for each bit; FM, at half MFM's bit rate,
// is stored with each of its cells twice as long (clock, nothing, data, nothing), and
// so may MFM be, from a disk at half the header's rate.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <utility>
#include <vector>

#include "d88.h"
#include "d88_internal.h"

using namespace d88;

namespace {

// ---------------------------------------------------------------------------
// The header

namespace hfe {
inline constexpr size_t kBlock = 512;
inline constexpr size_t kHalfBlock = 256;  // one side's share of a block
inline constexpr char kSignature[8] = {'H', 'X', 'C', 'P', 'I', 'C', 'F', 'E'};
inline constexpr char kSignatureV3[8] = {'H', 'X', 'C', 'H', 'F', 'E', 'V', '3'};
inline constexpr int kLastRevision = 1;
// Field offsets of the header.
inline constexpr size_t signature = 0x00;
inline constexpr size_t revision = 0x08;
inline constexpr size_t tracks = 0x09;
inline constexpr size_t sides = 0x0A;
inline constexpr size_t encoding = 0x0B;
inline constexpr size_t bit_rate = 0x0C;  // 16-bit, kbit/s
inline constexpr size_t rpm = 0x0E;       // 16-bit
inline constexpr size_t interface_mode = 0x10;
inline constexpr size_t unused = 0x11;
inline constexpr size_t track_list = 0x12;  // 16-bit, in blocks
inline constexpr size_t write_allowed = 0x14;
inline constexpr size_t single_step = 0x15;
inline constexpr size_t track0_side0_alternate = 0x16;
inline constexpr size_t track0_side0_encoding = 0x17;
inline constexpr size_t track0_side1_alternate = 0x18;
inline constexpr size_t track0_side1_encoding = 0x19;
// Values.
inline constexpr uint8_t kEncodingMfm = 0x00;  // ISO/IBM MFM
inline constexpr uint8_t kEncodingFm = 0x02;   // ISO/IBM FM
inline constexpr uint8_t kShugartDd = 0x07;    // generic Shugart, as the Japanese machines' drives
inline constexpr uint8_t kIbmPcDd = 0x00;      // IBM PC, double density
inline constexpr uint8_t kIbmPcHd = 0x01;      // IBM PC, high density
inline constexpr uint8_t kYes = 0xFF;          // write_allowed, single_step; "unused" for alternates
inline constexpr uint8_t kNo = 0x00;
inline constexpr int kMaxTracks = 255;
}  // namespace hfe

// ---------------------------------------------------------------------------
// Track layout

// One encoding's track format: the gaps, their filler, the sync run before each mark,
// and the sync bytes that a mark begins with.
struct Format {
    uint8_t density;        // the D88 density byte of its sectors
    int cells_per_byte;     // HFE cells a byte takes
    int gap4a, gap1, gap2;  // bytes of the index gap, the gap after the index mark, between ID and data
    uint8_t gap_byte;
    int sync;         // 0x00 bytes before each mark
    int mark_prefix;  // MFM: the A1 (or C2 before the index mark) bytes that a mark begins with
};

inline constexpr Format kMfm{0x00, 16, 80, 50, 22, 0x4E, 12, 3};
inline constexpr Format kFm{0x40, 32, 40, 26, 11, 0xFF, 6, 0};

inline constexpr uint8_t kIndexMark = 0xFC;
inline constexpr uint8_t kIdMark = 0xFE;
inline constexpr uint8_t kDataMark = 0xFB;
inline constexpr uint8_t kDeletedMark = 0xF8;
inline constexpr uint8_t kMfmSync = 0xA1;       // with the clock of bit 2 missing
inline constexpr uint8_t kMfmIndexSync = 0xC2;  // with the clock of bit 3 missing
inline constexpr uint8_t kFmMarkClock = 0xC7;
inline constexpr uint8_t kFmIndexClock = 0xD7;

// The D88 status bytes that the track shows.
inline constexpr uint8_t kStatusDeleted = 0x10;
inline constexpr uint8_t kStatusIdCrc = 0xA0;
inline constexpr uint8_t kStatusDataCrc = 0xB0;
inline constexpr uint8_t kStatusNoId = 0xE0;    // no ID address mark
inline constexpr uint8_t kStatusNoData = 0xF0;  // no data address mark

// A missing mark is written as one that no controller takes: the sync it looks for,
// then the mark with its top bit lost (0x7E, 0x7B, 0x78).
inline constexpr uint8_t kLost = 0x7F;

// Gap 3 as the standard formats write it, by size code (0..3; larger codes as 3).
inline constexpr int kMfmGap3[4] = {27, 54, 84, 116};
inline constexpr int kFmGap3[4] = {27, 42, 58, 138};
inline constexpr int kMinGap3 = 1;

const Format& format_of(const d88_sector& s) { return s.density & 0x40 ? kFm : kMfm; }
int standard_gap3(const d88_sector& s) { return (s.density & 0x40 ? kFmGap3 : kMfmGap3)[s.n < 3 ? s.n : 3]; }

// CRC-CCITT: polynomial 0x1021, first bit the most significant, seed 0xFFFF.
constexpr uint16_t kCrcPolynomial = 0x1021;
constexpr uint16_t kCrcSeed = 0xFFFF;
constexpr std::array<uint16_t, 256> crc_table() {
    std::array<uint16_t, 256> t{};
    for (int i = 0; i < 256; ++i) {
        uint16_t c = static_cast<uint16_t>(i << 8);
        for (int k = 0; k < 8; ++k)
            c = static_cast<uint16_t>(c & 0x8000 ? (c << 1) ^ kCrcPolynomial : c << 1);
        t[static_cast<size_t>(i)] = c;
    }
    return t;
}
constexpr std::array<uint16_t, 256> kCrcTable = crc_table();
inline uint16_t crc_byte(uint16_t crc, uint8_t b) {
    return static_cast<uint16_t>(crc << 8 ^ kCrcTable[(crc >> 8 ^ b) & 0xFF]);
}

// Cells of one side written in order, least significant bit of each byte first.
class CellWriter {
  public:
    explicit CellWriter(uint8_t* bytes) : bytes_(bytes) {}
    int64_t cells() const { return cells_; }

    // An MFM byte; the clock cell of bit missing_clock (7 is the first bit) is left out.
    void mfm(uint8_t b, int missing_clock = -1) {
        for (int bit = 7; bit >= 0; --bit) {
            const int d = b >> bit & 1;
            put(bit != missing_clock && d == 0 && last_ == 0);
            put(d);
            last_ = d;
        }
    }
    // An FM byte with its clock pattern, each cell followed by an empty one.
    void fm(uint8_t b, uint8_t clock = 0xFF) {
        for (int bit = 7; bit >= 0; --bit) {
            put(clock >> bit & 1);
            put(0);
            put(b >> bit & 1);
            put(0);
            last_ = b >> bit & 1;
        }
    }
    void byte(const Format& f, uint8_t b) { &f == &kFm ? fm(b) : mfm(b); }

  private:
    void put(int cell) {
        if (cell) bytes_[cells_ >> 3] |= static_cast<uint8_t>(1u << (cells_ & 7));
        ++cells_;
    }
    uint8_t* bytes_;
    int64_t cells_ = 0;
    int last_ = 0;
};

// Bytes of a field with its CRC, which the writer keeps as it goes.
class Field {
  public:
    Field(CellWriter& w, const Format& f) : w_(w), f_(f) {}
    // The sync run and the mark, which the CRC covers from the first A1 on.
    void mark(uint8_t mark) {
        for (int i = 0; i < f_.sync; ++i) w_.byte(f_, 0x00);
        crc_ = kCrcSeed;
        if (&f_ == &kFm) {
            w_.fm(mark, kFmMarkClock);
        } else {
            for (int i = 0; i < f_.mark_prefix; ++i) {
                w_.mfm(kMfmSync, 2);
                crc_ = crc_byte(crc_, kMfmSync);
            }
            w_.mfm(mark);
        }
        crc_ = crc_byte(crc_, mark);
    }
    void put(uint8_t b) {
        w_.byte(f_, b);
        crc_ = crc_byte(crc_, b);
    }
    uint16_t value() const { return crc_; }
    // The CRC, or where the D88 says the field failed it, the value given.
    void crc(bool wrong, uint16_t wrong_value = 0) {
        const uint16_t c = wrong ? wrong_value : crc_;
        w_.byte(f_, static_cast<uint8_t>(c >> 8));
        w_.byte(f_, static_cast<uint8_t>(c));
    }

  private:
    CellWriter& w_;
    const Format& f_;
    uint16_t crc_ = kCrcSeed;
};

// Cells a track takes with gap 3 of gap3 bytes, up to the end of its last sector's gap 3.
int64_t track_cells(const d88_track& track, int gap3) {
    const Format& first = format_of(track.sectors[0]);
    int64_t cells =
        int64_t{first.cells_per_byte} * (first.gap4a + first.sync + first.mark_prefix + 1 + first.gap1);
    for (int32_t i = 0; i < track.sector_count; ++i) {
        const d88_sector& s = track.sectors[i];
        const Format& f = format_of(s);
        int64_t bytes = f.sync + f.mark_prefix + 1 + 4 + 2 + f.gap2;
        if (s.data) bytes += f.sync + f.mark_prefix + 1 + s.data_size + 2;
        cells += f.cells_per_byte * (bytes + gap3);
    }
    return cells;
}

// A wrong CRC for a data field that the reader finds wrong too: it looks past the
// field's 128 << N bytes for a longer field whose CRC holds, through the bytes that
// follow, and none of them may bring the CRC to zero. crc is the CRC after the data's
// length bytes; trailing gap bytes follow the two of the CRC.
uint16_t lasting_wrong_crc(uint16_t crc, int64_t length, int32_t size, int64_t trailing, uint8_t gap) {
    const int64_t scanned = std::min<int64_t>(length + 2 + std::max<int64_t>(trailing, 0), 0x7FFF);
    for (unsigned flip = 0xFFFF; flip > 0; --flip) {
        const auto wrong = static_cast<uint16_t>(crc ^ flip);
        uint16_t r = crc_byte(crc_byte(crc, static_cast<uint8_t>(wrong >> 8)), static_cast<uint8_t>(wrong));
        bool lasts = !(length + 2 >= size + 2 && r == 0);
        for (int64_t at = length + 3; lasts && at <= scanned; ++at) {
            r = crc_byte(r, gap);
            lasts = !(at >= size + 2 && r == 0);
        }
        if (lasts) return wrong;
    }
    return static_cast<uint16_t>(~crc);
}

// The track's cells into bytes, which hold side_cells; visible_cells of them are the
// side's in the file.
void lay_out_track(const d88_track& track, int gap3, uint8_t* bytes, int64_t side_cells,
                   int64_t visible_cells) {
    CellWriter w(bytes);
    const Format& first = format_of(track.sectors[0]);
    for (int i = 0; i < first.gap4a; ++i) w.byte(first, first.gap_byte);
    for (int i = 0; i < first.sync; ++i) w.byte(first, 0x00);
    if (&first == &kFm) {
        w.fm(kIndexMark, kFmIndexClock);
    } else {
        for (int i = 0; i < first.mark_prefix; ++i) w.mfm(kMfmIndexSync, 3);
        w.mfm(kIndexMark);
    }
    for (int i = 0; i < first.gap1; ++i) w.byte(first, first.gap_byte);
    const Format* last = &first;
    for (int32_t i = 0; i < track.sector_count; ++i) {
        const d88_sector& s = track.sectors[i];
        const Format& f = format_of(s);
        last = &f;
        Field id(w, f);
        id.mark(s.status == kStatusNoId ? kIdMark & kLost : kIdMark);
        for (uint8_t b : {s.c, s.h, s.r, s.n}) id.put(b);
        id.crc(s.status == kStatusIdCrc, static_cast<uint16_t>(~id.value()));
        for (int k = 0; k < f.gap2; ++k) w.byte(f, f.gap_byte);
        // A sector without data is an ID field alone; with status 0xF0, data follows
        // behind a mark that a controller cannot find.
        if (s.data) {
            Field data(w, f);
            const uint8_t mark = s.deleted_mark || s.status == kStatusDeleted ? kDeletedMark : kDataMark;
            data.mark(s.status == kStatusNoData ? mark & kLost : mark);
            for (int16_t k = 0; k < s.data_size; ++k) data.put(s.data[k]);
            // What follows the CRC up to the next field's sync, or to the side's end.
            const int64_t trailing =
                i + 1 < track.sector_count ? gap3 : (visible_cells - w.cells()) / f.cells_per_byte - 2;
            const bool wrong = s.status == kStatusDataCrc;
            data.crc(wrong, wrong ? lasting_wrong_crc(data.value(), s.data_size, 128 << (s.n < 7 ? s.n : 7),
                                                      trailing, f.gap_byte)
                                  : 0);
        }
        for (int k = 0; k < gap3; ++k) w.byte(f, f.gap_byte);
    }
    while (w.cells() + last->cells_per_byte <= side_cells) w.byte(*last, last->gap_byte);
}

// An unformatted track: the MFM gap filler alone, which holds no mark.
void lay_out_blank(uint8_t* bytes, int64_t side_cells) {
    CellWriter w(bytes);
    while (w.cells() + kMfm.cells_per_byte <= side_cells) w.mfm(kMfm.gap_byte);
}

// ---------------------------------------------------------------------------
// The writer

struct Timing {
    int bit_rate;  // kbit/s
    int rpm;
    int side_bytes;                 // HFE bytes of one side of one track
    int media_bit_rate, media_rpm;  // the media's own
};

// The timing of a disk: 250 kbit/s at 300 rpm for 2D and 2DD media; for 2HD,
// 500 kbit/s, at 360 rpm unless a track holds more than 8 KB (the 1.44 MB formats).
// A drive that turns at another speed reads the same track at a bit rate in
// proportion: a 2D disk in a 360 rpm drive at 300 kbit/s.
Timing timing_of(const d88_disk& disk, int rpm) {
    Timing t{250, 300, 0, 0, 0};
    if (disk.media_type == D88_MEDIA_2HD) {
        t.bit_rate = 500;
        t.rpm = 360;
        for (const d88_track& track : disk.tracks) {
            int64_t bytes = 0;
            for (int32_t i = 0; track.sectors && i < track.sector_count; ++i)
                bytes += 128 << (track.sectors[i].n & 7);
            if (bytes > 8192) t.rpm = 300;
        }
    }
    // Two cells a bit, eight cells a byte: bit_rate * 1000 * 60 / rpm * 2 / 8.
    t.side_bytes = t.bit_rate * 15000 / t.rpm;
    t.media_bit_rate = t.bit_rate;
    t.media_rpm = t.rpm;
    if (rpm != 0 && rpm != t.rpm) {
        t.bit_rate = t.bit_rate * rpm / t.rpm;
        t.rpm = rpm;
    }
    return t;
}

// The rates of a floppy controller's data separator, MFM's (FM's are half).
bool controller_reads(int bit_rate) { return bit_rate == 250 || bit_rate == 300 || bit_rate == 500; }

// The sides of the file: one for the media of one side, unless the settings say.
int sides_of(const d88_disk& disk, const d88_hfe_settings& settings) {
    if (settings.sides != 0) return settings.sides;
    return disk.media_type == D88_MEDIA_1D || disk.media_type == D88_MEDIA_1DD ? 1 : 2;
}

// The slot that side k of cylinder c holds: one side has a slot a cylinder, two have
// cylinder x 2 + side; -1 for no slot.
int slot_of(int sides, int c, int k) {
    const int slot = sides == 1 ? (k == 0 ? c : -1) : 2 * c + k;
    return slot < D88_MAX_TRACKS ? slot : -1;
}

bool has_track(const d88_disk& disk, int slot) {
    return slot >= 0 && disk.tracks[slot].sectors && disk.tracks[slot].sector_count > 0;
}

int disk_cylinders(const d88_disk& disk, int sides) {
    int cylinders = 0;
    for (int slot = 0; slot < D88_MAX_TRACKS; ++slot)
        if (has_track(disk, slot)) cylinders = slot / sides + 1;
    return cylinders;
}

// A track's gap 3: the standard one where the track fits with it, else the longest
// that fits; -1 after the line that says the track does not fit at all.
int choose_gap3(const d88_track& track, int slot, int64_t side_cells, const char* name) {
    int standard = 0;
    for (int32_t i = 0; i < track.sector_count; ++i)
        standard =
            i == 0 ? standard_gap3(track.sectors[i]) : std::min(standard, standard_gap3(track.sectors[i]));
    if (track_cells(track, standard) <= side_cells) return standard;
    const int64_t bare = track_cells(track, 0);
    int64_t per_gap_byte = 0;  // cells that one more byte of every gap 3 costs
    for (int32_t i = 0; i < track.sector_count; ++i)
        per_gap_byte += format_of(track.sectors[i]).cells_per_byte;
    const int64_t gap3 = bare > side_cells ? -1 : (side_cells - bare) / per_gap_byte;
    if (gap3 < kMinGap3) {
        say(D88_ERROR_REFUSED,
            "illegal data: [%s] track %d needs %lld bytes of HFE track, one revolution holds %lld\n", name,
            slot, static_cast<long long>(track_cells(track, kMinGap3) / 8),
            static_cast<long long>(side_cells / 8));
        return -1;
    }
    say(note(D88_ERROR_NONE), "[%s] track %d: gap 3 = %d bytes, shorter than the standard %d\n", name, slot,
        static_cast<int>(gap3), standard);
    return static_cast<int>(gap3);
}

uint8_t track_encoding(const d88_disk& disk, int slot) {
    return has_track(disk, slot) && format_of(disk.tracks[slot].sectors[0]).density ? hfe::kEncodingFm
                                                                                    : hfe::kEncodingMfm;
}

// The interface mode: a generic Shugart drive, as the Japanese machines' drives of
// every density are; an IBM PC drive of high density where the disk turns faster
// than a double-density one reads.
uint8_t interface_of(const d88_hfe_settings& settings, int bit_rate) {
    if (settings.interface_mode != D88_HFE_IBM_PC) return hfe::kShugartDd;
    return bit_rate > 250 ? hfe::kIbmPcHd : hfe::kIbmPcDd;
}

// The settings' values that no disk makes right; false after the line.
bool settings_taken(const d88_hfe_settings& settings) {
    if (settings.rpm != 0 && settings.rpm != 300 && settings.rpm != 360) {
        say(D88_ERROR_PARAMETER, "illegal parameter: rpm = %d\n", settings.rpm);
        return false;
    }
    if (settings.sides < 0 || settings.sides > 2) {
        say(D88_ERROR_PARAMETER, "illegal parameter: sides = %d\n", settings.sides);
        return false;
    }
    if (settings.interface_mode != D88_HFE_SHUGART && settings.interface_mode != D88_HFE_IBM_PC) {
        say(D88_ERROR_PARAMETER, "illegal parameter: interface mode = %d\n", settings.interface_mode);
        return false;
    }
    return true;
}

}  // namespace

bool d88::hfe_settings(const d88_hfe_settings* given, const char* function, d88_hfe_settings& settings) {
    settings = d88_hfe_settings{};
    settings.size = sizeof settings;
    if (!given) return true;
    // A caller's record may be shorter (built before fields were added: they read as
    // 0) or longer (built for a later library: what this one does not know must be 0).
    const auto size = static_cast<size_t>(given->size);
    const auto* bytes = reinterpret_cast<const uint8_t*>(given);
    if (given->size < static_cast<int32_t>(sizeof given->size) || given->size > 4096 ||
        std::any_of(bytes + std::min(size, sizeof settings), bytes + size,
                    [](uint8_t b) { return b != 0; })) {
        say(D88_ERROR_PARAMETER, "%s: illegal parameter\n", function);
        return false;
    }
    std::memcpy(&settings, given, std::min(size, sizeof settings));
    settings.size = sizeof settings;
    return true;
}

d88_hfe_settings d88::hfe_settings_of(const d88_hfe_options* options) {
    d88_hfe_settings settings{};
    settings.size = sizeof settings;
    if (options) {
        settings.rpm = options->rpm;
        settings.double_step = options->double_step;
        settings.cylinders = options->cylinders;
    }
    return settings;
}

d88::HfeTiming d88::hfe_timing(const d88_disk& disk, int rpm) {
    const Timing t = timing_of(disk, rpm);
    return {t.bit_rate, t.rpm, t.media_rpm, controller_reads(t.bit_rate)};
}

bool d88::write_hfe(const d88_disk& disk, const d88_hfe_settings& settings, uint8_t* (*alloc)(size_t),
                    uint8_t*& block, size_t& size) {
    const PrintableName shown = printable_name(disk.name);
    if (!settings_taken(settings)) return false;
    const int sides = sides_of(disk, settings);
    const int own = disk_cylinders(disk, sides);
    if (own == 0) {
        say(D88_ERROR_REFUSED, "illegal data: [%s] has no sectors\n", shown.text);
        return false;
    }
    if (settings.cylinders != 0 && (settings.cylinders < own || settings.cylinders > hfe::kMaxTracks)) {
        say(D88_ERROR_PARAMETER,
            "illegal parameter: cylinders = %d, the disk has %d and HFE holds at most %d\n",
            settings.cylinders, own, hfe::kMaxTracks);
        return false;
    }
    const int cylinders = settings.cylinders ? settings.cylinders : own;
    const Timing timing = timing_of(disk, settings.rpm);
    if (!controller_reads(timing.bit_rate)) {
        if (!settings.force) {
            say(D88_ERROR_REFUSED,
                "illegal data: [%s] at %d rpm is read at %d kbit/s, which no controller reads; rpm %d fits, "
                "at %d kbit/s\n",
                shown.text, timing.rpm, timing.bit_rate, timing.media_rpm, timing.media_bit_rate);
            return false;
        }
        say(warning(D88_ERROR_REFUSED), "[%s] at %d rpm is read at %d kbit/s, which no controller reads\n",
            shown.text, timing.rpm, timing.bit_rate);
    }
    const int64_t side_cells = int64_t{timing.side_bytes} * 8;
    int gap3[D88_MAX_TRACKS] = {};
    for (int slot = 0; slot < D88_MAX_TRACKS; ++slot) {
        if (!has_track(disk, slot)) continue;
        gap3[slot] = choose_gap3(disk.tracks[slot], slot, side_cells, shown.text);
        if (gap3[slot] < 0) return false;
    }

    const size_t list_blocks = (size_t{4} * static_cast<size_t>(cylinders) + hfe::kBlock - 1) / hfe::kBlock;
    const size_t track_blocks =
        (static_cast<size_t>(timing.side_bytes) + hfe::kHalfBlock - 1) / hfe::kHalfBlock;
    size = hfe::kBlock * (1 + list_blocks + track_blocks * static_cast<size_t>(cylinders));
    block = alloc(size);
    if (!block) {
        say_memory_exhausted();
        return false;
    }
    std::memset(block, 0xFF, hfe::kBlock * (1 + list_blocks));
    std::memset(block + hfe::kBlock * (1 + list_blocks), 0, size - hfe::kBlock * (1 + list_blocks));

    // Header. The encoding is that of the disk's second cylinder (the first, on some
    // formats, has its own), and track 0's sides name theirs where they differ.
    uint8_t* h = block;
    std::memcpy(h + hfe::signature, hfe::kSignature, sizeof hfe::kSignature);
    h[hfe::revision] = 0;
    h[hfe::tracks] = static_cast<uint8_t>(cylinders);
    h[hfe::sides] = static_cast<uint8_t>(sides);
    const uint8_t encoding = track_encoding(disk, slot_of(sides, own > 1 ? 1 : 0, 0));
    h[hfe::encoding] = encoding;
    write_le16(h + hfe::bit_rate, timing.bit_rate);
    write_le16(h + hfe::rpm, timing.rpm);
    h[hfe::interface_mode] = interface_of(settings, timing.bit_rate);
    h[hfe::unused] = 0x00;
    write_le16(h + hfe::track_list, 1);
    h[hfe::write_allowed] = disk.write_protect == D88_WRITE_PROTECTED ? hfe::kNo : hfe::kYes;
    h[hfe::single_step] = settings.double_step ? hfe::kNo : hfe::kYes;
    for (int side = 0; side < 2; ++side) {
        const int slot = slot_of(sides, 0, side);
        const uint8_t own_encoding = track_encoding(disk, slot);
        const bool same = slot < 0 || own_encoding == encoding;
        h[side == 0 ? hfe::track0_side0_alternate : hfe::track0_side1_alternate] =
            same ? hfe::kYes : hfe::kNo;
        h[side == 0 ? hfe::track0_side0_encoding : hfe::track0_side1_encoding] =
            same ? hfe::kYes : own_encoding;
    }

    // Track list and tracks: each side laid out in a buffer of its own, then dealt into
    // the half blocks; a one-sided file's second halves are unformatted.
    std::vector<uint8_t> side(track_blocks * hfe::kHalfBlock);
    for (int c = 0; c < cylinders; ++c) {
        const size_t first = 1 + list_blocks + track_blocks * static_cast<size_t>(c);
        write_le16(block + hfe::kBlock + 4 * static_cast<size_t>(c), static_cast<int>(first));
        write_le16(block + hfe::kBlock + 4 * static_cast<size_t>(c) + 2, 2 * timing.side_bytes);
        for (int k = 0; k < 2; ++k) {
            std::fill(side.begin(), side.end(), 0);
            const int slot = slot_of(sides, c, k);
            if (has_track(disk, slot))
                lay_out_track(disk.tracks[slot], gap3[slot], side.data(),
                              static_cast<int64_t>(side.size()) * 8, side_cells);
            else
                lay_out_blank(side.data(), static_cast<int64_t>(side.size()) * 8);
            for (size_t b = 0; b < track_blocks; ++b)
                std::memcpy(block + hfe::kBlock * (first + b) + hfe::kHalfBlock * static_cast<size_t>(k),
                            side.data() + hfe::kHalfBlock * b, hfe::kHalfBlock);
        }
    }
    return true;
}

namespace {

// ---------------------------------------------------------------------------
// The reader

// One way a side's cells may hold a track: MFM or FM, each of its cells (a clock or a
// data cell) one HFE cell, or twice as long: an HFE cell and an empty one.
struct Coding {
    bool fm;
    int factor;  // HFE cells a cell of the encoding takes
    int cells_per_byte() const { return 16 * factor; }
    const Format& format() const { return fm ? kFm : kMfm; }
};

// The cells before a field, as a pattern of the last 128 cells (the newest in bit 0 of
// low): each cell's value where its mask bit is set.
struct Pattern {
    uint64_t low = 0, low_mask = 0, high = 0, high_mask = 0;
};

// The pattern of cells, oldest first: '1', '0', or '.' for either, each cell followed
// by factor - 1 empty ones.
constexpr Pattern pattern_of(const char* cells, int factor) {
    Pattern p;
    int n = 0;
    while (cells[n]) ++n;
    for (int i = 0; i < n * factor; ++i) {
        const char c = i % factor == 0 ? cells[i / factor] : '0';
        const int age = n * factor - 1 - i;  // 0 for the newest
        const uint64_t bit = uint64_t{1} << (age % 64);
        uint64_t& value = age < 64 ? p.low : p.high;
        uint64_t& mask = age < 64 ? p.low_mask : p.high_mask;
        if (c != '.') mask |= bit;
        if (c == '1') value |= bit;
    }
    return p;
}

// MFM: three A1 syncs with the clock of bit 2 missing, and the mark after them. FM:
// a 0x00 byte (clock FF, data 00), then the mark with clock C7, its data cells either.
inline constexpr const char* kMfmSyncCells = "010001001000100101000100100010010100010010001001";
inline constexpr const char* kFmSyncCells = "10101010101010101.1.0.0.0.1.1.1.";

struct Sync {
    Coding coding;
    Pattern cells;
};
inline constexpr Sync kSyncs[] = {
    {{false, 1}, pattern_of(kMfmSyncCells, 1)},
    {{false, 2}, pattern_of(kMfmSyncCells, 2)},
    {{true, 1}, pattern_of(kFmSyncCells, 1)},
    {{true, 2}, pattern_of(kFmSyncCells, 2)},
};

// For each value of a side's last 16 cells, the syncs (a bit each) whose pattern may
// end there: only those are compared whole.
constexpr std::array<uint8_t, 65536> sync_tails() {
    std::array<uint8_t, 65536> t{};
    for (size_t k = 0; k < std::size(kSyncs); ++k) {
        const auto mask = static_cast<size_t>(kSyncs[k].cells.low_mask & 0xFFFF);
        const auto value = static_cast<size_t>(kSyncs[k].cells.low & 0xFFFF);
        const size_t free = ~mask & 0xFFFF;
        // Every value of the free cells: the subsets of free, counted down from it.
        for (size_t sub = free;; sub = (sub - 1) & free) {
            t[value | sub] = static_cast<uint8_t>(t[value | sub] | 1u << k);
            if (sub == 0) break;
        }
    }
    return t;
}
inline constexpr std::array<uint8_t, 65536> kSyncTails = sync_tails();

// One side's cells, read at any cell position.
class Cells {
  public:
    Cells(const uint8_t* bytes, int64_t count) : bytes_(bytes), count_(count) {}
    int64_t count() const { return count_; }
    int at(int64_t i) const { return bytes_[i >> 3] >> (i & 7) & 1; }
    // The byte of a coding whose first cell is at i: each bit's data cell follows its
    // clock cell. The track is a circle, so a field that runs past the side's end goes
    // on from its start, as under a drive's head.
    uint8_t byte(const Coding& c, int64_t i) const {
        const int step = 2 * c.factor;
        unsigned v = 0;
        if (i >= 0 && i + c.cells_per_byte() <= count_) {
            for (int k = 0; k < 8; ++k)
                v = v << 1 | static_cast<unsigned>(at(i + int64_t{k} * step + c.factor));
        } else {
            for (int k = 0; k < 8; ++k)
                v = v << 1 | static_cast<unsigned>(
                                 at(((i + int64_t{k} * step + c.factor) % count_ + count_) % count_));
        }
        return static_cast<uint8_t>(v);
    }

  private:
    const uint8_t* bytes_;
    int64_t count_;
};

// A mark found on a side: the cell where its field's first byte starts, the field's
// coding, and the mark, which may have lost its top bit.
struct Mark {
    int64_t at;
    Coding coding;
    uint8_t mark;
    bool is_id() const { return (mark | 0x80) == kIdMark; }
    bool lost() const { return (mark & 0x80) == 0; }
    // Where the sync run before the mark starts.
    int64_t sync_at() const {
        const Format& f = coding.format();
        return at - int64_t{coding.cells_per_byte()} * (f.sync + f.mark_prefix + 1);
    }
};

bool is_mark(uint8_t mark) {
    const auto whole = static_cast<uint8_t>(mark | 0x80);
    return whole == kIdMark || whole == kDataMark || whole == kDeletedMark;
}

// Every mark of every coding, in the order of the side.
std::vector<Mark> find_marks(const Cells& cells) {
    std::vector<Mark> marks;
    uint64_t low = 0, high = 0;  // the last 128 cells up to i, cell i in bit 0 of low
    for (int64_t i = 0; i < cells.count(); ++i) {
        high = high << 1 | low >> 63;
        low = low << 1 | static_cast<uint64_t>(cells.at(i));
        const unsigned tails = kSyncTails[static_cast<size_t>(low & 0xFFFF)];
        if (tails == 0) continue;
        for (size_t k = 0; k < std::size(kSyncs); ++k) {
            const Sync& sync = kSyncs[k];
            const Pattern& p = sync.cells;
            if (!(tails >> k & 1) || (low & p.low_mask) != p.low || (high & p.high_mask) != p.high) continue;
            const Coding& c = sync.coding;
            // FM's mark is the pattern's last byte; MFM's follows its syncs.
            const int64_t mark_at = c.fm ? i + 1 - c.cells_per_byte() : i + 1;
            if (mark_at + c.cells_per_byte() > cells.count()) continue;
            const uint8_t mark = cells.byte(c, mark_at);
            if (is_mark(mark)) marks.push_back({mark_at + c.cells_per_byte(), c, mark});
        }
    }
    return marks;
}

// The bytes of the field at a mark into out: count bytes, read round the track.
void field_bytes(const Cells& cells, const Mark& m, uint8_t* out, int32_t count) {
    for (int32_t n = 0; n < count; ++n)
        out[n] = cells.byte(m.coding, m.at + int64_t{n} * m.coding.cells_per_byte());
}

uint16_t mark_crc(const Mark& m) {
    uint16_t crc = kCrcSeed;
    for (int i = 0; i < m.coding.format().mark_prefix; ++i) crc = crc_byte(crc, kMfmSync);
    return crc_byte(crc, m.mark);
}

// The data field at data for a sector of size code n: its bytes, up to the mark
// after it (or the side's end), and whether its CRC holds. The data is 128 << n bytes,
// or longer where the CRC holds only further on.
bool read_data(const Cells& cells, const Mark& data, int64_t end, int n, d88_sector& s) {
    const int32_t size = 128 << (n < 7 ? n : 7);
    const int64_t room = std::max<int64_t>((end - data.at) / data.coding.cells_per_byte(), 0);
    const auto want = static_cast<int32_t>(std::min<int64_t>(std::max<int64_t>(room, size + 2), 0x7FFF));
    std::vector<uint8_t> bytes(static_cast<size_t>(want));
    field_bytes(cells, data, bytes.data(), want);
    uint16_t crc = mark_crc(data);
    int32_t length = -1;
    for (int32_t i = 0; i < want && length < 0; ++i) {
        crc = crc_byte(crc, bytes[static_cast<size_t>(i)]);
        if (i + 1 >= size + 2 && crc == 0) length = i + 1 - 2;
    }
    const bool ok = length >= 0;
    if (!ok) length = std::min(size, want);
    if (length > 0) {
        s.data = static_cast<uint8_t*>(alloc_bytes(static_cast<size_t>(length)));
        if (!s.data) return false;
        std::memcpy(s.data, bytes.data(), static_cast<size_t>(length));
        s.data_size = static_cast<int16_t>(length);
    }
    s.status = ok ? 0 : kStatusDataCrc;
    return true;
}

// What the disk decoded so far comes to in the D88 layout, and the most it may: twice
// the file, as for a D88 file's copies. Cylinders may share their blocks, and each
// data field is read for at least its size code's bytes, round the track where it
// is short, so that a small file can name far more than it holds; a real one comes
// to about half its size. Counted before each side's sectors are made, and as each
// is read.
struct Bound {
    int64_t total = D88_HEADER_SIZE;
    int64_t limit;
    // Whether adding bytes keeps within the limit; false after the line that says not.
    bool add(int64_t bytes, int slot, const char* name) {
        total += bytes;
        if (total <= limit) return true;
        say(D88_ERROR_FORMAT,
            "illegal data: [%s] track %d: the disk comes to more than 0x%08X bytes, twice the HFE file's\n",
            name, slot, hex32(limit));
        return false;
    }
};

// What a side's sectors say of the disk: whether one is of high density, a bit rate
// (MFM's, or twice FM's) over what double-density drives read.
struct SideFacts {
    bool high_density = false;
};

// The sectors of one side, in the order of their ID fields, at the header's bit rate,
// within bound (named as slot's); false after the line that says why not.
bool decode_side(const Cells& cells, int bit_rate, d88_track& track, SideFacts& facts, Bound& bound, int slot,
                 const char* name) {
    const std::vector<Mark> marks = find_marks(cells);
    const auto ids = std::count_if(marks.begin(), marks.end(), [](const Mark& m) { return m.is_id(); });
    if (ids == 0) return true;
    Bound headers = bound;  // each sector's header, before the sectors are made
    if (!headers.add(int64_t{D88_SECTOR_HEADER_SIZE} * ids, slot, name)) return false;
    const auto count = static_cast<int32_t>(ids);
    SectorArray sectors(count);
    if (!sectors) {
        say_memory_exhausted();
        return false;
    }
    int32_t index = 0;
    for (size_t k = 0; k < marks.size(); ++k) {
        const Mark& id = marks[k];
        if (!id.is_id()) continue;
        d88_sector& s = sectors[index++];
        uint8_t f[6] = {};
        field_bytes(cells, id, f, 6);
        s.c = f[0];
        s.h = f[1];
        s.r = f[2];
        s.n = f[3];
        s.density = id.coding.format().density;
        s.sectors_in_track = static_cast<uint16_t>(count);
        if ((id.coding.fm ? 2 : 1) * bit_rate / id.coding.factor > 375) facts.high_density = true;
        uint16_t crc = mark_crc(id);
        for (uint8_t b : f) crc = crc_byte(crc, b);
        const uint8_t id_status = id.lost() ? kStatusNoId : crc != 0 ? kStatusIdCrc : 0;
        // Its data field is the next mark, unless that is another ID; the data ends
        // before the sync run of the mark after it.
        bound.total += D88_SECTOR_HEADER_SIZE;  // counted above
        if (k + 1 == marks.size() || marks[k + 1].is_id()) {
            s.status = id_status ? id_status : kStatusNoData;
            continue;
        }
        const Mark& data = marks[k + 1];
        const int64_t end = k + 2 < marks.size() ? marks[k + 2].sync_at() : cells.count();
        if (!read_data(cells, data, end, s.n, s)) {
            say_memory_exhausted();
            return false;
        }
        if (!bound.add(s.data_size, slot, name)) return false;
        if ((data.mark | 0x80) == kDeletedMark) s.deleted_mark = kStatusDeleted;
        if (id_status)
            s.status = id_status;
        else if (data.lost())
            s.status = kStatusNoData;
        else if (s.status == 0 && s.deleted_mark)
            s.status = kStatusDeleted;
    }
    track.sector_count = count;
    track.sectors = sectors.release();
    return true;
}

// Whether a side holds flux that may be a track: anything but one pattern of up to
// 32 cells over and over, which an unformatted side holds (no flux at all, or a gap
// byte's cells).
bool has_flux(const uint8_t* bytes, size_t count) {
    return count > 4 && !std::equal(bytes + 4, bytes + count, bytes);
}

// Whether side k of the v3 track c at offset holds cells alone: an opcode is a byte with
// four cells set at one end, which no FM or MFM cells hold (no cell is set beside a set
// one); false after the line that names the first and where it lies in the file.
bool without_opcodes(const std::vector<uint8_t>& side, size_t offset, int c, int k) {
    for (size_t at = 0; at < side.size(); ++at) {
        if ((side[at] & 0x0F) != 0x0F && (side[at] & 0xF0) != 0xF0) continue;
        const size_t in_file = offset + 2 * (at - at % hfe::kHalfBlock) +
                               hfe::kHalfBlock * static_cast<size_t>(k) + at % hfe::kHalfBlock;
        say(D88_ERROR_FORMAT,
            "illegal data: HFE v3 track %d side %d at 0x%08X: opcode 0x%02X, which this reader does not "
            "decode\n",
            c, k, hex32(static_cast<int64_t>(in_file)), side[at]);
        return false;
    }
    return true;
}

// A side's decoded track, released unless it was handed on.
struct HeldTrack {
    d88_track track{};
    HeldTrack() = default;
    HeldTrack(const HeldTrack&) = delete;
    HeldTrack& operator=(const HeldTrack&) = delete;
    ~HeldTrack() { free_sector_array(track.sectors, track.sector_count); }
};

}  // namespace

d88_disk* d88::read_hfe(const char* name, const uint8_t* data, int32_t length,
                        const d88_hfe_settings& settings) {
    const auto size = static_cast<size_t>(length);
    const bool v3 =
        size >= hfe::kBlock && std::memcmp(data, hfe::kSignatureV3, sizeof hfe::kSignatureV3) == 0;
    if (size < hfe::kBlock || (!v3 && std::memcmp(data, hfe::kSignature, sizeof hfe::kSignature) != 0)) {
        say(D88_ERROR_FORMAT, "illegal data: not an HFE file\n");
        return nullptr;
    }
    if (data[hfe::revision] > hfe::kLastRevision) {
        say(D88_ERROR_FORMAT, "illegal data: HFE revision = %d\n", data[hfe::revision]);
        return nullptr;
    }
    if (settings.sides < 0 || settings.sides > 2) {
        say(D88_ERROR_PARAMETER, "illegal parameter: sides = %d\n", settings.sides);
        return nullptr;
    }
    const int tracks = data[hfe::tracks], sides = data[hfe::sides];
    if (sides < 1 || sides > 2) {
        say(D88_ERROR_FORMAT, "illegal data: HFE sides = %d\n", sides);
        return nullptr;
    }
    const size_t list = size_t{static_cast<uint16_t>(read_le16(data + hfe::track_list))} * hfe::kBlock;
    if (list > size || size_t{4} * static_cast<size_t>(tracks) > size - list) {
        say(D88_ERROR_FORMAT, "illegal data: HFE track list at 0x%08X\n", hex32(static_cast<int64_t>(list)));
        return nullptr;
    }
    // One side is a slot a cylinder, two are cylinder x 2 + side, unless the settings
    // read them the other way.
    const int reading = settings.sides ? settings.sides : sides;
    const int bit_rate = static_cast<uint16_t>(read_le16(data + hfe::bit_rate));
    DiskPtr disk = new_named_disk(name);
    if (!disk) return nullptr;
    const PrintableName shown = printable_name(disk->name);
    disk->write_protect = data[hfe::write_allowed] == hfe::kNo ? D88_WRITE_PROTECTED : D88_WRITABLE;
    std::vector<uint8_t> side;
    Bound bound{D88_HEADER_SIZE, 2 * int64_t{length}};
    int last_cylinder = -1;
    SideFacts facts;
    for (int c = 0; c < tracks; ++c) {
        const uint8_t* entry = data + list + 4 * static_cast<size_t>(c);
        const size_t offset = size_t{static_cast<uint16_t>(read_le16(entry))} * hfe::kBlock;
        // Each side holds half the track's bytes, 256 of each block; the file may end
        // after the last side's last byte, its last block unpadded.
        const size_t side_bytes = static_cast<uint16_t>(read_le16(entry + 2)) / size_t{2};
        const size_t last_block = side_bytes == 0 ? 0 : (side_bytes - 1) / hfe::kHalfBlock;
        const size_t needed = side_bytes == 0 ? 0
                                              : hfe::kBlock * last_block +
                                                    hfe::kHalfBlock * static_cast<size_t>(sides - 1) +
                                                    (side_bytes - hfe::kHalfBlock * last_block);
        if (offset > size || needed > size - offset) {
            say(D88_ERROR_FORMAT, "illegal data: HFE track %d at 0x%08X, 0x%04X bytes\n", c,
                hex32(static_cast<int64_t>(offset)), static_cast<unsigned>(2 * side_bytes));
            return nullptr;
        }
        side.resize(side_bytes);
        for (int k = 0; k < sides; ++k) {
            for (size_t at = 0; at < side_bytes; at += hfe::kHalfBlock)
                std::memcpy(side.data() + at,
                            data + offset + 2 * at + hfe::kHalfBlock * static_cast<size_t>(k),
                            std::min(hfe::kHalfBlock, side_bytes - at));
            if (v3 && !without_opcodes(side, offset, c, k)) return nullptr;
            const int slot = reading == 1 ? (k == 0 ? c : -1) : 2 * c + k;
            HeldTrack decoded;
            if (!decode_side(Cells(side.data(), static_cast<int64_t>(side_bytes) * 8), bit_rate,
                             decoded.track, facts, bound, slot >= 0 ? slot : 2 * c + k, shown.text))
                return nullptr;
            if (!decoded.track.sectors) {
                if (slot >= 0 && has_flux(side.data(), side_bytes))
                    say(warning(D88_ERROR_FORMAT), "[%s] HFE track %d side %d: flux, but no sector decoded\n",
                        shown.text, c, k);
                continue;
            }
            if (slot < 0) {
                say(D88_ERROR_FORMAT,
                    "illegal data: HFE track %d side 1 holds sectors, which one side leaves out\n", c);
                return nullptr;
            }
            if (slot >= D88_MAX_TRACKS) {
                say(D88_ERROR_REFUSED, "illegal data: [%s] track %d, past the %d tracks a D88 disk holds\n",
                    shown.text, slot, D88_MAX_TRACKS);
                return nullptr;
            }
            disk->tracks[slot] = std::exchange(decoded.track, d88_track{});
            last_cylinder = c;
        }
    }
    if (last_cylinder < 0) {
        say(D88_ERROR_FORMAT,
            "illegal data: no sector decoded in the HFE file (encoding 0x%02X, %d kbit/s)\n",
            data[hfe::encoding], bit_rate);
        return nullptr;
    }
    // 2HD where a sector is of high density; otherwise 2D (or 1D, one side) where no
    // sector lies past the 42 cylinders of a 48 tpi drive, and 2DD (1DD) where one does.
    const bool wide = last_cylinder >= 42;
    disk->media_type = facts.high_density ? D88_MEDIA_2HD
                       : reading == 1     ? (wide ? D88_MEDIA_1DD : D88_MEDIA_1D)
                                          : (wide ? D88_MEDIA_2DD : D88_MEDIA_2D);
    disk->disk_size = get_d88_disk_size(disk.get());
    return disk.release();
}

// ---------------------------------------------------------------------------
// Buffers

namespace {

int write_buffer(const d88_disk& disk, const d88_hfe_settings& settings, uint8_t** buffer, int32_t* size) {
    uint8_t* block = nullptr;
    size_t bytes = 0;
    const auto alloc = [](size_t n) { return static_cast<uint8_t*>(alloc_bytes(n)); };
    if (!write_hfe(disk, settings, alloc, block, bytes)) return -1;
    *buffer = block;
    *size = static_cast<int32_t>(bytes);
    return 0;
}

}  // namespace

int write_d88_disk_to_hfe_buffer(const d88_disk* disk, const d88_hfe_options* options, uint8_t** buffer,
                                 int32_t* size) {
    const Call call;
    if (!disk || !buffer || !size) {
        say(D88_ERROR_PARAMETER, "write_d88_disk_to_hfe_buffer: illegal parameter\n");
        return -1;
    }
    *buffer = nullptr;
    return write_buffer(*disk, hfe_settings_of(options), buffer, size);
}

int write_d88_disk_to_hfe_buffer_settings(const d88_disk* disk, const d88_hfe_settings* given,
                                          uint8_t** buffer, int32_t* size) {
    const Call call;
    d88_hfe_settings settings;
    if (!disk || !buffer || !size) {
        say(D88_ERROR_PARAMETER, "write_d88_disk_to_hfe_buffer_settings: illegal parameter\n");
        return -1;
    }
    *buffer = nullptr;
    if (!hfe_settings(given, "write_d88_disk_to_hfe_buffer_settings", settings)) return -1;
    return write_buffer(*disk, settings, buffer, size);
}

d88_disk* read_d88_disk_from_hfe_buffer(const char* name, const uint8_t* data, int32_t length) {
    const Call call;
    if ((!data && length != 0) || length < 0) {
        say(D88_ERROR_PARAMETER, "read_d88_disk_from_hfe_buffer: illegal parameter\n");
        return nullptr;
    }
    return read_hfe(name, data, length, hfe_settings_of(nullptr));
}

d88_disk* read_d88_disk_from_hfe_buffer_settings(const char* name, const uint8_t* data, int32_t length,
                                                 const d88_hfe_settings* given) {
    const Call call;
    d88_hfe_settings settings;
    if ((!data && length != 0) || length < 0) {
        say(D88_ERROR_PARAMETER, "read_d88_disk_from_hfe_buffer_settings: illegal parameter\n");
        return nullptr;
    }
    if (!hfe_settings(given, "read_d88_disk_from_hfe_buffer_settings", settings)) return nullptr;
    return read_hfe(name, data, length, settings);
}
