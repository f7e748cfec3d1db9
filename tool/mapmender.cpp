// mapmender: patches the map data of the game's player disk in a D88 image.
//
// One run: read the image, select a disk, patch its map sector in memory, ask
// before replacing an existing output file, write every disk back. Everything is
// reported on standard output; the exit status is 0 only when the file was written.
#include "mapmender.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The run's parts are used only by main; a build without main keeps them quiet.
#ifdef MAPMENDER_NO_MAIN
#define RUN_PART [[maybe_unused]]
#else
#define RUN_PART
#endif

constexpr const char* kDefaultInput = "orv-player.d88";

struct Settings {
    const char* input = kDefaultInput;
    int32_t index = 0;
    const char* output = nullptr;
    bool overwrite = false;
};

bool is(const char* arg, const char* short_form, const char* long_form) {
    return (short_form && std::strcmp(arg, short_form) == 0) || std::strcmp(arg, long_form) == 0;
}

// Reads the command line into settings; an exit status when the run ends here.
RUN_PART int parse_arguments(char** argv, Settings& settings) {
    int positional = 1;
    for (char** arg = argv[0] ? argv + 1 : argv; *arg; ++arg) {
        const char* a = *arg;
        if (a[0] != '-') {
            if (positional == 0) {
                std::printf("ERROR: illegal parameter '%s'\n", a);
                return 1;
            }
            settings.input = a;
            --positional;
        } else if (is(a, "-?", "--help")) {
            usage();
            return 1;
        } else if (is(a, "-i", "--index")) {
            if (!arg[1]) {
                std::printf("ERROR: no image index\n");
                return 1;
            }
            ++arg;
            if (!parse_index(*arg, &settings.index)) {
                std::printf("ERROR: illegal image index '%s'\n", *arg);
                return 1;
            }
        } else if (is(a, "-o", "--output")) {
            if (!arg[1]) {
                std::printf("ERROR: no output filename\n");
                return 1;
            }
            settings.output = *++arg;
        } else if (is(a, nullptr, "--overwrite")) {
            settings.overwrite = true;
        } else {
            std::printf("ERROR: unknown option '%s'\n", a);
            return 1;
        }
    }
    return -1;
}

// A run holds the file's bytes, then the image (one heap block per sector, about the
// file's size in all), then the output block in place of the file's bytes. With
// glibc, grow the heap once by room for the first two and ask for transparent huge
// pages over it: filling it then costs hundreds of page faults instead of tens of
// thousands, and the output block reuses pages already made. Advice only: the run
// is the same wherever the kernel or the C library declines.
RUN_PART void prepare_heap_for(const char* path) {
#if defined(__GLIBC__) && defined(MADV_HUGEPAGE)
    constexpr uintptr_t kHuge = uintptr_t{2} << 20;
    struct stat status;
    if (stat(path, &status) != 0 || status.st_size < 8 * static_cast<off_t>(kHuge) ||
        status.st_size > INT_MAX / 3)
        return;
    const off_t pad = 2 * status.st_size + status.st_size / 8 + 4 * static_cast<off_t>(kHuge);
    mallopt(M_TOP_PAD, static_cast<int>(pad));
    // A request just past the free space at the top of the heap makes it grow by the pad now.
    void* probe = std::malloc(mallinfo2().keepcost + 4096);
    const auto low = (reinterpret_cast<uintptr_t>(probe) + kHuge - 1) & ~(kHuge - 1);
    const auto high = reinterpret_cast<uintptr_t>(sbrk(0));
    if (probe && low < high && high - low <= static_cast<uintptr_t>(pad) + kHuge)
        madvise(reinterpret_cast<void*>(low), high - low, MADV_HUGEPAGE);
    std::free(probe);
#else
    (void)path;
#endif
}

// The run after the argument loop; the caller releases image and derived.
RUN_PART int run(const Settings& settings, d88_image& image, char*& derived) {
    const char* output = settings.output;
    if (!output) {
        derived = make_output_filename(settings.input);
        if (!derived) {
            std::printf("ERROR: can't create output filename\n");
            return 1;
        }
        output = derived;
    }
    prepare_heap_for(settings.input);
    if (read_d88_image_from_file(&image, settings.input) < 0) {
        std::printf("ERROR: read disk image '%s'\n", settings.input);
        return 1;
    }
    d88_disk* disk = get_d88_disk(&image, settings.index);
    if (!disk) {
        std::printf("ERROR: illegal image index '%s':%d\n", settings.input, settings.index);
        return 1;
    }
    if (modify_map_data(disk) < 0) {
        std::printf("ERROR: can't modify map data\n");
        return 1;
    }
    struct stat status;
    if (!settings.overwrite && stat(output, &status) == 0) {
        std::printf("already exists '%s'\n", output);
        if (ask_yes_no("overwrite ?") <= 0) {
            std::printf("aborted!\n");
            return 1;
        }
    }
    if (write_d88_image_to_file(&image, output) < 0) {
        std::printf("ERROR: write disk image '%s'\n", output);
        return 1;
    }
    std::printf("completed!\n");
    return 0;
}

int digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

void usage() {
    std::printf("usage: mapmender [options] [DISK-IMG]\n");
    std::printf("option: -i|--index INDEX            specify index no of disk image\n");
    std::printf("        -o|--output MODIFIED-IMG    write modified disk to specified file\n");
    std::printf("           --overwrite              overwrite file without confirmation\n");
    std::printf("        -?|--help                   print usage\n");
    std::printf("\n");
    std::printf("supported disk image format is *.d88 only\n");
    std::printf("read disk image from '%s' if not specified\n", kDefaultInput);
    std::printf("write modified disk image to filename.NEW.ext if not specified\n");
}

char* make_output_filename(const char* input) {
    const size_t length = std::strlen(input);
    auto* name = static_cast<char*>(std::malloc(length + 5));
    if (!name) {
        std::printf("ERROR: memory exhausted!\n");
        return nullptr;
    }
    // Only a period in the file name itself, after the last '/', starts the extension.
    const char* base = std::strrchr(input, '/');
    base = base ? base + 1 : input;
    const char* period = std::strrchr(base, '.');
    const size_t stem = period ? static_cast<size_t>(period - input) : length;
    std::memcpy(name, input, stem);
    std::memcpy(name + stem, ".NEW", 4);
    std::memcpy(name + stem + 4, input + stem, length - stem + 1);
    return name;
}

int ask_yes_no(const char* question) {
    std::printf("%s (Y or N): ", question);
    std::fflush(stdout);
    for (int c; (c = std::getchar()) != EOF;) {
        if (c == 'y' || c == 'Y') return 1;
        if (c == 'n' || c == 'N') return 0;
    }
    return 0;  // the input ended without an answer
}

int modify_map_data(d88_disk* disk) {
    d88_sector* sector = find_d88_sector(disk, kMapCylinder, kMapHead, kMapRecord);
    // The window must lie within the sector's data, whatever its size code claims.
    if (!sector || sector->n != kMapSizeCode || !sector->data ||
        sector->data_size < kMapWindow + kMapWindowSize) {
        std::printf("ERROR: read sector %02X/%02X/%02X\n", kMapCylinder, kMapHead, kMapRecord);
        return -1;
    }
    uint8_t* window = sector->data + kMapWindow;
    if (std::memcmp(window, map_sector_unpatched, kMapWindowSize) != 0) {
        if (std::memcmp(window, map_sector_patched, kMapWindowSize) == 0)
            std::printf("ERROR: already modified\n");
        else
            std::printf("ERROR: not a player disc or a different version\n");
        return -1;
    }
    constexpr int from = kMapPatch - kMapWindow;
    std::memcpy(sector->data + kMapPatch, map_sector_patched + from, kMapPatchSize);
    return 0;
}

bool parse_index(const char* text, int32_t* index) {
    const char* p = text;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    int base = 10;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && digit_value(p[2]) >= 0) {
        base = 16;
        p += 2;
    } else if (p[0] == '0') {
        base = 8;
    }
    // Accumulate in 64 bits, saturating at 2^32 - 1 as a 32-bit strtoul does.
    const char* digits = p;
    uint64_t value = 0;
    bool saturated = false;
    for (int d; (d = digit_value(*p)) >= 0 && d < base; ++p) {
        value = value * static_cast<unsigned>(base) + static_cast<unsigned>(d);
        if (value > UINT32_MAX) {
            saturated = true;
            value = UINT32_MAX;
        }
    }
    if (p == digits) {  // no number: the conversion ends at the text's first character
        if (*text != '\0') return false;
        *index = 0;
        return true;
    }
    if (*p != '\0') return false;
    auto bits = static_cast<uint32_t>(value);
    if (negative && !saturated) bits = 0u - bits;
    *index = static_cast<int32_t>(bits);
    return true;
}

#ifndef MAPMENDER_NO_MAIN
int main(int, char** argv) {
    Settings settings;
    if (int status = parse_arguments(argv, settings); status >= 0) return status;
    d88_image image{};
    char* derived = nullptr;
    const int status = run(settings, image, derived);
    free_d88_image(&image, 0);
    std::free(derived);
    return status;
}
#endif
