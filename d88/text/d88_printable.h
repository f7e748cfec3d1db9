// Text from outside shown in a message, so that it can neither break the line nor
// drive a terminal: shared by the library's messages and the programs', so that both
// show a text alike. A path or another command-line text is UTF-8, and shows as it
// is, except that a byte that is not part of a UTF-8 character and every byte of a
// control character (C0, DEL, C1) show as \xNN (two upper-case hex digits), and a
// bidirectional control, which could reorder the line around it, or a line or
// paragraph separator, as \u{XXXX}.
#ifndef D88_PRINTABLE_H
#define D88_PRINTABLE_H

#include <cstddef>
#include <string_view>

namespace d88 {

// The character that starts at text[at], and its length in bytes; length 0 where the
// bytes there are not UTF-8 (a stray or missing continuation byte, an overlong form,
// a surrogate, a value past U+10FFFF).
struct Utf8Char {
    char32_t c;
    size_t length;
};

inline Utf8Char utf8_at(std::string_view text, size_t at) {
    const auto b = static_cast<unsigned char>(text[at]);
    if (b < 0x80) return {b, 1};
    const size_t length = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 0;
    if (length == 0 || b > 0xF4 || text.size() - at < length) return {0, 0};
    char32_t c = b & (0x7Fu >> length);
    for (size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[at + i]);
        if ((next & 0xC0) != 0x80) return {0, 0};
        c = c << 6 | (next & 0x3Fu);
    }
    constexpr char32_t kShortest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < kShortest[length] || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) return {0, 0};
    return {c, length};
}

inline bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// The embeddings, overrides and isolates (U+202A..U+202E, U+2066..U+2069), the
// direction marks (U+200E, U+200F, U+061C), and the line and paragraph separators
// (U+2028, U+2029), which some terminals and editors take for line ends.
inline bool is_bidi_control(char32_t c) {
    return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0x200E || c == 0x200F ||
           c == 0x061C || c == 0x2028 || c == 0x2029;
}

// Calls put(bytes, count) with the pieces of UTF-8 text as messages show it, escapes
// included: no piece is made on the heap.
template <typename Put>
void put_printable(std::string_view text, Put put) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    auto escape = [&](unsigned char byte) {
        const char code[4] = {'\\', 'x', kHex[byte >> 4], kHex[byte & 0xF]};
        put(code, sizeof code);
    };
    size_t plain = 0;  // the start of the bytes shown as they are
    for (size_t at = 0; at < text.size();) {
        const Utf8Char ch = utf8_at(text, at);
        if (ch.length > 0 && !is_control(ch.c) && !is_bidi_control(ch.c)) {
            at += ch.length;
            continue;
        }
        if (at > plain) put(text.data() + plain, at - plain);
        if (ch.length == 0) {
            escape(static_cast<unsigned char>(text[at++]));
        } else if (is_control(ch.c)) {
            for (size_t i = 0; i < ch.length; ++i) escape(static_cast<unsigned char>(text[at + i]));
            at += ch.length;
        } else {  // four hex digits hold every one of them
            const char code[8] = {'\\',
                                  'u',
                                  '{',
                                  kHex[ch.c >> 12 & 0xF],
                                  kHex[ch.c >> 8 & 0xF],
                                  kHex[ch.c >> 4 & 0xF],
                                  kHex[ch.c & 0xF],
                                  '}'};
            put(code, sizeof code);
            at += ch.length;
        }
        plain = at;
    }
    if (text.size() > plain) put(text.data() + plain, text.size() - plain);
}

// The same for bytes in no known encoding: only the C0 controls and DEL show as
// \xNN; every other byte is kept.
template <typename Put>
void put_printable_bytes(std::string_view text, Put put) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    size_t plain = 0;
    for (size_t at = 0; at < text.size(); ++at) {
        const auto byte = static_cast<unsigned char>(text[at]);
        if (byte >= 0x20 && byte != 0x7F) continue;
        if (at > plain) put(text.data() + plain, at - plain);
        const char code[4] = {'\\', 'x', kHex[byte >> 4], kHex[byte & 0xF]};
        put(code, sizeof code);
        plain = at + 1;
    }
    if (text.size() > plain) put(text.data() + plain, text.size() - plain);
}

}  // namespace d88

#endif  // D88_PRINTABLE_H
