// Starting a program on POSIX systems: fork, then exec in the child.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "process.h"

namespace d88test::detail {

int start_and_wait(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
                   const Input& input, const std::string& io, std::string& failure) {
    int feed[2] = {-1, -1};  // a pipe to the child's standard input
    if (input.from == Stdin::pipe && pipe(feed) != 0) {
        failure = std::string("pipe: ") + std::strerror(errno);
        return -1;
    }
    const pid_t pid = fork();
    if (pid < 0) {
        failure = std::string("fork: ") + std::strerror(errno);
        if (feed[0] >= 0) close(feed[0]);
        if (feed[1] >= 0) close(feed[1]);
        return -1;
    }
    if (pid == 0) {
        if (chdir(cwd.c_str()) != 0) _exit(126);
        if (input.file_size_limit) {
            signal(SIGXFSZ, SIG_IGN);
            struct rlimit limit;
            getrlimit(RLIMIT_FSIZE, &limit);
            limit.rlim_cur = input.file_size_limit;
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(125);
        }
        const int in = open((io + "/in").c_str(), O_RDONLY);
        const int out = open((io + "/out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = open((io + "/err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (input.from == Stdin::closed) close(0);
        if (input.from == Stdin::file) dup2(in, 0);
        if (input.from == Stdin::pipe) {
            dup2(feed[0], 0);
            close(feed[1]);
        }
        dup2(out, 1);
        dup2(err, 2);
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    if (input.from == Stdin::pipe) {  // until the program has read it all, or has ended
        close(feed[0]);
        void (*previous)(int) = signal(SIGPIPE, SIG_IGN);
        std::string_view rest = input.bytes;
        while (!rest.empty()) {
            const ssize_t n = write(feed[1], rest.data(), rest.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            rest.remove_prefix(static_cast<size_t>(n));
        }
        close(feed[1]);
        signal(SIGPIPE, previous);
    }
    if (input.signal) {
        const auto delay = static_cast<long>(input.signal_after * 1e9);
        timespec wait{delay / 1000000000, delay % 1000000000};
        while (nanosleep(&wait, &wait) != 0) {
        }
        kill(pid, input.signal);
    }
    int wstatus = 0;
    while (waitpid(pid, &wstatus, 0) < 0) {
        if (errno != EINTR) {
            failure = std::string("waitpid: ") + std::strerror(errno);
            return -1;
        }
    }
    return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
}

}  // namespace d88test::detail
