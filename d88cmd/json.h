// JSON for list --json and check --json: strings, and a document laid out as
// Python's json.dumps(indent=2) lays it out.
#ifndef D88CMD_JSON_H
#define D88CMD_JSON_H

#include <string>
#include <string_view>
#include <vector>

namespace d88cmd {

// UTF-8 text as a JSON string that gives it back exactly: the quote, the backslash and
// the controls escaped as Python's json module escapes them, and the characters that
// messages show as \u{XXXX} (DEL, C1, bidirectional controls, separators) as \uXXXX
// too, so that none reaches a terminal raw.
std::string json_exact(std::string_view utf8);

// A text as messages show it (cli::shown), as a JSON string.
std::string json_string(const std::string& text);

// Whether text is UTF-8 from end to end.
bool is_utf8(std::string_view text);

// Bytes as upper-case hexadecimal, two digits each.
std::string hex_bytes(std::string_view bytes);

// A document written as Python's json.dumps(indent=2) writes it: each member and
// element on a line of its own, indented by two blanks a level, empty ones as [].
class JsonWriter {
  public:
    void open(const char* key, char bracket) {
        member(key);
        text_ += bracket;
        fresh_.push_back(true);
    }
    void close(char bracket) {
        const bool empty = fresh_.back();
        fresh_.pop_back();
        if (!empty) newline();
        text_ += bracket;
    }
    void value(const char* key, const std::string& json) {
        member(key);
        text_ += json;
    }
    const std::string& text() const { return text_; }

  private:
    void member(const char* key) {
        if (!fresh_.empty()) {
            if (!fresh_.back()) text_ += ',';
            fresh_.back() = false;
            newline();
        }
        if (key) text_ += json_string(key) + ": ";
    }
    void newline() {
        text_ += '\n';
        text_.append(2 * fresh_.size(), ' ');
    }

    std::string text_;
    std::vector<bool> fresh_;  // for each open level, whether it has no member yet
};

// An image's path exactly, so that it finds the file; a path that is not UTF-8, which
// no JSON string can hold, as the text form shows it, with its bytes in path_hex.
void json_path(JsonWriter& json, const std::string& path);

}  // namespace d88cmd

#endif  // D88CMD_JSON_H
