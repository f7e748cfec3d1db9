// ls, get, put, rm, mkdir and format: the files of a disk's file system, listed and
// taken out, and changed in place (or into -o OUT) as protect and rename change a
// disk, each change's sectors put back into the file's bytes with every other byte as
// it was.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <set>
#include <system_error>

#include "d88_programs.h"
#include "d88cmd.h"
#include "json.h"

namespace d88cmd {

namespace {

// Blocks that the library hands over, released with its own functions.
struct EntriesFree {
    void operator()(d88_fs_entry* entries) const { free_d88_memory(entries); }
};
struct BufferFree {
    void operator()(uint8_t* buffer) const { free_d88_buffer(buffer); }
};

const char* type_name(int type) { return get_d88_fs_type_info(type)->name; }

const char* kind_word(const d88_fs_entry& e) {
    if (e.type == D88_FS_ENTRY_FOLDER) return "folder";
    if (e.type == D88_FS_ENTRY_LABEL) return "label";
    switch (e.kind) {
        case D88_FS_KIND_ASCII:
            return "ascii";
        case D88_FS_KIND_BASIC:
            return "basic";
        case D88_FS_KIND_BINARY:
            return "binary";
        default:
            return "data";
    }
}

std::vector<std::string> flag_words(uint32_t flags) {
    static constexpr std::pair<uint32_t, const char*> kWords[] = {
        {D88_FS_PROTECTED, "protected"}, {D88_FS_ENCRYPTED, "encrypted"}, {D88_FS_VERIFY, "verify"},
        {D88_FS_RANDOM, "random"},       {D88_FS_READ_ONLY, "read-only"}, {D88_FS_HIDDEN, "hidden"},
        {D88_FS_SYSTEM, "system"},       {D88_FS_ARCHIVE, "archive"},     {D88_FS_DAMAGED, "damaged"}};
    std::vector<std::string> words;
    for (const auto& [flag, word] : kWords)
        if (flags & flag) words.push_back(word);
    return words;
}

std::string date_text(const d88_fs_time& t) {
    if (t.year == 0) return {};
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour,
                  t.minute, t.second);
    return text;
}

// A moment as local time, as the file systems keep dates, no earlier than 1980.
d88_fs_time local_time(std::time_t when) {
    std::tm tm{};
#ifdef _WIN32
    if (localtime_s(&tm, &when) != 0) return {};
#else
    if (!localtime_r(&when, &tm)) return {};
#endif
    if (tm.tm_year + 1900 < 1980) return {1980, 1, 1, 0, 0, 0};
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

d88_fs_time now() { return local_time(std::time(nullptr)); }

// When the file at path was last written, or now where it has no such time (standard
// input, a pipe).
d88_fs_time written_at(const std::string& path) {
    std::error_code error;
    const auto path8 =
        std::filesystem::path(std::u8string(reinterpret_cast<const char8_t*>(path.data()), path.size()));
    if (cli::is_dash(path) || !std::filesystem::is_regular_file(path8, error)) return now();
    const auto written = std::filesystem::last_write_time(path8, error);
    if (error) return now();
    const auto system = std::chrono::file_clock::to_sys(written);
    return local_time(
        std::chrono::system_clock::to_time_t(std::chrono::time_point_cast<std::chrono::seconds>(system)));
}

// A name of the disk as a file's name here: each character that a file name cannot
// hold on POSIX or Windows (a folder's separator, the reserved ones, a control) as _.
std::string host_name(const std::string& name) {
    std::string out;
    for (const char c : name) {
        const auto b = static_cast<unsigned char>(c);
        out += b < 0x20 || b == 0x7F || std::strchr("/\\:*?\"<>|", c) ? '_' : c;
    }
    return out == "." || out == ".." || out.empty() ? "_" + out : out;
}

std::string folder_shown(const std::string& folder) { return folder.empty() ? "/" : folder; }

// The disk of IMAGE INDEX, read as --lenient says; 0, or the exit status after the
// lines that say why not.
int read_disk(const Arguments& args, cli::HeldImage& image, d88_disk*& disk, uint32_t& index) {
    if (!index_argument(args.words[1], index)) return kUsage;
    if (!read_image(args.words[0], image, args.lenient)) return kRefused;
    disk = disk_at(image, args.words[0], args.words[1], index);
    return disk ? 0 : kRefused;
}

std::string on_disk(uint32_t index, const std::string& path) {
    return "on disk " + std::to_string(index) + " of " + in_quotes(path);
}

// ---------------------------------------------------------------------------
// ls

std::vector<std::string> row_of(const d88_fs_entry& e) {
    char attribute[8];
    std::snprintf(attribute, sizeof attribute, "0x%02X", e.attributes);
    std::string flags;
    for (const std::string& word : flag_words(e.flags)) flags += (flags.empty() ? "" : ",") + word;
    const std::string date = date_text(e.time);
    return {e.name,
            kind_word(e),
            attribute,
            flags.empty() ? "-" : flags,
            std::to_string(e.size),
            date.empty() ? "-" : date,
            e.first_cluster < 0 ? "-" : std::to_string(e.first_cluster),
            std::to_string(e.clusters)};
}

void json_entry(JsonWriter& json, const d88_fs_entry& e) {
    const std::string date = date_text(e.time);
    json.value("name", json_string(e.name));
    json.value("name_bytes",
               json_string(hex_bytes(std::string_view(reinterpret_cast<const char*>(e.name_bytes),
                                                      static_cast<size_t>(e.name_length)))));
    json.value("type", json_string(e.type == D88_FS_ENTRY_FOLDER  ? "folder"
                                   : e.type == D88_FS_ENTRY_LABEL ? "label"
                                                                  : "file"));
    json.value("kind", json_string(kind_word(e)));
    json.value("attributes", std::to_string(e.attributes));
    json.open("flags", '[');
    for (const std::string& word : flag_words(e.flags)) json.value(nullptr, json_string(word));
    json.close(']');
    json.value("size", std::to_string(e.size));
    json.value("date", date.empty() ? "null" : json_string(date));
    json.value("first_cluster", e.first_cluster < 0 ? "null" : std::to_string(e.first_cluster));
    json.value("clusters", std::to_string(e.clusters));
    json.value("load_address", e.load_address < 0 ? "null" : std::to_string(e.load_address));
    json.value("exec_address", e.exec_address < 0 ? "null" : std::to_string(e.exec_address));
}

void json_file_system(JsonWriter& json, const d88_fs_info& info) {
    const d88_fs_type_info& t = *get_d88_fs_type_info(info.type);
    json.value("name", json_string(t.name));
    json.value("description", json_string(t.description));
    json.value("evidence", json_string(info.evidence));
    json.value("sector_size", std::to_string(info.sector_size));
    json.value("cluster_size", std::to_string(info.cluster_size));
    json.value("clusters", std::to_string(info.clusters));
    json.value("free_clusters", std::to_string(info.free_clusters));
    json.value("free_bytes", std::to_string(info.free_bytes));
    json.value("fat_copies", std::to_string(info.fat_copies));
    json.value("root_entries", std::to_string(info.root_entries));
}

// ls --json: the image's path, whether the folder was listed, the library's lines,
// the disk's file system and the folder's entries.
int ls_json(const Arguments& args) {
    uint32_t index = 0;
    if (!index_argument(args.words[1], index)) return kUsage;
    const std::string& path = args.words[0];
    const std::string folder = args.words.size() > 2 ? args.words[2] : "";
    cli::HeldImage image;
    d88_fs_info info{};
    std::unique_ptr<d88_fs_entry, EntriesFree> held;
    int count = -1;
    bool has_disk = false;
    const std::vector<std::string> messages = lines_of([&] {
        if (d88::read_image_from_source(&image.record, cli::source(path.c_str()),
                                        args.lenient ? D88_READ_LENIENT : D88_READ_STRICT) < 0)
            return;
        const d88_disk* disk = get_d88_disk(&image.record, static_cast<int>(index));
        if (!disk) return;
        has_disk = true;
        detect_d88_fs(disk, &info);
        d88_fs_entry* entries = nullptr;
        count = list_d88_fs_folder(disk, folder.c_str(), &entries);
        held.reset(entries);
    });
    JsonWriter json;
    json.open(nullptr, '{');
    json_path(json, path);
    json.value("ok", count >= 0 ? "true" : "false");
    json.open("messages", '[');
    for (const std::string& line : messages) json.value(nullptr, json_string(line));
    json.close(']');
    json.value("index", std::to_string(index));
    if (info.type == D88_FS_NONE) {
        json.value("file_system", "null");
    } else {
        json.open("file_system", '{');
        json_file_system(json, info);
        json.close('}');
    }
    json.value("folder", json_exact(folder));
    json.open("entries", '[');
    for (int i = 0; i < count; ++i) {
        json.open(nullptr, '{');
        json_entry(json, held.get()[i]);
        json.close('}');
    }
    json.close(']');
    json.close('}');
    std::printf("%s\n", json.text().c_str());
    if (!has_disk && image.record.count > 0) disk_at(image, path, args.words[1], index);
    return count >= 0 ? 0 : kRefused;
}

// ---------------------------------------------------------------------------
// get

// One file's bytes, or false after the lines that say why.
bool file_bytes(const d88_disk& disk, const std::string& name, const std::string& where,
                std::unique_ptr<uint8_t, BufferFree>& held, int32_t& size) {
    uint8_t* data = nullptr;
    if (read_d88_fs_file(&disk, name.c_str(), &data, &size) < 0) {
        cli::say("ERROR: read %s %s\n", in_quotes(name).c_str(), where.c_str());
        return false;
    }
    held.reset(data);
    return true;
}

// get --all: every file below the folder into the folder out, its folders as folders
// of out; a folder met again (a chain that two folders share) is not entered twice.
int get_folder(const d88_disk& disk, const Arguments& args, uint32_t index, const std::string& folder,
               const std::string& out, std::set<int32_t>& entered, int& files) {
    const std::string where = on_disk(index, args.words[0]);
    d88_fs_entry* listed = nullptr;
    const int count = list_d88_fs_folder(&disk, folder.c_str(), &listed);
    const std::unique_ptr<d88_fs_entry, EntriesFree> held(listed);
    if (count < 0) {
        cli::say("ERROR: list %s %s\n", in_quotes(folder_shown(folder)).c_str(), where.c_str());
        return kRefused;
    }
    std::error_code error;
    std::filesystem::create_directories(
        std::filesystem::path(std::u8string(reinterpret_cast<const char8_t*>(out.data()), out.size())),
        error);
    if (error) {
        cli::say("ERROR: make folder %s: %s\n", in_quotes(out).c_str(), error.message().c_str());
        return kRefused;
    }
    int status = 0;
    for (int i = 0; i < count; ++i) {
        const d88_fs_entry& e = listed[i];
        const std::string name = (folder.empty() ? "" : folder + "/") + e.name;
        const std::string target = out + "/" + host_name(e.name);
        if (e.type == D88_FS_ENTRY_FOLDER) {
            if (entered.insert(e.first_cluster).second)
                status = std::max(status, get_folder(disk, args, index, name, target, entered, files));
            continue;
        }
        if (e.type != D88_FS_ENTRY_FILE) continue;
        std::unique_ptr<uint8_t, BufferFree> data;
        int32_t size = 0;
        if (!file_bytes(disk, name, where, data, size)) {
            status = kRefused;
            continue;
        }
        const int written = cli::write_output(
            cli::target(target.c_str()), args.overwrite,
            [&](const char* p, cli::Output& to) {
                return d88::write_file_to_output({data.get(), static_cast<size_t>(size)}, p, to);
            },
            true, true);
        if (written == 0) ++files;
        status = std::max(status, written);
    }
    return status;
}

int get_all(const Arguments& args) {
    if (args.words.size() != 3) return refuse("d88 get --all takes IMAGE INDEX OUT");
    cli::HeldImage image;
    d88_disk* disk = nullptr;
    uint32_t index = 0;
    if (const int status = read_disk(args, image, disk, index)) return status;
    std::set<int32_t> entered;
    int files = 0;
    const int status = get_folder(*disk, args, index, "", args.words[2], entered, files);
    if (status == 0)
        cli::say("%d %s written into %s\n", files, files == 1 ? "file" : "files",
                 in_quotes(args.words[2]).c_str());
    if (status == 0) cli::say("completed!\n");
    return status;
}

// ---------------------------------------------------------------------------
// put, rm, mkdir, format

// What a change returns where the answer to its question was no: the exit status of
// a refusal, without its ERROR line.
constexpr int kAborted = -1;

// A change of the disk's file system made by change (0, kRefused after the library's
// lines, or kAborted), then the disk's sectors put back into the file's bytes. what
// names it in the ERROR line.
int change_files(const Arguments& args, const std::string& what,
                 const std::function<int(d88_disk&, uint32_t)>& change) {
    return change_image(args, [&](Change& work) {
        const int status = change(work.disk, work.index);
        if (status == kAborted) return kRefused;
        if (status != 0) {
            cli::say("ERROR: %s %s\n", what.c_str(), on_disk(work.index, args.words[0]).c_str());
            return status;
        }
        if (!d88::store_sector_data(work.disk, {work.bytes, work.size})) {
            cli::say("ERROR: %s %s: the image's bytes do not hold its sectors\n", what.c_str(),
                     on_disk(work.index, args.words[0]).c_str());
            return kRefused;
        }
        return 0;
    });
}

// The --kind of put: ascii, basic or binary; data where none is given.
bool kind_argument(const Arguments& args, int32_t& kind) {
    kind = D88_FS_KIND_DATA;
    if (!args.kind) return true;
    const std::string word = args.kind;
    if (word == "ascii") kind = D88_FS_KIND_ASCII;
    if (word == "basic") kind = D88_FS_KIND_BASIC;
    if (word == "binary") kind = D88_FS_KIND_BINARY;
    if (kind != D88_FS_KIND_DATA) return true;
    refuse("illegal --kind " + in_quotes(word) + "; ascii, basic or binary");
    return false;
}

}  // namespace

bool fs_name_argument(const std::string& text, const char* what) {
    for (int type = 1; type < D88_FS_TYPE_COUNT; ++type) {
        const d88_fs_type_info& t = *get_d88_fs_type_info(type);
        if (text == t.name || text == t.family) return true;
    }
    std::string names;
    std::vector<std::string> all;
    for (int type = 1; type < D88_FS_TYPE_COUNT; ++type) {
        const d88_fs_type_info& t = *get_d88_fs_type_info(type);
        if (std::find(all.begin(), all.end(), t.family) == all.end()) all.push_back(t.family);
        if (std::find(all.begin(), all.end(), t.name) == all.end()) all.push_back(t.name);
    }
    for (size_t i = 0; i < all.size(); ++i)
        names += (i == 0 ? "" : i + 1 == all.size() ? " or " : ", ") + all[i];
    refuse(std::string("illegal ") + what + " " + in_quotes(text) + "; " + names);
    return false;
}

int format_disk(d88_disk& disk, const std::string& system) {
    const d88_fs_time when = now();
    return format_d88_fs(&disk, system.c_str(), &when);
}

int ls(const Arguments& args) {
    if (args.json) return ls_json(args);
    cli::HeldImage image;
    d88_disk* disk = nullptr;
    uint32_t index = 0;
    if (const int status = read_disk(args, image, disk, index)) return status;
    const std::string folder = args.words.size() > 2 ? args.words[2] : "";
    d88_fs_entry* listed = nullptr;
    const int count = list_d88_fs_folder(disk, folder.c_str(), &listed);
    const std::unique_ptr<d88_fs_entry, EntriesFree> held(listed);
    if (count < 0) {
        cli::say("ERROR: list %s %s\n", in_quotes(folder_shown(folder)).c_str(),
                 on_disk(index, args.words[0]).c_str());
        return kRefused;
    }
    if (!args.long_list) {
        for (int i = 0; i < count; ++i)
            if (listed[i].type != D88_FS_ENTRY_LABEL) std::printf("%s\n", listed[i].name);
        return 0;
    }
    std::vector<std::vector<std::string>> rows = {
        {"name", "kind", "attributes", "flags", "bytes", "date", "cluster", "clusters"}};
    for (int i = 0; i < count; ++i) rows.push_back(row_of(listed[i]));
    print_columns(rows);
    d88_fs_info info{};
    detect_d88_fs(disk, &info);
    std::printf("%s: %d %s, %lld bytes free\n", type_name(info.type), count, count == 1 ? "entry" : "entries",
                static_cast<long long>(info.free_bytes));
    return 0;
}

// get --text: what a file's bytes read as, in UTF-8: a BASIC program as its listing
// in the dialect of the disk's file system, an ASCII file as its text up to its end;
// false after the lines that say why not (machine code, data, a dialect unknown).
bool text_of(const d88_disk& disk, const d88_fs_entry& entry, std::span<const uint8_t> data, bool crlf,
             const std::string& shown, std::string& text) {
    if (entry.kind == D88_FS_KIND_BINARY || entry.kind == D88_FS_KIND_DATA) {
        cli::say("ERROR: %s %s, no text; get without --text takes its bytes\n", shown.c_str(),
                 entry.kind == D88_FS_KIND_BINARY ? "is machine code" : "holds data");
        return false;
    }
    d88_fs_info info{};
    detect_d88_fs(&disk, &info);
    int dialect = get_d88_fs_type_info(info.type)->basic_dialect;
    int flags = crlf ? D88_BASIC_CRLF : 0;
    if (entry.kind == D88_FS_KIND_ASCII) {
        // An ASCII save reads alike in every dialect.
        flags |= D88_BASIC_ASCII;
        dialect = D88_BASIC_N88;
    } else if (dialect < 0) {
        cli::say(
            "ERROR: %s is a BASIC program of %s, whose tokens d88 does not know; get without --text "
            "takes its bytes\n",
            shown.c_str(), type_name(info.type));
        return false;
    }
    if (entry.flags & D88_FS_ENCRYPTED) flags |= D88_BASIC_ENCRYPTED;
    char* listing = nullptr;
    int32_t size = 0;
    if (list_d88_basic_program(dialect, data.data(), static_cast<int32_t>(data.size()), flags, &listing,
                               &size) < 0) {
        cli::say("ERROR: list %s\n", shown.c_str());
        return false;
    }
    text.assign(listing, static_cast<size_t>(size));
    free_d88_memory(listing);
    return true;
}

int get(const Arguments& args) {
    if (args.all) return args.text ? refuse("d88 get --all takes no --text") : get_all(args);
    if (args.crlf && !args.text) return refuse("--crlf goes with --text");
    if (args.words.size() < 3) return refuse("wrong number of arguments for d88 get");
    cli::HeldImage image;
    d88_disk* disk = nullptr;
    uint32_t index = 0;
    if (const int status = read_disk(args, image, disk, index)) return status;
    const std::string& path = args.words[0];
    const std::string& name = args.words[2];
    d88_fs_entry entry{};
    if (get_d88_fs_entry(disk, name.c_str(), &entry) < 0) {
        cli::say("ERROR: get %s %s\n", in_quotes(name).c_str(), on_disk(index, path).c_str());
        return kRefused;
    }
    if (entry.type != D88_FS_ENTRY_FILE) {
        cli::say("ERROR: %s %s is a %s, no file; get --all takes a folder\n", in_quotes(name).c_str(),
                 on_disk(index, path).c_str(), kind_word(entry));
        return kRefused;
    }
    std::unique_ptr<uint8_t, BufferFree> data;
    int32_t size = 0;
    if (!file_bytes(*disk, name, on_disk(index, path), data, size)) return kRefused;
    std::span<const uint8_t> bytes(data.get(), static_cast<size_t>(size));
    std::string text;
    if (args.text) {
        if (!text_of(*disk, entry, bytes, args.crlf, in_quotes(name) + " " + on_disk(index, path), text))
            return kRefused;
        bytes = {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
    }
    // A listing is named apart from the file's bytes.
    const std::string out =
        args.words.size() > 3 ? args.words[3] : host_name(entry.name) + (args.text ? ".txt" : "");
    return write_unless_an_input(out, {path}, args.overwrite, [&](const char* p, cli::Output& to) {
        return d88::write_file_to_output(bytes, p, to);
    });
}

namespace {

// A name ending in .txt, in any case, without it: the program that a listing holds.
std::string without_txt(const std::string& name) {
    if (name.size() <= 4) return name;
    std::string end = name.substr(name.size() - 4);
    for (char& c : end) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return end == ".txt" ? name.substr(0, name.size() - 4) : name;
}

// put --basic: the listing text tokenized in the dialect of the disk's file system
// (or as an ASCII save with --kind ascii) into program; 0, or kAborted after the
// lines that say why not.
int tokenized(const d88_disk& disk, std::span<const uint8_t> text, int32_t kind, const std::string& shown,
              std::vector<uint8_t>& program) {
    d88_fs_info info{};
    detect_d88_fs(&disk, &info);
    int dialect = get_d88_fs_type_info(info.type)->basic_dialect;
    if (kind == D88_FS_KIND_ASCII) {
        dialect = D88_BASIC_N88;
    } else if (info.type != D88_FS_NONE && dialect < 0) {
        cli::say(
            "ERROR: put --basic %s: d88 knows no BASIC tokens of %s; --kind ascii stores the text as "
            "it is\n",
            shown.c_str(), type_name(info.type));
        return kAborted;
    } else if (dialect < 0) {
        dialect = D88_BASIC_N88;  // the write that follows names the missing file system
    }
    uint8_t* stored = nullptr;
    int32_t size = 0;
    if (tokenize_d88_basic_program(dialect, reinterpret_cast<const char*>(text.data()),
                                   static_cast<int32_t>(text.size()),
                                   kind == D88_FS_KIND_ASCII ? D88_BASIC_ASCII : 0, &stored, &size) < 0) {
        cli::say("ERROR: put --basic %s\n", shown.c_str());
        return kAborted;
    }
    program.assign(stored, stored + size);
    free_d88_memory(stored);
    return 0;
}

}  // namespace

// A file that the disk holds already is replaced after the question, or with
// --overwrite; the file is read before the image, so that a missing one changes
// nothing.
int put(const Arguments& args) {
    int32_t kind = D88_FS_KIND_DATA;
    if (!kind_argument(args, kind)) return kUsage;
    if (args.basic && args.kind && kind != D88_FS_KIND_ASCII)
        return refuse("put --basic stores a BASIC program, or with --kind ascii its text");
    if (args.basic && kind != D88_FS_KIND_ASCII) kind = D88_FS_KIND_BASIC;
    const std::string& file = args.words[2];
    if (cli::is_dash(file) && args.words.size() < 4)
        return refuse("standard input needs a NAME to put it as");
    if (cli::is_dash(file) && cli::is_dash(args.words[0]))
        return refuse("IMAGE and FILE cannot both be standard input");
    // NAME, or the file's own name without its folders (and, for a listing, its .txt).
    const std::string own = file.substr(file.find_last_of("/\\") + 1);
    const std::string name = args.words.size() > 3 ? args.words[3] : args.basic ? without_txt(own) : own;
    d88::FileBytes bytes;
    if (d88::read_file_from_source(cli::source(file.c_str()), bytes) < 0) {
        cli::say("ERROR: read %s%s\n", in_quotes(file).c_str(), because().c_str());
        return kRefused;
    }
    d88_fs_write_options options{};
    options.kind = kind;
    options.replace = args.overwrite ? 1 : 0;
    options.time = written_at(file);
    std::vector<uint8_t> program;
    return change_files(args, "put " + in_quotes(name), [&](d88_disk& disk, uint32_t index) {
        std::span<const uint8_t> data = bytes.bytes();
        if (args.basic) {
            if (const int status = tokenized(disk, data, kind, in_quotes(file), program)) return status;
            data = program;
        }
        const auto size = static_cast<int32_t>(data.size());
        // Tried first as it is: a file of the name there is asked about, not refused.
        int result = 0, code = D88_ERROR_NONE;
        const std::vector<std::string> lines = lines_of([&] {
            result = write_d88_fs_file(&disk, name.c_str(), data.data(), size, &options);
            code = get_d88_last_error();
        });
        d88_fs_entry entry{};
        const bool asked = result < 0 && code == D88_ERROR_EXISTS && !options.replace &&
                           lines_of([&] { get_d88_fs_entry(&disk, name.c_str(), &entry); }).empty() &&
                           entry.type == D88_FS_ENTRY_FILE;
        if (result == 0) return 0;
        if (!asked) {
            for (const std::string& line : lines) cli::say("%s\n", line.c_str());
            return kRefused;
        }
        cli::say("already exists %s %s\n", in_quotes(name).c_str(), on_disk(index, args.words[0]).c_str());
        if (cli::ask_yes_no("overwrite ?") <= 0) {
            cli::say("aborted!\n");
            return kAborted;
        }
        options.replace = 1;
        return write_d88_fs_file(&disk, name.c_str(), data.data(), size, &options) == 0 ? 0 : kRefused;
    });
}

int rm(const Arguments& args) {
    const std::string& name = args.words[2];
    return change_files(args, "rm " + in_quotes(name), [&](d88_disk& disk, uint32_t) {
        return delete_d88_fs_file(&disk, name.c_str()) == 0 ? 0 : kRefused;
    });
}

int make_folder(const Arguments& args) {
    const std::string& name = args.words[2];
    const d88_fs_time when = now();
    return change_files(args, "mkdir " + in_quotes(name), [&](d88_disk& disk, uint32_t) {
        return make_d88_fs_folder(&disk, name.c_str(), &when) == 0 ? 0 : kRefused;
    });
}

// A disk whose file system holds entries is formatted after the question, or with
// --overwrite.
int format(const Arguments& args) {
    const std::string& system = args.words[2];
    if (!fs_name_argument(system, "file system")) return kUsage;
    return change_files(args, "format as " + in_quotes(system), [&](d88_disk& disk, uint32_t index) {
        d88_fs_info info{};
        d88_fs_entry* listed = nullptr;
        const int count = detect_d88_fs(&disk, &info) > 0 ? list_d88_fs_folder(&disk, nullptr, &listed) : 0;
        free_d88_memory(listed);
        if (count > 0 && !args.overwrite) {
            cli::say("disk %u [%s] holds %s with %d %s\n", index, name_of(disk).c_str(), type_name(info.type),
                     count, count == 1 ? "entry" : "entries");
            if (cli::ask_yes_no("format ?") <= 0) {
                cli::say("aborted!\n");
                return kAborted;
            }
        }
        return format_disk(disk, system) > 0 ? 0 : kRefused;
    });
}

}  // namespace d88cmd
