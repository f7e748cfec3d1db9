// BASIC programs as the machines store them and as their LIST prints them. A dialect
// is a table of keywords (keyword, bytes), read by the lister and the tokenizer alike,
// and the few codes that steer how a line is read; the engine (d88_basic.cpp) and the
// numbers (d88_basic_number.cpp) serve every dialect.
//
// A program is lines of: the link (the address of the next line, little-endian), the
// line number, the tokens, 0x00; a link of 0x0000 ends it. Inside a line the bytes are
// read as the machine reads them (Reader below): outside strings, REM and DATA a byte
// of 0x80 and up is a keyword, 0xFF the first of two, and 0x0B..0x1F a number with its
// bytes after it; in strings, REM and DATA the bytes are Shift-JIS text.
//
// A listing shows a byte the table does not know, and every byte whose text would not
// be stored back as that byte, as \xNN (two upper-case hex digits); the tokenizer
// stores \xNN as the byte NN wherever it stands. A line is listed only as text that the
// tokenizer stores back as the same bytes, so that a program listed and stored again is
// the program it was.
#ifndef D88_BASIC_H
#define D88_BASIC_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace d88::basic {

// A keyword and its code: one byte (0x81..0xFE) or, for a two-byte keyword, the
// prefix and the byte after it (0xFF81 is FF 81).
struct Keyword {
    std::string_view text;
    uint16_t code;
};

// The numbers that stand in a line as a marker byte and the value's bytes after it.
enum Marker : uint8_t {
    kOctal = 0x0B,        // &O: two bytes
    kHex = 0x0C,          // &H: two bytes
    kLinePointer = 0x0D,  // a line's address, which only a running program holds
    kLineNumber = 0x0E,   // a line number a statement refers to: two bytes
    kByte = 0x0F,         // an integer 10..255: one byte
    kDigit0 = 0x11,       // the integers 0..9 are 0x11..0x1A alone
    kDigit9 = 0x1A,
    kInteger = 0x1C,  // an integer 256..32767: two bytes
    kSingle = 0x1D,   // single precision: four bytes
    kDouble = 0x1F,   // double precision: eight bytes
};

// The bytes a marker takes after itself; -1 for a byte that is no marker.
int operand_size(uint8_t byte);

struct Dialect {
    std::string_view name;
    std::span<const Keyword> keywords;
    uint16_t load_address;                            // the address of the first line, from which links count
    uint8_t prefix;                                   // the first byte of a two-byte keyword
    uint8_t rem, apostrophe, data, else_code, print;  // ' is stored as : REM ', ELSE as : ELSE
    uint8_t go_to;                                    // GOTO, which "GO TO" is stored as too
    uint8_t minus, erl;
    std::array<uint8_t, 3> relational;  // > = <
    // The keywords after which a number is a line number (GOTO 100, THEN 100, ...).
    std::span<const uint8_t> line_keywords;
};

// The dialect of a d88_basic_dialect, or null.
const Dialect* find_dialect(int id);

extern const Dialect kN88;

// ---------------------------------------------------------------------------
// How the machine reads a line's bytes one after another: in code, in a string, in
// a remark, in DATA (and in a string there), inside a number's bytes, and whether a
// number here is a line number. The lister and the tokenizer read through the same
// Reader, so that both take every byte in the same sense.

enum class Mode : uint8_t { code, string, rem, data, data_string };

struct Reader {
    const Dialect* dialect;
    Mode mode = Mode::code;
    int operand = 0;            // bytes still to come of a number or a two-byte keyword
    bool line_numbers = false;  // a number here is a line number
    bool after_erl = false;     // ... one compared with ERL

    explicit Reader(const Dialect& d) : dialect(&d) {}
    void take(uint8_t byte);
    bool in_text() const { return operand == 0 && mode != Mode::code; }
};

// ---------------------------------------------------------------------------
// Numbers (d88_basic_number.cpp). Single and double precision are Microsoft's binary
// format: the mantissa's bytes from the lowest, the sign in the top bit of the last of
// them (where the mantissa's leading 1 would be), then the exponent byte, 0x80 + the
// binary exponent of a value in [0.5, 1); an exponent byte of 0 is zero.

// The text LIST shows for a marker and its operand, as the machine formats it: octal
// and hexadecimal as &O and &H, integers and line numbers in decimal, single precision
// in 7 digits and double in 16, unscaled where that many digits hold the value
// (.0000001, 1000000), else scaled (1.5E-08, 1D+17), with ! or # where the text would
// otherwise be read as another type (1000!, 1.5#). Where that text would not be stored
// back as these bytes, the shortest with more digits that would (single up to 9, double
// up to 18, with its ! or #); nothing where no text would (a negative or an unnormal
// value, an integer in a longer form than the machine stores it in).
std::optional<std::string> format_number(std::span<const uint8_t> token);

// Where a number in text cannot be stored.
enum class NumberFault { none, overflow, digits };

// A number read from text as the machine stores it, at the start of text: its bytes
// (marker and operand) and the bytes of text it took. A plain decimal integer is a
// line number where line_numbers is set (up to 65535), else the smallest integer form
// up to 32767; a number with a point, an exponent or too many digits for an integer is
// single precision up to 7 digits and double past them or with a D exponent; a suffix
// !, # or % says the type. &H and &O (or & alone) read hexadecimal and octal.
struct ReadNumber {
    std::string bytes;
    size_t length = 0;  // of the text taken; 0 when the text starts no number
    NumberFault fault = NumberFault::none;
};
ReadNumber read_number(std::string_view text, bool line_numbers);

}  // namespace d88::basic

#endif  // D88_BASIC_H
