// What both command-line programs share: the disk index conversion, the yes/no
// question, the image a run holds, and the flow that asks before it replaces a file.
// The console itself (arguments, output, signals) is in console.h.
#ifndef D88_CLI_H
#define D88_CLI_H

#include <cstdint>
#include <functional>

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

// The disk index as strtoul with base 0 reads it, in 32 bits, stored in two's
// complement; false when the text is not a number from end to end (the empty
// text is 0).
bool parse_index(const char* text, int32_t* index);

// Asks "QUESTION (Y or N): " and reads characters until y/Y (1) or n/N (0); the end
// of input counts as no.
int ask_yes_no(const char* question);

// Writes the output with write(output) once it may: an existing output is replaced
// only after the overwrite question, or when overwrite is set. The signals that would
// end the process are held while it writes. Prints "completed!", or the lines that say
// why not; returns the exit status.
int write_output(const char* output, bool overwrite, const std::function<int(const char* path)>& write);

}  // namespace cli

#endif  // D88_CLI_H
