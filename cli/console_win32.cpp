// The console layer on Windows: UTF-8 arguments from the wide-character command line,
// UTF-8 output on a console, a console of the program's own kept open at the end and
// written through WriteConsoleW, and Ctrl-C and Ctrl-Break held by a console control
// handler.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// after windows.h, which it needs
#include <shellapi.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cwchar>

#include "console.h"
#include "d88_programs.h"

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

// Standard output and standard error into one pipe, whose UTF-8 a thread writes to
// the console with WriteConsoleW, in the order it was written: the C library's own
// writes to a console pass each byte through the console's code page, which shows a
// name in Japanese as other characters under Wine. Standard output is unbuffered
// meanwhile, so that its lines and standard error's keep their order.
class Pump {
  public:
    static Pump* start() {
        // A handle of its own: the one of standard output closes as the pipe takes its place.
        const HANDLE console =
            CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                        OPEN_EXISTING, 0, nullptr);
        if (console == INVALID_HANDLE_VALUE) return nullptr;
        HANDLE read = nullptr, write = nullptr;
        if (!CreatePipe(&read, &write, nullptr, 0)) {
            CloseHandle(console);
            return nullptr;
        }
        const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(write), _O_WRONLY);
        if (fd < 0) {
            CloseHandle(console);
            CloseHandle(read);
            CloseHandle(write);
            return nullptr;
        }
        auto* pump = new Pump(console, read);
        pump->saved_out_ = _dup(1);
        pump->saved_err_ = _dup(2);
        _dup2(fd, 1);
        _dup2(fd, 2);
        _close(fd);
        std::setvbuf(stdout, nullptr, _IONBF, 0);
        pump->thread_ = CreateThread(nullptr, 0, run, pump, 0, nullptr);
        return pump;
    }

    // Returns once everything written so far is on the console: a question's line is
    // whole before the console starts echoing the answer after it. A NUL byte, which no
    // line holds, marks the point; the thread signals when it gets there.
    void settle() {
        std::fflush(stdout);
        std::fflush(stderr);
        ResetEvent(settled_);
        if (_write(1, "", 1) == 1) WaitForSingleObject(settled_, 5000);
    }

    // Gives the console back its output, once all that was written is shown.
    void stop() {
        std::fflush(stdout);
        std::fflush(stderr);
        _dup2(saved_out_, 1);  // the pipe's last writer goes: the thread reads its end
        _dup2(saved_err_, 2);
        _close(saved_out_);
        _close(saved_err_);
        if (thread_) {
            WaitForSingleObject(thread_, INFINITE);
            CloseHandle(thread_);
        }
        CloseHandle(read_);
        CloseHandle(console_);
        CloseHandle(settled_);
    }

  private:
    Pump(HANDLE console, HANDLE read)
        : console_(console), read_(read), settled_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

    static DWORD WINAPI run(void* self) {
        static_cast<Pump*>(self)->copy();
        return 0;
    }

    void copy() {
        std::string pending;
        char bytes[4096];
        DWORD count = 0;
        while (ReadFile(read_, bytes, sizeof bytes, &count, nullptr) && count > 0) {
            pending.append(bytes, count);
            for (size_t mark; (mark = pending.find('\0')) != std::string::npos;) {
                show(pending.substr(0, mark));
                pending.erase(0, mark + 1);
                SetEvent(settled_);
            }
            const size_t whole = complete_prefix(pending);
            show(pending.substr(0, whole));
            pending.erase(0, whole);
        }
        show(pending);
    }

    // The length of the text's part that ends with a whole UTF-8 sequence: a lead byte
    // among its last three bytes whose sequence runs past the end is kept back.
    static size_t complete_prefix(const std::string& text) {
        for (size_t back = 1; back <= 3 && back <= text.size(); ++back) {
            const auto byte = static_cast<unsigned char>(text[text.size() - back]);
            if ((byte & 0xC0) == 0x80) continue;  // a continuation byte
            const size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
            return length > back ? text.size() - back : text.size();
        }
        return text.size();
    }

    void show(const std::string& utf8) const {
        if (utf8.empty()) return;
        const int size = static_cast<int>(utf8.size());
        const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
        std::wstring wide(static_cast<size_t>(n), L'\0');
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, wide.data(), n);
        for (size_t at = 0; at < wide.size();) {
            DWORD written = 0;
            if (!WriteConsoleW(console_, wide.data() + at, static_cast<DWORD>(wide.size() - at), &written,
                               nullptr) ||
                written == 0)
                return;
            at += written;
        }
    }

    HANDLE console_, read_, settled_;
    HANDLE thread_ = nullptr;
    int saved_out_ = -1, saved_err_ = -1;
};

Pump* pump = nullptr;  // while the console is the program's own

// Shows the line that asks for Enter, in the player's language, and waits for Enter,
// read straight from the console, past what the C library holds: keys pressed before
// the line showed, an answer's rest among them, do not close the window, and those
// pressed once it shows do. The line goes through the pump while there is one, which
// shows any language as it is.
void wait_for_enter() {
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    FlushConsoleInputBuffer(input);
    std::printf("%s\n", text(player_language(), kPressEnter).c_str());
    settle_output();
    wchar_t typed[64];
    DWORD count = 0;
    while (ReadConsoleW(input, typed, 64, &count, nullptr) && count > 0)
        if (std::wmemchr(typed, L'\r', count) || std::wmemchr(typed, L'\n', count)) break;
}

// The path whole and in its long form, as the file system names it, or empty.
std::wstring long_whole_path(const std::wstring& path) {
    const DWORD n = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (n == 0) return {};
    std::wstring whole(n, L'\0');
    const DWORD length = GetFullPathNameW(path.c_str(), n, whole.data(), nullptr);
    if (length == 0 || length >= n) return {};
    whole.resize(length);
    const DWORD m = GetLongPathNameW(whole.c_str(), nullptr, 0);
    if (m == 0) return whole;
    std::wstring long_form(m, L'\0');
    const DWORD long_length = GetLongPathNameW(whole.c_str(), long_form.data(), m);
    if (long_length == 0 || long_length >= m) return whole;
    long_form.resize(long_length);
    // The prefix of a long path, which the library adds to a drive's, is no part of it.
    if (long_form.rfind(L"\\\\?\\", 0) == 0 && long_form.rfind(L"\\\\?\\UNC\\", 0) != 0)
        long_form.erase(0, 4);
    return long_form;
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
    if (waits_) pump_ = pump = Pump::start();
}

Program::~Program() {
    std::fflush(stdout);
    std::fflush(stderr);
    if (waits_) wait_for_enter();
    if (pump_) {
        pump->stop();
        delete pump;
        pump = nullptr;
        pump_ = nullptr;
    }
    if (saved_code_page_) SetConsoleOutputCP(saved_code_page_);
}

void settle_output() {
    if (pump) pump->settle();
}

Language player_language() {
    return PRIMARYLANGID(GetUserDefaultUILanguage()) == LANG_JAPANESE ? Language::ja : Language::en;
}

bool read_answer(std::string& line) {
    line.clear();
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode;
    if (!GetConsoleMode(input, &mode)) {
        for (int c; (c = std::getchar()) != EOF;) {
            if (c == '\n') return true;
            if (c != '\r' && line.size() < kAnswerKept) line.push_back(static_cast<char>(c));
        }
        return !line.empty();
    }
    std::wstring typed;
    wchar_t chunk[64];
    DWORD count = 0;
    bool ended = false;
    while (!ended && ReadConsoleW(input, chunk, 64, &count, nullptr) && count > 0) {
        const wchar_t* end = std::wmemchr(chunk, L'\n', count);
        ended = end != nullptr;
        const size_t length = ended ? static_cast<size_t>(end - chunk) : count;
        typed.append(chunk, std::min(length, kAnswerKept - std::min(kAnswerKept, typed.size())));
    }
    if (!typed.empty() && typed.back() == L'\r') typed.pop_back();
    line = narrow(typed.c_str());
    return ended || !typed.empty();
}

bool in_temporary_folder(const char* path) {
    wchar_t temporary[MAX_PATH + 1];
    const DWORD n = GetTempPathW(MAX_PATH + 1, temporary);
    if (n == 0 || n > MAX_PATH) return false;
    std::wstring folder = long_whole_path(temporary);
    const std::wstring file = long_whole_path(d88::win32_path(path));
    if (folder.empty() || file.empty()) return false;
    if (folder.back() != L'\\') folder += L'\\';
    // File names in Windows compare without case.
    return file.size() > folder.size() &&
           CompareStringOrdinal(file.c_str(), static_cast<int>(folder.size()), folder.c_str(),
                                static_cast<int>(folder.size()), TRUE) == CSTR_EQUAL;
}

std::string whole_path(const char* path) {
    const std::wstring native = d88::win32_path(path);
    const DWORD n = GetFullPathNameW(native.c_str(), 0, nullptr, nullptr);
    if (n == 0) return path;
    std::wstring whole(n, L'\0');
    const DWORD length = GetFullPathNameW(native.c_str(), n, whole.data(), nullptr);
    if (length == 0 || length >= n) return path;
    whole.resize(length);
    // A long path's prefix, which the library adds, is no part of what a player reads.
    if (whole.rfind(L"\\\\?\\UNC\\", 0) == 0)
        whole = L"\\\\" + whole.substr(8);
    else if (whole.rfind(L"\\\\?\\", 0) == 0)
        whole = whole.substr(4);
    return narrow(whole.c_str());
}

bool may_exist(const char* path) {
    if (GetFileAttributesW(d88::win32_path(path).c_str()) != INVALID_FILE_ATTRIBUTES) return true;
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
