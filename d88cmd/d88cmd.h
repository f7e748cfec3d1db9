// What the d88 command's files share: the exit statuses, a verb's command line, the
// checks of its words, reading an image, writing an output, and the verbs themselves,
// one file each or one per small family (list.cpp, extract.cpp, create.cpp,
// protect.cpp, dump.cpp, repair.cpp, files.cpp), with main.cpp for the dispatch and
// the usage.
#ifndef D88CMD_H
#define D88CMD_H

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cli.h"
#include "d88.h"
#include "d88_programs.h"

namespace d88cmd {

inline constexpr int kRefused = 1;  // a file refused, a write failed, or the answer was no
inline constexpr int kUsage = 2;    // the command line itself

// The command line of a verb: its words, and the options it allows among them.
struct Arguments {
    std::vector<std::string> words;
    bool overwrite = false;
    bool list = false;
    bool json = false;
    bool lenient = false;
    const char* out = nullptr;  // -o
    // HFE files (import, export): --format and --sides, and export's --rpm,
    // --double-step, --cylinders, --interface and --force, each as given.
    const char* format = nullptr;
    const char* sides = nullptr;
    const char* rpm = nullptr;
    const char* cylinders = nullptr;
    const char* interface = nullptr;
    bool double_step = false;
    bool force = false;
    // The file-system verbs: ls's -l, get's --all, --text and --crlf, put's --kind and
    // --basic, and create's --fs.
    bool long_list = false;
    bool all = false;
    bool text = false;
    bool crlf = false;
    bool basic = false;
    const char* kind = nullptr;
    const char* fs = nullptr;
};

// ---------------------------------------------------------------------------
// The command line (main.cpp, common.cpp)

// The usage, to standard output for help or to standard error after a refusal.
void usage(std::FILE* to);

// A bad command line: its one line, then the usage, on standard error; kUsage.
int refuse(const std::string& line);

// The library's lines that work prints, taken in place of standard error.
std::vector<std::string> lines_of(const std::function<void()>& work);

// A text from the command line in quotes, as messages show it.
std::string in_quotes(const std::string& text);

// The system's reason for the library's last failure, to end an ERROR line with:
// ": WORDS", or "" where the failure had none (the image's bytes, memory).
std::string because();

// "1 disk", "3 disks".
std::string disks(int count);

// A number of the command line: digits alone, decimal, 0x hex or leading-0 octal, no
// sign and no blank, at most max.
bool parse_number(const std::string& text, uint32_t max, uint32_t& value);

// The INDEX argument, before the image is read: false after the refusal.
bool index_argument(const std::string& text, uint32_t& index);

// The NAME argument, UTF-8, as the Shift-JIS bytes of a disk's name, given to disk:
// nothing is cut, so a character without a Shift-JIS form, or a name past the
// header's 16 bytes, is refused, after the library's line that says so.
bool name_argument(const std::string& text, d88_disk& disk);

// ---------------------------------------------------------------------------
// Images and outputs (common.cpp)

// A media type byte's name; the reader refuses every byte that has none.
const char* media_name(uint8_t media);

// A disk's name as UTF-8, decoded from Shift-JIS.
std::string name_of(const d88_disk& disk);

// "[text]".
std::string bracketed(const std::string& text);

// Reads path ("-" for standard input) into image, strictly or with --lenient, the
// bytes as read into bytes where given; on failure the reader's lines, then the
// command's. A file that holds no disk is no image.
bool read_image(const std::string& path, cli::HeldImage& image, bool lenient = false,
                d88::FileBytes* bytes = nullptr);

// What the standard layout does not carry over of an image read from length bytes,
// a note each: a disk's bytes that no track holds (padding, gaps, the rest of a cut
// sector), and the bytes past the last disk's end.
void note_what_is_left_out(const d88_image& image, size_t length);

// A path as a POSIX shell reads it back as one word, for a command to be pasted.
std::string shell_word(const std::string& path);

// The disk at index in an image read from path, or null after the line that says why.
d88_disk* disk_at(cli::HeldImage& image, const std::string& path, const std::string& text, uint32_t index);

// Writes with write(out) once the output may be written: not one of the inputs, and
// replaced only after the question, or with --overwrite. Standard input and output
// are no files to compare.
int write_unless_an_input(const std::string& out, const std::vector<std::string>& inputs, bool overwrite,
                          const std::function<int(const char*, cli::Output&)>& write);

struct DiskFree {
    void operator()(d88_disk* disk) const { free_d88_disk(disk, 1); }
};
using HeldDisk = std::unique_ptr<d88_disk, DiskFree>;

// A change of disk INDEX of IMAGE (the verb's first two words), in place or into -o
// OUT, under the rules of protect and rename: IMAGE locked and read strictly with its
// bytes kept, then change with the disk (its record, read from bytes, which are the
// disk's own from its header on, size of them); change returns 0 to write the bytes as
// it leaves them, else the exit status, after its lines (protect.cpp).
struct Change {
    d88_disk& disk;
    uint32_t index;
    uint8_t* bytes;
    size_t size;
};
int change_image(const Arguments& args, const std::function<int(Change&)>& change);

// Rows printed in columns, each as wide on a terminal as its widest cell, two blanks
// apart: a full-width character takes two columns (columns.cpp).
void print_columns(const std::vector<std::vector<std::string>>& rows);

// ---------------------------------------------------------------------------
// The verbs: each returns the exit status.

int list(const Arguments& args);         // list.cpp
int check(const Arguments& args);        // list.cpp
int extract(const Arguments& args);      // extract.cpp
int join(const Arguments& args);         // extract.cpp
int rewrite(const Arguments& args);      // extract.cpp
int repair(const Arguments& args);       // repair.cpp
int create(const Arguments& args);       // create.cpp
int import(const Arguments& args);       // create.cpp
int export_raw(const Arguments& args);   // create.cpp
int protect(const Arguments& args);      // protect.cpp
int rename(const Arguments& args);       // protect.cpp
int dump(const Arguments& args);         // dump.cpp
int ls(const Arguments& args);           // files.cpp
int get(const Arguments& args);          // files.cpp
int put(const Arguments& args);          // files.cpp
int rm(const Arguments& args);           // files.cpp
int make_folder(const Arguments& args);  // files.cpp
int format(const Arguments& args);       // files.cpp

// A file system's name as the command line gives it (format, create --fs): a type's or
// a family's; false after the refusal, which names what the word was (files.cpp).
bool fs_name_argument(const std::string& text, const char* what);

// Formats disk with the file system of that name, dated now; its type, or -1 after
// the library's lines (files.cpp).
int format_disk(d88_disk& disk, const std::string& system);

}  // namespace d88cmd

#endif  // D88CMD_H
