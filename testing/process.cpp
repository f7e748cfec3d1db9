/*
 * Runs a program through the platform's start_and_wait, exchanging data by files in a temporary
 * directory: the input is written before the start, and the output and errors are read back only
 * once the program has ended.
 */
#include "process.h"

#include "support.h"

namespace d88test {

Outcome run_program(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
                    const Input& input) {
    TempDir io;
    write_file(io / "in", Bytes(input.bytes.begin(), input.bytes.end()));
    std::string failure;
    bool timed_out = false;
    const int status = detail::start_and_wait(program, args, cwd, input, io.path(), failure, timed_out);
    Outcome o;
    // Copied before the early return, so the flag is reported on both paths.
    o.timed_out = timed_out;
    if (status < 0) {  // never started: a failed run, whatever the test expects
        o.err = "cannot start " + program + ": " + failure;
        return o;
    }
    const Bytes out = read_file(io / "out"), err = read_file(io / "err");
    o.out.assign(out.begin(), out.end());
    o.err.assign(err.begin(), err.end());
    o.status = status;
    return o;
}

}  // namespace d88test
