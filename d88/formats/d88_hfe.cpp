// HFE (revision 1, "HXCPICFE"), the bit-cell images of floppy emulators: each track of a
// disk laid out as its controller formats it (IBM System/34 in MFM, IBM 3740 in FM),
// and such tracks decoded back into sectors.
//
// The file is made of 512-byte blocks: the header in block 0, the track list (offset
// in blocks and length in bytes of each cylinder's data) from block 1, then each
// cylinder's data from a block of its own, in 512-byte blocks of 256 bytes of side 0
// followed by 256 bytes of side 1. Every byte holds eight cells, the first in time in
// its least significant bit. The cells run at twice the bit rate: MFM puts a clock
// and a data cell for each bit, and FM, at half MFM's bit rate, four (clock, nothing,
// data, nothing).
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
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
inline constexpr uint8_t kShugartDd = 0x07;    // generic Shugart, double density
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
inline constexpr uint8_t kStatusNoData = 0xF0;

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
        if (s.status != kStatusNoData && s.data) bytes += f.sync + f.mark_prefix + 1 + s.data_size + 2;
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
        id.mark(kIdMark);
        for (uint8_t b : {s.c, s.h, s.r, s.n}) id.put(b);
        id.crc(s.status == kStatusIdCrc, static_cast<uint16_t>(~id.value()));
        for (int k = 0; k < f.gap2; ++k) w.byte(f, f.gap_byte);
        if (s.status != kStatusNoData && s.data) {
            Field data(w, f);
            data.mark(s.deleted_mark || s.status == kStatusDeleted ? kDeletedMark : kDataMark);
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
    int side_bytes;  // HFE bytes of one side of one track
};

// The timing of a disk: 250 kbit/s at 300 rpm for 2D and 2DD media; for 2HD,
// 500 kbit/s, at 360 rpm unless a track holds more than 8 KB (the 1.44 MB formats).
// A drive that turns at another speed reads the same track at a bit rate in
// proportion: a 2D disk in a 360 rpm drive at 300 kbit/s.
Timing timing_of(const d88_disk& disk, int rpm) {
    Timing t{250, 300, 0};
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
    if (rpm != 0 && rpm != t.rpm) {
        t.bit_rate = t.bit_rate * rpm / t.rpm;
        t.rpm = rpm;
    }
    return t;
}

int disk_cylinders(const d88_disk& disk) {
    int cylinders = 0;
    for (int slot = 0; slot < D88_MAX_TRACKS; ++slot)
        if (disk.tracks[slot].sectors && disk.tracks[slot].sector_count > 0) cylinders = slot / 2 + 1;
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

uint8_t track_encoding(const d88_track& track) {
    return track.sectors && track.sector_count > 0 && format_of(track.sectors[0]).density ? hfe::kEncodingFm
                                                                                          : hfe::kEncodingMfm;
}

}  // namespace

bool d88::write_hfe(const d88_disk& disk, const d88_hfe_options* given, uint8_t* (*alloc)(size_t),
                    uint8_t*& block, size_t& size) {
    const d88_hfe_options options = given ? *given : d88_hfe_options{};
    const PrintableName shown = printable_name(disk.name);
    if (options.rpm != 0 && options.rpm != 300 && options.rpm != 360) {
        say(D88_ERROR_PARAMETER, "illegal parameter: rpm = %d\n", options.rpm);
        return false;
    }
    const int own = disk_cylinders(disk);
    if (own == 0) {
        say(D88_ERROR_REFUSED, "illegal data: [%s] has no sectors\n", shown.text);
        return false;
    }
    if (options.cylinders != 0 && (options.cylinders < own || options.cylinders > hfe::kMaxTracks)) {
        say(D88_ERROR_PARAMETER,
            "illegal parameter: cylinders = %d, the disk has %d and HFE holds at most %d\n",
            options.cylinders, own, hfe::kMaxTracks);
        return false;
    }
    const int cylinders = options.cylinders ? options.cylinders : own;
    const Timing timing = timing_of(disk, options.rpm);
    const int64_t side_cells = int64_t{timing.side_bytes} * 8;
    int gap3[D88_MAX_TRACKS] = {};
    for (int slot = 0; slot < D88_MAX_TRACKS; ++slot) {
        const d88_track& track = disk.tracks[slot];
        if (!track.sectors || track.sector_count <= 0) continue;
        gap3[slot] = choose_gap3(track, slot, side_cells, shown.text);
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

    // Header. The encoding is that of the disk's second track (the first, on some
    // formats, has its own), and track 0's sides name theirs where they differ.
    uint8_t* h = block;
    std::memcpy(h + hfe::signature, hfe::kSignature, sizeof hfe::kSignature);
    h[hfe::revision] = 0;
    h[hfe::tracks] = static_cast<uint8_t>(cylinders);
    h[hfe::sides] = 2;
    const uint8_t encoding = track_encoding(disk.tracks[own > 1 ? 2 : 0]);
    h[hfe::encoding] = encoding;
    write_le16(h + hfe::bit_rate, timing.bit_rate);
    write_le16(h + hfe::rpm, timing.rpm);
    h[hfe::interface_mode] = timing.bit_rate > 250 ? hfe::kIbmPcHd : hfe::kShugartDd;
    h[hfe::unused] = 0x00;
    write_le16(h + hfe::track_list, 1);
    h[hfe::write_allowed] = disk.write_protect == D88_WRITE_PROTECTED ? hfe::kNo : hfe::kYes;
    h[hfe::single_step] = options.double_step ? hfe::kNo : hfe::kYes;
    for (int side = 0; side < 2; ++side) {
        const uint8_t own_encoding = track_encoding(disk.tracks[side]);
        const size_t alternate = side == 0 ? hfe::track0_side0_alternate : hfe::track0_side1_alternate;
        const size_t value = side == 0 ? hfe::track0_side0_encoding : hfe::track0_side1_encoding;
        h[alternate] = own_encoding == encoding ? hfe::kYes : hfe::kNo;
        h[value] = own_encoding == encoding ? hfe::kYes : own_encoding;
    }

    // Track list and tracks: each side laid out in a buffer of its own, then dealt into
    // the half blocks.
    std::vector<uint8_t> side(track_blocks * hfe::kHalfBlock);
    for (int c = 0; c < cylinders; ++c) {
        const size_t first = 1 + list_blocks + track_blocks * static_cast<size_t>(c);
        write_le16(block + hfe::kBlock + 4 * static_cast<size_t>(c), static_cast<int>(first));
        write_le16(block + hfe::kBlock + 4 * static_cast<size_t>(c) + 2, 2 * timing.side_bytes);
        for (int k = 0; k < 2; ++k) {
            std::fill(side.begin(), side.end(), 0);
            const int slot = 2 * c + k;
            if (slot < D88_MAX_TRACKS && disk.tracks[slot].sectors && disk.tracks[slot].sector_count > 0)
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

// One side's cells, read at any cell position.
class Cells {
  public:
    Cells(const uint8_t* bytes, int64_t count) : bytes_(bytes), count_(count) {}
    int64_t count() const { return count_; }
    int at(int64_t i) const { return bytes_[i >> 3] >> (i & 7) & 1; }
    // The byte of a format whose first cell is at i; the track is a circle, so a field
    // that runs past the side's end goes on from its start, as under a drive's head.
    uint8_t byte(const Format& f, int64_t i) const {
        const int step = f.cells_per_byte / 8;  // cells a bit takes; its data cell is the middle one
        if (i >= count_ || i + f.cells_per_byte > count_) return byte_round(step, i);
        unsigned v = 0;
        for (int k = 0; k < 8; ++k) v = v << 1 | static_cast<unsigned>(at(i + int64_t{k} * step + step / 2));
        return static_cast<uint8_t>(v);
    }

  private:
    uint8_t byte_round(int step, int64_t i) const {
        unsigned v = 0;
        for (int k = 0; k < 8; ++k)
            v = v << 1 | static_cast<unsigned>(at((i + int64_t{k} * step + step / 2) % count_));
        return static_cast<uint8_t>(v);
    }

    const uint8_t* bytes_;
    int64_t count_;
};

// FM cells (clock and data interleaved, the first in the most significant bit) as the
// HFE cells that hold them, each followed by an empty one.
constexpr uint64_t spread(unsigned fm_cells) {
    uint64_t v = 0;
    for (int k = 15; k >= 0; --k) v = v << 2 | (uint64_t{fm_cells} >> k & 1) << 1;
    return v;
}

// The last cells before a field's first byte: three A1 syncs with their missing clock
// in MFM; in FM, a 0x00 byte (which no MFM stream holds) and the mark with clock C7.
inline constexpr uint64_t kMfmSyncCells = 0x448944894489;
inline constexpr uint64_t kMfmSyncMask = 0xFFFFFFFFFFFF;
inline constexpr uint64_t kFmZero = spread(0xAAAA) << 32;
inline constexpr uint64_t kFmIdCells = kFmZero | spread(0xF57E);       // FE
inline constexpr uint64_t kFmDataCells = kFmZero | spread(0xF56F);     // FB
inline constexpr uint64_t kFmDeletedCells = kFmZero | spread(0xF56A);  // F8

// A mark found on a side: the cell where its field's first byte starts, the field's
// encoding, and the mark.
struct Mark {
    int64_t at;
    const Format* format;
    uint8_t mark;
};

std::vector<Mark> find_marks(const Cells& cells) {
    std::vector<Mark> marks;
    uint64_t last = 0;  // the cells up to i, cell i in bit 0
    for (int64_t i = 0; i < cells.count(); ++i) {
        last = last << 1 | static_cast<uint64_t>(cells.at(i));
        if ((last & kMfmSyncMask) == kMfmSyncCells && i + 17 <= cells.count()) {
            const uint8_t mark = cells.byte(kMfm, i + 1);
            if (mark == kIdMark || mark == kDataMark || mark == kDeletedMark)
                marks.push_back({i + 17, &kMfm, mark});
        } else if (last == kFmIdCells) {
            marks.push_back({i + 1, &kFm, kIdMark});
        } else if (last == kFmDataCells) {
            marks.push_back({i + 1, &kFm, kDataMark});
        } else if (last == kFmDeletedCells) {
            marks.push_back({i + 1, &kFm, kDeletedMark});
        }
    }
    return marks;
}

// The bytes of the field at a mark into out: count bytes, read round the track.
int32_t field_bytes(const Cells& cells, const Mark& m, uint8_t* out, int32_t count) {
    for (int32_t n = 0; n < count; ++n)
        out[n] = cells.byte(*m.format, m.at + int64_t{n} * m.format->cells_per_byte);
    return count;
}

uint16_t mark_crc(const Mark& m) {
    uint16_t crc = kCrcSeed;
    for (int i = 0; i < m.format->mark_prefix; ++i) crc = crc_byte(crc, kMfmSync);
    return crc_byte(crc, m.mark);
}

// The data field at data for a sector of size code n: its bytes, up to the mark
// after it (or the side's end), and whether its CRC holds. The data is 128 << n bytes,
// or longer where the CRC holds only further on.
bool read_data(const Cells& cells, const Mark& data, int64_t end, int n, d88_sector& s) {
    const int32_t size = 128 << (n < 7 ? n : 7);
    const int64_t room = std::max<int64_t>((end - data.at) / data.format->cells_per_byte, 0);
    const auto want = static_cast<int32_t>(std::min<int64_t>(std::max<int64_t>(room, size + 2), 0x7FFF));
    std::vector<uint8_t> bytes(static_cast<size_t>(want));
    const int32_t have = field_bytes(cells, data, bytes.data(), want);
    uint16_t crc = mark_crc(data);
    int32_t length = -1;
    for (int32_t i = 0; i < have && length < 0; ++i) {
        crc = crc_byte(crc, bytes[static_cast<size_t>(i)]);
        if (i + 1 >= size + 2 && crc == 0) length = i + 1 - 2;
    }
    const bool ok = length >= 0;
    if (!ok) length = std::min(size, have);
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

// The sectors of one side, in the order of their ID fields; false after a line.
bool decode_side(const Cells& cells, d88_track& track, int slot, const char* name, Bound& bound) {
    const std::vector<Mark> marks = find_marks(cells);
    const auto ids =
        std::count_if(marks.begin(), marks.end(), [](const Mark& m) { return m.mark == kIdMark; });
    if (ids == 0) return true;
    if (slot >= D88_MAX_TRACKS) {
        say(D88_ERROR_REFUSED, "illegal data: [%s] track %d, past the %d tracks a D88 disk holds\n", name,
            slot, D88_MAX_TRACKS);
        return false;
    }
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
        if (id.mark != kIdMark) continue;
        d88_sector& s = sectors[index++];
        uint8_t f[6] = {};
        const int32_t got = field_bytes(cells, id, f, 6);
        s.c = f[0];
        s.h = f[1];
        s.r = f[2];
        s.n = f[3];
        s.density = id.format->density;
        s.sectors_in_track = static_cast<uint16_t>(count);
        uint16_t crc = mark_crc(id);
        for (int32_t i = 0; i < got; ++i) crc = crc_byte(crc, f[i]);
        const bool id_ok = got == 6 && crc == 0;
        // Its data field is the next mark, unless that is another ID; the data ends
        // before the sync run of the mark after it.
        bound.total += D88_SECTOR_HEADER_SIZE;  // counted above
        if (k + 1 == marks.size() || marks[k + 1].mark == kIdMark) {
            s.status = id_ok ? kStatusNoData : kStatusIdCrc;
            continue;
        }
        const Mark& data = marks[k + 1];
        const int64_t end =
            k + 2 < marks.size()
                ? marks[k + 2].at - int64_t{marks[k + 2].format->cells_per_byte} *
                                        (marks[k + 2].format->sync + marks[k + 2].format->mark_prefix + 1)
                : cells.count();
        if (!read_data(cells, data, end, s.n, s)) {
            say_memory_exhausted();
            return false;
        }
        if (!bound.add(s.data_size, slot, name)) return false;
        if (data.mark == kDeletedMark) s.deleted_mark = kStatusDeleted;
        if (!id_ok)
            s.status = kStatusIdCrc;
        else if (s.status == 0 && s.deleted_mark)
            s.status = kStatusDeleted;
    }
    track.sector_count = count;
    track.sectors = sectors.release();
    return true;
}

}  // namespace

d88_disk* d88::read_hfe(const char* name, const uint8_t* data, int32_t length) {
    const auto size = static_cast<size_t>(length);
    if (size < hfe::kBlock || std::memcmp(data, hfe::kSignature, sizeof hfe::kSignature) != 0) {
        say(D88_ERROR_FORMAT, "illegal data: not an HFE file\n");
        return nullptr;
    }
    if (data[hfe::revision] != 0) {
        say(D88_ERROR_FORMAT, "illegal data: HFE revision = %d\n", data[hfe::revision]);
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
    DiskPtr disk = new_named_disk(name);
    if (!disk) return nullptr;
    const PrintableName shown = printable_name(disk->name);
    disk->write_protect = data[hfe::write_allowed] == hfe::kNo ? D88_WRITE_PROTECTED : D88_WRITABLE;
    std::vector<uint8_t> side;
    Bound bound{D88_HEADER_SIZE, 2 * int64_t{length}};
    int last_cylinder = -1;
    for (int c = 0; c < tracks; ++c) {
        const uint8_t* entry = data + list + 4 * static_cast<size_t>(c);
        const size_t offset = size_t{static_cast<uint16_t>(read_le16(entry))} * hfe::kBlock;
        // Each side holds half the track's bytes, 256 of each block.
        const size_t side_bytes = static_cast<uint16_t>(read_le16(entry + 2)) / size_t{2};
        const size_t blocks = (side_bytes + hfe::kHalfBlock - 1) / hfe::kHalfBlock;
        if (offset > size || blocks * hfe::kBlock > size - offset) {
            say(D88_ERROR_FORMAT, "illegal data: HFE track %d at 0x%08X, 0x%04X bytes\n", c,
                hex32(static_cast<int64_t>(offset)), static_cast<unsigned>(2 * side_bytes));
            return nullptr;
        }
        side.resize(blocks * hfe::kHalfBlock);
        for (int k = 0; k < sides; ++k) {
            for (size_t b = 0; b < blocks; ++b)
                std::memcpy(side.data() + hfe::kHalfBlock * b,
                            data + offset + hfe::kBlock * b + hfe::kHalfBlock * static_cast<size_t>(k),
                            hfe::kHalfBlock);
            const int slot = 2 * c + k;
            d88_track unused{};
            d88_track& track = slot < D88_MAX_TRACKS ? disk->tracks[slot] : unused;
            if (!decode_side(Cells(side.data(), static_cast<int64_t>(side_bytes) * 8), track, slot,
                             shown.text, bound))
                return nullptr;
            if (track.sectors) last_cylinder = c;
        }
    }
    if (last_cylinder < 0) {  // as an unformatted disk is refused as HFE
        say(D88_ERROR_FORMAT, "illegal data: [%s] has no sectors\n", shown.text);
        return nullptr;
    }
    // 2HD at the high bit rate; otherwise 2D where no sector lies past the 42
    // cylinders of a 48 tpi drive, and 2DD where one does.
    const int bit_rate = read_le16(data + hfe::bit_rate);
    disk->media_type = bit_rate > 375 ? D88_MEDIA_2HD : last_cylinder < 42 ? D88_MEDIA_2D : D88_MEDIA_2DD;
    disk->disk_size = get_d88_disk_size(disk.get());
    return disk.release();
}

// ---------------------------------------------------------------------------
// Buffers

int write_d88_disk_to_hfe_buffer(const d88_disk* disk, const d88_hfe_options* options, uint8_t** buffer,
                                 int32_t* size) {
    const Call call;
    if (!disk || !buffer || !size) {
        say(D88_ERROR_PARAMETER, "write_d88_disk_to_hfe_buffer: illegal parameter\n");
        return -1;
    }
    *buffer = nullptr;
    uint8_t* block = nullptr;
    size_t bytes = 0;
    const auto alloc = [](size_t n) { return static_cast<uint8_t*>(alloc_bytes(n)); };
    if (!write_hfe(*disk, options, alloc, block, bytes)) return -1;
    *buffer = block;
    *size = static_cast<int32_t>(bytes);
    return 0;
}

d88_disk* read_d88_disk_from_hfe_buffer(const char* name, const uint8_t* data, int32_t length) {
    const Call call;
    if ((!data && length != 0) || length < 0) {
        say(D88_ERROR_PARAMETER, "read_d88_disk_from_hfe_buffer: illegal parameter\n");
        return nullptr;
    }
    return read_hfe(name, data, length);
}
