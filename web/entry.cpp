// The browser page's way into the project's code: the calls that page.js makes.
//
// A chosen file is written under its own name into a fresh folder of emscripten's
// in-memory file system and read there with the library for the disk list. "Patch"
// then runs mapmender's whole sequence in that folder, as `mapmender -i INDEX NAME`,
// so that the page shows the very lines the tool prints (they reach the page through
// emscripten's print) and offers the very file it writes. Nothing outlives the next
// choice of a file.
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
#include <vector>

#include "cli.h"
#include "mapmender.h"

using namespace mapmender;

namespace {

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

// The file chosen last: the folder of its last run, its name there, its disks, and
// the output of the last patch, if it succeeded.
struct Session {
    std::string folder;
    std::string name;
    std::vector<DiskRow> disks;
    std::string output_name;
    std::vector<uint8_t> output;
    bool has_patched_window = false;
    uint8_t patched_window[kMapWindowSize];
};

Session session;
unsigned folders_made = 0;

struct Free {
    void operator()(char* p) const { std::free(p); }
};

MapState map_state(const uint8_t* window) {
    if (!window) return kNoMap;
    if (std::memcmp(window, map_sector_unpatched, kMapWindowSize) == 0) return kUnpatched;
    if (std::memcmp(window, map_sector_patched, kMapWindowSize) == 0) return kPatched;
    return kOtherMap;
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

bool load(const char* name, std::vector<uint8_t>& bytes) {
    const int fd = open(name, O_RDONLY);
    if (fd < 0) return false;
    struct stat status;
    bool read_all = fstat(fd, &status) == 0;
    if (read_all) bytes.resize(static_cast<size_t>(status.st_size));
    for (size_t at = 0; read_all && at < bytes.size();) {
        const ssize_t n = read(fd, bytes.data() + at, bytes.size() - at);
        read_all = n > 0;
        if (read_all) at += static_cast<size_t>(n);
    }
    close(fd);
    return read_all;
}

// The map window of disk index in the image held in bytes, into window.
bool read_window(const std::vector<uint8_t>& bytes, int index, uint8_t* window) {
    cli::HeldImage image;
    if (read_d88_image_from_buffer(&image.record, bytes.data(), static_cast<int32_t>(bytes.size())) < 0)
        return false;
    const uint8_t* found = find_map_window(get_d88_disk(&image.record, index));
    if (found) std::memcpy(window, found, kMapWindowSize);
    return found != nullptr;
}

const DiskRow* row(int index) {
    if (index < 0 || static_cast<size_t>(index) >= session.disks.size()) return nullptr;
    return &session.disks[static_cast<size_t>(index)];
}

}  // namespace

extern "C" {

// Starts over with a chosen file: the number of its disks, or -1 after the reader's
// lines and the tool's own, as `mapmender NAME` prints them.
EMSCRIPTEN_KEEPALIVE int web_open(const char* name, const uint8_t* bytes, int32_t size) {
    chdir("/");
    remove_folder(session.folder);
    session = Session{};
    if (!enter_fresh_folder()) return -1;
    session.name = name;
    // A file that cannot be stored whole is left out, and the reader says so.
    if (!store(name, bytes, static_cast<size_t>(size))) unlink(name);

    cli::HeldImage image;
    const int count = read_d88_image_from_file(&image.record, name);
    if (count < 0) {
        std::printf("ERROR: read disk image '%s'\n", cli::shown(name).c_str());
        std::fflush(stdout);
        return -1;
    }
    for (d88_disk* disk = image.record.disks; disk; disk = disk->next) {
        DiskRow& r = session.disks.emplace_back();
        char name[D88_NAME_TEXT_SIZE];
        r.name = get_d88_disk_utf8_name(disk, name, sizeof name) < 0 ? "" : name;
        r.media = get_d88_media_name(disk->media_type);
        r.write_protected = disk->write_protect == D88_WRITE_PROTECTED;
        r.size = disk->disk_size;
        const uint8_t* window = find_map_window(disk);
        r.map = map_state(window);
        if (window) std::memcpy(r.window, window, kMapWindowSize);
    }
    std::unique_ptr<char, Free> output(make_output_filename(name));
    if (output) session.output_name = output.get();
    std::fflush(stdout);
    return count;
}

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

// Runs `mapmender -i INDEX NAME` in a fresh folder holding the chosen file: the
// tool's exit status. On success the output file is held for web_output_data().
EMSCRIPTEN_KEEPALIVE int web_patch(int index) {
    session.output.clear();
    session.has_patched_window = false;
    if (session.name.empty() || !enter_fresh_folder()) return 1;
    std::string index_text = std::to_string(index);
    std::string program = "mapmender", option = "-i";
    char* argv[] = {program.data(), option.data(), index_text.data(), session.name.data(), nullptr};
    const int status = run_mapmender(argv);
    std::fflush(stdout);
    if (status != 0 || session.output_name.empty()) return status;
    if (!load(session.output_name.c_str(), session.output)) session.output.clear();
    session.has_patched_window = read_window(session.output, index, session.patched_window);
    return status;
}

EMSCRIPTEN_KEEPALIVE const char* web_output_name() { return session.output_name.c_str(); }
EMSCRIPTEN_KEEPALIVE const uint8_t* web_output_data() { return session.output.data(); }
EMSCRIPTEN_KEEPALIVE int32_t web_output_size() { return static_cast<int32_t>(session.output.size()); }

// The patched disk's map window as the output file holds it, or null.
EMSCRIPTEN_KEEPALIVE const uint8_t* web_patched_window() {
    return session.has_patched_window ? session.patched_window : nullptr;
}

}  // extern "C"
