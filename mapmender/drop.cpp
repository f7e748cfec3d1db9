// mapmender started in a console window of its own, by files dropped on it or by a
// double-click: each file's run as the command line would make it, its lines as they
// are (the library's in the player's language), then the outcome in the player's
// words and language, from the page's texts.
// Every question in the window is the player's (cli::ask_player), and comes before
// any line of a run that it decides: where the first disk is not the player disk and
// another disk is one yet unpatched, whether to patch that one; where the lenient
// reading repairs a damaged file and finds the player disk in it, whether to repair
// it and patch it, as the page offers; where the new file exists, whether to replace it.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli.h"
#include "console.h"
#include "d88_programs.h"
#include "mapmender.h"

namespace mapmender {

// What the lenient reading may repair as the first disk: a write-protect flag and a
// media byte of the values the format has, and a header that holds a disk: any size
// the tracks may decide, but one below a short header's with no track entry, where
// the lenient reading ends the image before it begins (the library's probe for the
// lenient reading). Its own media, 1D and 1DD, are no player disk's, and no repair
// leads to the patch.
std::string in_japanese(const d88_message* message) {
    const int32_t n = format_d88_message(message, "ja", nullptr, 0);
    if (n < 0) return message->line;
    std::string text(static_cast<size_t>(n), '\0');
    format_d88_message(message, "ja", text.data(), n + 1);
    return text;
}

bool starts_as_d88(std::span<const uint8_t> bytes) {
    const auto first = static_cast<int32_t>(std::min<size_t>(bytes.size(), D88_HEADER_SIZE));
    const uint8_t media = bytes.size() > d88::offset::media_type ? bytes[d88::offset::media_type] : 0;
    return probe_d88_buffer(bytes.data(), first, D88_READ_LENIENT) == D88_PROBE_D88 &&
           media != D88_MEDIA_1D && media != D88_MEDIA_1DD;
}

namespace {

using cli::entry;
using cli::Language;

// The library's lines in Japanese, as a run prints them (the tool's own stay as they
// are), while a Japanese player's files are dropped.
void line_in_japanese(const d88_message* message, void*) {
    std::printf("%s\n", in_japanese(message).c_str());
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

// The library's lines, kept while this lives in place of being printed, each in
// Japanese too; the handler before it is restored after it.
class KeptLines {
  public:
    KeptLines() {
        get_d88_message_handler(&handler_, &record_handler_, &context_);
        set_d88_record_handler(keep, this);
    }
    KeptLines(const KeptLines&) = delete;
    KeptLines& operator=(const KeptLines&) = delete;
    ~KeptLines() {
        if (record_handler_)
            set_d88_record_handler(record_handler_, context_);
        else
            set_d88_message_handler(handler_, context_);
    }
    std::vector<std::string> lines, japanese;

  private:
    static void keep(const d88_message* message, void* self) {
        auto& kept = *static_cast<KeptLines*>(self);
        kept.lines.emplace_back(message->line);
        kept.japanese.push_back(in_japanese(message));
    }
    d88_message_handler handler_ = nullptr;
    d88_record_handler record_handler_ = nullptr;
    void* context_ = nullptr;
};

MapKind map_kind(d88_disk* disk) {
    const uint8_t* window = find_map_window(disk);
    return !window                                                          ? MapKind::none
           : std::memcmp(window, map_sector_unpatched, kMapWindowSize) == 0 ? MapKind::unpatched
           : std::memcmp(window, map_sector_patched, kMapWindowSize) == 0   ? MapKind::patched
                                                                            : MapKind::other;
}

std::vector<MapKind> map_kinds(const d88_image& image) {
    std::vector<MapKind> kinds;
    for (d88_disk* disk = image.disks; disk; disk = disk->next) kinds.push_back(map_kind(disk));
    return kinds;
}

// The player's words, one sentence or a path a line; and the window's questions.
class Words {
  public:
    explicit Words(Language language) : language_(language) {}
    Language language() const { return language_; }

    void say(const cli::texts::Entry& text, std::initializer_list<cli::Value> values = {}) const {
        std::printf("%s\n", cli::text(language_, text, values).c_str());
    }
    std::string text(const cli::texts::Entry& text, std::initializer_list<cli::Value> values = {}) const {
        return cli::text(language_, text, values);
    }
    bool ask(const cli::texts::Entry& question, std::initializer_list<cli::Value> values = {}) const {
        return cli::ask_player(text(question, values));
    }

  private:
    Language language_;
};

// The overwrite question of the runs, the player's while this lives: the existing file
// named whole, and on a no, nothing said yet (refused then tells it, with the outcome).
class OverwriteInWords {
  public:
    explicit OverwriteInWords(const Words& words) {
        cli::set_overwrite_question([this, &words](const char* path) {
            refused = !words.ask(entry("console-exists"), {{"path", cli::shown(cli::whole_path(path))}});
            return !refused;
        });
    }
    OverwriteInWords(const OverwriteInWords&) = delete;
    OverwriteInWords& operator=(const OverwriteInWords&) = delete;
    ~OverwriteInWords() { cli::set_overwrite_question(nullptr); }
    bool refused = false;  // the last question's answer was no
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

// The repair of a file and the patch of its first unpatched player disk, written as
// `d88 repair` then mapmender write it, in one step: the lenient reading's lines, then
// the patch's and the write's as mapmender prints them. The exit status, and the disk.
int repair_and_patch(const char* file, size_t& patched, Language language) {
    cli::HeldImage image;
    std::vector<std::string> lines, japanese;
    const int count = read_repairable(file, &image.record, lines, &japanese);
    for (const std::string& line : language == Language::ja ? japanese : lines)
        std::printf("%s\n", line.c_str());
    if (count <= 0) {
        std::printf("ERROR: read disk image '%s'\n", cli::shown(file).c_str());
        return 1;
    }
    patched = 0;
    d88_disk* disk = image.record.disks;
    while (disk->next && map_kind(disk) != MapKind::unpatched) {  // the first disk where none is: it says why
        disk = disk->next;
        ++patched;
    }
    if (map_kind(disk) != MapKind::unpatched) {
        disk = image.record.disks;
        patched = 0;
    }
    std::unique_ptr<char, Free> output(make_output_filename(file));
    if (!output) {
        std::printf("ERROR: can't create output filename\n");
        return 1;
    }
    if (modify_map_data(disk) < 0) {
        std::printf("ERROR: can't modify map data\n");
        return 1;
    }
    const int status =
        cli::write_output(cli::target(output.get()), false, [&](const char* path, cli::Output& out) {
            return d88::write_image_to_output(&image.record, path, out);
        });
    std::fflush(stdout);
    return status;
}

// The faults of a repairable file, in the player's words: "a, b".
std::string faults_in_words(const Words& words, const std::vector<std::string>& repairs) {
    std::string said;
    for (const std::string_view key : repair_faults(repairs)) {
        for (const cli::texts::Entry& e : cli::texts::kEntries)
            if (key == e.key)
                said += (said.empty() ? "" : words.text(entry("list-separator"))) + words.text(e);
    }
    return said;
}

// The words for a run on disk index of a file with these findings that ended with
// status; overwrite says whether the player refused to replace a file.
void tell(const Words& words, const Findings& found, const char* file, size_t index, int status,
          const OverwriteInWords& overwrite) {
    std::printf("\n");
    if (status == 0) {
        std::unique_ptr<char, Free> output(make_output_filename(file));
        words.say(entry("outcome-patched"), {number(index), index_value(index)});
        words.say(entry("console-new-file"));
        if (output) std::printf("  %s\n", cli::shown(cli::whole_path(output.get())).c_str());
        if (cli::in_temporary_folder(file)) words.say(entry("console-temporary"));
        words.say(entry("console-use"));
        return;
    }
    switch (found.file) {
        case Findings::File::missing:
            words.say(file == kDefaultInput ? entry("console-no-default") : entry("console-no-file"),
                      {{"file", cli::shown(file)}});
            return;
        case Findings::File::not_d88:
            words.say(entry("outcome-not-d88"));
            words.say(entry("console-not-d88"));
            return;
        case Findings::File::damaged:
            words.say(entry("outcome-damaged"));
            words.say(entry("console-damaged"));
            return;
        case Findings::File::read:
        case Findings::File::repairable:
            break;
    }
    const MapKind kind = index < found.disks.size() ? found.disks[index] : MapKind::none;
    if (kind == MapKind::unpatched) {  // the write failed, and its lines say why; or the player kept a file
        if (overwrite.refused) words.say(entry("console-aborted"));
    } else if (kind == MapKind::patched) {
        words.say(entry("outcome-already"), {number(index), index_value(index)});
        words.say(entry("next-already"));
    } else {
        words.say(kind == MapKind::other ? entry("outcome-not-player") : entry("outcome-no-map"),
                  {number(index), index_value(index)});
    }
}

// The first disk but the first whose map is of this kind, or none.
std::optional<size_t> other_disk(const Findings& found, MapKind kind) {
    for (size_t i = 1; i < found.disks.size(); ++i)
        if (found.disks[i] == kind) return i;
    return std::nullopt;
}

// A file that the lenient reading repairs: what is wrong, the question, and on a yes
// the repaired copy patched.
int drop_repairable(const Words& words, const Findings& found, const char* file,
                    const OverwriteInWords& overwrite) {
    words.say(entry("console-repairable"), {{"faults", faults_in_words(words, found.repairs)}});
    if (!words.ask(entry("console-ask-repair"))) {
        std::printf("\n");
        words.say(entry("console-nothing-written"));
        return 1;
    }
    size_t index = 0;
    const int status = repair_and_patch(file, index, words.language());
    tell(words, found, file, index, status, overwrite);
    return status;
}

// A file whose first disk is not the player disk while disk player is, unpatched:
// what the first disk is, the question, and on a yes that disk patched.
int drop_elsewhere(const Words& words, const Findings& found, const char* file, size_t player,
                   const OverwriteInWords& overwrite) {
    words.say(found.disks[0] == MapKind::other ? entry("outcome-not-player") : entry("outcome-no-map"),
              {number(0), index_value(0)});
    if (!words.ask(entry("console-ask"), {number(player)})) {
        std::printf("\n");
        words.say(entry("console-nothing-written"));
        return 1;
    }
    const std::string index = std::to_string(player);
    const int status = run_on(file, &index);
    tell(words, found, file, player, status, overwrite);
    return status;
}

// One file: the question first where there is one, else its run and its words. The
// exit status of its last run.
int drop_one(const Words& words, const char* file) {
    const OverwriteInWords overwrite(words);
    const Findings found = examine(file);
    if (found.file == Findings::File::repairable) return drop_repairable(words, found, file, overwrite);
    const bool first_not_player = found.file == Findings::File::read && !found.disks.empty() &&
                                  (found.disks[0] == MapKind::none || found.disks[0] == MapKind::other);
    if (first_not_player) {
        if (const auto player = other_disk(found, MapKind::unpatched))
            return drop_elsewhere(words, found, file, *player, overwrite);
    }
    const int status = run_on(file, nullptr);
    tell(words, found, file, 0, status, overwrite);
    if (status == 0 || !first_not_player) return status;
    if (const auto patched = other_disk(found, MapKind::patched)) {
        words.say(entry("console-other-patched"), {{"other", std::to_string(*patched + 1)}});
    } else if (found.disks.size() > 1) {
        words.say(entry("outcome-no-player"), {{"count", std::to_string(found.disks.size())}});
        words.say(entry("console-drop-player"));
    } else {
        words.say(entry("console-no-player"));
    }
    return status;
}

}  // namespace

Findings examine(const char* path) {
    Findings found;
    cli::HeldImage image;
    d88::FileBytes bytes;
    int count;
    {
        const KeptLines quiet;
        count = d88::read_image_keeping_bytes(&image.record, {path}, bytes);
    }
    if (count > 0) {
        found.file = Findings::File::read;
        found.disks = map_kinds(image.record);
    } else if (bytes.length > 0 || cli::may_exist(path)) {  // a file of no disk too, as text reads
        found.file = starts_as_d88(bytes.bytes()) ? Findings::File::damaged : Findings::File::not_d88;
    }
    if (found.file != Findings::File::damaged) return found;
    cli::HeldImage repaired;
    if (read_repairable(path, &repaired.record, found.repairs) > 0) {
        const std::vector<MapKind> kinds = map_kinds(repaired.record);
        if (std::find(kinds.begin(), kinds.end(), MapKind::unpatched) != kinds.end()) {
            found.file = Findings::File::repairable;
            found.disks = kinds;
            return found;
        }
    }
    found.repairs.clear();
    return found;
}

int read_repairable(const char* path, d88_image* image, std::vector<std::string>& lines,
                    std::vector<std::string>* japanese) {
    lines.clear();
    cli::HeldImage read;
    int count;
    {
        KeptLines kept;
        count = read_d88_image_from_file_flags(&read.record, path, D88_READ_LENIENT);
        lines = std::move(kept.lines);
        if (japanese) *japanese = std::move(kept.japanese);
    }
    bool player = false;
    for (d88_disk* disk = read.record.disks; count > 0 && disk; disk = disk->next) {
        if (disk->media_type == D88_MEDIA_1D || disk->media_type == D88_MEDIA_1DD) return -1;
        const MapKind kind = map_kind(disk);
        player = player || kind == MapKind::unpatched || kind == MapKind::patched;
    }
    if (count <= 0 || !player) return -1;
    *image = read.record;
    read.record = d88_image{};
    return count;
}

std::vector<std::string_view> repair_faults(const std::vector<std::string>& lines) {
    std::vector<std::string_view> faults;
    for (const std::string& line : lines) {
        // The count that closes a repaired disk's lines ("80 tracks, 1280 sectors kept")
        // is no fault.
        const bool count = line.ends_with(" kept") &&
                           (line.find(" tracks, ") != line.npos || line.find(" track, ") != line.npos);
        if (count) continue;
        const std::string_view fault =
            line.find(", the file ends at 0x") != line.npos ? "repair-cut"
            : line.ends_with(": read as an empty slot") || line.ends_with(": read as empty slots")
                ? "repair-unused"
            : line.find(", the tracks end at 0x") != line.npos    ? "repair-size"
            : line.find(" names no track: ignored ") != line.npos ? "repair-table"
                                                                  : "repair-other";
        if (std::find(faults.begin(), faults.end(), fault) == faults.end()) faults.push_back(fault);
    }
    return faults;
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
