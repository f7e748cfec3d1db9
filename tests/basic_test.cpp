// BASIC programs both ways: every keyword of the N88-BASIC table listed and stored
// back; a table of lines, one for each kind of token, built from their bytes with the
// text LIST shows and stored back as the same bytes; numbers in every stored form;
// texts a person writes, stored as the machine stores them; ASCII saves; and the
// refusals with their lines. Single and double precision bytes below were worked out
// from the format (exact fractions, rounded to nearest), apart from the library.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "builder.h"
#include "d88.h"
#include "d88_basic.h"
#include "support.h"

using namespace d88test;
namespace basic = d88::basic;

namespace {

// What listing bytes gives: the text, or the lines printed when it fails.
struct Listed {
    bool ok = false;
    std::string text;
    Lines lines;
};

Listed list(const Bytes& program, int flags = 0) {
    Listed r;
    r.lines = lines(capture_stdout([&] {
        char* text = nullptr;
        int32_t size = 0;
        r.ok = list_d88_basic_program(D88_BASIC_N88, program.data(), static_cast<int32_t>(program.size()),
                                      flags, &text, &size) == 0;
        if (r.ok) {
            EXPECT_EQ(text[size], '\0');
            r.text.assign(text, static_cast<size_t>(size));
        } else {
            EXPECT_EQ(text, nullptr);
        }
        free_d88_memory(text);
    }));
    return r;
}

struct Stored {
    bool ok = false;
    Bytes bytes;
    Lines lines;
};

Stored store(const std::string& text, int flags = 0) {
    Stored r;
    r.lines = lines(capture_stdout([&] {
        uint8_t* program = nullptr;
        int32_t size = 0;
        r.ok = tokenize_d88_basic_program(D88_BASIC_N88, text.data(), static_cast<int32_t>(text.size()),
                                          flags, &program, &size) == 0;
        if (r.ok)
            r.bytes.assign(program, program + size);
        else
            EXPECT_EQ(program, nullptr);
        free_d88_memory(program);
    }));
    return r;
}

Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

std::string hex(const Bytes& b) {
    std::string out;
    for (uint8_t x : b) {
        if (!out.empty()) out += ' ';
        out += "0123456789ABCDEF"[x >> 4];
        out += "0123456789ABCDEF"[x & 0xF];
    }
    return out;
}

// The tokens a keyword is stored as: ' as : REM ', ELSE as : ELSE.
Bytes keyword_tokens(const basic::Keyword& k) {
    const basic::Dialect& d = basic::kN88;
    if (k.code == d.apostrophe) return {':', d.rem, d.apostrophe};
    if (k.code == d.else_code) return {':', d.else_code};
    if (k.code > 0xFF) return {static_cast<uint8_t>(k.code >> 8), static_cast<uint8_t>(k.code)};
    return {static_cast<uint8_t>(k.code)};
}

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// ---------------------------------------------------------------------------
// The table, first: every keyword listed as its text and stored back as its bytes, in
// upper case and in lower case; no code and no text twice.

TEST(BasicTable, EveryKeywordListsAndStoresBack) {
    for (const basic::Keyword& k : basic::kN88.keywords) {
        SCOPED_TRACE(std::string(k.text));
        const Bytes program = basic_program({{10, keyword_tokens(k)}});
        const Listed listed = list(program);
        ASSERT_TRUE(listed.ok);
        EXPECT_EQ(listed.text, "10 " + std::string(k.text) + "\n");
        const Stored back = store(listed.text);
        ASSERT_TRUE(back.ok);
        EXPECT_EQ(hex(back.bytes), hex(program));
        EXPECT_EQ(hex(store("10 " + lower(std::string(k.text)) + "\n").bytes), hex(program));
    }
}

TEST(BasicTable, HoldsEachCodeAndEachTextOnce) {
    std::set<uint16_t> codes;
    std::set<std::string_view> texts;
    for (const basic::Keyword& k : basic::kN88.keywords) {
        EXPECT_TRUE(codes.insert(k.code).second) << std::hex << k.code;
        EXPECT_TRUE(texts.insert(k.text).second) << k.text;
        const bool one_byte = k.code >= 0x81 && k.code <= 0xFE;
        const bool two_bytes = k.code >> 8 == basic::kN88.prefix && (k.code & 0xFF) >= 0x81;
        EXPECT_TRUE(one_byte || two_bytes) << std::hex << k.code;
    }
}

// The program of the N88-BASIC disk that the issue names: its bytes as read, the links
// counted from 0x0001.
TEST(BasicProgram, ListsAndStoresAPrintLine) {
    const Bytes program = {0x16, 0x00, 0x0A, 0x00, 0x91, 0x20, 0x22, 'h',  'e',  'l',  'l', 'o',
                           ' ',  'w',  'o',  'r',  'l',  'd',  '!',  0x22, 0x00, 0x00, 0x00};
    EXPECT_EQ(list(program).text, "10 PRINT \"hello world!\"\n");
    EXPECT_EQ(hex(store("10 PRINT \"hello world!\"\n").bytes), hex(program));
}

// A program of several lines: each link is the next line's address; what follows the
// end mark (the rest of the file's last sector) is not read.
TEST(BasicProgram, LinksEachLineToTheNext) {
    const Bytes program = basic_program({{100, {0x82, ' ', 'I', 0xF1, 0x11, ' ', 0xDC, ' ', 0x0F, 0x14}},
                                         {110, {' ', 0x91, ' ', 'I', ',', 0xFF, 0x87, '(', 'I', ')'}},
                                         {120, {0x83, ' ', 'I'}}});
    EXPECT_EQ(hex(Bytes(program.begin(), program.begin() + 2)), "10 00");  // 0x0001 + 15
    Bytes with_tail = program;
    with_tail.insert(with_tail.end(), {0x1A, 0xE5, 0xE5});
    const Listed listed = list(with_tail);
    EXPECT_EQ(listed.text, "100 FOR I=0 TO 20\n110  PRINT I,SQR(I)\n120 NEXT I\n");
    EXPECT_EQ(hex(store(listed.text).bytes), hex(program));
    EXPECT_EQ(list(basic_program({})).text, "");
    EXPECT_EQ(hex(store("").bytes), "00 00");
}

TEST(BasicProgram, EndsLinesInCrLfWhenAsked) {
    const Bytes program = basic_program({{10, {0x81}}, {20, {0x90}}});
    const Listed listed = list(program, D88_BASIC_CRLF);
    EXPECT_EQ(listed.text, "10 END\r\n20 STOP\r\n");
    EXPECT_EQ(hex(store(listed.text).bytes), hex(program));
}

// ---------------------------------------------------------------------------
// A line of each kind of token: its bytes, the text LIST shows, and the same bytes
// stored back from that text.

struct LineCase {
    const char* name;
    Bytes tokens;
    std::string text;
};

class BasicLineTest : public testing::TestWithParam<LineCase> {};

TEST_P(BasicLineTest, ListsAndStoresBack) {
    const LineCase& c = GetParam();
    const Bytes program = basic_program({{10, c.tokens}});
    const Listed listed = list(program);
    ASSERT_TRUE(listed.ok) << testing::PrintToString(listed.lines);
    EXPECT_EQ(listed.text, "10 " + c.text + "\n");
    const Stored back = store(listed.text);
    ASSERT_TRUE(back.ok) << testing::PrintToString(back.lines);
    EXPECT_EQ(hex(back.bytes), hex(program));
}

// The Shift-JIS of 日本語 and of ｱｲ.
const Bytes kNihongo = {0x93, 0xFA, 0x96, 0x7B, 0x8C, 0xEA};

Bytes with(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const LineCase kLineCases[] = {
    // Keywords of one byte and of two, operators as keywords.
    {"PrintString", {0x91, ' ', '"', 'h', 'i', '"'}, "PRINT \"hi\""},
    {"TwoByteFunction",
     {'A', 0xF1, 0xFF, 0x87, '(', 'B', ')', 0xF3, 0xFF, 0x81, '(', 'C', '$', ',', 0x12, ')'},
     "A=SQR(B)+LEFT$(C$,1)"},
    {"KeywordWithParenthesis", {0x91, 0xDE, 0x15, ')', ';', 0xE2, 0x12, ')'}, "PRINTTAB(4);SPC(1)"},
    {"IntegerDivision", {'A', 0xFE, 0x13}, "A\\2"},
    {"IntegerDivisionByAName", {'A', 0xFE, 'X', '4', '1'}, "A\\X41"},
    {"NameWithDigitsAndPoint", {'A', '1', '.', 'B', 0xF1, 'C', '2', '$'}, "A1.B=C2$"},
    {"KeywordBeforeAName", {0x82, 'I', 0xF1, 0x12, 0xDC, 0x0F, 0x0A}, "FORI=1TO10"},
    // Line numbers: after GOTO and its kin, in lists and ranges, compared with ERL.
    {"GotoLine", {0x89, ' ', 0x0E, 0x64, 0x00}, "GOTO 100"},
    {"OnGotoList",
     {0x95, ' ', 'X', ' ', 0x89, ' ', 0x0E, 0x0A, 0x00, ',', 0x0E, 0x14, 0x00},
     "ON X GOTO 10,20"},
    {"IfThenElse",
     {0x8B, ' ', 'A', ' ', 0xDD, ' ', 0x0E, 0x64, 0x00, ' ', ':', 0x9F, ' ', 0x0E, 0xC8, 0x00},
     "IF A THEN 100 ELSE 200"},
    {"ColonBeforeElse",
     {0x8B, ' ', 'A', ' ', 0xDD, ' ', 0x81, ':', ':', 0x9F, ' ', 0x90},
     "IF A THEN END:ELSE STOP"},
    {"ListRange", {0x93, ' ', 0x0E, 0x0A, 0x00, 0xF4, 0x0E, 0x14, 0x00}, "LIST 10-20"},
    {"ErlCompared", {0x8B, ' ', 0xE4, 0xF1, 0x0E, 0x64, 0x00}, "IF ERL=100"},
    {"LineNumberPast32767", {0x8D, ' ', 0x0E, 0xF9, 0xFF}, "GOSUB 65529"},
    {"NumberAfterAStatement", {0x89, ' ', 0x0E, 0x0A, 0x00, ':', 'A', 0xF1, 0x0F, 0x0A}, "GOTO 10:A=10"},
    // Octal, hexadecimal and the integers.
    {"Octal", {'A', 0xF1, 0x0B, 0x0F, 0x00}, "A=&O17"},
    {"Hexadecimal", {'A', 0xF1, 0x0C, 0xFF, 0xFF}, "A=&HFFFF"},
    {"HexadecimalZero", {'A', 0xF1, 0x0C, 0x00, 0x00}, "A=&H0"},
    {"Digits", {'A', 0xF1, 0x11, 0xF3, 0x1A}, "A=0+9"},
    {"OneByteInteger", {'A', 0xF1, 0x0F, 0x0A, 0xF3, 0x0F, 0xFF}, "A=10+255"},
    {"TwoByteInteger", {'A', 0xF1, 0x1C, 0x00, 0x01, 0xF3, 0x1C, 0xFF, 0x7F}, "A=256+32767"},
    {"Negative", {'A', 0xF1, 0xF4, 0x12}, "A=-1"},
    // Single and double precision.
    {"SingleFraction", {'A', 0xF1, 0x1D, 0x00, 0x00, 0x00, 0x80}, "A=.5"},
    {"DoubleFraction", {'A', 0xF1, 0x1F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x40, 0x81}, "A=1.5#"},
    // Strings, remarks and DATA as written.
    {"LowerCaseString", {0x91, '"', 'a', 'B', 'c', '"'}, "PRINT\"aBc\""},
    {"UnendedString", {0x91, '"', 'a', ':', 0x81}, "PRINT\"a:\\x81"},
    {"KanjiString", with(with({0x91, '"'}, kNihongo), {'"'}), "PRINT\"日本語\""},
    {"KanaString", {0x91, '"', 0xB1, 0xB2, '"'}, "PRINT\"ｱｲ\""},
    {"Remark", {0x8F, ' ', 'g', 'o', 't', 'o', ' ', '1', '0', ' ', '"'}, "REM goto 10 \""},
    {"RemarkAfterAStatement", {0x81, ':', 0x8F, ' ', 'x'}, "END:REM x"},
    {"Apostrophe", {'A', 0xF1, 0x11, ':', 0x8F, 0xE9, ' ', 'n', 'o', 't', 'e'}, "A=0' note"},
    {"ApostropheAlone", {':', 0x8F, 0xE9, 0x93, 0xFA}, "'日"},
    {"Data",
     {0x84, ' ', '1', ',', '"', 'a', ':', 'b', '"', ',', 'c', ' ', 'd', 0xFF, ':', 0x91},
     "DATA 1,\"a:b\",c d\\xFF:PRINT"},
    {"DataBeforeElse", {0x84, ' ', '1', ':', ':', 0x9F, ' ', 0x81}, "DATA 1:ELSE END"},
    {"DataBeforeElseWithoutItsColon", {0x84, ' ', '1', ':', 0x9F, ' ', 0x81}, "DATA 1:\\x9F END"},
    {"KanjiData", with({0x84, ' '}, kNihongo), "DATA 日本語"},
    // What the table does not know, and bytes whose text would store other bytes.
    {"UnknownToken", {0xB2, ' ', 0xDA}, "\\xB2 \\xDA"},
    {"UnknownFunction", {'A', 0xF1, 0xFF, 0xF0, '(', 0x12, ')'}, "A=\\xFF\\xF0(1)"},
    {"PrefixBeforeTheEnd", {'A', 0xFF}, "A\\xFF"},
    {"ControlInString", {0x91, '"', 0x07, 0x0A, '"'}, "PRINT\"\\x07\\x0A\""},
    {"ControlInCode", {0x91, 0x01, 0x10, 0x7F}, "PRINT\\x01\\x10\\x7F"},
    {"BackslashLikeAnEscape", {0x91, '"', '\\', 'x', '4', '1', '\\', 'x', 'g', '"'}, "PRINT\"\\x5Cx41\\xg\""},
    {"LeadByteAlone", {0x91, '"', 0x93, '"'}, "PRINT\"\\x93\""},
    {"PairWithoutACharacter", {0x8F, 0x85, 0x40}, "REM\\x85@"},
    {"DuplicateCharacter", {0x8F, 0x87, 0x90}, "REM\\x87\\x90"},  // stored back as 0x81E0
    {"PrivateUse", {0x8F, 0xF0, 0x40, 0xFD}, "REM\\xF0@\\xFD"},
    {"LowerCaseName", {'a', 0xF1, 0x11}, "\\x61=0"},
    {"DigitsInCode", {0x91, ' ', '1', '2'}, "PRINT \\x31\\x32"},
    {"OperatorAsAChar", {'A', '+', 'B'}, "A\\x2BB"},
    {"QuestionMarkAsAChar", {0x91, '?'}, "PRINT\\x3F"},
    {"LongerForm", {'A', 0xF1, 0x1C, 0x05, 0x00, 0xF3, 0x0F, 0x03}, "A=\\x1C\\x05\\x00+\\x0F\\x03"},
    {"NegativeInteger", {'A', 0xF1, 0x1C, 0xFF, 0xFF}, "A=\\x1C\\xFF\\xFF"},
    {"NegativeSingle", {'A', 0xF1, 0x1D, 0x00, 0x00, 0x80, 0x81}, "A=\\x1D\\x00\\x00\\x80\\x81"},
    {"UnnormalZero", {'A', 0xF1, 0x1D, 0x01, 0x00, 0x00, 0x00}, "A=\\x1D\\x01\\x00\\x00\\x00"},
    {"LinePointer", {0x89, ' ', 0x0D, 0x34, 0x12}, "GOTO \\x0D\\x34\\x12"},
    {"LineNumberOutOfPlace", {'A', 0xF1, 0x0E, 0x64, 0x00}, "A=\\x0E\\x64\\x00"},
    {"IntegerWhereALineNumberGoes", {0x89, ' ', 0x0F, 0x64}, "GOTO \\x0F\\x64"},
    {"KeywordsRunTogether", {0x97, 0xFF, 0x85}, "\\x97INT"},
    {"NameRunningIntoAKeyword", {'A', 0xDD, 0x0E, 0x0A, 0x00}, "A\\xDD10"},
    {"ElseWithoutItsColon", {0x9F, ' ', 0x81}, "\\x9F END"},
    {"ApostropheWithoutItsRemark", {0xE9, 'x'}, "\\xE9x"},
    {"Empty", {}, ""},
};

INSTANTIATE_TEST_SUITE_P(Tokens, BasicLineTest, testing::ValuesIn(kLineCases),
                         [](const testing::TestParamInfo<LineCase>& info) { return info.param.name; });

// A line whose text goes astray in more places than are tried one by one is shown as
// its bytes, and stores back all the same.
TEST(BasicLine, ShowsAWildLineAsItsBytes) {
    Bytes tokens;
    for (int i = 0; i < 40; ++i) tokens.insert(tokens.end(), {'a', ' '});
    const Bytes program = basic_program({{10, tokens}});
    const Listed listed = list(program);
    std::string expected = "10 ";
    for (int i = 0; i < 40; ++i) expected += "\\x61\\x20";
    EXPECT_EQ(listed.text, expected + "\n");
    EXPECT_EQ(hex(store(listed.text).bytes), hex(program));
}

// ---------------------------------------------------------------------------
// Numbers in every stored form, as LIST shows them and read back.

struct NumberCase {
    const char* name;
    Bytes token;
    std::string text;
};

class BasicNumberTest : public testing::TestWithParam<NumberCase> {};

TEST_P(BasicNumberTest, ShowsAndReadsBack) {
    const NumberCase& c = GetParam();
    const std::optional<std::string> text = basic::format_number(c.token);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, c.text);
    const basic::ReadNumber back = basic::read_number(c.text, c.token[0] == basic::kLineNumber);
    EXPECT_EQ(back.length, c.text.size());
    EXPECT_EQ(hex(Bytes(back.bytes.begin(), back.bytes.end())), hex(c.token));
}

const NumberCase kNumberCases[] = {
    {"LineNumber", {0x0E, 0xFF, 0xFF}, "65535"},
    {"Octal", {0x0B, 0xFF, 0xFF}, "&O177777"},
    {"Hex", {0x0C, 0xCD, 0xAB}, "&HABCD"},
    {"Zero", {0x11}, "0"},
    {"Nine", {0x1A}, "9"},
    {"OneByte", {0x0F, 0x0A}, "10"},
    {"TwoBytes", {0x1C, 0xFF, 0x7F}, "32767"},
    {"SingleZero", {0x1D, 0x00, 0x00, 0x00, 0x00}, "0!"},
    {"SingleHalf", {0x1D, 0x00, 0x00, 0x00, 0x80}, ".5"},
    {"SingleWhole", {0x1D, 0x00, 0x00, 0x7A, 0x8A}, "1000!"},
    {"SinglePastIntegers", {0x1D, 0x00, 0x50, 0x43, 0x91}, "100000!"},
    {"SingleSevenDigits", {0x1D, 0x38, 0xB4, 0x16, 0x95}, "1234567!"},
    {"SingleScaledUp", {0x1D, 0x80, 0x96, 0x18, 0x98}, "1E+07"},
    {"SingleScaledDigits", {0x1D, 0x50, 0x61, 0x3C, 0x98}, "1.234568E+07"},
    {"SingleScaledNeedsEightDigits", {0x1D, 0x4E, 0x61, 0x3C, 0x98}, "12345678!"},
    {"SingleSmallUnscaled", {0x1D, 0x95, 0xBF, 0x56, 0x69}, ".0000001"},
    {"SingleSmallScaled", {0x1D, 0x77, 0xCC, 0x2B, 0x66}, "1E-08"},
    {"SingleSmallDigits", {0x1D, 0x59, 0xD9, 0x00, 0x67}, "1.5E-08"},
    {"SinglePi", {0x1D, 0xDC, 0x0F, 0x49, 0x82}, "3.141593"},
    {"SingleThird", {0x1D, 0xAA, 0xAA, 0x2A, 0x7F}, ".3333333"},
    {"SingleNeedsEightDigits", {0x1D, 0xFF, 0xFF, 0x7F, 0x98}, "16777215!"},
    {"SingleLargest", {0x1D, 0xFF, 0xFF, 0x7F, 0xFF}, "1.7014117E+38!"},
    {"SingleSmallest", {0x1D, 0x00, 0x00, 0x00, 0x01}, "2.938736E-39"},
    {"DoubleZero", {0x1F, 0, 0, 0, 0, 0, 0, 0, 0}, "0#"},
    {"DoubleFraction", {0x1F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x40, 0x81}, "1.5#"},
    {"DoublePi", {0x1F, 0xBE, 0x68, 0x21, 0xA2, 0xDA, 0x0F, 0x49, 0x82}, "3.141592653589793#"},
    {"DoubleTenth", {0x1F, 0xCD, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0x4C, 0x7D}, ".1#"},
    {"DoubleScaledUp", {0x1F, 0x00, 0x00, 0xC5, 0x2E, 0xBC, 0xA2, 0x31, 0xB9}, "1D+17"},
    {"DoubleSmallUnscaled", {0x1F, 0xE1, 0x4D, 0xC4, 0xBE, 0x94, 0x95, 0x66, 0x4B}, ".0000000000000001#"},
    {"DoubleSmallScaled", {0x1F, 0xB4, 0xA4, 0x36, 0x32, 0xAA, 0x77, 0x38, 0x48}, "1D-17"},
    {"DoubleNeedsMoreDigits", {0x1F, 0x1C, 0x2E, 0xAD, 0x75, 0x51, 0x71, 0x2F, 0xB6}, "12345678901234567#"},
    {"DoubleLargest", {0x1F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0xFF}, "1.7014118346046923D+38"},
};

INSTANTIATE_TEST_SUITE_P(Forms, BasicNumberTest, testing::ValuesIn(kNumberCases),
                         [](const testing::TestParamInfo<NumberCase>& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// Texts as a person writes them, stored as the machine stores them.

struct TextCase {
    const char* name;
    std::string text;
    Bytes tokens;  // of the one line, numbered 10
};

class BasicTextTest : public testing::TestWithParam<TextCase> {};

TEST_P(BasicTextTest, StoresAsTheMachine) {
    const TextCase& c = GetParam();
    const Stored stored = store(c.text);
    ASSERT_TRUE(stored.ok) << testing::PrintToString(stored.lines);
    EXPECT_EQ(hex(stored.bytes), hex(basic_program({{10, c.tokens}})));
}

const TextCase kTextCases[] = {
    {"LowerCaseKeywordsAndNames", "10 print a$;b\n", {0x91, ' ', 'A', '$', ';', 'B'}},
    {"NoSpaceAfterTheNumber", "10print\n", {0x91}},
    {"OneSpaceAfterTheNumber", "10  print\n", {' ', 0x91}},
    {"SpacesBeforeTheNumber", "  10 end\n", {0x81}},
    {"CrLf", "10 end\r\n", {0x81}},
    {"NoLineEnd", "10 end", {0x81}},
    {"QuestionMark", "10 ?\"x\"\n", {0x91, '"', 'x', '"'}},
    {"GoTo", "10 go to 100\n", {0x89, ' ', 0x0E, 0x64, 0x00}},
    {"GoSubIsNotGoTo", "10 gosub 100\n", {0x8D, ' ', 0x0E, 0x64, 0x00}},
    {"Apostrophe", "10 end 'x\n", {0x81, ' ', ':', 0x8F, 0xE9, 'x'}},
    {"Else",
     "10 if a then 20 else 30\n",
     {0x8B, ' ', 'A', ' ', 0xDD, ' ', 0x0E, 0x14, 0x00, ' ', ':', 0x9F, ' ', 0x0E, 0x1E, 0x00}},
    {"NameAbsorbsAKeyword", "10 ifa=bthen20\n", {0x8B, 'A', 0xF1, 'B', 'T', 'H', 'E', 'N', '2', '0'}},
    {"KeywordAfterANumber", "10 fori=1to10\n", {0x82, 'I', 0xF1, 0x12, 0xDC, 0x0F, 0x0A}},
    {"OctalWithoutO", "10 a=&17\n", {'A', 0xF1, 0x0B, 0x0F, 0x00}},
    {"HexInLowerCase", "10 a=&hff\n", {'A', 0xF1, 0x0C, 0xFF, 0x00}},
    {"AmpersandAlone", "10 a$=\"x\"&\n", {'A', '$', 0xF1, '"', 'x', '"', '&'}},
    {"ExponentMakesASingle", "10 a=1e3\n", {'A', 0xF1, 0x1D, 0x00, 0x00, 0x7A, 0x8A}},
    {"PastIntegersIsASingle", "10 a=100000\n", {'A', 0xF1, 0x1D, 0x00, 0x50, 0x43, 0x91}},
    {"EightDigitsIsADouble",
     "10 a=16777215.\n",
     {'A', 0xF1, 0x1F, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0x7F, 0x98}},
    {"ExclamationMakesASingle", "10 a=16777215!\n", {'A', 0xF1, 0x1D, 0xFF, 0xFF, 0x7F, 0x98}},
    {"HashMakesADouble", "10 a=1.5#\n", {'A', 0xF1, 0x1F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x40, 0x81}},
    {"DExponentMakesADouble",
     "10 a=15d-1\n",
     {'A', 0xF1, 0x1F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x40, 0x81}},
    {"PercentMakesAnInteger", "10 a=5%\n", {'A', 0xF1, 0x16}},
    {"EWithoutDigitsIsAName", "10 a=1else\n", {'A', 0xF1, 0x12, ':', 0x9F}},
    {"LeadingZeros", "10 a=007\n", {'A', 0xF1, 0x18}},
    {"Tab", "10 a\t=1\n", {'A', '\t', 0xF1, 0x12}},
    {"EscapesAnywhere", "10 \\xB2\"\\x07\"\n", {0xB2, '"', 0x07, '"'}},
    {"LowerCaseHexIsNoEscape", "10 \"\\xb2\"\n", {'"', '\\', 'x', 'b', '2', '"'}},
};

INSTANTIATE_TEST_SUITE_P(Texts, BasicTextTest, testing::ValuesIn(kTextCases),
                         [](const testing::TestParamInfo<TextCase>& info) { return info.param.name; });

TEST(BasicText, SkipsBlankLinesAndKeepsTheOrder) {
    const Stored stored = store("\n20 end\n   \n10 stop\n");
    EXPECT_EQ(hex(stored.bytes), hex(basic_program({{20, {0x81}}, {10, {0x90}}})));
    EXPECT_EQ(list(stored.bytes).text, "20 END\n10 STOP\n");
}

// ---------------------------------------------------------------------------
// ASCII saves: Shift-JIS text with CR LF, up to the 0x1A.

TEST(BasicAscii, ListsTheTextUpToItsEnd) {
    const Bytes file =
        with(with(bytes_of("10 PRINT \""), kNihongo), bytes_of("\"\r\n20 END\r\n\x1A\xE5\xE5"));
    const Listed listed = list(file, D88_BASIC_ASCII);
    EXPECT_EQ(listed.text, "10 PRINT \"日本語\"\n20 END\n");
    EXPECT_EQ(hex(store(listed.text, D88_BASIC_ASCII).bytes), hex(Bytes(file.begin(), file.end() - 2)));
    EXPECT_EQ(list(file, D88_BASIC_ASCII | D88_BASIC_CRLF).text, "10 PRINT \"日本語\"\r\n20 END\r\n");
}

TEST(BasicAscii, KeepsEveryOtherByte) {
    const Bytes file = bytes_of(std::string("a\rb\nc\x00\\x41\x83\x1A", 12));
    const Listed listed = list(file, D88_BASIC_ASCII);
    EXPECT_EQ(listed.text, "a\\x0Db\\x0Ac\\x00\\x5Cx41\\x83");
    EXPECT_EQ(hex(store(listed.text, D88_BASIC_ASCII).bytes), hex(file));
    EXPECT_EQ(list(Bytes{}, D88_BASIC_ASCII).text, "");
    EXPECT_EQ(hex(store("", D88_BASIC_ASCII).bytes), "1A");
}

// ---------------------------------------------------------------------------
// Refusals, each with its line.

struct ListRefusal {
    const char* name;
    Bytes program;
    int flags;
    std::string line;
    int code;
};

class BasicListRefusalTest : public testing::TestWithParam<ListRefusal> {};

TEST_P(BasicListRefusalTest, SaysWhy) {
    const ListRefusal& c = GetParam();
    const Listed listed = list(c.program, c.flags);
    EXPECT_FALSE(listed.ok);
    EXPECT_EQ(listed.lines, Lines{c.line});
    EXPECT_EQ(get_d88_last_error(), c.code);
}

const ListRefusal kListRefusals[] = {
    {"NoBytes",
     {},
     0,
     "illegal data: BASIC program ends at 0x00000000 without its end mark (0x0000)",
     D88_ERROR_FORMAT},
    {"NoEndMark",
     {0x06, 0x00, 0x0A, 0x00, 0x81, 0x00},
     0,
     "illegal data: BASIC program ends at 0x00000006 without its end mark (0x0000)",
     D88_ERROR_FORMAT},
    {"HalfAnEndMark",
     {0x06, 0x00, 0x0A, 0x00, 0x81, 0x00, 0x00},
     0,
     "illegal data: BASIC program ends at 0x00000007 without its end mark (0x0000)",
     D88_ERROR_FORMAT},
    {"LineNumberCut",
     {0x06, 0x00, 0x0A},
     0,
     "illegal data: BASIC line at 0x00000000 runs past the program's end at 0x00000003",
     D88_ERROR_FORMAT},
    {"LineUnended",
     {0x06, 0x00, 0x0A, 0x00, 0x91, '"'},
     0,
     "illegal data: BASIC line 10 at 0x00000000 runs past the program's end at 0x00000006",
     D88_ERROR_FORMAT},
    {"NumberCut",
     {0x06, 0x00, 0x0A, 0x00, 0x1D, 0x00, 0x00, 0x00},
     0,
     "illegal data: BASIC line 10 at 0x00000000 runs past the program's end at 0x00000008",
     D88_ERROR_FORMAT},
    {"Encrypted",
     {0x00, 0x00},
     D88_BASIC_ENCRYPTED,
     "illegal data: BASIC program saved encrypted (SAVE ,P), whose scrambling is not published",
     D88_ERROR_REFUSED},
    {"UnknownFlag", {0x00, 0x00}, 0x8, "list_d88_basic_program: illegal parameter", D88_ERROR_PARAMETER},
};

INSTANTIATE_TEST_SUITE_P(Lines, BasicListRefusalTest, testing::ValuesIn(kListRefusals),
                         [](const testing::TestParamInfo<ListRefusal>& info) { return info.param.name; });

TEST(BasicListRefusal, ProgramPastWhatItsLinksAddress) {
    std::vector<BasicLine> lines;
    for (uint16_t n = 0; n < 330; ++n) lines.push_back({n, Bytes(200, 'A')});  // 0x10842 bytes
    const Listed listed = list(basic_program(lines));
    EXPECT_FALSE(listed.ok);
    EXPECT_EQ(listed.lines,
              Lines{"illegal data: BASIC program runs past 0xFFFE bytes, which its links address"});
    std::string text;
    for (uint16_t n = 0; n < 330; ++n) text += std::to_string(n) + " " + std::string(200, 'A') + "\n";
    const Stored stored = store(text);
    EXPECT_FALSE(stored.ok);
    EXPECT_EQ(stored.lines,
              Lines{"illegal data: BASIC program runs past 0xFFFE bytes, which its links address"});
}

struct StoreRefusal {
    const char* name;
    std::string text;
    int flags;
    std::string line;
};

class BasicStoreRefusalTest : public testing::TestWithParam<StoreRefusal> {};

TEST_P(BasicStoreRefusalTest, SaysWhy) {
    const StoreRefusal& c = GetParam();
    const Stored stored = store(c.text, c.flags);
    EXPECT_FALSE(stored.ok);
    EXPECT_EQ(stored.lines, Lines{c.line});
}

const StoreRefusal kStoreRefusals[] = {
    {"NoLineNumber", "10 end\nprint\n", 0, "illegal data: BASIC text line 2 has no line number"},
    {"LineNumberPast65535", "65536 end\n", 0,
     "illegal data: BASIC text line 1: line number 65536 is past 65535"},
    {"NotUtf8", "10 print \"\xC3(\"\n", 0,
     "illegal data: BASIC text line 1: not valid UTF-8: byte 0xC3 at offset 10"},
    {"NoShiftJis", "10 print \"é\"\n", 0,
     "illegal data: BASIC text line 1: U+00E9 'é' has no Shift-JIS form"},
    {"KanaInCode", "10 aア=1\n", 0,
     "illegal data: BASIC text line 1: U+30A2 'ア' stands outside a string, REM or DATA"},
    {"ControlCharacter", "10 a=1\x01\n", 0, "illegal data: BASIC text line 1: control character U+0001"},
    {"LoneCarriageReturn", "10 a=1\rb=2\n", 0, "illegal data: BASIC text line 1: control character U+000D"},
    {"SingleOverflows", "10 a=1.8e38\n", 0, "illegal data: BASIC text line 1: 1.8e38 overflows"},
    {"FarOverflows", "10 a=1e99#\n", 0, "illegal data: BASIC text line 1: 1e99# overflows"},
    {"HexOverflows", "10 a=&h10000\n", 0, "illegal data: BASIC text line 1: &h10000 overflows"},
    {"IntegerOverflows", "10 a=32768%\n", 0, "illegal data: BASIC text line 1: 32768% overflows"},
    {"TooManyDigits", "10 a=." + std::string(41, '3') + "\n", 0,
     "illegal data: BASIC text line 1: ." + std::string(41, '3') + " has more digits than a number holds"},
    {"AsciiNoShiftJis", "x\né\n", D88_BASIC_ASCII,
     "illegal data: BASIC text line 2: U+00E9 'é' has no Shift-JIS form"},
    {"AsciiControl", "a\x1A\n", D88_BASIC_ASCII, "illegal data: BASIC text line 1: control character U+001A"},
    {"Encrypted", "10 end\n", D88_BASIC_ENCRYPTED,
     "illegal data: BASIC program cannot be saved encrypted (SAVE ,P): its scrambling is not published"},
    {"UnknownFlag", "10 end\n", 0x10, "tokenize_d88_basic_program: illegal parameter"},
};

INSTANTIATE_TEST_SUITE_P(Lines, BasicStoreRefusalTest, testing::ValuesIn(kStoreRefusals),
                         [](const testing::TestParamInfo<StoreRefusal>& info) { return info.param.name; });

TEST(BasicCalls, RefuseWhatTheyDoNotTake) {
    char* text = reinterpret_cast<char*>(1);
    uint8_t* program = reinterpret_cast<uint8_t*>(1);
    int32_t size = 0;
    const uint8_t end[] = {0, 0};
    const Lines printed = lines(capture_stdout([&] {
        EXPECT_EQ(list_d88_basic_program(1, end, 2, 0, &text, &size), -1);
        EXPECT_EQ(text, nullptr);
        EXPECT_EQ(list_d88_basic_program(D88_BASIC_N88, nullptr, 2, 0, &text, &size), -1);
        EXPECT_EQ(list_d88_basic_program(D88_BASIC_N88, end, -1, 0, &text, &size), -1);
        EXPECT_EQ(list_d88_basic_program(D88_BASIC_N88, end, 2, 0, &text, nullptr), -1);
        EXPECT_EQ(tokenize_d88_basic_program(1, "", 0, 0, &program, &size), -1);
        EXPECT_EQ(program, nullptr);
        EXPECT_EQ(tokenize_d88_basic_program(D88_BASIC_N88, nullptr, 1, 0, &program, &size), -1);
        EXPECT_EQ(tokenize_d88_basic_program(D88_BASIC_N88, "", 0, 0, nullptr, &size), -1);
    }));
    Lines expected(4, "list_d88_basic_program: illegal parameter");
    expected.insert(expected.end(), 3, "tokenize_d88_basic_program: illegal parameter");
    EXPECT_EQ(printed, expected);
    EXPECT_EQ(get_d88_last_error(), D88_ERROR_PARAMETER);
}

// A call that succeeds leaves no failure behind; the listing of no lines is an empty
// text, still ended by its NUL.
TEST(BasicCalls, SucceedCleanly) {
    const uint8_t end[] = {0, 0};
    char* text = nullptr;
    int32_t size = -1;
    const Lines printed = lines(capture_stdout([&] {
        EXPECT_EQ(list_d88_basic_program(D88_BASIC_N88, nullptr, 0, 0, &text, &size), -1);
        EXPECT_EQ(list_d88_basic_program(D88_BASIC_N88, end, 2, 0, &text, &size), 0);
    }));
    EXPECT_EQ(printed.size(), 1u);
    EXPECT_EQ(get_d88_last_error(), D88_ERROR_NONE);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(size, 0);
    EXPECT_EQ(text[0], '\0');
    free_d88_memory(text);
}

}  // namespace
