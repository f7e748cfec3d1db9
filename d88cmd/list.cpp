// list and check: each image read strictly, as a table, a verdict, or one JSON
// document for all.
#include <cstdio>

#include "d88_internal.h"
#include "d88cmd.h"
#include "json.h"

namespace d88cmd {

namespace {

// The library's lines while an image is read, taken for the document.
void collect_line(const char* line, void* context) {
    static_cast<std::vector<std::string>*>(context)->push_back(line);
}

// One image's member of the document: its path, whether it reads and holds disks,
// the library's lines about it, and its disks.
bool json_image(JsonWriter& json, const std::string& path) {
    std::vector<std::string> messages;
    cli::HeldImage image;
    set_d88_message_handler(collect_line, &messages);
    const bool read = d88::read_image_from_source(&image.record, cli::source(path.c_str())) >= 0;
    cli::lines_to_standard_error();
    const bool ok = read && image.record.count > 0;
    json.open(nullptr, '{');
    json.value("path", json_string(path));
    json.value("ok", ok ? "true" : "false");
    json.open("messages", '[');
    for (const std::string& line : messages) json.value(nullptr, json_string(line));
    json.close(']');
    json.open("disks", '[');
    int index = 0;
    for (const d88_disk* disk = image.record.disks; read && disk; disk = disk->next, ++index) {
        int tracks = 0, sectors = 0;
        for (const d88_track& track : disk->tracks) {
            if (!track.sectors) continue;
            ++tracks;
            sectors += track.sector_count;
        }
        char hex[2 * 16 + 1];
        for (int i = 0; i < 16; ++i)
            std::snprintf(hex + 2 * i, 3, "%02X", static_cast<unsigned char>(disk->name[i]));
        json.open(nullptr, '{');
        json.value("index", std::to_string(index));
        json.value("name", json_string(name_of(*disk)));
        json.value("name_bytes", json_string(hex));
        json.open("media", '{');
        json.value("name", json_string(media_name(disk->media_type)));
        json.value("byte", std::to_string(disk->media_type));
        json.close('}');
        json.value("write_protected", disk->write_protect == D88_WRITE_PROTECTED ? "true" : "false");
        json.value("size", std::to_string(disk->disk_size));
        json.value("tracks", std::to_string(tracks));
        json.value("sectors", std::to_string(sectors));
        json.close('}');
    }
    json.close(']');
    json.close('}');
    return ok;
}

// list --json and check --json: one document for all the images, each read once and
// released before the next.
int json_document(const Arguments& args) {
    JsonWriter json;
    int ok = 0;
    json.open(nullptr, '{');
    json.open("images", '[');
    for (const std::string& path : args.words) ok += json_image(json, path) ? 1 : 0;
    json.close(']');
    json.open("counts", '{');
    json.value("images", std::to_string(args.words.size()));
    json.value("ok", std::to_string(ok));
    json.value("invalid", std::to_string(args.words.size() - static_cast<size_t>(ok)));
    json.close('}');
    json.close('}');
    std::printf("%s\n", json.text().c_str());
    return static_cast<size_t>(ok) == args.words.size() ? 0 : kRefused;
}

// One image's table.
bool list_one(const std::string& path) {
    cli::HeldImage image;
    if (!read_image(path, image)) return false;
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

// Each image is read once and released before the next, so that many cost the memory

}  // namespace

// of the largest.
int list(const Arguments& args) {
    if (args.json) return json_document(args);
    const bool many = args.words.size() > 1;
    bool all = true;
    for (size_t i = 0; i < args.words.size(); ++i) {
        if (many) std::printf("%s%s:\n", i > 0 ? "\n" : "", cli::shown(args.words[i]).c_str());
        std::fflush(stdout);  // the header before the lines that say why an image does not read
        all = list_one(args.words[i]) && all;
    }
    return all ? 0 : kRefused;
}

int check(const Arguments& args) {
    if (args.json) return json_document(args);
    int ok = 0, invalid = 0;
    for (const std::string& path : args.words) {
        cli::HeldImage image;
        const int count = d88::read_image_from_source(&image.record, cli::source(path.c_str()));
        if (count == 0) cli::say("ERROR: no disk in %s\n", in_quotes(path).c_str());
        if (count > 0) {
            std::printf("%s: %s, ok\n", cli::shown(path).c_str(), disks(count).c_str());
            ++ok;
        } else {
            std::printf("%s: invalid\n", cli::shown(path).c_str());
            ++invalid;
        }
        std::fflush(stdout);
    }
    if (args.words.size() > 1) std::printf("%zu images: %d ok, %d invalid\n", args.words.size(), ok, invalid);
    return invalid > 0 ? kRefused : 0;
}

}  // namespace d88cmd
