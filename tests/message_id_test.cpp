// The message ids of the library's lines. Every line a call of the library can say has
// a row of d88_message_table.h (found in the library's own sources, so that a line
// added anywhere without one fails here), each row its texts in English and Japanese,
// the English one filled being the line. Then, for the failures of the reader and the
// writer, each line's id, values and Japanese text as a record handler has them, and
// the calls that give them.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <ostream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "d88_layout.h"
#include "d88_message_table.h"
#include "d88_message_texts.h"
#include "support.h"

using namespace d88test;
namespace offset = d88::offset;

namespace {

// ---------------------------------------------------------------------------
// The library's sources, read as the compiler reads their tokens.

struct Token {
    enum Kind { word, text, mark } kind;
    std::string value;  // a text literal's bytes, its escapes decoded
    int line;
};

std::vector<Token> tokens_of(const std::string& s) {
    std::vector<Token> out;
    int line = 1;
    for (size_t i = 0; i < s.size();) {
        const char c = s[i];
        if (c == '\n') ++line;
        if (std::isspace(static_cast<unsigned char>(c))) {
            ++i;
        } else if (s.compare(i, 2, "//") == 0) {
            i = s.find('\n', i);
            if (i == std::string::npos) i = s.size();
        } else if (s.compare(i, 2, "/*") == 0) {
            const size_t end = s.find("*/", i + 2);
            for (size_t k = i; k < end && k < s.size(); ++k) line += s[k] == '\n';
            i = end == std::string::npos ? s.size() : end + 2;
        } else if (c == '"' || c == '\'') {
            std::string value;
            size_t k = i + 1;
            for (; k < s.size() && s[k] != c; ++k) {
                if (s[k] != '\\') {
                    value += s[k];
                    continue;
                }
                const char e = s[++k];
                value += e == 'n' ? '\n' : e == 't' ? '\t' : e == '0' ? '\0' : e;
            }
            if (c == '"') out.push_back({Token::text, value, line});
            i = k + 1;
        } else if (std::isalnum(static_cast<unsigned char>(c)) || c == '_') {
            size_t k = i;
            while (k < s.size() && (std::isalnum(static_cast<unsigned char>(s[k])) || s[k] == '_')) ++k;
            out.push_back({Token::word, s.substr(i, k - i), line});
            i = k;
        } else {
            out.push_back({Token::mark, std::string(1, c), line});
            ++i;
        }
    }
    return out;
}

// A call that says a line: where it is, and its format (say's, say_path's what, or a
// raw difference's note), or the expression it gives instead of a literal.
struct Said {
    std::string where;
    std::string format;
    bool literal;
};

// The functions that take a line's format, and the index of that argument, or -1:
// note is a raw difference's, whose say() passes its format on, and change_disk a file
// system's change, whose say_path() passes its what on (the calls allowed a format that
// is not a literal). A call of one argument is no library's say() but a caller's.
int format_argument(const std::string& word, const std::string& file) {
    if (word == "say" || word == "say_path" || (word == "note" && file.ends_with("d88_raw.cpp"))) return 1;
    if (word == "change_disk" && file.ends_with("d88_fs.cpp")) return 2;
    return -1;
}

std::vector<Said> said_in(const std::string& file) {
    std::ifstream in(native(file), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    const std::vector<Token> t = tokens_of(text.str());
    std::vector<Said> found;
    for (size_t i = 1; i + 1 < t.size(); ++i) {
        const int wanted = t[i].kind == Token::word ? format_argument(t[i].value, file) : -1;
        if (wanted < 0 || t[i + 1].value != "(") continue;
        if (t[i - 1].value == "void" || t[i - 1].value == "int") continue;  // its declaration or definition
        // The format's argument: its tokens, to the next comma or parenthesis at its depth.
        int depth = 0, argument = 0;
        std::string format, expression;
        bool literal = true, reached = false;
        for (size_t k = i + 2; k < t.size(); ++k) {
            const std::string& v = t[k].value;
            if (t[k].kind == Token::mark && (v == "(" || v == "{" || v == "[")) ++depth;
            if (t[k].kind == Token::mark && (v == ")" || v == "}" || v == "]") && depth-- == 0) break;
            if (t[k].kind == Token::mark && v == "," && depth == 0) {
                if (++argument > wanted) break;
                continue;
            }
            if (argument != wanted) continue;
            reached = true;
            if (t[k].kind == Token::text)
                format += v;
            else
                literal = false;
            expression += v;
        }
        if (!reached) continue;
        const std::string where = file.substr(file.rfind("/d88/") + 1) + ":" + std::to_string(t[i].line);
        found.push_back({where, literal ? format : expression, literal});
    }
    return found;
}

// Every call of the library's sources that says a line.
std::vector<Said> every_line_said() {
    std::vector<Said> all;
    const std::filesystem::path root = native(std::string(D88_SOURCE_DIR) + "/d88");
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        const std::string ext = entry.path().extension().string();
        if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".h")) continue;
        for (Said& s : said_in(utf8(entry.path()))) all.push_back(std::move(s));
    }
    return all;
}

// The row of a format as the library finds it: the same format, or a "*" row's with
// a function's name in place of the "*".
const d88::MessageRow* row_of(const std::string& format) {
    for (const d88::MessageRow& row : d88::kMessageRows)
        if (format == row.format) return &row;
    for (const d88::MessageRow& row : d88::kMessageRows) {
        if (row.format[0] != '*') continue;
        const size_t name = format.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_");
        if (name > 0 && name != std::string::npos && format.substr(name) == row.format + 1) return &row;
    }
    return nullptr;
}

TEST(MessageIds, EveryLineTheLibraryCanSayHasARow) {
    const std::vector<Said> all = every_line_said();
    ASSERT_GT(all.size(), 100u) << "the calls were not found in " << D88_SOURCE_DIR;
    std::vector<std::string> without;
    for (const Said& s : all) {
        if (!s.literal && s.where.starts_with("d88/formats/d88_raw.cpp") && s.format == "format") continue;
        if (!s.literal && s.where.starts_with("d88/fs/d88_fs.cpp") && s.format == "what") continue;
        if (!s.literal || !row_of(s.format))
            without.push_back(s.where + ": " + (s.literal ? "" : "not a literal: ") +
                              testing::PrintToString(s.format));
    }
    EXPECT_EQ(without, std::vector<std::string>{}) << "each needs a row of d88/image/d88_message_table.h";
}

TEST(MessageIds, EveryRowIsALineSomeCallSays) {
    std::set<const d88::MessageRow*> said;
    for (const Said& s : every_line_said())
        if (s.literal) said.insert(row_of(s.format));
    std::vector<std::string> unsaid;
    for (const d88::MessageRow& row : d88::kMessageRows)
        if (!said.count(&row))
            unsaid.push_back(row.id + std::string(": ") + testing::PrintToString(row.format));
    EXPECT_EQ(unsaid, std::vector<std::string>{});
}

// ---------------------------------------------------------------------------
// The texts of the rows.

std::string value_name(const std::string& n) { return n.ends_with("+1") ? n.substr(0, n.size() - 2) : n; }

// A row's value names, in their order.
std::vector<std::string> names_of(const d88::MessageRow& row) {
    std::vector<std::string> names;
    std::istringstream words(row.values);
    for (std::string w; words >> w;) names.push_back(w);
    return names;
}

// A row's English text as its format makes it: each conversion the value it fills in
// braces, its flags and width after a colon where it has them (and a hexadecimal one
// always); a path's line, what with the path quoted.
std::string english_of(const d88::MessageRow& row) {
    const std::string format = row.format;
    if (format.find('%') == std::string::npos && !format.ends_with('\n')) return format + " '{path}'";
    static const std::regex kConversion(R"(^%([-+ #0]*)(\d*)(ll|l|z)?([diuxXcs]))");
    const std::vector<std::string> names = names_of(row);
    std::string out;
    size_t i = 0;
    size_t k = 0;
    if (format[0] == '*') {
        out = "{" + names.at(k++) + "}";
        i = 1;
    }
    while (i < format.size()) {
        std::smatch m;
        const std::string rest = format.substr(i);
        if (format[i] != '%' || !std::regex_search(rest, m, kConversion)) {
            out += format[i++];
            continue;
        }
        const std::string spec = m[1].str() + m[2].str(), conversion = m[4].str();
        out += "{" + names.at(k++);
        if (!spec.empty() || conversion == "x" || conversion == "X") out += ":" + spec + conversion;
        out += "}";
        i += static_cast<size_t>(m.length(0));
    }
    return out.ends_with('\n') ? out.substr(0, out.size() - 1) : out;
}

TEST(MessageIds, TheEnglishTextOfEachRowIsItsLine) {
    for (const d88::MessageRow& row : d88::kMessageRows) {
        const char* en = get_d88_message_format(row.id, "en");
        ASSERT_NE(en, nullptr) << row.id;
        EXPECT_EQ(en, english_of(row)) << row.id << " in web/texts/en.json";
    }
}

TEST(MessageIds, EachTextOfTheLibraryIsARowsAndNamesItsValues) {
    static const std::regex kPlaceholder(R"(\{([a-z_]+)(\+1)?(:[0-9]*[dXxu])?\})");
    for (const d88::texts::Entry& e : d88::texts::kEntries) {
        const std::string id = std::string(e.key).substr(4);
        std::set<std::string> names;
        for (const d88::MessageRow& row : d88::kMessageRows) {
            if (row.id != id) continue;
            std::set<std::string> these;
            for (const std::string& name : names_of(row)) these.insert(value_name(name));
            if (!names.empty()) {
                EXPECT_EQ(these, names) << id << ": the rows of one id name the same values";
            }
            names = these;
        }
        EXPECT_FALSE(names.empty() && std::string(e.en).find('{') != std::string::npos)
            << id << " has no row";
        EXPECT_NE(get_d88_message_format(id.c_str(), "ja"), nullptr) << id;
        // Japanese names values of the row alone, each as the English does, and puts no
        // blank beside a Japanese character: no blanks around Latin words.
        const std::string ja = e.ja;
        for (auto m = std::sregex_iterator(ja.begin(), ja.end(), kPlaceholder); m != std::sregex_iterator();
             ++m)
            EXPECT_TRUE(names.count((*m)[1].str())) << id << ": " << (*m)[0].str();
        EXPECT_EQ(std::regex_replace(ja, kPlaceholder, "").find('{'), std::string::npos) << id << ": " << ja;
        for (size_t i = 0; i < ja.size(); ++i)
            if (ja[i] == ' ') {
                EXPECT_FALSE((i > 0 && ja[i - 1] & 0x80) || (i + 1 < ja.size() && ja[i + 1] & 0x80))
                    << id << ": a blank beside a Japanese character in " << ja;
            }
    }
}

TEST(MessageIds, AFormatIsAsksForAnIdAndALanguage) {
    EXPECT_STREQ(get_d88_message_format("read-disk", "en"), "read disk {disk+1} error");
    EXPECT_STREQ(get_d88_message_format("read-disk", "ja"), "{disk+1}枚目のディスクを読み込めませんでした");
    EXPECT_STREQ(get_d88_message_format("read-disk", "ja-JP"), get_d88_message_format("read-disk", "ja"));
    EXPECT_EQ(get_d88_message_format("read-disk", "fr"), nullptr);
    EXPECT_EQ(get_d88_message_format("read-disk", nullptr), nullptr);
    EXPECT_EQ(get_d88_message_format("no-such-id", "en"), nullptr);
    EXPECT_EQ(get_d88_message_format(nullptr, "en"), nullptr);
}

// ---------------------------------------------------------------------------
// Records as a record handler has them.

// A record's id, its values as NAME=VALUE, and its text in each language.
struct Seen {
    std::string id;
    Lines values;
    std::string ja;
    bool operator==(const Seen&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Seen& s) {
    os << "{\"" << s.id << "\", {";
    for (const std::string& v : s.values) os << "\"" << v << "\", ";
    return os << "}, \"" << s.ja << "\"}";
}

// The records that a call's lines make: each seen, its English text checked against
// its line, and a folder's name given as /NAME.
struct Taken {
    std::vector<Seen> seen;
    Lines english_not_the_line;
    std::string folder;
};

std::string in_language(const d88_message* m, const char* language) {
    const int32_t n = format_d88_message(m, language, nullptr, 0);
    std::string text(static_cast<size_t>(std::max(n, 0)) + 1, '\0');
    EXPECT_EQ(format_d88_message(m, language, text.data(), static_cast<int32_t>(text.size())), n);
    text.resize(static_cast<size_t>(std::max(n, 0)));
    return text;
}

void take(const d88_message* m, void* context) {
    auto* taken = static_cast<Taken*>(context);
    auto shown = [&](std::string s) {
        for (size_t at; !taken->folder.empty() && (at = s.find(taken->folder)) != std::string::npos;)
            s.replace(at, taken->folder.size(), "/NAME");
        return s;
    };
    Seen s{get_d88_message_id(m), {}, shown(in_language(m, "ja"))};
    for (int i = 0; i < get_d88_message_value_count(m); ++i) {
        const char* name = get_d88_message_value_name(m, i);
        int64_t number = 0;
        const char* text = get_d88_message_text(m, name);
        if (text)
            s.values.push_back(std::string(name) + "=" + shown(text));
        else if (get_d88_message_number(m, name, &number) == 0)
            s.values.push_back(std::string(name) + "=" + std::to_string(number));
    }
    if (in_language(m, "en") != m->line) taken->english_not_the_line.push_back(m->line);
    taken->seen.push_back(s);
}

// A row's call that cannot be made here: on Windows, or without root.
constexpr int kCannot = -3;

struct FailureCase {
    const char* name;
    std::function<int(const TempDir&)> call;
    std::vector<Seen> seen;
};

std::ostream& operator<<(std::ostream& os, const FailureCase& c) { return os << c.name; }

Bytes with(Bytes b, const std::function<void(Bytes&)>& change) {
    change(b);
    return b;
}

int read_bytes(const Bytes& bytes) {
    d88_image image{};
    const int result = read_d88_image_from_buffer(&image, bytes.data(), static_cast<int32_t>(bytes.size()));
    free_d88_image(&image, 0);
    return result;
}

int read_leniently(const Bytes& bytes) {
    d88_image image{};
    const int result = read_d88_image_from_buffer_flags(&image, bytes.data(),
                                                        static_cast<int32_t>(bytes.size()), D88_READ_LENIENT);
    free_d88_image(&image, 0);
    return result == 1 ? 0 : -2;
}

int read_path(const std::string& path) {
    d88_image image{};
    const int result = read_d88_image_from_file(&image, path.c_str());
    free_d88_image(&image, 0);
    return result;
}

// Writes the disks given, each changed by its function, to path, or with an empty
// path to a buffer.
int write_disks(const std::vector<std::function<void(d88_disk&)>>& changes, const std::string& path = "") {
    d88_image image{};
    for (const auto& change : changes) {
        d88_disk* disk = create_d88_disk(std::to_string(image.count).c_str(), D88_TYPE_2D);
        append_d88_disk(&image, disk);
        change(*disk);
    }
    uint8_t* block = nullptr;
    int32_t size = 0;
    const int result = path.empty() ? write_d88_image_to_buffer(&image, &block, &size)
                                    : write_d88_image_to_file(&image, path.c_str());
    free_d88_buffer(block);
    free_d88_image(&image, 0);
    return result;
}

// A disk whose track 2 has the count 0 but keeps its array, its sectors' data
// released first; and one whose sector 3 of track 5 has lost its data.
void count_of_zero(d88_disk& d) {
    for (int32_t i = 0; i < d.tracks[2].sector_count; ++i) {
        free_d88_memory(d.tracks[2].sectors[i].data);
        d.tracks[2].sectors[i].data = nullptr;
    }
    d.tracks[2].sector_count = 0;
}
void data_size_without_data(d88_disk& d) {
    d88_sector& s = d.tracks[5].sectors[3];
    free_d88_memory(s.data);
    s.data = nullptr;
}

const char* const kTest = "name=TEST";
const char* const kTestJa = "ディスク「TEST」";

const FailureCase kFailures[] = {
    // The reader, on bytes
    {"DiskSize",
     [](const TempDir&) {
         return read_bytes(with(standard_disk(), [](Bytes& b) { put32(b, offset::disk_size, 671); }));
     },
     {{"disk-size",
       {kTest, "size=671"},
       std::string(kTestJa) + "のディスクサイズの値（0x0000029F）が正しくありません"},
      {"read-disk", {"disk=0"}, "1枚目のディスクを読み込めませんでした"}}},
    {"WriteProtect",
     [](const TempDir&) {
         return read_bytes(with(standard_disk(), [](Bytes& b) { b[offset::write_protect] = 1; }));
     },
     {{"write-protect",
       {kTest, "flag=1"},
       std::string(kTestJa) + "の書き込み禁止フラグの値（0x01）が正しくありません"},
      {"read-disk", {"disk=0"}, "1枚目のディスクを読み込めませんでした"}}},
    {"Media",
     [](const TempDir&) {
         return read_bytes(with(standard_disk(), [](Bytes& b) { b[offset::media_type] = 0x30; }));
     },
     {{"media", {kTest, "media=48"}, std::string(kTestJa) + "のディスクの種類の値（0x30）が正しくありません"},
      {"read-disk", {"disk=0"}, "1枚目のディスクを読み込めませんでした"}}},
    {"TrackOffset",
     [](const TempDir&) {
         return read_bytes(with(standard_disk(), [](Bytes& b) { put32(b, offset::track_entry(1), 0x2A5); }));
     },
     {{"track-offset",
       {kTest, "track=1", "offset=677"},
       std::string(kTestJa) + "のトラック1の位置（0x000002A5）が正しくありません"},
      {"read-disk", {"disk=0"}, "1枚目のディスクを読み込めませんでした"}}},
    {"SectorCount",
     [](const TempDir&) {
         return read_bytes(with(standard_disk(), [](Bytes& b) { put16(b, 688 + offset::sector_count, 0); }));
     },
     {{"sector-count", {"count=0"}, "セクタ数の値（0）が正しくありません"},
      {"read-track", {"track=0", kTest}, std::string(kTestJa) + "のトラック0を読み込めませんでした"},
      {"read-disk", {"disk=0"}, "1枚目のディスクを読み込めませんでした"}}},
    {"TrackEnd",
     [](const TempDir&) {
         return read_bytes(with(standard_disk(), [](Bytes& b) { put16(b, 688 + offset::sector_count, 3); }));
     },
     {{"track-end",
       {"end=1232", "offset=1232"},
       "データが足りません：データの終わり（0x000004D0）が位置0x000004D0より前にあります"},
      {"read-sector", {"sector=2"}, "セクタ2を読み込めませんでした"},
      {"read-track", {"track=0", kTest}, std::string(kTestJa) + "のトラック0を読み込めませんでした"},
      {"read-disk", {"disk=0"}, "1枚目のディスクを読み込めませんでした"}}},
    {"SectorEnd",
     [](const TempDir&) {
         return read_bytes(
             with(standard_disk(), [](Bytes& b) { put16(b, 688 + 272 + offset::data_size, 300); }));
     },
     {{"sector-end",
       {"end=1232", "offset=960", "size=300"},
       "データが足りません：位置0x000003C0のセクタ（ヘッダ0x10バイトとデータ0x012Cバイト）がデータの終わり"
       "（0x000004D0）を越えています"},
      {"read-sector", {"sector=1"}, "セクタ1を読み込めませんでした"},
      {"read-track", {"track=0", kTest}, std::string(kTestJa) + "のトラック0を読み込めませんでした"},
      {"read-disk", {"disk=0"}, "1枚目のディスクを読み込めませんでした"}}},
    {"SectorSize",
     [](const TempDir&) {
         return read_bytes(
             with(standard_disk(), [](Bytes& b) { put16(b, 688 + offset::data_size, 0x8000); }));
     },
     {{"sector-size", {"size=32768"}, "セクタのデータサイズの値（0x8000）が正しくありません"},
      {"read-sector", {"sector=0"}, "セクタ0を読み込めませんでした"},
      {"read-track", {"track=0", kTest}, std::string(kTestJa) + "のトラック0を読み込めませんでした"},
      {"read-disk", {"disk=0"}, "1枚目のディスクを読み込めませんでした"}}},
    {"CopiesSize",
     [](const TempDir&) { return read_bytes(shared_track_disk("BOMB", 400, 164)); },
     {{"copies-size", {"size=39340288"}, "イメージのサイズ（0x02584900）がファイルに対して大きすぎます"},
      {"read-track", {"track=2", "name=BOMB"}, "ディスク「BOMB」のトラック2を読み込めませんでした"},
      {"read-disk", {"disk=0"}, "1枚目のディスクを読み込めませんでした"}}},
    {"TheThirdDisk",  // counted from 0 in the record, from 1 in both lines
     [](const TempDir&) {
         return read_bytes(
             concat({standard_disk(), standard_disk(),
                     with(standard_disk("THIRD"), [](Bytes& b) { b[offset::write_protect] = 2; })}));
     },
     {{"write-protect",
       {"name=THIRD", "flag=2"},
       "ディスク「THIRD」の書き込み禁止フラグの値（0x02）が正しくありません"},
      {"read-disk", {"disk=2"}, "3枚目のディスクを読み込めませんでした"}}},
    {"Garbage",  // a warning: the call succeeds
     [](const TempDir&) { return read_bytes(Bytes(100)) == 0 ? 0 : -2; },
     {{"garbage", {}, "ファイルの終わりにディスク1枚に満たないデータがあります（読み飛ばしました）"}}},
    {"RepairUnusedEntries",  // the lenient reading's repairs, warnings and a note
     [](const TempDir&) { return read_leniently(with_unused_entries_at_end(standard_disk("SLOTS"))); },
     {{"repair-unused-run",
       {"name=SLOTS", "track=1", "last=163", "offset=1232"},
       "修復：ディスク「SLOTS」のトラック表の1～163番（0x000004D0）がディスクの終わりを指しているため、空のス"
       "ロットとして読み込みました"},
      {"repair-kept",
       {"name=SLOTS", "tracks=1", "tracks_noun=track", "sectors=2", "sectors_noun=sectors"},
       "修復：ディスク「SLOTS」の1トラック、2セクタを残しました"}}},
    {"RepairACutTrack",
     [](const TempDir&) {
         Bytes b = standard_disk("CUT");
         b.resize(b.size() - 100);
         return read_leniently(b);
     },
     {{"repair-cut",
       {"name=CUT", "size=1232", "end=1132", "count=1", "noun=track", "track=0"},
       "修復：ディスク「CUT」のディスクサイズは0x000004D0ですが、ファイルが0x0000046Cで終わっているため、トラ"
       "ック0から1本のトラックを除きました"},
      {"repair-kept",
       {"name=CUT", "tracks=0", "tracks_noun=tracks", "sectors=0", "sectors_noun=sectors"},
       "修復：ディスク「CUT」の0トラック、0セクタを残しました"}}},
    {"RepairAHeaderOfNoDisk",
     [](const TempDir&) {
         return read_leniently(concat({standard_disk("ONE"), Bytes(688, 0)}));
     },
     {{"repair-no-track",
       {"name=", "size=0", "end=1232"},
       "修復：ディスク「」（ディスクサイズ0x00000000）にはトラックがなくディスクではないため、イメージを0x000"
       "004D0までとし、その後ろを無視しました"}}},
    {"Parameter",
     [](const TempDir&) { return read_d88_image_from_buffer(nullptr, nullptr, 0); },
     {{"parameter",
       {"function=read_d88_image_from_buffer"},
       "read_d88_image_from_bufferに正しくない引数が渡されました"}}},

    // The reader, on files
    {"FileMissing",
     [](const TempDir& dir) { return read_path(dir / "missing.d88"); },
     {{"open", {"path=/NAME/missing.d88"}, "「/NAME/missing.d88」を開けませんでした"}}},
    {"FileEmpty",
     [](const TempDir& dir) {
         write_file(dir / "empty.d88", {});
         return read_path(dir / "empty.d88");
     },
     {{"read", {"path=/NAME/empty.d88"}, "「/NAME/empty.d88」を読み込めませんでした"}}},
    {"FileFormat",
     [](const TempDir& dir) {
         write_file(dir / "bad.d88",
                    with(standard_disk("BAD"), [](Bytes& b) { b[offset::media_type] = 0x30; }));
         return read_path(dir / "bad.d88");
     },
     {{"media", {"name=BAD", "media=48"}, "ディスク「BAD」のディスクの種類の値（0x30）が正しくありません"},
      {"read-disk", {"disk=0"}, "1枚目のディスクを読み込めませんでした"},
      {"read-image", {"path=/NAME/bad.d88"}, "「/NAME/bad.d88」のイメージを読み込めませんでした"}}},

    // The writer
    {"WriteSectorCount",
     [](const TempDir&) { return write_disks({count_of_zero}); },
     {{"write-sector-count",
       {"name=0               ", "track=2", "count=0"},
       "ディスク「0               」のトラック2のセクタ数（0）が正しくありません"},
      {"write-disk", {"disk=0"}, "1枚目のディスクを書き込めませんでした"}}},
    {"WriteDataSize",
     [](const TempDir&) { return write_disks({data_size_without_data}); },
     {{"write-data-size",
       {"name=0               ", "track=5", "sector=3", "size=256"},
       "ディスク「0               」のトラック5のセクタ3のデータサイズ（256）が正しくありません"},
      {"write-disk", {"disk=0"}, "1枚目のディスクを書き込めませんでした"}}},
    {"WriteTheSecondDisk",  // counted from 0 in the record and the English line
     [](const TempDir&) {
         return write_disks({[](d88_disk&) {}, data_size_without_data});
     },
     {{"write-data-size",
       {"name=1               ", "track=5", "sector=3", "size=256"},
       "ディスク「1               」のトラック5のセクタ3のデータサイズ（256）が正しくありません"},
      {"write-disk", {"disk=1"}, "2枚目のディスクを書き込めませんでした"}}},
    {"WriteNoDisk",
     [](const TempDir&) { return write_disks({}); },
     {{"no-disk", {}, "書き込むディスクがありません"}}},
    {"WriteFileFormat",
     [](const TempDir& dir) { return write_disks({data_size_without_data}, dir / "w.d88"); },
     {{"write-data-size",
       {"name=0               ", "track=5", "sector=3", "size=256"},
       "ディスク「0               」のトラック5のセクタ3のデータサイズ（256）が正しくありません"},
      {"write-disk", {"disk=0"}, "1枚目のディスクを書き込めませんでした"},
      {"write-image", {"path=/NAME/w.d88"}, "「/NAME/w.d88」にイメージを書き込めませんでした"}}},
    {"WriteIntoAMissingFolder",
     [](const TempDir& dir) { return write_disks({[](d88_disk&) {}}, dir / "none/w.d88"); },
     {{"open", {"path=/NAME/none/w.d88"}, "「/NAME/none/w.d88」を開けませんでした"}}},

    {"WriteIntoAFolderThatRefusesIt",  // as the user nobody, for a moment, of a folder of mode 555
     [](const TempDir& dir) {
#ifdef _WIN32
         (void)dir;
         return kCannot;
#else
         if (!as_root()) return kCannot;
         std::filesystem::permissions(dir.path(), std::filesystem::perms(0755));
         std::filesystem::create_directory(dir / "ro");
         std::filesystem::permissions(dir / "ro", std::filesystem::perms(0555));
         if (seteuid(65534) != 0) return kCannot;
         const int result = write_disks({[](d88_disk&) {}}, dir / "ro/w.d88");
         if (seteuid(0) != 0) std::abort();  // the rest of the tests need root back
         return result;
#endif
     },
     {{"folder-write", {"path=/NAME/ro"}, "フォルダ「/NAME/ro」に新しいファイルを作れませんでした"},
      {"open", {"path=/NAME/ro/w.d88"}, "「/NAME/ro/w.d88」を開けませんでした"}}},

    // Raw images, HFE files and names
    {"RawSize",
     [](const TempDir&) {
         const uint8_t raw[1] = {};
         d88_disk* disk = read_d88_disk_from_raw_buffer("R", D88_TYPE_2D, raw, 1);
         free_d88_disk(disk, 1);
         return disk ? 0 : -1;
     },
     {{"raw-size",
       {"size=1", "type=0", "type_size=327680"},
       "ベタイメージのサイズ（0x00000001）が、ディスクの種類0のサイズ（0x00050000）と違います"}}},
    {"RawSectorReserved",
     [](const TempDir&) {
         d88_disk* disk = create_d88_disk("R", D88_TYPE_2D);
         disk->tracks[0].sectors[0].reserved[4] = 0xAB;
         uint8_t* raw = nullptr;
         int32_t size = 0;
         const int result = write_d88_disk_to_raw_buffer(disk, &raw, &size);
         free_d88_buffer(raw);
         free_d88_disk(disk, 1);
         return result;
     },
     {{"raw-sector-reserved",
       {"name=R               ", "track=0", "sector=0", "bytes=00 00 00 00 AB"},
       "ディスク「R               」のトラック0のセクタ0の予約領域が0ではありません（00 00 00 00 AB）"}}},
    {"FsFileMissing",  // a file system's failure
     [](const TempDir&) {
         d88_disk* disk = create_d88_disk("F", D88_TYPE_2HD);
         uint8_t* data = nullptr;
         int32_t size = 0;
         const int result = format_d88_fs(disk, "fat12", nullptr) < 0
                                ? -2
                                : read_d88_fs_file(disk, "GAME.BAS", &data, &size);
         free_d88_buffer(data);
         free_d88_disk(disk, 1);
         return result;
     },
     {{"fs-not-found",
       {"where=[F               ] fat12", "path='GAME.BAS'"},
       "[F               ] fat12：'GAME.BAS'が見つかりません"},
      {"fs-read", {"path=GAME.BAS"}, "ファイル「GAME.BAS」を読み込めませんでした"}}},
    {"HfeNotHfe",
     [](const TempDir&) {
         const uint8_t bytes[600] = {};
         d88_disk* disk = read_d88_disk_from_hfe_buffer("H", bytes, sizeof bytes);
         free_d88_disk(disk, 1);
         return disk ? 0 : -1;
     },
     {{"hfe-not-hfe", {}, "HFEファイルではありません"}}},
    {"NameWithoutShiftJis",
     [](const TempDir&) {
         d88_disk disk{};
         return set_d88_disk_utf8_name(&disk, "caf\u00E9");
     },
     {{"name-no-form",
       {"code=233", "character=\u00E9"},
       "名前に使えません：U+00E9（\u00E9）はShift-JISで表せません"}}},
};

class Failure : public testing::TestWithParam<FailureCase> {};

TEST_P(Failure, EachLineHasItsIdValuesAndJapaneseText) {
    const FailureCase& c = GetParam();
    TempDir dir;
    Taken taken;
    taken.folder = dir.path();
    set_d88_record_handler(take, &taken);
    const int result = c.call(dir);
    set_d88_record_handler(nullptr, nullptr);
    if (result == kCannot) GTEST_SKIP() << "a folder refuses no file of root's, nor of Windows' tests";
    EXPECT_NE(result, -2);
    EXPECT_EQ(taken.seen, c.seen);
    EXPECT_EQ(taken.english_not_the_line, Lines{}) << "the English text of each, filled, is its line";
    if (!c.seen.empty() && result < 0) {
        EXPECT_STREQ(get_d88_last_message_id(), c.seen.front().id.c_str());
    }
}

INSTANTIATE_TEST_SUITE_P(ReaderAndWriter, Failure, testing::ValuesIn(kFailures), RowName());

// The calls on a record: only the record a handler has, while it has it; the text cut
// short at a whole character, its whole length said; a line said inside a handler a
// record of its own, the outer one whole after it.
struct Inside {
    std::vector<std::string> seen;
    const d88_message* kept = nullptr;
};

void look_inside(const d88_message* m, void* context) {
    auto* in = static_cast<Inside*>(context);
    char cut[12];
    const int32_t whole = format_d88_message(m, "ja", cut, sizeof cut);
    in->seen.push_back(std::string(get_d88_message_id(m)) + " " + std::to_string(whole) + " " + cut);
    if (std::strcmp(get_d88_message_id(m), "read-disk") == 0) {
        d88_disk disk{};
        set_d88_disk_utf8_name(&disk, "\x01");  // says a line of its own, inside this one
        int64_t disk_index = -1;
        EXPECT_EQ(get_d88_message_number(m, "disk", &disk_index), 0);
        EXPECT_EQ(disk_index, 0);
    }
    in->kept = m;
}

TEST(MessageRecords, AreTheHandlersWhileItHasThem) {
    Inside in;
    set_d88_record_handler(look_inside, &in);
    read_d88_image_from_buffer_flags(nullptr, nullptr, 0, 0);
    Bytes bad = standard_disk();
    bad[offset::media_type] = 0x30;
    d88_image image{};
    read_d88_image_from_buffer(&image, bad.data(), static_cast<int32_t>(bad.size()));
    set_d88_record_handler(nullptr, nullptr);
    EXPECT_EQ(in.seen, (std::vector<std::string>{
                           "parameter 77 read_d88_im",  // 11 bytes and the NUL
                           "media 89 ディス",           // the next character would not fit whole
                           "read-disk 55 1枚目の",
                           "name-control 54 名前に",
                       }));
    // Past the handler, and for a record of the caller's, nothing.
    EXPECT_STREQ(get_d88_message_id(in.kept), "");
    EXPECT_EQ(get_d88_message_value_count(in.kept), 0);
    EXPECT_EQ(get_d88_message_value_name(in.kept, 0), nullptr);
    EXPECT_EQ(get_d88_message_text(in.kept, "name"), nullptr);
    char text[8];
    EXPECT_EQ(format_d88_message(in.kept, "en", text, sizeof text), -1);
    const d88_message own{D88_LEVEL_ERROR, D88_ERROR_FORMAT, 0, "a line"};
    EXPECT_STREQ(get_d88_message_id(&own), "");
    EXPECT_EQ(format_d88_message(&own, "en", text, sizeof text), -1);
    capture_stdout([&] { EXPECT_EQ(read_bytes(bad), -1); });
    EXPECT_STREQ(get_d88_last_message_id(), "media");
    EXPECT_EQ(read_bytes(standard_disk()), 1);
    EXPECT_STREQ(get_d88_last_message_id(), "");
}

// A handler of the line form sees the lines as before; the record calls are a record
// handler's alone.
TEST(MessageRecords, TheLineFormIsAsItWas) {
    Lines seen;
    set_d88_message_handler(
        [](const char* line, void* context) { static_cast<Lines*>(context)->push_back(line); }, &seen);
    read_bytes(with(standard_disk(), [](Bytes& b) { b[offset::write_protect] = 3; }));
    set_d88_message_handler(nullptr, nullptr);
    EXPECT_EQ(seen, (Lines{"illegal data: [TEST] write protect flag = 0x03", "read disk 1 error"}));
    EXPECT_STREQ(get_d88_last_message_id(), "write-protect");
}

}  // namespace
