// What both command-line programs share: the yes/no question, the image a run
// holds, texts shown in messages, and the flow that asks before it replaces a file.
// The console itself (arguments, output, signals) is in console.h.
#ifndef D88_CLI_H
#define D88_CLI_H

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "d88.h"
#include "d88_os.h"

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

// A text from the command line (a path, an option, a value) as messages show it: a
// byte that is not UTF-8 and the bytes of a control character as \xNN, and a
// bidirectional control as \u{XXXX}.
std::string shown(std::string_view text);

// The library's output at a path, resolved once (d88_os.h), which a write is given.
using Output = d88::os::Output;

// Writes the output with write(path, output) once it may: an existing output is
// replaced only after the overwrite question, or when overwrite is set, and a file
// that appears there meanwhile is replaced only then too. The signals that would end
// the process are held while a file is replaced by name. Prints "completed!", or the
// lines that say why not (a file written whose folder could not be flushed is not
// complete); returns the exit status.
int write_output(const char* path, bool overwrite,
                 const std::function<int(const char* path, Output& output)>& write);

}  // namespace cli

#endif  // D88_CLI_H
