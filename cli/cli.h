// What both command-line programs share: the disk index conversion, the yes/no
// question, the image a run holds, and the flow that asks before it replaces a file.
// The console itself (arguments, output, signals) is in console.h.
#ifndef D88_CLI_H
#define D88_CLI_H

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "d88.h"

namespace cli {

// An image record that a program's run holds in place, emptied when it goes.
struct HeldImage {
    d88_image record{};
    HeldImage() = default;
    HeldImage(const HeldImage&) = delete;
    HeldImage& operator=(const HeldImage&) = delete;
    ~HeldImage() { free_d88_image(&record, 0); }
};

// The name of a media type byte, as the d88 command and the page list it: 2D, 2DD,
// 2HD, or ? for any other.
const char* media_name(uint8_t media);

// The disk index as strtoul with base 0 reads it, in 32 bits, stored in two's
// complement; false when the text is not a number from end to end (the empty
// text is 0).
bool parse_index(const char* text, int32_t* index);

// Asks "QUESTION (Y or N): " and reads the answer: blanks and line ends are skipped,
// the first other character decides, y or Y for yes (1) and anything else for no
// (0). The end of input is no.
int ask_yes_no(const char* question);

// A text from the command line (a path, an option, a value) as messages show it: its
// control bytes, and the UTF-8 forms of the C1 controls, as \xNN.
std::string shown(std::string_view text);

// Writes the output with write(output) once it may: an existing output is replaced
// only after the overwrite question, or when overwrite is set. The signals that would
// end the process are held while it writes. Prints "completed!", or the lines that say
// why not; returns the exit status.
int write_output(const char* output, bool overwrite, const std::function<int(const char* path)>& write);

// The program's exit status once its standard output is flushed: 1, after one line
// on standard error, where that output could not be written (a full disk), so that
// lost output never passes for success.
int exit_status(int status, const char* program);

}  // namespace cli

#endif  // D88_CLI_H
