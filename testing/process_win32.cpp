// Starting a program on Windows: CreateProcessW with a command line quoted as the C
// runtime splits it.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <utility>

#include "process.h"
#include "support.h"

namespace d88test::detail {

namespace {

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

}  // namespace

int start_and_wait(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
                   const Input& input, const std::string& io, std::string& failure, bool&) {
    if (input.file_size_limit || input.signal || input.to != Stdout::file || input.timeout)
        throw std::logic_error("no file-size limits, signals, other outputs or time limits on Windows");
    std::wstring command = quoted(widen(program));
    for (const std::string& a : args) command += L" " + quoted(widen(a));
    HANDLE in = nullptr, feed = nullptr;  // the child's standard input, and the pipe's end that feeds it
    if (input.from == Stdin::file) in = inheritable(io + "/in", false);
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    if (input.from == Stdin::pipe && CreatePipe(&in, &feed, &inherit, 0))
        SetHandleInformation(feed, HANDLE_FLAG_INHERIT, 0);
    HANDLE out = inheritable(io + "/out", true), err = inheritable(io + "/err", true);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in;
    startup.hStdOutput = out;
    startup.hStdError = err;
    PROCESS_INFORMATION process{};
    // Wine, under the load of a parallel test run, now and then fails a start with
    // ERROR_INTERNAL_ERROR and then starts the same program at once: a few tries, a
    // moment apart, before the start counts as failed.
    bool started = false;
    DWORD start_error = 0;
    for (int attempt = 0; attempt < 5; ++attempt) {
        started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                 widen(cwd).c_str(), &startup, &process);
        start_error = GetLastError();
        if (started || start_error != ERROR_INTERNAL_ERROR) break;
        Sleep(100);
    }
    if (in) CloseHandle(std::exchange(in, nullptr));
    if (feed) {  // until the program has read it all, or has ended
        std::string_view rest = input.bytes;
        for (DWORD n = 0; started && !rest.empty(); rest.remove_prefix(n))
            if (!WriteFile(feed, rest.data(), static_cast<DWORD>(std::min<size_t>(rest.size(), 1 << 16)), &n,
                           nullptr))
                break;
        CloseHandle(feed);
    }
    for (HANDLE h : {out, err})
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    if (!started) {
        failure = "CreateProcessW failed with error " + std::to_string(start_error);
        return -1;
    }
    DWORD status = 0;
    WaitForSingleObject(process.hProcess, INFINITE);
    GetExitCodeProcess(process.hProcess, &status);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    return static_cast<int>(status);
}

}  // namespace d88test::detail

namespace d88test {

struct PipedStdin::State {
    HANDLE saved = INVALID_HANDLE_VALUE, read = INVALID_HANDLE_VALUE;
    std::thread writer;
};

PipedStdin::PipedStdin(std::span<const uint8_t> bytes) : state_(new State) {
    HANDLE write = INVALID_HANDLE_VALUE;
    if (!CreatePipe(&state_->read, &write, nullptr, 0)) std::abort();
    state_->saved = GetStdHandle(STD_INPUT_HANDLE);
    SetStdHandle(STD_INPUT_HANDLE, state_->read);
    state_->writer = std::thread([write, bytes] {
        std::span<const uint8_t> rest = bytes;
        while (!rest.empty()) {
            DWORD done = 0;
            const auto n = static_cast<DWORD>(std::min<size_t>(rest.size(), size_t{1} << 20));
            if (!WriteFile(write, rest.data(), n, &done, nullptr) || done == 0) break;
            rest = rest.subspan(done);
        }
        CloseHandle(write);
    });
}

PipedStdin::~PipedStdin() {
    SetStdHandle(STD_INPUT_HANDLE, state_->saved);
    CloseHandle(state_->read);  // the pipe's last reader goes
    state_->writer.join();
    delete state_;
}

}  // namespace d88test
