// Text from outside shown in a message: a byte that would break the line or reach a
// terminal as a control sequence is shown as \xNN (two upper-case hex digits). Shared
// by the library's messages and the programs', so that both show a text alike.
#ifndef D88_PRINTABLE_H
#define D88_PRINTABLE_H

#include <cstddef>
#include <string_view>

namespace d88 {

// How many bytes at text[at] are shown escaped: a byte below 0x20, and 0x7F; with
// c1, also the UTF-8 form of U+0080..U+009F (C2 80..C2 9F), the C1 controls, which
// a UTF-8 terminal obeys. 0 for a byte shown as it is.
inline size_t escaped_length(std::string_view text, size_t at, bool c1) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte < 0x20 || byte == 0x7F) return 1;
    if (c1 && byte == 0xC2 && at + 1 < text.size()) {
        const auto next = static_cast<unsigned char>(text[at + 1]);
        if (next >= 0x80 && next <= 0x9F) return 2;
    }
    return 0;
}

// Calls put(bytes, count) with the pieces of text as messages show it, escapes
// included: no piece is made on the heap.
template <typename Put>
void put_printable(std::string_view text, bool c1, Put put) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    size_t plain = 0;  // the start of the bytes shown as they are
    for (size_t at = 0; at < text.size();) {
        const size_t escaped = escaped_length(text, at, c1);
        if (escaped == 0) {
            ++at;
            continue;
        }
        if (at > plain) put(text.data() + plain, at - plain);
        for (size_t i = at; i < at + escaped; ++i) {
            const auto byte = static_cast<unsigned char>(text[i]);
            const char code[4] = {'\\', 'x', kHex[byte >> 4], kHex[byte & 0xF]};
            put(code, sizeof code);
        }
        at += escaped;
        plain = at;
    }
    if (text.size() > plain) put(text.data() + plain, text.size() - plain);
}

}  // namespace d88

#endif  // D88_PRINTABLE_H
