// Runs a program as a separate process with arguments, a working directory and
// bytes (or nothing) on its standard input; collects its output and exit status.
#ifndef D88_TESTING_PROCESS_H
#define D88_TESTING_PROCESS_H

#include <cstdint>
#include <string>
#include <vector>

namespace d88test {

struct Outcome {
    std::string out, err;
    int status = -1;  // the exit status, or 128 + the signal that ended it
};

// Where the program's standard input comes from: a file or a pipe that holds the
// input's bytes, or nothing at all.
enum class Stdin { file, pipe, closed };

struct Input {
    Stdin from = Stdin::file;
    std::string bytes;             // then the end of input
    uint64_t file_size_limit = 0;  // a limit on the size of files written (SIGXFSZ ignored), or none
    int signal = 0;                // a signal sent to the program signal_after seconds after its start
    double signal_after = 0;
};

// A program that cannot be started (a failed fork or CreateProcess) is a failed run:
// status -1, with the reason on err.
Outcome run_program(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
                    const Input& input = {});

namespace detail {

// One source per platform (process_posix.cpp, process_win32.cpp): starts the program
// in cwd with its standard input as input says (the file io/in, a pipe fed with
// input.bytes, or none), its output and errors into io/out and io/err, and waits for
// it. The exit status, or 128 + the signal that ended it; -1, with the reason in
// failure, when it could not be started.
int start_and_wait(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
                   const Input& input, const std::string& io, std::string& failure);

}  // namespace detail

}  // namespace d88test

#endif  // D88_TESTING_PROCESS_H
