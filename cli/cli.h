// What both command-line programs share: the yes/no question, the image a run
// holds, texts shown in messages, and the flow that asks before it replaces a file.
// The console itself (arguments, output, signals) is in console.h.
#ifndef D88_CLI_H
#define D88_CLI_H

#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "d88.h"
#include "d88_programs.h"

namespace cli {

// An image record that a program's run holds in place, emptied when it goes.
struct HeldImage {
    d88_image record{};
    HeldImage() = default;
    HeldImage(const HeldImage&) = delete;
    HeldImage& operator=(const HeldImage&) = delete;
    ~HeldImage() { free_d88_image(&record, 0); }
};

// Asks "QUESTION (Y or N): " and reads the answer: blanks and line ends are skipped,
// the first other character decides, y or Y for yes (1) and anything else for no
// (0). The end of input is no.
int ask_yes_no(const char* question);

// The same with a prompt of its own, which says how to answer: "PROMPT " and the answer.
int ask(const std::string& prompt);

// A question put to a player in a window of the program's own: "PROMPT ", then a line
// read from the console (read_answer). y and n answer it, in either case and in the
// full width that a Japanese input method types (ｙ, Ｙ, ｎ, Ｎ), with blanks around
// them; an empty line or any other answer asks again, up to kAsks times in all, and
// then counts as no, as the end of input does.
inline constexpr int kAsks = 3;
bool ask_player(const std::string& prompt);

// What a line typed in answer says: yes (true), no (false), or nothing.
std::optional<bool> answer_of(std::string_view line);

// A text from the command line (a path, an option, a value) as messages show it: a
// byte that is not UTF-8 and the bytes of a control character as \xNN, and a
// bidirectional control as \u{XXXX}.
std::string shown(std::string_view text);

// Where the program's lines go, and the library's: standard output, until
// lines_to_standard_error() sends both to standard error for the rest of the run,
// for a program whose standard output carries data or an image's bytes alone.
std::FILE* lines();
void lines_to_standard_error();
void lines_to_standard_output();  // both back, for a run in a process that goes on

// One line of the program's own, formatted, to lines().
#if defined(__GNUC__)
__attribute__((format(printf, 1, 2)))
#endif
void say(const char* format, ...);

// The system's words for one of its errors (errno; on Windows, GetLastError()), as
// ": WORDS" to end a line with, or "" for 0, where the system gave no reason. For the
// library's last failure, reason(get_d88_last_os_error()).
std::string reason(int system_error);

// "-" on the command line: standard input as an input, standard output as an output.
// The library takes it for a file's name, as a caller of its own may have one.
inline bool is_dash(std::string_view word) { return word == "-"; }

// An input named on the command line, for the library's file readers: "-" is
// standard input, read to its end, and the messages name it '-'.
d88::Source source(const char* path);

// An output named on the command line, decided once, right after the command line is
// read: "-", or a path that opens this process's standard output (/dev/stdout,
// /dev/fd/1, a link to one), is standard output. Then standard output carries the
// bytes alone, so the programs send their lines to standard error, and nothing asks
// a question: no file is replaced.
struct Target {
    const char* path;
    bool standard_output = false;
};
Target target(const char* path);

// The library's output at a path, resolved once (d88_os.h), which a write is given.
using Output = d88::os::Output;

// The overwrite question of write_output, for a program that puts it to a player in
// words of its own: asked with the path that exists, true to replace it; on a no it
// says what came of it. Unset (an empty function), the question is a terminal's:
// "already exists 'PATH'", ask_yes_no("overwrite ?"), and "aborted!" on a no.
using OverwriteQuestion = std::function<bool(const char* path)>;
void set_overwrite_question(OverwriteQuestion question);

// Writes the output with write(path, output) once it may: an existing output is
// replaced only after the overwrite question, or when overwrite is set, and a file
// that appears there meanwhile is replaced only then too. Standard output is written
// as it stands, with no question. The signals that would end the process are held
// while a file is replaced by name. Prints "completed!", or the lines that say why
// not (a file written whose folder could not be flushed is not complete), to lines();
// returns the exit status. With name_reason, its ERROR lines end in the system's
// reason for the failure (reason()), where there was one; with quiet, a success says
// nothing, for a caller that writes many files and says once that they are written.
int write_output(const Target& target, bool overwrite,
                 const std::function<int(const char* path, Output& output)>& write, bool name_reason = false,
                 bool quiet = false);

// Writes a change of the file at path with write(path, output), to an output made
// with Output::change beforehand, with no question, the signals held and the lines
// of write_output, and name_reason as it takes it.
int write_change(const char* path, Output& output,
                 const std::function<int(const char* path, Output& output)>& write, bool name_reason = false);

}  // namespace cli

#endif  // D88_CLI_H
