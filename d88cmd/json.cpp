// JSON strings.
#include <cstdio>

#include "cli.h"
#include "json.h"

namespace d88cmd {

std::string json_string(const std::string& text) {
    std::string out = "\"";
    for (const char c : cli::shown(text)) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
            out += escape;
        } else {
            out += c;
        }
    }
    return out + '"';
}

}  // namespace d88cmd
