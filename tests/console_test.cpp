// Windows alone: the programs started in a console window of their own, as a
// double-click or a file dropped on them starts them, end with a line that asks for
// Enter, in the player's language, and wait for it; started from a console, or with their input elsewhere,
// they end by themselves. The test reads the window and presses Enter by attaching to the program's console,
// only once the run's file is written: attached, it counts as a second process of that console, and the
// program counts them as it starts.
#include <gtest/gtest.h>
#include <windows.h>
// after windows.h, which it needs
#include <tlhelp32.h>

#include <algorithm>
#include <cstdio>
#include <cwctype>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "console.h"
#include "process.h"
#include "support.h"
#include "texts.h"

using namespace d88test;

namespace {

// The window's last line, in the language of the user's interface (under Wine, that of LC_ALL).
const std::string kClose = cli::text(cli::player_language(), cli::kPressEnter);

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

bool under_wine() { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

// Wine gives a new console a window, and so input to type into, only where it has a display.
bool console_windows_here() { return !under_wine() || GetEnvironmentVariableW(L"DISPLAY", nullptr, 0) > 0; }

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

    // Waits, while the program runs, until it has taken the window for its own: under
    // Wine a console program runs one thread until then, when it starts the one that
    // writes its output to the window until the end. Windows's loader has threads of
    // its own, so there the wait is a fixed one, long enough for a program to start.
    bool taken() const {
        if (!under_wine()) {
            Sleep(3000);
            return running();
        }
        for (DWORD waited = 0; waited < kSafetyNet && running(); waited += 50) {
            if (threads() >= 2) return true;
            Sleep(50);
        }
        return false;
    }
    bool running() const { return WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT; }

    // The exit status once the program ends by itself, or -1 if it does not.
    int end() const {
        DWORD status = 0;
        if (WaitForSingleObject(process_.hProcess, kSafetyNet) != WAIT_OBJECT_0) return -1;
        GetExitCodeProcess(process_.hProcess, &status);
        return static_cast<int>(status);
    }

    // Waits for the program's line to be the window's last, while it runs; with times,
    // for that many lines to start with it by then.
    bool shows_last(const std::string& line, size_t times = 1) const {
        for (DWORD waited = 0; waited < kSafetyNet && running(); waited += 50) {
            const Lines shown = screen();
            const auto starting = std::count_if(
                shown.begin(), shown.end(), [&](const std::string& row) { return row.starts_with(line); });
            if (!shown.empty() && shown.back() == line && static_cast<size_t>(starting) >= times) return true;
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
    int threads() const {
        const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
        if (snapshot == INVALID_HANDLE_VALUE) return 0;
        THREADENTRY32 thread{};
        thread.dwSize = sizeof thread;
        int count = 0;
        for (BOOL more = Thread32First(snapshot, &thread); more; more = Thread32Next(snapshot, &thread))
            count += thread.th32OwnerProcessID == process_.dwProcessId;
        CloseHandle(snapshot);
        return count;
    }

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
    ASSERT_TRUE(window.shows_last(kClose)) << "it ended without asking, or never asked";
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
     {"completed!", kClose}},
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
// interface (under Wine, that of LC_ALL), read back from the window; every question
// asked before the lines of a run that it decides, in those words, and answered as a
// player types. The files lie in a folder of the build's, not the system's temporary
// folder, which the window names as such.

// What a row's folders hold: the files a row drops, in the folder of its own; and in
// the system's temporary folder, a file as a ZIP file's view puts it there.
const Bytes kKept = {'k', 'e', 'p', 't'};
void fill_drop_folders(const TempDir& dir, const TempDir& temporary) {
    write_file(dir / "player.d88", player_disk("PLAYER").bytes());
    write_file(dir / "three.d88",
               concat({standard_disk("ALPHA"), player_disk("PLAYER").bytes(), standard_disk("BETA")}));
    std::string diary;
    for (int i = 0; i < 20; ++i) diary += "Dear diary, today I patched my game at last.\r\n";
    write_file(dir / "notes.txt", Bytes(diary.begin(), diary.end()));
    std::filesystem::create_directory(native(dir / "ゲーム"));
    write_file(dir / "ゲーム/プレイヤー.d88", player_disk("PLAYER").bytes());
    write_file(dir / "unused.d88", with_unused_entries_at_end(player_disk("PLAYER").bytes()));
    write_file(dir / "again.d88", player_disk("PLAYER").bytes());
    write_file(dir / "again.NEW.d88", kKept);  // a drop before made it
    std::filesystem::create_directory(native(temporary / "Temp1_game.zip"));
    write_file(temporary / "Temp1_game.zip/player.d88", player_disk("PLAYER").bytes());
}

// A row's file: in its folder, or in the temporary folder where it starts with "%TEMP%/".
constexpr std::string_view kInTemporary = "%TEMP%/";
std::string located(const TempDir& dir, const TempDir& temporary, const std::string& file) {
    return file.starts_with(kInTemporary) ? temporary / file.substr(kInTemporary.size()) : dir / file;
}

// A file of the folder as Explorer hands it over: its whole path, with backslashes.
std::string dropped(const std::string& path) {
    std::string whole = utf8(std::filesystem::absolute(native(path)));
    for (char& c : whole)
        if (c == '/') c = '\\';
    return whole;
}

// The path with ".NEW" before the extension, as the program names its output.
std::string patched_name(const std::string& path) {
    return path.substr(0, path.rfind('.')) + ".NEW" + path.substr(path.rfind('.'));
}

// The library's lines of the files read so far, each with its Japanese text, which
// the window shows in their place for a Japanese player: found by reading each file
// here as a run reads it, and as a repair reads it, with a record handler.
std::map<std::string, std::string>& japanese_lines() {
    static std::map<std::string, std::string> lines;
    return lines;
}

void keep_japanese(const d88_message* m, void*) {
    char text[1024];
    if (format_d88_message(m, "ja", text, sizeof text) >= 0) japanese_lines()[m->line] = text;
}

void learn_japanese_lines(const std::string& file) {
    set_d88_record_handler(keep_japanese, nullptr);
    for (const int flags : {D88_READ_STRICT, D88_READ_LENIENT}) {  // a repair's lines too
        d88_image image{};
        read_d88_image_from_file_flags(&image, file.c_str(), flags);
        free_d88_image(&image, 0);
    }
    set_d88_record_handler(nullptr, nullptr);
}

// What the window says after a run, in the player's words.
struct Said {
    cli::Language language = cli::player_language();
    Lines lines;
    std::string words(const cli::texts::Entry& entry, std::initializer_list<cli::Value> values = {}) const {
        return cli::text(language, entry, values);
    }
    Said& text(const cli::texts::Entry& entry, std::initializer_list<cli::Value> values = {}) {
        lines.push_back(words(entry, values));
        return *this;
    }
    // A question as the window shows it with the answer typed after it, if any.
    Said& asked(const cli::texts::Entry& entry, std::initializer_list<cli::Value> values,
                const std::string& typed) {
        lines.push_back(words(entry, values) + (typed.empty() ? "" : " " + typed));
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
    Lines closed() {
        line("").line(kClose);
        return lines;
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

// The question of a line of the window: the text up to "(Y or N)", or empty.
std::string question_of(const std::string& line) {
    for (const std::string_view end : {"(Y or N)", "（Y または N）"})
        if (const size_t at = line.find(end); at != std::string::npos) return line.substr(0, at + end.size());
    return {};
}

struct DropRow {
    const char* name;
    const char* program;  // MAPMENDER or D88
    std::vector<std::string> files;
    std::vector<std::string> answers;  // typed in turn, each at its question
    const char* writes;                // the first file that the run writes before it waits, or none
    int status;
    Lines (*said)(const std::vector<std::string>& dropped, const Lines& plain);
    void (*check)(const TempDir& dir) = nullptr;  // what the folder holds after the run
};
void PrintTo(const DropRow& row, std::ostream* out) { *out << row.name; }

class ConsoleDrop : public testing::TestWithParam<DropRow> {};

TEST_P(ConsoleDrop, SaysTheOutcomeInThePlayersLanguage) {
    const DropRow& row = GetParam();
    if (!console_windows_here())
        D88_MISSING("this Wine has no display (DISPLAY), so a new console has no window");
    const TempDir dir(utf8(std::filesystem::current_path())), temporary;
    fill_drop_folders(dir, temporary);
    std::vector<std::string> files;
    Lines plain;
    const bool d88 = std::string(row.program) == "D88";
    std::wstring command_line = quoted(d88 ? D88_COMMAND_PATH : MAPMENDER_PATH);
    for (const std::string& file : row.files) {
        files.push_back(dropped(located(dir, temporary, file)));
        command_line += L" " + ::quoted(files.back());
        if (d88) continue;
        const Lines one = plain_lines(files.back());
        plain.insert(plain.end(), one.begin(), one.end());
        std::filesystem::remove(native(patched_name(files.back())));
    }
    if (d88 && !files.empty()) plain = listed(files);
    write_file(dir / "again.NEW.d88", kKept);  // as the run above found it
    const Window window(command_line, dir.path(), "");
    ASSERT_TRUE(window.started()) << "CreateProcessW: " << GetLastError();
    // The program counts its console's processes as it starts; the test, attached to
    // read the window, must not be among them: it waits for the first file written,
    // or, where a row writes none before it waits, until the program has taken the
    // window for its own (a loaded machine's Wine may take many seconds to start it).
    if (row.writes)
        ASSERT_TRUE(written(window, located(dir, temporary, row.writes)));
    else
        ASSERT_TRUE(window.taken()) << "the program never took its window for its own";
    const Lines expected = row.said(files, plain);
    // Each answer typed once its question is the window's last line, put as often as
    // the row puts it by then.
    std::vector<std::string> questions;
    for (const std::string& line : expected)
        if (const std::string question = question_of(line); !question.empty()) questions.push_back(question);
    ASSERT_EQ(questions.size(), row.answers.size()) << testing::PrintToString(expected);
    for (size_t i = 0; i < row.answers.size(); ++i) {
        const auto times =
            static_cast<size_t>(std::count(questions.begin(), questions.begin() + i + 1, questions[i]));
        ASSERT_TRUE(window.shows_last(questions[i], times))
            << "question " << i + 1 << (window.running() ? "" : ", ended") << ": "
            << testing::PrintToString(window.screen());
        window.type(wide(row.answers[i]));
    }
    ASSERT_TRUE(window.shows_last(kClose)) << testing::PrintToString(window.screen());
    const Lines screen = window.screen();
    EXPECT_EQ(screen, expected);
    // The window as the player sees it, for the record.
    for (const std::string& line : screen) std::printf("  | %s\n", line.c_str());
    window.press_enter();
    EXPECT_EQ(window.end(), row.status);
    if (row.check) row.check(dir);
}

// The three-disk file's question, with no line of a run before it.
Said three_disks_asked(const std::string& typed) {
    Said said;
    said.text(cli::entry("outcome-no-map"), {{"number", "1"}, {"index", "1"}});
    return said.asked(cli::entry("console-ask"), {{"number", "2"}}, typed);
}

// The repairable file's question, after what is wrong in the page's words.
Said repair_asked(const std::string& typed) {
    Said said;
    said.text(cli::entry("console-repairable"), {{"faults", said.words(cli::entry("repair-unused"))}});
    return said.asked(cli::entry("console-ask-repair"), {}, typed);
}

// What `d88 repair FILE` and then mapmender write of a file, as the page writes it.
Bytes repaired_and_patched(const TempDir& dir, const std::string& file) {
    const TempDir work;
    const Outcome repair = run_program(D88_COMMAND_PATH, {"repair", dir / file, work / "r.d88"}, work.path());
    EXPECT_EQ(repair.status, 0) << repair.out << repair.err;
    const Outcome patch = run_program(MAPMENDER_PATH, {"r.d88"}, work.path());
    EXPECT_EQ(patch.status, 0) << patch.out;
    return read_file(work / "r.NEW.d88");
}

const char* const kFullWidthY = "\xEF\xBD\x99";  // ｙ, as an input method types it

const DropRow kDrops[] = {
    {"TheSample",
     "MAPMENDER",
     {"player.d88"},
     {},
     "player.NEW.d88",
     0,
     [](const std::vector<std::string>& f, const Lines& plain) {
         return Said{}.these(plain).patched(1, f[0]).closed();
     }},
    // Asked before any line of a run: none of the first disk's ERROR lines is shown.
    {"ThreeDisksThePlayerSecondAnsweredYes",
     "MAPMENDER",
     {"three.d88"},
     {"y"},
     nullptr,
     0,
     [](const std::vector<std::string>& f, const Lines&) {
         return three_disks_asked("y").line("completed!").patched(2, f[0]).closed();
     }},
    {"ThreeDisksThePlayerSecondAnsweredNo",
     "MAPMENDER",
     {"three.d88"},
     {"n"},
     nullptr,
     1,
     [](const std::vector<std::string>&, const Lines&) {
         return three_disks_asked("n").line("").text(cli::entry("console-nothing-written")).closed();
     },
     [](const TempDir& dir) { EXPECT_FALSE(std::filesystem::exists(native(dir / "three.NEW.d88"))); }},
    // Enter alone asks again, and a full-width ｙ is yes.
    {"EnterAskedAgainThenAFullWidthY",
     "MAPMENDER",
     {"three.d88"},
     {"", kFullWidthY},
     nullptr,
     0,
     [](const std::vector<std::string>& f, const Lines&) {
         Said said = three_disks_asked("");
         return said.asked(cli::entry("console-ask"), {{"number", "2"}}, kFullWidthY)
             .line("completed!")
             .patched(2, f[0])
             .closed();
     }},
    {"OtherAnswersAskedAgainThenNo",
     "MAPMENDER",
     {"three.d88"},
     {"yes", "x", ""},
     nullptr,
     1,
     [](const std::vector<std::string>&, const Lines&) {
         Said said = three_disks_asked("yes");
         return said.asked(cli::entry("console-ask"), {{"number", "2"}}, "x")
             .asked(cli::entry("console-ask"), {{"number", "2"}}, "")
             .line("")
             .text(cli::entry("console-nothing-written"))
             .closed();
     },
     [](const TempDir& dir) { EXPECT_FALSE(std::filesystem::exists(native(dir / "three.NEW.d88"))); }},
    // A file that the lenient reading repairs: written as the page writes it after a
    // yes, with the repair's line and mapmender's; nothing after a no.
    {"ARepairableFileAnsweredYes",
     "MAPMENDER",
     {"unused.d88"},
     {"y"},
     nullptr,
     0,
     [](const std::vector<std::string>& f, const Lines&) {
         learn_japanese_lines(f[0]);
         return repair_asked("y")
             .these(
                 {"repair: [PLAYER] table entries 2 to 163 = 0x00000800, the disk's end: read as empty slots",
                  "repair: [PLAYER] 2 tracks, 5 sectors kept"})
             .line("completed!")
             .patched(1, f[0])
             .closed();
     },
     [](const TempDir& dir) {
         EXPECT_EQ(read_file(dir / "unused.NEW.d88"), repaired_and_patched(dir, "unused.d88"));
         EXPECT_EQ(read_file(dir / "unused.d88"), with_unused_entries_at_end(player_disk("PLAYER").bytes()));
     }},
    {"ARepairableFileAnsweredNo",
     "MAPMENDER",
     {"unused.d88"},
     {"n"},
     nullptr,
     1,
     [](const std::vector<std::string>&, const Lines&) {
         return repair_asked("n").line("").text(cli::entry("console-nothing-written")).closed();
     },
     [](const TempDir& dir) { EXPECT_FALSE(std::filesystem::exists(native(dir / "unused.NEW.d88"))); }},
    // A second drop of a file: the file the first made named whole, in the player's words.
    {"ASecondDropAnsweredNo",
     "MAPMENDER",
     {"again.d88"},
     {"n"},
     nullptr,
     1,
     [](const std::vector<std::string>& f, const Lines&) {
         return Said{}
             .asked(cli::entry("console-exists"), {{"path", patched_name(f[0])}}, "n")
             .line("")
             .text(cli::entry("console-aborted"))
             .closed();
     },
     [](const TempDir& dir) { EXPECT_EQ(read_file(dir / "again.NEW.d88"), kKept); }},
    {"ASecondDropAnsweredWithAFullWidthY",
     "MAPMENDER",
     {"again.d88"},
     {kFullWidthY},
     nullptr,
     0,
     [](const std::vector<std::string>& f, const Lines&) {
         return Said{}
             .asked(cli::entry("console-exists"), {{"path", patched_name(f[0])}}, kFullWidthY)
             .line("completed!")
             .patched(1, f[0])
             .closed();
     },
     [](const TempDir& dir) { EXPECT_NE(read_file(dir / "again.NEW.d88"), kKept); }},
    // Dragged out of a ZIP file's view, which puts it in the temporary folder.
    {"AFileInTheTemporaryFolder",
     "MAPMENDER",
     {"%TEMP%/Temp1_game.zip/player.d88"},
     {},
     "%TEMP%/Temp1_game.zip/player.NEW.d88",
     0,
     [](const std::vector<std::string>& f, const Lines& plain) {
         Said said;
         said.these(plain).patched(1, f[0]);
         said.lines.insert(said.lines.end() - 1, said.words(cli::entry("console-temporary")));
         return said.closed();
     }},
    {"ATextFile",
     "MAPMENDER",
     {"notes.txt"},
     {},
     nullptr,
     1,
     [](const std::vector<std::string>&, const Lines& plain) {
         return Said{}
             .these(plain)
             .line("")
             .text(cli::entry("outcome-not-d88"))
             .text(cli::entry("console-not-d88"))
             .closed();
     }},
    {"AJapaneseNameInAJapaneseFolder",
     "MAPMENDER",
     {"ゲーム/プレイヤー.d88"},
     {},
     "ゲーム/プレイヤー.NEW.d88",
     0,
     [](const std::vector<std::string>& f, const Lines& plain) {
         EXPECT_NE(f[0].find("\\ゲーム\\プレイヤー.d88"), std::string::npos) << f[0];
         return Said{}.these(plain).patched(1, f[0]).closed();
     }},
    {"TwoFiles",
     "MAPMENDER",
     {"player.d88", "notes.txt"},
     {},
     "player.NEW.d88",
     1,
     [](const std::vector<std::string>& f, const Lines& plain) {
         Said said;
         said.text(cli::entry("console-file"), {{"number", "1"}, {"count", "2"}, {"path", f[0]}});
         said.these({plain[0]}).patched(1, f[0]).line("");
         said.text(cli::entry("console-file"), {{"number", "2"}, {"count", "2"}, {"path", f[1]}});
         said.these(Lines(plain.begin() + 1, plain.end())).line("");
         return said.text(cli::entry("outcome-not-d88")).text(cli::entry("console-not-d88")).closed();
     }},
    // A double-click with no orv-player.d88 beside the program.
    {"DoubleClickedWithoutTheImage",
     "MAPMENDER",
     {},
     {},
     nullptr,
     1,
     [](const std::vector<std::string>&, const Lines&) {
         learn_japanese_lines("orv-player.d88");  // a file that is not there, as the window's run finds it
         return Said{}
             .these({"open error 'orv-player.d88'"})
             .line("ERROR: read disk image 'orv-player.d88'")
             .line("")
             .text(cli::entry("console-no-default"), {{"file", "orv-player.d88"}})
             .closed();
     }},
    // d88.exe: what is dropped on it listed, and a double-click told what it is.
    {"D88WithTwoImagesDropped",
     "D88",
     {"three.d88", "ゲーム/プレイヤー.d88"},
     {},
     nullptr,
     0,
     [](const std::vector<std::string>&, const Lines& plain) { return Said{}.these(plain).closed(); }},
    {"D88DoubleClicked",
     "D88",
     {},
     {},
     nullptr,
     0,
     [](const std::vector<std::string>&, const Lines&) {
         return Said{}.text(cli::entry("console-d88")).closed();
     }},
};
INSTANTIATE_TEST_SUITE_P(Dropped, ConsoleDrop, testing::ValuesIn(kDrops), RowName{});

}  // namespace
