// The library's Shift-JIS (code page 932) codec: every code and every character
// against digests of Python's cp932 codec, the duplicates' codes, disk names shown
// for a terminal and their widths against Python's East Asian Width, and names
// encoded for a new disk.
#include <gtest/gtest.h>

#include <iterator>
#include <map>
#include <string>
#include <string_view>

#include "d88_shift_jis.h"
#include "shift_jis_python.h"

using namespace std::string_view_literals;

namespace {

namespace python = shift_jis_python;
namespace shift_jis = d88::shift_jis;

// Writes c as UTF-8 from the last byte back: each step takes the low six bits and shifts them out,
// which leaves the top bits for the lead byte. U+3042 gives 0x82, then 0x81, then 0xE0 | 3, so E3
// 81 82. A surrogate would be written as three bytes too, so callers have to leave those out.
std::string utf8(char32_t c) {
    if (c < 0x80) return std::string(1, static_cast<char>(c));
    const size_t n = c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
    std::string out(n, '\0');
    for (size_t i = n - 1; i > 0; --i, c >>= 6) out[i] = static_cast<char>(0x80 | (c & 0x3F));
    out[0] = static_cast<char>((0xFF00u >> n & 0xFF) | c);  // 0xC0, 0xE0 or 0xF0 and the top bits
    return out;
}

// Running FNV-1a hash over the entries added to one group. The XOR comes before the
// multiplication, and entries must be added in the generator's order, because the digest depends
// on it. count is the number of entries, not of bytes.
struct Digest {
    uint32_t count = 0;
    uint64_t digest = python::kFnvBasis;
    void add(std::string_view bytes) {
        ++count;
        for (char b : bytes) digest = (digest ^ static_cast<unsigned char>(b)) * python::kFnvPrime;
    }
};

std::string big_endian(uint32_t value, int bytes) {
    std::string out;
    for (int i = bytes - 1; i >= 0; --i)
        out += static_cast<char>(static_cast<unsigned char>(value >> (8 * i)));
    return out;
}

std::string hex(const std::string& bytes) {
    std::string out;
    for (char b : bytes) {
        if (!out.empty()) out += ' ';
        out += "0123456789ABCDEF"[static_cast<unsigned char>(b) >> 4];
        out += "0123456789ABCDEF"[b & 0xF];
    }
    return out;
}

// Each group's digest as the test computes it against Python's; a group the generator
// did not list must be empty.
template <typename Key, size_t N>
void expect_digests(const std::map<uint32_t, Digest>& got, const Key (&keys)[N], const uint16_t (&counts)[N],
                    const uint64_t (&digests)[N]) {
    // The arrays run in parallel: key, count and digest at one index belong together, and the
    // shared N makes arrays of different lengths fail to compile.
    std::map<uint32_t, Digest> expected;
    for (size_t i = 0; i < N; ++i) expected[keys[i]] = {counts[i], digests[i]};
    for (const auto& [key, digest] : got) {
        const auto want = expected.find(key);
        ASSERT_NE(want, expected.end()) << "group 0x" << std::hex << key << " is not Python's";
        EXPECT_EQ(digest.count, want->second.count) << "group 0x" << std::hex << key;
        EXPECT_EQ(digest.digest, want->second.digest) << "group 0x" << std::hex << key;
    }
    // The first loop sees the groups the test filled. This one finds those it should have filled
    // and did not; a listed group with a count of 0 may be absent, since callers create a group
    // when they add to it.
    for (const auto& [key, digest] : expected) {
        if (digest.count) {
            EXPECT_TRUE(got.count(key)) << "group 0x" << std::hex << key << " is missing";
        }
    }
}

TEST(ShiftJisTable, DecodesEveryCodeAsPython) {
    std::map<uint32_t, Digest> rows;
    // code is 32 bits wide, as a 16-bit counter would wrap from 0xFFFF to 0 and the loop would not
    // end.
    for (uint32_t code = 0; code <= 0xFFFF; ++code) {
        const std::optional<char32_t> c = shift_jis::to_unicode(static_cast<uint16_t>(code));
        // Single-byte codes go to group 0 and others to that of their lead byte, as two bytes in
        // both cases. 0x8754 adds 87 54 E2 85 A0 to group 0x87, the last three being U+2160.
        if (c) rows[code < 0x100 ? 0 : code >> 8].add(big_endian(code, 2) + utf8(*c));
    }
    expect_digests(rows, python::kDecodedLeads, python::kDecodedCounts, python::kDecodedDigests);
}

// Through the whole path: UTF-8 in, bytes out, and the code lookup beside it.
TEST(ShiftJisTable, EncodesEveryCharacterAsPython) {
    std::map<uint32_t, Digest> blocks;
    int disagreements = 0;
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        // Surrogates are no characters and have no UTF-8 form, so encode could only call them
        // invalid.
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        const shift_jis::Encoded encoded = shift_jis::encode(utf8(c));
        const std::optional<uint16_t> code = shift_jis::to_code(c);
        const std::string bytes = code ? big_endian(*code, *code > 0xFF ? 2 : 1) : "";
        // encode and to_code must agree: both give the character the same bytes, or to_code has no
        // code and encode gives no bytes and the error for a character without a form. NUL has the
        // code 0, so what counts is whether code holds a value.
        const bool agree = encoded.error.empty() ? code && encoded.bytes == bytes
                                                 : !code && encoded.bytes.empty() &&
                                                       encoded.error.ends_with(" has no Shift-JIS form");
        // Counts each disagreement but prints the first five, so one wrong table does not flood
        // the output.
        if (!agree && ++disagreements <= 5)
            ADD_FAILURE() << "U+" << std::hex << uint32_t{c} << ": " << encoded.error;
        if (code) blocks[c >> 8].add(big_endian(c, 3) + bytes);
    }
    EXPECT_EQ(disagreements, 0);
    expect_digests(blocks, python::kEncodedBlocks, python::kEncodedCounts, python::kEncodedDigests);
}

// Every code that decodes: its character encodes to it, or to the one code of the
// character's several that Python chooses.
TEST(ShiftJisTable, CodesOfCharactersDecodeToThem) {
    int duplicates = 0;
    for (uint32_t code = 0; code <= 0xFFFF; ++code) {
        const std::optional<char32_t> c = shift_jis::to_unicode(static_cast<uint16_t>(code));
        if (!c) continue;
        const std::optional<uint16_t> back = shift_jis::to_code(*c);
        ASSERT_TRUE(back) << std::hex << code;
        // 0xFA4A decodes to U+2160, which encodes to 0x8754. That code is not 0xFA4A but must
        // decode to U+2160 again, and 0xFA4A counts as one duplicate.
        EXPECT_EQ(shift_jis::to_unicode(*back), c) << std::hex << code;
        if (*back != code) ++duplicates;
    }
    // Each of the 396 characters has one chosen code, so 794 - 396 = 398 codes do not come back as
    // themselves.
    EXPECT_EQ(duplicates, 398);  // 794 codes of 396 characters
}

TEST(ShiftJisTable, DuplicatesAndOneWayCharactersEncodeAsPython) {
    struct Case {
        const char* what;
        uint16_t code;  // a code that decodes to c
        char32_t c;
        uint16_t encoded;  // c.encode('cp932')
    };
    const Case cases[] = {
        {"IBM extension to NEC row 13", 0xFA4A, 0x2160, 0x8754},
        {"IBM extension to NEC row 13", 0xFA59, 0x2116, 0x8782},
        {"NEC row 13 to JIS X 0208 row 2", 0x8790, 0x2252, 0x81E0},
        {"NEC row 13 to JIS X 0208 row 2", 0x879A, 0x2235, 0x81E6},
        {"NEC-selected IBM extension to JIS X 0208", 0xEEF9, 0xFFE2, 0x81CA},
        {"IBM extension to JIS X 0208", 0xFA54, 0xFFE2, 0x81CA},
        {"IBM extension to NEC-selected", 0xFA40, 0x2170, 0xEEEF},
        {"IBM extension to NEC-selected", 0xFA55, 0xFFE4, 0xEEFA},
        {"IBM extension to NEC-selected", 0xFA5C, 0x7E8A, 0xED40},
        {"IBM extension to NEC-selected", 0xFC4B, 0x9ED1, 0xEEEC},
        {"a chosen code itself", 0x8754, 0x2160, 0x8754},
        {"a chosen code itself", 0xED40, 0x7E8A, 0xED40},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(shift_jis::to_unicode(k.code), k.c) << k.what << std::hex << ' ' << k.code;
        EXPECT_EQ(shift_jis::to_code(k.c), k.encoded) << k.what << std::hex << ' ' << k.code;
    }
    // Characters of JIS X 0208 that the code page decodes to others, from Python's
    // fallbacks: each encodes to a code that decodes to its full-width form.
    struct OneWay {
        char32_t c;
        uint16_t encoded;
        char32_t decoded;  // what the code decodes to
    };
    const OneWay one_way[] = {
        {0x00A2, 0x8191, 0xFFE0}, {0x00A3, 0x8192, 0xFFE1}, {0x00AC, 0x81CA, 0xFFE2},
        {0x2016, 0x8161, 0x2225}, {0x2212, 0x817C, 0xFF0D}, {0x301C, 0x8160, 0xFF5E},
    };
    // No code decodes to these characters, so a round trip that starts from codes does not meet
    // them. U+301C becomes 0x8160 and returns as U+FF5E.
    for (const OneWay& k : one_way) {
        EXPECT_EQ(shift_jis::to_code(k.c), k.encoded) << std::hex << uint32_t{k.c};
        EXPECT_EQ(shift_jis::to_unicode(k.encoded), k.decoded) << std::hex << uint32_t{k.c};
    }
}

struct Shown {
    const char* name;
    // A view keeps a length, so the row Nul can hold a zero byte; its sv suffix matters, because a
    // plain literal would be cut at the zero.
    std::string_view bytes;
    std::string_view text;
    size_t width;
};

std::ostream& operator<<(std::ostream& os, const Shown& s) { return os << s.name; }

// In Mixed17Bytes the widths add up as 4 for DISK, 4 for two full-width and 2 for two half-width
// characters, 3 for the space and 01, 4 for \x01, 2 for あ and 4 for the cut-off \x82: 23. An
// escape takes four columns.
const Shown kShown[] = {
    {"Ascii", "PLAYER          ", "PLAYER          ", 16},
    {"BackslashAndTilde", "A\\~", "A\\~", 3},
    {"HalfWidthKatakana", "\xCC\xDF\xDA\xB2\xD4\xB0", "ﾌﾟﾚｲﾔｰ", 6},
    {"HalfWidthEnds", "\xA1\xDF", "｡ﾟ", 2},
    {"JisX0208Katakana", "\x83\x76\x83\x8C\x83\x43\x83\x84\x81\x5B", "プレイヤー", 10},
    {"JisX0208Kanji", "\x88\x9F\x98\x9F\xEA\xA4", "亜弌熙", 6},
    {"FullWidthForms", "\x82\x60\x81\x60\x81\x5F", "Ａ～＼", 6},
    {"NecRow13AmbiguousWidth", "\x87\x40\x87\x54\x87\x82", "①Ⅰ№", 3},
    {"NecSelectedIbm", "\xED\x40\xEE\xEC", "纊黑", 4},
    {"IbmExtensions", "\xFA\x40\xFA\x5C\xFC\x4B", "ⅰ纊黑", 5},
    {"GreekCyrillicAndSymbolsAreAmbiguous", "\x81\x99\x81\x9A\x81\x9B\x81\x9C\x83\xBF\x83\xC0\x84\x47",
     "☆★○●αβЖ", 7},
    {"Mixed17Bytes", "DISK\x83\x76\x83\x8C\xB2\xD4 01\x01\x82\xA0\x82", "DISKプレｲﾔ 01\\x01あ\\x82", 23},
    {"Controls", "\x01\t\x1F\x7F", "\\x01\\x09\\x1F\\x7F", 16},
    {"Nul", "A\0B"sv, "A\\x00B", 6},
    {"SingleBytesWithoutCharacters", "\x80\xA0\xFD\xFE\xFF", "\\x80\\xA0\\xFD\\xFE\\xFF", 20},
    {"LeadAtTheEnd", "AB\x82", "AB\\x82", 6},
    {"LeadThenAscii", "\x82\x41", "\\x82A", 5},
    {"LeadThenSpace", "\x82 ", "\\x82 ", 5},
    {"LeadThenControl", "\x81\n", "\\x81\\x0A", 8},
    {"LeadThenDel", "\x82\x7F", "\\x82\\x7F", 8},
    {"LeadThenLeadAndTrail", "\x85\x82\xA0", "\\x85あ", 6},
    {"LeadThenKatakana", "\x82\xA0\xEB\xDF", "あ\\xEBﾟ", 7},
    {"UnmappedPair", "\x82\xF2", "\\x82\\xF2", 8},
    {"LeadWithoutRow", "\x85\x40\xEB\x40", "\\x85@\\xEB@", 10},
    {"UserDefined", "\xF0\x40\xF9\xFC", "\\xF0\\x40\\xF9\\xFC", 16},
    {"UserDefinedAfterLead", "\x85\xF0\x40", "\\x85\\xF0\\x40", 12},
    {"Empty", "", "", 0},
};

class DisplayName : public testing::TestWithParam<Shown> {};

TEST_P(DisplayName, ShowsTheBytesAsText) {
    const Shown& s = GetParam();
    EXPECT_EQ(shift_jis::display_name(s.bytes), s.text);
    EXPECT_EQ(shift_jis::display_width(s.text), s.width);
}

// The row's name becomes part of the test's name; gtest accepts letters, digits and underscores
// there, and no name twice.
INSTANTIATE_TEST_SUITE_P(Names, DisplayName, testing::ValuesIn(kShown),
                         [](const testing::TestParamInfo<Shown>& info) { return info.param.name; });

TEST(DisplayName, IsWhatEachByteAndPairDecodesTo) {
    auto escape = [](uint32_t b) { return "\\x" + hex(std::string(1, static_cast<char>(b))); };
    // What may reach a terminal as itself: no C0 control, DEL or C1 control (0x7F to 0x9F) and no
    // private use character (U+E000 to U+F8FF).
    auto shown = [](char32_t c) {
        return c >= 0x20 && !(c >= 0x7F && c <= 0x9F) && !(c >= 0xE000 && c <= 0xF8FF);
    };
    // A byte alone: its character where one is shown, else its escape.
    std::string alone[256];
    size_t alone_width[256];
    for (uint32_t b = 0; b < 256; ++b) {
        const auto c = shift_jis::to_unicode(static_cast<uint16_t>(b));
        // A single byte that shows is ASCII or half-width katakana, which the check below
        // confirms, so one column is right for it; an escape such as \x82 takes four.
        const bool narrow = c && shown(*c);
        alone[b] = narrow ? utf8(*c) : escape(b);
        alone_width[b] = narrow ? 1 : 4;
        EXPECT_EQ(shift_jis::display_name(std::string(1, static_cast<char>(b))), alone[b]) << b;
        if (narrow) {
            EXPECT_TRUE(*c < 0x80 || (*c >= 0xFF61 && *c <= 0xFF9F)) << b;
        }
    }
    std::map<uint32_t, uint32_t> wide;  // by lead byte: pairs shown two columns wide
    for (uint32_t code = 0; code <= 0xFFFF; ++code) {
        const uint32_t lead = code >> 8, trail = code & 0xFF;
        const auto c = shift_jis::to_unicode(static_cast<uint16_t>(code));
        std::string text = utf8(c.value_or(0));
        size_t width = 0;  // counted against Python's database below
        // The pair falls apart when the first byte is a character by itself or the two have none
        // together. 0x8241 has no character, so the text is \x82 and A, 4 + 1 = 5 columns. The
        // value_or(0) text above is then overwritten.
        if (shift_jis::to_unicode(static_cast<uint16_t>(lead)) || !c) {
            // Two bytes alone; the second, after a lead byte, read again on its own.
            text = alone[lead] + alone[trail], width = alone_width[lead] + alone_width[trail];
        } else if (!shown(*c)) {
            // A private use pair is one unit, so both bytes are escaped: 0xF040 gives \xF0\x40,
            // where the unmapped 0x8540 keeps its second byte as @.
            text = escape(lead) + escape(trail), width = 8;
        }
        const std::string got = shift_jis::display_name(big_endian(code, 2));
        ASSERT_EQ(got, text) << std::hex << code;
        if (width > 0) {
            ASSERT_EQ(shift_jis::display_width(got), width) << std::hex << code;
        } else {
            const size_t columns = shift_jis::display_width(got);
            ASSERT_TRUE(columns == 1 || columns == 2) << std::hex << code;
            if (columns == 2) ++wide[lead];
        }
        // No C0 or C1 control, DEL or private use character.
        for (size_t i = 0; i < got.size(); ++i) {
            // At the last byte got[i + 1] is the NUL that std::string keeps behind its text.
            const auto b = static_cast<unsigned char>(got[i]), next = static_cast<unsigned char>(got[i + 1]);
            // In UTF-8 the C1 controls are C2 80 to C2 9F. U+E000 to U+EFFF start with EE, and
            // U+F000 to U+F8FF with EF 80 to EF A3.
            ASSERT_FALSE(b < 0x20 || b == 0x7F || (b == 0xC2 && next <= 0x9F) || b == 0xEE ||
                         (b == 0xEF && next <= 0xA3))
                << std::hex << code;
        }
    }
    // Python's East Asian Width, Wide or Fullwidth, gives the two columns.
    for (size_t i = 0; i < std::size(python::kDecodedLeads); ++i)
        EXPECT_EQ(wide[python::kDecodedLeads[i]], python::kWideCounts[i])
            << std::hex << unsigned{python::kDecodedLeads[i]};
}

// display_width takes text that is already decoded, so the escape \x82 is four ASCII characters
// here and not a byte.
TEST(DisplayWidth, CountsColumns) {
    struct Case {
        std::string_view text;
        size_t width;
    };
    // The last is not UTF-8: a column a byte.
    const Case cases[] = {{"", 0},       {"ABC", 3}, {"ﾌﾟﾚｲﾔｰ", 6}, {"プレイヤー", 10},
                          {"\\x82A", 5}, {"ｱア", 3}, {"Ａ", 2},     {"\x80\xFF", 2}};
    for (const Case& c : cases) EXPECT_EQ(shift_jis::display_width(c.text), c.width) << c.text;
}

// One row: UTF-8 text and either the bytes it encodes to or the error. An empty error means
// success, so Empty, with no bytes and no error, succeeds.
struct Encoding {
    const char* name;
    std::string_view text;
    std::string_view bytes;
    std::string_view error;
};

std::ostream& operator<<(std::ostream& os, const Encoding& e) { return os << e.name; }

// ValidatedFirst shows the order: é has no Shift-JIS form, but the whole text is checked as UTF-8
// first, and the 0xFF is found behind the two bytes of é, at offset 2. Offsets count bytes, not
// characters.
const Encoding kEncodings[] = {
    {"Ascii", "PLAYER", "PLAYER", ""},
    {"Empty", "", "", ""},
    {"BackslashAndTilde", "\\~", "\\~", ""},
    {"HalfWidthKatakana", "ﾌﾟﾚｲﾔｰ", "\xCC\xDF\xDA\xB2\xD4\xB0", ""},
    {"JisX0208", "プレイヤー", "\x83\x76\x83\x8C\x83\x43\x83\x84\x81\x5B", ""},
    {"SeventeenBytes", "あいうえおかきくA",
     "\x82\xA0\x82\xA2\x82\xA4\x82\xA6\x82\xA8\x82\xA9\x82\xAB\x82\xAD\x41", ""},
    {"NecRow13", "①Ⅰ", "\x87\x40\x87\x54", ""},
    {"IbmExtensionAsNecSelected", "纊ⅰ", "\xED\x40\xEE\xEF", ""},
    {"WaveDashAndMinus", "〜−", "\x81\x60\x81\x7C", ""},
    {"Control", "A\tB", "A\tB", ""},
    {"UserDefined", "\uE000", "\xF0\x40", ""},
    {"LatinSmallEWithAcute", "é", "", "U+00E9 'é' has no Shift-JIS form"},
    {"AfterEncodableOnes", "ABé", "", "U+00E9 'é' has no Shift-JIS form"},
    {"YenSign", "¥", "", "U+00A5 '¥' has no Shift-JIS form"},
    {"Emoji", "ｱ😀", "", "U+1F600 '😀' has no Shift-JIS form"},
    {"CombiningAcute", "e\u0301", "", "U+0301 has no Shift-JIS form"},
    {"ZeroWidthSpace", "A\u200B", "", "U+200B has no Shift-JIS form"},
    {"C1Control", "\u0085", "", "U+0085 has no Shift-JIS form"},
    {"Noncharacter", "\uFFFF", "", "U+FFFF has no Shift-JIS form"},
    {"NotUtf8", "\xFF", "", "not valid UTF-8: byte 0xFF at offset 0"},
    {"Truncated", "AB\xC3", "", "not valid UTF-8: byte 0xC3 at offset 2"},
    {"StrayContinuation", "A\x80", "", "not valid UTF-8: byte 0x80 at offset 1"},
    {"Overlong", "\xC0\x80", "", "not valid UTF-8: byte 0xC0 at offset 0"},
    {"OverlongThreeBytes", "\xE0\x80\xAF", "", "not valid UTF-8: byte 0xE0 at offset 0"},
    {"Surrogate", "\xED\xA0\x80", "", "not valid UTF-8: byte 0xED at offset 0"},
    {"PastU10FFFF", "\xF4\x90\x80\x80", "", "not valid UTF-8: byte 0xF4 at offset 0"},
    {"FiveByteLead", "\xFC\x80\x80\x80", "", "not valid UTF-8: byte 0xFC at offset 0"},
    {"ShiftJisBytes", "\x83\x76", "", "not valid UTF-8: byte 0x83 at offset 0"},
    {"ValidatedFirst", "é\xFF", "", "not valid UTF-8: byte 0xFF at offset 2"},
};

class Encode : public testing::TestWithParam<Encoding> {};

TEST_P(Encode, GivesPythonsBytesOrSaysWhy) {
    const Encoding& e = GetParam();
    const shift_jis::Encoded encoded = shift_jis::encode(e.text);
    // Compared in hex so that a failure prints readable codes instead of raw bytes.
    EXPECT_EQ(hex(encoded.bytes), hex(std::string(e.bytes)));
    EXPECT_EQ(encoded.bytes.size(), e.bytes.size());
    EXPECT_EQ(encoded.error, e.error);
}

INSTANTIATE_TEST_SUITE_P(Names, Encode, testing::ValuesIn(kEncodings),
                         [](const testing::TestParamInfo<Encoding>& info) { return info.param.name; });

}  // namespace
