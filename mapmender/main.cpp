// mapmender: patches the map data of the game's player disk in a D88 image.
#include <cstdio>

#include "console.h"
#include "mapmender.h"

int main(int argc, char** argv) {
    cli::Program program(argc, argv);
    const int status = program.owns_console() ? mapmender::run_dropped(program.argv(), cli::player_language())
                                              : mapmender::run_mapmender(program.argv());
    // Lines that could not be written (a full disk), the version's and the usage's
    // included, never pass for success.
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return status;
    std::fprintf(stderr, "mapmender: cannot write standard output\n");
    return 1;
}
