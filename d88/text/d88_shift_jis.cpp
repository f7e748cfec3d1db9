// Shift-JIS (code page 932) by table lookup: a byte pair by its lead byte's row and its
// trail byte's column, a character by binary search over the codes in the order of
// the characters they decode to.
#include "d88_shift_jis.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "d88_printable.h"
#include "d88_shift_jis_table.h"

namespace d88::shift_jis {
namespace {

constexpr char32_t kNone = 0x110000;  // past the last code point

// The column of a trail byte in a row; -1 for a byte that is never a trail.
int column_of(unsigned trail) {
    if (trail < 0x40 || trail == 0x7F || trail > 0xFC) return -1;
    return static_cast<int>(trail) - (trail > 0x7F ? 0x41 : 0x40);
}

char32_t character_of(uint16_t code) {
    if (code <= 0xFF) {
        const uint16_t c = table::kSingle[code];
        return c == table::kLeadByte ? kNone : c;
    }
    const unsigned lead = code >> 8u;
    if (lead < 0x81 || lead > 0xFC) return kNone;
    const uint8_t row = table::kRowOfLead[lead - 0x81];
    const int column = column_of(code & 0xFFu);
    if (row == table::kNoRow || column < 0) return kNone;
    const uint16_t c = table::kPairs[row * table::kTrails + column];
    return c == 0 ? kNone : c;
}

// Characters shown as the escapes of their bytes: the controls, which a terminal
// acts on, and the Private Use Area, which has no agreed glyphs.
bool hidden(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F) || (c >= 0xE000 && c <= 0xF8FF); }

// Stores c in UTF-8 at out; the position after it.
char* put_utf8(char* out, char32_t c) {
    auto byte = [&](char32_t bits) { *out++ = static_cast<char>(static_cast<unsigned char>(bits)); };
    if (c < 0x80) {
        byte(c);
    } else if (c < 0x800) {
        byte(0xC0 | c >> 6);
        byte(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        byte(0xE0 | c >> 12);
        byte(0x80 | (c >> 6 & 0x3F));
        byte(0x80 | (c & 0x3F));
    } else {
        byte(0xF0 | c >> 18);
        byte(0x80 | (c >> 12 & 0x3F));
        byte(0x80 | (c >> 6 & 0x3F));
        byte(0x80 | (c & 0x3F));
    }
    return out;
}

char* put_escape(char* out, unsigned char b) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    const char code[4] = {'\\', 'x', kHex[b >> 4], kHex[b & 0xF]};
    std::memcpy(out, code, sizeof code);
    return out + sizeof code;
}

}  // namespace

std::optional<char32_t> to_unicode(uint16_t code) {
    const char32_t c = character_of(code);
    if (c == kNone) return std::nullopt;
    return c;
}

std::optional<uint16_t> to_code(char32_t c) {
    const auto& codes = table::kCodesByCharacter;
    const auto* found =
        std::lower_bound(std::begin(codes), std::end(codes), c,
                         [](uint16_t code, char32_t wanted) { return character_of(code) < wanted; });
    if (found != std::end(codes) && character_of(*found) == c) return *found;
    const auto& one_way = table::kOneWayCharacters;
    const auto* other = std::find(std::begin(one_way), std::end(one_way), c);
    if (other != std::end(one_way)) return table::kOneWayCodes[other - std::begin(one_way)];
    return std::nullopt;
}

size_t display_name(std::string_view bytes, char* out) {
    char* const start = out;
    for (size_t i = 0; i < bytes.size();) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        char32_t c = character_of(b);
        size_t length = 1;
        if (c == kNone && i + 1 < bytes.size()) {
            c = character_of(static_cast<uint16_t>(b << 8 | static_cast<unsigned char>(bytes[i + 1])));
            length = 2;
        }
        if (c == kNone) {
            // The lead byte alone; the next byte gets its own turn.
            out = put_escape(out, b);
            ++i;
            continue;
        }
        if (hidden(c)) {
            for (size_t k = 0; k < length; ++k)
                out = put_escape(out, static_cast<unsigned char>(bytes[i + k]));
        } else {
            out = put_utf8(out, c);  // at most 3 bytes for 1 or 2
        }
        i += length;
    }
    *out = '\0';
    return static_cast<size_t>(out - start);
}

std::string display_name(std::string_view bytes) {
    std::string out(bytes.size() * kShownPerByte + 1, '\0');
    out.resize(display_name(bytes, out.data()));
    return out;
}

std::string display_name(const char (&name)[17]) {
    return display_name(std::string_view(name, static_cast<size_t>(std::find(name, name + 17, '\0') - name)));
}

size_t display_width(std::string_view utf8) {
    size_t width = 0;
    for (size_t i = 0; i < utf8.size();) {
        const Utf8Char next = utf8_at(utf8, i);
        const bool wide = next.length > 0 && std::any_of(std::begin(table::kWide), std::end(table::kWide),
                                                         [c = next.c](const uint16_t(&range)[2]) {
                                                             return c >= range[0] && c <= range[1];
                                                         });
        width += wide ? 2 : 1;
        i += std::max<size_t>(next.length, 1);
    }
    return width;
}

Encoding encode(std::string_view utf8, std::span<char> out) {
    Encoding result;
    // A text that is not UTF-8 throughout has no characters to name.
    for (size_t i = 0; i < utf8.size();) {
        const size_t length = utf8_at(utf8, i).length;
        if (length == 0) {
            result.fault = Encoding::Fault::not_utf8;
            result.offset = i;
            return result;
        }
        i += length;
    }
    for (size_t i = 0; i < utf8.size();) {
        const Utf8Char next = utf8_at(utf8, i);
        const std::optional<uint16_t> code = to_code(next.c);
        if (!code) {
            result = {Encoding::Fault::no_form, 0, i, next.length, next.c};
            return result;
        }
        auto store = [&](unsigned byte) {
            if (result.length < out.size())
                out[result.length] = static_cast<char>(static_cast<unsigned char>(byte));
            ++result.length;
        };
        if (*code > 0xFF) store(*code >> 8u);
        store(*code & 0xFFu);
        i += next.length;
    }
    return result;
}

void describe(const Encoding& encoding, std::string_view utf8, char (&out)[kFaultSize]) {
    out[0] = '\0';
    if (encoding.fault == Encoding::Fault::not_utf8) {
        std::snprintf(out, sizeof out, "not valid UTF-8: byte 0x%02X at offset %llu",
                      static_cast<unsigned>(static_cast<unsigned char>(utf8[encoding.offset])),
                      static_cast<unsigned long long>(encoding.offset));
    } else if (encoding.fault == Encoding::Fault::no_form) {
        // A character that shows on its own is quoted; a combining mark or a control is not.
        const std::string_view character = utf8.substr(encoding.offset, encoding.size);
        if (printable(encoding.c))
            std::snprintf(out, sizeof out, "U+%04X '%.*s' has no Shift-JIS form",
                          static_cast<unsigned>(encoding.c), static_cast<int>(character.size()),
                          character.data());
        else
            std::snprintf(out, sizeof out, "U+%04X has no Shift-JIS form", static_cast<unsigned>(encoding.c));
    }
}

Encoded encode(std::string_view utf8) {
    Encoded result;
    std::string bytes(utf8.size() * 2, '\0');  // at most two bytes for each character
    const Encoding encoding = encode(utf8, bytes);
    if (encoding.fault != Encoding::Fault::none) {
        char why[kFaultSize];
        describe(encoding, utf8, why);
        result.error = why;
        return result;
    }
    bytes.resize(encoding.length);
    result.bytes = std::move(bytes);
    return result;
}

bool printable(char32_t c) {
    struct Range {
        char32_t first, last;
    };
    constexpr Range kInvisible[] = {{0x0000, 0x001F}, {0x007F, 0x009F}, {0x00AD, 0x00AD}, {0x0300, 0x036F},
                                    {0x061C, 0x061C}, {0x180B, 0x180F}, {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF},
                                    {0x200B, 0x200F}, {0x2028, 0x202E}, {0x2060, 0x206F}, {0x20D0, 0x20FF},
                                    {0xE000, 0xF8FF}, {0xFDD0, 0xFDEF}, {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F},
                                    {0xFEFF, 0xFEFF}, {0xFFF9, 0xFFFB}};
    // Planes 14 to 16 (tags, variation selectors, private use), and U+xxFFFE, U+xxFFFF.
    if (c >= 0xE0000 || (c & 0xFFFE) == 0xFFFE) return false;
    return std::none_of(std::begin(kInvisible), std::end(kInvisible),
                        [c](const Range& r) { return c >= r.first && c <= r.last; });
}

}  // namespace d88::shift_jis
