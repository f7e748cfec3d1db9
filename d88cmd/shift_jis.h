// Shift-JIS as code page 932 has it, the code of disk names in D88 images: a name's
// bytes shown as UTF-8 on a terminal, the columns they take there, and UTF-8 text
// encoded for a new name. The mapping is Python's cp932 codec, generated into
// shift_jis_table.h by make_shift_jis_table.py; nothing here asks the system.
#ifndef D88CMD_SHIFT_JIS_H
#define D88CMD_SHIFT_JIS_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace shift_jis {

// A code is a byte alone (0x00..0xFF) or a byte pair (lead << 8 | trail).

// The character a code decodes to; nothing for a lead byte alone and for a pair that
// does not decode. Every character is one of the Basic Multilingual Plane.
std::optional<char32_t> to_unicode(uint16_t code);

// The code a character encodes to; nothing when it has none. Where several codes
// decode to one character, the one Python's codec encodes it to. Six characters
// encode to a code that decodes to another one: U+00A2, U+00A3, U+00AC, U+2016,
// U+2212 and U+301C, to 0x8191, 0x8192, 0x81CA, 0x8161, 0x817C and 0x8160.
std::optional<uint16_t> to_code(char32_t c);

// A disk name's bytes, exactly those the caller passes (up to the first NUL, at most
// 17), as UTF-8 for a terminal. A byte or a pair that decodes shows as its character,
// except where the character would be unsafe or meaningless there: control bytes
// (below 0x20, 0x7F), 0x80, 0xA0, 0xFD..0xFF and the user-defined pairs
// 0xF040..0xF9FC (which decode to the Private Use Area) show as \xNN, two upper-case
// hex digits a byte. Any other byte shows as \xNN too: a lead byte at the end, or one
// whose pair does not decode, after which the next byte is read again on its own (so
// 82 41 shows as \x82A).
std::string display_name(std::string_view bytes);

// A disk header's 17 name bytes shown as above: up to the first NUL, or all 17.
std::string display_name(const char (&name)[17]);

// Columns that text made by display_name takes on a terminal: one for each ASCII
// character (so four for an escape) and each half-width katakana (U+FF61..U+FF9F),
// two for any other character (each decoded from a byte pair). A byte that is not
// UTF-8 counts one.
size_t display_width(std::string_view utf8);

// UTF-8 text as Shift-JIS bytes, or why it has none.
struct Encoded {
    std::string bytes;  // empty unless error is
    std::string error;  // empty on success
};

// The bytes Python's codec encodes utf8 to. That includes what display_name shows as
// escapes (control characters, U+0080, U+F8F0..U+F8F3, and U+E000..U+E757 to the
// user-defined codes), which the caller may refuse in a name, as it checks the length
// of bytes against a name's 16. error is one of
//   not valid UTF-8: byte 0xC3 at offset 2   (the first byte of the first fault)
//   U+00E9 'é' has no Shift-JIS form         (the first character without one)
//   U+0301 has no Shift-JIS form             (such a character that a terminal
//                                             would not show on its own)
// and the whole text is checked to be UTF-8 before any character is looked up.
Encoded encode(std::string_view utf8);

}  // namespace shift_jis

#endif
