// Windows alone: the programs started in a console window of their own, as a
// double-click or a file dropped on them starts them, end with a line that asks for
// Enter and wait for it; started from a console, or with their input elsewhere, they
// end by themselves. The test reads the window and presses Enter by attaching to the
// program's console, only once the run's file is written: attached, it counts as a
// second process of that console, and the program counts them as it starts.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <string>
#include <vector>

#include "console.h"
#include "support.h"

using namespace d88test;

namespace {

constexpr DWORD kSafetyNet = 60000;  // ms that a stuck run is given before it fails, never a measure

std::wstring wide(const std::string& utf8) { return native(utf8).wstring(); }

std::wstring quoted(const std::string& utf8) {
    std::wstring path = wide(utf8);
    for (wchar_t& c : path)
        if (c == L'/') c = L'\\';  // cmd.exe reads a slash as a switch
    return L"\"" + path + L"\"";
}

// Wine gives a new console a window, and so input to type into, only where it has a display.
bool console_windows_here() {
    const bool wine = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
    return !wine || GetEnvironmentVariableW(L"DISPLAY", nullptr, 0) > 0;
}

// A command line started in a console window of its own (CREATE_NEW_CONSOLE), as
// Explorer starts a console program; with standard input from a file if one is named.
class Window {
  public:
    Window(std::wstring command_line, const std::string& cwd, const std::string& input_file) {
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        HANDLE input = INVALID_HANDLE_VALUE;
        if (!input_file.empty()) {
            SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
            input = CreateFileW(wide(input_file).c_str(), GENERIC_READ, FILE_SHARE_READ, &inherited,
                                OPEN_EXISTING, 0, nullptr);
            startup.dwFlags = STARTF_USESTDHANDLES;
            startup.hStdInput = input;
        }
        started_ =
            CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, input != INVALID_HANDLE_VALUE,
                           CREATE_NEW_CONSOLE, nullptr, wide(cwd).c_str(), &startup, &process_);
        if (input != INVALID_HANDLE_VALUE) CloseHandle(input);
    }
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;
    ~Window() {
        if (!started_) return;
        if (WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT)
            TerminateProcess(process_.hProcess, 99);
        CloseHandle(process_.hThread);
        CloseHandle(process_.hProcess);
    }

    bool started() const { return started_; }
    bool running() const { return WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT; }

    // The exit status once the program ends by itself, or -1 if it does not.
    int end() const {
        DWORD status = 0;
        if (WaitForSingleObject(process_.hProcess, kSafetyNet) != WAIT_OBJECT_0) return -1;
        GetExitCodeProcess(process_.hProcess, &status);
        return static_cast<int>(status);
    }

    // Waits for the program's line to be the window's last, while it runs.
    bool shows_last(const std::string& line) const {
        for (DWORD waited = 0; waited < kSafetyNet && running(); waited += 50) {
            const Lines shown = screen();
            if (!shown.empty() && shown.back() == line) return true;
            Sleep(50);
        }
        return false;
    }

    // The window's lines up to the cursor, each without the blanks that fill it out.
    Lines screen() const {
        Lines shown;
        FreeConsole();  // one console at a time
        if (!AttachConsole(process_.dwProcessId)) return shown;
        const HANDLE out =
            CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                        OPEN_EXISTING, 0, nullptr);
        CONSOLE_SCREEN_BUFFER_INFO info;
        if (out != INVALID_HANDLE_VALUE && GetConsoleScreenBufferInfo(out, &info)) {
            const SHORT rows = static_cast<SHORT>(info.dwCursorPosition.Y + (info.dwCursorPosition.X > 0));
            std::wstring row(static_cast<size_t>(info.dwSize.X), L' ');
            for (SHORT y = 0; y < rows; ++y) {
                DWORD read = 0;
                ReadConsoleOutputCharacterW(out, row.data(), info.dwSize.X, COORD{0, y}, &read);
                const size_t end = row.find_last_not_of(L' ', read ? read - 1 : 0);
                shown.push_back(utf8(row.substr(0, end == std::wstring::npos ? 0 : end + 1)));
            }
        }
        if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
        FreeConsole();
        return shown;
    }

    void press_enter() const {
        FreeConsole();
        ASSERT_TRUE(AttachConsole(process_.dwProcessId));
        const HANDLE in = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
        INPUT_RECORD keys[2]{};
        for (int i = 0; i < 2; ++i) {
            keys[i].EventType = KEY_EVENT;
            keys[i].Event.KeyEvent.bKeyDown = i == 0;
            keys[i].Event.KeyEvent.wRepeatCount = 1;
            keys[i].Event.KeyEvent.wVirtualKeyCode = VK_RETURN;
            keys[i].Event.KeyEvent.uChar.UnicodeChar = L'\r';
        }
        DWORD written = 0;
        EXPECT_TRUE(WriteConsoleInputW(in, keys, 2, &written));
        CloseHandle(in);
        FreeConsole();
    }

  private:
    PROCESS_INFORMATION process_{};
    bool started_ = false;
};

// Waits for the run's file, written before the program ends, while the program runs.
bool written(const Window& window, const std::string& path) {
    for (DWORD waited = 0; waited < kSafetyNet; waited += 50) {
        if (std::filesystem::exists(native(path))) return true;
        if (!window.running()) return std::filesystem::exists(native(path));
        Sleep(50);
    }
    return false;
}

enum class Start { own_window, from_cmd, input_from_file };

struct Row {
    const char* name;
    Start start;
    const char* program;  // MAPMENDER or D88
    std::vector<std::string> args;
    const char* writes;  // the file that the run writes
    Lines screen;        // the window as it waits, where it waits
};
void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

class ConsoleWindow : public testing::TestWithParam<Row> {};

TEST_P(ConsoleWindow, WaitsForEnterOnlyWhenItsOwn) {
    const Row& row = GetParam();
    if (!console_windows_here())
        D88_MISSING("this Wine has no display (DISPLAY), so a new console has no window");
    TempDir dir;
    write_file(dir / "player.d88", player_disk("PLAYER").bytes());
    write_file(dir / "typed.txt", Bytes{'\r', '\n'});
    std::wstring command_line =
        quoted(std::string(row.program) == "MAPMENDER" ? MAPMENDER_PATH : D88_COMMAND_PATH);
    for (const std::string& arg : row.args) command_line += L" " + quoted(arg);
    if (row.start == Start::from_cmd) command_line = L"cmd.exe /c \"" + command_line + L"\"";
    const Window window(command_line, dir.path(),
                        row.start == Start::input_from_file ? dir / "typed.txt" : "");
    ASSERT_TRUE(window.started()) << "CreateProcessW: " << GetLastError();
    ASSERT_TRUE(written(window, dir / row.writes));

    if (row.screen.empty()) {
        EXPECT_EQ(window.end(), 0) << "it waited, or failed";
        return;
    }
    ASSERT_TRUE(window.shows_last(cli::kPressEnter)) << "it ended without asking, or never asked";
    EXPECT_EQ(window.screen(), row.screen);
    EXPECT_TRUE(window.running());
    window.press_enter();
    EXPECT_EQ(window.end(), 0);
}

const Row kRows[] = {
    {"MapmenderWithADroppedFile",
     Start::own_window,
     "MAPMENDER",
     {"player.d88"},
     "player.NEW.d88",
     {"completed!", cli::kPressEnter}},
    {"D88Create",
     Start::own_window,
     "D88",
     {"create", "2d", "blank.d88"},
     "blank.d88",
     {"completed!", cli::kPressEnter}},
    {"MapmenderFromCmd", Start::from_cmd, "MAPMENDER", {"player.d88"}, "player.NEW.d88", {}},
    {"D88FromCmd", Start::from_cmd, "D88", {"create", "2d", "blank.d88"}, "blank.d88", {}},
    {"MapmenderWithInputFromAFile",
     Start::input_from_file,
     "MAPMENDER",
     {"player.d88"},
     "player.NEW.d88",
     {}},
    {"D88WithInputFromAFile", Start::input_from_file, "D88", {"create", "2d", "blank.d88"}, "blank.d88", {}},
};
INSTANTIATE_TEST_SUITE_P(Started, ConsoleWindow, testing::ValuesIn(kRows), RowName{});

}  // namespace
