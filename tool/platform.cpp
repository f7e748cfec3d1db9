/*
 * Backs the command-line program with UTF-8 arguments, an existence test for paths and a hold on
 * interruptions, written once for Windows and once for POSIX. A Program turns the arguments into a
 * null-terminated pointer list. A HeldSignals object defers interruption from its construction to
 * its destruction, when what arrived meanwhile takes effect. Its state lives in file-level
 * variables, so holds must not overlap.
 */
#include "platform.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
// after windows.h, which it needs
#include <shellapi.h>

#include <atomic>
#else
#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#endif

#include <cstdio>

namespace platform {

#ifdef _WIN32

namespace {

std::wstring widen(const std::string& utf8) {
    if (utf8.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(n > 0 ? n : 0), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), n);
    return wide;
}

std::string narrow(const wchar_t* wide) {
    // With -1 the count includes the terminator: "ab" gives n = 3 and a string of 2, whose own
    // terminator takes the final null.
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<size_t>(n > 0 ? n - 1 : 0), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide, -1, utf8.data(), n, nullptr, nullptr);
    return utf8;
}

// While a hold lasts: whether Ctrl-C or Ctrl-Break came, and the hold's end.
std::atomic<bool> holding{false};
std::atomic<bool> interrupted{false};
HANDLE released = nullptr;

// Windows calls this on a thread of its own, hence the atomic flags. FALSE passes the event on to
// the next handler, TRUE ends its handling here.
BOOL WINAPI hold_event(DWORD event) {
    if (!holding) return FALSE;
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {  // acted on when released
        interrupted = true;
        return TRUE;
    }
    // A closing console or an ending session gives the process a few seconds: the
    // write is let finish, then the process ends.
    WaitForSingleObject(released, 5000);
    return FALSE;
}

}  // namespace

Program::Program(int, char**) {
    int count = 0;
    if (LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count)) {
        for (int i = 0; i < count; ++i) arguments_.push_back(narrow(wide[i]));
        LocalFree(wide);
    }
    // Pointers are taken only once the list is complete, since a growing vector moves its strings.
    for (std::string& argument : arguments_) pointers_.push_back(argument.data());
    pointers_.push_back(nullptr);
    DWORD mode;
    if (GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode)) {
        saved_code_page_ = GetConsoleOutputCP();
        SetConsoleOutputCP(CP_UTF8);
    }
}

Program::~Program() {
    // Buffered text must go out while the console still reads UTF-8.
    std::fflush(stdout);
    if (saved_code_page_) SetConsoleOutputCP(saved_code_page_);
}

bool may_exist(const char* path) {
    std::wstring wide = widen(path);
    if (wide.size() >= 240) {  // past the classic limit: absolute, with the \\?\ prefix
        std::wstring full(GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr), L'\0');
        full.resize(GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr));
        // A share such as \\host\dir becomes \\?\UNC\host\dir, while C:\dir becomes \\?\C:\dir.
        if (full.starts_with(L"\\\\"))
            wide = full.starts_with(L"\\\\?\\") ? full : L"\\\\?\\UNC\\" + full.substr(2);
        else
            wide = L"\\\\?\\" + full;
    }
    if (GetFileAttributesW(wide.c_str()) != INVALID_FILE_ATTRIBUTES) return true;
    const DWORD error = GetLastError();
    return error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND;
}

HeldSignals::HeldSignals() {
    released = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    interrupted = false;
    holding = true;
    SetConsoleCtrlHandler(hold_event, TRUE);
}

HeldSignals::~HeldSignals() {
    // Cleared first, so that later events pass straight through; the event then wakes a handler
    // still waiting.
    holding = false;
    SetEvent(released);
    SetConsoleCtrlHandler(hold_event, FALSE);
    CloseHandle(released);
    if (interrupted) {
        std::fflush(stdout);
        ExitProcess(STATUS_CONTROL_C_EXIT);  // as an interrupted console program ends
    }
}

#else

namespace {
sigset_t saved_mask;
}

Program::Program(int, char** argv) {
    for (char** argument = argv; *argument; ++argument) pointers_.push_back(*argument);
    pointers_.push_back(nullptr);
    // A write past the file size limit then fails with an error instead of killing the process.
    signal(SIGXFSZ, SIG_IGN);
}

Program::~Program() = default;

bool may_exist(const char* path) {
    struct stat status;
    // Any failure other than ENOENT, such as a denied directory, counts as possibly existing.
    return stat(path, &status) == 0 || errno != ENOENT;
}

HeldSignals::HeldSignals() {
    sigset_t held;
    sigfillset(&held);
    // Faults raised by the code itself stay deliverable, since blocking them leaves the behaviour
    // undefined.
    for (int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT}) sigdelset(&held, fault);
    sigprocmask(SIG_BLOCK, &held, &saved_mask);
}

// A signal left pending by the hold is delivered as the old mask returns.
HeldSignals::~HeldSignals() { sigprocmask(SIG_SETMASK, &saved_mask, nullptr); }

#endif

}  // namespace platform
