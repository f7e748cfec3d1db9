// What both programs share: the question, the texts of messages and the flow that
// asks before it writes.
#include "cli.h"

#include <cstdio>
#include <optional>

#include "console.h"
#include "d88_internal.h"
#include "d88_printable.h"

namespace cli {

int ask_yes_no(const char* question) {
    std::printf("%s (Y or N): ", question);
    std::fflush(stdout);
    for (int c; (c = std::getchar()) != EOF;) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
        return c == 'y' || c == 'Y';  // the first other character decides
    }
    return 0;  // the input ended without an answer
}

std::string shown(std::string_view text) {
    std::string out;
    d88::put_printable(text, [&out](const char* bytes, size_t count) { out.append(bytes, count); });
    return out;
}

int write_output(const char* path, bool overwrite,
                 const std::function<int(const char* path, Output& output)>& write) {
    bool asked = false;
    if (!overwrite && may_exist(path)) {
        std::printf("already exists '%s'\n", shown(path).c_str());
        if (ask_yes_no("overwrite ?") <= 0) {
            std::printf("aborted!\n");
            return 1;
        }
        asked = true;
    }
    int result;
    {
        // Held while a file is made and named, so that an interrupted run leaves no part
        // of one; not while a device or a pipe is written, which may take for ever. The
        // output is resolved under the hold, so that what it names is decided once.
        std::optional<HeldSignals> held(std::in_place);
        Output output(path, overwrite || asked ? d88::os::Replace::any : d88::os::Replace::none);
        if (output.in_place()) held.reset();
        result = write(path, output);
    }
    if (result == d88::kUnflushed) {
        std::printf("ERROR: '%s' is written, but a power cut may still undo it\n", shown(path).c_str());
        return 1;
    }
    if (result < 0) {
        std::printf("ERROR: write disk image '%s'\n", shown(path).c_str());
        return 1;
    }
    std::printf("completed!\n");
    return 0;
}

}  // namespace cli
