// mapmender: patches the map sector of the game's player disk in a D88 image.
#ifndef MAPMENDER_H
#define MAPMENDER_H

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "d88.h"

namespace cli {
enum class Language;  // texts.h
}

namespace mapmender {

// The image read when the command line names none.
inline constexpr const char* kDefaultInput = "orv-player.d88";

// The map sector: ID cylinder 0x20, head 0x01, record 0x02, size code 1 (256 bytes).
inline constexpr int kMapCylinder = 0x20;
inline constexpr int kMapHead = 0x01;
inline constexpr int kMapRecord = 0x02;
inline constexpr int kMapSizeCode = 1;

// The map sector's data at offsets 0x20 to 0x37, before and after the patch: only
// this window identifies the sector, and only its last six bytes change.
inline constexpr int kMapWindow = 0x20;
inline constexpr int kMapWindowSize = 24;
inline constexpr int kMapPatch = 0x32;
inline constexpr int kMapPatchSize = 6;
inline constexpr uint8_t map_sector_unpatched[kMapWindowSize] = {
    0x08, 0x0B, 0x03, 0x0C, 0x14, 0x34, 0x12, 0x17, 0x00, 0x00, 0x1D, 0x37,
    0x34, 0x18, 0x02, 0x0C, 0x2A, 0x18, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
inline constexpr uint8_t map_sector_patched[kMapWindowSize] = {
    0x08, 0x0B, 0x03, 0x0C, 0x14, 0x34, 0x12, 0x17, 0x00, 0x00, 0x1D, 0x37,
    0x34, 0x18, 0x02, 0x0C, 0x2A, 0x18, 0x32, 0x22, 0x01, 0x06, 0x2F, 0x1C};

// The disk index as strtoul with base 0 reads it, in 32 bits, stored in two's
// complement; false when the text is not a number from end to end (the empty
// text is 0).
bool parse_index(const char* text, int32_t* index);

// Prints the usage text on lines.
void usage(std::FILE* lines = stdout);

// The input path with ".NEW" before the file name's extension; the caller frees it.
// Null after "ERROR: memory exhausted!".
char* make_output_filename(const char* input);

// The map sector's window in disk (kMapWindowSize bytes, borrowed), or null when the
// disk has no map sector of size code 1 that holds it. Prints nothing.
uint8_t* find_map_window(d88_disk* disk);

// Patches the map sector of disk in place: 0, or -1 after one "ERROR: " line on lines.
int modify_map_data(d88_disk* disk, std::FILE* lines = stdout);

// The whole run of the program on an argument vector (the program's name first,
// ending in a null entry): the exit status.
int run_mapmender(char** argv);

// What a disk's map sector holds: no map sector, the map to patch, the map patched,
// or a map of another version.
enum class MapKind { none, unpatched, patched, other };

// Whether a file starts as a D88 image does, as the lenient reading may repair one
// (probe_d88_buffer for that reading, 1D and 1DD aside): a whole disk header (the
// reader takes no disk from fewer bytes), a write-protect and a media byte of the
// values the format has (2D, 2DD, 2HD), and a disk size that reaches past the header
// or, where it does not, a track entry. Text has neither byte value, and zeros hold no
// disk, while a truncated download, a broken track table or a size of 0 keeps them.
bool starts_as_d88(std::span<const uint8_t> bytes);

// What a file holds, read without a line: missing (nothing at the path), not a D88
// image, a D88 image that is damaged or incomplete, one that the lenient reading
// repairs into an image with an unpatched player disk (read_repairable), or read; with
// each disk's map as read, and for a repairable file the lines of its repairs.
struct Findings {
    enum class File { missing, not_d88, damaged, repairable, read };
    File file = File::missing;
    std::vector<MapKind> disks;
    std::vector<std::string> repairs;
};
Findings examine(const char* path);

// The lenient reading of a file into image (empty), where it leads to the patch: each
// disk with a media byte that the strict reading takes, so that what is written reads
// again, and one of them a player disk, its map patched or not. The number of disks,
// or -1 with the image left empty; the reading's lines, each repair's among them, into
// lines in place of being printed, and each in Japanese into japanese where it is given.
// The caller releases the image.
int read_repairable(const char* path, d88_image* image, std::vector<std::string>& lines,
                    std::vector<std::string>* japanese = nullptr);

// A record's line in Japanese (format_d88_message), or as it is where it has no id.
std::string in_japanese(const d88_message* message);

// What the repair lines of a lenient reading name, as the player's texts key them:
// repair-unused, repair-cut, repair-size, repair-table, else repair-other; each once,
// in the order of the lines.
std::vector<std::string_view> repair_faults(const std::vector<std::string>& lines);

// The run of the program started in a console window of its own (a double-click or
// files dropped on it): each file named in turn, run as `mapmender FILE` runs it, then
// its outcome in language; the player disk offered first where the first disk is not
// it, and the repair where the lenient reading repairs the file; every question in
// language, answered as cli::ask_player reads it. With no file, the default input. A
// command line with an option is run as it is. The exit status of the first file that
// failed, else 0.
int run_dropped(char** argv, cli::Language language);

}  // namespace mapmender

#endif  // MAPMENDER_H
