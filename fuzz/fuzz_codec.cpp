// The Shift-JIS codec on any bytes and any text. Any bytes decode to text that is
// UTF-8, with no control character, private use character or bidirectional control
// in it. Text that encodes decodes back to itself, but for the six characters that
// encode to a code of another one and for the characters shown as escapes; and a
// disk's name set from it through the public calls reads back the same, padded with
// spaces to 16 bytes.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "check.h"
#include "d88.h"
#include "d88_printable.h"
#include "d88_shift_jis.h"

namespace shift_jis = d88::shift_jis;

namespace {

void check_shown(std::string_view text) {
    for (size_t at = 0; at < text.size();) {
        const d88::Utf8Char ch = d88::utf8_at(text, at);
        FUZZ_CHECK(ch.length > 0);
        FUZZ_CHECK(!d88::is_control(ch.c) && !d88::is_bidi_control(ch.c));
        FUZZ_CHECK(!(ch.c >= 0xE000 && ch.c <= 0xF8FF));
        at += ch.length;
    }
}

// What display_name shows of the code that a character of text encodes to: the
// character it decodes to, which is the same one but for the six, or its escapes.
std::string shown_code(uint16_t code) {
    std::string bytes;
    if (code > 0xFF) bytes += static_cast<char>(code >> 8);
    bytes += static_cast<char>(code & 0xFF);
    return shift_jis::display_name(bytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    // Decoding: any bytes, as a name of any length.
    const std::string shown = shift_jis::display_name(bytes);
    check_shown(shown);
    FUZZ_CHECK(shown.size() <= bytes.size() * shift_jis::kShownPerByte);

    // Encoding: the same bytes as text.
    const shift_jis::Encoded encoded = shift_jis::encode(bytes);
    if (!encoded.error.empty()) {
        FUZZ_CHECK(encoded.bytes.empty());
        return 0;
    }
    std::string expected;
    for (size_t at = 0; at < bytes.size();) {
        const d88::Utf8Char ch = d88::utf8_at(bytes, at);
        FUZZ_CHECK(ch.length > 0);
        const auto code = shift_jis::to_code(ch.c);
        FUZZ_CHECK(code.has_value());
        const auto back = shift_jis::to_unicode(*code);
        FUZZ_CHECK(back.has_value());
        constexpr char32_t kOneWay[] = {0x00A2, 0x00A3, 0x00AC, 0x2016, 0x2212, 0x301C};
        FUZZ_CHECK(*back == ch.c ||
                   std::find(std::begin(kOneWay), std::end(kOneWay), ch.c) != std::end(kOneWay));
        expected += shown_code(*code);
        at += ch.length;
    }
    FUZZ_CHECK(shift_jis::display_name(encoded.bytes) == expected);

    // The public calls: a name that may be set reads back as it was shown.
    d88_disk disk{};
    const std::string text(bytes);
    if (text.find('\0') == std::string::npos && set_d88_disk_utf8_name(&disk, text.c_str()) == 0) {
        FUZZ_CHECK(encoded.bytes.size() <= 16);
        char name[D88_NAME_TEXT_SIZE];
        FUZZ_CHECK(get_d88_disk_utf8_name(&disk, name, sizeof name) >= 0);
        FUZZ_CHECK(name == expected + std::string(16 - encoded.bytes.size(), ' '));
    }
    return 0;
}
