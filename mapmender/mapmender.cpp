// mapmender's own parts: the index conversion, the usage text, the output name and
// the map-sector patch.
#include "mapmender.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace mapmender {

namespace {

int digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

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

void usage(std::FILE* lines) {
    std::fprintf(lines, "usage: mapmender [options] [DISK-IMG]\n");
    std::fprintf(lines, "option: -i|--index INDEX            specify index no of disk image\n");
    std::fprintf(lines, "        -o|--output MODIFIED-IMG    write modified disk to specified file\n");
    std::fprintf(lines, "           --overwrite              overwrite file without confirmation\n");
    std::fprintf(lines, "        -?|--help                   print usage\n");
    std::fprintf(lines, "\n");
    std::fprintf(lines, "supported disk image format is *.d88 only\n");
    std::fprintf(lines, "read disk image from '%s' if not specified\n", kDefaultInput);
    std::fprintf(lines, "write modified disk image to filename.NEW.ext if not specified\n");
}

char* make_output_filename(const char* input) {
    const size_t length = std::strlen(input);
    auto* name = static_cast<char*>(std::malloc(length + 5));
    if (!name) {
        std::printf("ERROR: memory exhausted!\n");
        return nullptr;
    }
    // Only a period in the file name itself starts the extension: after the last '/' or
    // '\\', and after a drive prefix such as "C:".
    const char* base = input;
    if (std::isalpha(static_cast<unsigned char>(input[0])) && input[1] == ':') base = input + 2;
    for (const char* p = base; *p; ++p)
        if (*p == '/' || *p == '\\') base = p + 1;
    const char* period = std::strrchr(base, '.');
    const size_t stem = period ? static_cast<size_t>(period - input) : length;
    std::memcpy(name, input, stem);
    std::memcpy(name + stem, ".NEW", 4);
    std::memcpy(name + stem + 4, input + stem, length - stem + 1);
    return name;
}

uint8_t* find_map_window(d88_disk* disk) {
    d88_sector* sector = find_d88_sector(disk, kMapCylinder, kMapHead, kMapRecord);
    // The window must lie within the sector's data, whatever its size code claims.
    if (!sector || sector->n != kMapSizeCode || !sector->data ||
        sector->data_size < kMapWindow + kMapWindowSize)
        return nullptr;
    return sector->data + kMapWindow;
}

int modify_map_data(d88_disk* disk, std::FILE* lines) {
    uint8_t* window = find_map_window(disk);
    if (!window) {
        std::fprintf(lines, "ERROR: read sector %02X/%02X/%02X\n", kMapCylinder, kMapHead, kMapRecord);
        return -1;
    }
    if (std::memcmp(window, map_sector_unpatched, kMapWindowSize) != 0) {
        if (std::memcmp(window, map_sector_patched, kMapWindowSize) == 0)
            std::fprintf(lines, "ERROR: already modified\n");
        else
            std::fprintf(lines, "ERROR: not a player disc or a different version\n");
        return -1;
    }
    constexpr int from = kMapPatch - kMapWindow;
    std::memcpy(window + from, map_sector_patched + from, kMapPatchSize);
    return 0;
}

}  // namespace mapmender
