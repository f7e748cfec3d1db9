// What both programs share: the question, the texts of messages and the flow that
// asks before it writes.
#include "cli.h"

#include <cstdarg>
#include <cstdio>
#include <optional>
#include <system_error>
#include <utility>

#include "console.h"
#include "d88_programs.h"

namespace cli {

namespace {

std::FILE* line_stream = stdout;
OverwriteQuestion overwrite_question;

void line_to_standard_error(const char* line, void*) { std::fprintf(stderr, "%s\n", line); }

}  // namespace

std::FILE* lines() { return line_stream; }

void lines_to_standard_error() {
    std::fflush(stdout);
    line_stream = stderr;
    set_d88_message_handler(line_to_standard_error, nullptr);
}

void lines_to_standard_output() {
    std::fflush(stderr);
    line_stream = stdout;
    set_d88_message_handler(nullptr, nullptr);
}

void say(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vfprintf(line_stream, format, args);
    va_end(args);
}

d88::Source source(const char* path) { return {path, is_dash(path)}; }

Target target(const char* path) { return {path, is_dash(path) || d88::os::is_standard_output(path)}; }

int ask_yes_no(const char* question) { return ask(std::string(question) + " (Y or N):"); }

int ask(const std::string& prompt) {
    say("%s ", prompt.c_str());
    std::fflush(line_stream);
    settle_output();
    for (int c; (c = std::getchar()) != EOF;) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
        return c == 'y' || c == 'Y';  // the first other character decides
    }
    return 0;  // the input ended without an answer
}

std::optional<bool> answer_of(std::string_view line) {
    // Blanks around the letter, the full-width space (U+3000) among them.
    static constexpr std::string_view kBlanks[] = {" ", "\t", "\r", "\n", "\xE3\x80\x80"};
    for (bool trimmed = true; trimmed;) {
        trimmed = false;
        for (const std::string_view blank : kBlanks) {
            for (; line.starts_with(blank); trimmed = true) line.remove_prefix(blank.size());
            for (; line.ends_with(blank); trimmed = true) line.remove_suffix(blank.size());
        }
    }
    // y, Y, and their full-width forms U+FF59 and U+FF39; n, N, U+FF4E and U+FF2E.
    for (const std::string_view yes : {"y", "Y", "\xEF\xBD\x99", "\xEF\xBC\xB9"})
        if (line == yes) return true;
    for (const std::string_view no : {"n", "N", "\xEF\xBD\x8E", "\xEF\xBC\xAE"})
        if (line == no) return false;
    return std::nullopt;
}

bool ask_player(const std::string& prompt) {
    for (int asked = 0; asked < kAsks; ++asked) {
        say("%s ", prompt.c_str());
        std::fflush(line_stream);
        settle_output();
        std::string line;
        if (!read_answer(line)) break;
        if (const std::optional<bool> answer = answer_of(line)) return *answer;
    }
    return false;
}

void set_overwrite_question(OverwriteQuestion question) { overwrite_question = std::move(question); }

std::string shown(std::string_view text) {
    std::string out;
    d88::put_printable(text, [&out](const char* bytes, size_t count) { out.append(bytes, count); });
    return out;
}

std::string reason(int system_error) {
    if (system_error == 0) return {};
    return ": " + std::system_category().message(system_error);
}

namespace {

// "completed!", or the lines that say why not, for a write that returned result; the
// exit status. With name_reason, the ERROR lines end in the system's reason.
int outcome(const char* path, int result, bool name_reason, bool quiet = false) {
    const std::string why = name_reason ? reason(get_d88_last_os_error()) : std::string();
    if (result == d88::kUnflushed) {
        say("ERROR: '%s' is written, but a power cut may still undo it%s\n", shown(path).c_str(),
            why.c_str());
        return 1;
    }
    if (result < 0) {
        say("ERROR: write disk image '%s'%s\n", shown(path).c_str(), why.c_str());
        return 1;
    }
    if (!quiet) say("completed!\n");
    return 0;
}

}  // namespace

int write_output(const Target& target, bool overwrite,
                 const std::function<int(const char* path, Output& output)>& write, bool name_reason,
                 bool quiet) {
    const char* path = target.path;
    bool asked = false;
    if (!target.standard_output && !overwrite && may_exist(path)) {
        if (overwrite_question) {
            if (!overwrite_question(path)) return 1;
        } else {
            say("already exists '%s'\n", shown(path).c_str());
            if (ask_yes_no("overwrite ?") <= 0) {
                say("aborted!\n");
                return 1;
            }
        }
        asked = true;
    }
    int result;
    if (target.standard_output) {
        Output output = Output::standard_output();
        result = write(path, output);
    } else {
        // Held while a file is made and named, so that an interrupted run leaves no part
        // of one; not while a device or a pipe is written, which may take for ever. The
        // output is resolved under the hold, so that what it names is decided once.
        std::optional<HeldSignals> held(std::in_place);
        Output output(path, overwrite || asked ? d88::os::Replace::any : d88::os::Replace::none);
        if (output.in_place()) held.reset();
        result = write(path, output);
    }
    return outcome(path, result, name_reason, quiet);
}

int write_change(const char* path, Output& output,
                 const std::function<int(const char* path, Output& output)>& write, bool name_reason) {
    const HeldSignals held;
    return outcome(path, write(path, output), name_reason);
}

}  // namespace cli
