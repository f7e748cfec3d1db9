// JSON for list --json and check --json: strings, and a document laid out as
// Python's json.dumps(indent=2) lays it out.
#ifndef D88CMD_JSON_H
#define D88CMD_JSON_H

#include <string>
#include <vector>

namespace d88cmd {

// A text as a JSON string. Texts reach here as messages show them (cli::shown), so
// they are UTF-8 with no control character; the escapes cover every text all the same.
std::string json_string(const std::string& text);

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

}  // namespace d88cmd

#endif  // D88CMD_JSON_H
