// Runs a program as a separate process with arguments, a working directory and
// bytes (or nothing) on its standard input; collects its output and exit status.
#ifndef D88_TESTING_PROCESS_H
#define D88_TESTING_PROCESS_H

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace d88test {

struct Outcome {
    std::string out, err;
    int status = -1;  // the exit status, or 128 + the signal that ended it
    bool timed_out = false;
};

// Where the program's standard input comes from: a file or a pipe that holds the
// input's bytes, or nothing at all.
enum class Stdin { file, pipe, closed };

// Where the program's standard output goes: a file, collected as `out`; a pipe,
// drained as `out`; or the end of an existing file (append_to), opened for appending
// as a shell's >> does, with `out` left empty.
enum class Stdout { file, pipe, append };

struct Input {
    Stdin from = Stdin::file;
    std::string bytes;             // then the end of input
    uint64_t file_size_limit = 0;  // a limit on the size of files written (SIGXFSZ ignored), or none
    int signal = 0;                // a signal sent to the program signal_after seconds after its start
    double signal_after = 0;
    Stdout to = Stdout::file;    // POSIX only but for file
    std::string append_to = "";  // with Stdout::append
    double timeout = 0;          // seconds after which the program is killed (SIGKILL), or none
};

// A program that cannot be started (a failed fork or CreateProcess) is a failed run:
// status -1, with the reason on err.
Outcome run_program(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
                    const Input& input = {});

// This process's standard input, while it lives, a pipe that a thread of its own
// fills with bytes and then closes, as a shell's pipeline would; the standard input
// before it comes back at its end, which ends the thread's writing too where the
// reader took fewer bytes. For a test or a fuzz target that reads "-".
class PipedStdin {
  public:
    explicit PipedStdin(std::span<const uint8_t> bytes);
    PipedStdin(const PipedStdin&) = delete;
    PipedStdin& operator=(const PipedStdin&) = delete;
    ~PipedStdin();

  private:
    struct State;  // the platform's
    State* state_;
};

namespace detail {

// One source per platform (process_posix.cpp, process_win32.cpp): starts the program
// in cwd with its standard input as input says (the file io/in, a pipe fed with
// input.bytes, or none), its output and errors into io/out and io/err, and waits for
// it; a pipe on standard output is drained into io/out. The exit status, or 128 + the
// signal that ended it; -1, with the reason in failure, when it could not be started.
// A program that ran past input.timeout is killed, and timed_out is set.
int start_and_wait(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
                   const Input& input, const std::string& io, std::string& failure, bool& timed_out);

}  // namespace detail

}  // namespace d88test

#endif  // D88_TESTING_PROCESS_H
