// File systems of hostile bytes. The first byte picks a layout (N88-BASIC 2D, 2DD and
// 2HD; FAT12 of each geometry); its disk is formatted, and the rest of the input is
// laid over the file system's own sectors from their start (N88-BASIC's system track,
// FAT12's boot sector, FATs, root folder and first clusters), a track dropped or a
// sector cut short where the second byte says. Then every folder is listed, every
// file read and the disk checked: each call ends, and none reads a byte past a
// sector's data, which ASan sees in its exactly sized block. A file written reads
// back as written; a write refused leaves every sector as it was.
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "check.h"
#include "d88.h"
#include "fs_builder.h"
#include "fs_layouts.h"
#include "support.h"

namespace {

// Every sector's data, as one FNV-1a digest: what a refused write must leave as it was.
uint64_t snapshot(const d88_disk* disk) {
    uint64_t digest = 14695981039346656037ULL;
    for (const d88_track& t : disk->tracks)
        for (int32_t i = 0; t.sectors && i < t.sector_count; ++i)
            for (int16_t k = 0; k < t.sectors[i].data_size; ++k)
                digest = (digest ^ t.sectors[i].data[k]) * 1099511628211ULL;
    return digest;
}

// Each layout's disk, formatted once, as the writer lays it out.
const std::vector<uint8_t>& formatted_bytes(size_t layout) {
    static std::vector<uint8_t> cache[std::size(fuzzfs::kLayouts)];
    if (cache[layout].empty()) {
        d88_image image{};
        FUZZ_CHECK(fuzzfs::formatted(fuzzfs::kLayouts[layout], image));
        uint8_t* block = nullptr;
        int32_t size = 0;
        FUZZ_CHECK(write_d88_image_to_buffer(&image, &block, &size) == 0);
        cache[layout].assign(block, block + size);
        free_d88_buffer(block);
        free_d88_image(&image, 0);
    }
    return cache[layout];
}

// Every folder below folder listed and every file read, each folder once by its cluster.
void walk(const d88_disk* disk, const std::string& folder, std::set<int32_t>& seen, int depth) {
    d88_fs_entry* entries = nullptr;
    const int count = list_d88_fs_folder(disk, folder.c_str(), &entries);
    for (int i = 0; i < count; ++i) {
        const d88_fs_entry& e = entries[i];
        FUZZ_CHECK(std::memchr(e.name, '\0', sizeof e.name) != nullptr);
        const std::string path = (folder.empty() ? "" : folder + "/") + e.name;
        if (e.type == D88_FS_ENTRY_FOLDER) {
            if (depth < 8 && seen.insert(e.first_cluster).second) walk(disk, path, seen, depth + 1);
            continue;
        }
        uint8_t* data = nullptr;
        int32_t size = -1;
        if (read_d88_fs_file(disk, path.c_str(), &data, &size) == 0) {
            FUZZ_CHECK(size >= 0 && (size == 0) == (data == nullptr));
            if (e.type == D88_FS_ENTRY_FILE && !(e.flags & D88_FS_DAMAGED)) FUZZ_CHECK(size <= e.size);
        } else {
            FUZZ_CHECK(data == nullptr && size == 0);
        }
        free_d88_buffer(data);
    }
    free_d88_memory(entries);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2 || size > (1u << 20)) return 0;
    const size_t which = data[0] % std::size(fuzzfs::kLayouts);
    const fuzzfs::Layout& l = fuzzfs::kLayouts[which];
    const std::vector<uint8_t>& blank = formatted_bytes(which);
    d88_image image{};
    FUZZ_CHECK(read_d88_image_from_buffer(&image, blank.data(), static_cast<int32_t>(blank.size())) == 1);
    d88_disk* disk = image.disks;
    // The input over the system's sectors, track by track from its first.
    size_t at = 2;
    for (int32_t t = l.first_track; t < D88_MAX_TRACKS && at < size; ++t) {
        d88_track& track = disk->tracks[t];
        for (int32_t i = 0; track.sectors && i < track.sector_count && at < size; ++i) {
            d88_sector& s = track.sectors[i];
            const size_t n = std::min(size - at, static_cast<size_t>(s.data_size));
            std::memcpy(s.data, data + at, n);
            at += n;
        }
    }
    // A track dropped, or a sector's data cut short, of the first tracks of the system.
    const uint8_t edit = data[1];
    d88_track& hit = disk->tracks[l.first_track + (edit >> 4 & 3)];
    if ((edit & 3) == 1 && hit.sectors) {
        d88test::free_sectors(hit.sectors, hit.sector_count);
        hit = {};
    } else if ((edit & 3) == 2 && hit.sectors) {
        d88_sector& s = hit.sectors[(edit >> 2 & 3) % hit.sector_count];
        s.data_size = static_cast<int16_t>(s.data_size / 2);
    }
    d88_fs_info info{};
    const int type = detect_d88_fs(disk, &info);
    FUZZ_CHECK(type >= 0 && type < D88_FS_TYPE_COUNT);
    FUZZ_CHECK(std::memchr(info.evidence, '\0', sizeof info.evidence) != nullptr);
    if (type != D88_FS_NONE) {
        std::set<int32_t> seen;
        walk(disk, "", seen, 0);
        FUZZ_CHECK(check_d88_fs(disk) >= 0);
        // A write: all of it or nothing.
        const uint64_t before = snapshot(disk);
        const std::vector<uint8_t> file(data + 2, data + std::min<size_t>(size, 2 + 3000));
        d88_fs_write_options options{};
        options.replace = edit >> 6 & 1;
        if (write_d88_fs_file(disk, "FUZZ", file.data(), static_cast<int32_t>(file.size()), &options) == 0) {
            uint8_t* back = nullptr;
            int32_t back_size = 0;
            FUZZ_CHECK(read_d88_fs_file(disk, "FUZZ", &back, &back_size) == 0);
            // N88-BASIC and F-BASIC read back to the end of the last sector, its padding 0x00;
            // Hu-BASIC to its size.
            FUZZ_CHECK(static_cast<size_t>(back_size) >= file.size());
            FUZZ_CHECK(file.empty() || std::memcmp(back, file.data(), file.size()) == 0);
            free_d88_buffer(back);
            FUZZ_CHECK(delete_d88_fs_file(disk, "FUZZ") == 0);
        } else {
            FUZZ_CHECK(snapshot(disk) == before);
        }
    }
    free_d88_image(&image, 0);
    return 0;
}
