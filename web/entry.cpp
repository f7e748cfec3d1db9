// The browser page's way into the project's code: the calls that page.js makes.
//
// A chosen file is written under its own name into a fresh folder of emscripten's
// in-memory file system and read there with the library for the disk list. "Patch"
// then runs mapmender's whole sequence in that folder (web_patch), so that the page
// shows the very lines that `mapmender -i INDEX NAME` prints (they reach the page
// through emscripten's print) and offers the very file it writes. Nothing outlives
// the next choice of a file.
//
// Each call also leaves an outcome, the key under which the page words what happened
// for a person (web_outcome).
#include <dirent.h>
#include <emscripten/emscripten.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cli.h"
#include "d88_programs.h"
#include "mapmender.h"

using namespace mapmender;

namespace {

// The largest file the page opens. A run holds the image about twice in the
// WebAssembly memory (the loaded file and the model, then the model and the output
// block): 262 MiB for an image of 121 MiB, in Chromium, Firefox and WebKit alike, far
// below wasm32's 2 GiB. The browser holds some four copies more around it (the chosen
// file, the in-memory files, the download), 0.9 GB in all for that image in Chromium:
// about what a phone's browser gives a page. A 2HD disk is 1.2 MB.
constexpr int32_t kSizeLimit = 128 << 20;

// What a disk's map sector holds, as the page marks it.
enum MapState { kNoMap = 0, kUnpatched = 1, kPatched = 2, kOtherMap = 3 };

struct DiskRow {
    std::string name;  // decoded from Shift-JIS to UTF-8, as the d88 command lists it
    const char* media;
    bool write_protected;
    int32_t size;
    MapState map;
    uint8_t window[kMapWindowSize];
};

struct Free {
    void operator()(void* p) const { std::free(p); }
};

// The library's lines of the last call, each with its Japanese text, for the page to
// show in the reader's language; printed as the library prints them, so that the
// page's lines are the command's.
struct Said {
    std::string line, japanese;
};
std::vector<Said> said;

void print_and_keep(const d88_message* message, void*) {
    std::printf("%s\n", message->line);
    said.push_back({message->line, mapmender::in_japanese(message)});
}

// While a call of the page's runs: its library lines kept, the ones before gone.
struct KeepingLines {
    KeepingLines() {
        said.clear();
        set_d88_record_handler(print_and_keep, nullptr);
    }
    ~KeepingLines() { set_d88_record_handler(nullptr, nullptr); }
    KeepingLines(const KeepingLines&) = delete;
    KeepingLines& operator=(const KeepingLines&) = delete;
};

// The file chosen last: the folder of its last run, its name there, its disks, the
// outcome of the last call, and the output of the last patch, if it succeeded.
struct Session {
    std::string folder;
    std::string name;
    std::vector<DiskRow> disks;
    std::string output_name;
    const char* outcome = "";
    std::unique_ptr<uint8_t, Free> output;
    int32_t output_size = 0;
    bool has_patched_window = false;
    uint8_t patched_window[kMapWindowSize];
};

Session session;
unsigned folders_made = 0;

MapState map_state(const uint8_t* window) {
    if (!window) return kNoMap;
    if (std::memcmp(window, map_sector_unpatched, kMapWindowSize) == 0) return kUnpatched;
    if (std::memcmp(window, map_sector_patched, kMapWindowSize) == 0) return kPatched;
    return kOtherMap;
}

// Whether the memory that reading and patching a file of this size takes can be had:
// the heap keeps what it grows to, so a block of that size, got and freed, leaves room
// for the run that follows.
bool room_for(int32_t size) {
    const size_t needed = 2 * static_cast<size_t>(size) + (1 << 20);
    void* room = std::malloc(needed);
    std::free(room);
    return room != nullptr;
}

// Removes a folder of a run before, with whatever the run left in it.
void remove_folder(const std::string& folder) {
    if (folder.empty()) return;
    std::vector<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (const dirent* entry = readdir(dir)) names.emplace_back(entry->d_name);
        closedir(dir);
    }
    for (const std::string& name : names)
        if (name != "." && name != "..") unlink((folder + "/" + name).c_str());
    rmdir(folder.c_str());
}

// Moves the session into a fresh folder, taking the chosen file along, and makes it
// the current one: every run starts with the chosen file alone beside it, so that it
// never meets the overwrite question.
bool enter_fresh_folder() {
    const std::string before = session.folder;
    mkdir("/run", 0755);
    session.folder = "/run/" + std::to_string(++folders_made);
    const bool made = mkdir(session.folder.c_str(), 0755) == 0;
    if (made && !before.empty())
        rename((before + "/" + session.name).c_str(), (session.folder + "/" + session.name).c_str());
    chdir("/");
    remove_folder(before);
    return made && chdir(session.folder.c_str()) == 0;
}

bool store(const char* name, const uint8_t* bytes, size_t size) {
    const int fd = open(name, O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd < 0) return false;
    bool written = true;
    while (size > 0 && written) {
        const ssize_t n = write(fd, bytes, size);
        written = n > 0;
        if (written) {
            bytes += n;
            size -= static_cast<size_t>(n);
        }
    }
    return close(fd) == 0 && written;
}

// The file's bytes into session.output, which then holds them alone.
bool load(const char* name) {
    const int fd = open(name, O_RDONLY);
    if (fd < 0) return false;
    struct stat status;
    bool read_all = fstat(fd, &status) == 0 && status.st_size > 0 && status.st_size <= INT32_MAX;
    if (read_all) {
        session.output_size = static_cast<int32_t>(status.st_size);
        session.output.reset(static_cast<uint8_t*>(std::malloc(static_cast<size_t>(status.st_size))));
        read_all = session.output != nullptr;
    }
    for (int32_t at = 0; read_all && at < session.output_size;) {
        const ssize_t n = read(fd, session.output.get() + at, static_cast<size_t>(session.output_size - at));
        read_all = n > 0;
        if (read_all) at += static_cast<int32_t>(n);
    }
    close(fd);
    if (!read_all) {
        session.output.reset();
        session.output_size = 0;
    }
    return read_all;
}

// The map window of disk index in the image held in bytes, into window.
bool read_window(const uint8_t* bytes, int32_t size, int index, uint8_t* window) {
    cli::HeldImage image;
    if (read_d88_image_from_buffer(&image.record, bytes, size) < 0) return false;
    const uint8_t* found = find_map_window(get_d88_disk(&image.record, index));
    if (found) std::memcpy(window, found, kMapWindowSize);
    return found != nullptr;
}

const DiskRow* row(int index) {
    if (index < 0 || static_cast<size_t>(index) >= session.disks.size()) return nullptr;
    return &session.disks[static_cast<size_t>(index)];
}

// The outcome of a run that wrote nothing, from what the chosen disk's map sector
// holds: the run refuses exactly the three states other than unpatched. A disk whose
// map the run could patch, yet did not write, ran out of room.
const char* refusal(int index) {
    if (session.disks.empty()) return "not-d88";  // too short for one disk header
    const DiskRow* r = row(index);
    if (!r || r->map == kUnpatched) return "failed";
    return r->map == kPatched ? "already" : r->map == kOtherMap ? "not-player" : "no-map";
}

// The disks of a file read, as the page lists them, and the name of the output file:
// the session's, from now on, with no outcome.
void list_disks(d88_image& image) {
    session.disks.clear();
    session.outcome = "";
    for (d88_disk* disk = image.disks; disk; disk = disk->next) {
        DiskRow& r = session.disks.emplace_back();
        char text[D88_NAME_TEXT_SIZE];
        r.name = get_d88_disk_utf8_name(disk, text, sizeof text) < 0 ? "" : text;
        r.media = get_d88_media_name(disk->media_type);
        r.write_protected = disk->write_protect == D88_WRITE_PROTECTED;
        r.size = disk->disk_size;
        const uint8_t* window = find_map_window(disk);
        r.map = map_state(window);
        if (window) std::memcpy(r.window, window, kMapWindowSize);
    }
    std::unique_ptr<char, Free> output(make_output_filename(session.name.c_str()));
    if (output) session.output_name = output.get();
}

// The lenient reading of the file chosen, which the strict one found damaged, into
// image, where a repair leads to the patch (mapmender::read_repairable): the number of
// its disks, or -1. Prints the reading's lines, and keeps the faults they name for
// web_repair_faults. (A cut that took the map sector with it leaves a file to copy
// again, not one to repair.)
std::string repair_faults_said;
int read_repairable(cli::HeldImage& image) {
    repair_faults_said.clear();
    if (session.name.empty() || std::strcmp(session.outcome, "damaged") != 0) return -1;
    std::vector<std::string> lines, japanese;
    const int count = mapmender::read_repairable(session.name.c_str(), &image.record, lines, &japanese);
    for (size_t i = 0; i < lines.size(); ++i) {  // as the reading prints them, and kept as it keeps them
        std::printf("%s\n", lines[i].c_str());
        said.push_back({lines[i], japanese[i]});
    }
    std::fflush(stdout);
    if (count > 0) {
        for (const std::string_view fault : repair_faults(lines))
            repair_faults_said.append(repair_faults_said.empty() ? "" : ",").append(fault);
    }
    return count;
}

}  // namespace

extern "C" {

EMSCRIPTEN_KEEPALIVE int32_t web_size_limit() { return kSizeLimit; }

// Runs `mapmender --version`, which prints the version line as the program does.
EMSCRIPTEN_KEEPALIVE int web_version() {
    std::string program = "mapmender", option = "--version";
    char* argv[] = {program.data(), option.data(), nullptr};
    const int status = run_mapmender(argv);
    std::fflush(stdout);
    return status;
}

// Starts over with a chosen file, taking bytes (from malloc), which it frees: the
// number of its disks, or -1 after the reader's lines and the tool's own, as
// `mapmender NAME` prints them (none for a file too large).
EMSCRIPTEN_KEEPALIVE int web_open(const char* name, uint8_t* bytes, int32_t size) {
    const KeepingLines keeping;
    std::unique_ptr<uint8_t, Free> owned(bytes);
    chdir("/");
    remove_folder(session.folder);
    session = Session{};
    session.outcome = "too-large";
    if (size < 0 || size > kSizeLimit || !enter_fresh_folder()) return -1;
    session.name = name;
    const bool plausible = mapmender::starts_as_d88({bytes, static_cast<size_t>(size)});
    // A file that cannot be stored whole is left out, and the reader says so.
    if (!store(name, bytes, static_cast<size_t>(size))) unlink(name);
    owned.reset();
    if (!room_for(size)) return -1;

    cli::HeldImage image;
    const int count = read_d88_image_from_file(&image.record, name);
    if (count < 0) {
        std::printf("ERROR: read disk image '%s'\n", cli::shown(name).c_str());
        std::fflush(stdout);
        session.outcome = plausible ? "damaged" : "not-d88";
        return -1;
    }
    list_disks(image.record);
    std::fflush(stdout);
    return count;
}

// After web_open found the file damaged: whether the lenient reading reads it, each
// disk with a media byte that the strict reading takes, so that mapmender can patch
// what it would write. The number of disks, or -1; prints a line for each repair.
EMSCRIPTEN_KEEPALIVE int web_repairable() {
    const KeepingLines keeping;
    cli::HeldImage image;
    return read_repairable(image);
}

// The faults that web_repairable's lines name, as the page's texts key them, in
// their order: "repair-unused,repair-table".
EMSCRIPTEN_KEEPALIVE const char* web_repair_faults() { return repair_faults_said.c_str(); }

// Puts the lenient reading of the chosen file in its place, written in the standard
// layout as `d88 repair` writes it, and lists its disks as web_open does: their
// number, or -1. Prints a line for each repair.
EMSCRIPTEN_KEEPALIVE int web_repair() {
    const KeepingLines keeping;
    cli::HeldImage image;
    const int count = read_repairable(image);
    uint8_t* written = nullptr;
    int32_t size = 0;
    if (count < 0 || write_d88_image_to_buffer(&image.record, &written, &size) < 0) return -1;
    const std::unique_ptr<uint8_t, Free> repaired(written);
    unlink(session.name.c_str());
    if (!store(session.name.c_str(), repaired.get(), static_cast<size_t>(size))) return -1;
    list_disks(image.record);
    std::fflush(stdout);
    return count;
}

// What the last call came to, as the page's texts are keyed: patched, already,
// not-player, no-map, damaged, not-d88, too-large or failed; empty after a file
// whose disks read.
EMSCRIPTEN_KEEPALIVE const char* web_outcome() { return session.outcome; }

EMSCRIPTEN_KEEPALIVE const char* web_disk_name(int index) {
    return row(index) ? row(index)->name.c_str() : nullptr;
}
EMSCRIPTEN_KEEPALIVE const char* web_disk_media(int index) {
    return row(index) ? row(index)->media : nullptr;
}
EMSCRIPTEN_KEEPALIVE int web_disk_protected(int index) { return row(index) && row(index)->write_protected; }
EMSCRIPTEN_KEEPALIVE int32_t web_disk_size(int index) { return row(index) ? row(index)->size : -1; }
EMSCRIPTEN_KEEPALIVE int web_disk_map(int index) { return row(index) ? row(index)->map : kNoMap; }

// The disk's map window before any patch, or null when it has no map sector.
EMSCRIPTEN_KEEPALIVE const uint8_t* web_disk_window(int index) {
    return row(index) && row(index)->map != kNoMap ? row(index)->window : nullptr;
}

// Where the map window lies in the map sector's data, and its length.
EMSCRIPTEN_KEEPALIVE int web_map_window_offset() { return kMapWindow; }
EMSCRIPTEN_KEEPALIVE int web_map_window_size() { return kMapWindowSize; }

// The disk the page chooses first: the first whose map can be patched, else disk 0.
EMSCRIPTEN_KEEPALIVE int web_preselected() {
    for (size_t i = 0; i < session.disks.size(); ++i)
        if (session.disks[i].map == kUnpatched) return static_cast<int>(i);
    return 0;
}

// Runs `mapmender -i INDEX -- NAME` in a fresh folder holding the chosen file: the
// tool's exit status. "--" keeps a name such as "-player.d88" or "--version" a file
// name, which the lines show as it is, so the tool prints what `mapmender -i INDEX
// NAME` prints. On success the output file is held for web_output_data().
EMSCRIPTEN_KEEPALIVE int web_patch(int index) {
    const KeepingLines keeping;
    session.output.reset();
    session.output_size = 0;
    session.has_patched_window = false;
    session.outcome = "failed";
    if (session.name.empty() || !enter_fresh_folder()) return 1;
    std::string index_text = std::to_string(index);
    std::string program = "mapmender", option = "-i", end = "--";
    // After "--", "-" alone still means standard input, as it does for any program: a
    // file of that name is named by its folder.
    std::string name = session.name == "-" ? "./-" : session.name;
    char* argv[] = {program.data(), option.data(), index_text.data(), end.data(), name.data(), nullptr};
    const int status = run_mapmender(argv);
    std::fflush(stdout);
    if (status != 0) {
        session.outcome = refusal(index);
        return status;
    }
    // The in-memory file system holds the output until the page has it.
    if (session.output_name.empty() || !load(session.output_name.c_str())) return status;
    unlink(session.output_name.c_str());
    session.has_patched_window =
        read_window(session.output.get(), session.output_size, index, session.patched_window);
    session.outcome = "patched";
    return status;
}

// The library's lines of the last call, as printed, and each in Japanese.
EMSCRIPTEN_KEEPALIVE int web_said_count() { return static_cast<int>(said.size()); }
EMSCRIPTEN_KEEPALIVE const char* web_said_line(int i) {
    return i >= 0 && static_cast<size_t>(i) < said.size() ? said[static_cast<size_t>(i)].line.c_str()
                                                          : nullptr;
}
EMSCRIPTEN_KEEPALIVE const char* web_said_japanese(int i) {
    return i >= 0 && static_cast<size_t>(i) < said.size() ? said[static_cast<size_t>(i)].japanese.c_str()
                                                          : nullptr;
}

EMSCRIPTEN_KEEPALIVE const char* web_output_name() { return session.output_name.c_str(); }
EMSCRIPTEN_KEEPALIVE const uint8_t* web_output_data() { return session.output.get(); }
EMSCRIPTEN_KEEPALIVE int32_t web_output_size() { return session.output_size; }

// The patched disk's map window as the output file holds it, or null.
EMSCRIPTEN_KEEPALIVE const uint8_t* web_patched_window() {
    return session.has_patched_window ? session.patched_window : nullptr;
}

// The second download, made only when the page asks for it: disk index of the
// patched output alone, as an HFE file for a floppy emulator (a Gotek or HxC drive) on
// the real machine, named as the output with .hfe for its extension ("x.NEW.d88"
// gives "x.NEW.hfe"). Its size, or -1 where the output has no such disk or HFE cannot
// hold it; the file is held until the next call.
namespace {
struct HfeFile {
    std::unique_ptr<uint8_t, void (*)(uint8_t*)> data{nullptr, free_d88_buffer};
    int32_t size = 0;
} hfe_file;
std::string hfe_name;
}  // namespace

EMSCRIPTEN_KEEPALIVE int32_t web_hfe(int index) {
    hfe_file = HfeFile{};
    cli::HeldImage image;
    if (!session.output ||
        read_d88_image_from_buffer(&image.record, session.output.get(), session.output_size) < 0)
        return -1;
    const d88_disk* disk = get_d88_disk(&image.record, index);
    uint8_t* block = nullptr;
    if (!disk || write_d88_disk_to_hfe_buffer(disk, nullptr, &block, &hfe_file.size) < 0) return -1;
    hfe_file.data.reset(block);
    return hfe_file.size;
}
EMSCRIPTEN_KEEPALIVE const uint8_t* web_hfe_data() { return hfe_file.data.get(); }

// The HFE file's name, from the output's, before the file is made.
EMSCRIPTEN_KEEPALIVE const char* web_hfe_name() {
    const std::string& output = session.output_name;
    const size_t slash = output.find_last_of('/'), dot = output.find_last_of('.');
    const bool has_extension = dot != std::string::npos && (slash == std::string::npos || dot > slash) &&
                               output.compare(dot, std::string::npos, ".NEW") != 0;
    hfe_name = (has_extension ? output.substr(0, dot) : output) + ".hfe";
    return hfe_name.c_str();
}

}  // extern "C"
