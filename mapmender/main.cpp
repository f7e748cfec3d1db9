// mapmender: patches the map data of the game's player disk in a D88 image.
#include "console.h"
#include "mapmender.h"

int main(int argc, char** argv) {
    cli::Program program(argc, argv);
    return mapmender::run_mapmender(program.argv());
}
