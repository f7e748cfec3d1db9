// What both programs share: the index conversion, the question and the flow that
// asks before it writes.
#include "cli.h"

#include <cstdio>
#include <optional>

#include "console.h"
#include "d88_printable.h"

namespace cli {

namespace {

int digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

bool parse_index(const char* text, int32_t* index) {
    const char* p = text;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    int base = 10;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && digit_value(p[2]) >= 0) {
        base = 16;
        p += 2;
    } else if (p[0] == '0') {
        base = 8;
    }
    // Accumulate in 64 bits, saturating at 2^32 - 1 as a 32-bit strtoul does.
    const char* digits = p;
    uint64_t value = 0;
    bool saturated = false;
    for (int d; (d = digit_value(*p)) >= 0 && d < base; ++p) {
        value = value * static_cast<unsigned>(base) + static_cast<unsigned>(d);
        if (value > UINT32_MAX) {
            saturated = true;
            value = UINT32_MAX;
        }
    }
    if (p == digits) {  // no number: the conversion ends at the text's first character
        if (*text != '\0') return false;
        *index = 0;
        return true;
    }
    if (*p != '\0') return false;
    auto bits = static_cast<uint32_t>(value);
    if (negative && !saturated) bits = 0u - bits;
    *index = static_cast<int32_t>(bits);
    return true;
}

const char* media_name(uint8_t media) {
    switch (media) {
        case D88_MEDIA_2D:
            return "2D";
        case D88_MEDIA_2DD:
            return "2DD";
        case D88_MEDIA_2HD:
            return "2HD";
        default:
            return "?";
    }
}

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
    d88::put_printable(text, true, [&out](const char* bytes, size_t count) { out.append(bytes, count); });
    return out;
}

int write_output(const char* output, bool overwrite, const std::function<int(const char* path)>& write) {
    if (!overwrite && may_exist(output)) {
        std::printf("already exists '%s'\n", shown(output).c_str());
        if (ask_yes_no("overwrite ?") <= 0) {
            std::printf("aborted!\n");
            return 1;
        }
    }
    int result;
    {
        // Held while a file is made and named, so that an interrupted run leaves no part
        // of one; not while a device or a pipe is written, which may take for ever.
        std::optional<HeldSignals> held;
        if (!writes_in_place(output)) held.emplace();
        result = write(output);
    }
    if (result < 0) {
        std::printf("ERROR: write disk image '%s'\n", shown(output).c_str());
        return 1;
    }
    std::printf("completed!\n");
    return 0;
}

int exit_status(int status, const char* program) {
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return status;
    std::fprintf(stderr, "%s: cannot write standard output\n", program);
    return 1;
}

}  // namespace cli
