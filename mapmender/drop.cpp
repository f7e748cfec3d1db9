// mapmender started in a console window of its own, by files dropped on it or by a
// double-click: each file's run as the command line would make it, its lines as they
// are (the library's in the player's language), then the outcome in the player's
// words and language, from the page's texts.
// Where the first disk is not the player disk and another disk is one yet unpatched,
// the player is asked whether to patch that one.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "cli.h"
#include "console.h"
#include "d88_programs.h"
#include "mapmender.h"

namespace mapmender {

bool starts_as_d88(std::span<const uint8_t> bytes) {
    const auto first = static_cast<int32_t>(std::min<size_t>(bytes.size(), D88_HEADER_SIZE));
    return probe_d88_buffer(bytes.data(), first, D88_READ_STRICT) == D88_PROBE_D88;
}

namespace {

using cli::entry;
using cli::Language;

void quietly(const char*, void*) {}

// The library's lines in Japanese, as a run prints them (the tool's own stay as they
// are), while a Japanese player's files are dropped.
void line_in_japanese(const d88_message* message, void*) {
    const int32_t n = format_d88_message(message, "ja", nullptr, 0);
    std::string text(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    if (n > 0) format_d88_message(message, "ja", text.data(), n + 1);
    std::printf("%s\n", n < 0 ? message->line : text.c_str());
}

class LibraryLinesIn {
  public:
    explicit LibraryLinesIn(Language language) {
        if (language == Language::ja) set_d88_record_handler(line_in_japanese, nullptr);
    }
    ~LibraryLinesIn() { set_d88_record_handler(nullptr, nullptr); }
    LibraryLinesIn(const LibraryLinesIn&) = delete;
    LibraryLinesIn& operator=(const LibraryLinesIn&) = delete;
};

struct Free {
    void operator()(char* p) const { std::free(p); }
};

// The player's words, one sentence or a path a line.
class Words {
  public:
    explicit Words(Language language) : language_(language) {}

    void say(const cli::texts::Entry& text, std::initializer_list<cli::Value> values = {}) const {
        std::printf("%s\n", cli::text(language_, text, values).c_str());
    }
    std::string text(const cli::texts::Entry& text, std::initializer_list<cli::Value> values = {}) const {
        return cli::text(language_, text, values);
    }

  private:
    Language language_;
};

// A disk as people count them, from 1, under both names the texts give it.
cli::Value number(size_t index) { return {"number", std::to_string(index + 1)}; }
cli::Value index_value(size_t index) { return {"index", std::to_string(index + 1)}; }

// The run of mapmender on a file, on disk index or, with none, as the command line
// without -i runs it: the exit status.
int run_on(const char* file, const std::string* index) {
    std::string program = "mapmender", option = "-i", end = "--", name = file, value = index ? *index : "";
    std::vector<char*> argv{program.data()};
    if (index) argv.insert(argv.end(), {option.data(), value.data()});
    if (file != kDefaultInput) argv.insert(argv.end(), {end.data(), name.data()});
    argv.push_back(nullptr);
    const int status = run_mapmender(argv.data());
    std::fflush(stdout);
    return status;
}

// The words for a run on disk index of a file with these findings that ended with
// status. True where the first disk is not the player disk, so that the caller may
// offer another.
bool tell(const Words& words, const Findings& found, const char* file, size_t index, int status) {
    std::printf("\n");
    if (status == 0) {
        std::unique_ptr<char, Free> output(make_output_filename(file));
        words.say(entry("outcome-patched"), {number(index), index_value(index)});
        words.say(entry("console-new-file"));
        if (output) std::printf("  %s\n", cli::shown(cli::whole_path(output.get())).c_str());
        words.say(entry("console-use"));
        return false;
    }
    switch (found.file) {
        case Findings::File::missing:
            words.say(entry("console-no-file"), {{"file", cli::shown(file)}});
            return false;
        case Findings::File::not_d88:
            words.say(entry("outcome-not-d88"));
            words.say(entry("console-not-d88"));
            return false;
        case Findings::File::damaged:
            words.say(entry("outcome-damaged"));
            words.say(entry("console-damaged"));
            return false;
        case Findings::File::read:
            break;
    }
    switch (index < found.disks.size() ? found.disks[index] : MapKind::none) {
        case MapKind::unpatched:  // the write failed, or the player kept a file: the lines say
            return false;
        case MapKind::patched:
            words.say(entry("outcome-already"), {number(index), index_value(index)});
            words.say(entry("next-already"));
            return false;
        case MapKind::other:
            words.say(entry("outcome-not-player"), {number(index), index_value(index)});
            return true;
        case MapKind::none:
            words.say(entry("outcome-no-map"), {number(index), index_value(index)});
            return true;
    }
    return false;
}

// The first disk but the first whose map is of this kind, or none.
std::optional<size_t> other_disk(const Findings& found, MapKind kind) {
    for (size_t i = 1; i < found.disks.size(); ++i)
        if (found.disks[i] == kind) return i;
    return std::nullopt;
}

// One file: its run, its words, and where the first disk is not the player disk, the
// player disk offered. The exit status of the last run.
int drop_one(const Words& words, const char* file) {
    const Findings found = examine(file);
    int status = run_on(file, nullptr);
    if (!tell(words, found, file, 0, status)) return status;
    if (const auto player = other_disk(found, MapKind::unpatched)) {
        if (cli::ask(words.text(entry("console-ask"), {number(*player)})) <= 0) {
            std::printf("\n");
            words.say(entry("console-nothing-written"));
            return status;
        }
        const std::string index = std::to_string(*player);
        status = run_on(file, &index);
        tell(words, found, file, *player, status);
    } else if (const auto patched = other_disk(found, MapKind::patched)) {
        words.say(entry("console-other-patched"), {{"other", std::to_string(*patched + 1)}});
    } else {
        words.say(entry("next-no-player"));
    }
    return status;
}

}  // namespace

Findings examine(const char* path) {
    Findings found;
    d88_message_handler before;
    d88_record_handler before_record;
    void* context;
    get_d88_message_handler(&before, &before_record, &context);
    set_d88_message_handler(quietly, nullptr);
    cli::HeldImage image;
    d88::FileBytes bytes;
    const int count = d88::read_image_keeping_bytes(&image.record, {path}, bytes);
    if (before_record)  // the handler before, as it was
        set_d88_record_handler(before_record, context);
    else
        set_d88_message_handler(before, context);
    if (count > 0) {
        found.file = Findings::File::read;
        for (d88_disk* disk = image.record.disks; disk; disk = disk->next) {
            const uint8_t* window = find_map_window(disk);
            found.disks.push_back(
                !window                                                          ? MapKind::none
                : std::memcmp(window, map_sector_unpatched, kMapWindowSize) == 0 ? MapKind::unpatched
                : std::memcmp(window, map_sector_patched, kMapWindowSize) == 0   ? MapKind::patched
                                                                                 : MapKind::other);
        }
    } else if (bytes.length > 0 || cli::may_exist(path)) {  // a file of no disk too, as text reads
        found.file = starts_as_d88(bytes.bytes()) ? Findings::File::damaged : Findings::File::not_d88;
    }
    return found;
}

int run_dropped(char** argv, Language language) {
    std::vector<const char*> files;
    for (char** arg = argv[0] ? argv + 1 : argv; *arg; ++arg) {
        if ((*arg)[0] == '-') return run_mapmender(argv);  // a command line, typed for a shortcut
        files.push_back(*arg);
    }
    if (files.empty()) files.push_back(kDefaultInput);
    const Words words(language);
    const LibraryLinesIn lines_in(language);
    int status = 0;
    for (size_t i = 0; i < files.size(); ++i) {
        if (files.size() > 1) {
            if (i > 0) std::printf("\n");
            words.say(entry("console-file"),
                      {number(i), {"count", std::to_string(files.size())}, {"path", cli::shown(files[i])}});
        }
        const int one = drop_one(words, files[i]);
        if (status == 0) status = one;
    }
    std::printf("\n");
    std::fflush(stdout);
    return status;
}

}  // namespace mapmender
