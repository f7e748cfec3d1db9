// The one door through which the library's own programs (d88, mapmender, the browser
// page's entry layer) reach past its public header: what they may touch, and nothing
// else of the library's inside. Never installed; a caller outside the project has
// d88.h alone. It offers:
//   - the byte positions of the format (d88_layout.h), for a change of one header
//     field in place that keeps every other byte;
//   - the output resolved once and written safely (d88_os.h), which a program resolves
//     before it holds its signals;
//   - how a text is shown in a message (d88_printable.h) and how Shift-JIS and UTF-8
//     text is shown on a terminal (d88_shift_jis.h), so that a program's lines show a
//     text as the library's do;
//   - the file readers and writers on a source or an output of the programs' own
//     (below);
//   - the sectors' data of a disk put back into the bytes it was read from, for a
//     change of a file system in place that keeps every other byte.
#ifndef D88_PROGRAMS_H
#define D88_PROGRAMS_H

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "../image/d88_layout.h"
#include "../os/d88_os.h"
#include "../text/d88_printable.h"
#include "../text/d88_shift_jis.h"
#include "d88.h"

namespace d88 {

// ---------------------------------------------------------------------------
// The file code's entry points for the programs. Each starts with a Call as a public
// function does, so its lines and last error are a public function's.

// What a file reader reads: the file at path, or with standard_input this process's
// standard input (the programs' "-"), read from where it stands to its end, a pipe
// or a file alike, or with locked the file that a change holds locked (the one its
// path named when the change was made; os::Output::open_locked). The messages name
// it path either way.
struct Source {
    const char* path;
    bool standard_input = false;
    const os::Output* locked = nullptr;
};

// A file's bytes as read: the first length bytes of block.
struct FileBytes {
    os::FileBlock block;
    size_t length = 0;
    std::span<const uint8_t> bytes() const { return {block.get(), length}; }
};

// read_d88_image_from_file, read_d88_disk_from_raw_file and
// read_d88_disk_from_hfe_file_settings on a source, with the same lines. A path that
// opens standard input where it has no length (/dev/stdin on a pipe) is read to its
// end too. flags are the reading's (D88_READ_LENIENT); null settings the defaults.
int read_image_from_source(d88_image* image, const Source& source, int flags = D88_READ_STRICT);
d88_disk* read_raw_from_source(const char* name, int type, const Source& source);
d88_disk* read_hfe_from_source(const char* name, const Source& source,
                               const d88_hfe_settings* settings = nullptr);

// Any file's bytes, every one of them (none for an empty file), from a source: 0, or
// -1 after the line that says why not (a file past 2 GiB is too large).
int read_file_from_source(const Source& source, FileBytes& bytes);

// read_image_from_source that keeps the bytes as read in bytes, for a caller that
// writes them back with a field changed and every other byte as it was.
int read_image_keeping_bytes(d88_image* image, const Source& source, FileBytes& bytes,
                             int flags = D88_READ_STRICT);

// The file writers' work on an output resolved beforehand (d88_os.h), for the
// programs, which resolve it before they hold their signals: write_d88_image_to_file,
// write_d88_disk_to_file, write_d88_disk_to_raw_file and
// write_d88_disk_to_hfe_file_settings, with path as the messages name it. The image
// may be null, and is then refused as the image writer refuses it.
// They return 0, -1, or kUnflushed where the new file took its name but its folder
// could not be flushed, so that a power cut may still undo the write; the public
// functions count that as a failure too.
inline constexpr int kUnflushed = -2;
int write_image_to_output(const d88_image* image, const char* path, os::Output& output);
int write_disk_to_output(const d88_disk* disk, const char* path, os::Output& output);
int write_raw_to_output(const d88_disk* disk, const char* path, os::Output& output);
int write_hfe_to_output(const d88_disk* disk, const d88_hfe_settings* settings, const char* path,
                        os::Output& output);
// The timing of an HFE file of disk at rpm (0: the media's), as the HFE writer gives
// it: the bit rate it is read at, that rpm, the media's own, and whether a controller
// reads that rate, which the writer refuses otherwise unless forced.
struct HfeTiming {
    int bit_rate, rpm, media_rpm;
    bool readable;
};
HfeTiming hfe_timing(const d88_disk& disk, int rpm);

// Gives bytes as they are to the output, with the same lines.
int write_bytes_to_output(std::span<const uint8_t> bytes, const char* path, os::Output& output);
// The same for a file of a disk's file system, which may be empty.
int write_file_to_output(std::span<const uint8_t> bytes, const char* path, os::Output& output);

// The data of every sector of disk stored into bytes, the disk's bytes from its header
// on as the strict reader read them, each at the place the reader found it, so that
// a change of sectors' data keeps every other byte of the file; false, with nothing
// stored, where bytes are too short for a sector (bytes of another disk).
bool store_sector_data(const d88_disk& disk, std::span<uint8_t> bytes);

#ifdef _WIN32
// Windows: a UTF-8 path as the wide-character calls take it, as the library names
// every file (d88_win32_path.h); empty for a path that is not UTF-8.
std::wstring win32_path(std::string_view utf8);
#endif

}  // namespace d88

#endif  // D88_PROGRAMS_H
