// The console layer on POSIX systems: the arguments as the system gives them, and
// signals held with the process's signal mask. No console is a program's own here.
#include <signal.h>
#include <sys/stat.h>

#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "console.h"

namespace cli {

namespace {
sigset_t saved_mask;
}

Program::Program(int, char** argv) {
    for (char** argument = argv; *argument; ++argument) pointers_.push_back(*argument);
    pointers_.push_back(nullptr);
    signal(SIGXFSZ, SIG_IGN);
}

Program::~Program() = default;

bool may_exist(const char* path) {
    struct stat status;
    return stat(path, &status) == 0 || (errno != ENOENT && errno != ENOTDIR && errno != ENAMETOOLONG);
}

void settle_output() {}

Language player_language() { return Language::en; }

bool read_answer(std::string& line) {
    line.clear();
    for (int c; (c = std::getchar()) != EOF;) {
        if (c == '\n') return true;
        if (line.size() < kAnswerKept) line.push_back(static_cast<char>(c));
    }
    return !line.empty();
}

bool in_temporary_folder(const char*) { return false; }

std::string whole_path(const char* path) {
    if (path[0] == '/') return path;
    std::string folder(4096, '\0');
    if (!getcwd(folder.data(), folder.size())) return path;
    folder.resize(folder.find('\0'));
    return folder + (folder.back() == '/' ? "" : "/") + path;
}

HeldSignals::HeldSignals() {
    sigset_t held;
    sigfillset(&held);
    for (int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT}) sigdelset(&held, fault);
    sigprocmask(SIG_BLOCK, &held, &saved_mask);
}

HeldSignals::~HeldSignals() { sigprocmask(SIG_SETMASK, &saved_mask, nullptr); }

}  // namespace cli
