// Starting a program on POSIX systems: fork, then exec in the child.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <thread>

#include "process.h"
#include "support.h"

namespace d88test::detail {

namespace {

void close_all(std::initializer_list<int> fds) {
    for (int fd : fds)
        if (fd >= 0) close(fd);
}

// Feeds bytes to the child's standard input until it has read them all, or has ended.
void feed_all(int fd, std::string_view rest) {
    void (*previous)(int) = signal(SIGPIPE, SIG_IGN);
    while (!rest.empty()) {
        const ssize_t n = write(fd, rest.data(), rest.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        rest.remove_prefix(static_cast<size_t>(n));
    }
    close(fd);
    signal(SIGPIPE, previous);
}

// Waits for the child, and kills it at the deadline, if there is one; with a pipe on
// its standard output, drains it meanwhile.
int wait_for(pid_t pid, int drain, const std::string& out_path, double timeout, bool& timed_out,
             std::string& failure) {
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + std::chrono::duration<double>(timeout);
    std::string drained;
    int wstatus = 0;
    for (;;) {
        const pid_t done = waitpid(pid, &wstatus, timeout > 0 || drain >= 0 ? WNOHANG : 0);
        if (done == pid) break;
        if (done < 0 && errno != EINTR) {
            failure = std::string("waitpid: ") + std::strerror(errno);
            return -1;
        }
        if (timeout > 0 && clock::now() >= deadline && !timed_out) {
            timed_out = true;
            kill(pid, SIGKILL);
        }
        pollfd p{drain, POLLIN, 0};
        if (drain >= 0 && poll(&p, 1, 10) > 0) {
            char chunk[65536];
            const ssize_t n = read(drain, chunk, sizeof chunk);
            if (n > 0) drained.append(chunk, static_cast<size_t>(n));
            if (n == 0) drain = -1;  // every writer has gone; the child ends soon
        } else if (drain < 0) {
            timespec pause{0, 5'000'000};
            nanosleep(&pause, nullptr);
        }
    }
    if (drain >= 0) {  // what the child wrote last
        char chunk[65536];
        for (ssize_t n; (n = read(drain, chunk, sizeof chunk)) > 0;)
            drained.append(chunk, static_cast<size_t>(n));
    }
    if (!out_path.empty()) write_file(out_path, Bytes(drained.begin(), drained.end()));
    return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
}

}  // namespace

int start_and_wait(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
                   const Input& input, const std::string& io, std::string& failure, bool& timed_out) {
    int feed[2] = {-1, -1};   // a pipe to the child's standard input
    int drain[2] = {-1, -1};  // a pipe from its standard output
    if ((input.from == Stdin::pipe && pipe(feed) != 0) || (input.to == Stdout::pipe && pipe(drain) != 0)) {
        failure = std::string("pipe: ") + std::strerror(errno);
        close_all({feed[0], feed[1], drain[0], drain[1]});
        return -1;
    }
    const pid_t pid = fork();
    if (pid < 0) {
        failure = std::string("fork: ") + std::strerror(errno);
        close_all({feed[0], feed[1], drain[0], drain[1]});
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
        const int out = input.to == Stdout::append
                            ? open(input.append_to.c_str(), O_WRONLY | O_APPEND)
                            : open((io + "/out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = open((io + "/err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (input.from == Stdin::closed) close(0);
        if (input.from == Stdin::file) dup2(in, 0);
        if (input.from == Stdin::pipe) {
            dup2(feed[0], 0);
            close(feed[1]);
        }
        if (input.to == Stdout::pipe) {
            dup2(drain[1], 1);
            close(drain[0]);
        } else {
            dup2(out, 1);
        }
        dup2(err, 2);
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    close_all({feed[0], drain[1]});
    if (input.from == Stdin::pipe) feed_all(feed[1], input.bytes);
    if (input.signal) {
        const auto delay = static_cast<long>(input.signal_after * 1e9);
        timespec wait{delay / 1000000000, delay % 1000000000};
        while (nanosleep(&wait, &wait) != 0) {
        }
        kill(pid, input.signal);
    }
    const std::string out_path = input.to == Stdout::pipe ? io + "/out" : "";
    const int status = wait_for(pid, drain[0], out_path, input.timeout, timed_out, failure);
    close_all({drain[0]});
    return status;
}

}  // namespace d88test::detail

namespace d88test {

struct PipedStdin::State {
    int saved = -1;  // the standard input before
    std::thread writer;
};

PipedStdin::PipedStdin(std::span<const uint8_t> bytes) : state_(new State) {
    signal(SIGPIPE, SIG_IGN);  // a reader that stops early ends the writing with EPIPE
    int fds[2];
    if (pipe(fds) != 0) std::abort();
    state_->saved = dup(STDIN_FILENO);
    if (state_->saved < 0 || dup2(fds[0], STDIN_FILENO) < 0) std::abort();
    close(fds[0]);
    auto feed = [fd = fds[1], bytes] {
        std::span<const uint8_t> rest = bytes;
        while (!rest.empty()) {
            const ssize_t n = write(fd, rest.data(), rest.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            rest = rest.subspan(static_cast<size_t>(n));
        }
        close(fd);
    };
    // Bytes that the pipe holds whole are written at once, without a thread (a fuzz
    // target's inputs are).
    long capacity = 0;
#ifdef F_GETPIPE_SZ
    capacity = fcntl(fds[1], F_GETPIPE_SZ);
    if (capacity >= 0 && static_cast<size_t>(capacity) < bytes.size())
        capacity = fcntl(fds[1], F_SETPIPE_SZ, static_cast<int>(std::min<size_t>(bytes.size(), 1 << 20)));
#endif
    if (capacity > 0 && bytes.size() <= static_cast<size_t>(capacity))
        feed();
    else
        state_->writer = std::thread(feed);
}

PipedStdin::~PipedStdin() {
    dup2(state_->saved, STDIN_FILENO);  // the pipe's last reader goes
    close(state_->saved);
    if (state_->writer.joinable()) state_->writer.join();
    delete state_;
}

}  // namespace d88test
