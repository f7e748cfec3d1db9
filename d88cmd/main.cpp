// d88: lists, checks, extracts, joins, rewrites, creates and dumps D88 floppy-disk
// images, converts them to and from raw sector images, and sets a disk's write
// protection and name, with the library's strict reader behind every verb. Disk names
// are Shift-JIS on the disk and UTF-8 here.
//
// Standard output carries data alone: the tables, the dumps, check's verdicts, JSON,
// help on request, and an image's bytes where OUT is standard output. Everything
// said about the run goes to standard error: the library's lines, the command's
// ERROR lines, the question, and "completed!". The exit status is 0 on success, 1
// when a file is refused or a write fails, and 2 for a command line that is wrong
// whatever the files hold.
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
#include "d88_layout.h"
#include "d88_shift_jis.h"
#include "version.h"

namespace {

constexpr int kRefused = 1;  // a file refused, a write failed, or the answer was no
constexpr int kUsage = 2;    // the command line itself

// The verbs with their words, in the order the usage lists them.
struct VerbText {
    const char* name;
    const char* line;      // in the usage's table: the words and the options of its own
    const char* synopsis;  // in the verb's own help: every option it takes
    const char* summary;
};

constexpr VerbText kVerbTexts[] = {
    {"list", "list [--json] IMAGE...", "list [--json] IMAGE...", "the disks of each image, one line each"},
    {"check", "check [--json] IMAGE...", "check [--json] IMAGE...", "read each image strictly"},
    {"extract", "extract IMAGE INDEX OUT", "extract [--overwrite] IMAGE INDEX OUT",
     "write disk INDEX alone as an image"},
    {"join", "join OUT IMAGE...", "join [--overwrite] OUT IMAGE...",
     "write the disks of all the images, in order, as one image"},
    {"rewrite", "rewrite IMAGE OUT", "rewrite [--overwrite] IMAGE OUT",
     "write an image again in the standard layout"},
    {"create", "create TYPE OUT [NAME]", "create [--overwrite] TYPE OUT [NAME]",
     "write a blank disk of a type that d88 create --list shows"},
    {"create", "create --list", "create --list", "the types, with the figures of their disks"},
    {"import", "import TYPE RAW OUT [NAME]", "import [--overwrite] TYPE RAW OUT [NAME]",
     "write a disk of TYPE whose sectors hold the raw image RAW"},
    {"export", "export IMAGE INDEX RAW", "export [--overwrite] IMAGE INDEX RAW",
     "write the sectors of disk INDEX as a raw image"},
    {"protect", "protect IMAGE INDEX on|off", "protect [--overwrite] [-o OUT] IMAGE INDEX on|off",
     "set or clear the write protection of disk INDEX"},
    {"rename", "rename IMAGE INDEX NAME", "rename [--overwrite] [-o OUT] IMAGE INDEX NAME",
     "give disk INDEX a new name"},
    {"dump", "dump IMAGE INDEX C H R", "dump IMAGE INDEX C H R", "the header and the data of one sector"},
    {"help", "help [VERB]", "help [VERB]", "this text, or one verb's"},
};

const char* const kOptions[] = {
    "options, before or after the verb:",
    "  --overwrite    replace an existing OUT without asking",
    "  -o OUT         write to OUT instead of changing IMAGE in place (protect, rename)",
    "  --json         one JSON document (list, check)",
    "  --list         the types (create)",
    "  -h, -?, --help this text; with a verb, that verb's",
    "  --version      the version",
    "  --             the end of the options: a later word that begins with - is a name",
};

const char* const kNotes[] = {
    "Disks are counted from 0. INDEX, TYPE, C, H and R are decimal, 0x hex or leading-0 octal.",
    "IMAGE and RAW may be - for standard input, OUT and RAW - for standard output.",
    "A verb that writes replaces an existing OUT only after asking, or with --overwrite.",
    "Disk names are shown and given in UTF-8; on the disk they are Shift-JIS.",
};

void usage(std::FILE* to) {
    std::fprintf(to, "usage: d88 VERB [OPTION...] ARGUMENT...\n");
    for (const VerbText& v : kVerbTexts) {
        const std::string words = std::string("d88 ") + v.line;
        std::fprintf(to, "  %-31s %s\n", words.c_str(), v.summary);
    }
    for (const char* line : kOptions) std::fprintf(to, "%s\n", line);
    std::fprintf(to, "\n");
    for (const char* line : kNotes) std::fprintf(to, "%s\n", line);
}

// One verb's help: its synopsis and summary, for each of its forms.
void verb_usage(const std::string& name) {
    for (const VerbText& v : kVerbTexts)
        if (name == v.name) std::printf("usage: d88 %s\n  %s\n", v.synopsis, v.summary);
    std::printf("\n");
    for (const char* line : kNotes) std::printf("%s\n", line);
}

// A bad command line: its one line, then the usage, on standard error.
int refuse(const std::string& line) {
    cli::say("ERROR: %s\n", line.c_str());
    usage(stderr);
    return kUsage;
}

// A text from the command line in quotes, as messages show it.
std::string in_quotes(const std::string& text) {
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

// Reads path ("-" for standard input) into image; on failure the reader's lines, then
// the command's. A file that holds no disk is no image.
bool read_image(const std::string& path, cli::HeldImage& image) {
    if (d88::read_image_from_source(&image.record, cli::source(path.c_str())) < 0) {
        cli::say("ERROR: read disk image %s\n", in_quotes(path).c_str());
        return false;
    }
    if (image.record.count == 0) {
        cli::say("ERROR: no disk in %s\n", in_quotes(path).c_str());
        return false;
    }
    return true;
}

// The command line of a verb: its words, and the options it allows among them.
struct Arguments {
    std::vector<std::string> words;
    bool overwrite = false;
    bool list = false;
    bool json = false;
    const char* out = nullptr;  // -o
};

// The INDEX argument, before the image is read: false after the refusal.
bool index_argument(const std::string& text, uint32_t& index) {
    if (parse_number(text, INT32_MAX, index)) return true;
    refuse("illegal INDEX " + in_quotes(text));
    return false;
}

// The disk at index in an image read from path, or null after the line that says why.
d88_disk* disk_at(cli::HeldImage& image, const std::string& path, const std::string& text, uint32_t index) {
    d88_disk* disk = get_d88_disk(&image.record, static_cast<int>(index));
    if (!disk)
        cli::say("ERROR: illegal INDEX %s; %s holds %s\n", in_quotes(text).c_str(), in_quotes(path).c_str(),
                 disks(image.record.count).c_str());
    return disk;
}

// A UTF-8 path as the file system takes it.
std::filesystem::path path_of(const std::string& utf8) {
    return std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size());
}

// Writes with write(out) once the output may be written: not one of the inputs, and
// replaced only after the question, or with --overwrite. Standard input and output
// are no files to compare.
int write_unless_an_input(const std::string& out, const std::vector<std::string>& inputs, bool overwrite,
                          const std::function<int(const char*, cli::Output&)>& write) {
    const cli::Target target = cli::target(out.c_str());
    for (const std::string& in : inputs) {
        std::error_code error;
        if (!target.standard_output && !cli::is_dash(in) &&
            std::filesystem::equivalent(path_of(out), path_of(in), error)) {
            cli::say("ERROR: the output is an input too %s\n", in_quotes(out).c_str());
            return kUsage;
        }
    }
    return cli::write_output(target, overwrite, write);
}

// ---------------------------------------------------------------------------
// JSON

// A text as a JSON string. Texts reach here as messages show them (cli::shown), so
// they are UTF-8 with no control character; the escapes cover every text all the same.
std::string json_string(const std::string& text) {
    std::string out = "\"";
    for (const char c : cli::shown(text)) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
            out += escape;
        } else {
            out += c;
        }
    }
    return out + '"';
}

// A document written as Python's json.dumps(indent=2) writes it: each member and
// element on a line of its own, indented by two blanks a level, empty ones as [].
class JsonWriter {
  public:
    void open(const char* key, char bracket) {
        member(key);
        text_ += bracket;
        fresh_.push_back(true);
    }
    void close(char bracket) {
        const bool empty = fresh_.back();
        fresh_.pop_back();
        if (!empty) newline();
        text_ += bracket;
    }
    void value(const char* key, const std::string& json) {
        member(key);
        text_ += json;
    }
    const std::string& text() const { return text_; }

  private:
    void member(const char* key) {
        if (!fresh_.empty()) {
            if (!fresh_.back()) text_ += ',';
            fresh_.back() = false;
            newline();
        }
        if (key) text_ += json_string(key) + ": ";
    }
    void newline() {
        text_ += '\n';
        text_.append(2 * fresh_.size(), ' ');
    }

    std::string text_;
    std::vector<bool> fresh_;  // for each open level, whether it has no member yet
};

// The library's lines while an image is read, taken for the document.
void collect_line(const char* line, void* context) {
    static_cast<std::vector<std::string>*>(context)->push_back(line);
}

// One image's member of the document: its path, whether it reads and holds disks,
// the library's lines about it, and its disks.
bool json_image(JsonWriter& json, const std::string& path) {
    std::vector<std::string> messages;
    cli::HeldImage image;
    set_d88_message_handler(collect_line, &messages);
    const bool read = d88::read_image_from_source(&image.record, cli::source(path.c_str())) >= 0;
    cli::lines_to_standard_error();
    const bool ok = read && image.record.count > 0;
    json.open(nullptr, '{');
    json.value("path", json_string(path));
    json.value("ok", ok ? "true" : "false");
    json.open("messages", '[');
    for (const std::string& line : messages) json.value(nullptr, json_string(line));
    json.close(']');
    json.open("disks", '[');
    int index = 0;
    for (const d88_disk* disk = image.record.disks; read && disk; disk = disk->next, ++index) {
        int tracks = 0, sectors = 0;
        for (const d88_track& track : disk->tracks) {
            if (!track.sectors) continue;
            ++tracks;
            sectors += track.sector_count;
        }
        char hex[2 * 16 + 1];
        for (int i = 0; i < 16; ++i)
            std::snprintf(hex + 2 * i, 3, "%02X", static_cast<unsigned char>(disk->name[i]));
        json.open(nullptr, '{');
        json.value("index", std::to_string(index));
        json.value("name", json_string(name_of(*disk)));
        json.value("name_bytes", json_string(hex));
        json.open("media", '{');
        json.value("name", json_string(media_name(disk->media_type)));
        json.value("byte", std::to_string(disk->media_type));
        json.close('}');
        json.value("write_protected", disk->write_protect == D88_WRITE_PROTECTED ? "true" : "false");
        json.value("size", std::to_string(disk->disk_size));
        json.value("tracks", std::to_string(tracks));
        json.value("sectors", std::to_string(sectors));
        json.close('}');
    }
    json.close(']');
    json.close('}');
    return ok;
}

// list --json and check --json: one document for all the images, each read once and
// released before the next.
int json_document(const Arguments& args) {
    JsonWriter json;
    int ok = 0;
    json.open(nullptr, '{');
    json.open("images", '[');
    for (const std::string& path : args.words) ok += json_image(json, path) ? 1 : 0;
    json.close(']');
    json.open("counts", '{');
    json.value("images", std::to_string(args.words.size()));
    json.value("ok", std::to_string(ok));
    json.value("invalid", std::to_string(args.words.size() - static_cast<size_t>(ok)));
    json.close('}');
    json.close('}');
    std::printf("%s\n", json.text().c_str());
    return static_cast<size_t>(ok) == args.words.size() ? 0 : kRefused;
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
    if (args.json) return json_document(args);
    const bool many = args.words.size() > 1;
    bool all = true;
    for (size_t i = 0; i < args.words.size(); ++i) {
        if (many) std::printf("%s%s:\n", i > 0 ? "\n" : "", cli::shown(args.words[i]).c_str());
        std::fflush(stdout);  // the header before the lines that say why an image does not read
        all = list_one(args.words[i]) && all;
    }
    return all ? 0 : kRefused;
}

int check(const Arguments& args) {
    if (args.json) return json_document(args);
    int ok = 0, invalid = 0;
    for (const std::string& path : args.words) {
        cli::HeldImage image;
        const int count = d88::read_image_from_source(&image.record, cli::source(path.c_str()));
        if (count == 0) cli::say("ERROR: no disk in %s\n", in_quotes(path).c_str());
        if (count > 0) {
            std::printf("%s: %s, ok\n", cli::shown(path).c_str(), disks(count).c_str());
            ++ok;
        } else {
            std::printf("%s: invalid\n", cli::shown(path).c_str());
            ++invalid;
        }
        std::fflush(stdout);
    }
    if (args.words.size() > 1) std::printf("%zu images: %d ok, %d invalid\n", args.words.size(), ok, invalid);
    return invalid > 0 ? kRefused : 0;
}

int extract(const Arguments& args) {
    uint32_t index = 0;
    if (!index_argument(args.words[1], index)) return kUsage;
    cli::HeldImage image;
    if (!read_image(args.words[0], image)) return kRefused;
    const d88_disk* disk = disk_at(image, args.words[0], args.words[1], index);
    if (!disk) return kRefused;
    return write_unless_an_input(
        args.words[2], {args.words[0]}, args.overwrite,
        [&](const char* path, cli::Output& to) { return d88::write_disk_to_output(disk, path, to); });
}

int join(const Arguments& args) {
    const std::vector<std::string> inputs(args.words.begin() + 1, args.words.end());
    std::vector<cli::HeldImage> images(inputs.size());
    for (size_t i = 0; i < inputs.size(); ++i)
        if (!read_image(inputs[i], images[i])) return kRefused;
    // One image that takes over the disks of all, in order.
    cli::HeldImage joined;
    for (cli::HeldImage& image : images) {
        while (d88_disk* disk = image.record.disks) {
            image.record.disks = std::exchange(disk->next, nullptr);
            --image.record.count;
            if (append_d88_disk(&joined.record, disk) < 0) {
                free_d88_disk(disk, 1);
                return kRefused;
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
    if (!read_image(args.words[0], image)) return kRefused;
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
    refuse("illegal TYPE " + in_quotes(text) + "; d88 create --list shows them");
    return -1;
}

// The NAME argument, UTF-8, as the Shift-JIS bytes of a disk's name, given to disk:
// nothing is cut, so a character without a Shift-JIS form, or a name past the
// header's 16 bytes, is refused, after the library's line that says so.
bool name_argument(const std::string& text, d88_disk& disk) {
    if (set_d88_disk_utf8_name(&disk, text.c_str()) == 0) return true;
    cli::say("ERROR: illegal NAME %s\n", in_quotes(text).c_str());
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
    if (type < 0) return kUsage;
    const HeldDisk disk(create_d88_disk(nullptr, type));
    if (!disk) return kRefused;
    if (args.words.size() == 3 && !name_argument(args.words[2], *disk)) return kUsage;
    return write_unless_an_input(args.words[1], {}, args.overwrite, [&](const char* path, cli::Output& to) {
        return d88::write_disk_to_output(disk.get(), path, to);
    });
}

int import(const Arguments& args) {
    const std::string& raw = args.words[1];
    const int type = type_argument(args.words[0]);
    if (type < 0) return kUsage;
    d88_disk named{};  // the name, checked before the raw image is read
    if (args.words.size() == 4 && !name_argument(args.words[3], named)) return kUsage;
    const HeldDisk disk(d88::read_raw_from_source(nullptr, type, cli::source(raw.c_str())));
    if (!disk) {
        cli::say("ERROR: read raw image %s\n", in_quotes(raw).c_str());
        return kRefused;
    }
    if (args.words.size() == 4) std::memcpy(disk->name, named.name, sizeof named.name);
    return write_unless_an_input(
        args.words[2], {raw}, args.overwrite,
        [&](const char* path, cli::Output& to) { return d88::write_disk_to_output(disk.get(), path, to); });
}

int export_raw(const Arguments& args) {
    const std::string& path = args.words[0];
    uint32_t index = 0;
    if (!index_argument(args.words[1], index)) return kUsage;
    cli::HeldImage image;
    if (!read_image(path, image)) return kRefused;
    const d88_disk* disk = disk_at(image, path, args.words[1], index);
    if (!disk) return kRefused;
    // Refused, at the first place that shows why, before any question is asked.
    if (get_d88_disk_raw_size(disk) < 0) {
        cli::say("ERROR: a raw image cannot hold disk %u of %s\n", index, in_quotes(path).c_str());
        return kRefused;
    }
    return write_unless_an_input(
        args.words[2], {path}, args.overwrite,
        [&](const char* path, cli::Output& to) { return d88::write_raw_to_output(disk, path, to); });
}

// protect and rename: one field of one disk's header changed in the file's bytes as
// read, which the reader has validated, and every other byte written back as it was
// (a layout of its own, bytes after the last disk), so that nothing is re-laid out.
// In place, IMAGE is replaced without the question: it is the file named to change.
// With -o, OUT is written as any verb writes it.
int change_header(const Arguments& args, const std::function<void(uint8_t* header)>& change) {
    const std::string& path = args.words[0];
    uint32_t index = 0;
    if (!index_argument(args.words[1], index)) return kUsage;
    if (!args.out && cli::is_dash(path))
        return refuse("standard input cannot be changed in place; give -o OUT");
    cli::HeldImage image;
    d88::FileBytes bytes;
    const int count = d88::read_image_keeping_bytes(&image.record, cli::source(path.c_str()), bytes);
    if (count < 0) {
        cli::say("ERROR: read disk image %s\n", in_quotes(path).c_str());
        return kRefused;
    }
    if (count == 0) {
        cli::say("ERROR: no disk in %s\n", in_quotes(path).c_str());
        return kRefused;
    }
    if (!disk_at(image, path, args.words[1], index)) return kRefused;
    // Disks lie one after another from the file's start, each as long as its header says.
    size_t at = 0;
    const d88_disk* disk = image.record.disks;
    for (uint32_t i = 0; i < index; ++i, disk = disk->next) at += static_cast<size_t>(disk->disk_size);
    change(bytes.block.get() + at);
    const auto write = [&](const char* out, cli::Output& to) {
        return d88::write_bytes_to_output(bytes.bytes(), out, to);
    };
    if (!args.out) return cli::write_output(cli::target(path.c_str()), true, write);
    return write_unless_an_input(args.out, {path}, args.overwrite, write);
}

int protect(const Arguments& args) {
    const std::string& setting = args.words[2];
    if (setting != "on" && setting != "off")
        return refuse("illegal protection " + in_quotes(setting) + "; on or off");
    const uint8_t flag = setting == "on" ? D88_WRITE_PROTECTED : D88_WRITABLE;
    return change_header(args, [flag](uint8_t* header) { header[d88::offset::write_protect] = flag; });
}

// The new name is encoded as create encodes it, into the first 16 bytes; the 17th,
// which most images hold as the name's NUL, stays as it was.
int rename(const Arguments& args) {
    d88_disk named{};
    if (!name_argument(args.words[2], named)) return kUsage;
    return change_header(
        args, [&named](uint8_t* header) { std::memcpy(header + d88::offset::name, named.name, 16); });
}

int dump(const Arguments& args) {
    uint32_t index = 0, id[3] = {};
    if (!index_argument(args.words[1], index)) return kUsage;
    for (size_t i = 0; i < 3; ++i)
        if (!parse_number(args.words[2 + i], 0xFF, id[i]))
            return refuse(std::string("illegal ") + "CHR"[i] + " " + in_quotes(args.words[2 + i]));
    cli::HeldImage image;
    if (!read_image(args.words[0], image)) return kRefused;
    d88_disk* disk = disk_at(image, args.words[0], args.words[1], index);
    if (!disk) return kRefused;
    const d88_sector* s = find_d88_sector_by_id(disk, static_cast<int>(id[0]), static_cast<int>(id[1]),
                                                static_cast<int>(id[2]));
    if (!s) {
        cli::say("ERROR: read sector %02X/%02X/%02X\n", id[0], id[1], id[2]);
        return kRefused;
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

int help(const Arguments& args);

// The verbs with the words they take and the options they allow.
struct Verb {
    const char* name;
    size_t least, most;  // words
    bool writes;         // --overwrite
    bool json;           // --json
    bool list;           // --list
    bool out;            // -o
    int (*run)(const Arguments&);
};

constexpr Verb kVerbs[] = {
    {"list", 1, SIZE_MAX, false, true, false, false, list},
    {"check", 1, SIZE_MAX, false, true, false, false, check},
    {"extract", 3, 3, true, false, false, false, extract},
    {"join", 2, SIZE_MAX, true, false, false, false, join},
    {"rewrite", 2, 2, true, false, false, false, rewrite},
    {"create", 0, 3, true, false, true, false, create},
    {"import", 3, 4, true, false, false, false, import},
    {"export", 3, 3, true, false, false, false, export_raw},
    {"protect", 3, 3, true, false, false, true, protect},
    {"rename", 3, 3, true, false, false, true, rename},
    {"dump", 5, 5, false, false, false, false, dump},
    {"help", 0, 1, false, false, false, false, help},
};

constexpr std::string_view kKnownOptions[] = {"--overwrite", "--json", "--list", "-o",
                                              "--help",      "-h",     "-?",     "--version"};

const Verb* find_verb(const std::string& name) {
    for (const Verb& v : kVerbs)
        if (name == v.name) return &v;
    return nullptr;
}

int help(const Arguments& args) {
    if (args.words.empty()) {
        usage(stdout);
        return 0;
    }
    const Verb* verb = find_verb(args.words[0]);
    if (!verb) return refuse("unknown verb " + in_quotes(args.words[0]));
    verb_usage(verb->name);
    return 0;
}

// A word that begins with - is an option, but for - alone and a negative number,
// which the verb refuses as the number it is meant to be.
bool looks_like_an_option(const std::string& word) {
    return word.size() > 1 && word[0] == '-' && !std::isdigit(static_cast<unsigned char>(word[1]));
}

// The command line: options anywhere, before or after the verb, until "--"; the verb
// is the first other word. Help and the version are answered whatever else the line
// holds, once the verb, if any, is known.
int run(char** argv) {
    Arguments args;
    std::string verb_name;
    std::vector<std::string> options;  // as given, to be checked against the verb
    bool help_asked = false, version_asked = false, ended = false;
    for (char** a = argv[0] ? argv + 1 : argv; *a; ++a) {
        const std::string word = *a;
        if (!ended && word == "--") {
            ended = true;
        } else if (!ended && word == "-o") {
            if (!a[1]) return refuse("no OUT after " + in_quotes(word));
            args.out = *++a;
            options.push_back(word);
        } else if (!ended && looks_like_an_option(word)) {
            if (word == "--help" || word == "-h" || word == "-?")
                help_asked = true;
            else if (word == "--version")
                version_asked = true;
            else if (word == "--overwrite")
                args.overwrite = true;
            else if (word == "--json")
                args.json = true;
            else if (word == "--list")
                args.list = true;
            options.push_back(word);
        } else if (verb_name.empty()) {
            verb_name = word;
        } else {
            args.words.push_back(word);
        }
    }
    const Verb* verb = verb_name.empty() ? nullptr : find_verb(verb_name);
    if (!verb_name.empty() && !verb) return refuse("unknown verb " + in_quotes(verb_name));
    const std::string for_verb = verb ? std::string(" for d88 ") + verb->name : "";
    for (const std::string& option : options)
        if (std::find(std::begin(kKnownOptions), std::end(kKnownOptions), option) == std::end(kKnownOptions))
            return refuse("unknown option " + in_quotes(option) + for_verb);
    if (version_asked) {
        std::printf("d88 %s\n", MAPMENDER_VERSION);
        return 0;
    }
    if (help_asked) {
        if (verb && verb->run != help)
            verb_usage(verb->name);
        else
            usage(stdout);
        return 0;
    }
    if (!verb) {
        usage(stderr);
        return kUsage;
    }
    for (const std::string& option : options) {
        const bool allowed = (option == "--overwrite" && verb->writes) ||
                             (option == "--json" && verb->json) || (option == "--list" && verb->list) ||
                             (option == "-o" && verb->out);
        if (!allowed) return refuse("unknown option " + in_quotes(option) + for_verb);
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
    cli::lines_to_standard_error();
    return exit_status(run(program.argv()));
}
