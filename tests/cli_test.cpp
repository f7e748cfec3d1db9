// The command-line support that both programs share, in-process.
#include <gtest/gtest.h>

#include "cli.h"
#include "console.h"

namespace {

// The value is taken as unsigned 32-bit and then read as signed, so 2147483648 becomes INT32_MIN.
// Anything above 4294967295 is held at that maximum, which reads as -1, with or without a minus
// sign. A minus within range negates modulo 2^32: -4294967295 gives 1.
TEST(IndexConversion, ThirtyTwoBitStrtoulWithBaseZero) {
    struct Case {
        const char* text;
        bool accepted;
        int32_t index;
    };
    // Blanks may lead but not trail, and text left over after the number refuses it: "08" is octal
    // and stops at the 8, "0x" stops at the x. Empty text is accepted as 0, yet a lone blank is
    // refused.
    const Case cases[] = {
        {"", true, 0},
        {"0", true, 0},
        {"7", true, 7},
        {"0x10", true, 16},
        {"0X1f", true, 31},
        {"010", true, 8},
        {"08", false, 0},
        {"  3", true, 3},
        {"\t\n\v\f\r 4", true, 4},
        {"3 ", false, 0},
        {"+5", true, 5},
        {"-0", true, 0},
        {"-1", true, -1},
        {"-0x2", true, -2},
        {"2147483647", true, 2147483647},
        {"2147483648", true, INT32_MIN},
        {"4294967295", true, -1},
        {"4294967296", true, -1},
        {"99999999999999999999999", true, -1},
        {"0x100000000", true, -1},
        {"-4294967295", true, 1},
        {"-4294967296", true, -1},
        {"-99999999999999999999999", true, -1},
        {"0x", false, 0},
        {"0xg", false, 0},
        {"x", false, 0},
        {"+", false, 0},
        {"-", false, 0},
        {" ", false, 0},
        {"1e3", false, 0},
        {"--1", false, 0},
    };
    for (const Case& c : cases) {
        // A value that no row expects, so an accepted text that left the index unset would fail.
        int32_t index = 12345;
        EXPECT_EQ(cli::parse_index(c.text, &index), c.accepted) << '"' << c.text << '"';
        // After a refusal, nothing is asked of the index.
        if (c.accepted) {
            EXPECT_EQ(index, c.index) << c.text;
        }
    }
}

// The program's own console window stays open at the end; a console shared with a
// shell, or input or output elsewhere, never waits.
TEST(ConsoleWait, OnlyAConsoleOfTheProgramsOwnWithInputAndOutputOnIt) {
    struct Case {
        const char* started;
        cli::ConsoleFacts facts;
        bool waits;
    };
    // The facts are the number of processes on the console, then whether input and output are on
    // it. Only a count of exactly 1 with both true waits; the last row shows that a count of 0
    // does not, even with both true.
    const Case cases[] = {
        {"by a double-click, or a file dropped on it", {1, true, true}, true},
        {"from cmd.exe or PowerShell", {2, true, true}, false},
        {"from a shell that a second program shares", {3, true, true}, false},
        {"with input from a file or a pipe", {1, false, true}, false},
        {"with output to a file or a pipe", {1, true, false}, false},
        {"with neither on the console", {1, false, false}, false},
        {"without a console", {0, false, false}, false},
        {"where the count fails (no such call)", {0, true, true}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(cli::waits_for_enter(c.facts), c.waits) << "started " << c.started;
}

}  // namespace
