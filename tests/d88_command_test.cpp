// The d88 command, run as a user runs it: one table per verb, then a round trip.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include "folder_check.h"
#include "fs_builder.h"
#include "process.h"
#include "support.h"
#include "version.h"

using namespace d88test;

namespace {

const Lines kUsage = {
    "usage: d88 VERB [OPTION...] ARGUMENT...",
    "  d88 list [--json] IMAGE...      the disks of each image, one line each",
    "  d88 check [--json] IMAGE...     read each image strictly; say if repairable",
    "  d88 extract IMAGE INDEX OUT     write disk INDEX alone as an image",
    "  d88 join OUT IMAGE...           write every image's disks, in order, as one",
    "  d88 rewrite IMAGE OUT           write an image again in the standard layout",
    "  d88 repair IMAGE OUT            write the lenient reading, each repair named",
    "  d88 create TYPE OUT [NAME]      write a blank disk of a type (create --list)",
    "  d88 create --list               the types, with the figures of their disks",
    "  d88 import TYPE RAW OUT [NAME]  write RAW's sectors as a disk of TYPE",
    "  d88 import HFE OUT [NAME]       write the disk that the HFE file HFE holds",
    "  d88 export IMAGE INDEX RAW      write disk INDEX's sectors as a raw image",
    "  d88 export IMAGE INDEX OUT.hfe  write disk INDEX as an HFE file",
    "  d88 protect IMAGE INDEX on|off  set or clear disk INDEX's write protection",
    "  d88 rename IMAGE INDEX NAME     give disk INDEX a new name",
    "  d88 dump IMAGE INDEX C H R      the header and the data of one sector",
    "  d88 ls IMAGE INDEX [FOLDER]     the files on disk INDEX, or in its FOLDER",
    "  d88 get IMAGE INDEX NAME [OUT]  write a file of disk INDEX to OUT or its name",
    "  d88 get --text IMAGE INDEX NAME [OUT]",
    "                                  write a BASIC listing or an ASCII text",
    "  d88 get --all IMAGE INDEX OUT   write every file of disk INDEX into OUT",
    "  d88 put IMAGE INDEX FILE [NAME] write FILE onto disk INDEX, as NAME",
    "  d88 put --basic IMAGE INDEX FILE [NAME]",
    "                                  write the listing FILE as a BASIC program",
    "  d88 rm IMAGE INDEX NAME         delete a file of disk INDEX",
    "  d88 mkdir IMAGE INDEX NAME      make a folder on disk INDEX (fat12)",
    "  d88 format IMAGE INDEX FS       write an empty file system on disk INDEX",
    "  d88 help [VERB]                 this text, or one verb's",
    "options, before or after the verb:",
    "  --overwrite    replace an existing OUT, or a disk's file, without asking",
    "  -o OUT         write to OUT, leaving IMAGE as it is (protect, rename,",
    "                 put, rm, mkdir, format)",
    "  --json         one JSON document (list, check, ls)",
    "  --lenient      read what a damaged image holds (list, extract, export,",
    "                 dump, ls, get)",
    "  --list         the types (create)",
    "  --fs FS        n88, fat12, f-basic or hu-basic: a new file system (create)",
    "  -l             every field of each file (ls)",
    "  --all          every file of the disk (get)",
    "  --text         a BASIC program as its listing, ASCII as UTF-8 (get)",
    "  --crlf         the text's lines ended by CR LF (get --text)",
    "  --basic        FILE is a listing, stored tokenized (put)",
    "  --kind K       ascii, basic or binary, an N88-BASIC file's kind (put)",
    "  --format F     raw or hfe, in place of the file's extension (import, export)",
    "  --rpm R        300 or 360, in place of the media's speed (export to HFE)",
    "  --double-step  for a drive that steps twice a cylinder (export to HFE)",
    "  --cylinders N  the HFE file's cylinders, at least the disk's (export to HFE)",
    "  --sides S      1: slot k is cylinder k; 2: cylinder k/2, side k%2 (HFE)",
    "  --interface I  the drive: shugart, or ibm-pc (export to HFE)",
    "  --force        write a bit rate that no controller reads (export to HFE)",
    "  -h, -?, --help this text; with a verb, that verb's",
    "  --version      the version",
    "  --             ends the options: any later word beginning with - is a name",
    "",
    "Disks are counted from 0.",
    "INDEX, TYPE, C, H and R are decimal, 0x hex or leading-0 octal.",
    "IMAGE and RAW may be - for standard input, OUT and RAW - for standard output.",
    "A verb replaces an existing OUT only after asking, or with --overwrite.",
    "Names of disks and files are UTF-8 here and Shift-JIS on the disk.",
};

// The notes that end the usage and each verb's help.
const Lines kNotes(kUsage.end() - 5, kUsage.end());

// One verb's help: a synopsis and its summary for each form, then the notes.
Lines verb_help(const Lines& forms) {
    // The blank line is added here because kNotes begins after the blank line of the usage. The
    // tables call this function, as they call refused(), while they are being initialised, so
    // kUsage and kNotes must stay defined above them: within one source file, such objects are
    // initialised in the order of their definitions.
    Lines help = forms;
    help.push_back("");
    help.insert(help.end(), kNotes.begin(), kNotes.end());
    return help;
}

// A bad command line: its line, then the usage, on standard error.
Lines refused(const std::string& line) {
    // The rows that use this expect status 2 and nothing on standard output. Status 2 alone does
    // not mean that the usage follows: an output that is also an input, or a NAME that cannot be
    // stored, ends with 2 and an ERROR line but no usage, and those rows spell their lines out.
    Lines lines = {"ERROR: " + line};
    lines.insert(lines.end(), kUsage.begin(), kUsage.end());
    return lines;
}

// The system's reason that the command's ERROR lines end in after a failure of the
// system's, as the system words it.
std::string because(int error) { return ": " + std::system_category().message(error); }

// The disks of the folder each row starts from.
Bytes alpha() { return standard_disk("ALPHA"); }
// Its size appears in the expected tables: a 688-byte header and five sectors of 16 header bytes
// and 256 data bytes give 688 + 5 x 272 = 2048. ALPHA, with two such sectors, has 688 + 2 x 272 =
// 1232.
Bytes player() { return player_disk("PLAYER").bytes(); }
// BETA differs from the other two disks in its media type and in being protected, so that a
// listing shows both values of those columns and "protect off" has something to clear. Its two
// sectors give it the same 1232 bytes as ALPHA.
Bytes beta() {
    Disk d;
    d.name = "BETA";
    d.media_type = D88_MEDIA_2DD;
    d.write_protect = D88_WRITE_PROTECTED;
    d.track(0, track_of(0, 0, 2));
    return d.bytes();
}
// The content is arbitrary but easy to tell from an image: a run that asks before overwriting and
// is told no must leave these 777 bytes as they are, and one that overwrites must replace them
// completely.
const Bytes kOld(777, 0x99);

Bytes broken() {
    Bytes b = standard_disk("BROKEN");
    b[d88::offset::media_type] = 0x50;
    return b;
}

// three.d88 (ALPHA, PLAYER, BETA), player.d88, broken.d88 (a bad media byte) and
// old.d88, an older file.
void fill(const TempDir& dir) {
    // The disk in player.d88 is the same as disk 1 of three.d88. That is why extracting index 1
    // can be checked against player(), and joining the two files gives PLAYER twice.
    write_file(dir / "three.d88", concat({alpha(), player(), beta()}));
    write_file(dir / "player.d88", player());
    write_file(dir / "broken.d88", broken());
    write_file(dir / "old.d88", kOld);
}

const std::set<std::string> kStart = {"three.d88", "player.d88", "broken.d88", "old.d88"};

// These are the bytes that fill() writes to three.d88, built anew at each call. Rows feed them to
// standard input, or change their own copy to say what protect and rename should leave behind.
Bytes three() { return concat({alpha(), player(), beta()}); }

// Bytes as a process's standard input takes them.
std::string text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Standard input: a pipe, or a regular file, that holds bytes.
Input piped(const Bytes& bytes) { return {Stdin::pipe, text(bytes)}; }
// Images are full of zero bytes. They survive the trip through a std::string because text() builds
// it from a pair of iterators, not from a C string that would end at the first zero.
Input from_file(const Bytes& bytes) { return {Stdin::file, text(bytes)}; }

// The table that d88 list prints of three.d88.
const Lines kThreeTable = {"index  name      media  protected  bytes  tracks  sectors",
                           "0      [ALPHA]   2D     no         1232   1       2",
                           "1      [PLAYER]  2D     no         2048   2       5",
                           "2      [BETA]    2DD    yes        1232   1       2"};

// A run of d88 in a folder that fill() made: its lines on standard output and on
// standard error, each stream's in order, its exit status, and what it writes: a file
// (new, or one of the folder's changed in place) or, as "-", standard output, which
// then holds the bytes alone.
struct VerbCase {
    // Rows give their values by position, so the order of the fields is part of every table. A row
    // that needs a late field must fill those before it: "", {}, {}, and then a setup means no
    // output file, no expected bytes and default input. A new field is best added at the end, with
    // a default.
    const char* name;
    std::vector<std::string> args;
    Lines out, err;
    int status;
    // Empty means that no file may appear or change. A name or "-" makes the test call bytes, so
    // such a row must supply it: calling an empty std::function throws std::bad_function_call.
    std::string written = "";                        // the file that the run writes, if any
    // A function and not a value, so that the expected image is built when its row runs and not
    // for the whole table at program start. The input field is a plain value, so helpers named
    // there, such as piped(three()), do run at start.
    std::function<Bytes()> bytes = {};               // what it holds afterwards
    Input input = {};                                // standard input
    // It runs after fill(), so it can add files or replace those already there, and before the
    // folder is recorded, so what it writes counts as the starting state.
    std::function<void(const TempDir&)> setup = {};  // changes to the folder before the run
};

// GoogleTest uses this operator to show a row in its messages. Without it, a row would be printed
// as a dump of the object's raw bytes.
std::ostream& operator<<(std::ostream& os, const VerbCase& c) { return os << c.name; }

// The fixture holds no state. One test body serves the tables of all the verbs, which differ only
// in the rows they instantiate it with, so a check added to the body applies to every verb at
// once.
class Verbs : public testing::TestWithParam<VerbCase> {};

TEST_P(Verbs, PrintExactlyAndWriteOnlyWhatTheyShould) {
    const VerbCase& c = GetParam();
    TempDir dir;
    fill(dir);
    if (c.setup) c.setup(dir);
    const std::map<std::string, Bytes> before = contents_of(dir);

    const Outcome o = run_program(D88_COMMAND_PATH, c.args, dir.path(), c.input);
    if (c.written == "-")
        EXPECT_TRUE(Bytes(o.out.begin(), o.out.end()) == c.bytes())
            << "standard output holds the bytes alone";
    else
        EXPECT_EQ(lines(o.out), c.out);
    EXPECT_EQ(lines(o.err), c.err);
    EXPECT_EQ(o.status, c.status);
    expect_only_written(dir, before, c.written, [&](const Bytes& bytes) {
        EXPECT_TRUE(bytes == c.bytes()) << c.written << " does not hold what was written";
    });
}

// One table per verb, and one for the command line itself.
const VerbCase kCommandLine[] = {
    {"NoVerb", {}, {}, kUsage, 2},
    {"Help", {"--help"}, kUsage, {}, 0},
    {"Version", {"--version"}, {"d88 " MAPMENDER_VERSION}, {}, 0},
    {"UnknownVerb", {"copy", "a", "b"}, {}, refused("unknown verb 'copy'"), 2},
    {"UnknownOption", {"list", "--all", "three.d88"}, {}, refused("unknown option '--all' for d88 list"), 2},
    {"OverwriteOnAVerbThatWritesNothing",
     {"check", "--overwrite", "three.d88"},
     {},
     refused("unknown option '--overwrite' for d88 check"),
     2},
    // Help, asked for in any of its forms, goes to standard output with status 0; for
    // a verb, it is that verb's.
    {"ShortHelp", {"-h"}, kUsage, {}, 0},
    {"QuestionMarkHelp", {"-?"}, kUsage, {}, 0},
    {"HelpVerb", {"help"}, kUsage, {}, 0},
    {"HelpOfAVerb",
     {"help", "list"},
     verb_help({"usage: d88 list [--json] [--lenient] IMAGE...", "  the disks of each image, one line each"}),
     {},
     0},
    {"HelpAfterAVerb",
     {"extract", "--help"},
     verb_help({"usage: d88 extract [--overwrite] [--lenient] IMAGE INDEX OUT",
                "  write disk INDEX alone as an image"}),
     {},
     0},
    {"HelpBeforeAVerbWithItsWords",
     {"-h", "protect", "three.d88", "0", "on"},
     verb_help({"usage: d88 protect [--overwrite] [-o OUT] IMAGE INDEX on|off",
                "  set or clear disk INDEX's write protection"}),
     {},
     0},
    {"HelpOfAVerbOfTwoForms",
     {"help", "create"},
     verb_help({"usage: d88 create [--overwrite] [--fs FS] TYPE OUT [NAME]",
                "  write a blank disk of a type (create --list)", "usage: d88 create --list",
                "  the types, with the figures of their disks"}),
     {},
     0},
    {"HelpOfAnUnknownVerb", {"help", "copy"}, {}, refused("unknown verb 'copy'"), 2},
    {"HelpOfTwoVerbs", {"help", "list", "check"}, {}, refused("wrong number of arguments for d88 help"), 2},
    {"VersionAfterAVerb", {"list", "--version"}, {"d88 " MAPMENDER_VERSION}, {}, 0},
    // Where -o gives standard output to the image's bytes, they go to standard error.
    {"HelpWithOutOnStandardOutput",
     {"protect", "-o", "-", "--help"},
     {},
     verb_help({"usage: d88 protect [--overwrite] [-o OUT] IMAGE INDEX on|off",
                "  set or clear disk INDEX's write protection"}),
     0},
    {"VersionWithOutOnStandardOutput", {"rename", "-o", "-", "--version"}, {}, {"d88 " MAPMENDER_VERSION}, 0},
    // --overwrite anywhere on the line, before the verb too.
    {"OverwriteBeforeTheVerb",
     {"--overwrite", "extract", "three.d88", "1", "old.d88"},
     {},
     {"completed!"},
     0,
     "old.d88",
     player},
    {"OverwriteLast",
     {"extract", "three.d88", "1", "old.d88", "--overwrite"},
     {},
     {"completed!"},
     0,
     "old.d88",
     player},
    {"UnknownOptionBeforeTheVerb",
     {"--all", "list", "three.d88"},
     {},
     refused("unknown option '--all' for d88 list"),
     2},
    {"UnknownOptionWithoutAVerb", {"--every"}, {}, refused("unknown option '--every'"), 2},
    {"AShortUnknownOption", {"list", "-x.d88"}, {}, refused("unknown option '-x.d88' for d88 list"), 2},
    {"OutputOnAVerbWithoutIt",
     {"extract", "-o", "x.d88", "three.d88", "1", "y.d88"},
     {},
     refused("unknown option '-o' for d88 extract"),
     2},
    {"OutputLast", {"protect", "three.d88", "0", "on", "-o"}, {}, refused("no OUT after '-o'"), 2},
    // After --, a word that begins with - is a name, and a word that looks like an
    // option is one too.
    {"DoubleMinusEndsTheOptions",
     {"list", "--", "-x.d88"},
     {"index  name      media  protected  bytes  tracks  sectors",
      "0      [PLAYER]  2D     no         2048   2       5"},
     {},
     0,
     "",
     {},
     {},
     [](const TempDir& dir) { write_file(dir / "-x.d88", player()); }},
    {"DoubleMinusBeforeAnOptionsName",
     {"check", "--", "--json"},
     {"--json: invalid"},
     {"open error '--json'"},
     1},
    {"DoubleMinusBeforeADashedOutput",
     {"extract", "three.d88", "--", "1", "-one.d88"},
     {},
     {"completed!"},
     0,
     "-one.d88",
     player},
    {"DoubleMinusTwice", {"check", "--", "--"}, {"--: invalid"}, {"open error '--'"}, 1},
};
// The first argument becomes part of the full name of each test, so the tables can share one
// fixture without their tests being confused, and one verb's rows can be picked with a filter on
// that prefix.
INSTANTIATE_TEST_SUITE_P(CommandLine, Verbs, testing::ValuesIn(kCommandLine), RowName());

const VerbCase kList[] = {
    {"List",
     {"list", "three.d88"},
     {"index  name      media  protected  bytes  tracks  sectors",
      "0      [ALPHA]   2D     no         1232   1       2",
      "1      [PLAYER]  2D     no         2048   2       5",
      "2      [BETA]    2DD    yes        1232   1       2"},
     {},
     0},
    {"ListEscapesControlBytes",
     {"list", "odd.d88"},
     {"index  name          media  protected  bytes  tracks  sectors",
      "0      [A\\x0AB\\x1B]  2D     no         1232   1       2"},
     {},
     0,
     "",
     {},
     {},
     [](const TempDir& dir) { write_file(dir / "odd.d88", standard_disk("A\nB\x1B")); }},
    {"ListOfNoDisks",
     {"list", "tiny.d88"},
     {},
     {"data size too short ... garbage? ... ignored", "ERROR: no disk in 'tiny.d88'"},
     1,
     "",
     {},
     {},
     [](const TempDir& dir) { write_file(dir / "tiny.d88", Bytes(100, 7)); }},
    {"ListOfABrokenImage",
     {"list", "broken.d88"},
     {},
     {"illegal data: [BROKEN] disk type = 0x50", "read disk 1 error", "read image data error 'broken.d88'",
      "ERROR: read disk image 'broken.d88'"},
     1},
    {"ListOfNoFile",
     {"list", "none.d88"},
     {},
     {"open error 'none.d88'", "ERROR: read disk image 'none.d88'" + because(kNoSuchFile)},
     1},
    // Many images: each table under its image's name, a blank line between them; a
    // broken one says why and ends the run with 1 once the others are listed.
    {"ListOfTwo",
     {"list", "three.d88", "player.d88"},
     {"three.d88:", "index  name      media  protected  bytes  tracks  sectors",
      "0      [ALPHA]   2D     no         1232   1       2",
      "1      [PLAYER]  2D     no         2048   2       5",
      "2      [BETA]    2DD    yes        1232   1       2", "",
      "player.d88:", "index  name      media  protected  bytes  tracks  sectors",
      "0      [PLAYER]  2D     no         2048   2       5"},
     {},
     0},
    {"ListOfManyWithABrokenOne",
     {"list", "broken.d88", "player.d88"},
     {"broken.d88:", "", "player.d88:", "index  name      media  protected  bytes  tracks  sectors",
      "0      [PLAYER]  2D     no         2048   2       5"},
     {"illegal data: [BROKEN] disk type = 0x50", "read disk 1 error", "read image data error 'broken.d88'",
      "ERROR: read disk image 'broken.d88'"},
     1},
    // Names are Shift-JIS: half-width katakana take one column, full-width forms two,
    // and the columns line up on a terminal; a byte that does not decode is \xNN.
    {"ListShowsShiftJisNamesInColumns",
     {"list", "names.d88"},
     {"index  name          media  protected  bytes  tracks  sectors",
      "0      [\uFF8C\uFF9F\uFF9A\uFF72\uFF94\uFF70]      2D     no         1232   1       2",
      "1      [\u30D7\u30EC\u30A4\u30E4\u30FC]  2D     no         1232   1       2",
      "2      [\\x82A]       2D     no         1232   1       2"},
     {},
     0,
     "",
     {},
     {},
     [](const TempDir& dir) {
         // The names are six one-byte characters, then five two-byte ones, then a lead byte 0x82
         // with no valid second byte. The five take 10 columns, 12 with the brackets, which sets
         // the width. The last literal is in two parts because A is a hex digit: "\x82A" would be
         // read as one escape.
         write_file(dir / "names.d88", concat({standard_disk("\xCC\xDF\xDA\xB2\xD4\xB0"),
                                               standard_disk("\x83\x76\x83\x8C\x83\x43\x83\x84\x81\x5B"),
                                               standard_disk("\x82"
                                                             "A")}));
     }},
    // - is standard input, read to its end from where it stands: a pipe or a file.
    {"ListStandardInputFromAPipe", {"list", "-"}, kThreeTable, {}, 0, "", {}, piped(three())},
    {"ListStandardInputFromAFile", {"list", "-"}, kThreeTable, {}, 0, "", {}, from_file(three())},
    {"ListAnEmptyStandardInput",
     {"list", "-"},
     {},
     {"read error '-'", "ERROR: read disk image '-'"},
     1,
     "",
     {},
     piped({})},
    {"ListAClosedStandardInput",
     {"list", "-"},
     {},
     {"open error '-'", "ERROR: read disk image '-'" + because(kClosedInput)},
     1,
     "",
     {},
     {Stdin::closed, ""}},
    {"ListStandardInputAmongFiles",
     {"list", "player.d88", "-"},
     [] {
         Lines l = {"player.d88:", "index  name      media  protected  bytes  tracks  sectors",
                    "0      [PLAYER]  2D     no         2048   2       5", "", "-:"};
         l.insert(l.end(), kThreeTable.begin(), kThreeTable.end());
         return l;
     }(),
     {},
     0,
     "",
     {},
     piped(three())},
    {"ListAFileNamedMinus",
     {"list", "./-"},
     {"index  name      media  protected  bytes  tracks  sectors",
      "0      [PLAYER]  2D     no         2048   2       5"},
     {},
     0,
     "",
     {},
     {},
     [](const TempDir& dir) { write_file(dir / "-", player()); }},
};
INSTANTIATE_TEST_SUITE_P(List, Verbs, testing::ValuesIn(kList), RowName());

const VerbCase kCheck[] = {
    {"Check", {"check", "three.d88"}, {"three.d88: 3 disks, ok"}, {}, 0},
    {"CheckWithBytesLeftOver",
     {"check", "tail.d88"},
     {"tail.d88: 1 disk, ok"},
     {"data size too short ... garbage? ... ignored"},
     0,
     "",
     {},
     {},
     [](const TempDir& dir) {
         // The file is 1232 + 10 = 1242 bytes. Ten bytes cannot hold a header, so they are
         // reported and ignored, and the image still counts as ok because a disk came before them.
         // In CheckAByteThatHoldsNoDisk the same message ends in "invalid", as no disk was found.
         write_file(dir / "tail.d88", concat({alpha(), Bytes(10, 1)}));
     }},
    {"CheckABrokenImage",
     {"check", "broken.d88"},
     {"broken.d88: invalid"},
     {"illegal data: [BROKEN] disk type = 0x50", "read disk 1 error", "read image data error 'broken.d88'"},
     1},
    {"CheckNothing", {"check"}, {}, refused("wrong number of arguments for d88 check"), 2},
    {"CheckMany",
     {"check", "three.d88", "broken.d88", "player.d88", "none.d88"},
     {"three.d88: 3 disks, ok", "broken.d88: invalid", "player.d88: 1 disk, ok", "none.d88: invalid",
      "4 images: 2 ok, 2 invalid"},
     {"illegal data: [BROKEN] disk type = 0x50", "read disk 1 error", "read image data error 'broken.d88'",
      "open error 'none.d88'"},
     1},
    {"CheckManyAllGood",
     {"check", "three.d88", "player.d88"},
     {"three.d88: 3 disks, ok", "player.d88: 1 disk, ok", "2 images: 2 ok, 0 invalid"},
     {},
     0},
    {"CheckAByteThatHoldsNoDisk",
     {"check", "byte.d88"},
     {"byte.d88: invalid"},
     {"data size too short ... garbage? ... ignored", "ERROR: no disk in 'byte.d88'"},
     1,
     "",
     {},
     {},
     [](const TempDir& dir) { write_file(dir / "byte.d88", {0x23}); }},
    // Names from the command line reach the terminal with their control bytes, and the
    // UTF-8 forms of the C1 controls, escaped: this one would set a terminal's title.
    {"CheckEscapesControlBytesInTheName",
     {"check", "\x1B]2;x\x07.d88"},
     {"\\x1B]2;x\\x07.d88: invalid"},
     {"open error '\\x1B]2;x\\x07.d88'"},
     1},
    {"CheckEscapesC1ControlsInTheName",
     {"check",
      "\xC2\x9B"
      "31m.d88"},
     {"\\xC2\\x9B31m.d88: invalid"},
     {"open error '\\xC2\\x9B31m.d88'"},
     1},
    // A lone 0x9B is CSI on an 8-bit terminal: bytes that are not UTF-8 are escaped.
    // Windows takes UTF-8 arguments alone; there the same row shows U+009B.
    {"CheckEscapesBytesThatAreNotUtf8",
     {"check", kWindows ? "\u009B"
                          "2J.d88"
                        : "\x9B"
                          "2J\xFF.d88"},
     {kWindows ? "\\xC2\\x9B2J.d88: invalid" : "\\x9B2J\\xFF.d88: invalid"},
     {kWindows ? "open error '\\xC2\\x9B2J.d88'" : "open error '\\x9B2J\\xFF.d88'"},
     1},
    // A bidirectional control would reorder the line around it.
    {"CheckShowsBidirectionalControls",
     {"check", "a\u202Edc.88d\u2066x\u2069"},
     {"a\\u{202E}dc.88d\\u{2066}x\\u{2069}: invalid"},
     {"open error 'a\\u{202E}dc.88d\\u{2066}x\\u{2069}'"},
     1},
    // So would a direction mark, and a line or paragraph separator breaks the line in
    // some terminals and editors.
    {"CheckShowsDirectionMarks",
     {"check", "a\u200Eb\u200Fc\u061Cd.d88"},
     {"a\\u{200E}b\\u{200F}c\\u{061C}d.d88: invalid"},
     {"open error 'a\\u{200E}b\\u{200F}c\\u{061C}d.d88'"},
     1},
    {"CheckShowsLineAndParagraphSeparators",
     {"check", "a\u2028b\u2029.d88"},
     {"a\\u{2028}b\\u{2029}.d88: invalid"},
     {"open error 'a\\u{2028}b\\u{2029}.d88'"},
     1},
    {"CheckKeepsOtherCharacters",
     {"check", "\u30D7\u30EC\u30A4\u30E4\u30FC \u00E9\U0001F600.d88"},
     {"\u30D7\u30EC\u30A4\u30E4\u30FC \u00E9\U0001F600.d88: invalid"},
     {"open error '\u30D7\u30EC\u30A4\u30E4\u30FC \u00E9\U0001F600.d88'"},
     1},
    // A name in the reader's lines is decoded from Shift-JIS.
    {"CheckShowsANameDecoded",
     {"check", "named.d88"},
     {"named.d88: invalid"},
     {"illegal data: [\uFF83\uFF7D\uFF84\\x1B] disk type = 0x50", "read disk 1 error",
      "read image data error 'named.d88'"},
     1,
     "",
     {},
     {},
     [](const TempDir& dir) {
         Bytes b = standard_disk("\xC3\xBD\xC4\x1B");
         b[d88::offset::media_type] = 0x50;
         write_file(dir / "named.d88", b);
     }},
    {"CheckStandardInput",
     {"check", "three.d88", "-"},
     {"three.d88: 3 disks, ok", "-: invalid", "2 images: 1 ok, 1 invalid"},
     {"illegal data: [BROKEN] disk type = 0x50", "read disk 1 error", "read image data error '-'"},
     1,
     "",
     {},
     piped(broken())},
    // One document, in the layout of Python's json.dumps(indent=2); the library's
    // lines are in it, not on standard error.
    {"CheckJson",
     {"check", "--json", "broken.d88", "player.d88"},
     {"{",
      "  \"images\": [",
      "    {",
      "      \"path\": \"broken.d88\",",
      "      \"ok\": false,",
      "      \"repairable\": false,",
      "      \"repair_changes\": false,",
      "      \"messages\": [",
      "        \"illegal data: [BROKEN] disk type = 0x50\",",
      "        \"read disk 1 error\",",
      "        \"read image data error 'broken.d88'\"",
      "      ],",
      "      \"disks\": []",
      "    },",
      "    {",
      "      \"path\": \"player.d88\",",
      "      \"ok\": true,",
      "      \"repairable\": false,",
      "      \"repair_changes\": false,",
      "      \"messages\": [],",
      "      \"disks\": [",
      "        {",
      "          \"index\": 0,",
      "          \"name\": \"PLAYER\",",
      "          \"name_bytes\": \"504C4159455200000000000000000000\",",
      "          \"media\": {",
      "            \"name\": \"2D\",",
      "            \"byte\": 0",
      "          },",
      "          \"write_protected\": false,",
      "          \"size\": 2048,",
      "          \"tracks\": 2,",
      "          \"sectors\": 5,",
      "          \"file_system\": null,",
      "          \"ok\": true,",
      "          \"repairs\": [],",
      "          \"messages\": [],",
      "          \"file_system_faults\": [],",
      "          \"warnings\": []",
      "        }",
      "      ]",
      "    }",
      "  ],",
      "  \"counts\": {",
      "    \"images\": 2,",
      "    \"ok\": 1,",
      "    \"invalid\": 1,",
      "    \"repairable\": 0,",
      "    \"file_system_faults\": 0",
      "  }",
      "}"},
     {},
     1},
    {"ListJsonOfAFileOfNoDisk",
     {"list", "--json", "byte.d88"},
     {"{", "  \"images\": [", "    {", "      \"path\": \"byte.d88\",", "      \"ok\": false,",
      "      \"messages\": [", "        \"data size too short ... garbage? ... ignored\"", "      ],",
      "      \"disks\": []", "    }", "  ],", "  \"counts\": {", "    \"images\": 1,", "    \"ok\": 0,",
      "    \"invalid\": 1", "  }", "}"},
     {},
     1,
     "",
     {},
     {},
     [](const TempDir& dir) { write_file(dir / "byte.d88", {0x23}); }},
    {"CheckJsonAndAnUnknownOption",
     {"check", "--json", "--all", "player.d88"},
     {},
     refused("unknown option '--all' for d88 check"),
     2},
};
INSTANTIATE_TEST_SUITE_P(Check, Verbs, testing::ValuesIn(kCheck), RowName());

const VerbCase kExtract[] = {
    {"Extract", {"extract", "three.d88", "1", "one.d88"}, {}, {"completed!"}, 0, "one.d88", player},
    {"ExtractByHexIndex", {"extract", "three.d88", "0x2", "one.d88"}, {}, {"completed!"}, 0, "one.d88", beta},
    {"ExtractPastTheLastDisk",
     {"extract", "three.d88", "3", "one.d88"},
     {},
     {"ERROR: illegal INDEX '3'; 'three.d88' holds 3 disks"},
     1},
    {"ExtractABadIndex", {"extract", "three.d88", "one", "one.d88"}, {}, refused("illegal INDEX 'one'"), 2},
    {"ExtractOverAnOlderFileAnsweredNo",
     {"extract", "three.d88", "1", "old.d88"},
     {},
     {"already exists 'old.d88'", "overwrite ? (Y or N): aborted!"},
     1,
     "",
     {},
     {Stdin::file, "n"}},
    {"ExtractOverAnOlderFileAnsweredYes",
     {"extract", "three.d88", "1", "old.d88"},
     {},
     {"already exists 'old.d88'", "overwrite ? (Y or N): completed!"},
     0,
     "old.d88",
     player,
     {Stdin::file, "y"}},
    {"ExtractWithOverwrite",
     {"extract", "--overwrite", "three.d88", "1", "old.d88"},
     {},
     {"completed!"},
     0,
     "old.d88",
     player},
    {"ExtractOntoItsInput",
     {"extract", "--overwrite", "three.d88", "1", "./three.d88"},
     {},
     {"ERROR: the output is an input too './three.d88'"},
     2},
    {"ExtractFromABrokenImage",
     {"extract", "broken.d88", "0", "one.d88"},
     {},
     {"illegal data: [BROKEN] disk type = 0x50", "read disk 1 error", "read image data error 'broken.d88'",
      "ERROR: read disk image 'broken.d88'"},
     1},
    {"ExtractWhereNoFileCanBe",
     {"extract", "three.d88", "1", "no/such/one.d88"},
     {},
     {"open error 'no/such/one.d88'", "ERROR: write disk image 'no/such/one.d88'" + because(kNoSuchFolder)},
     1},
    // - as OUT is standard output, which then holds the bytes alone; nothing is asked
    // there, so the answer waiting on standard input is never read.
    {"ExtractToStandardOutput",
     {"extract", "three.d88", "1", "-"},
     {},
     {"completed!"},
     0,
     "-",
     player,
     {Stdin::file, "n"}},
    {"ExtractFromStandardInput",
     {"extract", "-", "2", "one.d88"},
     {},
     {"completed!"},
     0,
     "one.d88",
     beta,
     piped(three())},
    {"ExtractFromStandardInputToStandardOutput",
     {"extract", "-", "0", "-"},
     {},
     {"completed!"},
     0,
     "-",
     alpha,
     from_file(three())},
    {"ExtractPastTheLastDiskOfStandardInput",
     {"extract", "-", "3", "-"},
     {},
     {"ERROR: illegal INDEX '3'; '-' holds 3 disks"},
     1,
     "",
     {},
     piped(three())},
};
INSTANTIATE_TEST_SUITE_P(Extract, Verbs, testing::ValuesIn(kExtract), RowName());

const VerbCase kJoin[] = {
    {"Join",
     {"join", "out.d88", "player.d88", "three.d88"},
     {},
     {"completed!"},
     0,
     "out.d88",
     [] {
         // The order is that of the arguments, then that of the disks within each image: PLAYER
         // from player.d88 first, then the three disks of three.d88. PLAYER appears twice, as
         // equal disks are not merged.
         return concat({player(), alpha(), player(), beta()});
     }},
    {"JoinOne", {"join", "out.d88", "player.d88"}, {}, {"completed!"}, 0, "out.d88", player},
    {"JoinOntoAnInput",
     {"join", "--overwrite", "three.d88", "player.d88", "three.d88"},
     {},
     {"ERROR: the output is an input too 'three.d88'"},
     2},
    {"JoinABrokenImage",
     {"join", "out.d88", "player.d88", "broken.d88"},
     {},
     {"illegal data: [BROKEN] disk type = 0x50", "read disk 1 error", "read image data error 'broken.d88'",
      "ERROR: read disk image 'broken.d88'"},
     1},
    {"JoinNothing", {"join", "out.d88"}, {}, refused("wrong number of arguments for d88 join"), 2},
    {"JoinAFileThatHoldsNoDisk",
     {"join", "out.d88", "player.d88", "readme.d88"},
     {},
     {"data size too short ... garbage? ... ignored", "ERROR: no disk in 'readme.d88'"},
     1,
     "",
     {},
     {},
     [](const TempDir& dir) {
         const std::string text = "# A README\nNot a disk image at all.\n";
         write_file(dir / "readme.d88", Bytes(text.begin(), text.end()));
     }},
    {"JoinWhereNoFileCanBe",
     {"join", "no/such/out.d88", "player.d88"},
     {},
     {"open error 'no/such/out.d88'", "ERROR: write disk image 'no/such/out.d88'" + because(kNoSuchFolder)},
     1},
    {"JoinStandardInputAndAFile",
     {"join", "out.d88", "-", "player.d88"},
     {},
     {"completed!"},
     0,
     "out.d88",
     [] {
         return concat({three(), player()});
     },
     piped(three())},
    // Standard input is read once: the second - finds it at its end.
    {"JoinStandardInputTwice",
     {"join", "out.d88", "-", "-"},
     {},
     {"read error '-'", "ERROR: read disk image '-'"},
     1,
     "",
     {},
     piped(three())},
    {"JoinToStandardOutput",
     {"join", "-", "player.d88", "player.d88"},
     {},
     {"completed!"},
     0,
     "-",
     [] {
         return concat({player(), player()});
     }},
};
INSTANTIATE_TEST_SUITE_P(Join, Verbs, testing::ValuesIn(kJoin), RowName());

// PLAYER with 32 bytes between its header and its first track and 100 after its last:
// padding that the strict reading accepts.
Bytes padded_player() {
    const Bytes b = player();
    Bytes padded(b.begin(), b.begin() + D88_HEADER_SIZE);
    padded.insert(padded.end(), 32, 0xEE);
    padded.insert(padded.end(), b.begin() + D88_HEADER_SIZE, b.end());
    padded.insert(padded.end(), 100, 0xEE);
    for (int slot = 0; slot < D88_MAX_TRACKS; ++slot) {
        const size_t at = d88::offset::track_entry(static_cast<size_t>(slot));
        const int32_t e = read_le32(padded.data() + at);
        if (e != 0) put32(padded, at, e + 32);
    }
    put32(padded, d88::offset::disk_size, static_cast<int>(padded.size()));
    return padded;
}

const VerbCase kRewrite[] = {
    {"RewriteAShortHeader",
     {"rewrite", "short.d88", "out.d88"},
     {},
     {"completed!"},
     0,
     "out.d88",
     [] {
         // The expected file is built from the same sector as the input made in the setup below,
         // but with the standard header. Its size is 688 + 272 = 960 bytes, where the input has
         // 672 + 272 = 944.
         Disk d;
         d.name = "SHORT";
         d.track(0, track_of(0, 0, 1));
         return d.bytes();
     },
     {},
     [](const TempDir& dir) {  // a 672-byte header: written back with the standard 688
         // The vector starts as zeros, so the media type and the write protection are zero too,
         // and the track entries other than the first stay empty.
         Bytes b(D88_SHORT_HEADER_SIZE);
         std::memcpy(b.data(), "SHORT", 5);
         // A track entry is an offset from the start of the disk. The first track follows the
         // header directly, so its entry equals the header size, 672.
         put32(b, d88::offset::track_entry(0), D88_SHORT_HEADER_SIZE);
         const Bytes sector = sector_bytes(track_of(0, 0, 1)[0], 1);
         b.insert(b.end(), sector.begin(), sector.end());
         // The size can be set only after the sector has been appended, since it counts the whole
         // disk. The value here is 672 + 16 + 256 = 944.
         put32(b, d88::offset::disk_size, static_cast<int>(b.size()));
         write_file(dir / "short.d88", b);
     }},
    {"RewriteOntoItself",
     {"rewrite", "three.d88", "three.d88"},
     {},
     {"ERROR: the output is an input too 'three.d88'"},
     2},
    {"RewriteABrokenImage",
     {"rewrite", "broken.d88", "out.d88"},
     {},
     {"illegal data: [BROKEN] disk type = 0x50", "read disk 1 error", "read image data error 'broken.d88'",
      "ERROR: read disk image 'broken.d88'"},
     1},
    {"RewriteWhereNoFileCanBe",
     {"rewrite", "three.d88", "no/such/out.d88"},
     {},
     {"open error 'no/such/out.d88'", "ERROR: write disk image 'no/such/out.d88'" + because(kNoSuchFolder)},
     1},
    {"RewriteStandardInputToStandardOutput",
     {"rewrite", "-", "-"},
     {},
     {"data size too short ... garbage? ... ignored",
      "note: 10 bytes past the last disk's end not carried over", "completed!"},
     0,
     "-",
     [] {
         // The input ends with ten bytes that belong to no disk. They are reported on standard
         // error and are absent from this expected output, which holds the two disks alone.
         return concat({player(), alpha()});
     },
     piped(concat({player(), alpha(), Bytes(10, 1)})),
     {}},
    // Bytes that no track holds, a gap before a disk's first track and after its last,
    // which the standard layout leaves out, are named.
    {"RewritePadding",
     {"rewrite", "padded.d88", "out.d88"},
     {},
     {"note: disk 1 [PLAYER]: 132 bytes that no track holds not carried over", "completed!"},
     0,
     "out.d88",
     [] {
         return concat({alpha(), player()});
     },
     {},
     [](const TempDir& dir) {
         write_file(dir / "padded.d88", concat({alpha(), padded_player()}));
     }},
};
INSTANTIATE_TEST_SUITE_P(Rewrite, Verbs, testing::ValuesIn(kRewrite), RowName());

// The lenient reading: check says what a repair would do, repair does it, and
// --lenient takes the intact disks and tracks out of a damaged file. leaked.d88 holds
// ALPHA, then PLAYER with a leaked pointer in slot 162; cut.d88 is three.d88 with 300
// bytes of BETA's track cut off; oned.d88 is ALPHA with the media byte of 1D.
Bytes leaked() {
    Bytes b = player();
    put32(b, d88::offset::track_entry(162), 0x488DE896);
    return concat({alpha(), b});
}
Bytes cut() {
    Bytes b = three();
    b.resize(b.size() - 300);
    return b;
}
Bytes oned() {
    Bytes b = alpha();
    b[d88::offset::media_type] = 0x30;
    return b;
}
// ALPHA cut 100 bytes into its second sector, its disk-size field saying so: a last
// track cut short with a size that matches the cut.
Bytes cut_short() {
    Bytes b = alpha();
    b.resize(D88_HEADER_SIZE + 272 + 100);
    put32(b, d88::offset::disk_size, static_cast<int>(b.size()));
    return b;
}
// The disk that repair makes of it: its first sector alone.
Bytes alpha_of_one_sector() {
    Disk d;
    d.name = "ALPHA";
    d.track(0, track_of(0, 0, 1));
    return d.bytes();
}
// A 2HD geometry under media 0x00: two tracks of 8 x 1024.
Bytes hd_under_2d() {
    Disk d;
    d.name = "HD";
    for (int slot = 0; slot < 2; ++slot) {
        std::vector<Sector> track = track_of(0, static_cast<uint8_t>(slot), 8);
        for (Sector& s : track) {
            s.n = 3;
            s.data.assign(1024, 0xE5);
        }
        d.track(slot, track);
    }
    return d.bytes();
}
void damaged(const TempDir& dir) {
    write_file(dir / "leaked.d88", leaked());
    write_file(dir / "cut.d88", cut());
    write_file(dir / "oned.d88", oned());
    write_file(dir / "short.d88", cut_short());
    write_file(dir / "hd.d88", hd_under_2d());
}
// BETA as the lenient reading reads cut.d88: its header alone.
Bytes beta_without_tracks() {
    Disk d;
    d.name = "BETA";
    d.media_type = D88_MEDIA_2DD;
    d.write_protect = D88_WRITE_PROTECTED;
    return d.bytes();
}
const std::string kLeakedRepair =
    "repair: [PLAYER] table entry 162 = 0x488DE896 names no track: ignored (it points past the disk's end)";
const std::string kCutRepair =
    "repair: [BETA] disk size = 0x000004D0, the file ends at 0x000003A4: 1 track dropped, from track 0";
// The count of what each repaired disk keeps, which closes its repairs.
const std::string kLeakedKept = "repair: [PLAYER] 2 tracks, 5 sectors kept";
const std::string kCutKept = "repair: [BETA] 0 tracks, 0 sectors kept";
// What the standard layout leaves out of it: the cut track's bytes.
const std::string kCutLeftOut = "note: disk 2 [BETA]: 244 bytes that no track holds not carried over";
const Lines kLeakedStrict = {"illegal data: [PLAYER] track 162 offset = 0x488DE896", "read disk 2 error",
                             "read image data error 'leaked.d88'"};

// What d88 dump prints of 256 bytes of one value that is not a printable character.
Lines dump_of(const std::string& heading, const std::string& fields, int value) {
    Lines out = {heading, fields};
    char hex[4];
    std::snprintf(hex, sizeof hex, "%02X ", value);
    std::string row;
    for (int i = 0; i < 16; ++i) row += std::string(i == 8 ? " " : "") + hex;
    for (int at = 0; at < 256; at += 16) {
        char offset[9];
        std::snprintf(offset, sizeof offset, "%08X", at);
        out.push_back(std::string(offset) + "  " + row + " |................|");
    }
    return out;
}

const VerbCase kLenient[] = {
    {"CheckALastTrackCutShort",
     {"check", "short.d88"},
     {"short.d88: invalid, repairable",
      "  repair: [ALPHA] track 0 # of sectors = 2, the file ends at 0x00000424: 1 sector kept",
      "  repair: [ALPHA] 1 track, 1 sector kept", "  d88 repair short.d88 short.repaired.d88"},
     {"data error: data size(0x00000424) < offset(0x000003C0) + 0x10 + sector size(0x0100)",
      "read sector 1 error", "read track 0 error [ALPHA]", "read disk 1 error",
      "read image data error 'short.d88'"},
     1,
     "",
     {},
     {},
     damaged},
    {"RepairALastTrackCutShort",
     {"repair", "short.d88", "out.d88"},
     {},
     {"repair: [ALPHA] track 0 # of sectors = 2, the file ends at 0x00000424: 1 sector kept",
      "repair: [ALPHA] 1 track, 1 sector kept",
      "note: disk 0 [ALPHA]: 100 bytes that no track holds not carried over", "completed!"},
     0,
     "out.d88",
     alpha_of_one_sector,
     {},
     damaged},
    {"CheckA2HDGeometryUnder2DMedia",
     {"check", "hd.d88"},
     {"hd.d88: 1 disk, ok",
      "  warning: disk 0 [HD] is media 0x00 (2D), but its 2 tracks of 8 x 1024 are a 2HD geometry"},
     {},
     0,
     "",
     {},
     {},
     damaged},
    {"CheckARepairableImage",
     {"check", "leaked.d88"},
     {"leaked.d88: invalid, repairable", "  " + kLeakedRepair, "  " + kLeakedKept,
      "  d88 repair leaked.d88 leaked.repaired.d88"},
     kLeakedStrict,
     1,
     "",
     {},
     {},
     damaged},
    {"CheckARepairableImageWhoseNameNeedsQuotes",
     {"check", "--", "-my disk's.d88"},
     {"-my disk's.d88: invalid, repairable", "  " + kCutRepair, "  " + kCutKept,
      "  d88 repair ./'-my disk'\\''s.d88' ./'-my disk'\\''s.repaired.d88'"},
     {"illegal data: [BETA] disk size = 0x000004D0", "read disk 3 error",
      "read image data error '-my disk's.d88'"},
     1,
     "",
     {},
     {},
     [](const TempDir& dir) { write_file(dir / "-my disk's.d88", cut()); }},
    {"CheckRepairableStandardInput",
     {"check", "-"},
     {"-: invalid, repairable", "  " + kCutRepair, "  " + kCutKept, "  d88 repair - OUT"},
     {"illegal data: [BETA] disk size = 0x000004D0", "read disk 3 error", "read image data error '-'"},
     1,
     "",
     {},
     piped(cut())},
    // Already in the standard layout, a 1D disk is what repair would write again.
    {"CheckAnImageThatReadsLenientlyAsItIs",
     {"check", "oned.d88"},
     {"oned.d88: invalid, repairable", "  repair: [ALPHA] disk type = 0x30: read as 1D",
      "  repair: [ALPHA] 1 track, 2 sectors kept",
      "  d88 repair writes it unchanged: read it with --lenient"},
     {"illegal data: [ALPHA] disk type = 0x30", "read disk 1 error", "read image data error 'oned.d88'"},
     1,
     "",
     {},
     {},
     damaged},
    {"CheckManyWithARepairableOne",
     {"check", "three.d88", "cut.d88", "broken.d88"},
     {"three.d88: 3 disks, ok", "cut.d88: invalid, repairable", "  " + kCutRepair, "  " + kCutKept,
      "  d88 repair cut.d88 cut.repaired.d88", "broken.d88: invalid",
      "3 images: 1 ok, 2 invalid (1 repairable)"},
     {"illegal data: [BETA] disk size = 0x000004D0", "read disk 3 error", "read image data error 'cut.d88'",
      "illegal data: [BROKEN] disk type = 0x50", "read disk 1 error", "read image data error 'broken.d88'"},
     1,
     "",
     {},
     {},
     damaged},
    {"CheckJsonOfARepairableImage",
     {"check", "--json", "oned.d88"},
     {"{",
      "  \"images\": [",
      "    {",
      "      \"path\": \"oned.d88\",",
      "      \"ok\": false,",
      "      \"repairable\": true,",
      "      \"repair_changes\": false,",
      "      \"messages\": [",
      "        \"illegal data: [ALPHA] disk type = 0x30\",",
      "        \"read disk 1 error\",",
      "        \"read image data error 'oned.d88'\"",
      "      ],",
      "      \"disks\": [",
      "        {",
      "          \"index\": 0,",
      "          \"name\": \"ALPHA\",",
      "          \"name_bytes\": \"414C5048410000000000000000000000\",",
      "          \"media\": {",
      "            \"name\": \"1D\",",
      "            \"byte\": 48",
      "          },",
      "          \"write_protected\": false,",
      "          \"size\": 1232,",
      "          \"tracks\": 1,",
      "          \"sectors\": 2,",
      "          \"file_system\": null,",
      "          \"ok\": false,",
      "          \"repairs\": [",
      "            \"repair: [ALPHA] disk type = 0x30: read as 1D\",",
      "            \"repair: [ALPHA] 1 track, 2 sectors kept\"",
      "          ],",
      "          \"messages\": [",
      "            \"illegal data: [ALPHA] disk type = 0x30\"",
      "          ],",
      "          \"file_system_faults\": [],",
      "          \"warnings\": []",
      "        }",
      "      ]",
      "    }",
      "  ],",
      "  \"counts\": {",
      "    \"images\": 1,",
      "    \"ok\": 0,",
      "    \"invalid\": 1,",
      "    \"repairable\": 1,",
      "    \"file_system_faults\": 0",
      "  }",
      "}"},
     {},
     1,
     "",
     {},
     {},
     damaged},
    {"Repair",
     {"repair", "leaked.d88", "out.d88"},
     {},
     {kLeakedRepair, kLeakedKept, "completed!"},
     0,
     "out.d88",
     [] {
         return concat({alpha(), player()});
     },
     {},
     damaged},
    {"RepairTheIntactDisksOfACutFile",
     {"repair", "cut.d88", "out.d88"},
     {},
     {kCutRepair, kCutKept, kCutLeftOut, "completed!"},
     0,
     "out.d88",
     [] {
         return concat({alpha(), player(), beta_without_tracks()});
     },
     {},
     damaged},
    {"RepairKeepsA1DMediaByte",
     {"repair", "oned.d88", "out.d88"},
     {},
     {"repair: [ALPHA] disk type = 0x30: read as 1D", "repair: [ALPHA] 1 track, 2 sectors kept", "completed!",
      "note: disk 0 [ALPHA] keeps media 0x30 (1D): 'out.d88' still needs --lenient"},
     0,
     "out.d88",
     oned,
     {},
     damaged},
    {"RepairAnImageThatNeedsNone",
     {"repair", "three.d88", "out.d88"},
     {},
     {"completed!"},
     0,
     "out.d88",
     three},
    {"RepairToStandardOutput",
     {"repair", "leaked.d88", "-"},
     {},
     {kLeakedRepair, kLeakedKept, "completed!"},
     0,
     "-",
     [] {
         return concat({alpha(), player()});
     },
     {},
     damaged},
    {"RepairStandardInput",
     {"repair", "-", "out.d88"},
     {},
     {kCutRepair, kCutKept, kCutLeftOut, "completed!"},
     0,
     "out.d88",
     [] {
         return concat({alpha(), player(), beta_without_tracks()});
     },
     piped(cut())},
    {"RepairOverAnOlderFileAnsweredNo",
     {"repair", "leaked.d88", "old.d88"},
     {},
     {kLeakedRepair, kLeakedKept, "already exists 'old.d88'", "overwrite ? (Y or N): aborted!"},
     1,
     "",
     {},
     {Stdin::file, "n"},
     damaged},
    {"RepairWithOverwrite",
     {"repair", "--overwrite", "leaked.d88", "old.d88"},
     {},
     {kLeakedRepair, kLeakedKept, "completed!"},
     0,
     "old.d88",
     [] {
         return concat({alpha(), player()});
     },
     {},
     damaged},
    {"RepairOntoItself",
     {"repair", "leaked.d88", "leaked.d88"},
     {},
     {kLeakedRepair, kLeakedKept, "ERROR: the output is an input too 'leaked.d88'"},
     2,
     "",
     {},
     {},
     damaged},
    {"RepairWhatNoRepairReads",
     {"repair", "broken.d88", "out.d88"},
     {},
     {"illegal data: [BROKEN] disk type = 0x50", "read disk 1 error", "read image data error 'broken.d88'",
      "ERROR: read disk image 'broken.d88'"},
     1},
    {"RepairTooFew", {"repair", "leaked.d88"}, {}, refused("wrong number of arguments for d88 repair"), 2},
    {"RepairHelp",
     {"help", "repair"},
     verb_help(
         {"usage: d88 repair [--overwrite] IMAGE OUT", "  write the lenient reading, each repair named"}),
     {},
     0},
    // Without --lenient, a cut file's intact disks cannot be reached.
    {"ListACutFile",
     {"list", "cut.d88"},
     {},
     {"illegal data: [BETA] disk size = 0x000004D0", "read disk 3 error", "read image data error 'cut.d88'",
      "ERROR: read disk image 'cut.d88'"},
     1,
     "",
     {},
     {},
     damaged},
    {"ListLeniently",
     {"list", "--lenient", "cut.d88"},
     {"index  name      media  protected  bytes  tracks  sectors",
      "0      [ALPHA]   2D     no         1232   1       2",
      "1      [PLAYER]  2D     no         2048   2       5",
      "2      [BETA]    2DD    yes        932    0       0"},
     {kCutRepair, kCutKept},
     0,
     "",
     {},
     {},
     damaged},
    {"ExtractFromACutFile",
     {"extract", "cut.d88", "0", "out.d88"},
     {},
     {"illegal data: [BETA] disk size = 0x000004D0", "read disk 3 error", "read image data error 'cut.d88'",
      "ERROR: read disk image 'cut.d88'"},
     1,
     "",
     {},
     {},
     damaged},
    {"ExtractLeniently",
     {"extract", "--lenient", "cut.d88", "1", "out.d88"},
     {},
     {kCutRepair, kCutKept, "completed!"},
     0,
     "out.d88",
     player,
     {},
     damaged},
    {"ExportLeniently",
     {"export", "cut2d.d88", "0", "out.2d", "--lenient"},
     {},
     {kCutRepair, kCutKept, "completed!"},
     0,
     "out.2d",
     [] { return Bytes(327680, 0xE5); },
     {},
     [](const TempDir& dir) {
         Bytes b = concat({blank_bytes("BLANK", D88_TYPE_2D), beta()});
         b.resize(b.size() - 300);
         write_file(dir / "cut2d.d88", b);
     }},
    {"DumpLeniently",
     {"dump", "--lenient", "leaked.d88", "0", "0", "0", "2"},
     dump_of("disk 0 [ALPHA], sector 00/00/02",
             "c 0x00  h 0x00  r 0x02  n 0x01  sectors 2  density 0x00  deleted 0x00  status 0x00  reserved "
             "00 00 00 "
             "00 00  size 256",
             2),
     {kLeakedRepair, kLeakedKept},
     0,
     "",
     {},
     {},
     damaged},
    {"LenientOnCheck",
     {"check", "--lenient", "leaked.d88"},
     {},
     refused("unknown option '--lenient' for d88 check"),
     2},
    {"LenientOnRewrite",
     {"rewrite", "--lenient", "three.d88", "out.d88"},
     {},
     refused("unknown option '--lenient' for d88 rewrite"),
     2},
};
INSTANTIATE_TEST_SUITE_P(Lenient, Verbs, testing::ValuesIn(kLenient), RowName());

// What repair writes, mapmender patches.
TEST(Repair, WhatItWritesMapmenderPatches) {
    TempDir dir;
    fill(dir);
    damaged(dir);
    const Outcome repaired = run_program(D88_COMMAND_PATH, {"repair", "leaked.d88", "out.d88"}, dir.path());
    ASSERT_EQ(repaired.status, 0) << repaired.err;
    const Outcome refused = run_program(MAPMENDER_PATH, {"-i", "1", "leaked.d88"}, dir.path());
    EXPECT_EQ(refused.status, 1);
    const Outcome patched = run_program(MAPMENDER_PATH, {"-i", "1", "out.d88"}, dir.path());
    EXPECT_EQ(patched.status, 0) << patched.out;
    EXPECT_EQ(lines(patched.out), Lines{"completed!"});
    EXPECT_EQ(lines(run_program(D88_COMMAND_PATH, {"check", "out.NEW.d88"}, dir.path()).out),
              Lines{"out.NEW.d88: 2 disks, ok"});
}

const VerbCase kCreate[] = {
    {"CreateByName",
     {"create", "2hd", "blank.d88", "MY DISK"},
     {},
     {"completed!"},
     0,
     "blank.d88",
     [] { return blank_bytes("MY DISK", D88_TYPE_2HD); }},
    {"CreateByNumber",
     {"create", "0x8", "blank.d88"},
     {},
     {"completed!"},
     0,
     "blank.d88",
     [] { return blank_bytes(nullptr, D88_TYPE_2HD18); }},
    {"CreateInCapitals",
     {"create", "2DD9", "blank.d88"},
     {},
     {"completed!"},
     0,
     "blank.d88",
     [] { return blank_bytes(nullptr, D88_TYPE_2DD9); }},
    {"CreateAnUnknownType",
     {"create", "3hd", "blank.d88"},
     {},
     refused("illegal TYPE '3hd'; d88 create --list shows them"),
     2},
    {"CreateTypeTen",
     {"create", "10", "blank.d88"},
     {},
     refused("illegal TYPE '10'; d88 create --list shows them"),
     2},
    {"CreateASignedType",
     {"create", "+1", "blank.d88"},
     {},
     refused("illegal TYPE '+1'; d88 create --list shows them"),
     2},
    // A UTF-8 name is stored as Shift-JIS, whole or not at all.
    {"CreateAJapaneseName",
     {"create", "2d", "blank.d88", "\u30D7\u30EC\u30A4\u30E4\u30FC"},
     {},
     {"completed!"},
     0,
     "blank.d88",
     [] { return blank_bytes("\x83\x76\x83\x8C\x83\x43\x83\x84\x81\x5B", D88_TYPE_2D); }},
    {"CreateAHalfWidthName",
     {"create", "2d", "blank.d88", "\uFF8C\uFF9F\uFF9A\uFF72\uFF94\uFF70"},
     {},
     {"completed!"},
     0,
     "blank.d88",
     [] { return blank_bytes("\xCC\xDF\xDA\xB2\xD4\xB0", D88_TYPE_2D); }},
    {"CreateANameWithoutAShiftJisForm",
     {"create", "2d", "blank.d88", "caf\u00E9"},
     {},
     {"illegal name: U+00E9 '\u00E9' has no Shift-JIS form", "ERROR: illegal NAME 'caf\u00E9'"},
     2},
    {"CreateANameOf17BytesInShiftJis",
     {"create", "2d", "blank.d88",
      "\u30D7\u30EC\u30A4\u30E4\u30FC\u30C7\u30A3\u30B9"
      "1"},
     {},
     {"illegal name: 17 bytes in Shift-JIS; a disk name holds 16",
      "ERROR: illegal NAME '\u30D7\u30EC\u30A4\u30E4\u30FC\u30C7\u30A3\u30B9"
      "1'"},
     2},
    {"CreateANameWithAControlCharacter",
     {"create", "2d", "blank.d88", "A\tB"},
     {},
     {"illegal name: U+0009 is a control character", "ERROR: illegal NAME 'A\\x09B'"},
     2},
    {"CreateANameWithEscape",
     {"create", "2d", "blank.d88", "\x1B[2J"},
     {},
     {"illegal name: U+001B is a control character", "ERROR: illegal NAME '\\x1B[2J'"},
     2},
    {"CreateANameWithDel",
     {"create", "2d", "blank.d88", "A\x7F"},
     {},
     {"illegal name: U+007F is a control character", "ERROR: illegal NAME 'A\\x7F'"},
     2},
    // A refused character that a terminal would not show on its own is named in the
    // echo as the library's line names it.
    {"CreateANameWithAPrivateUseCharacter",
     {"create", "2d", "blank.d88", "\uE000"},
     {},
     {"illegal name: U+E000 is a private use character", "ERROR: illegal NAME '\\u{E000}'"},
     2},
    {"CreateANameWithAPrivateUseCharacterInside",
     {"create", "2d", "blank.d88", "A\uE000B"},
     {},
     {"illegal name: U+E000 is a private use character", "ERROR: illegal NAME 'A\\u{E000}B'"},
     2},
    {"CreateANameWithACombiningMark",
     {"create", "2d", "blank.d88", "e\u0301"},
     {},
     {"illegal name: U+0301 has no Shift-JIS form", "ERROR: illegal NAME 'e\\u{0301}'"},
     2},
    {"CreateANameWithATag",
     {"create", "2d", "blank.d88", "A\U000E0041"},
     {},
     {"illegal name: U+E0041 has no Shift-JIS form", "ERROR: illegal NAME 'A\\u{E0041}'"},
     2},
    {"CreateANameWithADirectionMark",
     {"create", "2d", "blank.d88", "A\u200FB"},
     {},
     {"illegal name: U+200F has no Shift-JIS form", "ERROR: illegal NAME 'A\\u{200F}B'"},
     2},
    {"CreateANameOf16Bytes",
     {"create", "2d", "blank.d88", "ABCDEFGHIJKLMNOP"},
     {},
     {"completed!"},
     0,
     "blank.d88",
     [] { return blank_bytes("ABCDEFGHIJKLMNOP", D88_TYPE_2D); }},
    {"CreateANameOf17Bytes",
     {"create", "2d", "blank.d88", "ABCDEFGHIJKLMNOPQ"},
     {},
     {"illegal name: 17 bytes in Shift-JIS; a disk name holds 16", "ERROR: illegal NAME 'ABCDEFGHIJKLMNOPQ'"},
     2},
    {"CreateOverAnOlderFile",
     {"create", "2d", "old.d88"},
     {},
     {"already exists 'old.d88'", "overwrite ? (Y or N): aborted!"},
     1,
     "",
     {},
     {Stdin::closed, ""}},
    {"CreateWhereNoFileCanBe",
     {"create", "2d", "no/such/blank.d88"},
     {},
     {"open error 'no/such/blank.d88'",
      "ERROR: write disk image 'no/such/blank.d88'" + because(kNoSuchFolder)},
     1},
    {"CreateWithoutOut", {"create", "2d"}, {}, refused("d88 create takes TYPE OUT [NAME]"), 2},
    {"CreateList",
     {"create", "--list"},
     {"type  name     media  cylinders  heads  sectors  bytes  disk size  raw size",
      "0     2d       2D     40         2      16       256    348848     327680",
      "1     2dd      2DD    80         2      8        512    676528     655360",
      "2     2dd9     2DD    80         2      9        512    761008     737280",
      "3     2hd      2HD    77         2      8        1024   1281968    1261568",
      "4     2hd80    2HD    80         2      8        1024   1331888    1310720",
      "5     2hd9r10  2HD    80         2      9        1024   1498288    1474560   records 10 to 18; the "
      "first "
      "sector is record 1",
      "6     2hd9h80  2HD    80         2      9        1024   1498288    1474560   heads 0x80 and 0x81; the "
      "first "
      "sector is head 0",
      "7     2hc      2HD    80         2      15       512    1267888    1228800",
      "8     2hd18    2HD    80         2      18       512    1521328    1474560",
      "9     2hd26    2HD    77         2      26       256    1089776    1025024   8-inch"},
     {},
     0},
    {"CreateListAndMore", {"create", "--list", "2d"}, {}, refused("--list takes no other arguments"), 2},
    {"CreateToStandardOutput",
     {"create", "2d", "-", "NEW"},
     {},
     {"completed!"},
     0,
     "-",
     [] { return blank_bytes("NEW", D88_TYPE_2D); }},
};
INSTANTIATE_TEST_SUITE_P(Create, Verbs, testing::ValuesIn(kCreate), RowName());

// A track whose first sector is 00/00/01 and whose second is 07/09/07.
void odd_ids(const TempDir& dir) {
    // These IDs do not follow from the place of the sector on the disk. A dump that worked out the
    // position from C, H and R would miss 07/09/07, and one that compared R alone would wrongly
    // find 00/00/07.
    Disk d;
    d.name = "ODD";
    std::vector<Sector> sectors = track_of(0, 0, 2);
    // Sixteen bytes fill exactly one line of a dump. The size code n keeps the 1 that track_of
    // gave it, which is why the expected dump shows n 0x01 beside size 16: the dump reports the
    // header as stored and the length of the data as it is.
    for (Sector& s : sectors) s.data.resize(16);
    sectors[1].c = 7;
    sectors[1].h = 9;
    sectors[1].r = 7;
    d.track(0, sectors);
    write_file(dir / "odd.d88", d.bytes());
}

// raw.2d: a raw image of a 2D disk (327,680 bytes) in which no two sectors are alike;
// short.2d: one of 1,000 bytes.
Bytes raw_pattern(size_t size) {
    // Within a stretch of 256 bytes the values go up by 7, and each following stretch starts one
    // higher: the first begins 0, 7, 14 and the second 1, 8, 15. The cast keeps the low eight
    // bits. Neighbouring sectors thus differ, and two that changed places would be noticed.
    Bytes b(size);
    for (size_t i = 0; i < size; ++i) b[i] = static_cast<uint8_t>(i * 7 + i / 256);
    return b;
}
// Cylinders, heads, sectors per track and bytes per sector of type 2d. The product, 327,680, is
// the 0x00050000 that the messages about a wrong raw size quote.
constexpr size_t kRaw2d = 40 * 2 * 16 * 256;

// A setup for the import rows. The 1000 bytes of the short file appear in the messages as
// 0x000003E8.
void raw_files(const TempDir& dir) {
    write_file(dir / "raw.2d", raw_pattern(kRaw2d));
    write_file(dir / "short.2d", raw_pattern(1000));
}

// The bytes of an image of the disk alone.
Bytes image_of(d88_disk* disk) {
    d88_image image{1, disk};
    uint8_t* block = nullptr;
    int32_t size = 0;
    write_d88_image_to_buffer(&image, &block, &size);
    Bytes bytes(block, block + size);
    std::free(block);
    return bytes;
}

// The image the library makes of a raw image: a disk of that type, with that name.
Bytes imported(int type, const Bytes& raw, const char* name) {
    d88_disk* disk = read_d88_disk_from_raw_buffer(name, type, raw.data(), static_cast<int32_t>(raw.size()));
    if (!disk) throw std::runtime_error("no disk from the raw image");
    Bytes bytes = image_of(disk);
    free_d88_disk(disk, 1);
    return bytes;
}

// A 2D disk as import makes it of raw.2d, with this name, changed by change, as the
// bytes of a one-disk image.
Bytes typed(const char* name, const std::function<void(d88_disk&)>& change = {}) {
    const Bytes raw = raw_pattern(kRaw2d);
    d88_disk* disk =
        read_d88_disk_from_raw_buffer(nullptr, D88_TYPE_2D, raw.data(), static_cast<int32_t>(raw.size()));
    if (!disk) throw std::runtime_error("no disk from the raw image");
    std::memset(disk->name, 0, sizeof disk->name);
    std::memcpy(disk->name, name, std::strlen(name));
    if (change) change(*disk);
    Bytes bytes = image_of(disk);
    free_d88_disk(disk, 1);
    return bytes;
}

// two.d88: ALPHA, then a 2D disk whose raw image is raw.2d; odd.d88: 2D disks changed
// as a raw image cannot hold them, and an unformatted one.
void raw_images(const TempDir& dir) {
    raw_files(dir);
    // The disk to export is second, so that a command that ignored INDEX and took the first disk
    // would fail. ALPHA has just two sectors and is no complete disk of any type.
    write_file(dir / "two.d88", concat({alpha(), typed("PLAYER")}));
    // This disk is a header and nothing else. Every track entry is zero, which means no track, and
    // the size stored is that of the header. It is valid to read but has nothing to export.
    Bytes unformatted(D88_HEADER_SIZE, 0);
    std::memcpy(unformatted.data(), "EMPTY", 5);
    put32(unformatted, d88::offset::disk_size, D88_HEADER_SIZE);
    // The order here fixes the INDEX that each Export row uses: TWICE is 0, DELETED 1, STATUS 2,
    // FM 3, GAP 4 and the unformatted disk 5. A new disk belongs at the end, or the rows must be
    // renumbered.
    write_file(dir / "odd.d88",
               concat({typed("TWICE", [](d88_disk& d) { d.tracks[0].sectors[1].r = 1; }),
                       typed("DELETED", [](d88_disk& d) { d.tracks[0].sectors[1].deleted_mark = 0x10; }),
                       typed("STATUS", [](d88_disk& d) { d.tracks[0].sectors[0].status = 0xB0; }),
                       typed("FM", [](d88_disk& d) { d.tracks[5].sectors[0].density = 0x40; }),
                       typed("GAP",
                             [](d88_disk& d) {
                                 // A 2D disk has 40 x 2 = 80 tracks, in slots 0 to 79. Slots 0 and
                                 // 5 are kept, so there is a real hole with a track after it, not
                                 // just a disk that ends early. The export must name track 1, the
                                 // first that is absent.
                                 for (int slot = 1; slot < 80; ++slot) {
                                     if (slot == 5) continue;
                                     // The sectors are freed before the slot is cleared, since the
                                     // slot holds the only pointer to them. Clearing it then
                                     // matters as well: typed() frees the whole disk later and
                                     // would otherwise free these sectors a second time.
                                     free_sectors(d.tracks[slot].sectors, d.tracks[slot].sector_count);
                                     d.tracks[slot] = {};
                                 }
                             }),
                       unformatted}));
}

const VerbCase kRaw[] = {
    {"Import",
     {"import", "2d", "raw.2d", "out.d88", "PLAYER"},
     {},
     {"completed!"},
     0,
     "out.d88",
     [] { return imported(D88_TYPE_2D, raw_pattern(kRaw2d), "PLAYER"); },
     {},
     raw_files},
    {"ImportARawImageOfAnotherSize",
     {"import", "2d", "short.2d", "out.d88"},
     {},
     {"illegal data: raw image size = 0x000003E8, disk type 0 holds 0x00050000",
      "read raw data error 'short.2d'", "ERROR: read raw image 'short.2d'"},
     1,
     "",
     {},
     {},
     raw_files},
    // The size is compared before a byte is read: an empty file is named by its size
    // (and a huge one: see Command.AHugeRawFileIsNotRead).
    {"ImportAnEmptyFile",
     {"import", "2d", "empty.2d", "out.d88"},
     {},
     {"illegal data: raw image size = 0x00000000, disk type 0 holds 0x00050000",
      "read raw data error 'empty.2d'", "ERROR: read raw image 'empty.2d'"},
     1,
     "",
     {},
     {},
     [](const TempDir& dir) { write_file(dir / "empty.2d", {}); }},
    {"ImportNoFile",
     {"import", "2d", "none.2d", "out.d88"},
     {},
     {"open error 'none.2d'", "ERROR: read raw image 'none.2d'" + because(kNoSuchFile)},
     1},
    {"ImportOntoItsRawImage",
     {"import", "--overwrite", "2d", "raw.2d", "./raw.2d"},
     {},
     {"ERROR: the output is an input too './raw.2d'"},
     2,
     "",
     {},
     {},
     raw_files},
    {"ImportOverAnOlderFileAnsweredNo",
     {"import", "2d", "raw.2d", "old.d88"},
     {},
     {"already exists 'old.d88'", "overwrite ? (Y or N): aborted!"},
     1,
     "",
     {},
     {Stdin::file, "n"},
     raw_files},
    {"ImportAnUnknownType",
     {"import", "3hd", "raw.2d", "out.d88"},
     {},
     refused("illegal TYPE '3hd'; d88 create --list shows them"),
     2},
    {"ImportTooFew", {"import", "2d", "raw.2d"}, {}, refused("wrong number of arguments for d88 import"), 2},
    {"Export",
     {"export", "two.d88", "1", "player.raw"},
     {},
     {"completed!"},
     0,
     "player.raw",
     [] { return raw_pattern(kRaw2d); },
     {},
     raw_images},
    {"ExportWithOverwrite",
     {"export", "--overwrite", "two.d88", "1", "old.d88"},
     {},
     {"completed!"},
     0,
     "old.d88",
     [] { return raw_pattern(kRaw2d); },
     {},
     raw_images},
    {"ExportOntoItsInput",
     {"export", "--overwrite", "two.d88", "1", "two.d88"},
     {},
     {"ERROR: the output is an input too 'two.d88'"},
     2,
     "",
     {},
     {},
     raw_images},
    {"ExportPastTheLastDisk",
     {"export", "three.d88", "3", "out.raw"},
     {},
     {"ERROR: illegal INDEX '3'; 'three.d88' holds 3 disks"},
     1},
    // What a raw image cannot hold, named at the first place that shows it, before any
    // question is asked: the disk must be what import of its type gives back.
    {"ExportARecordTwice",
     {"export", "odd.d88", "0", "old.d88"},
     {},
     {"illegal data: [TWICE] track 0 holds record 0x01 twice",
      "ERROR: a raw image cannot hold disk 0 of 'odd.d88'"},
     1,
     "",
     {},
     {},
     raw_images},
    {"ExportADeletedMark",
     {"export", "odd.d88", "1", "out.raw"},
     {},
     {"illegal data: [DELETED] track 0 sector 1 deleted mark = 0x10",
      "ERROR: a raw image cannot hold disk 1 of 'odd.d88'"},
     1,
     "",
     {},
     {},
     raw_images},
    {"ExportAStatus",
     {"export", "odd.d88", "2", "out.raw"},
     {},
     {"illegal data: [STATUS] track 0 sector 0 status = 0xB0",
      "ERROR: a raw image cannot hold disk 2 of 'odd.d88'"},
     1,
     "",
     {},
     {},
     raw_images},
    {"ExportFmDensity",
     {"export", "odd.d88", "3", "out.raw"},
     {},
     {"illegal data: [FM] track 5 sector 0 density = 0x40, disk type 0 has 0x00",
      "ERROR: a raw image cannot hold disk 3 of 'odd.d88'"},
     1,
     "",
     {},
     {},
     raw_images},
    {"ExportAGap",
     {"export", "odd.d88", "4", "out.raw"},
     {},
     {"illegal data: [GAP] track 1 is missing, which disk type 0 has",
      "ERROR: a raw image cannot hold disk 4 of 'odd.d88'"},
     1,
     "",
     {},
     {},
     raw_images},
    {"ExportAnUnformattedDisk",
     {"export", "odd.d88", "5", "out.raw"},
     {},
     {"illegal data: [EMPTY] has no sectors", "ERROR: a raw image cannot hold disk 5 of 'odd.d88'"},
     1,
     "",
     {},
     {},
     raw_images},
    // A pipe on standard input has no length to compare beforehand: its bytes past the
    // type's raw size are counted, not kept. A file there has the length it has left.
    {"ImportFromStandardInput",
     {"import", "2d", "-", "out.d88", "PLAYER"},
     {},
     {"completed!"},
     0,
     "out.d88",
     [] { return imported(D88_TYPE_2D, raw_pattern(kRaw2d), "PLAYER"); },
     piped(raw_pattern(kRaw2d))},
    {"ImportFromAShortStandardInput",
     {"import", "2d", "-", "out.d88"},
     {},
     {"illegal data: raw image size = 0x000003E8, disk type 0 holds 0x00050000", "read raw data error '-'",
      "ERROR: read raw image '-'"},
     1,
     "",
     {},
     piped(raw_pattern(1000))},
    {"ImportFromAStandardInputFileOfAnotherSize",
     {"import", "2d", "-", "out.d88"},
     {},
     {"illegal data: raw image size = 0x000003E8, disk type 0 holds 0x00050000", "read raw data error '-'",
      "ERROR: read raw image '-'"},
     1,
     "",
     {},
     from_file(raw_pattern(1000))},
    {"ImportFromALongStandardInput",
     {"import", "2d", "-", "out.d88"},
     {},
     {"illegal data: raw image size = 0x000503E8, disk type 0 holds 0x00050000", "read raw data error '-'",
      "ERROR: read raw image '-'"},
     1,
     "",
     {},
     piped(raw_pattern(kRaw2d + 1000))},
    {"ImportFromAnEmptyStandardInput",
     {"import", "2d", "-", "out.d88"},
     {},
     {"illegal data: raw image size = 0x00000000, disk type 0 holds 0x00050000", "read raw data error '-'",
      "ERROR: read raw image '-'"},
     1,
     "",
     {},
     piped({})},
    {"ImportToStandardOutput",
     {"import", "2d", "raw.2d", "-", "PLAYER"},
     {},
     {"completed!"},
     0,
     "-",
     [] { return imported(D88_TYPE_2D, raw_pattern(kRaw2d), "PLAYER"); },
     {},
     raw_files},
    {"ExportToStandardOutput",
     {"export", "two.d88", "1", "-"},
     {},
     {"completed!"},
     0,
     "-",
     [] { return raw_pattern(kRaw2d); },
     {},
     raw_images},
    {"ExportFromStandardInputToStandardOutput",
     {"export", "-", "0", "-"},
     {},
     {"completed!"},
     0,
     "-",
     [] { return raw_pattern(kRaw2d); },
     from_file(typed("PLAYER"))},
};
INSTANTIATE_TEST_SUITE_P(Raw, Verbs, testing::ValuesIn(kRaw), RowName());

// HFE files: export and import by the extension or --format hfe, with the HFE
// options; the bytes are the library's HFE writer's (its own tests check them).
Bytes hfe_of(const Bytes& d88, const d88_hfe_options& options = {}) {
    Image image(d88);
    uint8_t* block = nullptr;
    int32_t size = 0;
    if (write_d88_disk_to_hfe_buffer(image.disk(0), &options, &block, &size) < 0)
        throw std::runtime_error("no HFE file of the disk");
    Bytes bytes(block, block + size);
    free_d88_buffer(block);
    return bytes;
}

// The HFE file of the first disk of an image read leniently, with settings.
Bytes hfe_with(const Bytes& d88, d88_hfe_settings settings) {
    d88_image image{};
    int count = 0;
    capture_stdout([&] {
        count = read_d88_image_from_buffer_flags(&image, d88.data(), static_cast<int32_t>(d88.size()),
                                                 D88_READ_LENIENT);
    });
    if (count < 1) throw std::runtime_error("no disk");
    settings.size = sizeof settings;
    uint8_t* block = nullptr;
    int32_t size = 0;
    const int result = write_d88_disk_to_hfe_buffer_settings(image.disks, &settings, &block, &size);
    free_d88_image(&image, 0);
    if (result < 0) throw std::runtime_error("no HFE file of the disk");
    Bytes bytes(block, block + size);
    free_d88_buffer(block);
    return bytes;
}

// one.d88: a 1D disk (one side, slot k on cylinder k) of 40 tracks of 16 x 256;
// two2hd.d88: a 2HD disk of 8 x 1024.
Bytes one_sided_d88() {
    return typed("ONE", [](d88_disk& d) {
        for (int slot = 0; slot < D88_MAX_TRACKS; ++slot) {
            free_sectors(d.tracks[slot].sectors, d.tracks[slot].sector_count);
            d.tracks[slot] =
                slot < 40 ? d88_track{16, create_d88_sectors(static_cast<uint8_t>(slot), 0, 1, 1, 16, 0)}
                          : d88_track{};
        }
        d.media_type = D88_MEDIA_1D;
    });
}
Bytes two_hd_d88() {
    d88_disk* disk = create_d88_disk("HD", D88_TYPE_2HD);
    Bytes bytes = image_of(disk);
    free_d88_disk(disk, 1);
    return bytes;
}
Bytes one_sided_d88_as(uint8_t media, const char* name) {
    Bytes b = one_sided_d88();
    b[d88::offset::media_type] = media;
    std::memset(b.data(), ' ', 16);
    std::memcpy(b.data(), name, std::strlen(name));
    return b;
}

// The disk that d88 import gives of an HFE file of typed(name): named as given, or
// with 16 blanks.
Bytes imported(const char* name) {
    Bytes disk = typed("PLAYER");
    std::memset(disk.data(), ' ', 16);
    std::memcpy(disk.data(), name, std::strlen(name));
    return disk;
}

void hfe_files(const TempDir& dir) {
    raw_images(dir);
    write_file(dir / "one.d88", one_sided_d88());
    write_file(dir / "one.hfe", hfe_with(one_sided_d88(), {}));
    write_file(dir / "two2hd.d88", two_hd_d88());
    // No sector: every side holds the gap filler of an unformatted track.
    Bytes blank = hfe_of(typed("PLAYER"));
    for (size_t at = 1024; at < blank.size(); at += 2) {
        blank[at] = 0x49;  // 0x4E's MFM cells, after a 0 bit
        blank[at + 1] = 0x2A;
    }
    write_file(dir / "blank.hfe", blank);
    write_file(dir / "player.hfe", hfe_of(typed("PLAYER")));
    write_file(dir / "player.img", hfe_of(typed("PLAYER")));
    write_file(dir / "long.d88", typed("LONG", [](d88_disk& d) {
                   d88_sector* more = create_d88_sectors(0, 0, 17, 1, 20, 0);
                   free_sectors(d.tracks[0].sectors, d.tracks[0].sector_count);
                   d.tracks[0] = {20, more};
               }));
}

const VerbCase kHfe[] = {
    {"ExportHfe",
     {"export", "two.d88", "1", "player.hfe"},
     {},
     {"completed!"},
     0,
     "player.hfe",
     [] { return hfe_of(typed("PLAYER")); },
     {},
     [](const TempDir& dir) { raw_images(dir); }},
    {"ExportHfeInCapitals",
     {"export", "two.d88", "1", "PLAYER.HFE"},
     {},
     {"completed!"},
     0,
     "PLAYER.HFE",
     [] { return hfe_of(typed("PLAYER")); },
     {},
     [](const TempDir& dir) { raw_images(dir); }},
    {"ExportHfeWithItsOptions",
     {"export", "--rpm", "360", "--double-step", "--cylinders", "82", "two.d88", "1", "player.hfe"},
     {},
     {"completed!"},
     0,
     "player.hfe",
     [] {
         return hfe_of(typed("PLAYER"), {360, 1, 82});
     },
     {},
     [](const TempDir& dir) { raw_images(dir); }},
    {"ExportHfeToStandardOutput",
     {"export", "--format", "hfe", "two.d88", "1", "-"},
     {},
     {"completed!"},
     0,
     "-",
     [] { return hfe_of(typed("PLAYER")); },
     {},
     raw_images},
    {"ExportRawByFormat",
     {"export", "--format", "raw", "two.d88", "1", "x.hfe"},
     {},
     {"completed!"},
     0,
     "x.hfe",
     [] { return raw_pattern(kRaw2d); },
     {},
     raw_images},
    {"ExportHfeOfATrackTooLong",
     {"export", "long.d88", "0", "long.hfe"},
     {},
     {"illegal data: [LONG] track 0 needs 13052 bytes of HFE track, one revolution holds 12500",
      "ERROR: an HFE file cannot hold disk 0 of 'long.d88'"},
     1,
     "",
     {},
     {},
     hfe_files},
    {"ExportHfeOnFewerCylinders",
     {"export", "--cylinders", "39", "two.d88", "1", "player.hfe"},
     {},
     {"illegal parameter: cylinders = 39, the disk has 40 and HFE holds at most 255",
      "ERROR: an HFE file cannot hold disk 1 of 'two.d88'"},
     1,
     "",
     {},
     {},
     raw_images},
    {"ExportHfeAtAnotherSpeed",
     {"export", "--rpm", "320", "two.d88", "1", "player.hfe"},
     {},
     refused("illegal --rpm '320'; 300 or 360"),
     2,
     "",
     {},
     {},
     raw_images},
    {"ExportHfeOnNoCylinders",
     {"export", "--cylinders", "0", "two.d88", "1", "player.hfe"},
     {},
     refused("illegal --cylinders '0'; 1 to 255"),
     2,
     "",
     {},
     {},
     raw_images},
    {"ExportAnUnknownFormat",
     {"export", "--format", "mfm", "two.d88", "1", "player.hfe"},
     {},
     refused("illegal --format 'mfm'; raw or hfe"),
     2,
     "",
     {},
     {},
     raw_images},
    {"ExportRawWithHfeOptions",
     {"export", "--rpm", "360", "two.d88", "1", "player.2d"},
     {},
     refused("--rpm, --double-step, --cylinders, --sides, --interface and --force are for an HFE file"),
     2,
     "",
     {},
     {},
     raw_images},
    {"ImportWithHfeOptions",
     {"import", "--rpm", "360", "player.hfe", "out.d88"},
     {},
     refused("unknown option '--rpm' for d88 import"),
     2,
     "",
     {},
     {},
     hfe_files},
    {"ImportHfe",
     {"import", "player.hfe", "out.d88", "PLAYER"},
     {},
     {"completed!"},
     0,
     "out.d88",
     [] { return imported("PLAYER"); },
     {},
     hfe_files},
    {"ImportHfeUnnamed",
     {"import", "player.hfe", "out.d88"},
     {},
     {"completed!"},
     0,
     "out.d88",
     [] { return imported(""); },
     {},
     hfe_files},
    {"ImportHfeByFormat",
     {"import", "--format", "hfe", "player.img", "out.d88", "PLAYER"},
     {},
     {"completed!"},
     0,
     "out.d88",
     [] { return imported("PLAYER"); },
     {},
     hfe_files},
    {"ImportHfeFromStandardInput",
     {"import", "--format", "hfe", "-", "out.d88", "PLAYER"},
     {},
     {"completed!"},
     0,
     "out.d88",
     [] { return imported("PLAYER"); },
     piped(hfe_of(typed("PLAYER")))},
    {"ImportHfeOverAnOlderFileAnsweredNo",
     {"import", "player.hfe", "old.d88"},
     {},
     {"already exists 'old.d88'", "overwrite ? (Y or N): aborted!"},
     1,
     "",
     {},
     {Stdin::file, "n"},
     hfe_files},
    {"ImportHfeOntoItself",
     {"import", "--overwrite", "player.hfe", "./player.hfe"},
     {},
     {"ERROR: the output is an input too './player.hfe'"},
     2,
     "",
     {},
     {},
     hfe_files},
    {"ImportNotAnHfe",
     {"import", "raw.2d", "out.d88", "--format", "hfe"},
     {},
     {"illegal data: not an HFE file", "read HFE data error 'raw.2d'", "ERROR: read HFE file 'raw.2d'"},
     1,
     "",
     {},
     {},
     hfe_files},
    {"ImportAMissingHfe",
     {"import", "none.hfe", "out.d88"},
     {},
     {"open error 'none.hfe'", "ERROR: read HFE file 'none.hfe'" + because(kNoSuchFile)},
     1,
     "",
     {},
     {},
     hfe_files},
    {"ImportHfeTooMany",
     {"import", "player.hfe", "out.d88", "PLAYER", "more"},
     {},
     refused("d88 import of an HFE file takes HFE OUT [NAME]"),
     2,
     "",
     {},
     {},
     hfe_files},
    // One side: slot k on cylinder k, out and back, and the other reading.
    {"ExportHfeOfOneSide",
     {"export", "--lenient", "one.d88", "0", "out.hfe"},
     {},
     {"repair: [ONE] disk type = 0x30: read as 1D", "repair: [ONE] 40 tracks, 640 sectors kept",
      "completed!"},
     0,
     "out.hfe",
     [] { return hfe_with(one_sided_d88(), {}); },
     {},
     hfe_files},
    {"ExportHfeOfOneSideOnTwo",
     {"export", "--lenient", "--sides", "2", "--interface", "ibm-pc", "one.d88", "0", "two.hfe"},
     {},
     {"repair: [ONE] disk type = 0x30: read as 1D", "repair: [ONE] 40 tracks, 640 sectors kept",
      "completed!"},
     0,
     "two.hfe",
     [] {
         d88_hfe_settings s{};
         s.sides = 2;
         s.interface_mode = D88_HFE_IBM_PC;
         return hfe_with(one_sided_d88(), s);
     },
     {},
     hfe_files},
    {"ImportHfeOfOneSide",
     {"import", "one.hfe", "out.d88", "ONE"},
     {},
     {"completed!",
      "note: [ONE             ] is media 0x30 (1D), a slot a cylinder: 'out.d88' needs --lenient; "
      "with --sides 2 it would be 2D"},
     0,
     "out.d88",
     [] { return one_sided_d88_as(D88_MEDIA_1D, "ONE"); },
     {},
     hfe_files},
    {"ImportHfeOfOneSideOnTwoSlots",
     {"import", "--sides", "2", "one.hfe", "out.d88"},
     {},
     {"completed!"},
     0,
     "out.d88",
     [] {
         Image image(one_sided_d88_as(D88_MEDIA_2D, ""));
         d88_disk& d = *image.disk(0);
         for (int c = 39; c > 0; --c) std::swap(d.tracks[2 * c], d.tracks[c]);
         return image_of(&d);
     },
     {},
     hfe_files},
    {"ImportHfeOfTwoSidesAsOne",
     {"import", "--sides", "1", "player.hfe", "out.d88"},
     {},
     {"illegal data: HFE track 0 side 1 holds sectors, which one side leaves out",
      "read HFE data error 'player.hfe'", "ERROR: read HFE file 'player.hfe'"},
     1,
     "",
     {},
     {},
     hfe_files},
    {"ImportHfeWithNoSector",
     {"import", "blank.hfe", "out.d88"},
     {},
     {"illegal data: no sector decoded in the HFE file (encoding 0x00, 250 kbit/s)",
      "read HFE data error 'blank.hfe'", "ERROR: read HFE file 'blank.hfe'"},
     1,
     "",
     {},
     {},
     hfe_files},
    // A rate no controller reads: refused, naming the speed that fits, unless forced.
    {"ExportHfeAtARateNoControllerReads",
     {"export", "--rpm", "300", "two2hd.d88", "0", "hd.hfe"},
     {},
     {"illegal data: [HD              ] at 300 rpm is read at 416 kbit/s, which no controller reads; rpm 360 "
      "fits, at 500 "
      "kbit/s",
      "ERROR: an HFE file at --rpm 300 cannot hold disk 0 of 'two2hd.d88'; --rpm 360 fits, or --force writes "
      "it as "
      "it is"},
     1,
     "",
     {},
     {},
     hfe_files},
    {"ExportHfeAtARateNoControllerReadsForced",
     {"export", "--rpm", "300", "--force", "two2hd.d88", "0", "hd.hfe"},
     {},
     {"[HD              ] at 300 rpm is read at 416 kbit/s, which no controller reads", "completed!"},
     0,
     "hd.hfe",
     [] {
         d88_hfe_settings s{};
         s.rpm = 300;
         s.force = 1;
         return hfe_with(two_hd_d88(), s);
     },
     {},
     hfe_files},
    {"ExportHfeOnThreeSides",
     {"export", "--sides", "3", "two.d88", "1", "player.hfe"},
     {},
     refused("illegal --sides '3'; 1 or 2"),
     2},
    {"ExportHfeOfAnotherInterface",
     {"export", "--interface", "amiga", "two.d88", "1", "player.hfe"},
     {},
     refused("illegal --interface 'amiga'; shugart or ibm-pc"),
     2},
    {"ImportRawWithSides",
     {"import", "--sides", "1", "2d", "raw.2d", "out.d88"},
     {},
     refused("--sides is for an HFE file"),
     2},
    {"ImportWithTheWritersOptions",
     {"import", "--force", "player.hfe", "out.d88"},
     {},
     refused("unknown option '--force' for d88 import"),
     2},
};
INSTANTIATE_TEST_SUITE_P(Hfe, Verbs, testing::ValuesIn(kHfe), RowName());

// protect and rename: one header field of one disk in the bytes of the file as they
// were, in place or to -o OUT.

// b with the byte at `at` set to value.
Bytes with_byte(Bytes b, size_t at, uint8_t value) {
    // The vector is taken by value, so the caller's bytes stay as they were and the changed copy
    // is returned. at() throws if the position is outside the image, where [] would write past its
    // end.
    b.at(at) = value;
    return b;
}

// b with the 16 name bytes at `at` holding name (Shift-JIS), then blanks, as create
// pads them.
Bytes with_name(Bytes b, size_t at, const std::string& name) {
    // Sixteen bytes are written whatever the length of the name: NEW becomes those three letters
    // and 13 blanks. Nothing after them is touched, so in seventeen() the 17th byte, Q, is still
    // there after a rename.
    for (size_t i = 0; i < 16; ++i) b.at(at + i) = static_cast<uint8_t>(i < name.size() ? name[i] : ' ');
    return b;
}

// Where each disk of three.d88 begins.
constexpr size_t kAlphaAt = 0, kPlayerAt = 1232, kBetaAt = 1232 + 2048;

// own.d88: a layout the writer would change: a 672-byte header, a second disk, and
// ten bytes after the last disk.
Bytes own_layout() {
    // The parts are 944 bytes of short-header disk, 1232 of ALPHA and 10 left over, 2186 in all. A
    // command that read the disks and wrote them again would lengthen the header and drop the
    // tail. Only one that changes the bytes in place gives the result these rows expect.
    Bytes b(D88_SHORT_HEADER_SIZE);
    std::memcpy(b.data(), "SHORT", 5);
    put32(b, d88::offset::track_entry(0), D88_SHORT_HEADER_SIZE);
    const Bytes sector = sector_bytes(track_of(0, 0, 1)[0], 1);
    b.insert(b.end(), sector.begin(), sector.end());
    put32(b, d88::offset::disk_size, static_cast<int>(b.size()));
    return concat({b, alpha(), Bytes(10, 1)});
}
// The first disk has 672 bytes of header and one sector of 16 + 256, so the second begins at 944.
// A field of the second disk is at this position plus the field's own offset.
constexpr size_t kOwnSecondAt = D88_SHORT_HEADER_SIZE + 16 + 256;

// A disk whose name fills all 17 bytes, the 17th being Q.
Bytes seventeen() { return standard_disk("ABCDEFGHIJKLMNOPQ"); }

const VerbCase kHeader[] = {
    {"ProtectInPlace",
     {"protect", "three.d88", "1", "on"},
     {},
     {"completed!"},
     0,
     "three.d88",
     [] { return with_byte(three(), kPlayerAt + d88::offset::write_protect, D88_WRITE_PROTECTED); },
     {Stdin::closed, ""}},  // no question: the file named is the one to change
    {"UnprotectInPlace",
     {"protect", "three.d88", "2", "off"},
     {},
     {"completed!"},
     0,
     "three.d88",
     [] { return with_byte(three(), kBetaAt + d88::offset::write_protect, D88_WRITABLE); }},
    {"ProtectWhatIsProtected",
     {"protect", "three.d88", "2", "on"},
     {},
     {"completed!"},
     0,
     "three.d88",
     three},
    {"ProtectKeepsEveryOtherByte",
     {"protect", "own.d88", "1", "on"},
     {},
     {"data size too short ... garbage? ... ignored", "completed!"},
     0,
     "own.d88",
     [] { return with_byte(own_layout(), kOwnSecondAt + d88::offset::write_protect, D88_WRITE_PROTECTED); },
     {},
     [](const TempDir& dir) { write_file(dir / "own.d88", own_layout()); }},
    {"ProtectToOut",
     {"protect", "-o", "out.d88", "three.d88", "0", "on"},
     {},
     {"completed!"},
     0,
     "out.d88",
     [] { return with_byte(three(), kAlphaAt + d88::offset::write_protect, D88_WRITE_PROTECTED); }},
    {"ProtectToAnOlderOutAnsweredNo",
     {"protect", "three.d88", "0", "on", "-o", "old.d88"},
     {},
     {"already exists 'old.d88'", "overwrite ? (Y or N): aborted!"},
     1,
     "",
     {},
     {Stdin::file, "n"}},
    {"ProtectToAnOlderOutWithOverwrite",
     {"protect", "--overwrite", "three.d88", "0", "on", "-o", "old.d88"},
     {},
     {"completed!"},
     0,
     "old.d88",
     [] { return with_byte(three(), kAlphaAt + d88::offset::write_protect, D88_WRITE_PROTECTED); }},
    {"ProtectToStandardOutput",
     {"protect", "three.d88", "0", "on", "-o", "-"},
     {},
     {"completed!"},
     0,
     "-",
     [] { return with_byte(three(), kAlphaAt + d88::offset::write_protect, D88_WRITE_PROTECTED); }},
    {"ProtectStandardInput",
     {"protect", "-o", "out.d88", "-", "2", "off"},
     {},
     {"completed!"},
     0,
     "out.d88",
     [] { return with_byte(three(), kBetaAt + d88::offset::write_protect, D88_WRITABLE); },
     piped(three())},
    {"ProtectStandardInputInPlace",
     {"protect", "-", "2", "off"},
     {},
     refused("standard input cannot be changed in place; give -o OUT"),
     2,
     "",
     {},
     piped(three())},
    {"ProtectOutThatIsTheInput",
     {"protect", "-o", "./three.d88", "three.d88", "0", "on"},
     {},
     {"ERROR: the output is an input too './three.d88'"},
     2},
    {"ProtectPastTheLastDisk",
     {"protect", "three.d88", "3", "on"},
     {},
     {"ERROR: illegal INDEX '3'; 'three.d88' holds 3 disks"},
     1},
    {"ProtectABadIndex", {"protect", "three.d88", "one", "on"}, {}, refused("illegal INDEX 'one'"), 2},
    {"ProtectABadSetting",
     {"protect", "three.d88", "0", "yes"},
     {},
     refused("illegal protection 'yes'; on or off"),
     2},
    {"ProtectABrokenImage",
     {"protect", "broken.d88", "0", "on"},
     {},
     {"illegal data: [BROKEN] disk type = 0x50", "read disk 1 error", "read image data error 'broken.d88'",
      "ERROR: read disk image 'broken.d88'"},
     1},
    {"ProtectNoFile",
     {"protect", "none.d88", "0", "on"},
     {},
     {"open error 'none.d88'", "ERROR: read disk image 'none.d88'" + because(kNoSuchFile)},
     1},
    {"ProtectTooFew",
     {"protect", "three.d88", "0"},
     {},
     refused("wrong number of arguments for d88 protect"),
     2},
    // A file with other hard links, whose other names would keep the old bytes, is
    // changed in place only with --overwrite, which splits this name off.
    {"ProtectAFileWithAnotherHardLink",
     {"protect", "three.d88", "0", "on"},
     {},
     {"ERROR: 'three.d88' has other hard links, which would keep the old bytes; give -o OUT, or --overwrite "
      "to change this name alone"},
     1,
     "",
     {},
     {},
     [](const TempDir& dir) {
         std::filesystem::create_hard_link(native(dir / "three.d88"), native(dir / "also.d88"));
     }},
    {"ProtectAFileWithAnotherHardLinkWithOverwrite",
     {"protect", "--overwrite", "three.d88", "0", "on"},
     {},
     {"completed!"},
     0,
     "three.d88",
     [] { return with_byte(three(), kAlphaAt + d88::offset::write_protect, D88_WRITE_PROTECTED); },
     {},
     [](const TempDir& dir) {
         std::filesystem::create_hard_link(native(dir / "three.d88"), native(dir / "also.d88"));
     }},
    // The new name takes the first 16 bytes, padded with blanks as create pads it; the
    // 17th stays.
    {"RenameInPlace",
     {"rename", "seventeen.d88", "0", "NEW"},
     {},
     {"completed!"},
     0,
     "seventeen.d88",
     [] { return with_name(seventeen(), 0, "NEW"); },
     {},
     [](const TempDir& dir) { write_file(dir / "seventeen.d88", seventeen()); }},
    {"RenameInJapaneseToOut",
     {"rename", "-o", "out.d88", "three.d88", "1", "\u30D7\u30EC\u30A4\u30E4\u30FC"},
     {},
     {"completed!"},
     0,
     "out.d88",
     [] { return with_name(three(), kPlayerAt, "\x83\x76\x83\x8C\x83\x43\x83\x84\x81\x5B"); }},
    {"RenameStandardInputToStandardOutput",
     {"rename", "-", "2", "DISK 2", "-o", "-"},
     {},
     {"completed!"},
     0,
     "-",
     [] { return with_name(three(), kBetaAt, "DISK 2"); },
     piped(three())},
    {"RenameKeepsEveryOtherByte",
     {"rename", "own.d88", "1", "SECOND"},
     {},
     {"data size too short ... garbage? ... ignored", "completed!"},
     0,
     "own.d88",
     [] { return with_name(own_layout(), kOwnSecondAt, "SECOND"); },
     {},
     [](const TempDir& dir) { write_file(dir / "own.d88", own_layout()); }},
    {"RenameToANameOf17Bytes",
     {"rename", "three.d88", "0", "ABCDEFGHIJKLMNOPQ"},
     {},
     {"illegal name: 17 bytes in Shift-JIS; a disk name holds 16", "ERROR: illegal NAME 'ABCDEFGHIJKLMNOPQ'"},
     2},
    {"RenameToANameWithAControlCharacter",
     {"rename", "three.d88", "0", "A\x1B"},
     {},
     {"illegal name: U+001B is a control character", "ERROR: illegal NAME 'A\\x1B'"},
     2},
    {"RenamePastTheLastDisk",
     {"rename", "three.d88", "7", "X"},
     {},
     {"ERROR: illegal INDEX '7'; 'three.d88' holds 3 disks"},
     1},
};
INSTANTIATE_TEST_SUITE_P(Header, Verbs, testing::ValuesIn(kHeader), RowName());

// ---------------------------------------------------------------------------
// Runs as a user without privilege (nobody), in a folder of nobody's own that holds
// three.d88, nobody's too: what another user may have put in a shared folder, and
// changes in place of files that nobody may not write, or that have other names.

// The output of a program run as root, which the test needs to succeed.
std::string output_of(const std::string& program, const std::vector<std::string>& args) {
    const Outcome o = run_program(find_program(program), args, ".");
    EXPECT_EQ(o.status, 0) << program << ": " << o.err;
    return o.out;
}

// Mode, owner and group, as stat shows them.
std::string mode_and_owner(const std::string& path) { return output_of("stat", {"-c", "%a %U:%G", path}); }

// d88 run as nobody, in a folder that holds three.d88.
struct NobodysRun : AsNobody {
    NobodysRun() : AsNobody(D88_COMMAND_PATH) {
        write_file(work() / "three.d88", three());
        output_of("chown", {"nobody:nogroup", work() / "three.d88"});
    }
};

// Another user's FIFO at OUT in a sticky folder that everyone may write to is not
// opened, as Linux's protected_fifos has it: whoever put it there would read the
// output. The user's own FIFO there is written. The folder is root's, the other
// user a third one (uid 1234); the test holds the FIFO's reader, which the image
// fits in.
TEST(AsNobody, AnotherUsersFifoInASharedFolderIsNotWritten) {
    D88_NEEDS_NOBODY();
#ifndef _WIN32
    const struct {
        const char* name;
        const char* owner;  // of the FIFO
        Lines err;
        int status;
        Bytes read;  // what the reader gets
    } cases[] = {
        {"AnotherUsers",
         "1234",
         {"open error 's/out.d88'", "ERROR: write disk image 's/out.d88'" + because(EACCES)},
         1,
         {}},
        {"Own", "nobody", {"completed!"}, 0, player()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NobodysRun nobody;
        const std::string fifo = nobody.work() / "s/out.d88";
        std::filesystem::create_directory(nobody.work() / "s");
        std::filesystem::permissions(nobody.work() / "s", std::filesystem::perms(01777));
        output_of("mkfifo", {"-m", "666", fifo});
        output_of("chown", {c.owner, fifo});
        const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(reader, 0);
        const Outcome o = nobody.run({"extract", "--overwrite", "three.d88", "1", "s/out.d88"});
        Bytes got(player().size() + 1);
        const ssize_t n = read(reader, got.data(), got.size());
        close(reader);
        got.resize(n > 0 ? static_cast<size_t>(n) : 0);
        EXPECT_EQ(lines(o.err), c.err);
        EXPECT_EQ(o.status, c.status);
        EXPECT_EQ(got, c.read);
    }
#endif
}

// A new file in a folder that nobody may not write: the write fails where the system
// refuses the new file, the first line names the folder (through a link to it too),
// and the ERROR line the system's reason.
TEST(AsNobody, AWriteTheSystemRefusesNamesItsReason) {
    D88_NEEDS_NOBODY();
#ifndef _WIN32
    NobodysRun nobody;
    std::filesystem::create_directory(nobody.work() / "ro");
    std::filesystem::permissions(nobody.work() / "ro", std::filesystem::perms(0555));
    std::filesystem::create_symlink("ro/one.d88", nobody.work() / "link.d88");
    for (const char* out : {"ro/one.d88", "link.d88"}) {
        SCOPED_TRACE(out);
        const Outcome o = nobody.run({"extract", "three.d88", "1", out});
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(lines(o.err),
                  (Lines{"folder write error 'ro'", "open error '" + std::string(out) + "'",
                         "ERROR: write disk image '" + std::string(out) + "'" + because(EACCES)}));
        EXPECT_EQ(o.status, 1);
        EXPECT_FALSE(std::filesystem::exists(nobody.work() / "ro/one.d88"));
    }
#endif
}

// An existing output that nobody may not write (its mode 444, nobody's own; another
// user's file in nobody's folder) is refused as fopen refuses it, the question
// answered or --overwrite given, though the folder would let a new file replace it.
TEST(AsNobody, AnOutputTheUserMayNotWriteIsNotReplaced) {
    D88_NEEDS_NOBODY();
#ifndef _WIN32
    for (const char* owner : {"nobody:nogroup", "root:root"}) {
        SCOPED_TRACE(owner);
        NobodysRun nobody;
        write_file(nobody.work() / "kept.d88", Bytes(100, 7));
        output_of("chown", {owner, nobody.work() / "kept.d88"});
        output_of("chmod", {std::string(owner) == "root:root" ? "644" : "444", nobody.work() / "kept.d88"});
        const Outcome asked = nobody.run({"extract", "three.d88", "1", "kept.d88"}, {Stdin::file, "y"});
        const Outcome forced = nobody.run({"extract", "--overwrite", "three.d88", "1", "kept.d88"});
        EXPECT_EQ(lines(asked.err),
                  (Lines{"already exists 'kept.d88'", "overwrite ? (Y or N): open error 'kept.d88'",
                         "ERROR: write disk image 'kept.d88'" + because(EACCES)}));
        EXPECT_EQ(lines(forced.err),
                  (Lines{"open error 'kept.d88'", "ERROR: write disk image 'kept.d88'" + because(EACCES)}));
        EXPECT_EQ(asked.status, 1);
        EXPECT_EQ(forced.status, 1);
        EXPECT_TRUE(read_file(nobody.work() / "kept.d88") == Bytes(100, 7));
        EXPECT_EQ(files_in(nobody.work().path()), (std::set<std::string>{"kept.d88", "three.d88"}));
    }
#endif
}

// A change in place, as nobody: refused where nobody may not write IMAGE (its mode, or
// another user's file in nobody's folder, which the folder would let it replace), and
// where IMAGE has other hard links, which would keep the old bytes, unless
// --overwrite. The mode, owner and group stay, set-user-ID too where the group cannot.
struct InPlaceCase {
    const char* name;
    std::function<void(const TempDir&)> setup;
    std::vector<std::string> args;
    Lines err;
    int status;
    Bytes after;                               // what three.d88 holds afterwards
    std::string mode = "644 nobody:nogroup";   // and its mode, owner and group
    std::map<std::string, Bytes> others = {};  // other files of the folder afterwards
};

std::ostream& operator<<(std::ostream& os, const InPlaceCase& c) { return os << c.name; }

// three.d88 of mode 444.
void read_only(const TempDir& dir) { output_of("chmod", {"444", dir / "three.d88"}); }

const Bytes kThreeProtected = with_byte(three(), kAlphaAt + d88::offset::write_protect, D88_WRITE_PROTECTED);

const InPlaceCase kInPlace[] = {
    {"ProtectAFileOfMode444",
     read_only,
     {"protect", "three.d88", "0", "on"},
     {"ERROR: no permission to write 'three.d88'; give -o OUT"},
     1,
     three(),
     "444 nobody:nogroup"},
    {"RenameAFileOfMode444",
     read_only,
     {"rename", "three.d88", "0", "NEW"},
     {"ERROR: no permission to write 'three.d88'; give -o OUT"},
     1,
     three(),
     "444 nobody:nogroup"},
    {"ProtectAnotherUsersFile",
     [](const TempDir& dir) {
         output_of("chown", {"root:root", dir / "three.d88"});
     },
     {"protect", "three.d88", "0", "on"},
     {"ERROR: no permission to write 'three.d88'; give -o OUT"},
     1,
     three(),
     "644 root:root"},
    {"ProtectAFileOfMode444ToOut",
     read_only,
     {"protect", "-o", "out.d88", "three.d88", "0", "on"},
     {"completed!"},
     0,
     three(),
     "444 nobody:nogroup",
     {{"out.d88", kThreeProtected}}},
    {"ProtectAFileWithAnotherHardLink",
     [](const TempDir& dir) { std::filesystem::create_hard_link(dir / "three.d88", dir / "also.d88"); },
     {"protect", "three.d88", "0", "on"},
     {"ERROR: 'three.d88' has other hard links, which would keep the old bytes; give -o OUT, or --overwrite "
      "to change this name alone"},
     1,
     three(),
     "644 nobody:nogroup",
     {{"also.d88", three()}}},
    // The file-system verbs change a disk in place by the same rules.
    {"PutIntoAFileOfMode444",
     [](const TempDir& dir) {
         read_only(dir);
         write_file(dir / "x.txt", {'x'});
     },
     {"put", "three.d88", "0", "x.txt"},
     {"ERROR: no permission to write 'three.d88'; give -o OUT"},
     1,
     three(),
     "444 nobody:nogroup",
     {{"x.txt", {'x'}}}},
    {"RmInAFileWithAnotherHardLink",
     [](const TempDir& dir) { std::filesystem::create_hard_link(dir / "three.d88", dir / "also.d88"); },
     {"rm", "three.d88", "0", "X.TXT"},
     {"ERROR: 'three.d88' has other hard links, which would keep the old bytes; give -o OUT, or --overwrite "
      "to change this name alone"},
     1,
     three(),
     "644 nobody:nogroup",
     {{"also.d88", three()}}},
    {"ProtectKeepsSetUserIdWhereTheGroupCannotBeKept",
     [](const TempDir& dir) {
         output_of("chown", {"nobody:root", dir / "three.d88"});
         output_of("chmod", {"4755", dir / "three.d88"});
     },
     {"protect", "three.d88", "0", "on"},
     {"completed!"},
     0,
     kThreeProtected,
     "4755 nobody:nogroup"},
};

class InPlace : public testing::TestWithParam<InPlaceCase> {};

TEST_P(InPlace, KeepsWhatTheUserExpectsOfTheFile) {
    D88_NEEDS_NOBODY();
    const InPlaceCase& c = GetParam();
    NobodysRun nobody;
    const TempDir& dir = nobody.work();
    c.setup(dir);
    const Outcome o = nobody.run(c.args);
    EXPECT_EQ(lines(o.out), Lines{});
    EXPECT_EQ(lines(o.err), c.err);
    EXPECT_EQ(o.status, c.status);
    EXPECT_TRUE(read_file(dir / "three.d88") == c.after) << "three.d88 does not hold what it should";
    EXPECT_EQ(mode_and_owner(dir / "three.d88"), c.mode + "\n");
    std::set<std::string> names = {"three.d88"};
    for (const auto& [name, bytes] : c.others) {
        names.insert(name);
        EXPECT_TRUE(read_file(dir / name) == bytes) << name << " does not hold what it should";
    }
    EXPECT_EQ(files_in(dir.path()), names) << "no other file appears, no temporary file stays";
}

INSTANTIATE_TEST_SUITE_P(AsNobody, InPlace, testing::ValuesIn(kInPlace), RowName());

// On Windows, a file of the read-only attribute is one the user may not write.
TEST(Command, AReadOnlyFileIsNotChangedInPlace) {
    if (!kWindows) GTEST_SKIP() << "POSIX tests this as nobody: AsNobody/InPlace.ProtectAFileOfMode444";
    TempDir dir;
    fill(dir);
    const auto read_only = std::filesystem::perms::owner_read | std::filesystem::perms::group_read |
                           std::filesystem::perms::others_read;
    std::filesystem::permissions(native(dir / "three.d88"), read_only);
    const Outcome o = run_program(D88_COMMAND_PATH, {"protect", "three.d88", "0", "on"}, dir.path());
    EXPECT_EQ(lines(o.err), Lines{"ERROR: no permission to write 'three.d88'; give -o OUT"});
    EXPECT_EQ(o.status, 1);
    EXPECT_TRUE(read_file(dir / "three.d88") == three());
    EXPECT_EQ(std::filesystem::status(native(dir / "three.d88")).permissions() &
                  std::filesystem::perms::owner_write,
              std::filesystem::perms::none);
    std::filesystem::permissions(native(dir / "three.d88"), std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add);  // so that it can go
}

// A change in place reads the file it locked, not the one the path leads to once the
// lock is had: here the link on the path is turned to another file while the change
// waits for a lock that the shell holds (until /proc/locks shows it waiting). The
// file the path named when the change began is changed; the other stays as it was.
TEST(Command, AChangeInPlaceReadsTheFileItLocked) {
    if (kWindows) GTEST_SKIP() << kOnlyPosix << "symbolic links turned by a shell";
    if (find_program("flock").empty()) D88_MISSING("flock is not installed (Debian package util-linux)");
    TempDir dir;
    for (const char* folder : {"v1", "v2", "sl"}) std::filesystem::create_directory(native(dir / folder));
    const Bytes other = concat({beta(), alpha()});
    write_file(dir / "v1/game.d88", three());
    write_file(dir / "v2/game.d88", other);
    std::filesystem::create_symlink("../v1/game.d88", native(dir / "sl/game.d88"));
    const std::string script =
        "exec 9<v1/game.d88; flock 9; inode=$(stat -c %i v1/game.d88)\n"
        "\"$0\" protect sl/game.d88 1 on 9<&- & change=$!\n"
        "until grep -q -E -- \"-> FLOCK .*:$inode \" /proc/locks; do sleep 0.01; done\n"
        "ln -sfn ../v2/game.d88 sl/game.d88; exec 9<&-; wait $change; echo \"status $?\"\n";
    Input input;
    input.timeout = 30;
    const Outcome o = run_program("/bin/sh", {"-c", script, D88_COMMAND_PATH}, dir.path(), input);
    EXPECT_EQ(lines(o.out), Lines{"status 0"});
    EXPECT_EQ(lines(o.err), Lines{"completed!"});
    EXPECT_TRUE(read_file(dir / "v1/game.d88") ==
                with_byte(three(), kPlayerAt + d88::offset::write_protect, D88_WRITE_PROTECTED));
    EXPECT_TRUE(read_file(dir / "v2/game.d88") == other);
}

// A file on a file system mounted read-only is named so, not as one the user may not
// write: a bind mount of the folder, read-only, in a mount namespace of the run's own.
TEST(Command, AChangeOnAReadOnlyMountSaysSo) {
    if (kWindows) GTEST_SKIP() << kOnlyPosix << "bind mounts";
    if (!as_root()) D88_MISSING("a bind mount needs root");
    const std::string unshare = find_program("unshare");
    if (unshare.empty()) D88_MISSING("unshare is not installed (Debian package util-linux)");
    TempDir dir;
    std::filesystem::create_directory(native(dir / "rw"));
    std::filesystem::create_directory(native(dir / "ro"));
    write_file(dir / "rw/three.d88", three());
    const std::string script =
        "mount --bind rw ro && mount -o remount,ro,bind ro || exit 99\n"
        "\"$0\" protect ro/three.d88 0 on; echo \"status $?\"\n";
    const Outcome o = run_program(unshare, {"-m", "sh", "-c", script, D88_COMMAND_PATH}, dir.path());
    if (o.status == 99) D88_MISSING("a read-only bind mount could not be made here: " + o.err);
    EXPECT_EQ(lines(o.out), Lines{"status 1"});
    EXPECT_EQ(lines(o.err), Lines{"ERROR: 'ro/three.d88' is on a read-only file system; give -o OUT"});
    EXPECT_TRUE(read_file(dir / "rw/three.d88") == three());
}

// Two changes of one file at once: the first, held by strace at the flush of its new
// file, holds the file's lock; a second change waits for it and changes what the
// first wrote, so that neither is lost. A program that takes no lock and writes or
// replaces the file meanwhile makes the first change refuse, and what it wrote stays.
// strace traces as root; the runs are nobody's.
struct MeanwhileCase {
    const char* name;
    std::function<void(const NobodysRun&)> meanwhile;
    Lines err;  // of the change held
    int status;
    std::function<Bytes()> after;  // what three.d88 holds afterwards
};

std::ostream& operator<<(std::ostream& os, const MeanwhileCase& c) { return os << c.name; }

const MeanwhileCase kMeanwhile[] = {
    {"AnotherChangeWaitsAndBothStay",
     [](const NobodysRun& nobody) {
         const Outcome o = nobody.run({"rename", "three.d88", "0", "MEANWHILE"});
         EXPECT_EQ(lines(o.err), Lines{"completed!"});
     },
     {"completed!"},
     0,
     [] { return with_name(kThreeProtected, kAlphaAt, "MEANWHILE"); }},
    {"AFileWrittenMeanwhileStays",
     [](const NobodysRun& nobody) { write_file(nobody.work() / "three.d88", player()); },
     {"changed meanwhile 'three.d88'", "ERROR: write disk image 'three.d88'"},
     1,
     player},
    {"AFileReplacedMeanwhileStays",
     [](const NobodysRun& nobody) {
         write_file(nobody.work() / "new.d88", player());
         std::filesystem::rename(nobody.work() / "new.d88", nobody.work() / "three.d88");
     },
     {"changed meanwhile 'three.d88'", "ERROR: write disk image 'three.d88'"},
     1,
     player},
};

class Meanwhile : public testing::TestWithParam<MeanwhileCase> {};

TEST_P(Meanwhile, AChangeInPlaceLosesNoOtherChange) {
    D88_NEEDS_NOBODY();
    if (find_program("strace").empty()) D88_MISSING("strace is not installed (Debian package strace)");
    const MeanwhileCase& c = GetParam();
    NobodysRun nobody;
    std::vector<std::string> strace = {"-qq",
                                       "-o",
                                       "/dev/null",
                                       "-E",
                                       "ASAN_OPTIONS=detect_leaks=0",
                                       "-e",
                                       "inject=fsync:delay_enter=3000000:when=1",
                                       "--"};
    const std::vector<std::string> command = nobody.command({"protect", "three.d88", "0", "on"});
    strace.insert(strace.end(), command.begin(), command.end());
    Outcome o;
    std::thread run([&] { o = run_program(find_program("strace"), strace, nobody.work().path()); });
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    c.meanwhile(nobody);
    run.join();
    EXPECT_EQ(lines(o.err), c.err);
    EXPECT_EQ(o.status, c.status);
    EXPECT_TRUE(read_file(nobody.work() / "three.d88") == c.after())
        << "three.d88 does not hold what it should";
    EXPECT_EQ(files_in(nobody.work().path()), std::set<std::string>{"three.d88"});
}

INSTANTIATE_TEST_SUITE_P(AsNobody, Meanwhile, testing::ValuesIn(kMeanwhile), RowName());

const VerbCase kDump[] = {
    {"Dump",
     {"dump", "three.d88", "1", "0x20", "1", "3"},
     [] {
         // The 16 data lines differ only in their offset, so they are generated. The data byte is
         // 03 throughout because the test disks fill a sector with its record number.
         Lines l = {"disk 1 [PLAYER], sector 20/01/03",
                    "c 0x20  h 0x01  r 0x03  n 0x01  sectors 3  density 0x00  deleted 0x00  status 0x00  "
                    "reserved 00 00 00 00 00  size 256"};
         // An offset is shown with eight hex digits. %X gives one digit below 16 and two from
         // there on, so seven or six zeros go before it: 0 becomes 00000000 and 240 becomes
         // 000000F0.
         for (int at = 0; at < 256; at += 16)
             l.push_back((at < 16 ? "0000000" : "000000") + [at] {
                 // At most two digits and the final zero are written, as the largest offset is
                 // 240, or F0.
                 char hex[8];
                 std::snprintf(hex, sizeof hex, "%X", at);
                 return std::string(hex);
             }() + "  03 03 03 03 03 03 03 03  03 03 03 03 03 03 03 03  |................|");
         return l;
     }(),
     {},
     0},
    {"DumpNoSuchSector",
     {"dump", "three.d88", "1", "0x20", "1", "9"},
     {},
     {"ERROR: read sector 20/01/09"},
     1},
    {"DumpPastTheLastDisk",
     {"dump", "three.d88", "5", "0", "0", "1"},
     {},
     {"ERROR: illegal INDEX '5'; 'three.d88' holds 3 disks"},
     1},
    {"DumpAnIdPastAByte", {"dump", "three.d88", "1", "256", "1", "2"}, {}, refused("illegal C '256'"), 2},
    {"DumpAHeadPastAByte",
     {"dump", "three.d88", "1", "0x20", "0x100", "2"},
     {},
     refused("illegal H '0x100'"),
     2},
    {"DumpANegativeRecord", {"dump", "three.d88", "1", "0x20", "1", "-1"}, {}, refused("illegal R '-1'"), 2},
    {"DumpTheLargestId",
     {"dump", "three.d88", "1", "0xFF", "0377", "255"},
     {},
     {"ERROR: read sector FF/FF/FF"},
     1},
    // A sector is found by its own ID, in track order, wherever its track begins.
    {"DumpFindsASectorByItsOwnId",
     {"dump", "odd.d88", "0", "7", "9", "7"},
     {"disk 0 [ODD], sector 07/09/07",
      "c 0x07  h 0x09  r 0x07  n 0x01  sectors 2  density 0x00  deleted 0x00  status 0x00  "
      "reserved 00 00 00 00 00  size 16",
      "00000000  02 02 02 02 02 02 02 02  02 02 02 02 02 02 02 02  |................|"},
     {},
     0,
     "",
     {},
     {},
     odd_ids},
    {"DumpMatchesTheWholeId",
     {"dump", "odd.d88", "0", "0", "0", "7"},
     {},
     {"ERROR: read sector 00/00/07"},
     1,
     "",
     {},
     {},
     odd_ids},
    {"DumpABrokenImage",
     {"dump", "broken.d88", "0", "0", "0", "1"},
     {},
     {"illegal data: [BROKEN] disk type = 0x50", "read disk 1 error", "read image data error 'broken.d88'",
      "ERROR: read disk image 'broken.d88'"},
     1},
    {"DumpTooFew", {"dump", "three.d88", "1"}, {}, refused("wrong number of arguments for d88 dump"), 2},
};
INSTANTIATE_TEST_SUITE_P(Dump, Verbs, testing::ValuesIn(kDump), RowName());

// INDEX, TYPE, C, H and R take digits alone: decimal, 0x hex or leading-0 octal, no
// sign, no blank, nothing that wraps round.
TEST(Command, NumbersAreDigitsAloneAndInRange) {
    // The good forms all mean 1, so they must extract the same disk. Several of the bad ones would
    // also become 1 if a parser let them wrap: 4294967297 is 2^32 + 1, and -4294967295 is 1 modulo
    // 2^32. 2147483649 is too large for a signed 32-bit number, and the run of nines for an
    // unsigned 64-bit one.
    const std::pair<std::string, bool> indexes[] = {
        {"1", true},
        {"0x1", true},
        {"0X01", true},
        {"01", true},
        {"", false},
        {" 1", false},
        {"1 ", false},
        {"+1", false},
        {"-1", false},
        {"-4294967295", false},
        {"08", false},
        {"0x", false},
        {"1e0", false},
        {"4294967297", false},
        {"99999999999999999999", false},
        {"2147483649", false},
    };
    for (const auto& [text, good] : indexes) {
        // A new folder for each form: with a shared one, the one.d88 left by the first good form
        // would make the next run ask whether to overwrite it.
        TempDir dir;
        fill(dir);
        const Outcome o =
            run_program(D88_COMMAND_PATH, {"extract", "three.d88", text, "one.d88"}, dir.path());
        // The bad text is quoted exactly as it was given, blanks included, so the message for an
        // empty argument ends in ''.
        EXPECT_EQ(lines(o.err), good ? Lines{"completed!"} : refused("illegal INDEX '" + text + "'")) << text;
        EXPECT_EQ(o.status, good ? 0 : 2) << text;
    }
}

// Output that cannot be written is a failure, said on standard error, the one time
// anything goes there.
// The usage and each verb's help fit a console window of 80 columns, which breaks a
// line that fills its last column before the line's own end.
TEST(Command, HelpFitsEightyColumns) {
    std::vector<std::vector<std::string>> asked{{"help"}};
    for (const char* verb :
         {"list", "check", "extract", "join", "rewrite", "create", "import", "export", "protect", "rename",
          "dump", "ls", "get", "put", "rm", "mkdir", "format", "help"})
        asked.push_back({"help", verb});
    TempDir dir;
    for (const std::vector<std::string>& args : asked) {
        const Outcome o = run_program(D88_COMMAND_PATH, args, dir.path());
        EXPECT_EQ(o.status, 0);
        for (const std::string& line : lines(o.out)) EXPECT_LT(line.size(), 80u) << line;
    }
}

// Output that cannot be written is a failure, said on standard error, the one time
// anything goes there.
TEST(Command, AFullStandardOutputIsAFailure) {
    if (kWindows) GTEST_SKIP() << kOnlyPosix << "/dev/full";
    // These are commands that write text to standard output and would otherwise succeed. The help
    // is among them because it takes a different path from the verbs.
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"list", "three.d88"},
                                               {"check", "three.d88"},
                                               {"dump", "three.d88", "1", "0x20", "1", "2"},
                                               {"--help"}}) {
        TempDir dir;
        fill(dir);
        // Standard input keeps its default. Only the output is redirected, to a device on which
        // every write fails as if the disk were full. Output is usually buffered, so the failure
        // may come to light only when the buffer is flushed at the end, and the command must still
        // notice it then.
        Input full;
        full.to = Stdout::append;
        full.append_to = "/dev/full";
        const Outcome o = run_program(D88_COMMAND_PATH, args, dir.path(), full);
        EXPECT_EQ(o.status, 1) << args[0];
        // The stream is compared as one string, with its newline, so a second message or a repeat
        // of this one would fail the test.
        EXPECT_EQ(o.err, "d88: cannot write standard output\n") << args[0];
    }
}

// "path" gives each path back exactly, so that it finds the file, and "path_hex"
// gives the bytes of one that is not UTF-8: a name with a line feed and one with the
// text \x0A in it are two paths, as are names with the characters that the text form
// shows as \u{XXXX}.
TEST(Json, PathsFindTheirFiles) {
    if (kWindows) GTEST_SKIP() << kOnlyPosix << "python3 here, and names that Windows refuses";
    const std::string python = find_program("python3");
    if (python.empty()) D88_MISSING("python3 is not installed");
    TempDir dir;
    const std::vector<std::string> paths = {"a\n.d88",
                                            "a\\x0A.d88",
                                            "b\xFF.d88",
                                            "c\u2028\x7F\u200E.d88",
                                            "tab\tquote\"back\\slash.d88",
                                            "\u30D7\u30EC\u30A4\u30E4\u30FC.d88",
                                            "none.d88"};
    for (const std::string& path : paths)
        if (path != "none.d88") write_file(dir / path, alpha());
    std::vector<std::string> args = {"list", "--json"};
    args.insert(args.end(), paths.begin(), paths.end());
    const Outcome json = run_program(D88_COMMAND_PATH, args, dir.path());
    EXPECT_EQ(json.status, 1);
    EXPECT_EQ(json.err, "");
    // Nothing a terminal would act on reaches it raw.
    for (const char* raw : {"\n.d88", "\x7F", "\u2028", "\u200E", "\t"})
        EXPECT_EQ(json.out.find(raw), std::string::npos) << raw;
    const Outcome read =
        run_program(python, {JSON_TEXT_SCRIPT, "paths"}, dir.path(), {Stdin::pipe, json.out});
    ASSERT_EQ(read.status, 0) << read.err << json.out;
    Lines hex;
    for (const std::string& path : paths) {
        std::string h;
        for (const char c : path) {
            static constexpr char kDigits[] = "0123456789ABCDEF";
            h += kDigits[static_cast<unsigned char>(c) >> 4];
            h += kDigits[static_cast<unsigned char>(c) & 0xF];
        }
        hex.push_back(h);
    }
    EXPECT_EQ(lines(read.out), hex);
    EXPECT_NE(json.out.find("\"path\": \"a\\n.d88\","), std::string::npos) << json.out;
    EXPECT_NE(json.out.find("\"path\": \"b\\\\xFF.d88\",\n      \"path_hex\": \"62FF2E643838\","),
              std::string::npos)
        << json.out;
}

// Every name of standard output as OUT: it holds the bytes alone, whether a file or a
// pipe, the lines go to standard error, and nothing is asked. On Windows, - alone
// names it.
TEST(Command, EveryNameOfStandardOutputHoldsTheBytesAlone) {
    // The doubled slash in /dev//stdout names the same file with a different spelling, so a
    // command that knew these names by their text alone would miss it.
    const std::vector<std::string> names =
        kWindows
            ? std::vector<std::string>{"-"}
            : std::vector<std::string>{"-", "/dev/stdout", "/dev/fd/1", "/dev//stdout", "/proc/self/fd/1"};
    const Bytes raw = raw_pattern(kRaw2d);
    for (const std::string& name : names) {
        // A file and a pipe are both tried because they behave differently as an output: a file
        // can be truncated, replaced or moved about in, and a pipe cannot.
        for (const Stdout to :
             kWindows ? std::vector<Stdout>{Stdout::file} : std::vector{Stdout::file, Stdout::pipe}) {
            SCOPED_TRACE(name + (to == Stdout::pipe ? " on a pipe" : " on a file"));
            TempDir dir;
            raw_images(dir);
            // The waiting answer is no. /dev/stdout and its like exist already, so a command that
            // took them for ordinary files would ask, read this answer and abort, and the status
            // below would not be 0.
            Input input{Stdin::file, "n"};
            input.to = to;
            const Outcome o =
                run_program(D88_COMMAND_PATH, {"export", "two.d88", "1", name}, dir.path(), input);
            EXPECT_EQ(o.status, 0);
            EXPECT_TRUE(Bytes(o.out.begin(), o.out.end()) == raw);
            EXPECT_EQ(lines(o.err), Lines{"completed!"});
        }
    }
}

// list --json and check --json, read by Python's json module, say what the text forms
// say, for a mixed set: good images, a broken one, a file of no disk, a missing one,
// standard input, one whose file system has a fault, Japanese names and one with
// control bytes, a path whose bytes are not
// UTF-8 and one with a quote and a backslash. tests/json_text.py prints the text form
// from the document alone, after checking that it is one document in the layout of
// json.dumps(indent=2), with every member of the schema.
TEST(Json, SaysWhatTheTextFormSays) {
    if (kWindows) GTEST_SKIP() << kOnlyPosix << "python3 here: the Linux build makes this comparison";
    const std::string python = find_program("python3");
    if (python.empty()) D88_MISSING("python3 is not installed");
    TempDir dir;
    fill(dir);
    write_file(dir / "names.d88", concat({standard_disk("\xCC\xDF\xDA\xB2\xD4\xB0"),
                                          standard_disk("\x83\x76\x83\x8C\x83\x43\x83\x84\x81\x5B"),
                                          standard_disk("\x82"
                                                        "A"),
                                          standard_disk("A\nB\x1B\"\\")}));
    write_file(dir / "in\xFF.d88", player());
    write_file(dir / "say\"\\hi.d88", alpha());
    write_file(dir / "tiny.d88", Bytes(100, 7));
    Bytes leaky = concat({alpha(), beta()});  // a repairable image: bytes past BETA's last entry
    leaky[d88::offset::media_type] = 0x40;
    put32(leaky, alpha().size() + d88::offset::track_entry(163), 0x100);
    write_file(dir / "leaky.d88", leaky);
    write_file(dir / "line\nfeed\u2028\u200F.d88", alpha());
    // Two N88-BASIC disks, the second of which has a chain that loops.
    const d88::fs::n88::Layout& n88 = n88_layout(D88_FS_N88_2D);
    write_file(dir / "faulty.d88",
               concat({N88Disk(n88).file("A     BIN", 1, {3}, 1).bytes("CLEAN"),
                       N88Disk(n88).file("A     BIN", 1, {3}, 1).fat(3, 3).bytes("LOOP")}));
    write_file(dir / "hd.d88", hd_under_2d());
    write_file(dir / "short.d88", cut_short());
    const std::vector<std::string> paths = {"three.d88",
                                            "names.d88",
                                            "broken.d88",
                                            "in\xFF.d88",
                                            "say\"\\hi.d88",
                                            "tiny.d88",
                                            "none.d88",
                                            "leaky.d88",
                                            "-",
                                            "faulty.d88",
                                            "line\nfeed\u2028\u200F.d88",
                                            "hd.d88",
                                            "short.d88"};
    for (const std::string verb : {"list", "check"}) {
        SCOPED_TRACE(verb);
        std::vector<std::string> args = {verb};
        args.insert(args.end(), paths.begin(), paths.end());
        const Outcome text = run_program(D88_COMMAND_PATH, args, dir.path(), piped(three()));
        args.insert(args.begin() + 1, "--json");
        const Outcome json = run_program(D88_COMMAND_PATH, args, dir.path(), piped(three()));
        EXPECT_EQ(json.status, 1);
        EXPECT_EQ(text.status, 1);
        EXPECT_EQ(json.err, "") << "the library's lines are in the document";
        const Outcome read =
            run_program(python, {JSON_TEXT_SCRIPT, verb}, dir.path(), {Stdin::pipe, json.out});
        ASSERT_EQ(read.status, 0) << read.err << json.out;
        EXPECT_EQ(lines(read.out), lines(text.out));
        // The library's lines, without the command's own ERROR lines, which the document
        // says as "ok": false.
        Lines library;
        for (const std::string& line : lines(text.err))
            if (!line.starts_with("ERROR: ")) library.push_back(line);
        if (verb == std::string("check")) {
            EXPECT_EQ(lines(read.err), library);
        }
    }
}

// A path that opens standard input, where that is a pipe, is read to its end as -
// is; one that is a file is read as any file.
// A raw image on standard input past 2 GiB is refused as too large, as a file that
// long is: redirected from a file, from the length it has left, before a byte is read;
// through a pipe, which has no length, once its bytes past the type's size, counted
// without being kept, pass 2 GiB. Here a sparse file of 2 GiB, given by a shell.
TEST(Command, StandardInputPast2GiBIsTooLarge) {
    if (kWindows) GTEST_SKIP() << kOnlyPosix << "/bin/sh and cat to give a sparse file";
    TempDir dir;
    write_file(dir / "huge.2d", {});
    // 2^31 bytes is one more than a signed 32-bit size can hold. Enlarging an empty file gives it
    // that length without writing data, where the file system supports sparse files.
    std::filesystem::resize_file(native(dir / "huge.2d"), uint64_t{1} << 31);
    // The argument after the script text becomes $0 in the shell, so the path of the command needs
    // no quoting of its own inside the text. The first form gives the command the file itself as
    // standard input, the second a pipe from cat.
    for (const char* how :
         {"exec \"$0\" import 2d - out.d88 < huge.2d", "cat huge.2d | \"$0\" import 2d - out.d88"}) {
        SCOPED_TRACE(how);
        const Outcome o = run_program("/bin/sh", {"-c", how, D88_COMMAND_PATH}, dir.path());
        // For the pipeline, the shell returns the status of its last command, which is d88, so
        // both forms report what d88 returned and not what became of cat.
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(o.out, "");
        // The message differs from the one for a wrong size, which quotes both sizes: a length of
        // 2^31 cannot be given as a 32-bit size. The name shown is -, for the file and for the
        // pipe alike.
        EXPECT_EQ(lines(o.err), (Lines{"file too large '-'", "ERROR: read raw image '-'"}));
        EXPECT_EQ(files_in(dir.path()), std::set<std::string>{"huge.2d"});
    }
}

// repair_changes says whether repair would write other bytes than the file's: for an
// image that reads strictly but not in the standard layout, as for a repairable one;
// not for one in the standard layout already, read strictly or only leniently (1D).
TEST(Command, CheckSaysWhereRepairWouldChangeTheBytes) {
    TempDir dir;
    write_file(dir / "padded.d88", concat({alpha(), padded_player()}));
    write_file(dir / "three.d88", three());
    damaged(dir);
    const std::pair<const char*, bool> images[] = {
        {"padded.d88", true}, {"three.d88", false}, {"leaked.d88", true}, {"oned.d88", false}};
    for (const auto& [name, changes] : images) {
        const Outcome o = run_program(D88_COMMAND_PATH, {"check", "--json", name}, dir.path());
        EXPECT_NE(o.out.find(std::string("\"repair_changes\": ") + (changes ? "true" : "false")),
                  std::string::npos)
            << name << "\n"
            << o.out;
    }
}

// A single image is listed without its name as a heading, so the result must be exactly the table
// that - gives, whichever path was used. The pipe cannot tell its length beforehand, while the
// file can, and both must yield the three disks.
TEST(Command, DevStdinIsReadToItsEnd) {
    if (kWindows) GTEST_SKIP() << kOnlyPosix << "/dev/stdin";
    for (const std::string name : {"/dev/stdin", "/dev/fd/0"}) {
        for (const Stdin from : {Stdin::pipe, Stdin::file}) {
            SCOPED_TRACE(name + (from == Stdin::pipe ? " from a pipe" : " from a file"));
            TempDir dir;
            const Outcome o =
                run_program(D88_COMMAND_PATH, {"list", name}, dir.path(), {from, text(three())});
            EXPECT_EQ(o.status, 0);
            EXPECT_EQ(lines(o.out), kThreeTable);
            EXPECT_EQ(o.err, "");
        }
    }
}

// An image on a stream is read one disk at a time: its header, then the bytes the
// header declares. A header that cannot begin a disk ends the read after its 688
// bytes, with the lines that the same bytes in a file long enough for the disk it
// declares give; what follows is left on the stream. A header that the lenient
// reading may still take (a media byte of 1D or 1DD) is read through, where the bytes
// may be read leniently after a strict refusal. Here the shell's wc -c counts what d88
// left of its standard input, a pipe.
struct StreamCase {
    const char* name;
    const char* verb;
    Bytes stream;
    Lines out, err;
    size_t left;             // bytes of the stream that d88 leaves unread
    bool as_a_file = false;  // a file of the same bytes gives the same lines on standard error
    int status = -1;         // the exit status where err's lines do not make it 1
};

std::ostream& operator<<(std::ostream& os, const StreamCase& c) { return os << c.name; }

Bytes alternating(size_t size) {  // yes's output: "y\n" again and again
    Bytes b(size);
    for (size_t i = 0; i < size; ++i) b[i] = i % 2 ? '\n' : 'y';
    return b;
}

// A standard disk that declares one MiB and holds it, with one change to its header,
// then kAfterTheMiB bytes more.
constexpr int kMiB = 1 << 20;
constexpr size_t kAfterTheMiB = 4096;
Bytes declaring_a_mib(const std::function<void(Bytes&)>& change, size_t after = kAfterTheMiB) {
    Bytes b = standard_disk("LONG");
    b.resize(kMiB + after, 0xE5);
    d88test::put32(b, d88::offset::disk_size, kMiB);
    change(b);
    return b;
}

// The reader's lines for a refused disk, and list's own after them.
Lines refused_stream(const std::string& first, int disk = 1) {
    return {first, "read disk " + std::to_string(disk) + " error", "read image data error '-'"};
}
Lines listed_refused(const std::string& first, int disk = 1) {
    Lines lines = refused_stream(first, disk);
    lines.push_back("ERROR: read disk image '-'");
    return lines;
}

// yes's header declares 0x0A790A79 bytes, past what the stream holds: its size is the
// fault, as a file's. (Where a stream holds what a header declares, the bytes are read
// on to tell, and the rows of a MiB below name the header's other faults.)
const std::string kYesName = "[y\\x0Ay\\x0Ay\\x0Ay\\x0Ay\\x0Ay\\x0Ay\\x0Ay\\x0Ay]";

// The lenient reading's end at a header of zeros at, which holds no disk.
std::string no_disk_at(const char* at) {
    return std::string("repair: [] disk size = 0x00000000, no track: not a disk; the image ends at ") + at +
           ", what follows ignored";
}

// Three disks, the first with a stray entry in slot 163 that points at the second's
// first track, which reads as a track.
Bytes stray_into_the_next() {
    Bytes b = three();
    d88test::put32(b, d88::offset::track_entry(163), 1232 + 0x2B0);
    return b;
}

const StreamCase kStreams[] = {
    {"AHeaderDeclaringMoreThanTheStreamHoldsIsReadToTheEnd",
     "list",
     alternating(688 + 5000),
     {},
     listed_refused("illegal data: " + kYesName + " disk size = 0x0A790A79"),
     0,
     true},
    {"CheckToo",
     "check",
     alternating(688 + 5000),
     {"-: invalid"},
     refused_stream("illegal data: " + kYesName + " disk size = 0x0A790A79"),
     0,
     true},
    {"ZerosEndAfterOneHeader",
     "list",
     Bytes(688 + 4096, 0),
     {},
     listed_refused("illegal data: [] disk size = 0x00000000"),
     4096,
     true},
    // A header of zeros ends every reading, so that no stream of them makes a disk of
    // each 688 bytes, or waits on one that steps by nothing.
    {"ZerosEndTheLenientReadingAfterOneHeader",
     "list --lenient",
     Bytes(688 + 4096, 0),
     {},
     {no_disk_at("0x00000000"), "ERROR: no disk in '-'"},
     4096,
     true},
    {"CheckEndsAtAHeaderOfZeros",
     "check",
     Bytes(688 + 4096, 0),
     {"-: invalid"},
     refused_stream("illegal data: [] disk size = 0x00000000"),
     4096,
     true},
    {"ZerosAfterThreeDisksEndTheLenientReading",
     "list --lenient",
     concat({three(), Bytes(688 + 4096, 0)}),
     kThreeTable,
     {no_disk_at("0x000011A0")},
     4096,
     true,
     0},
    {"CheckRepairsThreeDisksThenZeros",
     "check",
     concat({three(), Bytes(688 + 4096, 0)}),
     {"-: invalid, repairable", "  " + no_disk_at("0x000011A0"), "  d88 repair - OUT"},
     refused_stream("illegal data: [] disk size = 0x00000000", 4),
     4096,
     true},
    // A lenient reading takes what follows a header whose size or table it may repair:
    // the stream is read to its end, and reads as the file.
    {"ASizeOfZeroIsRepairedFromTheWholeStream",
     "check",
     [] {
         Bytes b = three();
         d88test::put32(b, d88::offset::disk_size, 0);
         return b;
     }(),
     {"-: invalid, repairable",
      "  repair: [ALPHA] disk size = 0x00000000, the tracks end at 0x000004D0: the disk ends there",
      "  repair: [ALPHA] 1 track, 2 sectors kept", "  d88 repair - OUT"},
     refused_stream("illegal data: [ALPHA] disk size = 0x00000000"),
     0,
     true},
    // Found by fuzz_same: a disk whose last sector runs past its size field into
    // zeros, which the lenient reading takes; the header of zeros at the field did not
    // end the stream there.
    {"ADiskRunningIntoZerosIsReadThrough",
     "check",
     [] {
         Bytes b = standard_disk("A");
         d88test::put16(b, D88_HEADER_SIZE + 272 + d88::offset::data_size, 514);
         b.resize(b.size() + 258 + 1000, 0);
         return b;
     }(),
     {"-: invalid, repairable",
      "  repair: [A] disk size = 0x000004D0, the tracks end at 0x000005D2: the disk ends there",
      "  repair: [A] 1 track, 2 sectors kept", "  " + no_disk_at("0x000005D2"), "  d88 repair - OUT"},
     {"data error: data size(0x000004D0) < offset(0x000003C0) + 0x10 + sector size(0x0202)",
      "read sector 1 error", "read track 0 error [A]", "read disk 1 error", "read image data error '-'"},
     0,
     true},
    {"AStrayEntryIntoTheNextDiskIsIgnored",
     "check",
     stray_into_the_next(),
     {"-: invalid, repairable",
      "  repair: [ALPHA] table entry 163 = 0x00000780 names no track: ignored (it points past the disk's "
      "end)",
      "  repair: [ALPHA] 1 track, 2 sectors kept", "  d88 repair - OUT"},
     refused_stream("illegal data: [ALPHA] track 163 offset = 0x00000780"),
     0,
     true},
    {"AHeaderAfterTheDisksBeforeIt",
     "list",
     concat({three(), Bytes(688 + 1000, 0)}),
     {},
     listed_refused("illegal data: [] disk size = 0x00000000", 4),
     1000,
     true},
    {"AMediaByteIsNamedAsInAFile",
     "list",
     declaring_a_mib([](Bytes& b) { b[d88::offset::media_type] = 0x77; }),
     {},
     listed_refused("illegal data: [LONG] disk type = 0x77"),
     kAfterTheMiB,
     true},
    {"AMediaByteOf1DEndsTheStrictReading",
     "list",
     declaring_a_mib([](Bytes& b) { b[d88::offset::media_type] = 0x30; }),
     {},
     listed_refused("illegal data: [LONG] disk type = 0x30"),
     kAfterTheMiB,
     true},
    // check reads leniently what the strict reading refuses, and the lenient reading
    // takes 1D: there the disk is read through the bytes it declares.
    {"CheckReadsA1DDiskThrough",
     "check",
     declaring_a_mib([](Bytes& b) { b[d88::offset::media_type] = 0x30; }, 0),
     {"-: invalid, repairable", "  repair: [LONG] disk type = 0x30: read as 1D",
      "  repair: [LONG] 1 track, 2 sectors kept", "  d88 repair - OUT"},
     refused_stream("illegal data: [LONG] disk type = 0x30"),
     0,
     true},
    {"AWriteProtectFlagIsNamedAsInAFile",
     "list",
     declaring_a_mib([](Bytes& b) { b[d88::offset::write_protect] = 0x01; }),
     {},
     listed_refused("illegal data: [LONG] write protect flag = 0x01"),
     kAfterTheMiB,
     true},
    {"CheckEndsAtAWriteProtectFlag",
     "check",
     declaring_a_mib([](Bytes& b) { b[d88::offset::write_protect] = 0x01; }),
     {"-: invalid"},
     refused_stream("illegal data: [LONG] write protect flag = 0x01"),
     kAfterTheMiB,
     true},
    {"CheckEndsAtAMediaByteNoReadingTakes",
     "check",
     declaring_a_mib([](Bytes& b) { b[d88::offset::media_type] = 0x77; }),
     {"-: invalid"},
     refused_stream("illegal data: [LONG] disk type = 0x77"),
     kAfterTheMiB,
     true},
    {"ATrackInTheHeaderIsNamedAsInAFile",
     "list",
     declaring_a_mib([](Bytes& b) {
         d88test::put32(b, d88::offset::track_entry(1), 0x10000);  // within the disk: no fault
         d88test::put32(b, d88::offset::track_entry(2), 0x100);
     }),
     {},
     listed_refused("illegal data: [LONG] track 2 offset = 0x00000100"),
     kAfterTheMiB,
     true},
    {"ATrackPastTheDiskIsNamedAsInAFile",
     "list",
     declaring_a_mib([](Bytes& b) {
         d88test::put32(b, d88::offset::track_entry(1), kMiB - 16);
         d88test::put32(b, d88::offset::track_entry(163), kMiB);
     }),
     {},
     listed_refused("illegal data: [LONG] track 163 offset = 0x00100000"),
     kAfterTheMiB,
     true},
    {"DisksAreReadThroughTheBytesTheyDeclare", "list", three(), kThreeTable, {}, 0, true},
    {"AShortHeaderIsFollowedByTheNextDisk",
     "list",
     concat({[] {
                 Bytes b = standard_disk("SHORT");
                 b.resize(672);
                 d88test::put32(b, d88::offset::disk_size, 672);
                 for (size_t i = 0; i < 164; ++i) d88test::put32(b, d88::offset::track_entry(i), 0);
                 return b;
             }(),
             Bytes(688 + 100, 0)}),
     {},
     listed_refused("illegal data: [] disk size = 0x00000000", 2),
     100,
     true},
};

class Streams : public testing::TestWithParam<StreamCase> {};

TEST_P(Streams, AreReadOneDiskAtATime) {
    if (kWindows) GTEST_SKIP() << kOnlyPosix << "/bin/sh and wc";
    const StreamCase& c = GetParam();
    TempDir dir;
    const Outcome o = run_program(
        "/bin/sh", {"-c", "\"$0\" $1 -; echo \"status $?\"; wc -c | tr -d ' '", D88_COMMAND_PATH, c.verb},
        dir.path(), piped(c.stream));
    Lines out = c.out;
    out.push_back("status " + std::to_string(c.status >= 0 ? c.status : c.err.empty() ? 0 : 1));
    out.push_back(std::to_string(c.left));
    EXPECT_EQ(lines(o.out), out);
    EXPECT_EQ(lines(o.err), c.err);
    if (!c.as_a_file) return;
    write_file(dir / "same.d88", c.stream);
    std::vector<std::string> args;
    for (std::string_view words = c.verb; !words.empty();) {
        const size_t blank = std::min(words.find(' '), words.size());
        args.emplace_back(words.substr(0, blank));
        words.remove_prefix(std::min(blank + 1, words.size()));
    }
    args.push_back("same.d88");
    const Outcome file = run_program(D88_COMMAND_PATH, args, dir.path());
    Lines file_err = c.err;
    for (std::string& line : file_err)
        if (line.ends_with(" '-'")) line = line.substr(0, line.size() - 3) + "'same.d88'";
    EXPECT_EQ(lines(file.err), file_err);
}

INSTANTIATE_TEST_SUITE_P(Command, Streams, testing::ValuesIn(kStreams), RowName());

// A sparse raw file of 2 GiB - 1, which would take that much memory to read, is
// named by its size before a byte of it is read (the table's harness would read it).
TEST(Command, AHugeRawFileIsNotRead) {
    TempDir dir;
    // The file is created empty and then enlarged, as resize_file needs an existing file.
    write_file(dir / "huge.2hd", {});
    // 0x7FFFFFFF is the largest length that still fits a signed 32-bit size. It is therefore
    // refused for not matching the type, with both sizes quoted, and not as too large, as a file
    // one byte longer is.
    std::filesystem::resize_file(native(dir / "huge.2hd"), 0x7FFFFFFF);
    const Outcome o = run_program(D88_COMMAND_PATH, {"import", "2hd", "huge.2hd", "out.d88"}, dir.path());
    EXPECT_EQ(lines(o.out), Lines{});
    // 0x00134000 is 1,261,568, the raw size that create --list shows for type 3: 77 x 2 x 8 x
    // 1024.
    EXPECT_EQ(lines(o.err), (Lines{"illegal data: raw image size = 0x7FFFFFFF, disk type 3 holds 0x00134000",
                                   "read raw data error 'huge.2hd'", "ERROR: read raw image 'huge.2hd'"}));
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(files_in(dir.path()), std::set<std::string>{"huge.2hd"});
}

// For every type, through the command: import then export gives the raw image back,
// and export then import gives the disk back, byte for byte; types 5 and 6, whose
// first sector has an ID of its own, included.
TEST(Command, EveryTypeGoesToARawImageAndBack) {
    TempDir dir;
    // The loop runs to the library's own count, so a type added to it is tested without a change
    // here. TYPE is given as its number, which avoids a list of names.
    for (int type = 0; type < D88_TYPE_COUNT; ++type) {
        SCOPED_TRACE("type " + std::to_string(type));
        const std::string t = std::to_string(type);
        // The folder is shared by all the types, so the number is part of every file name; an
        // output that existed already would bring up the overwrite question. ASSERT stops at the
        // first failed step, since each of the next ones reads the file it should have made.
        ASSERT_EQ(run_program(D88_COMMAND_PATH, {"create", t, "blank" + t + ".d88"}, dir.path()).status, 0);
        ASSERT_EQ(run_program(D88_COMMAND_PATH, {"export", "blank" + t + ".d88", "0", "blank" + t + ".raw"},
                              dir.path())
                      .status,
                  0);
        ASSERT_EQ(run_program(D88_COMMAND_PATH, {"import", t, "blank" + t + ".raw", "again" + t + ".d88"},
                              dir.path())
                      .status,
                  0);
        // Neither create nor import was given a name, so the two images can be equal in the header
        // too and not just in their sectors.
        EXPECT_TRUE(read_file(dir / ("again" + t + ".d88")) == read_file(dir / ("blank" + t + ".d88")));

        // The exported blank disk supplies the raw size of this type, so no geometry is repeated
        // here. The second trip uses patterned data because sectors written in the wrong order
        // might go unnoticed on a blank disk.
        const Bytes raw = raw_pattern(read_file(dir / ("blank" + t + ".raw")).size());
        write_file(dir / ("in" + t + ".raw"), raw);
        ASSERT_EQ(
            run_program(D88_COMMAND_PATH, {"import", t, "in" + t + ".raw", "in" + t + ".d88"}, dir.path())
                .status,
            0);
        ASSERT_EQ(
            run_program(D88_COMMAND_PATH, {"export", "in" + t + ".d88", "0", "out" + t + ".raw"}, dir.path())
                .status,
            0);
        EXPECT_TRUE(read_file(dir / ("out" + t + ".raw")) == raw);
    }
}

// An independent reader: floptool from MAME converts d88's images to its own raw
// formats (pc98 for 2HD 8 x 1024, pc for the PC geometries, 2d for 2D). What d88
// imports it reads back to the same raw bytes, and d88's export of an image equals its
// conversion; so too where a track's sectors stand in another order (interleaved),
// which both write by record.
struct FloptoolCase {
    const char* name;
    const char* type;
    const char* format;
    int interleaved_slot = -1;  // a track whose sectors are put in 2:1 order, or -1
};

// Puts the sectors of a slot of the image's first disk in 2:1 order (0, 2, 4, ...,
// then 1, 3, 5, ...), as a format with interleave lays them out.
void interleave(const std::string& path, int slot) {
    d88_image image{};
    ASSERT_EQ(read_d88_image_from_file(&image, path.c_str()), 1);
    d88_track& track = image.disks->tracks[slot];
    std::vector<d88_sector> in_order(track.sectors, track.sectors + track.sector_count);
    size_t at = 0;
    for (size_t start : {size_t{0}, size_t{1}})
        for (size_t i = start; i < in_order.size(); i += 2) track.sectors[at++] = in_order[i];
    ASSERT_EQ(write_d88_image_to_file(&image, path.c_str()), 0);
    free_d88_image(&image, 0);
}

std::ostream& operator<<(std::ostream& os, const FloptoolCase& c) { return os << c.name; }

// A fixture apart from Verbs, because a parameterised fixture is tied to one type of row and these
// rows hold something else.
class RawFloptool : public testing::TestWithParam<FloptoolCase> {};

TEST_P(RawFloptool, ReadsWhatD88ImportsAndWritesWhatItExports) {
    if (kWindows) GTEST_SKIP() << kOnlyPosix << "floptool: the Linux build makes this comparison";
    const std::string floptool = find_program("floptool");
    if (floptool.empty()) D88_MISSING("floptool (Debian package mame-tools) is not installed");
    TempDir dir;
    const FloptoolCase& c = GetParam();
    ASSERT_EQ(run_program(D88_COMMAND_PATH, {"create", c.type, "blank.d88"}, dir.path()).status, 0);
    ASSERT_EQ(run_program(D88_COMMAND_PATH, {"export", "blank.d88", "0", "blank.raw"}, dir.path()).status, 0);
    const Bytes raw = raw_pattern(read_file(dir / "blank.raw").size());
    write_file(dir / "in.raw", raw);
    ASSERT_EQ(run_program(D88_COMMAND_PATH, {"import", c.type, "in.raw", "in.d88"}, dir.path()).status, 0);
    if (c.interleaved_slot >= 0) interleave(dir / "in.d88", c.interleaved_slot);
    const Outcome o =
        run_program(floptool, {"flopconvert", "d88", c.format, "in.d88", "floptool.raw"}, dir.path());
    ASSERT_EQ(o.status, 0) << o.out << o.err;
    EXPECT_TRUE(read_file(dir / "floptool.raw") == raw)
        << "floptool reads d88's import as the raw image it came from";
    ASSERT_EQ(run_program(D88_COMMAND_PATH, {"export", "in.d88", "0", "d88.raw"}, dir.path()).status, 0);
    EXPECT_TRUE(read_file(dir / "d88.raw") == read_file(dir / "floptool.raw"))
        << "d88 export equals floptool's";
}

const FloptoolCase kFloptool[] = {
    {"Type2AsPc", "2dd9", "pc"},
    {"Type3AsPc98", "2hd", "pc98"},
    {"Type7AsPc", "2hc", "pc"},
    {"Type0As2d", "2d", "2d"},
    {"Type0As2dInterleaved", "2d", "2d", 5},
    {"Type3AsPc98Interleaved", "2hd", "pc98", 0},
    {"Type2AsPcInterleaved", "2dd9", "pc", 17},
};

INSTANTIATE_TEST_SUITE_P(Command, RawFloptool, testing::ValuesIn(kFloptool), RowName());

// HFE files of every type: d88 export's HFE file read by floptool where one of its raw
// formats holds the type (it reads files of more than 42 cylinders, so a 2D disk goes
// out on 80) equals d88 export's raw image, and d88 import of it gives the disk back,
// whose raw image is the one it came from.
struct HfeCase {
    const char* name;
    const char* type;
    const char* format;  // floptool's raw format of the type, or null
};

std::ostream& operator<<(std::ostream& os, const HfeCase& c) { return os << c.name; }

class HfeFloptool : public testing::TestWithParam<HfeCase> {};

TEST_P(HfeFloptool, ReadsD88sHfeAsD88sRawImage) {
    const HfeCase& c = GetParam();
    TempDir dir;
    ASSERT_EQ(run_program(D88_COMMAND_PATH, {"create", c.type, "blank.d88"}, dir.path()).status, 0);
    ASSERT_EQ(run_program(D88_COMMAND_PATH, {"export", "blank.d88", "0", "blank.raw"}, dir.path()).status, 0);
    const Bytes raw = raw_pattern(read_file(dir / "blank.raw").size());
    write_file(dir / "in.raw", raw);
    ASSERT_EQ(run_program(D88_COMMAND_PATH, {"import", c.type, "in.raw", "in.d88"}, dir.path()).status, 0);
    std::vector<std::string> export_hfe = {"export", "in.d88", "0", "out.hfe"};
    if (std::string(c.type) == "2d") export_hfe.insert(export_hfe.end(), {"--cylinders", "80"});
    ASSERT_EQ(run_program(D88_COMMAND_PATH, export_hfe, dir.path()).status, 0);
    ASSERT_EQ(run_program(D88_COMMAND_PATH, {"import", "out.hfe", "back.d88"}, dir.path()).status, 0);
    ASSERT_EQ(run_program(D88_COMMAND_PATH, {"export", "back.d88", "0", "back.raw"}, dir.path()).status, 0);
    EXPECT_TRUE(read_file(dir / "back.raw") == raw) << "d88 import of the HFE file gives the disk back";
    if (!c.format) return;
    if (kWindows) GTEST_SKIP() << kOnlyPosix << "floptool: the Linux build makes this comparison";
    const std::string floptool = find_program("floptool");
    if (floptool.empty()) D88_MISSING("floptool (Debian package mame-tools) is not installed");
    const Outcome o =
        run_program(floptool, {"flopconvert", "hfe", c.format, "out.hfe", "floptool.raw"}, dir.path());
    ASSERT_EQ(o.status, 0) << o.out << o.err;
    ASSERT_EQ(run_program(D88_COMMAND_PATH, {"export", "in.d88", "0", "d88.raw"}, dir.path()).status, 0);
    EXPECT_TRUE(read_file(dir / "floptool.raw") == read_file(dir / "d88.raw"))
        << "floptool's raw image is d88's";
}

const HfeCase kHfeTypes[] = {
    {"Type0As2d", "2d", "2d"},     {"Type1", "2dd", nullptr},      {"Type2AsPc98", "2dd9", "pc98"},
    {"Type3AsXdf", "2hd", "xdf"},  {"Type4", "2hd80", nullptr},    {"Type5", "2hd9r10", nullptr},
    {"Type6", "2hd9h80", nullptr}, {"Type7AsPc98", "2hc", "pc98"}, {"Type8AsPc", "2hd18", "pc"},
    {"Type9", "2hd26", nullptr},
};

INSTANTIATE_TEST_SUITE_P(Command, HfeFloptool, testing::ValuesIn(kHfeTypes), RowName());

// dump shows the disk's name as list does: Shift-JIS decoded.
TEST(Command, DumpShowsTheNameAsPeopleReadIt) {
    TempDir dir;
    write_file(dir / "name.d88", standard_disk("\x83\x76\x83\x8C\x83\x43\x83\x84\x81\x5B"));
    const Outcome o = run_program(D88_COMMAND_PATH, {"dump", "name.d88", "0", "0", "0", "2"}, dir.path());
    EXPECT_EQ(o.status, 0);
    // at() throws when there is no output at all, which GoogleTest reports as a failure, whereas
    // [] on an empty vector would be undefined. The rest of the dump is left to the Dump table.
    EXPECT_EQ(lines(o.out).at(0), "disk 0 [\u30D7\u30EC\u30A4\u30E4\u30FC], sector 00/00/02");
}

// The text of a dump's data line for the bytes of one sector.
TEST(Command, DumpShowsTheBytesAndTheirText) {
    TempDir dir;
    Disk d;
    d.name = "TEXT";
    Sector s;
    // Twenty bytes are one full line of a dump and four bytes more, so the short last line is
    // tested along with the full one.
    s.data.assign(20, 0);
    const char text[] = "Hello, D88!\x01\x7F\xE5";
    // The text is 14 bytes: 11 characters, then 0x01, 0x7F and 0xE5, none of which is printable
    // ASCII. The zero that ends the literal is not copied, though the sector is zero there anyway,
    // so the first dump line ends with two zero bytes.
    std::memcpy(s.data.data(), text, sizeof text - 1);
    d.track(0, {s});
    write_file(dir / "text.d88", d.bytes());
    const Outcome o = run_program(D88_COMMAND_PATH, {"dump", "text.d88", "0", "0", "0", "1"}, dir.path());
    EXPECT_EQ(o.status, 0);
    const Lines l = lines(o.out);
    // Two lines of heading and two of data. The check is an ASSERT because the lines are then
    // taken by index.
    ASSERT_EQ(l.size(), 4u);
    EXPECT_EQ(l[2], "00000000  48 65 6C 6C 6F 2C 20 44  38 38 21 01 7F E5 00 00  |Hello, D88!.....|");
    // A full line's hex part is 48 characters wide: two groups of 23 and two blanks between them.
    // Four bytes take 11, so 37 blanks fill it up and 2 more separate it from the text, 39 in all.
    // The text column thus stays aligned on a short line.
    EXPECT_EQ(l[3], "00000010  00 00 00 00" + std::string(39, ' ') + "|....|");
}

// Blank disks made, joined and taken apart again come back byte for byte, and the
// list shows what was built.
TEST(Command, CreateJoinAndExtractRoundTrip) {
    TempDir dir;
    // Three types of different media, sector count and sector size, so that each disk begins at an
    // offset the other two do not suggest and the list has different figures in every row.
    const struct {
        const char* type;
        const char* name;
    } disks[] = {{"2d", "FIRST"}, {"2hd", "SECOND"}, {"2dd9", "THIRD"}};
    // The output comes first for join, and the inputs are added in the loop in the order in which
    // the disks are expected later. Each file is named after its type, so the three types must
    // differ.
    std::vector<std::string> join = {"join", "all.d88"};
    for (const auto& d : disks) {
        ASSERT_EQ(run_program(D88_COMMAND_PATH, {"create", d.type, std::string(d.type) + ".d88", d.name},
                              dir.path())
                      .status,
                  0);
        join.push_back(std::string(d.type) + ".d88");
    }
    ASSERT_EQ(run_program(D88_COMMAND_PATH, join, dir.path()).status, 0);
    const Outcome listed = run_program(D88_COMMAND_PATH, {"list", "all.d88"}, dir.path());
    // create pads a name with blanks to 16 bytes and list shows them, so the names are 18 columns
    // wide with their brackets. The counts follow from the geometry: for 2hd, 77 x 2 = 154 tracks
    // of 8 sectors are 1232.
    EXPECT_EQ(lines(listed.out),
              (Lines{"index  name                media  protected  bytes    tracks  sectors",
                     "0      [FIRST           ]  2D     no         348848   80      1280",
                     "1      [SECOND          ]  2HD    no         1281968  154     1232",
                     "2      [THIRD           ]  2DD    no         761008   160     1440"}));
    // The index in the joined image equals the place in the array, so each disk taken out can be
    // compared with the very file that create made, padding and header included.
    for (int i = 0; i < 3; ++i) {
        const std::string out = "back" + std::to_string(i) + ".d88";
        ASSERT_EQ(
            run_program(D88_COMMAND_PATH, {"extract", "all.d88", std::to_string(i), out}, dir.path()).status,
            0);
        EXPECT_TRUE(read_file(dir / out) == read_file(dir / (std::string(disks[i].type) + ".d88"))) << out;
    }
}

}  // namespace
