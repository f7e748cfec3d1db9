#include "process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "support.h"

namespace d88test {

Outcome run_program(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
                    const Input& input) {
    TempDir io;
    write_file(io / "in", Bytes(input.bytes.begin(), input.bytes.end()));
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(cwd.c_str()) != 0) _exit(126);
        if (input.file_size_limit) {
            signal(SIGXFSZ, SIG_IGN);
            struct rlimit limit;
            getrlimit(RLIMIT_FSIZE, &limit);
            limit.rlim_cur = input.file_size_limit;
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(125);
        }
        int in = open((io / "in").c_str(), O_RDONLY);
        int out = open((io / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = open((io / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (input.closed)
            close(0);
        else
            dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    if (input.signal) {
        const auto delay = static_cast<long>(input.signal_after * 1e9);
        timespec wait{delay / 1000000000, delay % 1000000000};
        while (nanosleep(&wait, &wait) != 0) {
        }
        kill(pid, input.signal);
    }
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    Outcome o;
    Bytes out = read_file(io / "out"), err = read_file(io / "err");
    o.out.assign(out.begin(), out.end());
    o.err.assign(err.begin(), err.end());
    o.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    return o;
}

}  // namespace d88test
