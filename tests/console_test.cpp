// Windows alone: the programs started in a console window of their own, as a
// double-click or a file dropped on them starts them, end with a line that asks for
// Enter and wait for it; started from a console, or with their input elsewhere, they
// end by themselves. The test reads the window and presses Enter by attaching to the
// program's console, only once the run's file is written: attached, it counts as a
// second process of that console, and the program counts them as it starts.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cwctype>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "console.h"
#include "process.h"
#include "support.h"
#include "texts.h"

using namespace d88test;

namespace {

constexpr DWORD kSafetyNet = 60000;  // ms that a stuck run is given before it fails, never a measure
constexpr DWORD kColumns = 400;      // of a new console's buffer

std::wstring wide(const std::string& utf8) { return native(utf8).wstring(); }

// A window's text in UTF-8, as it is: a path's conversion would turn its backslashes.
std::string narrow(const std::wstring& text) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                      nullptr, nullptr);
    std::string bytes(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(), n, nullptr,
                        nullptr);
    return bytes;
}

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
        // A buffer wide enough that no sentence breaks, so that each line is one row.
        startup.dwFlags = STARTF_USECOUNTCHARS;
        startup.dwXCountChars = kColumns;
        startup.dwYCountChars = 300;
        HANDLE input = INVALID_HANDLE_VALUE;
        if (!input_file.empty()) {
            SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
            input = CreateFileW(wide(input_file).c_str(), GENERIC_READ, FILE_SHARE_READ, &inherited,
                                OPEN_EXISTING, 0, nullptr);
            startup.dwFlags |= STARTF_USESTDHANDLES;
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
                shown.push_back(narrow(row.substr(0, end == std::wstring::npos ? 0 : end + 1)));
            }
        }
        if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
        FreeConsole();
        return shown;
    }

    void press_enter() const { type(L""); }

    // Types the characters, then Enter, into the window.
    void type(const std::wstring& typed) const {
        FreeConsole();
        ASSERT_TRUE(AttachConsole(process_.dwProcessId));
        const HANDLE in = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
        std::vector<INPUT_RECORD> keys;
        for (const wchar_t c : typed + L"\r") {
            for (const bool down : {true, false}) {
                INPUT_RECORD key{};
                key.EventType = KEY_EVENT;
                key.Event.KeyEvent.bKeyDown = down;
                key.Event.KeyEvent.wRepeatCount = 1;
                key.Event.KeyEvent.wVirtualKeyCode =
                    c == L'\r' ? VK_RETURN : static_cast<WORD>(std::towupper(c));
                key.Event.KeyEvent.uChar.UnicodeChar = c;
                keys.push_back(key);
            }
        }
        DWORD written = 0;
        EXPECT_TRUE(WriteConsoleInputW(in, keys.data(), static_cast<DWORD>(keys.size()), &written));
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

// ---------------------------------------------------------------------------
// Files dropped on mapmender: each file's lines as `mapmender FILE` prints them, then
// the outcome in the words of the page's texts, in the language of the user's
// interface (under Wine, that of LC_ALL), read back from the window.

// The files that a row drops, in a folder of their own.
void fill_drop_folder(const TempDir& dir) {
    write_file(dir / "player.d88", player_disk("PLAYER").bytes());
    write_file(dir / "three.d88",
               concat({standard_disk("ALPHA"), player_disk("PLAYER").bytes(), standard_disk("BETA")}));
    std::string diary;
    for (int i = 0; i < 20; ++i) diary += "Dear diary, today I patched my game at last.\r\n";
    write_file(dir / "notes.txt", Bytes(diary.begin(), diary.end()));
    std::filesystem::create_directory(native(dir / "ゲーム"));
    write_file(dir / "ゲーム/プレイヤー.d88", player_disk("PLAYER").bytes());
}

// A file of the folder as Explorer hands it over: its whole path, with backslashes.
std::string dropped(const TempDir& dir, const std::string& file) {
    std::string path = dir / file;
    for (char& c : path)
        if (c == '/') c = '\\';
    return path;
}

// The path with ".NEW" before the extension, as the program names its output.
std::string patched_name(const std::string& path) {
    return path.substr(0, path.rfind('.')) + ".NEW" + path.substr(path.rfind('.'));
}

// The library's lines of the files read so far, each with its Japanese text, which
// the window shows in their place for a Japanese player: found by reading each file
// here as a run reads it, with a record handler.
std::map<std::string, std::string>& japanese_lines() {
    static std::map<std::string, std::string> lines;
    return lines;
}

void keep_japanese(const d88_message* m, void*) {
    char text[1024];
    if (format_d88_message(m, "ja", text, sizeof text) >= 0) japanese_lines()[m->line] = text;
}

void learn_japanese_lines(const std::string& file) {
    d88_image image{};
    set_d88_record_handler(keep_japanese, nullptr);
    read_d88_image_from_file(&image, file.c_str());
    set_d88_record_handler(nullptr, nullptr);
    free_d88_image(&image, 0);
}

// What the window says after a run, in the player's words.
struct Said {
    cli::Language language = cli::player_language();
    Lines lines;
    Said& text(const cli::texts::Entry& entry, std::initializer_list<cli::Value> values = {}) {
        lines.push_back(cli::text(language, entry, values));
        return *this;
    }
    Said& line(const std::string& line) {
        lines.push_back(line);
        return *this;
    }
    Said& these(const Lines& more) {  // the library's in the player's language
        for (const std::string& line : more) {
            const auto japanese = japanese_lines().find(line);
            lines.push_back(language == cli::Language::ja && japanese != japanese_lines().end()
                                ? japanese->second
                                : line);
        }
        return *this;
    }
    Said& patched(int disk, const std::string& file) {
        const std::string n = std::to_string(disk);
        return line("")
            .text(cli::entry("outcome-patched"), {{"number", n}, {"index", n}})
            .text(cli::entry("console-new-file"))
            .line("  " + patched_name(file))
            .text(cli::entry("console-use"));
    }
};

// The lines of `mapmender FILE` run as a script runs it, whose output the test
// removes, so that the window's run finds none there before it.
Lines plain_lines(const std::string& file) {
    learn_japanese_lines(file);
    const Outcome o = run_program(MAPMENDER_PATH, {file}, std::filesystem::temp_directory_path().string());
    return lines(o.out);
}

// The lines of `d88 list FILE...`: its table.
Lines listed(const std::vector<std::string>& files) {
    std::vector<std::string> args{"list"};
    args.insert(args.end(), files.begin(), files.end());
    const Outcome o = run_program(D88_COMMAND_PATH, args, std::filesystem::temp_directory_path().string());
    return lines(o.out);
}

struct DropRow {
    const char* name;
    const char* program;  // MAPMENDER or D88
    std::vector<std::string> files;
    const char* answer;  // to the question, or none
    const char* writes;  // the first file that the run writes before it waits, or none
    int status;
    Lines (*said)(const std::vector<std::string>& dropped, const Lines& plain);
};
void PrintTo(const DropRow& row, std::ostream* out) { *out << row.name; }

class ConsoleDrop : public testing::TestWithParam<DropRow> {};

TEST_P(ConsoleDrop, SaysTheOutcomeInThePlayersLanguage) {
    const DropRow& row = GetParam();
    if (!console_windows_here())
        D88_MISSING("this Wine has no display (DISPLAY), so a new console has no window");
    TempDir dir;
    fill_drop_folder(dir);
    std::vector<std::string> files;
    Lines plain;
    const bool d88 = std::string(row.program) == "D88";
    std::wstring command_line = quoted(d88 ? D88_COMMAND_PATH : MAPMENDER_PATH);
    for (const std::string& file : row.files) {
        files.push_back(dropped(dir, file));
        command_line += L" " + ::quoted(files.back());
        if (d88) continue;
        const Lines one = plain_lines(files.back());
        plain.insert(plain.end(), one.begin(), one.end());
        std::filesystem::remove(native(patched_name(files.back())));
    }
    if (d88 && !files.empty()) plain = listed(files);
    const Window window(command_line, dir.path(), "");
    ASSERT_TRUE(window.started()) << "CreateProcessW: " << GetLastError();
    // The program counts its console's processes as it starts; the test, attached to
    // read the window, must not be among them: it waits for the first file written,
    // or, where a row writes none before it waits, for a while.
    if (row.writes)
        ASSERT_TRUE(written(window, dir / row.writes));
    else
        Sleep(3000);
    if (row.answer) {
        const Lines asked = row.said(files, plain);
        const auto prompt = std::find_if(asked.begin(), asked.end(), [](const std::string& line) {
            return line.find(" (Y or N) ") != std::string::npos ||
                   line.find("（Y または N） ") != std::string::npos;
        });
        ASSERT_NE(prompt, asked.end());
        ASSERT_TRUE(window.shows_last(prompt->substr(0, prompt->rfind(' '))))
            << testing::PrintToString(window.screen());
        window.type(wide(row.answer));
    }
    ASSERT_TRUE(window.shows_last(cli::kPressEnter)) << testing::PrintToString(window.screen());
    const Lines screen = window.screen();
    EXPECT_EQ(screen, row.said(files, plain));
    // The window as the player sees it, for the record.
    for (const std::string& line : screen) std::printf("  | %s\n", line.c_str());
    window.press_enter();
    EXPECT_EQ(window.end(), row.status);
}

const DropRow kDrops[] = {
    {"TheSample",
     "MAPMENDER",
     {"player.d88"},
     nullptr,
     "player.NEW.d88",
     0,
     [](const std::vector<std::string>& f, const Lines& plain) {
         return Said{}.these(plain).patched(1, f[0]).line("").line(cli::kPressEnter).lines;
     }},
    {"ThreeDisksThePlayerSecondAnsweredYes",
     "MAPMENDER",
     {"three.d88"},
     "y",
     nullptr,
     0,
     [](const std::vector<std::string>& f, const Lines& plain) {
         Said said;
         said.these(plain).line("").text(cli::entry("outcome-no-map"), {{"number", "1"}, {"index", "1"}});
         said.line(cli::text(said.language, cli::entry("console-ask"), {{"number", "2"}}) + " y");
         return said.line("completed!").patched(2, f[0]).line("").line(cli::kPressEnter).lines;
     }},
    {"ThreeDisksThePlayerSecondAnsweredNo",
     "MAPMENDER",
     {"three.d88"},
     "n",
     nullptr,
     1,
     [](const std::vector<std::string>&, const Lines& plain) {
         Said said;
         said.these(plain).line("").text(cli::entry("outcome-no-map"), {{"number", "1"}, {"index", "1"}});
         said.line(cli::text(said.language, cli::entry("console-ask"), {{"number", "2"}}) + " n");
         return said.line("")
             .text(cli::entry("console-nothing-written"))
             .line("")
             .line(cli::kPressEnter)
             .lines;
     }},
    {"ATextFile",
     "MAPMENDER",
     {"notes.txt"},
     nullptr,
     nullptr,
     1,
     [](const std::vector<std::string>&, const Lines& plain) {
         return Said{}
             .these(plain)
             .line("")
             .text(cli::entry("outcome-not-d88"))
             .text(cli::entry("console-not-d88"))
             .line("")
             .line(cli::kPressEnter)
             .lines;
     }},
    {"AJapaneseNameInAJapaneseFolder",
     "MAPMENDER",
     {"ゲーム/プレイヤー.d88"},
     nullptr,
     "ゲーム/プレイヤー.NEW.d88",
     0,
     [](const std::vector<std::string>& f, const Lines& plain) {
         EXPECT_NE(f[0].find("\\ゲーム\\プレイヤー.d88"), std::string::npos) << f[0];
         return Said{}.these(plain).patched(1, f[0]).line("").line(cli::kPressEnter).lines;
     }},
    {"TwoFiles",
     "MAPMENDER",
     {"player.d88", "notes.txt"},
     nullptr,
     "player.NEW.d88",
     1,
     [](const std::vector<std::string>& f, const Lines& plain) {
         Said said;
         said.text(cli::entry("console-file"), {{"number", "1"}, {"count", "2"}, {"path", f[0]}});
         said.these({plain[0]}).patched(1, f[0]).line("");
         said.text(cli::entry("console-file"), {{"number", "2"}, {"count", "2"}, {"path", f[1]}});
         said.these(Lines(plain.begin() + 1, plain.end())).line("");
         return said.text(cli::entry("outcome-not-d88"))
             .text(cli::entry("console-not-d88"))
             .line("")
             .line(cli::kPressEnter)
             .lines;
     }},
    // d88.exe: what is dropped on it listed, and a double-click told what it is.
    {"D88WithTwoImagesDropped",
     "D88",
     {"three.d88", "ゲーム/プレイヤー.d88"},
     nullptr,
     nullptr,
     0,
     [](const std::vector<std::string>&, const Lines& plain) {
         return Said{}.these(plain).line("").line(cli::kPressEnter).lines;
     }},
    {"D88DoubleClicked",
     "D88",
     {},
     nullptr,
     nullptr,
     0,
     [](const std::vector<std::string>&, const Lines&) {
         return Said{}.text(cli::entry("console-d88")).line("").line(cli::kPressEnter).lines;
     }},
};
INSTANTIATE_TEST_SUITE_P(Dropped, ConsoleDrop, testing::ValuesIn(kDrops), RowName{});

}  // namespace
