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
#include "shift_jis.h"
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

// The ten blank-disk types by the short names the command takes.
struct TypeName {
    const char* name;
    int type;
    const char* note;
};

constexpr TypeName kTypes[] = {
    {"2d", D88_TYPE_2D, ""},
    {"2dd", D88_TYPE_2DD, ""},
    {"2dd9", D88_TYPE_2DD9, ""},
    {"2hd", D88_TYPE_2HD, ""},
    {"2hd80", D88_TYPE_2HD80, ""},
    {"2hd9r10", D88_TYPE_2HD9_R10, "records 10 to 18; the first sector is record 1"},
    {"2hd9h80", D88_TYPE_2HD9_H80, "heads 0x80 and 0x81; the first sector is head 0"},
    {"2hc", D88_TYPE_2HC, ""},
    {"2hd18", D88_TYPE_2HD18, ""},
    {"2hd26", D88_TYPE_2HD26, "8-inch"},
};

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
            widths[i] = std::max(widths[i], shift_jis::display_width(row[i]));
    }
    for (const auto& row : rows) {
        std::string line;
        for (size_t i = 0; i < row.size(); ++i) {
            line += row[i];
            if (i + 1 < row.size()) line.append(widths[i] - shift_jis::display_width(row[i]) + 2, ' ');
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
                          const std::function<int(const char*)>& write) {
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
        rows.push_back({std::to_string(index), bracketed(shift_jis::display_name(disk->name)),
                        cli::media_name(disk->media_type),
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
    return write_unless_an_input(args.words[2], {args.words[0]}, args.overwrite,
                                 [&](const char* out) { return write_d88_disk_to_file(disk, out); });
}

int join(const Arguments& args) {
    const std::vector<std::string> inputs(args.words.begin() + 1, args.words.end());
    std::vector<cli::HeldImage> images(inputs.size());
    for (size_t i = 0; i < inputs.size(); ++i)
        if (!read_image(inputs[i], images[i])) return 1;
    // One image that takes over the disks of all, in order.
    cli::HeldImage joined;
    d88_disk** tail = &joined.record.disks;
    for (cli::HeldImage& image : images) {
        *tail = std::exchange(image.record.disks, nullptr);
        while (*tail) tail = &(*tail)->next;
        joined.record.count += std::exchange(image.record.count, 0);
    }
    return write_unless_an_input(args.words[0], inputs, args.overwrite, [&](const char* out) {
        return write_d88_image_to_file(&joined.record, out);
    });
}

int rewrite(const Arguments& args) {
    cli::HeldImage image;
    if (!read_image(args.words[0], image)) return 1;
    return write_unless_an_input(args.words[1], {args.words[0]}, args.overwrite, [&](const char* out) {
        return write_d88_image_to_file(&image.record, out);
    });
}

// The types with the figures of the disks the library builds for them.
int list_types() {
    std::vector<std::vector<std::string>> rows = {
        {"type", "name", "media", "cylinders", "heads", "sectors", "bytes", "disk size", "raw size", ""}};
    for (const TypeName& t : kTypes) {
        d88_disk* disk = create_d88_disk(nullptr, t.type);
        if (!disk) return 1;
        uint8_t* raw = nullptr;
        int32_t raw_size = 0;
        const int raw_result = write_d88_disk_to_raw_buffer(disk, &raw, &raw_size);
        std::free(raw);
        if (raw_result < 0) {
            free_d88_disk(disk, 1);
            return 1;
        }
        int heads = 0, slots = 0;
        while (slots < D88_MAX_TRACKS && disk->tracks[slots].sectors) ++slots;
        while (heads < slots && disk->tracks[heads].sectors[0].c == 0) ++heads;
        const d88_track& first = disk->tracks[0];
        rows.push_back({std::to_string(t.type), t.name, cli::media_name(disk->media_type),
                        std::to_string(heads ? slots / heads : 0), std::to_string(heads),
                        std::to_string(first.sector_count), std::to_string(first.sectors[0].data_size),
                        std::to_string(disk->disk_size), std::to_string(raw_size), t.note});
        free_d88_disk(disk, 1);
    }
    print_columns(rows);
    return 0;
}

// The TYPE argument, by its short name in any case or its number; -1 after the refusal.
int type_argument(const std::string& text) {
    std::string lower = text;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    for (const TypeName& t : kTypes)
        if (lower == t.name) return t.type;
    uint32_t number = 0;
    if (parse_number(text, D88_TYPE_COUNT - 1, number)) return static_cast<int>(number);
    refuse("illegal TYPE " + quoted(text) + "; d88 create --list shows them");
    return -1;
}

// The NAME argument, UTF-8, as the Shift-JIS bytes of a disk's name: nothing is cut,
// so a character without a Shift-JIS form, or a name past the header's 16 bytes, is
// refused, after the line that says so.
bool name_argument(const std::string& text, std::string& bytes) {
    const shift_jis::Encoded encoded = shift_jis::encode(text);
    if (!encoded.error.empty()) {
        std::printf("ERROR: NAME %s: %s\n", quoted(text).c_str(), encoded.error.c_str());
        return false;
    }
    if (encoded.bytes.size() > 16) {
        std::printf("ERROR: NAME %s is %zu bytes in Shift-JIS; a disk name holds 16\n", quoted(text).c_str(),
                    encoded.bytes.size());
        return false;
    }
    bytes = encoded.bytes;
    return true;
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
    std::string name;
    if (args.words.size() == 3 && !name_argument(args.words[2], name)) return 1;
    const HeldDisk disk(create_d88_disk(name.c_str(), type));
    if (!disk) return 1;
    return write_unless_an_input(args.words[1], {}, args.overwrite,
                                 [&](const char* out) { return write_d88_disk_to_file(disk.get(), out); });
}

int import(const Arguments& args) {
    const std::string& raw = args.words[1];
    const int type = type_argument(args.words[0]);
    if (type < 0) return 1;
    std::string name;
    if (args.words.size() == 4 && !name_argument(args.words[3], name)) return 1;
    const HeldDisk disk(read_d88_disk_from_raw_file(name.c_str(), type, raw.c_str()));
    if (!disk) {
        std::printf("ERROR: read raw image %s\n", quoted(raw).c_str());
        return 1;
    }
    return write_unless_an_input(args.words[2], {raw}, args.overwrite,
                                 [&](const char* out) { return write_d88_disk_to_file(disk.get(), out); });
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
    uint8_t* raw = nullptr;
    int32_t size = 0;
    const int result = write_d88_disk_to_raw_buffer(disk, &raw, &size);
    std::free(raw);
    if (result < 0) {
        std::printf("ERROR: a raw image cannot hold disk %u of %s\n", index, quoted(path).c_str());
        return 1;
    }
    return write_unless_an_input(args.words[2], {path}, args.overwrite,
                                 [&](const char* out) { return write_d88_disk_to_raw_file(disk, out); });
}

// The first sector, in track order, whose own ID is c, h, r.
const d88_sector* sector_with_id(const d88_disk& disk, uint32_t c, uint32_t h, uint32_t r) {
    for (const d88_track& track : disk.tracks)
        for (int32_t i = 0; track.sectors && i < track.sector_count; ++i) {
            const d88_sector& s = track.sectors[i];
            if (s.c == c && s.h == h && s.r == r) return &s;
        }
    return nullptr;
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
    const d88_sector* s = sector_with_id(*disk, id[0], id[1], id[2]);
    if (!s) {
        std::printf("ERROR: read sector %02X/%02X/%02X\n", id[0], id[1], id[2]);
        return 1;
    }
    std::printf("disk %u [%s], sector %02X/%02X/%02X\n", index, shift_jis::display_name(disk->name).c_str(),
                id[0], id[1], id[2]);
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

}  // namespace

int main(int argc, char** argv) {
    cli::Program program(argc, argv);
    return cli::exit_status(run(program.argv()), "d88");
}
