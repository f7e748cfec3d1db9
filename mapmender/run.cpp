// mapmender's run: the command line, then read the image, select a disk, patch its
// map sector in memory, ask before replacing an existing output file, write every
// disk back. Everything is reported on standard output, except where the command line
// names standard output as the output anywhere: then every line of the run goes to
// standard error, those of the argument loop included, so that the image's bytes
// come alone. The exit status is 0 only when the file was written.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "cli.h"
#include "d88_programs.h"
#include "mapmender.h"
#include "version.h"

namespace mapmender {

namespace {

struct Settings {
    const char* input = kDefaultInput;
    int32_t index = 0;
    const char* output = nullptr;
    bool overwrite = false;
};

bool is(const char* arg, const char* short_form, const char* long_form) {
    return (short_form && std::strcmp(arg, short_form) == 0) || std::strcmp(arg, long_form) == 0;
}

// Whether any -o of the command line names standard output, read as the argument
// loop reads the words, so that its lines too can go to standard error.
bool names_standard_output(char** argv) {
    bool options = true;
    for (char** arg = argv[0] ? argv + 1 : argv; *arg; ++arg) {
        const char* a = *arg;
        if (!options) continue;
        if (std::strcmp(a, "--") == 0) {
            options = false;
        } else if (is(a, "-i", "--index") && arg[1]) {
            ++arg;
        } else if (is(a, "-o", "--output") && arg[1]) {
            if (cli::target(*++arg).standard_output) return true;
        }
    }
    return false;
}

// Reads the command line into settings; an exit status when the run ends here.
int parse_arguments(char** argv, Settings& settings) {
    int positional = 1;
    bool options = true;  // until "--", after which every argument is a file
    for (char** arg = argv[0] ? argv + 1 : argv; *arg; ++arg) {
        const char* a = *arg;
        if (options && std::strcmp(a, "--") == 0) {
            options = false;
        } else if (!options || a[0] != '-' || cli::is_dash(a)) {
            if (positional == 0) {
                cli::say("ERROR: illegal parameter '%s'\n", cli::shown(a).c_str());
                return 1;
            }
            settings.input = a;
            --positional;
        } else if (is(a, "-?", "--help")) {
            usage(cli::lines());
            return 1;
        } else if (is(a, "-i", "--index")) {
            if (!arg[1]) {
                cli::say("ERROR: no image index\n");
                return 1;
            }
            ++arg;
            if (!parse_index(*arg, &settings.index)) {
                cli::say("ERROR: illegal image index '%s'\n", cli::shown(*arg).c_str());
                return 1;
            }
        } else if (is(a, "-o", "--output")) {
            if (!arg[1]) {
                cli::say("ERROR: no output filename\n");
                return 1;
            }
            settings.output = *++arg;
        } else if (is(a, nullptr, "--overwrite")) {
            settings.overwrite = true;
        } else if (is(a, nullptr, "--version")) {
            cli::say("mapmender %s\n", MAPMENDER_VERSION);
            return 0;
        } else {
            cli::say("ERROR: unknown option '%s'\n", cli::shown(a).c_str());
            return 1;
        }
    }
    return -1;
}

struct Free {
    void operator()(char* p) const { std::free(p); }
};

// The run after the argument loop: the exit status. The image is released before
// the derived name, on every path.
int run(const Settings& settings) {
    std::unique_ptr<char, Free> derived;
    const char* output = settings.output;
    if (!output) {
        if (cli::is_dash(settings.input)) {  // standard input has no name to derive one from
            std::printf("ERROR: no output filename for standard input; give -o\n");
            return 1;
        }
        derived.reset(make_output_filename(settings.input));
        if (!derived) {
            std::printf("ERROR: can't create output filename\n");
            return 1;
        }
        output = derived.get();
    }
    const cli::Target target = cli::target(output);
    if (target.standard_output && cli::lines() != stderr) cli::lines_to_standard_error();
    cli::HeldImage image;
    if (d88::read_image_from_source(&image.record, cli::source(settings.input)) < 0) {
        cli::say("ERROR: read disk image '%s'\n", cli::shown(settings.input).c_str());
        return 1;
    }
    d88_disk* disk = get_d88_disk(&image.record, settings.index);
    if (!disk) {
        cli::say("ERROR: illegal image index '%s':%d\n", cli::shown(settings.input).c_str(), settings.index);
        return 1;
    }
    if (modify_map_data(disk, cli::lines()) < 0) {
        cli::say("ERROR: can't modify map data\n");
        return 1;
    }
    return cli::write_output(target, settings.overwrite, [&](const char* path, cli::Output& out) {
        return d88::write_image_to_output(&image.record, path, out);
    });
}

}  // namespace

int run_mapmender(char** argv) {
    struct LinesBack {  // for the page, whose process outlives the run
        ~LinesBack() {
            if (cli::lines() == stderr) cli::lines_to_standard_output();
        }
    } lines_back;
    if (names_standard_output(argv)) cli::lines_to_standard_error();
    Settings settings;
    if (int status = parse_arguments(argv, settings); status >= 0) return status;
    return run(settings);
}

}  // namespace mapmender
