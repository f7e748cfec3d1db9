// The file systems through the public calls: N88-BASIC fixtures built from the bytes
// of each layout and of each fault, with what detection finds, what a listing holds
// and the exact lines check says; a sweep of every value of a FAT byte; writes,
// deletions and formats, each refusal leaving the disk's bytes as they were; FAT12
// disks with and without a BPB, folders and names.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "fs_builder.h"
#include "support.h"

using namespace d88test;
namespace n88 = d88::fs::n88;
namespace fat = d88::fs::fat;
namespace fbasic = d88::fs::fbasic;
namespace hubasic = d88::fs::hubasic;

namespace {

struct Record {
    int level;
    int code;
    std::string line;
    bool operator==(const Record&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Record& r) {
    return os << "{" << r.level << ", " << get_d88_error_name(r.code) << ", \"" << r.line << "\"}";
}

using Records = std::vector<Record>;
constexpr int E = D88_LEVEL_ERROR;
constexpr int W = D88_LEVEL_WARNING;

void receive(const d88_message* m, void* context) {
    static_cast<Records*>(context)->push_back({m->level, m->code, m->line});
}

// The records of the lines that work prints.
Records records_of(const std::function<void()>& work) {
    Records records;
    set_d88_record_handler(receive, &records);
    work();
    set_d88_record_handler(nullptr, nullptr);
    return records;
}

// Each entry of a folder in one line: name, kind, size, first cluster and chain's
// length, and the flags that are set.
std::string shown(const d88_fs_entry& e) {
    static const char* const kKinds[] = {"data", "ascii", "basic", "binary"};
    std::string text = std::string(e.name) + " " +
                       (e.type == D88_FS_ENTRY_FOLDER  ? "folder"
                        : e.type == D88_FS_ENTRY_LABEL ? "label"
                                                       : kKinds[e.kind]) +
                       " " + std::to_string(e.size) + " @" + std::to_string(e.first_cluster) + "+" +
                       std::to_string(e.clusters);
    if (e.flags & D88_FS_PROTECTED) text += " protected";
    if (e.flags & D88_FS_READ_ONLY) text += " read-only";
    if (e.flags & D88_FS_ARCHIVE) text += " archive";
    if (e.flags & D88_FS_RANDOM) text += " random";
    if (e.flags & D88_FS_DAMAGED) text += " damaged";
    if (e.time.year != 0) {
        char date[32];
        std::snprintf(date, sizeof date, " %04d-%02d-%02d %02d:%02d:%02d", e.time.year, e.time.month,
                      e.time.day, e.time.hour, e.time.minute, e.time.second);
        text += date;
    }
    return text;
}

Lines listing(const d88_disk* disk, const char* folder = "") {
    d88_fs_entry* entries = nullptr;
    const int count = list_d88_fs_folder(disk, folder, &entries);
    Lines out;
    for (int i = 0; i < count; ++i) out.push_back(shown(entries[i]));
    free_d88_memory(entries);
    if (count < 0) out.push_back("failed");
    return out;
}

// The lines check says of a disk, the warnings' texts alone, and the count it returns.
struct Checked {
    int count = 0;
    Lines lines;
};
Checked checked(const d88_disk* disk) {
    Checked c;
    for (const Record& r : records_of([&] { c.count = check_d88_fs(disk); })) {
        EXPECT_EQ(r.level, W) << r.line;
        EXPECT_EQ(r.code, D88_ERROR_FORMAT) << r.line;
        c.lines.push_back(r.line);
    }
    return c;
}

Bytes file_of(const d88_disk* disk, const char* path) {
    uint8_t* data = nullptr;
    int32_t size = 0;
    if (read_d88_fs_file(disk, path, &data, &size) < 0) return {'!'};
    Bytes bytes(data, data + size);
    free_d88_buffer(data);
    return bytes;
}

// A disk's bytes as the writer lays them out, to compare a disk before and after.
Bytes laid_out(const d88_disk* disk) {
    uint8_t* block = nullptr;
    int32_t size = 0;
    d88_image one{1, const_cast<d88_disk*>(disk)};
    EXPECT_EQ(write_d88_image_to_buffer(&one, &block, &size), 0);
    Bytes bytes(block, block + size);
    free_d88_buffer(block);
    return bytes;
}

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes pattern(size_t size, uint8_t seed) {
    Bytes b(size);
    for (size_t i = 0; i < size; ++i) b[i] = static_cast<uint8_t>(seed + i * 7 + i / 251);
    return b;
}

const n88::Layout& k2D = n88_layout(D88_FS_N88_2D);
const n88::Layout& k2DD = n88_layout(D88_FS_N88_2DD);
const n88::Layout& k2HD = n88_layout(D88_FS_N88_2HD);

// Three files of each kind, as N88-BASIC lays them: an ASCII program ending at its
// 0x1A, a tokenized one of three sectors in its last cluster, and protected machine
// code. On 2HD, cluster 0 and 1 are the system's.
N88Disk three_files(const n88::Layout& layout) {
    N88Disk d(layout);
    const int32_t first = layout.type == D88_FS_N88_2HD ? 2 : 0;
    d.file("hello bas", 0x00, {first}, 1, text("10 PRINT \"HELLO\"\r\n\x1A"));
    d.file("PROG  BAS", n88::kBasic, {first + 1, first + 2}, 3,
           pattern(static_cast<size_t>(layout.cluster_size()) + 600, 1));
    d.file("CODE  BIN", n88::kBinary | n88::kProtected, {first + 3}, layout.sectors_per_cluster(),
           pattern(100, 2));
    return d;
}

Lines three_listing(const n88::Layout& layout) {
    const int32_t first = layout.type == D88_FS_N88_2HD ? 2 : 0;
    const int64_t cluster = layout.cluster_size();
    return {"hello.bas ascii 18 @" + std::to_string(first) + "+1",
            "PROG.BAS basic " + std::to_string(cluster + 3 * 256) + " @" + std::to_string(first + 1) + "+2",
            "CODE.BIN binary " + std::to_string(cluster) + " @" + std::to_string(first + 3) + "+1 protected"};
}

// ---------------------------------------------------------------------------
// N88-BASIC: a table of fixtures

struct Fixture {
    const char* name;
    std::function<Bytes()> bytes;
    int type;
    std::string evidence;
    Lines listed;
    Lines faults;
};

std::ostream& operator<<(std::ostream& os, const Fixture& f) { return os << f.name; }

const std::string kWhere2D = "fault: [N88] n88-2d: ";

const Fixture kFixtures[] = {
    {"Layout2D",
     [] { return three_files(k2D).bytes(); },
     D88_FS_N88_2D,
     "FAT at 12/01/0E: 160 clusters of 2048 bytes, track 37 reserved",
     three_listing(k2D),
     {}},
    {"Layout2DD",
     [] { return three_files(k2DD).bytes(); },
     D88_FS_N88_2DD,
     "FAT at 28/00/0E: 160 clusters of 4096 bytes, track 80 reserved",
     three_listing(k2DD),
     {}},
    {"Layout2HD",
     [] { return three_files(k2HD).bytes(); },
     D88_FS_N88_2HD,
     "FAT at 23/00/18: 154 clusters of 6656 bytes, track 70 reserved",
     three_listing(k2HD),
     {}},
    {"ChainThatLoops",
     [] {
         return N88Disk(k2D).file("LOOP  BAS", n88::kBasic, {5, 6}, 1).fat(6, 5).bytes();
     },
     D88_FS_N88_2D,
     "FAT at 12/01/0E: 160 clusters of 2048 bytes, track 37 reserved",
     {"LOOP.BAS basic 4096 @5+2 damaged"},
     {kWhere2D + "'LOOP.BAS' chain meets cluster 5 again after 2 clusters"}},
    {"ChainThatLeavesTheDisk",
     [] { return N88Disk(k2D).file("FAR   BAS", n88::kBasic, {5}, 1).fat(5, 0xA5).bytes(); },
     D88_FS_N88_2D,
     "FAT at 12/01/0E: 160 clusters of 2048 bytes, track 37 reserved",
     {"FAR.BAS basic 2048 @5+1 damaged"},
     {kWhere2D + "'FAR.BAS' chain leaves the disk at cluster 5: 0xA5"}},
    {"FirstClusterPastTheDisk",
     [] {
         N88Disk d(k2D);
         Bytes e(16, 0xFF);
         std::memcpy(e.data(), "HIGH  BIN\x01\xB0", 11);
         return d.entry(0, e).bytes();
     },
     D88_FS_N88_2D,
     "FAT at 12/01/0E: 160 clusters of 2048 bytes, track 37 reserved",
     {"HIGH.BIN binary 0 @176+0 damaged"},
     {kWhere2D + "'HIGH.BIN' first cluster 176 is none of the disk's 160"}},
    {"ChainThatReachesAFreeCluster",
     [] {
         return N88Disk(k2D).file("GAP   BAS", n88::kBasic, {30, 31}, 2).fat(31, n88::kFree).bytes();
     },
     D88_FS_N88_2D,
     "FAT at 12/01/0E: 160 clusters of 2048 bytes, track 37 reserved",
     {"GAP.BAS basic 4096 @30+2 damaged"},
     {kWhere2D + "'GAP.BAS' chain reaches free cluster 31"}},
    {"SharedClusters",
     [] {
         N88Disk d(k2D);
         d.file("A     BIN", n88::kBinary, {10, 11, 12}, 8).file("B     BIN", n88::kBinary, {20, 11, 12}, 8);
         return d.bytes();
     },
     D88_FS_N88_2D,
     "FAT at 12/01/0E: 160 clusters of 2048 bytes, track 37 reserved",
     {"A.BIN binary 6144 @10+3", "B.BIN binary 6144 @20+3"},
     {kWhere2D + "'B.BIN' shares 2 clusters with 'A.BIN', from 11"}},
    {"FatCopiesThatDisagree",
     [] {
         N88Disk d(k2D);
         d.file("A     BIN", n88::kBinary, {40}, 8).fat(40, n88::kFree, 1).fat(41, 0xC1, 2).fat(42, 0xC1, 2);
         return d.bytes();
     },
     D88_FS_N88_2D,
     "FAT at 12/01/0E: 160 clusters of 2048 bytes, track 37 reserved",
     {"A.BIN binary 2048 @40+1"},
     {kWhere2D + "FAT copy 2 differs from copy 1 in 1 cluster, from 40",
      kWhere2D + "FAT copy 3 differs from copy 1 in 2 clusters, from 41"}},
    {"FirstFatCopyBroken",
     [] {
         N88Disk d(k2D);
         d.file("A     BIN", n88::kBinary, {40}, 8).fat(74, n88::kFree, 0);
         return d.bytes();
     },
     D88_FS_N88_2D,
     "FAT copy 2 at 12/01/0F: 160 clusters of 2048 bytes, track 37 reserved",
     {"A.BIN binary 2048 @40+1"},
     {kWhere2D + "FAT copy 1 differs from copy 2 in 1 cluster, from 74"}},
    {"LostClusters",
     [] { return N88Disk(k2D).fat(50, 51).fat(51, 0xC1).fat(90, 0xC4).bytes(); },
     D88_FS_N88_2D,
     "FAT at 12/01/0E: 160 clusters of 2048 bytes, track 37 reserved",
     {},
     {kWhere2D + "3 lost clusters, from 50: in use, in no chain"}},
    {"FullDisk",
     [] {
         std::vector<int32_t> all;
         for (int32_t c = 0; c < 160; ++c)
             if (c != 74 && c != 75) all.push_back(c);
         return N88Disk(k2D).file("ALL   BIN", n88::kBinary, all, 8).bytes();
     },
     D88_FS_N88_2D,
     "FAT at 12/01/0E: 160 clusters of 2048 bytes, track 37 reserved",
     {"ALL.BIN binary 323584 @0+158"},
     {}},
    {"MissingTrack",
     [] {
         N88Disk d(k2D);
         d.file("KEPT  BIN", n88::kBinary, {2}, 8).file("GONE  BIN", n88::kBinary, {20, 21}, 2);
         d.file("TEXT  TXT", 0x00, {22}, 1, text("unended"));
         d.sectors().drop_track(10);  // clusters 20 and 21
         d.sectors().drop_track(11);  // and 22, 23
         return d.bytes();
     },
     D88_FS_N88_2D,
     "FAT at 12/01/0E: 160 clusters of 2048 bytes, track 37 reserved",
     {"KEPT.BIN binary 2048 @2+1", "GONE.BIN binary 2560 @20+2 damaged", "TEXT.TXT ascii 256 @22+1 damaged"},
     {kWhere2D + "'GONE.BIN' 10 sectors are missing, from 05/00/01",
      kWhere2D + "'TEXT.TXT' sector 05/01/01 is missing"}},
    {"DeletedAndUnusedEntries",
     [] {
         N88Disk d(k2D);
         d.file("KEPT  BIN", n88::kBinary, {2}, 8);
         Bytes deleted(16, 0xFF), after_end(16, 0x00);
         std::memcpy(deleted.data(), "\x00OST  BIN\x01\x03", 11);
         std::memcpy(after_end.data(), "HIDDENBIN\x01\x04", 11);
         return d.entry(1, deleted).entry(3, after_end).bytes();
     },
     D88_FS_N88_2D,
     "FAT at 12/01/0E: 160 clusters of 2048 bytes, track 37 reserved",
     {"KEPT.BIN binary 2048 @2+1"},
     {}},
    {"ShiftJisAndSlashedNames",
     [] {
         return N88Disk(k2D)
             .file("\xB9\xDE\xB0\xD1  BAS", n88::kBasic, {7}, 1)
             .file("1/2   BIN", n88::kBinary, {8}, 1)
             .bytes();
     },
     D88_FS_N88_2D,
     "FAT at 12/01/0E: 160 clusters of 2048 bytes, track 37 reserved",
     {"ｹﾞｰﾑ.BAS basic 256 @7+1", "1/2.BIN binary 256 @8+1"},
     {}},
};

class Fixtures : public testing::TestWithParam<Fixture> {};

TEST_P(Fixtures, DetectListAndCheckAsTheBytesSay) {
    const Fixture& f = GetParam();
    Image image(f.bytes());
    ASSERT_EQ(image.result, 1) << testing::PrintToString(image.lines);
    d88_fs_info info{};
    EXPECT_EQ(detect_d88_fs(image.disk(), &info), f.type);
    EXPECT_EQ(info.type, f.type);
    EXPECT_STREQ(info.evidence, f.evidence.c_str());
    EXPECT_EQ(listing(image.disk()), f.listed);
    const Checked c = checked(image.disk());
    EXPECT_EQ(c.lines, f.faults);
    EXPECT_EQ(c.count, static_cast<int>(f.faults.size()));
}

INSTANTIATE_TEST_SUITE_P(N88, Fixtures, testing::ValuesIn(kFixtures), RowName());

// Every file of a clean fixture reads back as laid, the ASCII one to its 0x1A; the
// faulty ones say why, as errors, with the call's own line after.
TEST(N88Files, ReadAsLaidOrSayWhyNot) {
    for (const n88::Layout* layout : {&k2D, &k2DD, &k2HD}) {
        Image image(three_files(*layout).bytes());
        EXPECT_EQ(file_of(image.disk(), "HELLO.BAS"), text("10 PRINT \"HELLO\"\r\n")) << layout->type;
        Bytes prog = pattern(static_cast<size_t>(layout->cluster_size()) + 600, 1);
        prog.resize(static_cast<size_t>(layout->cluster_size() + 3 * 256));
        EXPECT_EQ(file_of(image.disk(), "prog.bas"), prog) << "any case matches, where no name is the same";
        // The builder lays the bytes and zeros to the end of their sector; the others
        // keep the blank disk's 0xE5.
        Bytes code = pattern(100, 2);
        code.resize(256);
        code.resize(static_cast<size_t>(layout->cluster_size()), 0xE5);
        EXPECT_EQ(file_of(image.disk(), "CODE.BIN"), code);
    }
    // A name with a slash is a name, where there are no folders.
    Image slashed(N88Disk(k2D).file("1/2   BIN", n88::kBinary, {8}, 1, text("half")).bytes());
    EXPECT_EQ(file_of(slashed.disk(), "1/2.BIN").size(), 256u);
    const struct {
        const char* fixture;
        const char* path;
        Records records;
    } kFailures[] = {
        {"ChainThatLoops",
         "LOOP.BAS",
         {{E, D88_ERROR_FORMAT,
           "illegal data: [N88] n88-2d: 'LOOP.BAS' chain meets cluster 5 again after 2 clusters"},
          {E, D88_ERROR_FORMAT, "read file error 'LOOP.BAS'"}}},
        {"MissingTrack",
         "GONE.BIN",
         {{E, D88_ERROR_FORMAT, "illegal data: [N88] n88-2d: 'GONE.BIN' sector 05/00/01 is missing"},
          {E, D88_ERROR_FORMAT, "read file error 'GONE.BIN'"}}},
        {"MissingTrack",
         "NONE.BIN",
         {{E, D88_ERROR_NOT_FOUND, "not found: [N88] n88-2d: 'NONE.BIN'"},
          {E, D88_ERROR_NOT_FOUND, "read file error 'NONE.BIN'"}}},
        {"Layout2D",
         "SUB/HELLO.BAS",
         {{E, D88_ERROR_NOT_FOUND, "not found: [N88] n88-2d: 'SUB/HELLO.BAS': it has no folders"},
          {E, D88_ERROR_NOT_FOUND, "read file error 'SUB/HELLO.BAS'"}}},
    };
    for (const auto& failure : kFailures) {
        const Fixture& f = *std::find_if(std::begin(kFixtures), std::end(kFixtures), [&](const Fixture& x) {
            return std::string(x.name) == failure.fixture;
        });
        Image image(f.bytes());
        uint8_t* data = reinterpret_cast<uint8_t*>(1);
        int32_t size = 1;
        int result = 0;
        const Records records =
            records_of([&] { result = read_d88_fs_file(image.disk(), failure.path, &data, &size); });
        EXPECT_EQ(result, -1);
        EXPECT_EQ(records, failure.records) << failure.path;
        EXPECT_EQ(data, nullptr);
        EXPECT_EQ(size, 0);
    }
}

// Every value of the FAT byte of a file's one cluster: the end marks of 1 to 8
// sectors give that size, another cluster a chain that goes on, and every other value
// a fault; none hangs.
TEST(N88Files, EveryValueOfAFatByte) {
    for (int v = 0; v < 256; ++v) {
        Image image(
            N88Disk(k2D).file("ONE   BIN", n88::kBinary, {5}, 1).fat(5, static_cast<uint8_t>(v)).bytes());
        d88_fs_entry e{};
        ASSERT_EQ(get_d88_fs_entry(image.disk(), "ONE.BIN", &e), 0) << v;
        std::string expected;
        if (v >= 0xC1 && v <= 0xC8) {
            EXPECT_EQ(e.size, (v - 0xC0) * 256) << v;
            EXPECT_EQ(e.flags & D88_FS_DAMAGED, 0u) << v;
            continue;
        }
        EXPECT_NE(e.flags & D88_FS_DAMAGED, 0u) << v;
        if (v == 0xFF) expected = "'ONE.BIN' chain reaches free cluster 5";
        if (v == 0xFE) expected = "'ONE.BIN' chain reaches reserved cluster 5";
        if (v == 5) expected = "'ONE.BIN' chain meets cluster 5 again after 1 cluster";
        if (v < 160 && v != 5) expected = "'ONE.BIN' chain reaches free cluster " + std::to_string(v);
        if (v == 74 || v == 75) expected = "'ONE.BIN' chain reaches reserved cluster " + std::to_string(v);
        if (expected.empty()) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "0x%X", v);
            expected = std::string("'ONE.BIN' chain leaves the disk at cluster 5: ") + hex;
        }
        const Checked c = checked(image.disk());
        ASSERT_FALSE(c.lines.empty()) << v;
        EXPECT_EQ(c.lines[0], kWhere2D + expected) << v;
    }
}

// ---------------------------------------------------------------------------
// N88-BASIC: writing

// A change that fails leaves the disk's bytes as they were, with the lines given.
void expect_refused(d88_disk* disk, const std::function<int()>& change, const Records& records) {
    const Bytes before = laid_out(disk);
    int result = 0;
    EXPECT_EQ(records_of([&] { result = change(); }), records);
    EXPECT_EQ(result, -1);
    EXPECT_TRUE(laid_out(disk) == before) << "a refused change changed the disk";
}

int put(d88_disk* disk, const char* path, const Bytes& data, int32_t kind = D88_FS_KIND_DATA,
        int replace = 0) {
    d88_fs_write_options options{};
    options.kind = kind;
    options.replace = replace;
    return write_d88_fs_file(disk, path, data.data(), static_cast<int32_t>(data.size()), &options);
}

TEST(N88Write, EachKindReadsBackAndTheDiskChecksClean) {
    for (const n88::Layout* layout : {&k2D, &k2DD, &k2HD}) {
        Image image(N88Disk(*layout).bytes());
        d88_disk* disk = image.disk();
        const Bytes program = text("10 PRINT \"\xB1\xB2\"\r\n20 END\r\n");
        const Bytes code = pattern(3 * static_cast<size_t>(layout->cluster_size()) + 512, 9);
        ASSERT_EQ(put(disk, "RUN.BAS", program, D88_FS_KIND_ASCII), 0);
        ASSERT_EQ(put(disk, "CODE.BIN", code, D88_FS_KIND_BINARY), 0);
        ASSERT_EQ(put(disk, "TOKEN.BAS", pattern(256, 3), D88_FS_KIND_BASIC), 0);
        const int32_t first = layout->type == D88_FS_N88_2HD ? 2 : 0;
        const std::string at = std::to_string(first);
        EXPECT_EQ(listing(disk), (Lines{"RUN.BAS ascii " + std::to_string(program.size()) + " @" + at + "+1",
                                        "CODE.BIN binary " + std::to_string(code.size()) + " @" +
                                            std::to_string(first + 1) + "+4",
                                        "TOKEN.BAS basic 256 @" + std::to_string(first + 5) + "+1"}));
        EXPECT_EQ(file_of(disk, "RUN.BAS"), program);
        EXPECT_EQ(file_of(disk, "CODE.BIN"), code);
        const Checked c = checked(disk);
        EXPECT_EQ(c.lines, Lines{});
        // In every FAT copy, the same.
        const int cylinder = layout->system_track / 2, head = layout->system_track % 2;
        const d88_sector* one = find_d88_sector(disk, cylinder, head, layout->fat_first);
        const d88_sector* three = find_d88_sector(disk, cylinder, head, layout->fat_first + 2);
        ASSERT_TRUE(one && three);
        EXPECT_EQ(std::memcmp(one->data, three->data, 256), 0);
        EXPECT_EQ(one->data[first], 0xC1) << "an ASCII file of 23 bytes and its 0x1A uses one sector";
    }
}

TEST(N88Write, AsciiEndsAtItsEndMarkAndPadsWithZeros) {
    Image image(N88Disk(k2D).bytes());
    d88_disk* disk = image.disk();
    ASSERT_EQ(put(disk, "ENDED.TXT", text("text\x1A"), D88_FS_KIND_ASCII), 0);
    EXPECT_EQ(file_of(disk, "ENDED.TXT"), text("text")) << "an 0x1A at the end is the end mark, stored once";
    const d88_sector* s = find_d88_sector(disk, 0, 0, 1);
    ASSERT_TRUE(s);
    EXPECT_EQ(Bytes(s->data, s->data + 7), (Bytes{'t', 'e', 'x', 't', 0x1A, 0x00, 0x00}));
    const d88_sector* entry = find_d88_sector(disk, 18, 1, 1);
    ASSERT_TRUE(entry);
    EXPECT_EQ(Bytes(entry->data, entry->data + 16),
              (Bytes{'E', 'N', 'D', 'E', 'D', ' ', 'T', 'X', 'T', 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
}

// Each refusal names its cause, then the call's line; the disk stays as it was.
TEST(N88Write, RefusalsChangeNothing) {
    Image image(three_files(k2D).bytes());
    d88_disk* disk = image.disk();
    const std::string where = "[N88] n88-2d: ";
    expect_refused(disk,
                   [&] {
                       return put(disk, "IN.TXT",
                                  text("a\x1A"
                                       "b"),
                                  D88_FS_KIND_ASCII);
                   },
                   {{E, D88_ERROR_REFUSED,
                     "illegal data: " + where + "'IN.TXT' holds 0x1A at offset 1, which ends an ASCII file"},
                    {E, D88_ERROR_REFUSED, "write file error 'IN.TXT'"}});
    expect_refused(disk, [&] { return put(disk, "EMPTY.BIN", {}, D88_FS_KIND_BINARY); },
                   {{E, D88_ERROR_REFUSED,
                     "illegal data: " + where + "'EMPTY.BIN' is empty, and only an ASCII file's end is kept"},
                    {E, D88_ERROR_REFUSED, "write file error 'EMPTY.BIN'"}});
    expect_refused(disk, [&] { return put(disk, "CODE.BIN", text("new")); },
                   {{E, D88_ERROR_EXISTS, "exists: " + where + "'CODE.BIN'"},
                    {E, D88_ERROR_EXISTS, "write file error 'CODE.BIN'"}});
    expect_refused(
        disk, [&] { return put(disk, "SEVENCH.BAS", text("x")); },
        {{E, D88_ERROR_REFUSED,
          "illegal name: " + where + "'SEVENCH.BAS' has 7 bytes of name in Shift-JIS, which holds 6"},
         {E, D88_ERROR_REFUSED, "write file error 'SEVENCH.BAS'"}});
    expect_refused(
        disk, [&] { return put(disk, "A:B.BAS", text("x")); },
        {{E, D88_ERROR_REFUSED, "illegal name: " + where + "'A:B.BAS' holds U+003A, which a name may not"},
         {E, D88_ERROR_REFUSED, "write file error 'A:B.BAS'"}});
    expect_refused(disk, [&] { return put(disk, "\xC3\xA9.BAS", text("x")); },
                   {{E, D88_ERROR_REFUSED,
                     "illegal name: " + where + "'\xC3\xA9.BAS': U+00E9 '\xC3\xA9' has no Shift-JIS form"},
                    {E, D88_ERROR_REFUSED, "write file error '\xC3\xA9.BAS'"}});
    expect_refused(disk, [&] { return put(disk, "SUB/A.BAS", text("x")); },
                   {{E, D88_ERROR_NOT_FOUND, "not found: " + where + "'SUB/A.BAS': it has no folders"},
                    {E, D88_ERROR_NOT_FOUND, "write file error 'SUB/A.BAS'"}});
    expect_refused(disk, [&] { return put(disk, "BIG.BIN", Bytes(157 * 2048 + 1, 1)); },
                   {{E, D88_ERROR_FULL, "full: " + where + "'BIG.BIN' needs 158 clusters, 154 are free"},
                    {E, D88_ERROR_FULL, "write file error 'BIG.BIN'"}});
    expect_refused(disk, [&] { return make_d88_fs_folder(disk, "SUB", nullptr); },
                   {{E, D88_ERROR_REFUSED, "illegal request: " + where + "'SUB': it has no folders"},
                    {E, D88_ERROR_REFUSED, "make folder error 'SUB'"}});
    expect_refused(disk, [&] { return delete_d88_fs_file(disk, "NONE.BIN"); },
                   {{E, D88_ERROR_NOT_FOUND, "not found: " + where + "'NONE.BIN'"},
                    {E, D88_ERROR_NOT_FOUND, "delete file error 'NONE.BIN'"}});
}

// A full disk: no file fits, and the last sector the image lacks is never taken.
TEST(N88Write, AFullDiskAndAMissingTrackAreNotWrittenOver) {
    const Fixture& full = kFixtures[11];
    ASSERT_STREQ(full.name, "FullDisk");
    Image image(full.bytes());
    expect_refused(image.disk(), [&] { return put(image.disk(), "ONE.BIN", text("x")); },
                   {{E, D88_ERROR_FULL, "full: [N88] n88-2d: 'ONE.BIN' needs 1 cluster, 0 are free"},
                    {E, D88_ERROR_FULL, "write file error 'ONE.BIN'"}});
    // Of 160 clusters, 74 and 75 are the system's and 20 to 23 lie on the tracks dropped.
    N88Disk d(k2D);
    d.sectors().drop_track(10);
    d.sectors().drop_track(11);
    Image gaps(d.bytes());
    ASSERT_EQ(put(gaps.disk(), "A.BIN", Bytes(22 * 2048, 7), D88_FS_KIND_BINARY), 0);
    EXPECT_EQ(listing(gaps.disk()), Lines{"A.BIN binary 45056 @0+22"});
    d88_fs_entry e{};
    ASSERT_EQ(get_d88_fs_entry(gaps.disk(), "A.BIN", &e), 0);
    EXPECT_EQ(e.flags & D88_FS_DAMAGED, 0u);
    EXPECT_EQ(checked(gaps.disk()).lines, Lines{});
}

// Replacing frees the old clusters, but none that another file's chain shares.
TEST(N88Write, ReplaceAndDeleteFreeOnlyTheirOwnClusters) {
    const Fixture& shared = kFixtures[7];
    ASSERT_STREQ(shared.name, "SharedClusters");
    Image image(shared.bytes());
    d88_disk* disk = image.disk();
    ASSERT_EQ(put(disk, "B.BIN", text("small"), D88_FS_KIND_BINARY, 1), 0);
    EXPECT_EQ(listing(disk), (Lines{"A.BIN binary 6144 @10+3", "B.BIN binary 256 @0+1"}));
    EXPECT_EQ(checked(disk).lines, Lines{}) << "A keeps 11 and 12; B's own 20 is free again";
    ASSERT_EQ(delete_d88_fs_file(disk, "a.bin"), 0);
    EXPECT_EQ(listing(disk), Lines{"B.BIN binary 256 @0+1"});
    d88_fs_info info{};
    detect_d88_fs(disk, &info);
    EXPECT_EQ(info.free_clusters, 157);
    const d88_sector* entry = find_d88_sector(disk, 18, 1, 1);
    EXPECT_EQ(entry->data[0], n88::kDeleted) << "a deleted entry begins with 0x00";
}

// ---------------------------------------------------------------------------
// Detection

struct Detected {
    const char* name;
    std::function<Bytes()> bytes;
    int type;
    std::string evidence;
};

std::ostream& operator<<(std::ostream& os, const Detected& d) { return os << d.name; }

const Detected kDetected[] = {
    {"Blank2D", [] { return blank_bytes("BLANK", D88_TYPE_2D); }, D88_FS_NONE,
     "no N88-BASIC FAT at 12/01/0E, 28/00/0E, 23/00/18; no BPB at 00/00/01 (58853-byte sectors, track 0 has "
     "256) "
     "and no media byte at 00/00/02"
     "; no F-BASIC ID at 00/00/03 with its FAT at 01/00/01"
     "; no Hu-BASIC FAT at 00/00/0F with clusters 0 and 1 taken"},
    {"Blank2HD", [] { return blank_bytes("BLANK", D88_TYPE_2HD); }, D88_FS_NONE,
     "no N88-BASIC FAT at 23/00/18, 12/01/0E, 28/00/0E; no BPB at 00/00/01 (58853-byte sectors, track 0 has "
     "1024) "
     "and no media byte at 00/00/02"
     "; no F-BASIC ID at 00/00/03 with its FAT at 01/00/01"
     "; no Hu-BASIC 2D FAT at 00/00/0F on a 2HD disk"},
    {"Fat12WithABpb", [] { return FatDisk(fat_layout("720 KB")).bytes(); }, D88_FS_FAT12,
     "BPB at 00/00/01: 512-byte sectors, 2 a cluster, 2 FATs of 3, 112 root entries, 1440 sectors, media "
     "0xF9"},
    {"Fat12TwoDNineSectors", [] { return FatDisk(fat_layout("360 KB")).bytes(); }, D88_FS_FAT12,
     "BPB at 00/00/01: 512-byte sectors, 2 a cluster, 2 FATs of 2, 112 root entries, 720 sectors, media "
     "0xFD"},
    {"Fat12WithoutABpb", [] { return FatDisk(fat_layout("1.2 MB (1024-byte sectors)"), false).bytes(); },
     D88_FS_FAT12, "no BPB; media byte 0xFE at 00/00/02, 77 x 2 x 8 x 1024 (1.2 MB (1024-byte sectors))"},
    {"Fat12BpbWithoutItsMediaByte",
     [] {
         FatDisk d(fat_layout("1.44 MB"));
         d.sectors().logical(1)[0] = 0xF8;
         return d.bytes();
     },
     D88_FS_NONE,
     "no N88-BASIC FAT at 23/00/18, 12/01/0E, 28/00/0E; no BPB at 00/00/01 (the FAT does not begin with its "
     "media "
     "byte) and no media byte at 00/00/02"
     "; no F-BASIC ID at 00/00/03 with its FAT at 01/00/01"
     "; no Hu-BASIC 2D FAT at 00/00/0F on a 2HD disk"},
    {"BpbOfNoVolumeReadByItsMediaByte",
     [] {
         FatDisk d(fat_layout("1.44 MB"));
         d.sectors().logical(0)[fat::bpb::sectors_per_cluster] = 0;
         return d.bytes();
     },
     D88_FS_FAT12, "no BPB; media byte 0xF0 at 00/00/02, 80 x 2 x 18 x 512 (1.44 MB)"},
    {"Fat16IsNotRead",
     [] {
         FatDisk d(fat_layout("1.44 MB"));
         write_le16(d.sectors().logical(0) + fat::bpb::total_sectors, 0);
         write_le32(d.sectors().logical(0) + fat::bpb::total_sectors_32, 20000);
         return d.bytes();
     },
     D88_FS_NONE,
     "no N88-BASIC FAT at 23/00/18, 12/01/0E, 28/00/0E; BPB at 00/00/01 of 19967 clusters, which is FAT16"
     "; no F-BASIC ID at 00/00/03 with its FAT at 01/00/01"
     "; no Hu-BASIC 2D FAT at 00/00/0F on a 2HD disk"},
    {"N88WithItsSystemTrackMissing",
     [] {
         N88Disk d(k2D);
         d.sectors().drop_track(37);
         return d.bytes();
     },
     D88_FS_NONE,
     "no N88-BASIC FAT at 12/01/0E, 28/00/0E, 23/00/18; no BPB at 00/00/01 (58853-byte sectors, track 0 has "
     "256) "
     "and no media byte at 00/00/02"
     "; no F-BASIC ID at 00/00/03 with its FAT at 01/00/01"
     "; no Hu-BASIC FAT at 00/00/0F with clusters 0 and 1 taken"},
    {"HuBasicWithItsSystemClustersFree",
     [] { return HuBasicDisk().fat(0, d88::fs::hubasic::kFree).fat(1, d88::fs::hubasic::kFree).bytes(); },
     D88_FS_NONE,
     "no N88-BASIC FAT at 12/01/0E, 28/00/0E, 23/00/18; no BPB at 00/00/01 (58853-byte sectors, track 0 has "
     "256) and no media byte at 00/00/02; no F-BASIC ID at 00/00/03 with its FAT at 01/00/01; no Hu-BASIC "
     "FAT "
     "at 00/00/0F with clusters 0 and 1 taken"},
};

class Detection : public testing::TestWithParam<Detected> {};

TEST_P(Detection, FindsTheSystemWithItsEvidence) {
    const Detected& d = GetParam();
    Image image(d.bytes());
    ASSERT_EQ(image.result, 1);
    d88_fs_info info{};
    Records records = records_of([&] { EXPECT_EQ(detect_d88_fs(image.disk(), &info), d.type); });
    EXPECT_EQ(records, Records{}) << "detection says nothing";
    EXPECT_EQ(info.evidence, d.evidence);
    if (d.type != D88_FS_NONE) return;
    // Every other call says that there is none, with what was looked for.
    records = records_of([&] { EXPECT_EQ(check_d88_fs(image.disk()), -1); });
    char name[D88_NAME_TEXT_SIZE];
    get_d88_disk_utf8_name(image.disk(), name, sizeof name);
    EXPECT_EQ(
        records,
        (Records{{E, D88_ERROR_NOT_FOUND, "no file system: [" + std::string(name) + "]: " + d.evidence}}));
}

INSTANTIATE_TEST_SUITE_P(Disks, Detection, testing::ValuesIn(kDetected), RowName());

// ---------------------------------------------------------------------------
// FAT12

const fat::Layout& k720 = fat_layout("720 KB");

// A disk as MS-DOS leaves it: a label, a file of three clusters, a folder with a file,
// a file of no bytes.
FatDisk dos_disk() {
    FatDisk d(k720);
    d.file("MYDISK     ", fat::kLabel, {}, 0);
    d.file("README  TXT", fat::kArchive, {2, 3, 4}, 2500, pattern(2500, 4));
    d.file("GAMES      ", fat::kFolder, {5}, 0);
    d.file(".          ", fat::kFolder, {5}, 0, {}, 5);
    d.file("..         ", fat::kFolder, {}, 0, {}, 5);
    d.file("SAVE    DAT", fat::kArchive | fat::kReadOnly, {6}, 10, text("0123456789"), 5);
    d.file("EMPTY      ", fat::kArchive, {}, 0);
    return d;
}

const std::string kWhereFat = "fault: [FAT] fat12: ";
const std::string k720Evidence =
    "BPB at 00/00/01: 512-byte sectors, 2 a cluster, 2 FATs of 3, 112 root entries, 1440 sectors, media 0xF9";

const Fixture kFatFixtures[] = {
    {"AsDosLeavesIt",
     [] { return dos_disk().bytes(); },
     D88_FS_FAT12,
     k720Evidence,
     {"MYDISK label 0 @-1+0 2025-01-01 12:00:00", "README.TXT data 2500 @2+3 archive 2025-01-01 12:00:00",
      "GAMES folder 0 @5+1 2025-01-01 12:00:00", "EMPTY data 0 @-1+0 archive 2025-01-01 12:00:00"},
     {}},
    {"ChainThatLoops",
     [] { return dos_disk().fat(4, 2).bytes(); },
     D88_FS_FAT12,
     k720Evidence,
     {"MYDISK label 0 @-1+0 2025-01-01 12:00:00",
      "README.TXT data 2500 @2+3 archive damaged 2025-01-01 12:00:00",
      "GAMES folder 0 @5+1 2025-01-01 12:00:00", "EMPTY data 0 @-1+0 archive 2025-01-01 12:00:00"},
     {kWhereFat + "'README.TXT' chain meets cluster 2 again after 3 clusters"}},
    {"SizeItsChainDoesNotHold",
     [] { return dos_disk().fat(3, fat::kLast).bytes(); },
     D88_FS_FAT12,
     k720Evidence,
     {"MYDISK label 0 @-1+0 2025-01-01 12:00:00",
      "README.TXT data 2500 @2+2 archive damaged 2025-01-01 12:00:00",
      "GAMES folder 0 @5+1 2025-01-01 12:00:00", "EMPTY data 0 @-1+0 archive 2025-01-01 12:00:00"},
     {kWhereFat + "'README.TXT' size 2500 needs 3 clusters, its chain has 2",
      kWhereFat + "lost cluster 4: in use, in no chain"}},
    {"FolderThatHoldsItself",
     [] {
         FatDisk d = dos_disk();
         d.file("AGAIN      ", fat::kFolder, {5}, 0, {}, 5);
         return d.bytes();
     },
     D88_FS_FAT12,
     k720Evidence,
     {"MYDISK label 0 @-1+0 2025-01-01 12:00:00", "README.TXT data 2500 @2+3 archive 2025-01-01 12:00:00",
      "GAMES folder 0 @5+1 2025-01-01 12:00:00", "EMPTY data 0 @-1+0 archive 2025-01-01 12:00:00"},
     {kWhereFat + "'GAMES/AGAIN' shares 1 cluster with 'GAMES', from 5"}},
    {"FatCopiesThatDisagree",
     [] { return dos_disk().fat(100, 0xFF7, 1).bytes(); },
     D88_FS_FAT12,
     k720Evidence,
     {"MYDISK label 0 @-1+0 2025-01-01 12:00:00", "README.TXT data 2500 @2+3 archive 2025-01-01 12:00:00",
      "GAMES folder 0 @5+1 2025-01-01 12:00:00", "EMPTY data 0 @-1+0 archive 2025-01-01 12:00:00"},
     {kWhereFat + "FAT copy 2 differs from copy 1 in 1 cluster, from 100"}},
    {"MissingTrack",
     [] {
         FatDisk d = dos_disk();
         d.sectors().drop_track(
             1);  // logical sectors 9 to 17: the root folder's last, README's clusters 2 to 4
         return d.bytes();
     },
     D88_FS_FAT12,
     k720Evidence,
     {"MYDISK label 0 @-1+0 2025-01-01 12:00:00",
      "README.TXT data 2500 @2+3 archive damaged 2025-01-01 12:00:00",
      "GAMES folder 0 @5+1 2025-01-01 12:00:00", "EMPTY data 0 @-1+0 archive 2025-01-01 12:00:00"},
     {kWhereFat + "root folder sector 00/01/01 is missing",
      kWhereFat + "root folder sector 00/01/02 is missing",
      kWhereFat + "root folder sector 00/01/03 is missing",
      kWhereFat + "root folder sector 00/01/04 is missing",
      kWhereFat + "root folder sector 00/01/05 is missing",
      kWhereFat + "'README.TXT' 4 sectors are missing, from 00/01/06"}},
    {"NamesAsStored",
     [] {
         FatDisk d(k720);
         d.file("\x05\x68      TXT", fat::kArchive, {}, 0);  // 乕, whose first byte is 0xE5
         d.file("LOW     TXT", fat::kArchive, {}, 0);
         const int64_t root = k720.reserved_sectors + k720.fats * k720.sectors_per_fat;
         d.sectors().logical(root)[32 + fat::entry::case_flags] = fat::kLowerBase | fat::kLowerExtension;
         d.file("\x83\x62\x83\x5C    TXT", fat::kArchive, {}, 0);  // ッソ: trails 'b' and '\'
         return d.bytes();
     },
     D88_FS_FAT12,
     k720Evidence,
     {"乕.TXT data 0 @-1+0 archive 2025-01-01 12:00:00", "low.txt data 0 @-1+0 archive 2025-01-01 12:00:00",
      "ッソ.TXT data 0 @-1+0 archive 2025-01-01 12:00:00"},
     {}},
};

INSTANTIATE_TEST_SUITE_P(Fat12, Fixtures, testing::ValuesIn(kFatFixtures), RowName());

TEST(FatFiles, FoldersAndNamesReadAsTheBytesSay) {
    Image image(dos_disk().bytes());
    d88_disk* disk = image.disk();
    EXPECT_EQ(listing(disk, "games"), Lines{"SAVE.DAT data 10 @6+1 read-only archive 2025-01-01 12:00:00"});
    EXPECT_EQ(listing(disk, "/GAMES/"), listing(disk, "\\games"));
    EXPECT_EQ(file_of(disk, "GAMES\\save.dat"), text("0123456789"));
    EXPECT_EQ(file_of(disk, "readme.txt"), pattern(2500, 4));
    EXPECT_EQ(file_of(disk, "EMPTY"), Bytes{});
    Records records = records_of([&] { EXPECT_EQ(file_of(disk, "GAMES"), Bytes{'!'}); });
    EXPECT_EQ(records, (Records{{E, D88_ERROR_NOT_FOUND, "not found: [FAT] fat12: 'GAMES' is no file"},
                                {E, D88_ERROR_NOT_FOUND, "read file error 'GAMES'"}}));
    records = records_of([&] { EXPECT_EQ(listing(disk, "README.TXT/X"), Lines{"failed"}); });
    EXPECT_EQ(records, (Records{{E, D88_ERROR_NOT_FOUND, "not found: [FAT] fat12: 'README.TXT' is no folder"},
                                {E, D88_ERROR_NOT_FOUND, "list folder error 'README.TXT/X'"}}));
    records = records_of([&] { EXPECT_EQ(listing(disk, "GAMES/../X"), Lines{"failed"}); });
    EXPECT_EQ(records, (Records{{E, D88_ERROR_PARAMETER, "list_d88_fs_folder: illegal parameter"}}));
    d88_fs_entry e{};
    ASSERT_EQ(get_d88_fs_entry(disk, "GAMES/SAVE.DAT", &e), 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(e.name_bytes), 11), "SAVE    DAT");
    EXPECT_EQ(e.attributes, fat::kArchive | fat::kReadOnly);
    Image names(kFatFixtures[6].bytes());
    EXPECT_EQ(file_of(names.disk(), "乕.txt"), Bytes{}) << "the name that begins with 0xE5, stored 0x05";
    EXPECT_EQ(file_of(names.disk(), "LOW.TXT"), Bytes{});
    EXPECT_EQ(file_of(names.disk(), "ッソ.TXT"), Bytes{});
    EXPECT_EQ(records_of([&] { EXPECT_EQ(file_of(names.disk(), "ィソ.TXT"), Bytes{'!'}); }).size(), 2u)
        << "ィ is 83 42, ッ 83 62: a pair's trail byte is no letter to fold";
}

TEST(FatWrite, FilesAndFoldersReadBackAndTheDiskChecksClean) {
    Image image(dos_disk().bytes());
    d88_disk* disk = image.disk();
    d88_fs_write_options options{};
    options.time = {2024, 2, 29, 23, 59, 59};
    const Bytes big = pattern(10000, 5);
    ASSERT_EQ(write_d88_fs_file(disk, "games/new.bin", big.data(), 10000, &options), 0);
    ASSERT_EQ(make_d88_fs_folder(disk, "GAMES/DEEP", &options.time), 0);
    ASSERT_EQ(write_d88_fs_file(disk, "GAMES/DEEP/ゲーム.ッ", big.data(), 1, &options), 0);
    EXPECT_EQ(listing(disk, "GAMES"), (Lines{"SAVE.DAT data 10 @6+1 read-only archive 2025-01-01 12:00:00",
                                             "NEW.BIN data 10000 @7+10 archive 2024-02-29 23:59:58",
                                             "DEEP folder 0 @17+1 2024-02-29 23:59:58"}));
    EXPECT_EQ(listing(disk, "GAMES/DEEP"), Lines{"ゲーム.ッ data 1 @18+1 archive 2024-02-29 23:59:58"});
    EXPECT_EQ(file_of(disk, "GAMES/NEW.BIN"), big);
    d88_fs_entry e{};
    ASSERT_EQ(get_d88_fs_entry(disk, "GAMES/DEEP/ゲーム.ッ", &e), 0);
    EXPECT_EQ(Bytes(e.name_bytes, e.name_bytes + 11),
              (Bytes{0x83, 0x51, 0x81, 0x5B, 0x83, 0x80, ' ', ' ', 0x83, 0x62, ' '}))
        << "upper case leaves a pair's trail byte alone";
    // "." and ".." of the new folder, as MS-DOS makes them.
    const d88_sector* first = find_d88_sector_by_id(disk, 0, 0, 1);
    ASSERT_TRUE(first);
    Lines faults = checked(disk).lines;
    EXPECT_EQ(faults, Lines{});
    // Replaced in place, smaller: its clusters but the first are free again.
    options.replace = 1;
    ASSERT_EQ(write_d88_fs_file(disk, "GAMES/NEW.BIN", big.data(), 2000, &options), 0);
    EXPECT_EQ(listing(disk, "GAMES")[1], "NEW.BIN data 2000 @7+2 archive 2024-02-29 23:59:58");
    ASSERT_EQ(delete_d88_fs_file(disk, "GAMES/DEEP/ゲーム.ッ"), 0);
    ASSERT_EQ(delete_d88_fs_file(disk, "GAMES/DEEP"), 0);
    EXPECT_EQ(listing(disk, "GAMES"), (Lines{"SAVE.DAT data 10 @6+1 read-only archive 2025-01-01 12:00:00",
                                             "NEW.BIN data 2000 @7+2 archive 2024-02-29 23:59:58"}));
    EXPECT_EQ(checked(disk).lines, Lines{});
    d88_fs_info info{};
    detect_d88_fs(disk, &info);
    EXPECT_EQ(info.free_clusters, 713 - 3 - 1 - 1 - 2);
}

// A folder of clusters grows by a cluster when it is full; the root folder cannot.
TEST(FatWrite, FoldersGrowAndTheRootFillsUp) {
    Image image(FatDisk(k720).bytes());
    d88_disk* disk = image.disk();
    ASSERT_EQ(make_d88_fs_folder(disk, "SUB", nullptr), 0);
    const Bytes one{1};
    // A cluster of 1024 bytes holds 32 entries: "." and ".." and 30 files.
    for (int i = 0; i < 31; ++i) ASSERT_EQ(put(disk, ("SUB/F" + std::to_string(i)).c_str(), one), 0) << i;
    d88_fs_entry e{};
    ASSERT_EQ(get_d88_fs_entry(disk, "SUB", &e), 0);
    EXPECT_EQ(e.clusters, 2);
    EXPECT_EQ(listing(disk, "SUB").size(), 31u);
    EXPECT_EQ(file_of(disk, "SUB/F30"), one);
    EXPECT_EQ(checked(disk).lines, Lines{});
    for (int i = 1; i < 112; ++i) ASSERT_EQ(put(disk, ("R" + std::to_string(i)).c_str(), {}), 0) << i;
    expect_refused(disk, [&] { return put(disk, "R112", one); },
                   {{E, D88_ERROR_FULL, "full: [FAT] fat12: 'R112': the root folder's 112 entries are taken"},
                    {E, D88_ERROR_FULL, "write file error 'R112'"}});
}

TEST(FatWrite, RefusalsChangeNothing) {
    Image image(dos_disk().bytes());
    d88_disk* disk = image.disk();
    const std::string where = "[FAT] fat12: ";
    expect_refused(disk, [&] { return delete_d88_fs_file(disk, "GAMES"); },
                   {{E, D88_ERROR_REFUSED, "illegal request: " + where + "folder 'GAMES' is not empty"},
                    {E, D88_ERROR_REFUSED, "delete file error 'GAMES'"}});
    expect_refused(disk, [&] { return put(disk, "GAMES", text("x"), D88_FS_KIND_DATA, 1); },
                   {{E, D88_ERROR_EXISTS, "exists: " + where + "'GAMES', which is no file"},
                    {E, D88_ERROR_EXISTS, "write file error 'GAMES'"}});
    expect_refused(disk, [&] { return put(disk, "TEXT.TXT", text("x"), D88_FS_KIND_ASCII); },
                   {{E, D88_ERROR_PARAMETER, "illegal parameter: " + where + "kind 1; its files have none"},
                    {E, D88_ERROR_PARAMETER, "write file error 'TEXT.TXT'"}});
    expect_refused(
        disk, [&] { return put(disk, "A B.TXT", text("x")); },
        {{E, D88_ERROR_REFUSED, "illegal name: " + where + "'A B.TXT' holds U+0020, which a name may not"},
         {E, D88_ERROR_REFUSED, "write file error 'A B.TXT'"}});
    expect_refused(disk, [&] { return put(disk, "A.B.TXT", text("x")); },
                   {{E, D88_ERROR_REFUSED, "illegal name: " + where + "'A.B.TXT' holds more than one dot"},
                    {E, D88_ERROR_REFUSED, "write file error 'A.B.TXT'"}});
    expect_refused(disk, [&] { return put(disk, "NOPE/A.TXT", text("x")); },
                   {{E, D88_ERROR_NOT_FOUND, "not found: " + where + "'NOPE'"},
                    {E, D88_ERROR_NOT_FOUND, "write file error 'NOPE/A.TXT'"}});
    expect_refused(disk, [&] { return put(disk, "HUGE.BIN", Bytes(720 * 1024, 1)); },
                   {{E, D88_ERROR_FULL, "full: " + where + "'HUGE.BIN' needs 720 clusters, 708 are free"},
                    {E, D88_ERROR_FULL, "write file error 'HUGE.BIN'"}});
    const d88_fs_time leap{2023, 2, 30, 0, 0, 0};
    expect_refused(disk, [&] { return make_d88_fs_folder(disk, "NEW", &leap); },
                   {{E, D88_ERROR_PARAMETER,
                     "illegal parameter: " + where + "date 2023-02-30 00:00:00, which it cannot hold"},
                    {E, D88_ERROR_PARAMETER, "make folder error 'NEW'"}});
    expect_refused(disk, [&] { return make_d88_fs_folder(disk, "games", nullptr); },
                   {{E, D88_ERROR_EXISTS, "exists: " + where + "'games'"},
                    {E, D88_ERROR_EXISTS, "make folder error 'games'"}});
    Image looped(dos_disk().fat(5, 5).bytes());
    expect_refused(looped.disk(), [&] { return put(looped.disk(), "GAMES/X", text("x")); },
                   {{E, D88_ERROR_FORMAT,
                     "illegal data: " + where + "folder 'GAMES' chain meets cluster 5 again after 1 cluster"},
                    {E, D88_ERROR_FORMAT, "write file error 'GAMES/X'"}});
}

// ---------------------------------------------------------------------------
// F-BASIC

const std::string kWhereF = "[FM7] f-basic: ";
const std::string kFoundF = "ID 'S' at 00/00/03, FAT at 01/00/01: 152 clusters of 2048 bytes";

// A file of each type as F-BASIC lays them: a tokenized program of two sectors, an
// ASCII data file ending at its 0x1A, machine code of two clusters, the second three
// sectors full, and a random-access data file.
FBasicDisk four_files() {
    FBasicDisk d;
    d.file("PROG    ", fbasic::kBasic, 0x00, {0}, 2, pattern(300, 1));
    d.file("\xB9\xDE\xB0\xD1    ", fbasic::kData, fbasic::kAscii, {1}, 1, text("1,2,3\r\n\x1A"));
    d.file("CODE    ", fbasic::kMachine, 0x00, {2, 9}, 3, pattern(2048 + 700, 2));
    d.file("RECORDS ", fbasic::kData, 0x00, {3}, 8, {}, fbasic::kRandom);
    return d;
}

const Fixture kFBasicFixtures[] = {
    {"Blank", [] { return FBasicDisk().bytes(); }, D88_FS_FBASIC, kFoundF, {}, {}},
    {"FourKinds",
     [] { return four_files().bytes(); },
     D88_FS_FBASIC,
     kFoundF,
     {"PROG basic 512 @0+1", "ｹﾞｰﾑ ascii 7 @1+1", "CODE binary 2816 @2+2", "RECORDS data 2048 @3+1 random"},
     {}},
    {"ChainThatLoops",
     [] {
         return FBasicDisk().file("LOOP    ", fbasic::kMachine, 0x00, {5, 6}, 1).fat(6, 5).bytes();
     },
     D88_FS_FBASIC,
     kFoundF,
     {"LOOP binary 4096 @5+2 damaged"},
     {"fault: " + kWhereF + "'LOOP' chain meets cluster 5 again after 2 clusters"}},
    {"ChainThatLeavesTheDisk",
     [] {
         return FBasicDisk().file("OUT     ", fbasic::kMachine, 0x00, {7, 8}, 1).fat(8, 152).bytes();
     },
     D88_FS_FBASIC,
     kFoundF,
     {"OUT binary 4096 @7+2 damaged"},
     {"fault: " + kWhereF + "'OUT' chain leaves the disk at cluster 8: 0x98"}},
    {"SharedAndLostClusters",
     [] {
         FBasicDisk d;
         d.file("ONE     ", fbasic::kMachine, 0x00, {10, 11}, 8)
             .file("TWO     ", fbasic::kMachine, 0x00, {11}, 8);
         return d.fat(40, 0xC0).bytes();
     },
     D88_FS_FBASIC,
     kFoundF,
     {"ONE binary 4096 @10+2", "TWO binary 2048 @11+1"},
     {"fault: " + kWhereF + "'TWO' shares 1 cluster with 'ONE', from 11",
      "fault: " + kWhereF + "lost cluster 40: in use, in no chain"}},
    {"MissingTrack",
     [] {
         FBasicDisk d;
         d.file("GONE    ", fbasic::kMachine, 0x00, {4, 5}, 8);
         d.sectors().drop_track(6);  // clusters 4 and 5
         return d.bytes();
     },
     D88_FS_FBASIC,
     kFoundF,
     {"GONE binary 4096 @4+2 damaged"},
     {"fault: " + kWhereF + "'GONE' 16 sectors are missing, from 03/00/01"}},
};

INSTANTIATE_TEST_SUITE_P(FBasic, Fixtures, testing::ValuesIn(kFBasicFixtures), RowName());

// Each kind written reads back, in the type and flags F-BASIC gives it; a full disk
// is refused and left as it was; a deletion frees the file's clusters.
TEST(FBasicWrite, EachKindReadsBackAFullDiskIsLeftAsItWas) {
    Image image(FBasicDisk().bytes());
    d88_disk* disk = image.disk();
    const Bytes program = pattern(700, 3), code = pattern(3 * 2048 + 10, 4);
    ASSERT_EQ(put(disk, "PROG", program, D88_FS_KIND_BASIC), 0);
    ASSERT_EQ(put(disk, "NOTE", text("10 PRINT 1\r\n"), D88_FS_KIND_ASCII), 0);
    ASSERT_EQ(put(disk, "CODE", code, D88_FS_KIND_BINARY), 0);
    ASSERT_EQ(put(disk, "DATA", pattern(10, 5), D88_FS_KIND_DATA), 0);
    EXPECT_EQ(listing(disk), (Lines{"PROG basic 768 @0+1", "NOTE ascii 12 @1+1", "CODE binary 6400 @2+4",
                                    "DATA data 256 @6+1"}));
    Bytes padded = program;
    padded.resize(768, 0x00);
    EXPECT_EQ(file_of(disk, "PROG"), padded);
    EXPECT_EQ(file_of(disk, "NOTE"), text("10 PRINT 1\r\n"));
    EXPECT_EQ(checked(disk).lines, Lines{});
    const d88_sector* table = find_d88_sector(disk, 1, 0, 1);
    const d88_sector* first = find_d88_sector(disk, 1, 0, 4);
    ASSERT_TRUE(table && first);
    EXPECT_EQ(Bytes(table->data + fbasic::kFatFirst, table->data + fbasic::kFatFirst + 8),
              (Bytes{0xC2, 0xC0, 0x03, 0x04, 0x05, 0xC0, 0xC0, 0xFF}));
    EXPECT_EQ(Bytes(first->data + 32, first->data + 48),
              (Bytes{'N', 'O', 'T', 'E', ' ', ' ', ' ', ' ', ' ', ' ', ' ', fbasic::kData, fbasic::kAscii,
                     0x00, 0x01, 0x00}));
    const Bytes before = laid_out(disk);
    expect_refused(disk, [&] { return put(disk, "HUGE", Bytes(145 * 2048 + 1, 1)); },
                   {{E, D88_ERROR_FULL, "full: " + kWhereF + "'HUGE' needs 146 clusters, 145 are free"},
                    {E, D88_ERROR_FULL, "write file error 'HUGE'"}});
    EXPECT_EQ(laid_out(disk), before);
    expect_refused(
        disk, [&] { return put(disk, "LONGNAME1", text("x")); },
        {{E, D88_ERROR_REFUSED,
          "illegal name: " + kWhereF + "'LONGNAME1' has 9 bytes of name in Shift-JIS, which holds 8"},
         {E, D88_ERROR_REFUSED, "write file error 'LONGNAME1'"}});
    ASSERT_EQ(delete_d88_fs_file(disk, "CODE"), 0);
    EXPECT_EQ(listing(disk), (Lines{"PROG basic 768 @0+1", "NOTE ascii 12 @1+1", "DATA data 256 @6+1"}));
    ASSERT_EQ(put(disk, "FILL", Bytes(149 * 2048, 2)), 0);
    EXPECT_EQ(checked(disk).lines, Lines{});
}

// ---------------------------------------------------------------------------
// Hu-BASIC

const std::string kWhereH = "[X1] hu-basic: ";
const std::string kFoundH =
    "FAT at 00/00/0F with clusters 0 and 1 taken, directory at 00/01/01: 78 clusters of 4096 bytes";

// A name as an entry stores it: 13 bytes of name and 3 of extension, padded.
std::string stored_name(const std::string& name, const std::string& extension = "") {
    return name + std::string(13 - name.size(), ' ') + extension + std::string(3 - extension.size(), ' ');
}

// A file of each kind as Hu-BASIC lays them: a tokenized program, dated; ASCII text;
// write-protected machine code of two clusters, the second three records full, with
// its addresses; and hidden ASCII text.
HuBasicDisk four_hu_files() {
    HuBasicDisk d;
    d.file(stored_name("PROG", "BAS"), hubasic::kBasic, {2}, 2, pattern(300, 1), -1, 0, 0,
           {0x27, 0x01, 0x04, 0x23, 0x05, 0x00});
    d.file(stored_name("\xB9\xDE\xB0\xD1", "TXT"), hubasic::kAscii, {3}, 1, text("1,2,3\r\n"));
    d.file(stored_name("CODE", "BIN"), hubasic::kBinary | hubasic::kProtected, {4, 5}, 3,
           pattern(4096 + 700, 2), -1, 0x8000, 0x8003);
    d.file(stored_name("SAVE", "DAT"), hubasic::kAscii | hubasic::kHidden, {6}, 16, text("HIDDEN\r\n"));
    return d;
}

const Fixture kHuBasicFixtures[] = {
    {"Blank", [] { return HuBasicDisk().bytes(); }, D88_FS_HUBASIC, kFoundH, {}, {}},
    {"FourKinds",
     [] { return four_hu_files().bytes(); },
     D88_FS_HUBASIC,
     kFoundH,
     {"PROG.BAS basic 300 @2+1 2027-01-04 23:05:00", "ｹﾞｰﾑ.TXT ascii 7 @3+1",
      "CODE.BIN binary 4796 @4+2 protected", "SAVE.DAT ascii 8 @6+1"},
     {}},
    {"ChainThatLoops",
     [] {
         return HuBasicDisk().file(stored_name("LOOP"), hubasic::kBinary, {10, 11}, 1).fat(11, 10).bytes();
     },
     D88_FS_HUBASIC,
     kFoundH,
     {"LOOP binary 8192 @10+2 damaged"},
     {"fault: " + kWhereH + "'LOOP' chain meets cluster 10 again after 2 clusters"}},
    {"ChainThatLeavesTheDisk",
     [] {
         return HuBasicDisk().file(stored_name("OUT"), hubasic::kBinary, {12, 13}, 1).fat(13, 80).bytes();
     },
     D88_FS_HUBASIC,
     kFoundH,
     {"OUT binary 8192 @12+2 damaged"},
     {"fault: " + kWhereH + "'OUT' chain leaves the disk at cluster 13: 0x50"}},
    {"SharedAndLostClusters",
     [] {
         HuBasicDisk d;
         d.file(stored_name("ONE"), hubasic::kBinary, {20, 21}, 16, {}, 8192)
             .file(stored_name("TWO"), hubasic::kBinary, {21}, 16, {}, 4096);
         return d.fat(40, hubasic::kLast).bytes();
     },
     D88_FS_HUBASIC,
     kFoundH,
     {"ONE binary 8192 @20+2", "TWO binary 4096 @21+1"},
     {"fault: " + kWhereH + "'TWO' shares 1 cluster with 'ONE', from 21",
      "fault: " + kWhereH + "lost cluster 40: in use, in no chain"}},
    {"MissingTrack",
     [] {
         HuBasicDisk d;
         d.file(stored_name("GONE"), hubasic::kBinary, {4, 5}, 16, {}, 8192);
         d.sectors().drop_track(4);  // cluster 4
         return d.bytes();
     },
     D88_FS_HUBASIC,
     kFoundH,
     {"GONE binary 8192 @4+2 damaged"},
     {"fault: " + kWhereH + "'GONE' 16 sectors are missing, from 02/00/01"}},
    {"SizeBeyondItsChain",
     [] { return HuBasicDisk().file(stored_name("BIG"), hubasic::kBinary, {30}, 1, {}, 300).bytes(); },
     D88_FS_HUBASIC,
     kFoundH,
     {"BIG binary 256 @30+1 damaged"},
     {"fault: " + kWhereH + "'BIG' size 300 is beyond the 256 bytes of its clusters"}},
};

INSTANTIATE_TEST_SUITE_P(HuBasic, Fixtures, testing::ValuesIn(kHuBasicFixtures), RowName());

// Each kind written reads back, its entry and FAT bytes as Hu-BASIC lays them; a file
// takes the first run of free clusters that holds it, and one that no run holds is
// refused, the disk left as it was, however many clusters are free.
TEST(HuBasicWrite, EachKindReadsBackOnARunOfClusters) {
    Image image(HuBasicDisk().bytes());
    d88_disk* disk = image.disk();
    const Bytes program = pattern(700, 3), code = pattern(2 * 4096 + 10, 4);
    ASSERT_EQ(put(disk, "PROG.BAS", program, D88_FS_KIND_BASIC), 0);
    ASSERT_EQ(put(disk, "NOTE.TXT", text("10 PRINT 1\r\n"), D88_FS_KIND_ASCII), 0);
    d88_fs_write_options options{};
    options.kind = D88_FS_KIND_BINARY;
    options.flags = D88_FS_PROTECTED;
    options.time = {2027, 1, 4, 23, 10, 30};
    ASSERT_EQ(write_d88_fs_file(disk, "CODE.BIN", code.data(), static_cast<int32_t>(code.size()), &options),
              0);
    ASSERT_EQ(put(disk, "DATA", pattern(10, 5), D88_FS_KIND_DATA), 0);
    EXPECT_EQ(listing(disk),
              (Lines{"PROG.BAS basic 700 @2+1", "NOTE.TXT ascii 12 @3+1",
                     "CODE.BIN binary 8202 @4+3 protected 2027-01-04 23:10:30", "DATA binary 10 @7+1"}));
    EXPECT_EQ(file_of(disk, "PROG.BAS"), program);
    EXPECT_EQ(file_of(disk, "code.bin"), code);
    EXPECT_EQ(checked(disk).lines, Lines{});
    const d88_sector* table = find_d88_sector(disk, 0, 0, 15);
    const d88_sector* first = find_d88_sector(disk, 0, 1, 1);
    ASSERT_TRUE(table && first);
    EXPECT_EQ(Bytes(table->data, table->data + 9),
              (Bytes{0x01, 0x8F, 0x82, 0x80, 0x05, 0x06, 0x80, 0x80, 0x00}));
    EXPECT_EQ(Bytes(first->data + 64, first->data + 96),
              (Bytes{0x41, 'C',  'O',  'D',  'E',  ' ',  ' ',  ' ',  ' ',  ' ',  ' ',
                     ' ',  ' ',  ' ',  'B',  'I',  'N',  0x20, 0x0A, 0x20, 0x00, 0x00,
                     0x00, 0x00, 0x27, 0x01, 0x04, 0x23, 0x10, 0x30, 0x04, 0x00}));
    EXPECT_EQ(first->data[4 * 32], hubasic::kEnd);

    // Four files of 15 clusters, the second deleted: 27 free, no run of 16.
    for (const char* name : {"F1", "F2", "F3", "F4"}) ASSERT_EQ(put(disk, name, Bytes(15 * 4096, 6)), 0);
    ASSERT_EQ(delete_d88_fs_file(disk, "F2"), 0);
    expect_refused(
        disk, [&] { return put(disk, "HUGE", Bytes(0xFFFF, 1)); },
        {{E, D88_ERROR_FULL,
          "full: " + kWhereH + "'HUGE' needs 16 clusters in a row, 27 are free, 15 of them in a row"},
         {E, D88_ERROR_FULL, "write file error 'HUGE'"}});
    expect_refused(disk, [&] { return put(disk, "HUGE", Bytes(0x10000, 1)); },
                   {{E, D88_ERROR_REFUSED,
                     "illegal data: " + kWhereH + "'HUGE' has 65536 bytes; an entry's size holds 65535"},
                    {E, D88_ERROR_REFUSED, "write file error 'HUGE'"}});
    expect_refused(
        disk, [&] { return put(disk, "FOURTEEN-BYTES", text("x")); },
        {{E, D88_ERROR_REFUSED,
          "illegal name: " + kWhereH + "'FOURTEEN-BYTES' has 14 bytes of name in Shift-JIS, which holds 13"},
         {E, D88_ERROR_REFUSED, "write file error 'FOURTEEN-BYTES'"}});
    ASSERT_EQ(put(disk, "LOW", Bytes(15 * 4096, 7)), 0);
    ASSERT_EQ(put(disk, "HIGH", Bytes(12 * 4096, 8)), 0);
    EXPECT_EQ(listing(disk),
              (Lines{"PROG.BAS basic 700 @2+1", "NOTE.TXT ascii 12 @3+1",
                     "CODE.BIN binary 8202 @4+3 protected 2027-01-04 23:10:30", "DATA binary 10 @7+1",
                     "F1 binary 61440 @8+15", "LOW binary 61440 @23+15", "F3 binary 61440 @38+15",
                     "F4 binary 61440 @53+15", "HIGH binary 49152 @68+12"}));
    expect_refused(disk, [&] { return put(disk, "ONE", text("x")); },
                   {{E, D88_ERROR_FULL,
                     "full: " + kWhereH + "'ONE' needs 1 cluster in a row, 0 are free, 0 of them in a row"},
                    {E, D88_ERROR_FULL, "write file error 'ONE'"}});
    EXPECT_EQ(checked(disk).lines, Lines{});
}

// ---------------------------------------------------------------------------
// Formats

struct Formatted {
    const char* name;
    int disk_type;
    const char* system;
    int type;  // or -1
    Records records;
    int32_t free_clusters = 0;
};

std::ostream& operator<<(std::ostream& os, const Formatted& f) { return os << f.name; }

const Formatted kFormats[] = {
    {"N88On2D", D88_TYPE_2D, "n88", D88_FS_N88_2D, {}, 158},
    {"N88On8Inch", D88_TYPE_2HD26, "n88", D88_FS_N88_2HD, {}, 151},
    {"N88TwoHdByName", D88_TYPE_2HD26, "n88-2hd", D88_FS_N88_2HD, {}, 151},
    {"Fat12On2DD", D88_TYPE_2DD, "fat12", D88_FS_FAT12, {}, 634},
    {"Fat12On2DD9", D88_TYPE_2DD9, "fat12", D88_FS_FAT12, {}, 713},
    {"Fat12OnPc98", D88_TYPE_2HD, "fat12", D88_FS_FAT12, {}, 1221},
    {"Fat12On2HC", D88_TYPE_2HC, "fat12", D88_FS_FAT12, {}, 2371},
    {"Fat12On1440", D88_TYPE_2HD18, "fat12", D88_FS_FAT12, {}, 2847},
    {"FBasicOn2D", D88_TYPE_2D, "f-basic", D88_FS_FBASIC, {}, 152},
    {"FBasicOn2DD",
     D88_TYPE_2DD,
     "f-basic",
     -1,
     {{E, D88_ERROR_REFUSED,
       "illegal data: [FMT             ] track 0 holds 8 sectors of 512 bytes, f-basic has 16 of 256"},
      {E, D88_ERROR_REFUSED, "format error [FMT             ]"}}},
    {"HuBasicOn2D", D88_TYPE_2D, "hu-basic", D88_FS_HUBASIC, {}, 78},
    {"HuBasicOn2HD",
     D88_TYPE_2HD,
     "hu-basic",
     -1,
     {{E, D88_ERROR_REFUSED,
       "illegal data: [FMT             ] track 0 holds 8 sectors of 1024 bytes, hu-basic has 16 of 256"},
      {E, D88_ERROR_REFUSED, "format error [FMT             ]"}}},
    {"N88On2DD",
     D88_TYPE_2DD,
     "n88",
     -1,
     {{E, D88_ERROR_REFUSED,
       "illegal data: [FMT             ] track 0 holds 8 sectors of 512 bytes, n88-2dd has 16 of 256"},
      {E, D88_ERROR_REFUSED, "format error [FMT             ]"}}},
    {"N88TwoDOnAn8InchDisk",
     D88_TYPE_2HD26,
     "n88-2d",
     -1,
     {{E, D88_ERROR_REFUSED,
       "illegal data: [FMT             ] track 0 holds 26 sectors of 256 bytes, n88-2d has 16 of 256"},
      {E, D88_ERROR_REFUSED, "format error [FMT             ]"}}},
    {"Fat12On2D",
     D88_TYPE_2D,
     "fat12",
     -1,
     {{E, D88_ERROR_REFUSED,
       "illegal data: [FMT             ] track 0 holds 16 sectors of 256 bytes, fat12 360 KB has 9 of 512"},
      {E, D88_ERROR_REFUSED, "format error [FMT             ]"}}},
    {"Fat12OnTooManyCylinders",
     D88_TYPE_2HD80,
     "fat12",
     -1,
     {{E, D88_ERROR_REFUSED,
       "illegal data: [FMT             ] track 154, which fat12 1.2 MB (1024-byte sectors) has not"},
      {E, D88_ERROR_REFUSED, "format error [FMT             ]"}}},
    {"NoSuchSystem",
     D88_TYPE_2D,
     "cpm",
     -1,
     {{E, D88_ERROR_PARAMETER,
       "illegal file system: 'cpm'; n88, n88-2d, n88-2dd, n88-2hd, fat12, f-basic or hu-basic"}}},
};

class Formats : public testing::TestWithParam<Formatted> {};

TEST_P(Formats, WriteAnEmptySystemOrSayWhyNot) {
    const Formatted& f = GetParam();
    d88_disk* disk = create_d88_disk("FMT", f.disk_type);
    ASSERT_TRUE(disk);
    const d88_fs_time when{2030, 12, 31, 10, 20, 30};
    if (f.type < 0) {
        expect_refused(
            disk, [&] { return format_d88_fs(disk, f.system, &when); }, f.records);
    } else {
        EXPECT_EQ(records_of([&] { EXPECT_EQ(format_d88_fs(disk, f.system, &when), f.type); }), Records{});
        d88_fs_info info{};
        EXPECT_EQ(detect_d88_fs(disk, &info), f.type);
        EXPECT_EQ(info.free_clusters, f.free_clusters);
        EXPECT_EQ(info.clusters, f.free_clusters);
        EXPECT_EQ(listing(disk), Lines{});
        EXPECT_EQ(checked(disk).lines, Lines{});
        // A file fills it (Hu-BASIC's, whose sizes stop short of 64 KB, files of 15
        // clusters), and it checks clean still.
        const int64_t most = f.type == D88_FS_HUBASIC ? 15 * int64_t{info.cluster_size} : info.free_bytes;
        int k = 0;
        for (int64_t left = info.free_bytes; left > 0; left -= most)
            EXPECT_EQ(put(disk, ("ALL" + std::to_string(k++)).c_str(),
                          Bytes(static_cast<size_t>(std::min(left, most)), 0x42)),
                      0);
        EXPECT_EQ(checked(disk).lines, Lines{});
        detect_d88_fs(disk, &info);
        EXPECT_EQ(info.free_clusters, 0);
    }
    free_d88_disk(disk, 1);
}

INSTANTIATE_TEST_SUITE_P(Systems, Formats, testing::ValuesIn(kFormats), RowName());

// The formatter writes what the fixture builder lays out: both follow the tables.
TEST(Formats, AsTheBuilderLaysThemOut) {
    d88_disk* disk = create_d88_disk("FMT", D88_TYPE_2D);
    ASSERT_EQ(format_d88_fs(disk, "n88-2d", nullptr), D88_FS_N88_2D);
    N88Disk built(k2D);
    Image image(built.bytes("FMT"));
    for (int r = 1; r <= 16; ++r) {
        const d88_sector* mine = find_d88_sector(disk, 18, 1, r);
        const d88_sector* theirs = find_d88_sector(image.disk(), 18, 1, r);
        ASSERT_TRUE(mine && theirs);
        EXPECT_EQ(std::memcmp(mine->data, theirs->data, 256), 0) << "record " << r;
    }
    free_d88_disk(disk, 1);
    d88_disk* pc98 = create_d88_disk("FMT", D88_TYPE_2HD);
    const d88_fs_time when{2030, 12, 31, 10, 20, 30};
    ASSERT_EQ(format_d88_fs(pc98, "fat12", &when), D88_FS_FAT12);
    const d88_sector* boot = find_d88_sector(pc98, 0, 0, 1);
    ASSERT_TRUE(boot);
    EXPECT_EQ(read_le16(boot->data + fat::bpb::bytes_per_sector), 1024);
    EXPECT_EQ(boot->data[fat::bpb::media], 0xFE);
    EXPECT_EQ(read_le32(boot->data + fat::bpb::serial),
              (50 << 9 | 12 << 5 | 31) << 16 | (10 << 11 | 20 << 5 | 15));
    EXPECT_EQ(std::memcmp(boot->data + fat::bpb::type, "FAT12   ", 8), 0);
    free_d88_disk(pc98, 1);
    d88_disk* fm7 = create_d88_disk("FMT", D88_TYPE_2D);
    ASSERT_EQ(format_d88_fs(fm7, "f-basic", nullptr), D88_FS_FBASIC);
    Image fm7_built(FBasicDisk().bytes("FMT"));
    for (int track = 0; track < 80; ++track)
        for (int r = 1; r <= 16; ++r) {
            const d88_sector* mine = find_d88_sector(fm7, track / 2, track % 2, r);
            const d88_sector* theirs = find_d88_sector(fm7_built.disk(), track / 2, track % 2, r);
            ASSERT_TRUE(mine && theirs);
            EXPECT_EQ(std::memcmp(mine->data, theirs->data, 256), 0) << "track " << track << " record " << r;
        }
    free_d88_disk(fm7, 1);
    d88_disk* x1 = create_d88_disk("FMT", D88_TYPE_2D);
    ASSERT_EQ(format_d88_fs(x1, "hu-basic", nullptr), D88_FS_HUBASIC);
    Image x1_built(HuBasicDisk().bytes("FMT"));
    for (int track = 0; track < 80; ++track)
        for (int r = 1; r <= 16; ++r) {
            const d88_sector* mine = find_d88_sector(x1, track / 2, track % 2, r);
            const d88_sector* theirs = find_d88_sector(x1_built.disk(), track / 2, track % 2, r);
            ASSERT_TRUE(mine && theirs);
            EXPECT_EQ(std::memcmp(mine->data, theirs->data, 256), 0) << "track " << track << " record " << r;
        }
    free_d88_disk(x1, 1);
}

}  // namespace
