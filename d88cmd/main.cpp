// d88: lists, checks, extracts, joins, rewrites, creates and dumps D88 floppy-disk
// images, and converts them to and from raw sector images, with the library's strict
// reader behind every verb. Disk names are Shift-JIS on the disk and UTF-8 here.
// Everything is printed on standard output; the exit status is 0 on success and 1
// otherwise.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "cli.h"
#include "console.h"
#include "d88.h"
#include "d88_internal.h"
#include "d88_shift_jis.h"
#include "version.h"

namespace {

const char* const kUsage[] = {
    "usage: d88 VERB ARGUMENTS...",
    "  d88 list IMAGE...               the disks of each image, one line each",
    "  d88 check IMAGE...              read each image strictly",
    "  d88 extract IMAGE INDEX OUT     write disk INDEX alone as an image",
    "  d88 join OUT IMAGE...           write the disks of all the images, in order, as one image",
    "  d88 rewrite IMAGE OUT           write an image again in the standard layout",
    "  d88 create TYPE OUT [NAME]      write a blank disk of a type that d88 create --list shows",
    "  d88 import TYPE RAW OUT [NAME]  write a disk of TYPE whose sectors hold the raw image RAW",
    "  d88 export IMAGE INDEX RAW      write the sectors of disk INDEX as a raw image",
    "  d88 dump IMAGE INDEX C H R      the header and the data of one sector",
    "",
    "Disks are counted from 0. INDEX, TYPE, C, H and R are decimal, 0x hex or leading-0 octal.",
    "A verb that writes replaces an existing OUT only after asking, or with --overwrite.",
    "Disk names are shown and given in UTF-8; on the disk they are Shift-JIS.",
};

void usage() {
    for (const char* line : kUsage) std::printf("%s\n", line);
}

// A bad command line: its one line, then the usage.
int refuse(const std::string& line) {
    std::printf("ERROR: %s\n", line.c_str());
    usage();
    return 1;
}

// A text from the command line in quotes, as messages show it.
std::string quoted(const std::string& text) {
    std::string out(1, '\'');
    out += cli::shown(text);
    out += '\'';
    return out;
}

// "1 disk", "3 disks".
std::string disks(int count) { return std::to_string(count) + (count == 1 ? " disk" : " disks"); }

// A number of the command line: digits alone, decimal, 0x hex or leading-0 octal, no
// sign and no blank, at most max.
bool parse_number(const std::string& text, uint32_t max, uint32_t& value) {
    std::string_view digits = text;
    unsigned base = 10;
    if (digits.starts_with("0x") || digits.starts_with("0X")) {
        base = 16;
        digits.remove_prefix(2);
    } else if (digits.size() > 1 && digits[0] == '0') {
        base = 8;
        digits.remove_prefix(1);
    }
    if (digits.empty()) return false;
    uint64_t v = 0;
    for (const char c : digits) {
        unsigned d = base;
        if (c >= '0' && c <= '9') d = static_cast<unsigned>(c - '0');
        if (c >= 'a' && c <= 'f') d = static_cast<unsigned>(c - 'a' + 10);
        if (c >= 'A' && c <= 'F') d = static_cast<unsigned>(c - 'A' + 10);
        if (d >= base) return false;
        v = v * base + d;
        if (v > max) return false;
    }
    value = static_cast<uint32_t>(v);
    return true;
}

// What d88 create --list says of a type besides its figures.
const char* type_note(int type) {
    switch (type) {
        case D88_TYPE_2HD9_R10:
            return "records 10 to 18; the first sector is record 1";
        case D88_TYPE_2HD9_H80:
            return "heads 0x80 and 0x81; the first sector is head 0";
        case D88_TYPE_2HD26:
            return "8-inch";
        default:
            return "";
    }
}

// A media type byte's name; the reader refuses every byte that has none.
const char* media_name(uint8_t media) {
    const char* name = get_d88_media_name(media);
    return name ? name : "?";
}

// A disk's name as UTF-8, decoded from Shift-JIS.
std::string name_of(const d88_disk& disk) {
    char name[D88_NAME_TEXT_SIZE];
    return get_d88_disk_utf8_name(&disk, name, sizeof name) < 0 ? std::string() : name;
}

std::string bracketed(const std::string& text) {
    std::string out(1, '[');
    out += text;
    out += ']';
    return out;
}

// Rows printed in columns, each as wide on a terminal as its widest cell, two blanks
// apart: a full-width character takes two columns.
void print_columns(const std::vector<std::vector<std::string>>& rows) {
    std::vector<size_t> widths;
    for (const auto& row : rows) {
        widths.resize(std::max(widths.size(), row.size()));
        for (size_t i = 0; i < row.size(); ++i)
            widths[i] = std::max(widths[i], d88::shift_jis::display_width(row[i]));
    }
    for (const auto& row : rows) {
        std::string line;
        for (size_t i = 0; i < row.size(); ++i) {
            line += row[i];
            if (i + 1 < row.size()) line.append(widths[i] - d88::shift_jis::display_width(row[i]) + 2, ' ');
        }
        line.erase(line.find_last_not_of(' ') + 1);
        std::printf("%s\n", line.c_str());
    }
}

// Reads path into image; on failure the reader's lines, then the command's. A file
// that holds no disk is no image.
bool read_image(const std::string& path, cli::HeldImage& image) {
    if (read_d88_image_from_file(&image.record, path.c_str()) < 0) {
        std::printf("ERROR: read disk image %s\n", quoted(path).c_str());
        return false;
    }
    if (image.record.count == 0) {
        std::printf("ERROR: no disk in %s\n", quoted(path).c_str());
        return false;
    }
    return true;
}

// The arguments of a verb: its words, and the options it allows among them.
struct Arguments {
    std::vector<std::string> words;
    bool overwrite = false;
    bool list = false;
};

// The INDEX argument, before the image is read: false after the refusal.
bool index_argument(const std::string& text, uint32_t& index) {
    if (parse_number(text, INT32_MAX, index)) return true;
    refuse("illegal INDEX " + quoted(text));
    return false;
}

// The disk at index in an image read from path, or null after the line that says why.
d88_disk* disk_at(cli::HeldImage& image, const std::string& path, const std::string& text, uint32_t index) {
    d88_disk* disk = get_d88_disk(&image.record, static_cast<int>(index));
    if (!disk)
        std::printf("ERROR: illegal INDEX %s; %s holds %s\n", quoted(text).c_str(), quoted(path).c_str(),
                    disks(image.record.count).c_str());
    return disk;
}

// A UTF-8 path as the file system takes it.
std::filesystem::path path_of(const std::string& utf8) {
    return std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size());
}

// Writes with write(out) once the output may be written: not one of the inputs, and
// replaced only after the question, or with --overwrite.
int write_unless_an_input(const std::string& out, const std::vector<std::string>& inputs, bool overwrite,
                          const std::function<int(const char*, cli::Output&)>& write) {
    for (const std::string& in : inputs) {
        std::error_code error;
        if (std::filesystem::equivalent(path_of(out), path_of(in), error)) {
            std::printf("ERROR: the output is an input too %s\n", quoted(out).c_str());
            return 1;
        }
    }
    return cli::write_output(out.c_str(), overwrite, write);
}

// ---------------------------------------------------------------------------
// The verbs

// One image's table.
bool list_one(const std::string& path) {
    cli::HeldImage image;
    if (!read_image(path, image)) return false;
    std::vector<std::vector<std::string>> rows = {
        {"index", "name", "media", "protected", "bytes", "tracks", "sectors"}};
    int index = 0;
    for (const d88_disk* disk = image.record.disks; disk; disk = disk->next, ++index) {
        int tracks = 0, sectors = 0;
        for (const d88_track& track : disk->tracks) {
            if (!track.sectors) continue;
            ++tracks;
            sectors += track.sector_count;
        }
        rows.push_back({std::to_string(index), bracketed(name_of(*disk)), media_name(disk->media_type),
                        disk->write_protect == D88_WRITE_PROTECTED ? "yes" : "no",
                        std::to_string(disk->disk_size), std::to_string(tracks), std::to_string(sectors)});
    }
    print_columns(rows);
    return true;
}

// Each image is read once and released before the next, so that many cost the memory
// of the largest.
int list(const Arguments& args) {
    const bool many = args.words.size() > 1;
    bool all = true;
    for (size_t i = 0; i < args.words.size(); ++i) {
        if (many) std::printf("%s%s:\n", i > 0 ? "\n" : "", cli::shown(args.words[i]).c_str());
        all = list_one(args.words[i]) && all;
    }
    return all ? 0 : 1;
}

int check(const Arguments& args) {
    int ok = 0, invalid = 0;
    for (const std::string& path : args.words) {
        cli::HeldImage image;
        const int count = read_d88_image_from_file(&image.record, path.c_str());
        if (count == 0) std::printf("ERROR: no disk in %s\n", quoted(path).c_str());
        if (count > 0) {
            std::printf("%s: %s, ok\n", cli::shown(path).c_str(), disks(count).c_str());
            ++ok;
        } else {
            std::printf("%s: invalid\n", cli::shown(path).c_str());
            ++invalid;
        }
    }
    if (args.words.size() > 1) std::printf("%zu images: %d ok, %d invalid\n", args.words.size(), ok, invalid);
    return invalid > 0 ? 1 : 0;
}

int extract(const Arguments& args) {
    uint32_t index = 0;
    if (!index_argument(args.words[1], index)) return 1;
    cli::HeldImage image;
    if (!read_image(args.words[0], image)) return 1;
    const d88_disk* disk = disk_at(image, args.words[0], args.words[1], index);
    if (!disk) return 1;
    return write_unless_an_input(
        args.words[2], {args.words[0]}, args.overwrite,
        [&](const char* path, cli::Output& to) { return d88::write_disk_to_output(disk, path, to); });
}

int join(const Arguments& args) {
    const std::vector<std::string> inputs(args.words.begin() + 1, args.words.end());
    std::vector<cli::HeldImage> images(inputs.size());
    for (size_t i = 0; i < inputs.size(); ++i)
        if (!read_image(inputs[i], images[i])) return 1;
    // One image that takes over the disks of all, in order.
    cli::HeldImage joined;
    for (cli::HeldImage& image : images) {
        while (d88_disk* disk = image.record.disks) {
            image.record.disks = std::exchange(disk->next, nullptr);
            --image.record.count;
            if (append_d88_disk(&joined.record, disk) < 0) {
                free_d88_disk(disk, 1);
                return 1;
            }
        }
    }
    return write_unless_an_input(args.words[0], inputs, args.overwrite,
                                 [&](const char* path, cli::Output& to) {
                                     return d88::write_image_to_output(&joined.record, path, to);
                                 });
}

int rewrite(const Arguments& args) {
    cli::HeldImage image;
    if (!read_image(args.words[0], image)) return 1;
    return write_unless_an_input(args.words[1], {args.words[0]}, args.overwrite,
                                 [&](const char* path, cli::Output& to) {
                                     return d88::write_image_to_output(&image.record, path, to);
                                 });
}

// The types with the figures of the disks the library builds for them.
int list_types() {
    std::vector<std::vector<std::string>> rows = {
        {"type", "name", "media", "cylinders", "heads", "sectors", "bytes", "disk size", "raw size", ""}};
    for (int type = 0; type < D88_TYPE_COUNT; ++type) {
        const d88_disk_type_info& t = *get_d88_disk_type_info(type);
        rows.push_back({std::to_string(type), t.name, media_name(static_cast<uint8_t>(t.media_type)),
                        std::to_string(t.cylinders), std::to_string(t.heads),
                        std::to_string(t.sectors_per_track), std::to_string(t.sector_size),
                        std::to_string(t.disk_size), std::to_string(t.raw_size), type_note(type)});
    }
    print_columns(rows);
    return 0;
}

// The TYPE argument, by its short name in any case or its number; -1 after the refusal.
int type_argument(const std::string& text) {
    std::string lower = text;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    for (int type = 0; type < D88_TYPE_COUNT; ++type)
        if (lower == get_d88_disk_type_info(type)->name) return type;
    uint32_t number = 0;
    if (parse_number(text, D88_TYPE_COUNT - 1, number)) return static_cast<int>(number);
    refuse("illegal TYPE " + quoted(text) + "; d88 create --list shows them");
    return -1;
}

// The NAME argument, UTF-8, as the Shift-JIS bytes of a disk's name, given to disk:
// nothing is cut, so a character without a Shift-JIS form, or a name past the
// header's 16 bytes, is refused, after the library's line that says so.
bool name_argument(const std::string& text, d88_disk& disk) {
    if (set_d88_disk_utf8_name(&disk, text.c_str()) == 0) return true;
    std::printf("ERROR: illegal NAME %s\n", quoted(text).c_str());
    return false;
}

struct DiskFree {
    void operator()(d88_disk* disk) const { free_d88_disk(disk, 1); }
};
using HeldDisk = std::unique_ptr<d88_disk, DiskFree>;

int create(const Arguments& args) {
    if (args.list) return args.words.empty() ? list_types() : refuse("--list takes no other arguments");
    if (args.words.size() < 2 || args.words.size() > 3) return refuse("d88 create takes TYPE OUT [NAME]");
    const int type = type_argument(args.words[0]);
    if (type < 0) return 1;
    const HeldDisk disk(create_d88_disk(nullptr, type));
    if (!disk) return 1;
    if (args.words.size() == 3 && !name_argument(args.words[2], *disk)) return 1;
    return write_unless_an_input(args.words[1], {}, args.overwrite, [&](const char* path, cli::Output& to) {
        return d88::write_disk_to_output(disk.get(), path, to);
    });
}

int import(const Arguments& args) {
    const std::string& raw = args.words[1];
    const int type = type_argument(args.words[0]);
    if (type < 0) return 1;
    d88_disk named{};  // the name, checked before the raw image is read
    if (args.words.size() == 4 && !name_argument(args.words[3], named)) return 1;
    const HeldDisk disk(read_d88_disk_from_raw_file(nullptr, type, raw.c_str()));
    if (!disk) {
        std::printf("ERROR: read raw image %s\n", quoted(raw).c_str());
        return 1;
    }
    if (args.words.size() == 4) std::memcpy(disk->name, named.name, sizeof named.name);
    return write_unless_an_input(
        args.words[2], {raw}, args.overwrite,
        [&](const char* path, cli::Output& to) { return d88::write_disk_to_output(disk.get(), path, to); });
}

int export_raw(const Arguments& args) {
    const std::string& path = args.words[0];
    uint32_t index = 0;
    if (!index_argument(args.words[1], index)) return 1;
    cli::HeldImage image;
    if (!read_image(path, image)) return 1;
    const d88_disk* disk = disk_at(image, path, args.words[1], index);
    if (!disk) return 1;
    // Refused, at the first place that shows why, before any question is asked.
    if (get_d88_disk_raw_size(disk) < 0) {
        std::printf("ERROR: a raw image cannot hold disk %u of %s\n", index, quoted(path).c_str());
        return 1;
    }
    return write_unless_an_input(
        args.words[2], {path}, args.overwrite,
        [&](const char* path, cli::Output& to) { return d88::write_raw_to_output(disk, path, to); });
}

int dump(const Arguments& args) {
    uint32_t index = 0, id[3] = {};
    if (!index_argument(args.words[1], index)) return 1;
    for (size_t i = 0; i < 3; ++i)
        if (!parse_number(args.words[2 + i], 0xFF, id[i]))
            return refuse(std::string("illegal ") + "CHR"[i] + " " + quoted(args.words[2 + i]));
    cli::HeldImage image;
    if (!read_image(args.words[0], image)) return 1;
    d88_disk* disk = disk_at(image, args.words[0], args.words[1], index);
    if (!disk) return 1;
    const d88_sector* s = find_d88_sector_by_id(disk, static_cast<int>(id[0]), static_cast<int>(id[1]),
                                                static_cast<int>(id[2]));
    if (!s) {
        std::printf("ERROR: read sector %02X/%02X/%02X\n", id[0], id[1], id[2]);
        return 1;
    }
    std::printf("disk %u [%s], sector %02X/%02X/%02X\n", index, name_of(*disk).c_str(), id[0], id[1], id[2]);
    std::printf(
        "c 0x%02X  h 0x%02X  r 0x%02X  n 0x%02X  sectors %u  density 0x%02X  deleted 0x%02X  "
        "status 0x%02X  reserved %02X %02X %02X %02X %02X  size %d\n",
        s->c, s->h, s->r, s->n, s->sectors_in_track, s->density, s->deleted_mark, s->status, s->reserved[0],
        s->reserved[1], s->reserved[2], s->reserved[3], s->reserved[4], s->data_size);
    for (int at = 0; at < s->data_size; at += 16) {
        char hex[16 * 3 + 2] = "", text[17] = "";
        const int n = std::min(16, s->data_size - at);
        for (int i = 0; i < 16; ++i) {
            char* p = hex + std::strlen(hex);
            if (i == 8) *p++ = ' ';
            if (i < n)
                std::snprintf(p, 4, "%02X ", s->data[at + i]);
            else
                std::snprintf(p, 4, "   ");
        }
        for (int i = 0; i < n; ++i) {
            const unsigned char c = s->data[at + i];
            text[i] = c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '.';
        }
        std::printf("%08X  %s |%s|\n", at, hex, text);
    }
    return 0;
}

// The verbs with the words they take, and whether they write.
struct Verb {
    const char* name;
    size_t least, most;  // words
    bool writes;
    int (*run)(const Arguments&);
};

constexpr Verb kVerbs[] = {
    {"list", 1, SIZE_MAX, false, list}, {"check", 1, SIZE_MAX, false, check},
    {"extract", 3, 3, true, extract},   {"join", 2, SIZE_MAX, true, join},
    {"rewrite", 2, 2, true, rewrite},   {"create", 0, 3, true, create},
    {"import", 3, 4, true, import},     {"export", 3, 3, true, export_raw},
    {"dump", 5, 5, false, dump},
};

int run(char** argv) {
    if (!argv[0] || !argv[1]) {
        usage();
        return 1;
    }
    const std::string first = argv[1];
    if (first == "--help" || first == "-?") {
        usage();
        return 0;
    }
    if (first == "--version") {
        std::printf("d88 %s\n", MAPMENDER_VERSION);
        return 0;
    }
    const Verb* verb = nullptr;
    for (const Verb& v : kVerbs)
        if (first == v.name) verb = &v;
    if (!verb) return refuse("unknown verb " + quoted(first));
    Arguments args;
    for (char** a = argv + 2; *a; ++a) {
        const std::string word = *a;
        if (word == "--overwrite" && verb->writes)
            args.overwrite = true;
        else if (word == "--list" && verb->run == create)
            args.list = true;
        else if (word.starts_with("--"))
            return refuse("unknown option " + quoted(word) + " for d88 " + verb->name);
        else
            args.words.push_back(word);
    }
    if (!args.list && (args.words.size() < verb->least || args.words.size() > verb->most))
        return refuse(std::string("wrong number of arguments for d88 ") + verb->name);
    return verb->run(args);
}

// The exit status once standard output is flushed: 1, after one line on standard
// error, where that output could not be written (a full disk), so that lost output
// never passes for success.
int exit_status(int status) {
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return status;
    std::fprintf(stderr, "d88: cannot write standard output\n");
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    cli::Program program(argc, argv);
    return exit_status(run(program.argv()));
}
