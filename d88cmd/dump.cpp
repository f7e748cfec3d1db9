// dump: the header and the data of one sector, found by its ID.
#include <algorithm>
#include <cstring>

#include "d88cmd.h"

namespace d88cmd {

int dump(const Arguments& args) {
    uint32_t index = 0, id[3] = {};
    if (!index_argument(args.words[1], index)) return kUsage;
    for (size_t i = 0; i < 3; ++i)
        if (!parse_number(args.words[2 + i], 0xFF, id[i]))
            return refuse(std::string("illegal ") + "CHR"[i] + " " + in_quotes(args.words[2 + i]));
    cli::HeldImage image;
    if (!read_image(args.words[0], image, args.lenient)) return kRefused;
    d88_disk* disk = disk_at(image, args.words[0], args.words[1], index);
    if (!disk) return kRefused;
    const d88_sector* s = find_d88_sector_by_id(disk, static_cast<int>(id[0]), static_cast<int>(id[1]),
                                                static_cast<int>(id[2]));
    if (!s) {
        cli::say("ERROR: read sector %02X/%02X/%02X\n", id[0], id[1], id[2]);
        return kRefused;
    }
    std::printf("disk %u [%s], sector %02X/%02X/%02X\n", index, name_of(*disk).c_str(), id[0], id[1], id[2]);
    std::printf(
        "c 0x%02X  h 0x%02X  r 0x%02X  n 0x%02X  sectors %u  density 0x%02X  deleted 0x%02X  "
        "status 0x%02X  reserved %02X %02X %02X %02X %02X  size %d\n",
        s->c, s->h, s->r, s->n, s->sectors_in_track, s->density, s->deleted_mark, s->status, s->reserved[0],
        s->reserved[1], s->reserved[2], s->reserved[3], s->reserved[4], s->data_size);
    for (int at = 0; at < s->data_size; at += 16) {
        char hex[16 * 3 + 2] = "", text[17] = "";
        const int n = std::min(16, s->data_size - at);
        for (int i = 0; i < 16; ++i) {
            char* p = hex + std::strlen(hex);
            if (i == 8) *p++ = ' ';
            if (i < n)
                std::snprintf(p, 4, "%02X ", s->data[at + i]);
            else
                std::snprintf(p, 4, "   ");
        }
        for (int i = 0; i < n; ++i) {
            const unsigned char c = s->data[at + i];
            text[i] = c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '.';
        }
        std::printf("%08X  %s |%s|\n", at, hex, text);
    }
    return 0;
}

}  // namespace d88cmd
