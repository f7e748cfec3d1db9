// JSON strings.
#include <cstdio>
#include <string_view>

#include "cli.h"
#include "d88_programs.h"
#include "json.h"

namespace d88cmd {

namespace {

// Characters that no terminal should receive raw: the controls (C0, DEL, C1), and
// those that the text form shows as \u{XXXX}.
bool escaped(char32_t c) { return d88::is_control(c) || d88::is_bidi_control(c); }

}  // namespace

std::string json_exact(std::string_view utf8) {
    std::string out = "\"";
    for (size_t at = 0; at < utf8.size();) {
        const d88::Utf8Char ch = d88::utf8_at(utf8, at);
        if (ch.length == 0) {  // not UTF-8, which the caller rules out: U+FFFD keeps the JSON valid
            out += "\xEF\xBF\xBD";
            ++at;
            continue;
        }
        // The short escapes where JSON has them, as Python's json module writes them.
        switch (ch.c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (escaped(ch.c)) {
                    char escape[16];
                    std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(ch.c));
                    out += escape;
                } else {
                    out.append(utf8.substr(at, ch.length));
                }
        }
        at += ch.length;
    }
    return out + '"';
}

std::string json_string(const std::string& text) { return json_exact(cli::shown(text)); }

bool is_utf8(std::string_view text) {
    for (size_t at = 0; at < text.size();) {
        const size_t length = d88::utf8_at(text, at).length;
        if (length == 0) return false;
        at += length;
    }
    return true;
}

std::string hex_bytes(std::string_view bytes) {
    std::string out;
    for (const char c : bytes) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02X", static_cast<unsigned char>(c));
        out += pair;
    }
    return out;
}

void json_path(JsonWriter& json, const std::string& path) {
    const bool utf8 = is_utf8(path);
    json.value("path", utf8 ? json_exact(path) : json_string(path));
    if (!utf8) json.value("path_hex", json_string(hex_bytes(path)));
}

}  // namespace d88cmd
