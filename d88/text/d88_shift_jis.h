// Shift-JIS as code page 932 has it, the code of disk names in D88 images: a name's
// bytes shown as UTF-8 on a terminal, the columns they take there, and UTF-8 text
// encoded for a new name. The mapping is Python's cp932 codec, generated into
// d88_shift_jis_table.h by make_shift_jis_table.py; nothing here asks the system.
// The functions that write into a caller's buffer allocate nothing, so that the
// library's messages and its C interface can use them at any time.
#ifndef D88_SHIFT_JIS_H
#define D88_SHIFT_JIS_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace d88::shift_jis {

// A code is a byte alone (0x00..0xFF) or a byte pair (lead << 8 | trail).

// The character a code decodes to; nothing for a lead byte alone and for a pair that
// does not decode. Every character is one of the Basic Multilingual Plane.
std::optional<char32_t> to_unicode(uint16_t code);

// The code a character encodes to; nothing when it has none. Where several codes
// decode to one character, the one Python's codec encodes it to. Six characters
// encode to a code that decodes to another one: U+00A2, U+00A3, U+00AC, U+2016,
// U+2212 and U+301C, to 0x8191, 0x8192, 0x81CA, 0x8161, 0x817C and 0x8160.
std::optional<uint16_t> to_code(char32_t c);

// The most bytes display_name makes of each byte of a name: an escape, \xNN.
inline constexpr size_t kShownPerByte = 4;

// A disk name's bytes, exactly those the caller passes, as UTF-8 for a terminal,
// into out, which holds kShownPerByte bytes for each byte of bytes and one more for
// the NUL that ends it; the length, without the NUL. A byte or a pair that decodes
// shows as its character, except where the character would be unsafe or meaningless
// there: control bytes (below 0x20, 0x7F), 0x80, 0xA0, 0xFD..0xFF and the
// user-defined pairs 0xF040..0xF9FC (which decode to the Private Use Area) show as
// \xNN, two upper-case hex digits a byte. Any other byte shows as \xNN too: a lead
// byte at the end, or one whose pair does not decode, after which the next byte is
// read again on its own (so 82 41 shows as \x82A).
size_t display_name(std::string_view bytes, char* out);

// The same as a string; and a disk header's 17 name bytes, up to the first NUL or
// all 17.
std::string display_name(std::string_view bytes);
std::string display_name(const char (&name)[17]);

// Columns that text made by display_name takes on a terminal: two for a character
// of East Asian Width Wide or Fullwidth (kanji, kana, full-width forms), one for any
// other (ASCII, so four for an escape, half-width katakana, and the Ambiguous ones
// such as Greek, Cyrillic, circled digits and symbols, as a terminal outside a CJK
// locale shows them). A byte that is not UTF-8 counts one.
size_t display_width(std::string_view utf8);

// How UTF-8 text encodes: the Shift-JIS bytes it needs, or the fault that stops it.
struct Encoding {
    enum class Fault { none, not_utf8, no_form };
    Fault fault = Fault::none;
    size_t length = 0;  // Shift-JIS bytes of the whole text, when fault is none
    size_t offset = 0;  // of the faulty byte (not_utf8) or character (no_form)
    size_t size = 0;    // of that character in UTF-8 (no_form)
    char32_t c = 0;     // that character (no_form)
};

// Encodes utf8 as Python's codec does, storing the first out.size() bytes of the
// result in out; the text is checked to be UTF-8 throughout before any character is
// looked up. That includes what display_name shows as escapes (control characters,
// U+0080, U+F8F0..U+F8F3, and U+E000..U+E757 to the user-defined codes), which a
// caller may refuse in a name.
Encoding encode(std::string_view utf8, std::span<char> out);

// The fault of an encoding as one phrase, into out of size bytes (a fault's phrase
// takes at most kFaultSize, NUL included):
//   not valid UTF-8: byte 0xC3 at offset 2   (the first byte of the first fault)
//   U+00E9 'é' has no Shift-JIS form         (the first character without one)
//   U+0301 has no Shift-JIS form             (such a character that a terminal
//                                             would not show on its own)
inline constexpr size_t kFaultSize = 64;
void describe(const Encoding& encoding, std::string_view utf8, char (&out)[kFaultSize]);

// The bytes of utf8 in Shift-JIS, or why it has none: a string form of the above.
struct Encoded {
    std::string bytes;  // empty unless error is
    std::string error;  // empty on success
};
Encoded encode(std::string_view utf8);

// Whether a terminal shows the character on its own: not a control, a combining mark,
// an invisible format character, private use or a noncharacter.
bool printable(char32_t c);

}  // namespace d88::shift_jis

#endif  // D88_SHIFT_JIS_H
