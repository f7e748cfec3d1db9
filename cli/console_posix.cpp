// The console layer on POSIX systems: the arguments as the system gives them, and
// signals held with the process's signal mask.
#include <signal.h>
#include <sys/stat.h>

#include <cerrno>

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

HeldSignals::HeldSignals() {
    sigset_t held;
    sigfillset(&held);
    for (int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT}) sigdelset(&held, fault);
    sigprocmask(SIG_BLOCK, &held, &saved_mask);
}

HeldSignals::~HeldSignals() { sigprocmask(SIG_SETMASK, &saved_mask, nullptr); }

}  // namespace cli
