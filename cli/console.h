// The console layer of the command-line programs: what a console program does
// differently on each platform, with one source per platform behind it
// (console_posix.cpp, console_win32.cpp). Everything else of the programs is portable.
#ifndef D88_CLI_CONSOLE_H
#define D88_CLI_CONSOLE_H

#include <cstddef>
#include <string>
#include <vector>

#include "texts.h"

namespace cli {

// The process as a console program, for the length of its run: the arguments as
// UTF-8 whatever the system's code page, output in UTF-8 where standard output or
// standard error is a Windows console, and a file that grows past the process's
// file-size limit reported as a write error instead of ending the process. On
// Windows, a console window that was the program's own as it started stays open at
// the end until Enter is pressed (waits_for_enter), and everything written to standard
// output and standard error reaches it through WriteConsoleW, so that any name shows
// as it is.
class Program {
  public:
    Program(int argc, char** argv);
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;
    ~Program();

    // The arguments, program name first, ending in a null entry.
    char** argv() { return pointers_.data(); }

    // Whether the console is the program's own (waits_for_enter): started by a
    // double-click or by files dropped on it, with a player in front of it.
    bool owns_console() const { return waits_; }

  private:
    std::vector<std::string> arguments_;  // converted, where the system's arguments are not UTF-8
    std::vector<char*> pointers_;
    [[maybe_unused]] unsigned saved_code_page_ = 0;  // a Windows console's, to restore
    bool waits_ = false;                             // for Enter at the end
    [[maybe_unused]] void* pump_ = nullptr;          // the output's way to WriteConsoleW
};

// Returns once what was written to standard output and standard error is on the
// console, before a question waits for its answer.
void settle_output();

// The language of the user's interface: Japanese where Windows's is Japanese
// (GetUserDefaultUILanguage), English otherwise and on other systems.
Language player_language();

// The path whole, from the root (on Windows, with its drive), as a player is shown
// where a file is; the path as it is where it cannot be made whole.
std::string whole_path(const char* path);

// What a program knows of its console as it starts, before anyone else can attach.
struct ConsoleFacts {
    unsigned long processes = 0;  // attached to its console, itself included; 0 without a console
    bool input_is_console = false;
    bool output_is_console = false;
};

// Whether the program ends by asking for Enter (kPressEnter) and waiting for it. Only
// when its console is its own alone: Windows makes one for a program started by a
// double-click or by a file dropped on it, and closes it, output and all, as the
// program ends. A console shared with a shell stays open anyway; a wait whose line
// goes elsewhere, or whose Enter cannot come from that console, is of no use.
constexpr bool waits_for_enter(const ConsoleFacts& facts) {
    return facts.processes == 1 && facts.input_is_console && facts.output_is_console;
}
inline constexpr const texts::Entry& kPressEnter = entry("console-press-enter");  // in the player's language

// A line typed in answer to a question, as UTF-8 without its line end, into line,
// its first kAnswerKept characters (bytes, from a pipe or a file) kept: false at the
// end of input. On Windows a console is read in wide characters, so that whatever an
// input method types comes whole.
inline constexpr size_t kAnswerKept = 256;
bool read_answer(std::string& line);

// Whether the file lies in the system's temporary folder, where a ZIP file's view in
// Windows puts a file dragged out of it, and which Windows may empty: on Windows, the
// folder of GetTempPathW; elsewhere never, as no console is a program's own there.
bool in_temporary_folder(const char* path);

// Whether the path may name an existing file or directory. A path where nothing can
// be ("no such file", a file taken for a folder, a name too long) is absent; a check
// that fails for another reason counts as present, so that the question is asked.
bool may_exist(const char* path);

// Holds back, while it lives, the signals and console events that would end the
// process, so that a file being written is completed or removed first; one that came
// meanwhile ends the process as soon as it is let go. One at a time.
class HeldSignals {
  public:
    HeldSignals();
    HeldSignals(const HeldSignals&) = delete;
    HeldSignals& operator=(const HeldSignals&) = delete;
    ~HeldSignals();
};

}  // namespace cli

#endif  // D88_CLI_CONSOLE_H
