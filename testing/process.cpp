#include "process.h"

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "support.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#endif

namespace d88test {

namespace {

Outcome collect(const TempDir& io, int status) {
    Outcome o;
    const Bytes out = read_file(io / "out"), err = read_file(io / "err");
    o.out.assign(out.begin(), out.end());
    o.err.assign(err.begin(), err.end());
    o.status = status;
    return o;
}

#ifdef _WIN32

std::wstring widen(const std::string& utf8) { return native(utf8).wstring(); }

// One argument quoted as the C runtime splits a command line: within quotes, a run of
// backslashes is doubled where a quote follows it, and each quote is escaped.
std::wstring quoted(const std::wstring& argument) {
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) return argument;
    std::wstring out = L"\"";
    size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        out.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    out.append(2 * backslashes, L'\\');
    return out + L"\"";
}

HANDLE inheritable(const std::string& path, bool write) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    return CreateFileW(widen(path).c_str(), write ? GENERIC_WRITE : GENERIC_READ, FILE_SHARE_READ, &inherit,
                       write ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

#endif

}  // namespace

Outcome run_program(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
                    const Input& input) {
    TempDir io;
    write_file(io / "in", Bytes(input.bytes.begin(), input.bytes.end()));
#ifdef _WIN32
    if (input.file_size_limit || input.signal)
        throw std::logic_error("no file-size limits or signals on Windows");
    std::wstring command = quoted(widen(program));
    for (const std::string& a : args) command += L" " + quoted(widen(a));
    HANDLE in = nullptr, feed = nullptr;  // the child's standard input, and the pipe's end that feeds it
    if (input.from == Stdin::file) in = inheritable(io / "in", false);
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    if (input.from == Stdin::pipe && CreatePipe(&in, &feed, &inherit, 0))
        SetHandleInformation(feed, HANDLE_FLAG_INHERIT, 0);
    HANDLE out = inheritable(io / "out", true), err = inheritable(io / "err", true);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in;
    startup.hStdOutput = out;
    startup.hStdError = err;
    PROCESS_INFORMATION process{};
    const bool started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                        widen(cwd).c_str(), &startup, &process);
    if (in) CloseHandle(std::exchange(in, nullptr));
    if (feed) {  // until the program has read it all, or has ended
        std::string_view rest = input.bytes;
        for (DWORD n = 0; started && !rest.empty(); rest.remove_prefix(n))
            if (!WriteFile(feed, rest.data(), static_cast<DWORD>(std::min<size_t>(rest.size(), 1 << 16)), &n,
                           nullptr))
                break;
        CloseHandle(feed);
    }
    DWORD status = 127;
    if (started) {
        WaitForSingleObject(process.hProcess, INFINITE);
        GetExitCodeProcess(process.hProcess, &status);
        CloseHandle(process.hProcess);
        CloseHandle(process.hThread);
    }
    for (HANDLE h : {in, out, err})
        if (h) CloseHandle(h);
    return collect(io, static_cast<int>(status));
#else
    int feed[2] = {-1, -1};  // a pipe to the child's standard input
    if (input.from == Stdin::pipe && pipe(feed) != 0) throw std::runtime_error("no pipe");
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
    waitpid(pid, &wstatus, 0);
    return collect(io, WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus));
#endif
}

}  // namespace d88test
