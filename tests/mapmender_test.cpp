// mapmender: its own functions alone, then the real program run as a user runs it.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>

#ifdef _WIN32
#include <io.h>
#define dup _dup
#define dup2 _dup2
#define close _close
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include "cli.h"
#include "console.h"
#include "mapmender.h"
#include "process.h"
#include "support.h"
#include "version.h"

using namespace d88test;
namespace offset = d88::offset;

using namespace mapmender;

namespace {

Bytes patched_bytes(const std::string& name) { return player_disk(name, kPatched).bytes(); }

// ---------------------------------------------------------------------------
// Functions alone

TEST(IndexConversion, ThirtyTwoBitStrtoulWithBaseZero) {
    struct Case {
        const char* text;
        bool accepted;
        int32_t index;
    };
    const Case cases[] = {
        {"", true, 0},
        {"0", true, 0},
        {"7", true, 7},
        {"0x10", true, 16},
        {"0X1f", true, 31},
        {"010", true, 8},
        {"08", false, 0},
        {"  3", true, 3},
        {"\t\n\v\f\r 4", true, 4},
        {"3 ", false, 0},
        {"+5", true, 5},
        {"-0", true, 0},
        {"-1", true, -1},
        {"-0x2", true, -2},
        {"2147483647", true, 2147483647},
        {"2147483648", true, INT32_MIN},
        {"4294967295", true, -1},
        {"4294967296", true, -1},
        {"99999999999999999999999", true, -1},
        {"0x100000000", true, -1},
        {"-4294967295", true, 1},
        {"-4294967296", true, -1},
        {"-99999999999999999999999", true, -1},
        {"0x", false, 0},
        {"0xg", false, 0},
        {"x", false, 0},
        {"+", false, 0},
        {"-", false, 0},
        {" ", false, 0},
        {"1e3", false, 0},
        {"--1", false, 0},
    };
    for (const Case& c : cases) {
        int32_t index = 12345;
        EXPECT_EQ(parse_index(c.text, &index), c.accepted) << '"' << c.text << '"';
        if (c.accepted) {
            EXPECT_EQ(index, c.index) << c.text;
        }
    }
}

// The program's own console window stays open at the end; a console shared with a
// shell, or input or output elsewhere, never waits.
TEST(ConsoleWait, OnlyAConsoleOfTheProgramsOwnWithInputAndOutputOnIt) {
    struct Case {
        const char* started;
        cli::ConsoleFacts facts;
        bool waits;
    };
    const Case cases[] = {
        {"by a double-click, or a file dropped on it", {1, true, true}, true},
        {"from cmd.exe or PowerShell", {2, true, true}, false},
        {"from a shell that a second program shares", {3, true, true}, false},
        {"with input from a file or a pipe", {1, false, true}, false},
        {"with output to a file or a pipe", {1, true, false}, false},
        {"with neither on the console", {1, false, false}, false},
        {"without a console", {0, false, false}, false},
        {"where the count fails (no such call)", {0, true, true}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(cli::waits_for_enter(c.facts), c.waits) << "started " << c.started;
}

TEST(OutputName, ExtensionOfTheFileNameOnlyAfterAnySeparatorOrDrive) {
    const std::pair<const char*, const char*> cases[] = {
        {"orv-player.d88", "orv-player.NEW.d88"},
        {"disk.a.d88", "disk.a.NEW.d88"},
        {"DISK", "DISK.NEW"},
        {"image.", "image.NEW."},
        {"dir.old/disk", "dir.old/disk.NEW"},
        {"dir.old/disk.d88", "dir.old/disk.NEW.d88"},
        {"/a.b/c.d/e", "/a.b/c.d/e.NEW"},
        {"C:\\games\\disk.d88", "C:\\games\\disk.NEW.d88"},
        {"dir.old\\disk", "dir.old\\disk.NEW"},
        {"dir.old\\disk.d88", "dir.old\\disk.NEW.d88"},
        {"C:disk", "C:disk.NEW"},
        {"C:.d88", "C:.NEW.d88"},
        {"a.b:c", "a.NEW.b:c"},
        {"", ".NEW"},
    };
    for (auto [input, expected] : cases) {
        char* name = make_output_filename(input);
        EXPECT_STREQ(name, expected) << input;
        std::free(name);
    }
}

// The patch on a disk read from bytes: the result, the line, and every byte of the
// disk as written afterwards.
struct PatchCase {
    const char* name;
    Disk disk;
    int result;
    const char* line;
};

std::ostream& operator<<(std::ostream& os, const PatchCase& c) { return os << c.name; }

Disk map_in_later_slot() {
    // Slot 1 starts with cylinder 0x20, head 1 but lacks record 2; slot 2 has it.
    Disk d = player_disk("LATER");
    d.tracks[1].second.erase(d.tracks[1].second.begin() + 1);
    d.track(2, player_disk("LATER").tracks[1].second);
    return d;
}

Bytes changed(Bytes window, size_t at, uint8_t value) {
    window[at] = value;
    return window;
}

const PatchCase kPatches[] = {
    {"Unpatched", player_disk("P"), 0, ""},
    {"AlreadyPatched", player_disk("P", kPatched), -1, "ERROR: already modified\n"},
    {"NoMapSector", Disk().track(0, track_of(0x20, 1, 1)), -1, "ERROR: read sector 20/01/02\n"},
    {"SizeCode2", player_disk("P", kUnpatched, 2), -1, "ERROR: read sector 20/01/02\n"},
    {"TooFewDataBytes", player_disk("P", kUnpatched, 1, 0x37), -1, "ERROR: read sector 20/01/02\n"},
    {"NoData", player_disk("P", kUnpatched, 1, 0), -1, "ERROR: read sector 20/01/02\n"},
    {"JustEnoughData", player_disk("P", kUnpatched, 1, 0x38), 0, ""},
    {"OtherNewBytes", player_disk("P", changed(kUnpatched, 0x12, 0x00)), -1,
     "ERROR: not a player disc or a different version\n"},
    {"NewBytesButOtherMap", player_disk("P", changed(kPatched, 0x05, 0x35)), -1,
     "ERROR: not a player disc or a different version\n"},
    {"MapSectorInALaterSlot", map_in_later_slot(), -1, "ERROR: read sector 20/01/02\n"},
};

class Patch : public testing::TestWithParam<PatchCase> {};

TEST_P(Patch, ChangesExactlySixBytesOrNothing) {
    const PatchCase& c = GetParam();
    const Bytes before = c.disk.bytes();
    d88_image image{};
    ASSERT_EQ(read_d88_image_from_buffer(&image, before.data(), static_cast<int32_t>(before.size())), 1);
    // The window that the browser page reads is the one the patch checks: absent
    // exactly when the patch cannot read the sector.
    const uint8_t* window = find_map_window(image.disks);
    EXPECT_EQ(window == nullptr, std::string(c.line) == "ERROR: read sector 20/01/02\n");
    if (window) {
        EXPECT_EQ(window, find_d88_sector(image.disks, 0x20, 1, 2)->data + 0x20);
    }
    int result = 0;
    std::string out = capture_stdout([&] { result = modify_map_data(image.disks); });
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(out, c.line);
    uint8_t* block = nullptr;
    int32_t size = 0;
    ASSERT_EQ(write_d88_image_to_buffer(&image, &block, &size), 0);
    Bytes expected = before;
    if (c.result == 0) {
        std::copy(kPatched.begin() + 18, kPatched.end(),
                  expected.begin() + static_cast<long>(kPlayerPatchAt));
    }
    EXPECT_EQ(Bytes(block, block + size), expected);
    std::free(block);
    free_d88_image(&image, 0);
}

INSTANTIATE_TEST_SUITE_P(Tool, Patch, testing::ValuesIn(kPatches), RowName());

// ---------------------------------------------------------------------------
// The binary

// The usage text byte for byte: blanks, never tabs, align the columns.
const std::string kUsageText =
    "usage: mapmender [options] [DISK-IMG]\n"
    "option: -i|--index INDEX            specify index no of disk image\n"
    "        -o|--output MODIFIED-IMG    write modified disk to specified file\n"
    "           --overwrite              overwrite file without confirmation\n"
    "        -?|--help                   print usage\n"
    "\n"
    "supported disk image format is *.d88 only\n"
    "read disk image from 'orv-player.d88' if not specified\n"
    "write modified disk image to filename.NEW.ext if not specified\n";
const Lines kUsage = lines(kUsageText);

struct Ran {
    Lines lines;
    int status;
};

Ran mapmender(const TempDir& dir, const std::vector<std::string>& args, const Input& input = {}) {
    Outcome o = run_program(MAPMENDER_PATH, args, dir.path(), input);
    EXPECT_EQ(o.err, "") << "nothing may reach standard error";
    EXPECT_TRUE(o.out.empty() || o.out.back() == '\n' || o.out.back() == ' ');
    if (kWindows) {  // lines end in CRLF, as a Windows console program's do
        for (size_t nl = o.out.find('\n'); nl != std::string::npos; nl = o.out.find('\n', nl + 1))
            EXPECT_TRUE(nl > 0 && o.out[nl - 1] == '\r') << "a line without CR at " << nl;
    }
    return {lines(o.out), o.status};
}

// What a dropped file holds, as the words after its run tell it: read without a line.
struct ExamineRow {
    const char* name;
    Bytes bytes;  // the file's, or none: no file at all
    bool present;
    Findings::File file;
    std::vector<MapKind> disks;
    Lines repairs = {};  // of a repairable file
};
void PrintTo(const ExamineRow& row, std::ostream* out) { *out << row.name; }

class Examine : public testing::TestWithParam<ExamineRow> {};

TEST_P(Examine, NamesTheFileAndEachDisksMap) {
    const ExamineRow& row = GetParam();
    TempDir dir;
    if (row.present) write_file(dir / "in.d88", row.bytes);
    Findings found;
    EXPECT_EQ(capture_stdout([&] { found = examine((dir / "in.d88").c_str()); }), "");
    EXPECT_EQ(found.file, row.file);
    EXPECT_EQ(found.disks, row.disks);
    EXPECT_EQ(found.repairs, row.repairs);
}

Bytes truncated(Bytes bytes, size_t size) {
    bytes.resize(size);
    return bytes;
}
Bytes with_size(Bytes bytes, int size) {
    put32(bytes, d88::offset::disk_size, size);
    return bytes;
}
Bytes with_media(Bytes bytes, uint8_t media) {
    bytes[d88::offset::media_type] = media;
    return bytes;
}

// Damaged as the lenient reading repairs it: every unused entry of the track table at
// the disk's end; a leaked pointer in entry 162.
Bytes unused_at_end(Bytes bytes) { return with_unused_entries_at_end(std::move(bytes)); }
Bytes leaked(Bytes bytes) {
    put32(bytes, offset::track_entry(162), 0x488DE896);
    return bytes;
}
Bytes media(Bytes bytes, uint8_t type) {
    bytes[offset::media_type] = type;
    return bytes;
}
const std::string kUnusedRepair =
    "repair: [PLAYER] table entries 2 to 163 = 0x00000800, the disk's end: read as empty slots";
const std::string kPlayerKept = "repair: [PLAYER] 2 tracks, 5 sectors kept";

const ExamineRow kExamineRows[] = {
    {"NoFile", {}, false, Findings::File::missing, {}},
    {"APlayerDisk", player_disk("PLAYER").bytes(), true, Findings::File::read, {MapKind::unpatched}},
    {"PatchedAlready", patched_bytes("PLAYER"), true, Findings::File::read, {MapKind::patched}},
    {"ThePlayerSecondOfThree",
     concat({standard_disk("ALPHA"), player_disk("PLAYER").bytes(), patched_bytes("OTHER")}),
     true,
     Findings::File::read,
     {MapKind::none, MapKind::unpatched, MapKind::patched}},
    {"AnotherVersion",
     player_disk("PLAYER", Bytes(24, 0x11)).bytes(),
     true,
     Findings::File::read,
     {MapKind::other}},
    {"Text", Bytes(400, 'a'), true, Findings::File::not_d88, {}},
    {"Empty", {}, true, Findings::File::not_d88, {}},
    {"CutShort", truncated(player_disk("PLAYER").bytes(), 1000), true, Findings::File::damaged, {}},
    // What the lenient reading repairs is repairable, not another kind of file: a size
    // that the tracks decide. A media byte that only it reads is no player disk's.
    {"ASizeOfZero",
     with_size(player_disk("PLAYER").bytes(), 0),
     true,
     Findings::File::repairable,
     {MapKind::unpatched},
     {"repair: [PLAYER] disk size = 0x00000000, the tracks end at 0x00000800: the disk ends there",
      kPlayerKept}},
    {"ASizeOfAllOnes",
     with_size(player_disk("PLAYER").bytes(), -1),
     true,
     Findings::File::repairable,
     {MapKind::unpatched},
     {"repair: [PLAYER] disk size = 0xFFFFFFFF, the tracks end at 0x00000800: the disk ends there",
      kPlayerKept}},
    {"Media1D", with_media(player_disk("PLAYER").bytes(), D88_MEDIA_1D), true, Findings::File::not_d88, {}},
    // Zeros hold no disk, as the lenient reading finds.
    {"Zeros", Bytes(2 * D88_HEADER_SIZE, 0), true, Findings::File::not_d88, {}},
    {"RepairableUnusedEntries",
     unused_at_end(player_disk("PLAYER").bytes()),
     true,
     Findings::File::repairable,
     {MapKind::unpatched},
     {kUnusedRepair, kPlayerKept}},
    {"RepairableThePlayerSecond",
     concat({standard_disk("ALPHA"), leaked(player_disk("PLAYER").bytes())}),
     true,
     Findings::File::repairable,
     {MapKind::none, MapKind::unpatched},
     {"repair: [PLAYER] table entry 162 = 0x488DE896 names no track: ignored (it points past the disk's end)",
      kPlayerKept}},
    // Nothing to patch once repaired, or what is written would not read again.
    {"RepairableButPatchedAlready",
     unused_at_end(patched_bytes("PLAYER")),
     true,
     Findings::File::damaged,
     {}},
    {"RepairableButNoPlayerDisk", unused_at_end(standard_disk("ALPHA")), true, Findings::File::damaged, {}},
};
INSTANTIATE_TEST_SUITE_P(Dropped, Examine, testing::ValuesIn(kExamineRows), RowName{});

// The faults that a lenient reading's repair lines name, in the page's words' keys:
// each once, in the order of the lines.
TEST(RepairFaults, NameEachKindOnceInOrder) {
    const std::vector<std::string> lines = {
        "repair: [A] table entries 80 to 163 = 0x000552B0, the disk's end: read as empty slots",
        "repair: [A] table entry 162 = 0x488DE896 names no track: ignored (it points past the disk's end)",
        "repair: [A] table entry 163 = 0x00007FFD names no track: ignored (it points inside track 7, which "
        "is "
        "kept)",
        "repair: [A] 80 tracks, 1280 sectors kept",
        "repair: [B] disk size = 0x000045A0, the tracks end at 0x000046B0: the disk ends there",
        "repair: [C] disk size = 0x000552B0, the file ends at 0x00053F28: 2 tracks dropped, from track 78",
        "repair: [C] media 0x30 (1D) kept",
    };
    EXPECT_EQ(repair_faults(lines),
              (std::vector<std::string_view>{"repair-unused", "repair-table", "repair-size", "repair-cut",
                                             "repair-other"}));
    EXPECT_EQ(repair_faults({lines[1]}), std::vector<std::string_view>{"repair-table"});
    EXPECT_TRUE(repair_faults({}).empty());
    // Every key is a text of the page's tables, which the build checks.
    for (const std::string_view key : repair_faults(lines)) {
        bool found = false;
        for (const cli::texts::Entry& e : cli::texts::kEntries) found = found || key == e.key;
        EXPECT_TRUE(found) << key;
    }
}

// The lenient reading that leads to the patch: the image and the repair lines, or -1
// with the image empty; the lines are kept, never printed.
TEST(ReadRepairable, TheImageAndItsRepairsOrNothing) {
    TempDir dir;
    write_file(dir / "unused.d88", unused_at_end(player_disk("PLAYER").bytes()));
    write_file(dir / "blank.d88", unused_at_end(standard_disk("ALPHA")));
    write_file(dir / "1d.d88", unused_at_end(media(player_disk("PLAYER").bytes(), D88_MEDIA_1D)));
    d88_image image{};
    std::vector<std::string> lines;
    int count = 0;
    EXPECT_EQ(capture_stdout([&] { count = read_repairable((dir / "unused.d88").c_str(), &image, lines); }),
              "");
    EXPECT_EQ(count, 1);
    EXPECT_EQ(lines, (std::vector<std::string>{kUnusedRepair, kPlayerKept}));
    ASSERT_NE(image.disks, nullptr);
    EXPECT_NE(find_map_window(image.disks), nullptr);
    free_d88_image(&image, 0);
    // No player disk; a media byte that only the lenient reading takes.
    for (const char* file : {"blank.d88", "1d.d88"}) {
        EXPECT_EQ(capture_stdout([&] { count = read_repairable((dir / file).c_str(), &image, lines); }), "");
        EXPECT_EQ(count, -1) << file;
        EXPECT_EQ(image.disks, nullptr) << file;
        EXPECT_EQ(image.count, 0) << file;
        EXPECT_FALSE(lines.empty()) << file;
    }
}

// The answer to the question in a window of the program's own: y or n alone, in either
// case and width, blanks around it of either width too.
TEST(PlayerQuestion, TheLetterAloneAnswersInEitherWidth) {
    const std::pair<std::string, std::optional<bool>> answers[] = {
        {"y", true},
        {"Y", true},
        {"\xEF\xBD\x99", true},  // ｙ
        {"\xEF\xBC\xB9", true},  // Ｙ
        {"  y\t", true},
        {"\xE3\x80\x80\xEF\xBD\x99\xE3\x80\x80\r", true},  // in full-width blanks
        {"n", false},
        {"N", false},
        {"\xEF\xBD\x8E", false},  // ｎ
        {"\xEF\xBC\xAE", false},  // Ｎ
        {"", std::nullopt},
        {" ", std::nullopt},
        {"yes", std::nullopt},
        {"no", std::nullopt},
        {"yn", std::nullopt},
        {"\xEF\xBD\x99\xEF\xBD\x99", std::nullopt},  // ｙｙ
        {"\xE3\x81\xAF\xE3\x81\x84", std::nullopt},  // はい
        {"x", std::nullopt},
        {"\xEF\xBD", std::nullopt},  // a cut sequence
    };
    for (const auto& [line, answer] : answers) EXPECT_EQ(cli::answer_of(line), answer) << '"' << line << '"';
}

// The page's texts with their values in place, in each language.
TEST(PlayerTexts, PutEachValueInPlace) {
    EXPECT_EQ(cli::text(cli::Language::en, cli::entry("console-ask"), {{"number", "2"}}),
              "Disk 2 is the player disk. Patch it? (Y or N)");
    EXPECT_EQ(cli::text(cli::Language::ja, cli::entry("console-ask"), {{"number", "2"}}),
              "2枚目がプレイヤーディスクです。修正しますか？（Y または N）");
    EXPECT_EQ(cli::text(cli::Language::en, cli::entry("console-file"),
                        {{"number", "1"}, {"count", "2"}, {"path", "C:\\{x}\\a.d88"}}),
              "File 1 of 2: C:\\{x}\\a.d88");
    EXPECT_EQ(cli::text(cli::Language::en, cli::entry("console-file"), {{"number", "1"}}),
              "File 1 of {count}: {path}");
}

TEST(Usage, IsTheLiteralText) {
    EXPECT_EQ(capture_stdout([] { usage(); }), kUsageText);
}

struct ArgCase {
    const char* name;
    std::vector<std::string> args;
    Lines lines;
};

std::ostream& operator<<(std::ostream& os, const ArgCase& c) { return os << c.name; }

const Lines kNoDefaultInput = {"open error 'orv-player.d88'", "ERROR: read disk image 'orv-player.d88'"};

const ArgCase kArgs[] = {
    {"ShortHelp", {"-?"}, kUsage},
    {"LongHelp", {"--help"}, kUsage},
    {"HelpAfterValidOptionsNamesTheDefaultPath",
     {"mine.d88", "-i", "3", "--overwrite", "-o", "x", "-?"},
     kUsage},
    {"AnErrorBeforeHelpWins", {"-x", "-?"}, {"ERROR: unknown option '-x'"}},
    {"StandardInputHasNoNameToDeriveTheOutputsFrom",
     {"-"},
     {"ERROR: no output filename for standard input; give -o"}},
    {"StandardInputAfterDoubleMinusToo",
     {"--", "-"},
     {"ERROR: no output filename for standard input; give -o"}},
    {"DoubleMinusEndsTheOptions",
     {"--", "-i.d88"},
     {"open error '-i.d88'", "ERROR: read disk image '-i.d88'"}},
    {"OptionsBeforeDoubleMinus",
     {"-i", "1", "--", "--help"},
     {"open error '--help'", "ERROR: read disk image '--help'"}},
    {"DoubleMinusTwiceNamesAFile", {"--", "--"}, {"open error '--'", "ERROR: read disk image '--'"}},
    {"OnePositionalAfterDoubleMinusToo", {"a.d88", "--", "b.d88"}, {"ERROR: illegal parameter 'b.d88'"}},
    {"OptionsStillCountBeforeTheEnd", {"-x", "--", "a.d88"}, {"ERROR: unknown option '-x'"}},
    {"TheEndWithNoFileReadsTheDefault", {"--"}, kNoDefaultInput},
    {"AttachedShortValue", {"-i5"}, {"ERROR: unknown option '-i5'"}},
    {"AttachedLongValue", {"--index=5"}, {"ERROR: unknown option '--index=5'"}},
    {"CutShort", {"--over"}, {"ERROR: unknown option '--over'"}},
    {"UpperCase", {"--HELP"}, {"ERROR: unknown option '--HELP'"}},
    {"IndexLast", {"a.d88", "-i"}, {"ERROR: no image index"}},
    {"LongIndexLast", {"--index"}, {"ERROR: no image index"}},
    {"IndexTakesTheNextWord", {"-i", "-o", "x"}, {"ERROR: illegal image index '-o'"}},
    {"RefusedIndexEndsTheRunEvenIfALaterOneIsGood",
     {"-i", "x", "-i", "0"},
     {"ERROR: illegal image index 'x'"}},
    {"OutputLast", {"-o"}, {"ERROR: no output filename"}},
    {"LongOutputLast", {"a", "--output"}, {"ERROR: no output filename"}},
    {"SecondPositional", {"a.d88", "b.d88"}, {"ERROR: illegal parameter 'b.d88'"}},
    {"SamePositionalTwice", {"a.d88", "-i", "0", "a.d88"}, {"ERROR: illegal parameter 'a.d88'"}},
    {"FirstErrorWins", {"a.d88", "-q", "b.d88"}, {"ERROR: unknown option '-q'"}},
    {"NoArguments", {}, kNoDefaultInput},
    {"EmptyPositionalIsAPath", {""}, {"open error ''", "ERROR: read disk image ''"}},
    {"OverwriteTwiceIsOnce", {"--overwrite", "--overwrite"}, kNoDefaultInput},
};

class Arguments : public testing::TestWithParam<ArgCase> {};

TEST(Version, PrintsTheProjectsVersionAndExitsWithZero) {
    struct Case {
        std::vector<std::string> args;
        Lines lines;
        int status;
    };
    const Case cases[] = {
        {{"--version"}, {"mapmender " MAPMENDER_VERSION}, 0},
        {{"in.d88", "-i", "3", "--version", "-?"}, {"mapmender " MAPMENDER_VERSION}, 0},
        {{"-?", "--version"}, kUsage, 1},
        {{"--versio"}, {"ERROR: unknown option '--versio'"}, 1},
    };
    for (const Case& c : cases) {
        TempDir dir;
        Ran r = mapmender(dir, c.args);
        EXPECT_EQ(r.lines, c.lines);
        EXPECT_EQ(r.status, c.status);
        EXPECT_TRUE(files_in(dir.path()).empty());
    }
}

TEST_P(Arguments, PrintExactlyAndExitWithOne) {
    TempDir dir;
    Ran r = mapmender(dir, GetParam().args);
    EXPECT_EQ(r.lines, GetParam().lines);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(files_in(dir.path()).empty());
}

INSTANTIATE_TEST_SUITE_P(Tool, Arguments, testing::ValuesIn(kArgs), RowName());

// Where the command line names standard output as the output anywhere, every line of
// the run goes to standard error, those of the argument loop and the usage text
// included, before the -o or after it; standard output stays empty.
struct StandardOutputArgCase {
    const char* name;
    std::vector<std::string> args;
    Lines lines;
    int status = 1;
};

std::ostream& operator<<(std::ostream& os, const StandardOutputArgCase& c) { return os << c.name; }

const StandardOutputArgCase kStandardOutputArgs[] = {
    {"RefusedIndex", {"-o", "-", "-i", "abc", "p.d88"}, {"ERROR: illegal image index 'abc'"}},
    {"RefusedIndexBeforeTheOutput", {"-i", "abc", "-o", "-", "p.d88"}, {"ERROR: illegal image index 'abc'"}},
    {"UnknownOption", {"-o", "-", "-x", "p.d88"}, {"ERROR: unknown option '-x'"}},
    {"SecondFileName", {"-o", "-", "a.d88", "b.d88"}, {"ERROR: illegal parameter 'b.d88'"}},
    {"IndexWithNoValue", {"-o", "-", "p.d88", "-i"}, {"ERROR: no image index"}},
    {"LongOutputOption", {"--output", "-", "-x"}, {"ERROR: unknown option '-x'"}},
    {"AnEarlierOutputCountsToo", {"-o", "-", "-o", "x.d88", "-x"}, {"ERROR: unknown option '-x'"}},
    {"Help", {"-o", "-", "--help"}, kUsage},
    {"Version", {"--version", "-o", "-"}, {"mapmender " MAPMENDER_VERSION}, 0},
};

class StandardOutputArguments : public testing::TestWithParam<StandardOutputArgCase> {};

TEST_P(StandardOutputArguments, PrintOnStandardError) {
    TempDir dir;
    const Outcome o = run_program(MAPMENDER_PATH, GetParam().args, dir.path());
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(lines(o.err), GetParam().lines);
    EXPECT_EQ(o.status, GetParam().status);
    EXPECT_TRUE(files_in(dir.path()).empty());
}

INSTANTIATE_TEST_SUITE_P(Tool, StandardOutputArguments, testing::ValuesIn(kStandardOutputArgs), RowName());

// Lines that cannot be written are a failure, said on standard error: the version and
// the usage text as a run's lines.
TEST(Version, AFullStandardOutputIsAFailure) {
    if (kWindows) GTEST_SKIP() << kOnlyPosix << "/dev/full";
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"--version"}, {"--help"}, {"-x"}, {"none.d88"}}) {
        SCOPED_TRACE(args[0]);
        TempDir dir;
        Input full;
        full.to = Stdout::append;
        full.append_to = "/dev/full";
        const Outcome o = run_program(MAPMENDER_PATH, args, dir.path(), full);
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(o.err, "mapmender: cannot write standard output\n");
    }
}

// Index texts against an image of 17 player disks named D0..D16: the disk that is
// patched shows which index the text selected.
struct IndexCase {
    const char* name;
    std::string text;
    int disk;  // patched disk, or -1
    Lines lines;
};

std::ostream& operator<<(std::ostream& os, const IndexCase& c) { return os << c.name; }

const IndexCase kIndexes[] = {
    {"Empty", "", 0, {"completed!"}},
    {"Hex", "0x10", 16, {"completed!"}},
    {"Octal", "010", 8, {"completed!"}},
    {"LeadingBlanks", "  3", 3, {"completed!"}},
    {"Plus", "+5", 5, {"completed!"}},
    {"BadOctal", "08", -1, {"ERROR: illegal image index '08'"}},
    {"TrailingBlank", "3 ", -1, {"ERROR: illegal image index '3 '"}},
    {"HexPrefixAlone", "0x", -1, {"ERROR: illegal image index '0x'"}},
    {"MinusOne", "-1", -1, {"ERROR: illegal image index 'in.d88':-1"}},
    {"TopBitSet", "2147483648", -1, {"ERROR: illegal image index 'in.d88':-2147483648"}},
    {"Above32Bits", "4294967296", -1, {"ERROR: illegal image index 'in.d88':-1"}},
    {"MinusAbove32Bits", "-4294967296", -1, {"ERROR: illegal image index 'in.d88':-1"}},
    {"EqualToTheCount", "17", -1, {"ERROR: illegal image index 'in.d88':17"}},
};

class IndexTexts : public testing::TestWithParam<IndexCase> {};

TEST_P(IndexTexts, SelectTheDiskOrEndTheRun) {
    const IndexCase& c = GetParam();
    TempDir dir;
    std::vector<Bytes> disks, expected;
    for (int i = 0; i < 17; ++i) {
        const std::string name = std::string("D") + std::to_string(i);
        disks.push_back(player_disk(name).bytes());
        expected.push_back(i == c.disk ? patched_bytes(name) : disks.back());
    }
    write_file(dir / "in.d88", concat(disks));
    Ran r = mapmender(dir, {"in.d88", "-i", c.text});
    EXPECT_EQ(r.lines, c.lines);
    EXPECT_EQ(r.status, c.disk >= 0 ? 0 : 1);
    EXPECT_EQ(read_file(dir / "in.d88"), concat(disks));
    if (c.disk >= 0)
        EXPECT_EQ(read_file(dir / "in.NEW.d88"), concat(expected));
    else
        EXPECT_EQ(files_in(dir.path()), std::set<std::string>{"in.d88"});
}

INSTANTIATE_TEST_SUITE_P(Tool, IndexTexts, testing::ValuesIn(kIndexes), RowName());

// The run sequence and the question. Each case starts from a directory holding
// in.d88 (two player disks, A and B) and, where `existing` is set, an older file
// at the output path; it then checks the lines, the status and every file.
struct RunCase {
    const char* name;
    std::vector<std::string> args;
    Input input;
    std::string existing;  // a file with old bytes, at this path, before the run
    Lines lines;
    int status;
    std::string written;                             // the path that must hold the patched image afterwards
    std::function<void(const TempDir&)> setup = {};  // changes to the folder before the run
};

const Bytes kOld(777, 0x99);  // an older file's bytes

// in.d88's bytes on standard input.
const std::string kIn = [] {
    const Bytes in = concat({player_disk("A").bytes(), player_disk("B").bytes()});
    return std::string(in.begin(), in.end());
}();
const Input kInPiped = {Stdin::pipe, kIn}, kInAsAFile = {Stdin::file, kIn};

// A path whose existence the system cannot tell: on POSIX systems, one through a
// symbolic link that names itself (made in each row's folder); on Windows, one holding
// a character that no name can hold.
const char* const kUnknowable = kWindows ? "bad?.d88" : "loop/x.d88";

std::ostream& operator<<(std::ostream& os, const RunCase& c) { return os << c.name; }

const RunCase kRuns[] = {
    {"DerivedName", {"in.d88"}, {}, "", {"completed!"}, 0, "in.NEW.d88"},
    {"ExplicitOutput", {"-o", "out.d88", "in.d88"}, {}, "", {"completed!"}, 0, "out.d88"},
    {"LastOutputWins", {"-o", "a.d88", "--output", "b.d88", "in.d88"}, {}, "", {"completed!"}, 0, "b.d88"},
    {"LastIndexWins", {"-i", "1", "in.d88", "-i", "0"}, {}, "", {"completed!"}, 0, "in.NEW.d88"},
    {"ExistingAnsweredYes",
     {"in.d88"},
     {Stdin::file, "y\n"},
     "in.NEW.d88",
     {"already exists 'in.NEW.d88'", "overwrite ? (Y or N): completed!"},
     0,
     "in.NEW.d88"},
    {"ExistingAnsweredUpperY",
     {"in.d88"},
     {Stdin::file, "Y"},
     "in.NEW.d88",
     {"already exists 'in.NEW.d88'", "overwrite ? (Y or N): completed!"},
     0,
     "in.NEW.d88"},
    {"ExistingAnsweredNo",
     {"in.d88"},
     {Stdin::file, "n\ny\n"},
     "in.NEW.d88",
     {"already exists 'in.NEW.d88'", "overwrite ? (Y or N): aborted!"},
     1,
     ""},
    {"AWordThatIsNotYesIsNo",
     {"in.d88"},
     {Stdin::file, "\n\nok, sure: yes"},
     "in.NEW.d88",
     {"already exists 'in.NEW.d88'", "overwrite ? (Y or N): aborted!"},
     1,
     ""},
    {"ClosedInputIsNo",
     {"in.d88"},
     {Stdin::closed, ""},
     "in.NEW.d88",
     {"already exists 'in.NEW.d88'", "overwrite ? (Y or N): aborted!"},
     1,
     ""},
    {"AnswerThroughAPipe",
     {"in.d88"},
     {Stdin::pipe, "\n  yes"},
     "in.NEW.d88",
     {"already exists 'in.NEW.d88'", "overwrite ? (Y or N): completed!"},
     0,
     "in.NEW.d88"},
    {"MegabytesOfBlankLinesThroughAPipeBeforeTheAnswer",
     {"in.d88"},
     {Stdin::pipe, std::string(4 << 20, '\n') + "n"},
     "in.NEW.d88",
     {"already exists 'in.NEW.d88'", "overwrite ? (Y or N): aborted!"},
     1,
     ""},
    {"MegabytesOfBlanksBeforeTheAnswer",
     {"in.d88"},
     {Stdin::file, std::string(4 << 20, ' ') + "y"},
     "in.NEW.d88",
     {"already exists 'in.NEW.d88'", "overwrite ? (Y or N): completed!"},
     0,
     "in.NEW.d88"},
    {"OverwriteAsksNothing", {"--overwrite", "in.d88"}, {}, "in.NEW.d88", {"completed!"}, 0, "in.NEW.d88"},
    {"OutputIsTheInputAnsweredYes",
     {"-o", "in.d88", "in.d88"},
     {Stdin::file, "y"},
     "",
     {"already exists 'in.d88'", "overwrite ? (Y or N): completed!"},
     0,
     "in.d88"},
    {"OutputIsTheInputWithOverwrite",
     {"--overwrite", "-o", "in.d88", "in.d88"},
     {},
     "",
     {"completed!"},
     0,
     "in.d88"},
    {"OutputTakesTheWordOverwrite",
     {"in.d88", "-o", "--overwrite"},
     {Stdin::file, "y"},
     "--overwrite",
     {"already exists '--overwrite'", "overwrite ? (Y or N): completed!"},
     0,
     "--overwrite"},
    {"OutputIsADirectory",
     {"-o", "folder", "in.d88"},
     {Stdin::file, "y"},
     "",
     {"already exists 'folder'", "overwrite ? (Y or N): open error 'folder'",
      "ERROR: write disk image 'folder'"},
     1,
     ""},
    {"ExistenceUnknownAsks",  // asking about the path fails otherwise than "no such file"
     {"-o", kUnknowable, "in.d88"},
     {Stdin::file, "n"},
     "",
     {std::string("already exists '") + kUnknowable + "'", "overwrite ? (Y or N): aborted!"},
     1,
     ""},
    // Where nothing can exist, nothing is asked, and the write fails.
    {"NothingIsBeyondAFile",
     {"-o", "in.d88/x.d88", "in.d88"},
     {},
     "",
     {"open error 'in.d88/x.d88'", "ERROR: write disk image 'in.d88/x.d88'"},
     1,
     ""},
    {"NoNameIsThatLong",
     {"-o", std::string(300, 'n'), "in.d88"},
     {},
     "",
     {"open error '" + std::string(300, 'n') + "'",
      "ERROR: write disk image '" + std::string(300, 'n') + "'"},
     1,
     ""},
    {"EmptyOutputPath", {"-o", "", "in.d88"}, {}, "", {"open error ''", "ERROR: write disk image ''"}, 1, ""},
    {"MissingInput",
     {"none.d88"},
     {},
     "none.NEW.d88",
     {"open error 'none.d88'", "ERROR: read disk image 'none.d88'"},
     1,
     ""},
    {"NoSuchDisk", {"-i", "2", "in.d88"}, {}, "", {"ERROR: illegal image index 'in.d88':2"}, 1, ""},
    {"PatchRefusedBeforeTheQuestion",
     {"-i", "1", "-o", "patched.d88", "in.d88"},
     {},
     "patched.d88",
     {"ERROR: already modified", "ERROR: can't modify map data"},
     1,
     "",
     [](const TempDir& dir) {  // disk 1 of this image is patched already
         write_file(dir / "in.d88", concat({player_disk("A").bytes(), patched_bytes("B")}));
     }},
    // - is standard input, read to its end, from a pipe or a file; its lines name it '-'.
    {"StandardInputFromAPipe", {"-o", "out.d88", "-"}, kInPiped, "", {"completed!"}, 0, "out.d88"},
    {"StandardInputFromAFile", {"-o", "out.d88", "-"}, kInAsAFile, "", {"completed!"}, 0, "out.d88"},
    {"StandardInputThatIsEmpty",
     {"-o", "out.d88", "-"},
     {Stdin::pipe, ""},
     "",
     {"read error '-'", "ERROR: read disk image '-'"},
     1,
     ""},
    {"StandardInputPastItsLastDisk",
     {"-o", "out.d88", "-i", "2", "-"},
     kInPiped,
     "",
     {"ERROR: illegal image index '-':2"},
     1,
     ""},
    // The image takes standard input, so the question meets its end: no.
    {"StandardInputAndTheQuestion",
     {"-o", "out.d88", "-"},
     kInPiped,
     "out.d88",
     {"already exists 'out.d88'", "overwrite ? (Y or N): aborted!"},
     1,
     ""},
    {"StandardInputWithOverwrite",
     {"--overwrite", "-o", "out.d88", "-"},
     kInPiped,
     "out.d88",
     {"completed!"},
     0,
     "out.d88"},
    // After --, a name that begins with - is a file.
    {"DoubleMinusBeforeADashedName",
     {"--", "-in.d88"},
     {},
     "",
     {"completed!"},
     0,
     "-in.NEW.d88",
     [](const TempDir& dir) { std::filesystem::copy_file(native(dir / "in.d88"), native(dir / "-in.d88")); }},
    {"DashedOutputName", {"-o", "-out.d88", "in.d88"}, {}, "", {"completed!"}, 0, "-out.d88"},
};

class Runs : public testing::TestWithParam<RunCase> {};

TEST_P(Runs, LinesStatusAndFiles) {
    const RunCase& c = GetParam();
    TempDir dir;
    const Bytes out = concat({patched_bytes("A"), player_disk("B").bytes()});
    write_file(dir / "in.d88", concat({player_disk("A").bytes(), player_disk("B").bytes()}));
    std::filesystem::create_directory(dir / "folder");
    if (!kWindows) std::filesystem::create_symlink("loop", dir / "loop");
    if (!c.existing.empty()) write_file(dir / c.existing, kOld);
    if (c.setup) c.setup(dir);
    const std::set<std::string> before = files_in(dir.path());
    std::map<std::string, Bytes> held;  // what each file but the folder and the link held
    for (const std::string& name : before)
        if (name != "folder" && name != "loop") held[name] = read_file(dir / name);

    Ran r = mapmender(dir, c.args, c.input);
    EXPECT_EQ(r.lines, c.lines);
    EXPECT_EQ(r.status, c.status);

    std::set<std::string> after = before;
    if (!c.written.empty()) after.insert(c.written);
    EXPECT_EQ(files_in(dir.path()), after) << "no file appears but the output, no temporary file stays";
    for (const std::string& name : after) {
        if (name == "folder" || name == "loop") continue;
        const Bytes got = read_file(dir / name);
        if (name == c.written)
            EXPECT_EQ(got, out) << name;
        else
            EXPECT_EQ(got, held[name])
                << name << ": the input, and any other file, is never changed unless it is the output";
    }
}

INSTANTIATE_TEST_SUITE_P(Tool, Runs, testing::ValuesIn(kRuns), RowName());

// The answer to the question: blanks and line ends are skipped, and the first other
// character decides: y or Y is yes, anything else no, the end of input no.
TEST(Question, TheFirstCharacterThatIsNotBlankDecides) {
    const std::pair<std::string, bool> answers[] = {
        {"y", true},     {"Y", true},         {"yes", true},   {"  y", true},
        {"\n\ny", true}, {"\t\r\nY\n", true}, {"n", false},    {"N", false},
        {"no", false},   {"maybe", false},    {"okay", false}, {"xyz", false},
        {"Why?", false}, {"\x1b y", false},   {"", false},     {" \n \n", false},
    };
    for (const auto& [answer, yes] : answers) {
        TempDir dir;
        write_file(dir / "in.d88", player_disk("A").bytes());
        write_file(dir / "in.NEW.d88", kOld);
        Ran r = mapmender(dir, {"in.d88"}, {Stdin::file, answer});
        EXPECT_EQ(r.lines, (Lines{"already exists 'in.NEW.d88'",
                                  std::string("overwrite ? (Y or N): ") + (yes ? "completed!" : "aborted!")}))
            << '"' << answer << '"';
        EXPECT_EQ(read_file(dir / "in.NEW.d88") == kOld, !yes) << '"' << answer << '"';
    }
}

// The question asks again after an empty line or another answer, kAsks times in all,
// then counts as no, as the end of input does: the prompts as it printed them.
TEST(PlayerQuestion, AsksAgainThenCountsAsNo) {
    struct Case {
        std::string typed;
        bool yes;
        int asked;
    };
    const Case cases[] = {
        {"y\n", true, 1},
        {"\xEF\xBD\x99\n", true, 1},
        {"\ny\n", true, 2},
        {"maybe\n\nN\n", false, 3},
        {"\n\n\ny\n", false, 3},
        {"", false, 1},
        {"\n", false, 2},
        {"y", true, 1},
        {std::string(cli::kAnswerKept + 1, 'y') + "\ny\n", true, 2},  // the line's start kept, no answer
    };
    ASSERT_EQ(cli::kAsks, 3);
    for (const Case& c : cases) {
        TempDir dir;
        write_file(dir / "typed.txt", Bytes(c.typed.begin(), c.typed.end()));
        const int saved = dup(0);
        ASSERT_NE(std::freopen(native(dir / "typed.txt").string().c_str(), "r", stdin), nullptr);
        bool yes = false;
        const std::string said = capture_stdout([&] { yes = cli::ask_player("Patch it? (Y or N)"); });
        dup2(saved, 0);
        close(saved);
        std::clearerr(stdin);
        EXPECT_EQ(yes, c.yes) << '"' << c.typed << '"';
        std::string prompts;
        for (int i = 0; i < c.asked; ++i) prompts += "Patch it? (Y or N) ";
        EXPECT_EQ(said, prompts) << '"' << c.typed << '"';
    }
}

// A write that fails part of the way (at a file-size limit) leaves every file as it
// was and no temporary file behind.
TEST(Runs, AFailedWriteChangesNoFile) {
    if (kWindows)
        GTEST_SKIP() << kOnlyPosix
                     << "file-size limit; WriterFile.ATargetThatCannotBeReplacedIsKept stands for this";
    struct Case {
        std::vector<std::string> args;
        std::string path;
    };
    const Case cases[] = {
        {{"--overwrite", "-o", "out.d88", "in.d88"}, "out.d88"},
        {{"--overwrite", "-o", "in.d88", "in.d88"}, "in.d88"},
        {{"-o", "new.d88", "in.d88"}, "new.d88"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const Bytes in = concat({player_disk("A").bytes(), player_disk("B").bytes()});
        write_file(dir / "in.d88", in);
        write_file(dir / "out.d88", kOld);
        Input limited;
        limited.file_size_limit = 1024;
        Ran r = mapmender(dir, c.args, limited);
        EXPECT_EQ(r.lines,
                  (Lines{"write error '" + c.path + "'", "ERROR: write disk image '" + c.path + "'"}));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(files_in(dir.path()), (std::set<std::string>{"in.d88", "out.d88"}));
        EXPECT_EQ(read_file(dir / "in.d88"), in);
        EXPECT_EQ(read_file(dir / "out.d88"), kOld);
    }
}

// FIFOs never make a run wait for ever. An output that nobody reads fails at once; an
// input that nobody writes has no length, as the reader says; and a pipe being
// written in place holds no signal back, so that a reader that stalls cannot keep
// the run from being interrupted. The harness's time limit only catches a hang.
TEST(Pipes, NoFifoHangsTheRun) {
    if (kWindows) GTEST_SKIP() << kOnlyPosix << "FIFOs";
    TempDir dir;
    // Bigger than a pipe holds, so that a write to a reader that does not read blocks.
    write_file(dir / "in.d88", concat({player_disk("A").bytes(), blank_bytes("B", D88_TYPE_2D)}));
    ASSERT_EQ(run_program(find_program("mkfifo"), {"out.fifo", "in.fifo"}, dir.path()).status, 0);
    Input limited;
    limited.timeout = 20;

    Ran nobody_reads = mapmender(dir, {"--overwrite", "-o", "out.fifo", "in.d88"}, limited);
    EXPECT_EQ(nobody_reads.lines, (Lines{"open error 'out.fifo'", "ERROR: write disk image 'out.fifo'"}));
    EXPECT_EQ(nobody_reads.status, 1);

    Ran nobody_writes = mapmender(dir, {"-o", "out.d88", "in.fifo"}, limited);
    EXPECT_EQ(nobody_writes.lines,
              (Lines{"seek error(SEEK_END) 'in.fifo'", "ERROR: read disk image 'in.fifo'"}));
    EXPECT_EQ(nobody_writes.status, 1);

#ifndef _WIN32
    const int reader = open((dir / "out.fifo").c_str(), O_RDONLY | O_NONBLOCK);  // and never reads
    ASSERT_GE(reader, 0);
    Input interrupted = limited;
    interrupted.signal = SIGTERM;
    interrupted.signal_after = 0.5;
    const Outcome stalled =
        run_program(MAPMENDER_PATH, {"--overwrite", "-o", "out.fifo", "in.d88"}, dir.path(), interrupted);
    close(reader);
    EXPECT_FALSE(stalled.timed_out) << "the signal was held while a pipe was written";
    EXPECT_EQ(stalled.status, 128 + SIGTERM);
#endif
}

// An output that opens a descriptor is written to that descriptor as it stands, as
// cat would write it: appended where the shell opened it for appending, never
// replacing the file behind it; through a pipe too. It is known by what it opens,
// whatever its spelling: from /dev as its folder too, and through a link. Where that
// descriptor is standard output, it carries the image alone, and the lines go to
// standard error.
TEST(Pipes, AnOutputThatNamesADescriptorIsWrittenToIt) {
    if (kWindows) GTEST_SKIP() << kOnlyPosix << "/dev/stdout; Pipes.MinusIsStandardOutput stands for this";
    const Bytes image = concat({player_disk("A").bytes(), player_disk("B").bytes()});
    const Bytes patched = concat({patched_bytes("A"), player_disk("B").bytes()});
    const std::string completed = "completed!\n";
    struct Case {
        std::string name, cwd;  // the run's folder when not the test's own
    };
    const Case cases[] = {{"-", ""},
                          {"/dev/stdout", ""},
                          {"/dev/fd/1", ""},
                          {"/proc/self/fd/1", ""},
                          {"/dev//stdout", ""},
                          {"//dev/stdout", ""},
                          {"/dev/./stdout", ""},
                          {"/dev/fd//1", ""},
                          {"/proc/thread-self/fd/1", ""},
                          {"/proc/self/fd/../fd/1", ""},
                          {"link-to-stdout", ""},
                          {"stdout", "/dev"}};
    for (const auto& [name_text, cwd] : cases) {
        const char* name = name_text.c_str();
        SCOPED_TRACE(name);
        TempDir dir;
        write_file(dir / "in.d88", image);
        std::filesystem::create_symlink("/dev/stdout", dir / "link-to-stdout");
        const std::string run_in = cwd.empty() ? dir.path() : cwd;
        const std::string in = dir / "in.d88";
        const std::string log_line = "a line logged before\n";
        write_file(dir / "log.txt", Bytes(log_line.begin(), log_line.end()));
        Input appending;
        appending.to = Stdout::append;
        appending.append_to = dir / "log.txt";
        const Outcome appended =
            run_program(MAPMENDER_PATH, {"--overwrite", "-o", name, in}, run_in, appending);
        EXPECT_EQ(appended.status, 0) << appended.err;
        EXPECT_EQ(appended.err, completed);
        Bytes expected(log_line.begin(), log_line.end());
        expected.insert(expected.end(), patched.begin(), patched.end());
        EXPECT_TRUE(read_file(dir / "log.txt") == expected)
            << "the log lines are kept, the image follows them alone";
        EXPECT_EQ(files_in(dir.path()), (std::set<std::string>{"in.d88", "log.txt", "link-to-stdout"}));

        Input piped;
        piped.to = Stdout::pipe;
        const Outcome through_a_pipe =
            run_program(MAPMENDER_PATH, {"--overwrite", "-o", name, in}, run_in, piped);
        EXPECT_EQ(through_a_pipe.status, 0);
        EXPECT_EQ(through_a_pipe.err, completed);
        EXPECT_TRUE(Bytes(through_a_pipe.out.begin(), through_a_pipe.out.end()) == patched);
    }
}

// -o - on every system: standard output holds the patched image alone, every line
// goes to standard error, and no question is asked, so the answer waiting on standard
// input is never read.
TEST(Pipes, MinusIsStandardOutput) {
    TempDir dir;
    write_file(dir / "in.d88", concat({player_disk("A").bytes(), player_disk("B").bytes()}));
    const Bytes patched = concat({patched_bytes("A"), player_disk("B").bytes()});
    const Outcome o = run_program(MAPMENDER_PATH, {"-o", "-", "in.d88"}, dir.path(), {Stdin::file, "n"});
    EXPECT_EQ(o.status, 0);
    EXPECT_TRUE(Bytes(o.out.begin(), o.out.end()) == patched);
    EXPECT_EQ(lines(o.err), Lines{"completed!"});
    EXPECT_EQ(files_in(dir.path()), std::set<std::string>{"in.d88"});

    // The reader's lines and the tool's own go there too, in their order.
    write_file(dir / "in.d88", patched);
    const Outcome refused = run_program(MAPMENDER_PATH, {"-o", "-", "in.d88"}, dir.path());
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(lines(refused.err), (Lines{"ERROR: already modified", "ERROR: can't modify map data"}));
    const Outcome broken = run_program(MAPMENDER_PATH, {"-o", "-", "none.d88"}, dir.path());
    EXPECT_EQ(broken.status, 1);
    EXPECT_EQ(broken.out, "");
    EXPECT_EQ(lines(broken.err), (Lines{"open error 'none.d88'", "ERROR: read disk image 'none.d88'"}));
}

// The pipeline mapmender -o - p.d88 | cmp - expected.d88, with standard input from a
// pipe too: cat p.d88 | mapmender -o - - | cmp - expected.d88.
TEST(Pipes, AnImageThroughPipesIsExactlyTheImage) {
    if (kWindows) GTEST_SKIP() << kOnlyPosix << "pipe on standard output in the test runner";
    TempDir dir;
    const Bytes image = concat({player_disk("A").bytes(), blank_bytes("B", D88_TYPE_2D)});
    const Bytes patched = concat({patched_bytes("A"), blank_bytes("B", D88_TYPE_2D)});
    write_file(dir / "p.d88", image);
    for (const bool from_a_pipe : {false, true}) {
        SCOPED_TRACE(from_a_pipe ? "from a pipe" : "from p.d88");
        Input piped;
        if (from_a_pipe) piped = {Stdin::pipe, std::string(image.begin(), image.end())};
        piped.to = Stdout::pipe;
        const Outcome o =
            run_program(MAPMENDER_PATH, {"-o", "-", from_a_pipe ? "-" : "p.d88"}, dir.path(), piped);
        EXPECT_EQ(o.status, 0);
        EXPECT_TRUE(Bytes(o.out.begin(), o.out.end()) == patched);
        EXPECT_EQ(o.err, "completed!\n");
    }
}

TEST(Runs, DerivedNameStaysInTheInputsDirectory) {
    TempDir dir;
    std::filesystem::create_directory(dir / "dir.old");
    write_file(dir / "dir.old/disk", player_disk("A").bytes());
    Ran r = mapmender(dir, {"dir.old/disk"});
    EXPECT_EQ(r.lines, Lines{"completed!"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(dir / "dir.old/disk.NEW"), patched_bytes("A"));
}

// Names that must come through whole on every system: Japanese ones, ones past
// Windows' classic limit of 260 characters, and Windows' own separator there. The
// second run finds the output and prints its name in the question.
struct NameCase {
    const char* name;
    std::string folder;  // made first, in the run's folder
    std::string input, output;
};

std::ostream& operator<<(std::ostream& os, const NameCase& c) { return os << c.name; }

const NameCase kNames[] = {
    {"Japanese", "", "\u30D7\u30EC\u30A4\u30E4\u30FC.d88", "\u30D7\u30EC\u30A4\u30E4\u30FC.NEW.d88"},
    {"JapaneseFolder", "\u30B2\u30FC\u30E0", "\u30B2\u30FC\u30E0/\u5730\u56F3.d88",
     "\u30B2\u30FC\u30E0/\u5730\u56F3.NEW.d88"},
    {"PastTheClassicLimit", std::string(200, 'f'),
     std::string(200, 'f') + "/" + std::string(100, 'n') + ".d88",
     std::string(200, 'f') + "/" + std::string(100, 'n') + ".NEW.d88"},
    {"NativeSeparator", "sub", kWindows ? "sub\\disk.d88" : "sub/disk.d88",
     kWindows ? "sub\\disk.NEW.d88" : "sub/disk.NEW.d88"},
};

class Names : public testing::TestWithParam<NameCase> {};

TEST_P(Names, ComeThroughWhole) {
    const NameCase& c = GetParam();
    TempDir dir;
    if (!c.folder.empty()) std::filesystem::create_directory(native(dir / c.folder));
    const std::string in = dir / c.input, out = dir / c.output;  // absolute, past 260 characters
    write_file(in, player_disk("A").bytes());
    Ran first = mapmender(dir, {in});
    EXPECT_EQ(first.lines, Lines{"completed!"});
    EXPECT_EQ(first.status, 0);
    EXPECT_EQ(read_file(out), patched_bytes("A"));
    Ran second = mapmender(dir, {in}, {Stdin::file, "n"});
    EXPECT_EQ(second.lines, (Lines{"already exists '" + out + "'", "overwrite ? (Y or N): aborted!"}));
}

INSTANTIATE_TEST_SUITE_P(Runs, Names, testing::ValuesIn(kNames), RowName());

// After "--", a name that looks like an option is the file, and the lines name it so.
TEST(Runs, NamesLikeOptionsAfterTheEndOfOptions) {
    const std::pair<std::string, std::string> cases[] = {
        {"-player.d88", "-player.NEW.d88"},
        {"--version", "--version.NEW"},
        {"--overwrite", "--overwrite.NEW"},
        {"--", "--.NEW"},
    };
    for (const auto& [input, output] : cases) {
        TempDir dir;
        write_file(dir / input, player_disk("A").bytes());
        Ran first = mapmender(dir, {"-i", "0", "--", input});
        EXPECT_EQ(first.lines, Lines{"completed!"}) << input;
        EXPECT_EQ(first.status, 0) << input;
        EXPECT_EQ(read_file(dir / output), patched_bytes("A")) << input;
        Ran second = mapmender(dir, {"--", output});
        EXPECT_EQ(second.lines, (Lines{"ERROR: already modified", "ERROR: can't modify map data"})) << input;
        EXPECT_EQ(files_in(dir.path()), (std::set<std::string>{input, output})) << input;
    }
}

TEST(Runs, DefaultInputAndASecondPatch) {
    TempDir dir;
    write_file(dir / "orv-player.d88", player_disk("A").bytes());
    Ran first = mapmender(dir, {});
    EXPECT_EQ(first.lines, Lines{"completed!"});
    EXPECT_EQ(first.status, 0);
    Ran second = mapmender(dir, {"orv-player.NEW.d88"});
    EXPECT_EQ(second.lines, (Lines{"ERROR: already modified", "ERROR: can't modify map data"}));
    EXPECT_EQ(second.status, 1);
    EXPECT_EQ(files_in(dir.path()), (std::set<std::string>{"orv-player.d88", "orv-player.NEW.d88"}));
}

TEST(Runs, ABrokenImageEndsWithTheReadersChain) {
    TempDir dir;
    Bytes b = player_disk("BROKEN").bytes();
    b[offset::media_type] = 0x30;
    write_file(dir / "in.d88", b);
    Ran r = mapmender(dir, {"in.d88"});
    EXPECT_EQ(r.lines, (Lines{"illegal data: [BROKEN] disk type = 0x30", "read disk 1 error",
                              "read image data error 'in.d88'", "ERROR: read disk image 'in.d88'"}));
    EXPECT_EQ(r.status, 1);
}

// The disk's name in the reader's lines is decoded from Shift-JIS, and a byte of it
// that a terminal would act on is escaped; so is a path's byte that is not UTF-8.
TEST(Runs, NamesAndPathsInLinesCannotDriveATerminal) {
    TempDir dir;
    Bytes b = player_disk("\xC3\xBD\xC4\xC2\x9B\x32\x4A\x1B").bytes();
    b[offset::media_type] = 0x30;
    // Windows names files in UTF-8 alone.
    const std::string name = kWindows ? "in.d88" : "in\xFF.d88", shown = kWindows ? "in.d88" : "in\\xFF.d88";
    write_file(dir / name, b);
    Ran r = mapmender(dir, {name});
    EXPECT_EQ(r.lines, (Lines{"illegal data: [\uFF83\uFF7D\uFF84\uFF82\\x9B2J\\x1B] disk type = 0x30",
                              "read disk 1 error", "read image data error '" + shown + "'",
                              "ERROR: read disk image '" + shown + "'"}));
    EXPECT_EQ(r.status, 1);
}

}  // namespace
