// mapmender: patches the map data of the game's player disk in a D88 image.
#include "console.h"
#include "mapmender.h"

int main(int argc, char** argv) {
    cli::Program program(argc, argv);
    if (program.owns_console()) return mapmender::run_dropped(program.argv(), cli::player_language());
    return mapmender::run_mapmender(program.argv());
}
