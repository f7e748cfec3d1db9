// The console layer on Windows: UTF-8 arguments from the wide-character command line,
// UTF-8 output on a console, a console of the program's own kept open at the end, and
// Ctrl-C and Ctrl-Break held by a console control handler.
#include "d88_win32_path.h"
// after windows.h, which it needs
#include <shellapi.h>

#include <atomic>
#include <cstdio>
#include <cwchar>

#include "console.h"

namespace cli {

namespace {

std::string narrow(const wchar_t* wide) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<size_t>(n > 0 ? n - 1 : 0), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide, -1, utf8.data(), n, nullptr, nullptr);
    return utf8;
}

// While a hold lasts: whether Ctrl-C or Ctrl-Break came, and the hold's end.
std::atomic<bool> holding{false};
std::atomic<bool> interrupted{false};
HANDLE released = nullptr;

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

ConsoleFacts console_facts() {
    ConsoleFacts facts;
    DWORD ids[2], mode;
    facts.processes = GetConsoleProcessList(ids, 2);  // the whole count, even past the list's room
    facts.input_is_console = GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
    facts.output_is_console = GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
    return facts;
}

void wait_for_enter() {
    std::printf("%s\n", kPressEnter);
    std::fflush(stdout);
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    // Straight from the console, past what the C library holds: keys pressed before
    // the line showed, an answer's rest among them, do not close the window.
    FlushConsoleInputBuffer(input);
    wchar_t typed[64];
    DWORD count = 0;
    while (ReadConsoleW(input, typed, 64, &count, nullptr) && count > 0)
        if (std::wmemchr(typed, L'\r', count) || std::wmemchr(typed, L'\n', count)) break;
}

}  // namespace

Program::Program(int, char**) {
    int count = 0;
    if (LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count)) {
        for (int i = 0; i < count; ++i) arguments_.push_back(narrow(wide[i]));
        LocalFree(wide);
    }
    for (std::string& argument : arguments_) pointers_.push_back(argument.data());
    pointers_.push_back(nullptr);
    // Lines go to standard error where standard output carries data or an image: the
    // console gets UTF-8 when either of them is it.
    DWORD mode;
    if (GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) ||
        GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode)) {
        saved_code_page_ = GetConsoleOutputCP();
        SetConsoleOutputCP(CP_UTF8);
    }
    waits_ = waits_for_enter(console_facts());
}

Program::~Program() {
    std::fflush(stdout);
    std::fflush(stderr);
    if (waits_) wait_for_enter();
    if (saved_code_page_) SetConsoleOutputCP(saved_code_page_);
}

bool may_exist(const char* path) {
    if (GetFileAttributesW(d88::win32::native_path(path).c_str()) != INVALID_FILE_ATTRIBUTES) return true;
    const DWORD error = GetLastError();
    return error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND &&
           error != ERROR_FILENAME_EXCED_RANGE;
}

HeldSignals::HeldSignals() {
    released = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    interrupted = false;
    holding = true;
    SetConsoleCtrlHandler(hold_event, TRUE);
}

HeldSignals::~HeldSignals() {
    holding = false;
    SetEvent(released);
    SetConsoleCtrlHandler(hold_event, FALSE);
    CloseHandle(released);
    if (interrupted) {
        std::fflush(stdout);
        ExitProcess(STATUS_CONTROL_C_EXIT);  // as an interrupted console program ends
    }
}

}  // namespace cli
