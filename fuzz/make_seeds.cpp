// Writes the fuzz seed corpora into a folder: in images/, valid one- and multi-disk
// images, short headers, shared and descending offsets, empty slots, player disks,
// the faults that the lenient reading repairs, and headers that end a stream; in
// names/, disk names in Shift-JIS and text in UTF-8; in raw/, a type and a raw
// image's pattern, with edits of the disk it makes; in hfe/, HFE files of one
// cylinder, and of two that share one's blocks; in hfe-small/, such files a few
// blocks long; in fs/, for each file system's layout its number, then the bytes of its
// own sectors with a file and a folder; in basic/, N88-BASIC programs of every kind
// of token, an ASCII save and listings.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>

#include "builder.h"
#include "fs_layouts.h"
#include "support.h"

using namespace d88test;
namespace offset = d88::offset;

namespace {

Bytes short_header() {
    Bytes b(D88_SHORT_HEADER_SIZE);
    put32(b, offset::track_entry(0), D88_SHORT_HEADER_SIZE);
    Bytes s = sector_bytes(track_of(0, 0, 1)[0], 1);
    b.insert(b.end(), s.begin(), s.end());
    put32(b, offset::disk_size, static_cast<int>(b.size()));
    return b;
}

Bytes shared_and_empty() {
    Bytes b = standard_disk("SHARED");
    put32(b, offset::track_entry(9), D88_HEADER_SIZE);  // shares slot 0's track
    const int empty_at = static_cast<int>(b.size());
    b.resize(b.size() + D88_SECTOR_HEADER_SIZE, 0);
    put32(b, offset::track_entry(3), empty_at);
    Sector no_data;
    no_data.data.clear();
    const int last_at = static_cast<int>(b.size());
    Bytes s = sector_bytes(no_data, 1);
    b.insert(b.end(), s.begin(), s.end());
    b.resize(b.size() + 40, 0x5A);  // after the last counted sector
    put32(b, offset::track_entry(163), last_at);
    put32(b, offset::disk_size, static_cast<int>(b.size()));
    return b;
}

// The faults that the lenient reading repairs, each in a small image.
Bytes with_entry(Bytes b, int slot, int value) {
    put32(b, offset::track_entry(static_cast<size_t>(slot)), value);
    return b;
}

Bytes with_media(Bytes b, uint8_t media) {
    b[offset::media_type] = media;
    return b;
}

Bytes with_size(Bytes b, int size) {
    put32(b, offset::disk_size, size);
    return b;
}

Bytes cut_short(Bytes b, size_t by) {
    b.resize(b.size() - by);
    return b;
}

Bytes unformatted() {
    Bytes b(D88_HEADER_SIZE);
    put32(b, offset::disk_size, D88_HEADER_SIZE);
    put32(b, offset::track_entry(0), D88_HEADER_SIZE);
    return b;
}

// The HFE file of the first disk of D88 bytes.
Bytes hfe_of(const Bytes& d88) {
    d88_image image{};
    set_d88_message_handler([](const char*, void*) {}, nullptr);  // a 1D disk's repair lines
    const int count = read_d88_image_from_buffer_flags(&image, d88.data(), static_cast<int32_t>(d88.size()),
                                                       D88_READ_LENIENT);
    set_d88_message_handler(nullptr, nullptr);
    if (count < 0) std::abort();
    uint8_t* block = nullptr;
    int32_t size = 0;
    if (write_d88_disk_to_hfe_buffer(image.disks, nullptr, &block, &size) < 0) std::abort();
    Bytes hfe(block, block + size);
    free_d88_buffer(block);
    free_d88_image(&image, 0);
    return hfe;
}

// An HFE file of one cylinder cut to its first blocks (512 bytes: 256 of each side),
// for a target whose inputs are small: the header, the track list, and the blocks.
Bytes hfe_cut(const Bytes& hfe, size_t blocks) {
    Bytes cut(hfe.begin(), hfe.begin() + static_cast<std::ptrdiff_t>(512 * (2 + blocks)));
    cut[9] = 1;  // cylinders
    put16(cut, 512, 2);
    put16(cut, 514, static_cast<int>(512 * blocks));
    return cut;
}

// A track of one 128-byte sector, of record r.
std::vector<Sector> one_small_sector(uint8_t c, uint8_t h, uint8_t density) {
    Sector s;
    s.c = c;
    s.h = h;
    s.n = 0;
    s.data = Bytes(128, 0x5A);
    s.density = density;
    return {s};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::printf("usage: make_seeds FOLDER\n");
        return 1;
    }
    std::error_code ignored;
    std::filesystem::create_directories(argv[1], ignored);
    Disk descending;
    descending.track(5, track_of(5, 1, 3)).track(2, track_of(2, 0, 1)).track(0, track_of(0, 0, 2));
    Bytes exact672(D88_SHORT_HEADER_SIZE);
    put32(exact672, offset::disk_size, D88_SHORT_HEADER_SIZE);
    const std::pair<const char*, Bytes> seeds[] = {
        {"one", standard_disk()},
        {"three", concat({standard_disk("A"), standard_disk("B"), Disk().bytes()})},
        {"short-header", short_header()},
        {"exactly-672", exact672},
        {"672-then-more", concat({exact672, standard_disk("NEXT")})},
        {"descending", descending.bytes()},
        {"shared-and-empty", shared_and_empty()},
        {"garbage-tail", concat({standard_disk(), Bytes(100, 0x33)})},
        {"no-disk", Bytes(100, 0x33)},  // reads with no disk, which the writer refuses
        {"player", player_disk("PLAYER").bytes()},
        {"player-patched", player_disk("PLAYER", kPatched).bytes()},
        {"player-short-data", player_disk("PLAYER", kUnpatched, 1, 0x37).bytes()},
        {"leaked-pointer", with_entry(with_entry(standard_disk(), 162, 0x488DE896), 163, 0x7FFD)},
        {"entry-in-header", with_entry(standard_disk(), 163, 0x100)},
        {"entries-at-the-end", with_entry(with_entry(standard_disk(), 1, 0x4D0), 2, 0x4D0)},
        {"unformatted-688", concat({unformatted(), standard_disk("NEXT")})},
        {"media-1d-1dd", concat({with_media(standard_disk(), 0x30), with_media(standard_disk(), 0x40)})},
        {"cut-short", cut_short(concat({standard_disk("A"), standard_disk("B")}), 300)},
        {"size-below-tracks", concat({with_size(standard_disk("A"), 0x400), standard_disk("B")})},
        {"players",
         concat({standard_disk(), player_disk("PLAYER").bytes(), player_disk("PLAYER", kPatched).bytes()})},
        {"zeros-after", concat({standard_disk(), Bytes(2 * D88_HEADER_SIZE + 5, 0)})},
        {"size-zero", concat({with_size(standard_disk("A"), 0), standard_disk("B")})},
        {"stray-into-next", concat({with_entry(standard_disk("A"), 163, 0x4D0 + 0x2B0), standard_disk("B")})},
        {"size-past-a-refused-header",
         concat({standard_disk("A"), with_size(with_media(Bytes(D88_HEADER_SIZE), 0x77), 0x1000)})},
    };
    const std::string folder = argv[1];
    for (const char* corpus : {"/images", "/names", "/raw", "/hfe", "/fs", "/basic"})
        std::filesystem::create_directories(folder + corpus, ignored);
    for (const auto& [name, bytes] : seeds) write_file(folder + "/images/" + name, bytes);
    auto text = [](std::string_view s) { return Bytes(s.begin(), s.end()); };
    const std::pair<const char*, Bytes> names[] = {
        {"ascii", text("PLAYER          ")},
        {"katakana-sjis", text("\x83\x76\x83\x8C\x83\x43\x83\x84\x81\x5B")},
        {"half-width-sjis", text("\xCC\xDF\xDA\xB2\xD4\xB0")},
        {"c1-as-sjis", text("\xC2\x9B\x32\x4A\xC2\x9D\x30\x3B\xC2\x9C")},
        {"user-defined", text("\xF0\x40\xF9\xFC\x82")},
        {"utf8-japanese", text("\u30D7\u30EC\u30A4\u30E4\u30FC\uFF8C\uFF9F")},
        {"utf8-one-way", text("\u00A2\u00A3\u00AC\u2016\u2212\u301C")},
        {"utf8-unencodable", text("caf\u00E9 \U0001F600")},
        {"utf8-controls", text("A\tB\x1B\u0085\u202E\uE000")},
    };
    for (const auto& [name, bytes] : names) write_file(folder + "/names/" + name, bytes);
    // A type, then the pattern; the edits that follow it read as four bytes each.
    const std::pair<const char*, Bytes> raws[] = {
        {"type0", {0, 1, 2, 3, 4, 5, 6, 7}},
        {"type5-edited", {5, 0x00, 0x00, 0x02, 0x0B, 0x10, 0x03, 0x05, 0x10, 0x20, 0xFF, 0x00, 0x20}},
        {"type9-dropped", {9, 0x40, 0xFF, 0x02, 0x00}},
        {"type3-longer", {3, 0x07, 0x01, 0x08, 0x00}},
        {"type6-interleaved", {6, 0x00, 0x01, 0x02, 0x03, 0x00, 0x02, 0x02, 0x02}},
    };
    for (const auto& [name, bytes] : raws) write_file(folder + "/raw/" + name, bytes);
    // HFE files of one cylinder: MFM, FM, the marks and statuses a raw image lacks, the
    // missing marks; one of one side (1D media), one with the v3 signature.
    std::vector<Sector> fm = track_of(0, 1, 3), marked = track_of(0, 0, 4), missing = track_of(0, 0, 3);
    for (Sector& s : fm) s.density = 0x40;
    marked[0].deleted = marked[0].status = 0x10;
    marked[1].status = 0xB0;
    marked[2].status = 0xA0;
    marked[3].r = 1;
    // Two cylinders that share one cylinder's blocks, as the entries of a file that
    // names more than it holds do.
    Bytes shared = hfe_of(Disk().track(0, track_of(0, 0, 2)).track(1, track_of(0, 1, 2)).bytes());
    shared[9] = 2;
    std::copy(shared.begin() + 512, shared.begin() + 516, shared.begin() + 516);
    missing[0].status = 0xE0;
    missing[1].status = 0xF0;
    Disk one_side = Disk().track(0, track_of(0, 0, 2)).track(1, track_of(1, 0, 2));
    one_side.media_type = D88_MEDIA_1D;
    Bytes v3 = hfe_of(Disk().track(0, track_of(0, 0, 2)).bytes());
    std::memcpy(v3.data(), "HXCHFEV3", 8);
    const std::pair<const char*, Bytes> hfes[] = {
        {"mfm", hfe_of(Disk().track(0, track_of(0, 0, 2)).track(1, track_of(0, 1, 2)).bytes())},
        {"fm-side", hfe_of(Disk().track(0, track_of(0, 0, 2)).track(1, fm).bytes())},
        {"marks", hfe_of(Disk().track(0, marked).bytes())},
        {"shared-cylinders", shared},
        {"missing-marks", hfe_of(Disk().track(0, missing).bytes())},
        {"one-side", hfe_of(one_side.bytes())},
        {"v3", v3},
    };
    for (const auto& [name, bytes] : hfes) write_file(folder + "/hfe/" + name, bytes);
    // Small HFE files, each side of a cylinder a few blocks long: a 128-byte sector on
    // each, in MFM and in FM; and two cylinders in the blocks of one.
    const Bytes small_mfm = hfe_cut(
        hfe_of(Disk().track(0, one_small_sector(0, 0, 0x00)).track(1, one_small_sector(0, 1, 0x00)).bytes()),
        4);
    Bytes small_shared = small_mfm;
    small_shared[9] = 2;
    std::copy(small_shared.begin() + 512, small_shared.begin() + 516, small_shared.begin() + 516);
    const std::pair<const char*, Bytes> small_hfes[] = {
        {"mfm", small_mfm},
        {"fm-side", hfe_cut(hfe_of(Disk()
                                       .track(0, one_small_sector(0, 0, 0x00))
                                       .track(1, one_small_sector(0, 1, 0x40))
                                       .bytes()),
                            4)},
        {"shared-cylinders", small_shared},
    };
    std::filesystem::create_directories(folder + "/hfe-small", ignored);
    for (const auto& [name, bytes] : small_hfes) write_file(folder + "/hfe-small/" + name, bytes);
    // Each layout's own sectors, as the file-system target lays them over a blank one.
    for (size_t i = 0; i < std::size(fuzzfs::kLayouts); ++i) {
        const fuzzfs::Layout& l = fuzzfs::kLayouts[i];
        d88_image image{};
        if (!fuzzfs::formatted(l, image)) std::abort();
        const Bytes file(3000, 0x41);
        const bool folders = std::string_view(l.fs) == "fat12";
        if (folders) make_d88_fs_folder(image.disks, "SUB", nullptr);
        // Names without an extension, which F-BASIC's have not.
        write_d88_fs_file(image.disks, folders ? "SUB/B" : "B", file.data(), 10, nullptr);
        write_d88_fs_file(image.disks, "A", file.data(), 3000, nullptr);
        Bytes seed = {static_cast<uint8_t>(i), 0};
        for (int32_t t = l.first_track; t < D88_MAX_TRACKS && seed.size() < 16384; ++t)
            for (int32_t k = 0; image.disks->tracks[t].sectors && k < image.disks->tracks[t].sector_count;
                 ++k) {
                const d88_sector& s = image.disks->tracks[t].sectors[k];
                seed.insert(seed.end(), s.data, s.data + s.data_size);
            }
        write_file(folder + "/fs/" + l.fs + "-" + std::to_string(i), seed);
        free_d88_image(&image, 0);
    }
    // BASIC: keywords of one and two bytes, line numbers, the integer forms, octal and
    // hexadecimal, single and double precision, strings in Shift-JIS, REM, ' and DATA.
    const std::pair<const char*, Bytes> programs[] = {
        {"keywords", basic_program({{10, {0x91, ' ', '"', 'h', 'i', '"', ';', 0xFF, 0x87, '(', 'A', ')'}},
                                    {20, {0x89, ' ', 0x0E, 0x0A, 0x00}}})},
        {"numbers", basic_program({{10,
                                    {'A', 0xF1, 0x11, 0xF3, 0x0F, 0x0A, 0xF3, 0x1C, 0x00, 0x01, 0xF3, 0x0B,
                                     0x0F, 0x00, 0xF3, 0x0C, 0xFF, 0xFF}},
                                   {20,
                                    {'B', 0xF1, 0x1D, 0x00, 0x00, 0x00, 0x80, 0xF3, 0x1F, 0x00, 0x00, 0x00,
                                     0x00, 0x00, 0x00, 0x40, 0x81}}})},
        {"text",
         basic_program({{10, {0x91, '"', 0x93, 0xFA, 0x96, 0x7B, 0xB1, '"', ':', 0x8F, 0xE9, ' ', 'x'}},
                        {20, {0x84, ' ', '1', ',', '"', 'a', ':', 'b', '"', ':', ':', 0x9F, ' ', 0x81}},
                        {30, {0x8F, ' ', 0x07, '\\', 'x', '4', '1'}}})},
        {"ascii", text("10 PRINT \"\x93\xFA\"\r\n20 END\r\n\x1A")},
        {"listing", text("10 print \"hi\":goto 10\n20 a=1e3+&h1f+1.5#:' note\n30 data 1,\"a:b\"\n")},
    };
    for (const auto& [name, bytes] : programs) write_file(folder + "/basic/" + name, bytes);
    std::printf("%zu seeds written to '%s'\n",
                std::size(seeds) + std::size(names) + std::size(raws) + std::size(hfes) +
                    std::size(small_hfes) + std::size(fuzzfs::kLayouts) + std::size(programs),
                argv[1]);
    return 0;
}
