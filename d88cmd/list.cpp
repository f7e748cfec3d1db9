// list and check: each image read strictly, as a table, a verdict, or one JSON
// document for all.
#include <cstdio>
#include <cstring>
#include <functional>

#include "d88_programs.h"
#include "d88cmd.h"
#include "json.h"

namespace d88cmd {

namespace {

// An image as check reads it: strictly, and where that refuses it, leniently from the
// same bytes, so that standard input is read once. The strict reading's lines are
// printed, or taken with take_lines; the lenient one's are taken.
struct Checked {
    cli::HeldImage strict, lenient;
    d88::FileBytes bytes;
    int count = -1;                              // disks, strictly; -1 when refused
    bool repairable = false;                     // refused, and the lenient reading reads a disk
    bool changes = false;                        // repair would write other bytes than the file's
    std::vector<std::string> messages, repairs;  // the strict reading's lines when taken, the lenient one's

    Checked(const std::string& path, bool take_lines) {
        auto read = [&] {
            count = d88::read_image_keeping_bytes(&strict.record, cli::source(path.c_str()), bytes);
        };
        if (take_lines)
            messages = lines_of(read);
        else
            read();
        if (count < 0 && bytes.length > 0)
            repairs = lines_of([&] {
                repairable = read_d88_image_from_buffer_flags(&lenient.record, bytes.block.get(),
                                                              static_cast<int32_t>(bytes.length),
                                                              D88_READ_LENIENT) > 0;
            });
        // What repair writes: the standard layout of the reading, which is the file's
        // bytes again only where the file is in it already (an image that reads
        // strictly, or one that only a media byte of 1D or 1DD keeps from it).
        const d88_image* reading = count > 0 ? &strict.record : repairable ? &lenient.record : nullptr;
        uint8_t* written = nullptr;
        int32_t size = 0;
        if (!reading || write_d88_image_to_buffer(reading, &written, &size) < 0) return;
        changes = static_cast<size_t>(size) != bytes.length ||
                  std::memcmp(written, bytes.block.get(), bytes.length) != 0;
        free_d88_buffer(written);
    }
};

// A media byte of double density over tracks that hold more than a double-density
// track can (6,250 bytes a revolution at 250 kbit/s and 300 rpm): a 2HD geometry
// that the byte misnames, and that an emulator or an HFE file would time as 2D. The
// warning for it, or "".
std::string geometry_warning(const d88_disk& disk, int index) {
    constexpr int64_t kDoubleDensityTrack = 6250;
    if (disk.media_type == D88_MEDIA_2HD) return "";
    int tracks = 0, over = 0, first = -1;
    int64_t first_bytes = 0;
    bool uniform = true;
    const d88_track* model = nullptr;
    for (int slot = 0; slot < D88_MAX_TRACKS; ++slot) {
        const d88_track& track = disk.tracks[slot];
        if (!track.sectors || track.sector_count <= 0) continue;
        ++tracks;
        int64_t bytes = 0;
        for (int32_t i = 0; i < track.sector_count; ++i) {
            bytes += track.sectors[i].data_size;
            uniform = uniform && track.sectors[i].data_size == track.sectors[0].data_size;
        }
        if (!model) model = &track;
        uniform = uniform && track.sector_count == model->sector_count &&
                  track.sectors[0].data_size == model->sectors[0].data_size;
        if (bytes > kDoubleDensityTrack && over++ == 0) {
            first = slot;
            first_bytes = bytes;
        }
    }
    if (over == 0) return "";
    const std::string media = std::string(media_name(disk.media_type));
    char line[256];
    if (uniform && tracks == 1)
        std::snprintf(
            line, sizeof line,
            "warning: disk %d [%s] is media 0x%02X (%s), but its track of %d x %d is a 2HD geometry", index,
            name_of(disk).c_str(), disk.media_type, media.c_str(), model->sector_count,
            model->sectors[0].data_size);
    else if (uniform)
        std::snprintf(line, sizeof line,
                      "warning: disk %d [%s] is media 0x%02X (%s), but its %d tracks of %d x %d "
                      "are a 2HD geometry",
                      index, name_of(disk).c_str(), disk.media_type, media.c_str(), tracks,
                      model->sector_count, model->sectors[0].data_size);
    else
        std::snprintf(line, sizeof line,
                      "warning: disk %d [%s] is media 0x%02X (%s), but track %d holds %lld bytes, "
                      "more than a %s track can: a 2HD geometry",
                      index, name_of(disk).c_str(), disk.media_type, media.c_str(), first,
                      static_cast<long long>(first_bytes), media.c_str());
    return line;
}

// The warnings of the disks that an image's check reads.
std::vector<std::string> geometry_warnings(const d88_image& image) {
    std::vector<std::string> warnings;
    int index = 0;
    for (const d88_disk* disk = image.disks; disk; disk = disk->next, ++index) {
        const std::string warning = geometry_warning(*disk, index);
        if (!warning.empty()) warnings.push_back(warning);
    }
    return warnings;
}

// A disk's members of the document.
void json_disk(JsonWriter& json, const d88_disk& disk, int index) {
    int tracks = 0, sectors = 0;
    for (const d88_track& track : disk.tracks) {
        if (!track.sectors) continue;
        ++tracks;
        sectors += track.sector_count;
    }
    json.value("index", std::to_string(index));
    json.value("name", json_string(name_of(disk)));
    json.value("name_bytes", json_string(hex_bytes(std::string_view(disk.name, 16))));
    json.open("media", '{');
    json.value("name", json_string(media_name(disk.media_type)));
    json.value("byte", std::to_string(disk.media_type));
    json.close('}');
    json.value("write_protected", disk.write_protect == D88_WRITE_PROTECTED ? "true" : "false");
    json.value("size", std::to_string(disk.disk_size));
    json.value("tracks", std::to_string(tracks));
    json.value("sectors", std::to_string(sectors));
    d88_fs_info info{};
    const bool found = detect_d88_fs(&disk, &info) > 0;
    json.value("file_system", found ? json_string(get_d88_fs_type_info(info.type)->name) : "null");
}

void json_lines(JsonWriter& json, const char* key, const std::vector<std::string>& lines) {
    json.open(key, '[');
    for (const std::string& line : lines) json.value(nullptr, json_string(line));
    json.close(']');
}

// The faults of a disk's file system, its check's lines; none where it has none.
std::vector<std::string> faults_of(const d88_disk& disk) {
    d88_fs_info info{};
    if (detect_d88_fs(&disk, &info) <= 0) return {};
    return lines_of([&] { check_d88_fs(&disk); });
}

// One image's member of list's document: its path, whether it reads and holds disks,
// the library's lines about it, and its disks.
bool json_listed(JsonWriter& json, const std::string& path, bool lenient) {
    cli::HeldImage image;
    int count = -1;
    const std::vector<std::string> messages = lines_of([&] {
        count = d88::read_image_from_source(&image.record, cli::source(path.c_str()),
                                            lenient ? D88_READ_LENIENT : D88_READ_STRICT);
    });
    const bool ok = count > 0;
    json.open(nullptr, '{');
    json_path(json, path);
    json.value("ok", ok ? "true" : "false");
    json_lines(json, "messages", messages);
    json.open("disks", '[');
    int index = 0;
    for (const d88_disk* disk = image.record.disks; count >= 0 && disk; disk = disk->next, ++index) {
        json.open(nullptr, '{');
        json_disk(json, *disk, index);
        json.close('}');
    }
    json.close(']');
    json.close('}');
    return ok;
}

// One image's member of check's document: list's, with whether a repair would read it,
// and for each disk whether the strict reading takes it as it stands, the repairs it
// needs and the strict reading's lines about it alone. Where the strict reading
// refuses the image, its disks are the lenient reading's, each read again alone from
// where that reading found it, once strictly and once leniently.
bool json_checked(JsonWriter& json, const std::string& path, int& repairable, int& faulty) {
    Checked image(path, true);
    const bool ok = image.count > 0;
    repairable += image.repairable ? 1 : 0;
    json.open(nullptr, '{');
    json_path(json, path);
    json.value("ok", ok ? "true" : "false");
    json.value("repairable", image.repairable ? "true" : "false");
    json.value("repair_changes", image.changes ? "true" : "false");
    json_lines(json, "messages", image.messages);
    json.open("disks", '[');
    const d88_disk* disk = image.count >= 0 ? image.strict.record.disks : nullptr;
    if (image.repairable) disk = image.lenient.record.disks;
    int64_t at = 0;
    bool any_fault = false;
    for (int index = 0; disk; disk = disk->next, ++index) {
        std::vector<std::string> messages, repairs, faults;
        if (ok) faults = faults_of(*disk);
        any_fault = any_fault || !faults.empty();
        bool disk_ok = true;
        if (image.repairable) {
            const uint8_t* data = image.bytes.block.get() + at;
            const auto left = static_cast<int32_t>(static_cast<int64_t>(image.bytes.length) - at);
            d88_disk alone{};
            messages = lines_of([&] { disk_ok = read_d88_disk_from_buffer(&alone, data, left) == 0; });
            free_d88_disk(&alone, 0);
            repairs =
                lines_of([&] { read_d88_disk_from_buffer_flags(&alone, data, left, D88_READ_LENIENT); });
            free_d88_disk(&alone, 0);
            at += disk->disk_size;  // the bytes the lenient reading found it to take
        }
        const std::string warning = geometry_warning(*disk, index);
        json.open(nullptr, '{');
        json_disk(json, *disk, index);
        json.value("ok", disk_ok && repairs.empty() ? "true" : "false");
        json_lines(json, "repairs", repairs);
        json_lines(json, "messages", messages);
        json_lines(json, "file_system_faults", faults);
        json_lines(json, "warnings",
                   warning.empty() ? std::vector<std::string>{} : std::vector<std::string>{warning});
        json.close('}');
    }
    json.close(']');
    json.close('}');
    faulty += any_fault ? 1 : 0;
    return ok;
}

// list --json and check --json: one document for all the images, each read once and
// released before the next.
int json_document(const Arguments& args, bool check) {
    JsonWriter json;
    int ok = 0, repairable = 0, faulty = 0;
    json.open(nullptr, '{');
    json.open("images", '[');
    for (const std::string& path : args.words)
        ok += (check ? json_checked(json, path, repairable, faulty) : json_listed(json, path, args.lenient))
                  ? 1
                  : 0;
    json.close(']');
    json.open("counts", '{');
    json.value("images", std::to_string(args.words.size()));
    json.value("ok", std::to_string(ok));
    json.value("invalid", std::to_string(args.words.size() - static_cast<size_t>(ok)));
    if (check) json.value("repairable", std::to_string(repairable));
    if (check) json.value("file_system_faults", std::to_string(faulty));
    json.close('}');
    json.close('}');
    std::printf("%s\n", json.text().c_str());
    return static_cast<size_t>(ok) == args.words.size() && faulty == 0 ? 0 : kRefused;
}

// The name check suggests for the repaired image: ".repaired" before the extension
// of the file's name, as in bad.repaired.d88.
std::string repaired_name(const std::string& path) {
    if (cli::is_dash(path)) return "OUT";
    const size_t slash = path.find_last_of("/\\");
    const size_t dot = path.rfind('.');
    const bool extension =
        dot != std::string::npos && dot > 0 && (slash == std::string::npos || dot > slash + 1);
    return extension ? path.substr(0, dot) + ".repaired" + path.substr(dot) : path + ".repaired";
}

// One image's table.
bool list_one(const std::string& path, bool lenient) {
    cli::HeldImage image;
    if (!read_image(path, image, lenient)) return false;
    std::vector<std::vector<std::string>> rows = {
        {"index", "name", "media", "protected", "bytes", "tracks", "sectors"}};
    int index = 0;
    for (const d88_disk* disk = image.record.disks; disk; disk = disk->next, ++index) {
        int tracks = 0, sectors = 0;
        for (const d88_track& track : disk->tracks) {
            if (!track.sectors) continue;
            ++tracks;
            sectors += track.sector_count;
        }
        rows.push_back({std::to_string(index), bracketed(name_of(*disk)), media_name(disk->media_type),
                        disk->write_protect == D88_WRITE_PROTECTED ? "yes" : "no",
                        std::to_string(disk->disk_size), std::to_string(tracks), std::to_string(sectors)});
    }
    print_columns(rows);
    return true;
}

}  // namespace

// Each image is read once and released before the next, so that many cost the memory
// of the largest.
int list(const Arguments& args) {
    if (args.json) return json_document(args, false);
    const bool many = args.words.size() > 1;
    bool all = true;
    for (size_t i = 0; i < args.words.size(); ++i) {
        if (many) std::printf("%s%s:\n", i > 0 ? "\n" : "", cli::shown(args.words[i]).c_str());
        std::fflush(stdout);  // the header before the lines that say why an image does not read
        all = list_one(args.words[i], args.lenient) && all;
    }
    return all ? 0 : kRefused;
}

// A disk whose file system has faults makes its image's verdict say so, with each
// fault under it, the disk's index first.
// An image that the strict reading refuses but the lenient one reads is repairable:
// its verdict says so, with the repairs, each on a line of its own, and the command
// that makes them.
int check(const Arguments& args) {
    if (args.json) return json_document(args, true);
    int ok = 0, invalid = 0, repairable = 0, faulty = 0;
    for (const std::string& path : args.words) {
        const Checked image(path, false);
        if (image.count == 0) cli::say("ERROR: no disk in %s\n", in_quotes(path).c_str());
        std::vector<std::string> faults;
        int index = 0;
        for (const d88_disk* disk = image.count > 0 ? image.strict.record.disks : nullptr; disk;
             disk = disk->next, ++index)
            for (const std::string& line : faults_of(*disk))
                faults.push_back("disk " + std::to_string(index) + ": " + line);
        if (image.count > 0 && !faults.empty()) {
            std::printf("%s: %s, file system faults\n", cli::shown(path).c_str(), disks(image.count).c_str());
            for (const std::string& line : faults) std::printf("  %s\n", line.c_str());
            for (const std::string& line : geometry_warnings(image.strict.record))
                std::printf("  %s\n", line.c_str());
            ++faulty;
        } else if (image.count > 0) {
            std::printf("%s: %s, ok\n", cli::shown(path).c_str(), disks(image.count).c_str());
            for (const std::string& line : geometry_warnings(image.strict.record))
                std::printf("  %s\n", line.c_str());
            ++ok;
        } else if (image.repairable) {
            std::printf("%s: invalid, repairable\n", cli::shown(path).c_str());
            for (const std::string& line : image.repairs) std::printf("  %s\n", line.c_str());
            if (image.changes)
                std::printf("  d88 repair %s %s\n", shell_word(path).c_str(),
                            shell_word(repaired_name(path)).c_str());
            else
                std::printf("  d88 repair writes it unchanged: read it with --lenient\n");
            for (const std::string& line : geometry_warnings(image.lenient.record))
                std::printf("  %s\n", line.c_str());
            ++invalid;
            ++repairable;
        } else {
            std::printf("%s: invalid\n", cli::shown(path).c_str());
            ++invalid;
        }
        std::fflush(stdout);
    }
    if (args.words.size() > 1) {
        std::printf("%zu images: %d ok, %d invalid", args.words.size(), ok, invalid);
        if (repairable > 0) std::printf(" (%d repairable)", repairable);
        if (faulty > 0) std::printf(", %d with file system faults", faulty);
        std::printf("\n");
    }
    return invalid > 0 || faulty > 0 ? kRefused : 0;
}

}  // namespace d88cmd
