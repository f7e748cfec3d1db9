// The in-memory model: byte routines, records and their release, lookups, names, and
// the library's version.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "d88.h"
#include "d88_internal.h"
#include "d88_printable.h"
#include "d88_shift_jis.h"

namespace d88 {

void free_sector_array(d88_sector* sectors, int64_t count) {
    for (int64_t i = 0; i < count; ++i) std::free(sectors[i].data);
    std::free(sectors);
}

#ifdef D88_FAULT_INJECTION
namespace {
thread_local long fault_countdown = 0;  // 0: never fail
thread_local long fault_allocations = 0;
}  // namespace

bool injected_failure() {
    ++fault_allocations;
    return fault_countdown > 0 && --fault_countdown == 0;
}
#endif

}  // namespace d88

#ifdef D88_FAULT_INJECTION
// Test hooks, declared by the tests: fail the nth allocation from now (0: none),
// and count the allocations made.
extern "C" void d88_fault_fail_at(long n) {
    d88::fault_countdown = n;
    d88::fault_allocations = 0;
}
extern "C" long d88_fault_allocations(void) { return d88::fault_allocations; }
#endif

using namespace d88;

// ---------------------------------------------------------------------------
// Version and buffers

const char* get_d88_version(void) { return D88_VERSION_STRING; }

int get_d88_version_number(void) { return D88_VERSION_NUMBER; }

void free_d88_buffer(uint8_t* buffer) { free_d88_memory(buffer); }

// ---------------------------------------------------------------------------
// The allocator

void* alloc_d88_memory(size_t count, size_t size) {
    const Call call;
    if (size != 0 && count > SIZE_MAX / size) {  // calloc's own check, made before it is asked
        say_memory_exhausted();
        return nullptr;
    }
    void* block = alloc_zeroed<uint8_t>(count * size);
    if (!block) say_memory_exhausted();
    return block;
}

void free_d88_memory(void* block) { std::free(block); }

// ---------------------------------------------------------------------------
// Byte routines

int d88_read_le16(const uint8_t* p) { return p[0] | p[1] << 8; }

int32_t d88_read_le32(const uint8_t* p) {
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                                static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}

uint8_t* d88_write_le16(uint8_t* p, int v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    return p + 2;
}

uint8_t* d88_write_le32(uint8_t* p, int v) {
    auto u = static_cast<uint32_t>(v);
    p[0] = static_cast<uint8_t>(u);
    p[1] = static_cast<uint8_t>(u >> 8);
    p[2] = static_cast<uint8_t>(u >> 16);
    p[3] = static_cast<uint8_t>(u >> 24);
    return p + 4;
}

// ---------------------------------------------------------------------------
// Records

d88_image* new_d88_image(void) {
    const Call call;
    auto* image = alloc_zeroed<d88_image>(1);
    if (!image) say_memory_exhausted();
    return image;
}

void free_d88_disk(d88_disk* disk, int release) {
    if (!disk) return;
    for (d88_track& track : disk->tracks)
        if (track.sectors) free_sector_array(track.sectors, track.sector_count);
    if (release)
        std::free(disk);
    else
        std::memset(disk, 0, sizeof *disk);
}

void free_d88_image(d88_image* image, int release) {
    if (!image) return;
    while (d88_disk* disk = image->disks) {
        image->disks = disk->next;
        disk->next = nullptr;
        free_d88_disk(disk, 1);
    }
    if (release)
        std::free(image);
    else
        std::memset(image, 0, sizeof *image);
}

int append_d88_disk(d88_image* image, d88_disk* disk) {
    const Call call;
    if (!image || !disk || disk->next) {
        say(D88_ERROR_PARAMETER, "append_d88_disk: illegal parameter\n");
        return -1;
    }
    d88_disk** tail = &image->disks;
    int64_t count = 0;
    for (; *tail; tail = &(*tail)->next, ++count) {
        if (*tail == disk || count == kInt32Max - 1) {  // on the list already, or one too many
            say(D88_ERROR_PARAMETER, "append_d88_disk: illegal parameter\n");
            return -1;
        }
    }
    *tail = disk;
    image->count = static_cast<int32_t>(count + 1);
    return image->count;
}

namespace {

// The number of disks on the list, and whether disk is one of them.
struct ListScan {
    int64_t length = 0;
    bool holds = false;
};

ListScan scan_list(const d88_image& image, const d88_disk* disk) {
    ListScan scan;
    for (const d88_disk* d = image.disks; d; d = d->next, ++scan.length)
        if (d == disk) scan.holds = true;
    return scan;
}

}  // namespace

d88_disk* take_d88_disk(d88_image* image, int index) {
    const Call call;
    if (!image || index < 0) {
        say(D88_ERROR_PARAMETER, "take_d88_disk: illegal parameter\n");
        return nullptr;
    }
    d88_disk** link = &image->disks;
    for (int i = 0; *link && i < index; ++i) link = &(*link)->next;
    d88_disk* const disk = *link;
    if (!disk) {
        say(D88_ERROR_PARAMETER, "take_d88_disk: illegal parameter\n");
        return nullptr;
    }
    *link = disk->next;
    disk->next = nullptr;
    image->count = static_cast<int32_t>(scan_list(*image, nullptr).length);
    return disk;
}

int insert_d88_disk(d88_image* image, int index, d88_disk* disk) {
    const Call call;
    if (!image || !disk || disk->next || index < 0) {
        say(D88_ERROR_PARAMETER, "insert_d88_disk: illegal parameter\n");
        return -1;
    }
    const ListScan scan = scan_list(*image, disk);
    // On the list already, past its end, or one too many for the count.
    if (scan.holds || index > scan.length || scan.length >= kInt32Max) {
        say(D88_ERROR_PARAMETER, "insert_d88_disk: illegal parameter\n");
        return -1;
    }
    d88_disk** link = &image->disks;
    for (int i = 0; i < index; ++i) link = &(*link)->next;
    disk->next = *link;
    *link = disk;
    image->count = static_cast<int32_t>(scan.length + 1);
    return image->count;
}

// ---------------------------------------------------------------------------
// Lookups. Each takes its record as const, as the header declares it for C; the
// pointer handed back is the caller's to use as its record allows.

d88_disk* get_d88_disk(d88_image* image, int index) {
    if (!image || index < 0) return nullptr;
    d88_disk* disk = image->disks;
    for (; disk && index > 0; --index) disk = disk->next;
    return disk;
}

d88_track* find_d88_track(d88_disk* disk, int c, int h) {
    if (!disk) return nullptr;
    for (d88_track& track : disk->tracks)
        if (track.sectors && track.sectors[0].c == c && track.sectors[0].h == h) return &track;
    return nullptr;
}

d88_sector* find_d88_sector(d88_disk* disk, int c, int h, int r) {
    d88_track* track = find_d88_track(disk, c, h);
    if (!track) return nullptr;
    for (int32_t i = 0; i < track->sector_count; ++i)
        if (track->sectors[i].r == r) return &track->sectors[i];
    return nullptr;
}

d88_sector* find_d88_sector_by_id(d88_disk* disk, int c, int h, int r) {
    if (!disk) return nullptr;
    for (d88_track& track : disk->tracks)
        for (int32_t i = 0; track.sectors && i < track.sector_count; ++i) {
            d88_sector& s = track.sectors[i];
            if (s.c == c && s.h == h && s.r == r) return &s;
        }
    return nullptr;
}

const char* get_d88_media_name(int media_type) {
    switch (media_type) {
        case D88_MEDIA_2D:
            return "2D";
        case D88_MEDIA_2DD:
            return "2DD";
        case D88_MEDIA_2HD:
            return "2HD";
        case D88_MEDIA_1D:
            return "1D";
        case D88_MEDIA_1DD:
            return "1DD";
        default:
            return nullptr;
    }
}

// ---------------------------------------------------------------------------
// Names

char* get_d88_disk_name(const d88_disk* disk, char* text) {
    if (!text) return text;
    char* p = text;  // 17 bytes of at most 4 characters each, and the NUL, always fit
    if (disk) {
        put_printable_bytes(std::string_view(disk->name, strnlen(disk->name, sizeof disk->name)),
                            [&p](const char* bytes, size_t count) {
                                std::memcpy(p, bytes, count);
                                p += count;
                            });
    }
    *p = '\0';
    return text;
}

int get_d88_disk_utf8_name(const d88_disk* disk, char* text, int32_t size) {
    const Call call;
    char shown[D88_NAME_TEXT_SIZE];  // 17 bytes of at most kShownPerByte each, and the NUL
    static_assert(sizeof disk->name * shift_jis::kShownPerByte + 1 <= sizeof shown);
    if (!disk || !text || size <= 0) {
        say(D88_ERROR_PARAMETER, "get_d88_disk_utf8_name: illegal parameter\n");
        return -1;
    }
    text[0] = '\0';
    const size_t stored = strnlen(disk->name, sizeof disk->name);
    const size_t length = shift_jis::display_name(std::string_view(disk->name, stored), shown);
    if (length >= static_cast<size_t>(size)) {
        say(D88_ERROR_PARAMETER, "get_d88_disk_utf8_name: illegal parameter\n");
        return -1;
    }
    std::memcpy(text, shown, length + 1);
    return static_cast<int>(length);
}

int set_d88_disk_utf8_name(d88_disk* disk, const char* text) {
    const Call call;
    if (!disk || !text) {
        say(D88_ERROR_PARAMETER, "set_d88_disk_utf8_name: illegal parameter\n");
        return -1;
    }
    constexpr size_t kNameBytes = 16;  // the 17th stays as it is
    char bytes[kNameBytes];
    const std::string_view utf8 = text;
    const shift_jis::Encoding encoding = shift_jis::encode(utf8, bytes);
    // The fault as shift_jis::describe words it, with its values each on its own.
    if (encoding.fault == shift_jis::Encoding::Fault::not_utf8) {
        say(D88_ERROR_REFUSED, "illegal name: not valid UTF-8: byte 0x%02X at offset %llu\n",
            static_cast<unsigned>(static_cast<unsigned char>(utf8[encoding.offset])),
            static_cast<unsigned long long>(encoding.offset));
        return -1;
    }
    if (encoding.fault == shift_jis::Encoding::Fault::no_form) {
        char character[5] = {};  // a character that shows on its own is quoted
        if (shift_jis::printable(encoding.c) && encoding.size < sizeof character) {
            std::memcpy(character, utf8.data() + encoding.offset, encoding.size);
            say(D88_ERROR_REFUSED, "illegal name: U+%04X '%s' has no Shift-JIS form\n",
                static_cast<unsigned>(encoding.c), character);
        } else {
            say(D88_ERROR_REFUSED, "illegal name: U+%04X has no Shift-JIS form\n",
                static_cast<unsigned>(encoding.c));
        }
        return -1;
    }
    // Characters that encode but that no list shows as themselves: controls, which
    // would reach a terminal, and the user-defined ones of the Private Use Area.
    for (size_t at = 0; at < utf8.size();) {
        const Utf8Char ch = utf8_at(utf8, at);
        if (is_control(ch.c)) {
            say(D88_ERROR_REFUSED, "illegal name: U+%04X is a control character\n",
                static_cast<unsigned>(ch.c));
            return -1;
        }
        if (ch.c >= 0xE000 && ch.c <= 0xF8FF) {
            say(D88_ERROR_REFUSED, "illegal name: U+%04X is a private use character\n",
                static_cast<unsigned>(ch.c));
            return -1;
        }
        at += ch.length;
    }
    if (encoding.length > kNameBytes) {
        say(D88_ERROR_REFUSED, "illegal name: %llu bytes in Shift-JIS; a disk name holds %llu\n",
            static_cast<unsigned long long>(encoding.length), static_cast<unsigned long long>(kNameBytes));
        return -1;
    }
    std::memset(disk->name, ' ', kNameBytes);
    std::memcpy(disk->name, bytes, encoding.length);
    return 0;
}
