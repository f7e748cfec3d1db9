// create, import and export: blank disks of the library's types, empty or with a file
// system, and disks to and from raw sector images and HFE files.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>

#include "d88_programs.h"
#include "d88cmd.h"

namespace d88cmd {

namespace {

// What d88 create --list says of a type besides its figures.
const char* type_note(int type) {
    switch (type) {
        case D88_TYPE_2HD9_R10:
            return "records 10 to 18; the first sector is record 1";
        case D88_TYPE_2HD9_H80:
            return "heads 0x80 and 0x81; the first sector is head 0";
        case D88_TYPE_2HD26:
            return "8-inch";
        default:
            return "";
    }
}

// The types with the figures of the disks the library builds for them.
int list_types() {
    std::vector<std::vector<std::string>> rows = {
        {"type", "name", "media", "cylinders", "heads", "sectors", "bytes", "disk size", "raw size", ""}};
    for (int type = 0; type < D88_TYPE_COUNT; ++type) {
        const d88_disk_type_info& t = *get_d88_disk_type_info(type);
        rows.push_back({std::to_string(type), t.name, media_name(static_cast<uint8_t>(t.media_type)),
                        std::to_string(t.cylinders), std::to_string(t.heads),
                        std::to_string(t.sectors_per_track), std::to_string(t.sector_size),
                        std::to_string(t.disk_size), std::to_string(t.raw_size), type_note(type)});
    }
    print_columns(rows);
    return 0;
}

// The TYPE argument, by its short name in any case or its number; -1 after the refusal.
int type_argument(const std::string& text) {
    std::string lower = text;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    for (int type = 0; type < D88_TYPE_COUNT; ++type)
        if (lower == get_d88_disk_type_info(type)->name) return type;
    uint32_t number = 0;
    if (parse_number(text, D88_TYPE_COUNT - 1, number)) return static_cast<int>(number);
    refuse("illegal TYPE " + in_quotes(text) + "; d88 create --list shows them");
    return -1;
}

// The file format of import and export: --format's, else HFE where the file's name
// ends in .hfe (in any case) and raw otherwise; false after the refusal.
bool hfe_format(const Arguments& args, const std::string& file, bool& hfe) {
    if (args.format) {
        const std::string format = args.format;
        if (format != "raw" && format != "hfe") {
            refuse("illegal --format " + in_quotes(format) + "; raw or hfe");
            return false;
        }
        hfe = format == "hfe";
        return true;
    }
    std::string lower = file;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    hfe = lower.size() > 4 && lower.compare(lower.size() - 4, 4, ".hfe") == 0;
    return true;
}

// The HFE options of import (--sides) and export (all of them) into settings; false
// after the refusal.
bool hfe_options(const Arguments& args, d88_hfe_settings& settings) {
    settings = d88_hfe_settings{};
    settings.size = sizeof settings;
    uint32_t value = 0;
    if (args.rpm) {
        if (!parse_number(args.rpm, 0xFFFF, value) || (value != 300 && value != 360)) {
            refuse("illegal --rpm " + in_quotes(args.rpm) + "; 300 or 360");
            return false;
        }
        settings.rpm = static_cast<int32_t>(value);
    }
    if (args.cylinders) {
        if (!parse_number(args.cylinders, 255, value) || value == 0) {
            refuse("illegal --cylinders " + in_quotes(args.cylinders) + "; 1 to 255");
            return false;
        }
        settings.cylinders = static_cast<int32_t>(value);
    }
    if (args.sides) {
        if (!parse_number(args.sides, 2, value) || value == 0) {
            refuse("illegal --sides " + in_quotes(args.sides) + "; 1 or 2");
            return false;
        }
        settings.sides = static_cast<int32_t>(value);
    }
    if (args.interface) {
        const std::string interface = args.interface;
        if (interface != "shugart" && interface != "ibm-pc") {
            refuse("illegal --interface " + in_quotes(interface) + "; shugart or ibm-pc");
            return false;
        }
        settings.interface_mode = interface == "ibm-pc" ? D88_HFE_IBM_PC : D88_HFE_SHUGART;
    }
    settings.double_step = args.double_step ? 1 : 0;
    settings.force = args.force ? 1 : 0;
    return true;
}

// A disk of one side a slot is media 1D or 1DD, which only the lenient reading takes.
void note_one_side(const d88_disk& disk, const std::string& out) {
    if (disk.media_type == D88_MEDIA_1D || disk.media_type == D88_MEDIA_1DD)
        cli::say(
            "note: [%s] is media 0x%02X (%s), a slot a cylinder: %s needs --lenient; with --sides 2 it "
            "would be %s\n",
            name_of(disk).c_str(), disk.media_type, media_name(disk.media_type), in_quotes(out).c_str(),
            disk.media_type == D88_MEDIA_1D ? "2D" : "2DD");
}

int import_hfe(const Arguments& args) {
    if (args.words.size() > 3) return refuse("d88 import of an HFE file takes HFE OUT [NAME]");
    d88_hfe_settings settings;
    if (!hfe_options(args, settings)) return kUsage;
    const std::string& hfe = args.words[0];
    d88_disk named{};  // the name, checked before the file is read
    if (args.words.size() == 3 && !name_argument(args.words[2], named)) return kUsage;
    const HeldDisk disk(d88::read_hfe_from_source(nullptr, cli::source(hfe.c_str()), &settings));
    if (!disk) {
        cli::say("ERROR: read HFE file %s%s\n", in_quotes(hfe).c_str(), because().c_str());
        return kRefused;
    }
    if (args.words.size() == 3) std::memcpy(disk->name, named.name, sizeof named.name);
    const int status = write_unless_an_input(
        args.words[1], {hfe}, args.overwrite,
        [&](const char* path, cli::Output& to) { return d88::write_disk_to_output(disk.get(), path, to); });
    if (status == 0) note_one_side(*disk, args.words[1]);
    return status;
}

// The HFE file is made before any question is asked, so that a disk it cannot hold
// is refused first.
int export_hfe(const Arguments& args, const d88_hfe_settings& settings, const std::string& path,
               uint32_t index, const d88_disk& disk) {
    uint8_t* block = nullptr;
    int32_t size = 0;
    if (write_d88_disk_to_hfe_buffer_settings(&disk, &settings, &block, &size) < 0) {
        const d88::HfeTiming timing = d88::hfe_timing(disk, settings.rpm);
        if (!timing.readable && !settings.force)
            cli::say(
                "ERROR: an HFE file at --rpm %d cannot hold disk %u of %s; --rpm %d fits, or --force "
                "writes it as it is\n",
                timing.rpm, index, in_quotes(path).c_str(), timing.media_rpm);
        else
            cli::say("ERROR: an HFE file cannot hold disk %u of %s\n", index, in_quotes(path).c_str());
        return kRefused;
    }
    const std::unique_ptr<uint8_t, void (*)(uint8_t*)> held(block, free_d88_buffer);
    return write_unless_an_input(
        args.words[2], {path}, args.overwrite, [&](const char* out, cli::Output& to) {
            return d88::write_bytes_to_output({block, static_cast<size_t>(size)}, out, to);
        });
}

}  // namespace

int create(const Arguments& args) {
    if (args.list) return args.words.empty() ? list_types() : refuse("--list takes no other arguments");
    if (args.words.size() < 2 || args.words.size() > 3) return refuse("d88 create takes TYPE OUT [NAME]");
    const int type = type_argument(args.words[0]);
    if (type < 0) return kUsage;
    if (args.fs && !fs_name_argument(args.fs, "--fs")) return kUsage;
    const HeldDisk disk(create_d88_disk(nullptr, type));
    if (!disk) return kRefused;
    if (args.words.size() == 3 && !name_argument(args.words[2], *disk)) return kUsage;
    if (args.fs && format_disk(*disk, args.fs) < 0) {
        cli::say("ERROR: a disk of type %s cannot hold %s\n", get_d88_disk_type_info(type)->name,
                 in_quotes(args.fs).c_str());
        return kRefused;
    }
    return write_unless_an_input(args.words[1], {}, args.overwrite, [&](const char* path, cli::Output& to) {
        return d88::write_disk_to_output(disk.get(), path, to);
    });
}

int import(const Arguments& args) {
    bool hfe = false;
    if (!hfe_format(args, args.words[0], hfe)) return kUsage;
    if (hfe) return import_hfe(args);
    if (args.sides) return refuse("--sides is for an HFE file");
    if (args.words.size() < 3) return refuse("wrong number of arguments for d88 import");
    const std::string& raw = args.words[1];
    const int type = type_argument(args.words[0]);
    if (type < 0) return kUsage;
    d88_disk named{};  // the name, checked before the raw image is read
    if (args.words.size() == 4 && !name_argument(args.words[3], named)) return kUsage;
    const HeldDisk disk(d88::read_raw_from_source(nullptr, type, cli::source(raw.c_str())));
    if (!disk) {
        cli::say("ERROR: read raw image %s%s\n", in_quotes(raw).c_str(), because().c_str());
        return kRefused;
    }
    if (args.words.size() == 4) std::memcpy(disk->name, named.name, sizeof named.name);
    return write_unless_an_input(
        args.words[2], {raw}, args.overwrite,
        [&](const char* path, cli::Output& to) { return d88::write_disk_to_output(disk.get(), path, to); });
}

int export_raw(const Arguments& args) {
    const std::string& path = args.words[0];
    bool hfe = false;
    if (!hfe_format(args, args.words[2], hfe)) return kUsage;
    if (!hfe &&
        (args.rpm || args.cylinders || args.double_step || args.sides || args.interface || args.force))
        return refuse(
            "--rpm, --double-step, --cylinders, --sides, --interface and --force are for an HFE file");
    d88_hfe_settings settings;
    if (hfe && !hfe_options(args, settings)) return kUsage;
    uint32_t index = 0;
    if (!index_argument(args.words[1], index)) return kUsage;
    cli::HeldImage image;
    if (!read_image(path, image, args.lenient)) return kRefused;
    const d88_disk* disk = disk_at(image, path, args.words[1], index);
    if (!disk) return kRefused;
    if (hfe) return export_hfe(args, settings, path, index, *disk);
    // Refused, at the first place that shows why, before any question is asked.
    if (get_d88_disk_raw_size(disk) < 0) {
        cli::say("ERROR: a raw image cannot hold disk %u of %s\n", index, in_quotes(path).c_str());
        return kRefused;
    }
    return write_unless_an_input(
        args.words[2], {path}, args.overwrite,
        [&](const char* path, cli::Output& to) { return d88::write_raw_to_output(disk, path, to); });
}
}  // namespace d88cmd
