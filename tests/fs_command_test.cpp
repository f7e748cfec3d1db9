// The file-system verbs of the d88 command, run as a user runs them: one table of
// command lines with the exact lines and the files they leave; get --all; then mtools
// (mdir, mcopy, minfo, mformat) as the oracle for FAT12, both ways.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "folder_check.h"
#include "fs_builder.h"
#include "process.h"
#include "support.h"

using namespace d88test;
namespace n88 = d88::fs::n88;
namespace fat = d88::fs::fat;

namespace {

const n88::Layout& k2D = n88_layout(D88_FS_N88_2D);
const fat::Layout& k720 = fat_layout("720 KB");

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes pattern(size_t size, uint8_t seed) {
    Bytes b(size);
    for (size_t i = 0; i < size; ++i) b[i] = static_cast<uint8_t>(seed + i * 13 + i / 253);
    return b;
}

// n88.d88: an N88-BASIC disk of three files, then a blank 2D disk.
Bytes games() {
    N88Disk d(k2D);
    d.file("hello bas", 0x00, {0}, 1, text("10 PRINT \"HELLO\"\r\n\x1A"));
    d.file("PROG  BAS", n88::kBasic, {1}, 2, pattern(512, 1));
    d.file("\xB9\xDE\xB0\xD1  BIN", n88::kBinary | n88::kProtected, {2}, 1, pattern(256, 2));
    return d.bytes("GAMES");
}
Bytes blank() { return blank_bytes("BLANK", D88_TYPE_2D); }
Bytes n88_image() { return concat({games(), blank()}); }

// fat.d88: a FAT12 disk as MS-DOS leaves it, of the 2dd9 type's geometry.
Bytes fat_image() {
    FatDisk d(k720);
    d.file("README  TXT", fat::kArchive, {2, 3}, 1500, pattern(1500, 3));
    d.file("GAMES      ", fat::kFolder, {4}, 0);
    d.file(".          ", fat::kFolder, {4}, 0, {}, 4);
    d.file("..         ", fat::kFolder, {}, 0, {}, 4);
    d.file("SAVE    DAT", fat::kArchive, {5}, 10, text("0123456789"), 4);
    return d.bytes("DOS");
}

// loop.d88: an N88-BASIC disk whose one file's chain comes back to its start.
Bytes loop_image() { return N88Disk(k2D).file("LOOP  BAS", n88::kBasic, {5, 6}, 1).fat(6, 5).bytes("LOOP"); }

// basic.d88: an N88-BASIC disk of a tokenized program, an ASCII save, machine code and
// a program saved encrypted; hello.bas, the listing of the program.
const Bytes kProgram = basic_program(
    {{10, {0x91, ' ', '"', 0xB9, 0xDE, 0xB0, 0xD1, '"'}}, {20, {0x89, ' ', 0x0E, 0x0A, 0x00}}, {30, {0x81}}});
const std::string kListing = "10 PRINT \"ｹﾞｰﾑ\"\n20 GOTO 10\n30 END\n";
Bytes basic_image() {
    N88Disk d(k2D);
    d.file("HELLO BAS", n88::kBasic, {0}, 1, kProgram);
    d.file("NOTE  TXT", 0x00, {1}, 1, text("10 PRINT \"\xB9\xDE\"\r\n20 END\r\n\x1A"));
    d.file("CODE  BIN", n88::kBinary, {2}, 1, pattern(256, 4));
    d.file("SECRETBAS", n88::kBasic | n88::kEncrypted, {3}, 1, pattern(256, 5));
    return d.bytes("BASIC");
}

// fm7.d88: an F-BASIC disk of a tokenized program and one saved in ASCII.
Bytes fm7_image() {
    FBasicDisk d;
    d.file("PROG    ", d88::fs::fbasic::kBasic, 0x00, {0}, 1, pattern(200, 6));
    d.file("LIST    ", d88::fs::fbasic::kBasic, d88::fs::fbasic::kAscii, {1}, 1,
           text("10 PRINT \"\xB1\"\r\n\x1A"));
    return d.bytes("FM7");
}

// x1.d88: a Hu-BASIC disk of a tokenized program, dated, and one saved in ASCII.
Bytes x1_image() {
    namespace hu = d88::fs::hubasic;
    HuBasicDisk d;
    d.file("PROG         BAS", hu::kBasic, {2}, 1, pattern(200, 6), -1, 0, 0,
           {0x86, 0x03, 0x15, 0x21, 0x30, 0x00});
    d.file("LIST         ASC", hu::kAscii | hu::kProtected, {3}, 1, text("10 PRINT \"\xB1\"\r\n"));
    return d.bytes("X1");
}

const Bytes kHello = text("hello, disk\n");
const Bytes kBig = pattern(100 * 1024, 7);

void fill(const TempDir& dir) {
    write_file(dir / "n88.d88", n88_image());
    write_file(dir / "fat.d88", fat_image());
    write_file(dir / "loop.d88", loop_image());
    write_file(dir / "basic.d88", basic_image());
    write_file(dir / "fm7.d88", fm7_image());
    write_file(dir / "x1.d88", x1_image());
    write_file(dir / "hello.bas", text(kListing));
    write_file(dir / "hello.txt", kHello);
    write_file(dir / "big.bin", kBig);
    write_file(dir / "huge.bin", Bytes(400 * 1024, 1));
}

// An image changed as the library changes it, laid out by the writer: what a change
// in place writes of an image in the standard layout, as these are.
Bytes changed(const Bytes& image, int index, const std::function<void(d88_disk*)>& change) {
    Image read(image);
    change(read.disk(index));
    uint8_t* block = nullptr;
    int32_t size = 0;
    EXPECT_EQ(write_d88_image_to_buffer(&read.image, &block, &size), 0);
    Bytes out(block, block + size);
    free_d88_buffer(block);
    return out;
}

void put_file(d88_disk* disk, const char* name, const Bytes& data, int32_t kind = D88_FS_KIND_DATA,
              const d88_fs_time& time = {}) {
    d88_fs_write_options options{};
    options.kind = kind;
    options.replace = 1;
    options.time = time;
    EXPECT_EQ(write_d88_fs_file(disk, name, data.data(), static_cast<int32_t>(data.size()), &options), 0);
}

// The moment hello.txt is given, and the date FAT12 keeps of it, in local time as the
// command takes it.
constexpr std::time_t kWritten = 1700000000;  // 2023-11-14 22:13:20 UTC
d88_fs_time local(std::time_t when) {
    std::tm tm{};
#ifdef _WIN32
    localtime_s(&tm, &when);
#else
    localtime_r(&when, &tm);
#endif
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

void date_files(const TempDir& dir) {
    const auto at = std::chrono::file_clock::from_sys(std::chrono::system_clock::from_time_t(kWritten));
    for (const char* name : {"hello.txt", "big.bin"})
        std::filesystem::last_write_time(native(dir / name), at);
}

// The usage, as d88 --help prints it, which a refused command line ends with.
const Lines& usage() {
    static const Lines printed = [] {
        TempDir dir;
        return lines(run_program(D88_COMMAND_PATH, {"--help"}, dir.path()).out);
    }();
    return printed;
}

// What a disk of an image holds, listed: each entry's name and kind, for the rows that
// write what the clock dates.
Lines listed(const Bytes& image, int index, const char* folder = "") {
    Image read(image);
    d88_fs_entry* entries = nullptr;
    const int count = list_d88_fs_folder(read.disk(index), folder, &entries);
    Lines out;
    for (int i = 0; i < count; ++i)
        out.push_back(std::string(entries[i].name) + (entries[i].type ? " folder" : ""));
    free_d88_memory(entries);
    d88_fs_info info{};
    detect_d88_fs(read.disk(index), &info);
    out.push_back(get_d88_fs_type_info(info.type)->name);
    return out;
}

// A run in a folder that fill() made: its lines on standard output and on standard
// error (with usage, the usage after them), its exit status, and the file it writes or
// changes: its bytes, or, where the clock dates what it writes, what it lists.
struct FsCase {
    const char* name;
    std::vector<std::string> args;
    Lines out, err;
    int status;
    std::string written = "";  // the file that the run writes or changes, if any
    std::function<Bytes()> bytes = {};
    Input input = {};
    bool with_usage = false;
    std::function<void(const Bytes&)> holds = {};
    std::function<void(const TempDir&)> setup = {};  // changes to the folder before the run
};

std::ostream& operator<<(std::ostream& os, const FsCase& c) { return os << c.name; }

class FsVerbs : public testing::TestWithParam<FsCase> {};

TEST_P(FsVerbs, PrintExactlyAndWriteOnlyWhatTheyShould) {
    const FsCase& c = GetParam();
    TempDir dir;
    fill(dir);
    date_files(dir);
    if (c.setup) c.setup(dir);
    const std::map<std::string, Bytes> before = contents_of(dir);
    const Outcome o = run_program(D88_COMMAND_PATH, c.args, dir.path(), c.input);
    if (c.written == "-")
        EXPECT_TRUE(Bytes(o.out.begin(), o.out.end()) == c.bytes()) << "standard output holds the file alone";
    else
        EXPECT_EQ(lines(o.out), c.out);
    Lines err = c.err;
    if (c.with_usage) err.insert(err.end(), usage().begin(), usage().end());
    EXPECT_EQ(lines(o.err), err);
    EXPECT_EQ(o.status, c.status);
    expect_only_written(dir, before, c.written, [&](const Bytes& bytes) {
        if (c.holds)
            c.holds(bytes);
        else
            EXPECT_TRUE(bytes == c.bytes()) << c.written << " does not hold what was written";
    });
}

const std::string kNoFileSystem =
    "no file system: [BLANK           ]: no N88-BASIC FAT at 12/01/0E, 28/00/0E, 23/00/18; no BPB at "
    "00/00/01 (58853-byte sectors, track 0 has 256) and no media byte at 00/00/02; no F-BASIC ID at 00/00/03 "
    "with its FAT at 01/00/01; no Hu-BASIC FAT at 00/00/0F with clusters 0 and 1 taken";

const FsCase kCases[] = {
    // ls
    {"Ls", {"ls", "n88.d88", "0"}, {"hello.bas", "PROG.BAS", "ｹﾞｰﾑ.BIN"}, {}, 0},
    {"LsLong",
     {"ls", "-l", "n88.d88", "0"},
     {"name       kind    attributes  flags      bytes  date  cluster  clusters",
      "hello.bas  ascii   0x00        -          18     -     0        1",
      "PROG.BAS   basic   0x80        -          512    -     1        1",
      "ｹﾞｰﾑ.BIN   binary  0x11        protected  256    -     2        1",
      "n88-2d: 3 entries, 317440 bytes free"},
     {},
     0},
    {"LsFolderOfFat12",
     {"ls", "-l", "fat.d88", "0", "games"},
     {"name      kind  attributes  flags    bytes  date                 cluster  clusters",
      "SAVE.DAT  data  0x20        archive  10     2025-01-01 12:00:00  5        1",
      "fat12: 1 entry, 726016 bytes free"},
     {},
     0},
    {"LsJson",
     {"ls", "--json", "fat.d88", "0"},
     {"{",
      "  \"path\": \"fat.d88\",",
      "  \"ok\": true,",
      "  \"messages\": [],",
      "  \"index\": 0,",
      "  \"file_system\": {",
      "    \"name\": \"fat12\",",
      "    \"description\": \"MS-DOS FAT12\",",
      "    \"evidence\": \"BPB at 00/00/01: 512-byte sectors, 2 a cluster, 2 FATs of 3, 112 root entries, "
      "1440 "
      "sectors, media 0xF9\",",
      "    \"sector_size\": 512,",
      "    \"cluster_size\": 1024,",
      "    \"clusters\": 713,",
      "    \"free_clusters\": 709,",
      "    \"free_bytes\": 726016,",
      "    \"fat_copies\": 2,",
      "    \"root_entries\": 112",
      "  },",
      "  \"folder\": \"\",",
      "  \"entries\": [",
      "    {",
      "      \"name\": \"README.TXT\",",
      "      \"name_bytes\": \"524541444D452020545854\",",
      "      \"type\": \"file\",",
      "      \"kind\": \"data\",",
      "      \"attributes\": 32,",
      "      \"flags\": [",
      "        \"archive\"",
      "      ],",
      "      \"size\": 1500,",
      "      \"date\": \"2025-01-01 12:00:00\",",
      "      \"first_cluster\": 2,",
      "      \"clusters\": 2,",
      "      \"load_address\": null,",
      "      \"exec_address\": null",
      "    },",
      "    {",
      "      \"name\": \"GAMES\",",
      "      \"name_bytes\": \"47414D4553202020202020\",",
      "      \"type\": \"folder\",",
      "      \"kind\": \"folder\",",
      "      \"attributes\": 16,",
      "      \"flags\": [],",
      "      \"size\": 0,",
      "      \"date\": \"2025-01-01 12:00:00\",",
      "      \"first_cluster\": 4,",
      "      \"clusters\": 1,",
      "      \"load_address\": null,",
      "      \"exec_address\": null",
      "    }",
      "  ]",
      "}"},
     {},
     0},
    {"LsADiskOfNoFileSystem",
     {"ls", "n88.d88", "1"},
     {},
     {kNoFileSystem, "list folder error '/'", "ERROR: list '/' on disk 1 of 'n88.d88'"},
     1},
    {"LsAFolderOfN88",
     {"ls", "n88.d88", "0", "SUB"},
     {},
     {"not found: [GAMES] n88-2d: 'SUB': it has no folders", "list folder error 'SUB'",
      "ERROR: list 'SUB' on disk 0 of 'n88.d88'"},
     1},
    {"LsNoSuchDisk", {"ls", "n88.d88", "2"}, {}, {"ERROR: illegal INDEX '2'; 'n88.d88' holds 2 disks"}, 1},
    {"LsWithAnOptionOfAnotherVerb",
     {"ls", "--all", "n88.d88", "0"},
     {},
     {"ERROR: unknown option '--all' for d88 ls"},
     2,
     "",
     {},
     {},
     true},
    // get
    {"GetToStandardOutput",
     {"get", "n88.d88", "0", "HELLO.BAS", "-"},
     {},
     {"completed!"},
     0,
     "-",
     [] { return text("10 PRINT \"HELLO\"\r\n"); }},
    {"GetToItsOwnName",
     {"get", "n88.d88", "0", "ｹﾞｰﾑ.BIN"},
     {},
     {"completed!"},
     0,
     "ｹﾞｰﾑ.BIN",
     [] { return pattern(256, 2); }},
    {"GetOverAFileAnsweredNo",
     {"get", "n88.d88", "0", "PROG.BAS", "hello.txt"},
     {},
     {"already exists 'hello.txt'", "overwrite ? (Y or N): aborted!"},
     1,
     "",
     {},
     {Stdin::pipe, "n\n"}},
    {"GetFromAFolder",
     {"get", "fat.d88", "0", "GAMES/SAVE.DAT", "save.dat"},
     {},
     {"completed!"},
     0,
     "save.dat",
     [] { return text("0123456789"); }},
    {"GetAFolder",
     {"get", "fat.d88", "0", "GAMES"},
     {},
     {"ERROR: 'GAMES' on disk 0 of 'fat.d88' is a folder, no file; get --all takes a folder"},
     1},
    {"GetNoSuchFile",
     {"get", "n88.d88", "0", "NONE.BAS"},
     {},
     {"not found: [GAMES] n88-2d: 'NONE.BAS'", "ERROR: get 'NONE.BAS' on disk 0 of 'n88.d88'"},
     1},
    {"GetAChainThatLoops",
     {"get", "loop.d88", "0", "LOOP.BAS"},
     {},
     {"illegal data: [LOOP] n88-2d: 'LOOP.BAS' chain meets cluster 5 again after 2 clusters",
      "read file error 'LOOP.BAS'", "ERROR: read 'LOOP.BAS' on disk 0 of 'loop.d88'"},
     1},
    // get --text
    {"GetTextOfABasicProgram",
     {"get", "--text", "basic.d88", "0", "HELLO.BAS", "-"},
     {"10 PRINT \"ｹﾞｰﾑ\"", "20 GOTO 10", "30 END"},
     {"completed!"},
     0},
    {"GetTextWithCrlfToItsOwnName",
     {"get", "--text", "--crlf", "basic.d88", "0", "HELLO.BAS"},
     {},
     {"completed!"},
     0,
     "HELLO.BAS.txt",
     [] { return text("10 PRINT \"ｹﾞｰﾑ\"\r\n20 GOTO 10\r\n30 END\r\n"); }},
    {"GetTextOfAnAsciiFile",
     {"get", "--text", "basic.d88", "0", "NOTE.TXT", "-"},
     {"10 PRINT \"ｹﾞ\"", "20 END"},
     {"completed!"},
     0},
    {"GetTextOfMachineCode",
     {"get", "--text", "basic.d88", "0", "CODE.BIN", "-"},
     {},
     {"ERROR: 'CODE.BIN' on disk 0 of 'basic.d88' is machine code, no text; get without --text takes its "
      "bytes"},
     1},
    {"GetTextOfData",
     {"get", "--text", "fat.d88", "0", "README.TXT", "-"},
     {},
     {"ERROR: 'README.TXT' on disk 0 of 'fat.d88' holds data, no text; get without --text takes its bytes"},
     1},
    {"GetTextOfAnEncryptedProgram",
     {"get", "--text", "basic.d88", "0", "SECRET.BAS", "-"},
     {},
     {"illegal data: BASIC program saved encrypted (SAVE ,P), whose scrambling is not published",
      "ERROR: list 'SECRET.BAS' on disk 0 of 'basic.d88'"},
     1},
    {"GetTextOfAnFBasicProgram",
     {"get", "--text", "fm7.d88", "0", "PROG", "-"},
     {},
     {"ERROR: 'PROG' on disk 0 of 'fm7.d88' is a BASIC program of f-basic, whose tokens d88 does not know; "
      "get "
      "without --text takes its bytes"},
     1},
    {"GetTextOfAnFBasicProgramSavedInAscii",
     {"get", "--text", "fm7.d88", "0", "LIST", "-"},
     {"10 PRINT \"ｱ\""},
     {"completed!"},
     0},
    {"GetTextOfAHuBasicProgram",
     {"get", "--text", "x1.d88", "0", "PROG.BAS", "-"},
     {},
     {"ERROR: 'PROG.BAS' on disk 0 of 'x1.d88' is a BASIC program of hu-basic, whose tokens d88 does not "
      "know; "
      "get without --text takes its bytes"},
     1},
    {"GetTextOfAHuBasicProgramSavedInAscii",
     {"get", "--text", "x1.d88", "0", "list.asc", "-"},
     {"10 PRINT \"ｱ\""},
     {"completed!"},
     0},
    {"LsLongOfHuBasic",
     {"ls", "-l", "x1.d88", "0"},
     {"name      kind   attributes  flags      bytes  date                 cluster  clusters",
      "PROG.BAS  basic  0x02        -          200    1986-03-15 21:30:00  2        1",
      "LIST.ASC  ascii  0x44        protected  14     -                    3        1",
      "hu-basic: 2 entries, 311296 bytes free"},
     {},
     0},
    {"PutOnHuBasic",
     {"put", "--kind", "binary", "x1.d88", "0", "hello.txt", "GAME.BIN"},
     {},
     {"completed!"},
     0,
     "x1.d88",
     {},
     {},
     false,
     [](const Bytes& b) {
         EXPECT_EQ(listed(b, 0), (Lines{"PROG.BAS", "LIST.ASC", "GAME.BIN", "hu-basic"}));
         Image read(b);
         uint8_t* data = nullptr;
         int32_t size = 0;
         ASSERT_EQ(read_d88_fs_file(read.disk(0), "GAME.BIN", &data, &size), 0);
         EXPECT_EQ(Bytes(data, data + size), kHello);
         free_d88_buffer(data);
     }},
    {"LsLongOfFBasic",
     {"ls", "-l", "fm7.d88", "0"},
     {"name  kind   attributes  flags  bytes  date  cluster  clusters",
      "PROG  basic  0x00        -      256    -     0        1",
      "LIST  ascii  0x00        -      14     -     1        1", "f-basic: 2 entries, 307200 bytes free"},
     {},
     0},
    {"GetCrlfWithoutText",
     {"get", "--crlf", "basic.d88", "0", "HELLO.BAS"},
     {},
     {"ERROR: --crlf goes with --text"},
     2,
     "",
     {},
     {},
     true},
    {"GetTextOfAll",
     {"get", "--all", "--text", "basic.d88", "0", "out"},
     {},
     {"ERROR: d88 get --all takes no --text"},
     2,
     "",
     {},
     {},
     true},
    {"PutWithTextOfGet",
     {"put", "--text", "n88.d88", "0", "hello.bas"},
     {},
     {"ERROR: unknown option '--text' for d88 put"},
     2,
     "",
     {},
     {},
     true},
    // put --basic
    {"PutBasicWithoutItsTxt",
     {"put", "--basic", "n88.d88", "0", "prg.txt"},
     {},
     {"completed!"},
     0,
     "n88.d88",
     [] {
         return changed(n88_image(), 0, [](d88_disk* d) { put_file(d, "prg", kProgram, D88_FS_KIND_BASIC); });
     },
     {},
     false,
     {},
     [](const TempDir& dir) { write_file(dir / "prg.txt", text(kListing)); }},
    {"PutBasicAsAnAsciiSave",
     {"put", "--basic", "--kind", "ascii", "n88.d88", "0", "hello.bas", "HELLO.ASC"},
     {},
     {"completed!"},
     0,
     "n88.d88",
     [] {
         return changed(n88_image(), 0, [](d88_disk* d) {
             put_file(d, "HELLO.ASC", text("10 PRINT \"\xB9\xDE\xB0\xD1\"\r\n20 GOTO 10\r\n30 END\r\n\x1A"),
                      D88_FS_KIND_ASCII);
         });
     }},
    {"PutBasicOfABadListing",
     {"put", "--basic", "n88.d88", "0", "hello.txt", "BAD.BAS"},
     {},
     {"illegal data: BASIC text line 1 has no line number", "ERROR: put --basic 'hello.txt'"},
     1},
    {"PutBasicOnFat12",
     {"put", "--basic", "fat.d88", "0", "hello.bas"},
     {},
     {"ERROR: put --basic 'hello.bas': d88 knows no BASIC tokens of fat12; --kind ascii stores the text as "
      "it "
      "is"},
     1},
    {"PutBasicOnFBasic",
     {"put", "--basic", "fm7.d88", "0", "hello.bas", "NEW"},
     {},
     {"ERROR: put --basic 'hello.bas': d88 knows no BASIC tokens of f-basic; --kind ascii stores the text as "
      "it "
      "is"},
     1},
    {"PutBasicAsMachineCode",
     {"put", "--basic", "--kind", "binary", "n88.d88", "0", "hello.bas"},
     {},
     {"ERROR: put --basic stores a BASIC program, or with --kind ascii its text"},
     2,
     "",
     {},
     {},
     true},
    // put
    {"PutInPlace",
     {"put", "n88.d88", "0", "hello.txt"},
     {},
     {"completed!"},
     0,
     "n88.d88",
     [] { return changed(n88_image(), 0, [](d88_disk* d) { put_file(d, "hello.txt", kHello); }); }},
    {"PutAsANameAndKind",
     {"put", "--kind", "ascii", "n88.d88", "0", "hello.txt", "NOTE.TXT"},
     {},
     {"completed!"},
     0,
     "n88.d88",
     [] {
         return changed(n88_image(), 0,
                        [](d88_disk* d) { put_file(d, "NOTE.TXT", kHello, D88_FS_KIND_ASCII); });
     }},
    {"PutToOut",
     {"put", "-o", "out.d88", "fat.d88", "0", "big.bin", "GAMES/BIG.BIN"},
     {},
     {"completed!"},
     0,
     "out.d88",
     [] {
         return changed(fat_image(), 0,
                        [](d88_disk* d) { put_file(d, "GAMES/BIG.BIN", kBig, 0, local(kWritten)); });
     }},
    {"PutOverAFileAnsweredYes",
     {"put", "n88.d88", "0", "hello.txt", "PROG.BAS"},
     {},
     {"already exists 'PROG.BAS' on disk 0 of 'n88.d88'", "overwrite ? (Y or N): completed!"},
     0,
     "n88.d88",
     [] { return changed(n88_image(), 0, [](d88_disk* d) { put_file(d, "PROG.BAS", kHello); }); },
     {Stdin::pipe, "y\n"}},
    {"PutOverAFileAnsweredNo",
     {"put", "n88.d88", "0", "hello.txt", "PROG.BAS"},
     {},
     {"already exists 'PROG.BAS' on disk 0 of 'n88.d88'", "overwrite ? (Y or N): aborted!"},
     1,
     "",
     {},
     {Stdin::pipe, "n\n"}},
    {"PutOverAFileWithOverwrite",
     {"put", "--overwrite", "n88.d88", "0", "hello.txt", "prog.bas"},
     {},
     {"completed!"},
     0,
     "n88.d88",
     [] { return changed(n88_image(), 0, [](d88_disk* d) { put_file(d, "prog.bas", kHello); }); }},
    {"PutFromStandardInput",
     {"put", "n88.d88", "0", "-", "IN.BIN"},
     {},
     {"completed!"},
     0,
     "n88.d88",
     [] { return changed(n88_image(), 0, [](d88_disk* d) { put_file(d, "IN.BIN", text("piped")); }); },
     {Stdin::pipe, "piped"}},
    {"PutFromStandardInputWithoutAName",
     {"put", "n88.d88", "0", "-"},
     {},
     {"ERROR: standard input needs a NAME to put it as"},
     2,
     "",
     {},
     {},
     true},
    {"PutOnAFullDisk",
     {"put", "n88.d88", "0", "huge.bin"},
     {},
     {"full: [GAMES] n88-2d: 'huge.bin' needs 200 clusters, 155 are free", "write file error 'huge.bin'",
      "ERROR: put 'huge.bin' on disk 0 of 'n88.d88'"},
     1},
    {"PutANameTooLong",
     {"put", "n88.d88", "0", "hello.txt", "LONGNAME.TXT"},
     {},
     {"illegal name: [GAMES] n88-2d: 'LONGNAME.TXT' has 8 bytes of name in Shift-JIS, which holds 6",
      "write file error 'LONGNAME.TXT'", "ERROR: put 'LONGNAME.TXT' on disk 0 of 'n88.d88'"},
     1},
    {"PutAnUnknownKind",
     {"put", "--kind", "text", "n88.d88", "0", "hello.txt"},
     {},
     {"ERROR: illegal --kind 'text'; ascii, basic or binary"},
     2,
     "",
     {},
     {},
     true},
    {"PutNoSuchFile",
     {"put", "n88.d88", "0", "none.txt"},
     {},
     {"open error 'none.txt'", "ERROR: read 'none.txt': " + std::system_category().message(kNoSuchFile)},
     1},
    // A change in place keeps the rules of protect and rename.
    {"PutIntoAFileWithAnotherHardLink",
     {"put", "n88.d88", "0", "hello.txt"},
     {},
     {"ERROR: 'n88.d88' has other hard links, which would keep the old bytes; give -o OUT, or --overwrite "
      "to change this name alone"},
     1,
     "",
     {},
     {},
     false,
     {},
     [](const TempDir& dir) {
         std::filesystem::create_hard_link(native(dir / "n88.d88"), native(dir / "also.d88"));
     }},
    {"PutIntoStandardInput",
     {"put", "-", "0", "hello.txt"},
     {},
     {"ERROR: standard input cannot be changed in place; give -o OUT"},
     2,
     "",
     {},
     {},
     true},
    // rm, mkdir, format
    {"Rm",
     {"rm", "n88.d88", "0", "PROG.BAS"},
     {},
     {"completed!"},
     0,
     "n88.d88",
     [] {
         return changed(n88_image(), 0, [](d88_disk* d) { EXPECT_EQ(delete_d88_fs_file(d, "PROG.BAS"), 0); });
     }},
    {"RmNoSuchFile",
     {"rm", "fat.d88", "0", "GAMES/NONE"},
     {},
     {"not found: [DOS] fat12: 'GAMES/NONE'", "delete file error 'GAMES/NONE'",
      "ERROR: rm 'GAMES/NONE' on disk 0 of 'fat.d88'"},
     1},
    {"Mkdir",
     {"mkdir", "-o", "out.d88", "fat.d88", "0", "NEW"},
     {},
     {"completed!"},
     0,
     "out.d88",
     {},
     {},
     false,
     [](const Bytes& b) {
         EXPECT_EQ(listed(b, 0), (Lines{"README.TXT", "GAMES folder", "NEW folder", "fat12"}));
     }},
    {"MkdirOnN88",
     {"mkdir", "n88.d88", "0", "NEW"},
     {},
     {"illegal request: [GAMES] n88-2d: 'NEW': it has no folders", "make folder error 'NEW'",
      "ERROR: mkdir 'NEW' on disk 0 of 'n88.d88'"},
     1},
    {"FormatABlankDisk",
     {"format", "n88.d88", "1", "n88"},
     {},
     {"completed!"},
     0,
     "n88.d88",
     [] {
         return changed(n88_image(), 1, [](d88_disk* d) { EXPECT_EQ(format_d88_fs(d, "n88", nullptr), 1); });
     }},
    {"FormatADiskOfFilesAnsweredNo",
     {"format", "n88.d88", "0", "n88-2d"},
     {},
     {"disk 0 [GAMES] holds n88-2d with 3 entries", "format ? (Y or N): aborted!"},
     1,
     "",
     {},
     {Stdin::pipe, "n\n"}},
    {"FormatAnUnknownSystem",
     {"format", "n88.d88", "1", "cpm"},
     {},
     {"ERROR: illegal file system 'cpm'; n88, n88-2d, n88-2dd, n88-2hd, fat12, f-basic or hu-basic"},
     2,
     "",
     {},
     {},
     true},
    {"FormatADiskOfFilesWithOverwrite",
     {"format", "--overwrite", "fat.d88", "0", "fat12"},
     {},
     {"completed!"},
     0,
     "fat.d88",
     {},
     {},
     false,
     [](const Bytes& b) { EXPECT_EQ(listed(b, 0), Lines{"fat12"}); }},
    {"FormatAGeometryItDoesNotFit",
     {"format", "n88.d88", "1", "fat12"},
     {},
     {"illegal data: [BLANK           ] track 0 holds 16 sectors of 256 bytes, fat12 360 KB has 9 of 512",
      "format error [BLANK           ]", "ERROR: format as 'fat12' on disk 1 of 'n88.d88'"},
     1},
    {"CreateWithAFileSystem",
     {"create", "--fs", "fat12", "2hd", "new.d88", "NEW"},
     {},
     {"completed!"},
     0,
     "new.d88",
     {},
     {},
     false,
     [](const Bytes& b) { EXPECT_EQ(listed(b, 0), Lines{"fat12"}); }},
    {"CreateWithAFileSystemItCannotHold",
     {"create", "--fs", "n88", "2dd", "new.d88"},
     {},
     {"illegal data: [                ] track 0 holds 8 sectors of 512 bytes, n88-2dd has 16 of 256",
      "format error [                ]", "ERROR: a disk of type 2dd cannot hold 'n88'"},
     1},
    // check
    {"CheckNamesTheFaultsUnderTheirDisk",
     {"check", "n88.d88", "loop.d88", "fat.d88"},
     {"n88.d88: 2 disks, ok", "loop.d88: 1 disk, file system faults",
      "  disk 0: fault: [LOOP] n88-2d: 'LOOP.BAS' chain meets cluster 5 again after 2 clusters",
      "fat.d88: 1 disk, ok", "3 images: 2 ok, 0 invalid, 1 with file system faults"},
     {},
     1},
};

INSTANTIATE_TEST_SUITE_P(Files, FsVerbs, testing::ValuesIn(kCases), RowName());

// get --all writes each file into OUT and each folder as a folder of OUT, names that a
// file name here cannot hold with _ for the character, and says once how many.
TEST(GetAll, EveryFileIntoAFolder) {
    TempDir dir;
    fill(dir);
    Image image(fat_image());
    ASSERT_EQ(make_d88_fs_folder(image.disk(), "GAMES/DEEP", nullptr), 0);
    put_file(image.disk(), "GAMES/DEEP/X.BIN", {});
    uint8_t* block = nullptr;
    int32_t size = 0;
    ASSERT_EQ(write_d88_image_to_buffer(&image.image, &block, &size), 0);
    write_file(dir / "more.d88", Bytes(block, block + size));
    free_d88_buffer(block);
    const Outcome o = run_program(D88_COMMAND_PATH, {"get", "--all", "more.d88", "0", "out"}, dir.path());
    EXPECT_EQ(lines(o.out), Lines{});
    EXPECT_EQ(lines(o.err), (Lines{"3 files written into 'out'", "completed!"}));
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(files_in(dir / "out"), (std::set<std::string>{"README.TXT", "GAMES"}));
    EXPECT_EQ(files_in(dir / "out/GAMES"), (std::set<std::string>{"SAVE.DAT", "DEEP"}));
    EXPECT_TRUE(read_file(dir / "out/README.TXT") == pattern(1500, 3));
    EXPECT_TRUE(read_file(dir / "out/GAMES/SAVE.DAT") == text("0123456789"));
    EXPECT_TRUE(read_file(dir / "out/GAMES/DEEP/X.BIN").empty());
    // Again: each file there is asked about, and kept on no.
    const Outcome again = run_program(D88_COMMAND_PATH, {"get", "--all", "more.d88", "0", "out"}, dir.path(),
                                      {Stdin::pipe, "n\nn\nn\n"});
    EXPECT_EQ(again.status, 1);
    EXPECT_EQ(lines(again.err),
              (Lines{"already exists 'out/README.TXT'", "overwrite ? (Y or N): aborted!",
                     "already exists 'out/GAMES/SAVE.DAT'", "overwrite ? (Y or N): aborted!",
                     "already exists 'out/GAMES/DEEP/X.BIN'", "overwrite ? (Y or N): aborted!"}));
    // N88-BASIC names may hold what a file name here may not.
    write_file(dir / "odd.d88",
               N88Disk(k2D).file("A*B?  BIN", n88::kBinary, {3}, 1, text("odd")).bytes("ODD"));
    const Outcome odd = run_program(D88_COMMAND_PATH, {"get", "--all", "odd.d88", "0", "odd"}, dir.path());
    EXPECT_EQ(odd.status, 0) << odd.err;
    EXPECT_EQ(files_in(dir / "odd"), std::set<std::string>{"A_B_.BIN"});
}

// ---------------------------------------------------------------------------
// mtools, the oracle of FAT12: what d88 writes, mtools reads, and what mtools writes,
// d88 reads, with the same names, sizes and dates, byte for byte. mdir lists an image
// of the disk's raw sectors.

#define D88_NEEDS_MTOOLS()                                                                    \
    do {                                                                                      \
        if (d88test::kWindows) GTEST_SKIP() << d88test::kOnlyPosix << "mtools here";          \
        for (const char* tool : {"mdir", "mcopy", "mformat", "minfo", "mmd"})                 \
            if (d88test::find_program(tool).empty())                                          \
                D88_MISSING(std::string(tool) + " is not installed (Debian package mtools)"); \
    } while (0)

// mtools run with no configuration of the user's, and without its geometry checks,
// which know PC floppies only.
Outcome mtool(const std::string& tool, std::vector<std::string> args, const TempDir& dir,
              const Input& input = {}) {
    args.insert(args.begin(), {"MTOOLSRC=/dev/null", "MTOOLS_SKIP_CHECK=1", find_program(tool)});
    return run_program(find_program("env"), args, dir.path(), input);
}

// The entries that mdir lists of a folder: NAME.EXT SIZE YYYY-MM-DD HH:MM, or NAME
// <DIR> for a folder ("." and ".." left out).
Lines mdir(const std::string& image, const std::string& folder, const TempDir& dir) {
    const Outcome o = mtool("mdir", {"-i", image, "::" + folder}, dir);
    EXPECT_EQ(o.status, 0) << o.err;
    Lines entries;
    for (const std::string& line : lines(o.out)) {
        std::vector<std::string> words;
        for (size_t at = 0; at < line.size();) {
            const size_t start = line.find_first_not_of(' ', at);
            if (start == std::string::npos) break;
            const size_t end = line.find(' ', start);
            words.push_back(line.substr(start, end - start));
            at = end == std::string::npos ? line.size() : end;
        }
        // An entry's line has its date in the third word (a folder) or the fourth.
        auto date = [&](size_t i) { return words.size() > i && words[i].size() == 10 && words[i][4] == '-'; };
        if (date(2) && words[1] == "<DIR>" && words[0] != "." && words[0] != "..")
            entries.push_back(words[0] + " <DIR>");
        else if (date(3) && words.size() >= 5)  // its hour without a leading 0
            entries.push_back(words[0] + "." + words[1] + " " + words[2] + " " + words[3] + " " +
                              (words[4].size() == 4 ? "0" : "") + words[4]);
    }
    return entries;
}

// The same from d88 ls -l, seconds left out.
Lines d88_listing(const std::string& image, const std::string& folder, const TempDir& dir) {
    const Outcome plain = run_program(D88_COMMAND_PATH, {"ls", "-l", image, "0", folder}, dir.path());
    EXPECT_EQ(plain.status, 0) << plain.err;
    Lines entries;
    const Lines rows = lines(plain.out);
    for (size_t i = 1; i + 1 < rows.size(); ++i) {
        std::vector<std::string> words;
        for (size_t at = 0; at < rows[i].size();) {
            const size_t start = rows[i].find_first_not_of(' ', at);
            if (start == std::string::npos) break;
            const size_t end = rows[i].find("  ", start);
            words.push_back(rows[i].substr(start, end - start));
            at = end == std::string::npos ? rows[i].size() : end;
        }
        // name, kind, attributes, flags, bytes, date, cluster, clusters
        if (words.size() < 8 || words[1] == "label") continue;
        entries.push_back(words[1] == "folder" ? words[0] + " <DIR>"
                                               : words[0] + " " + words[4] + " " + words[5].substr(0, 16));
    }
    return entries;
}

struct Geometry {
    const char* name;
    const char* type;                  // d88's
    std::vector<std::string> mformat;  // mformat's figures for it
    size_t raw_size;
};

std::ostream& operator<<(std::ostream& os, const Geometry& g) { return os << g.name; }

const Geometry kGeometries[] = {
    {"Disk640KB", "2dd", {"-t", "80", "-h", "2", "-s", "8"}, 655360},
    {"Disk720KB", "2dd9", {"-f", "720"}, 737280},
    {"Pc98Disk1232KB",
     "2hd",
     {"-T", "1232", "-h", "2", "-s", "8", "-S", "3", "-M", "1024", "-c", "1", "-r", "6", "-L", "2", "-m",
      "0xfe"},
     1261568},
    {"Disk1200KB", "2hc", {"-f", "1200"}, 1228800},
    {"Disk1440KB", "2hd18", {"-f", "1440"}, 1474560},
};

class Mtools : public testing::TestWithParam<Geometry> {};

// Files of every size that matters, in the root folder and in a folder, dated by the
// files they came from.
const std::vector<std::pair<std::string, Bytes>> kFiles = {{"EMPTY.TXT", {}},
                                                           {"ONE.BIN", {0x5A}},
                                                           {"SECTOR.BIN", pattern(512, 8)},
                                                           {"BIG.DAT", pattern(100 * 1024, 9)}};

void write_dated(const TempDir& dir, const std::string& name, const Bytes& bytes, std::time_t when) {
    write_file(dir / name, bytes);
    std::filesystem::last_write_time(
        native(dir / name), std::chrono::file_clock::from_sys(std::chrono::system_clock::from_time_t(when)));
}

TEST_P(Mtools, ReadWhatD88Writes) {
    D88_NEEDS_MTOOLS();
    const Geometry& g = GetParam();
    TempDir dir;
    auto d88 = [&](const std::vector<std::string>& args) {
        const Outcome o = run_program(D88_COMMAND_PATH, args, dir.path());
        EXPECT_EQ(o.status, 0) << testing::PrintToString(args) << o.err;
    };
    d88({"create", "--fs", "fat12", g.type, "disk.d88", "MTOOLS"});
    d88({"export", "disk.d88", "0", "empty.img"});
    EXPECT_EQ(mdir("empty.img", "", dir), Lines{}) << "a disk just formatted lists empty";
    const Outcome info = mtool("minfo", {"-i", "empty.img", "::"}, dir);
    EXPECT_EQ(info.status, 0) << info.err;
    const Lines said = lines(info.out);
    EXPECT_NE(std::find(said.begin(), said.end(), "disk type=\"FAT12   \""), said.end()) << info.out;
    d88({"mkdir", "disk.d88", "0", "SUB"});
    std::time_t when = 1600000000;
    for (const auto& [name, bytes] : kFiles) {
        write_dated(dir, name, bytes, when += 86461);
        d88({"put", "disk.d88", "0", name});
        d88({"put", "disk.d88", "0", name, "SUB/" + name});
    }
    d88({"export", "disk.d88", "0", "disk.img"});
    EXPECT_EQ(mdir("disk.img", "", dir), d88_listing("disk.d88", "", dir));
    EXPECT_EQ(mdir("disk.img", "SUB", dir), d88_listing("disk.d88", "SUB", dir));
    EXPECT_EQ(mdir("disk.img", "", dir).size(), 5u);
    // Every file at once, the folder's too, into a folder that is there.
    std::filesystem::create_directory(native(dir / "out"));
    const Outcome copied = mtool("mcopy", {"-s", "-n", "-i", "disk.img", "::*", "out"}, dir);
    ASSERT_EQ(copied.status, 0) << copied.err;
    for (const auto& [name, bytes] : kFiles) {
        EXPECT_TRUE(read_file(dir / ("out/" + name)) == bytes) << name;
        EXPECT_TRUE(read_file(dir / ("out/SUB/" + name)) == bytes) << "SUB/" << name;
    }
}

TEST_P(Mtools, D88ReadsWhatMtoolsWrites) {
    D88_NEEDS_MTOOLS();
    const Geometry& g = GetParam();
    TempDir dir;
    write_file(dir / "disk.img", Bytes(g.raw_size, 0));
    std::vector<std::string> format = {"-i", "disk.img"};
    format.insert(format.end(), g.mformat.begin(), g.mformat.end());
    format.push_back("::");
    Outcome o = mtool("mformat", format, dir);
    ASSERT_EQ(o.status, 0) << o.err;
    ASSERT_EQ(mtool("mmd", {"-i", "disk.img", "::SUB"}, dir).status, 0);
    std::time_t when = 1500000000;
    std::vector<std::string> copy = {"-m", "-i", "disk.img"};
    for (const auto& [name, bytes] : kFiles) {
        write_dated(dir, name, bytes, when += 90061);
        copy.push_back(name);
    }
    std::vector<std::string> into_sub = copy;
    into_sub.push_back("::SUB");
    // And a long name, which mtools keeps in entries of its own before the short one.
    write_dated(dir, "Mixed.Case", text("mixed"), when);
    copy.push_back("Mixed.Case");
    copy.push_back("::");
    ASSERT_EQ(mtool("mcopy", copy, dir).status, 0);
    ASSERT_EQ(mtool("mcopy", into_sub, dir).status, 0);
    o = run_program(D88_COMMAND_PATH, {"import", g.type, "disk.img", "disk.d88"}, dir.path());
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(d88_listing("disk.d88", "", dir), mdir("disk.img", "", dir));
    EXPECT_EQ(d88_listing("disk.d88", "SUB", dir), mdir("disk.img", "SUB", dir));
    o = run_program(D88_COMMAND_PATH, {"get", "--all", "disk.d88", "0", "out"}, dir.path());
    ASSERT_EQ(o.status, 0) << o.err;
    for (const auto& [name, bytes] : kFiles) {
        EXPECT_TRUE(read_file(dir / ("out/" + name)) == bytes) << name;
        EXPECT_TRUE(read_file(dir / ("out/SUB/" + name)) == bytes) << "SUB/" << name;
    }
    EXPECT_TRUE(read_file(dir / "out/MIXED~1.CAS") == text("mixed"));
    o = run_program(D88_COMMAND_PATH, {"check", "disk.d88"}, dir.path());
    EXPECT_EQ(lines(o.out), Lines{"disk.d88: 1 disk, ok"});
    // Deleted by its short name, the long name goes with it, and what is left is what
    // mtools lists.
    ASSERT_EQ(run_program(D88_COMMAND_PATH, {"rm", "disk.d88", "0", "MIXED~1.CAS"}, dir.path()).status, 0);
    ASSERT_EQ(run_program(D88_COMMAND_PATH, {"rm", "disk.d88", "0", "SUB/ONE.BIN"}, dir.path()).status, 0);
    ASSERT_EQ(
        run_program(D88_COMMAND_PATH, {"export", "--overwrite", "disk.d88", "0", "after.img"}, dir.path())
            .status,
        0);
    EXPECT_EQ(mdir("after.img", "", dir), d88_listing("disk.d88", "", dir));
    EXPECT_EQ(mdir("after.img", "SUB", dir), d88_listing("disk.d88", "SUB", dir));
    const Outcome listed = mtool("mdir", {"-i", "after.img", "::"}, dir);
    EXPECT_EQ(listed.out.find("Mixed.Case"), std::string::npos) << listed.out;
}

INSTANTIATE_TEST_SUITE_P(Fat12, Mtools, testing::ValuesIn(kGeometries), RowName());

// The 2D disks of 9 sectors of 512 bytes, which no type of d88 create makes: built
// from mtools' raw image with the builder, in the library.
TEST(Mtools, TwoDDisksOfNineSectors) {
    D88_NEEDS_MTOOLS();
    TempDir dir;
    write_file(dir / "disk.img", Bytes(368640, 0));
    ASSERT_EQ(mtool("mformat", {"-i", "disk.img", "-f", "360", "::"}, dir).status, 0);
    write_dated(dir, "GAME.DAT", pattern(3000, 4), 1400000000);
    ASSERT_EQ(mtool("mcopy", {"-m", "-i", "disk.img", "GAME.DAT", "::GAME.DAT"}, dir).status, 0);
    SectorDisk disk(40, 2, 9, 512, D88_MEDIA_2D);
    disk.load_raw(read_file(dir / "disk.img"));
    Image image(disk.bytes("DOS"));
    d88_fs_info info{};
    ASSERT_EQ(detect_d88_fs(image.disk(), &info), D88_FS_FAT12);
    uint8_t* data = nullptr;
    int32_t size = 0;
    ASSERT_EQ(read_d88_fs_file(image.disk(), "GAME.DAT", &data, &size), 0);
    EXPECT_TRUE(Bytes(data, data + size) == pattern(3000, 4));
    free_d88_buffer(data);
    put_file(image.disk(), "NEW.BIN", pattern(700, 5), 0, local(1400000000));
    // The disk's sectors back into a raw image, as they stand.
    SectorDisk back(40, 2, 9, 512, D88_MEDIA_2D);
    for (int32_t t = 0; t < 80; ++t)
        for (int32_t i = 0; i < 9; ++i)
            std::memcpy(back.sector(t, i), find_d88_sector(image.disk(), t / 2, t % 2, i + 1)->data, 512);
    write_file(dir / "back.img", back.raw());
    EXPECT_EQ(mdir("back.img", "", dir), (Lines{"GAME.DAT 3000 " + mdir("disk.img", "", dir)[0].substr(14),
                                                "NEW.BIN 700 " + mdir("disk.img", "", dir)[0].substr(14)}));
    const Outcome copied = mtool("mcopy", {"-n", "-i", "back.img", "::NEW.BIN", "-"}, dir);
    EXPECT_TRUE(Bytes(copied.out.begin(), copied.out.end()) == pattern(700, 5));
}

}  // namespace
