// The checks of a verb's words, and the reading and writing that the verbs share.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <system_error>

#include "d88_programs.h"
#include "d88cmd.h"

namespace d88cmd {

namespace {

// A refused NAME in quotes, as messages show a text, and with each character that a
// terminal does not show on its own (private use, an invisible format character, a
// combining mark) as \u{XXXX}, the number that the library's line gives it.
std::string refused_name(std::string_view text) {
    std::string out(1, '\'');
    for (size_t at = 0; at < text.size();) {
        const d88::Utf8Char ch = d88::utf8_at(text, at);
        const size_t length = ch.length > 0 ? ch.length : 1;
        if (ch.length > 0 && !d88::is_control(ch.c) && !d88::shift_jis::printable(ch.c)) {
            char code[16];
            std::snprintf(code, sizeof code, "\\u{%04X}", static_cast<unsigned>(ch.c));
            out += code;
        } else {
            out += cli::shown(text.substr(at, length));
        }
        at += length;
    }
    return out + '\'';
}

// A UTF-8 path as the file system takes it.
std::filesystem::path path_of(const std::string& utf8) {
    return std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size());
}

}  // namespace

namespace {

// The library's lines while an image is read, taken for a document.
void collect_line(const char* line, void* context) {
    static_cast<std::vector<std::string>*>(context)->push_back(line);
}

}  // namespace

std::vector<std::string> lines_of(const std::function<void()>& read) {
    std::vector<std::string> lines;
    set_d88_message_handler(collect_line, &lines);
    read();
    cli::lines_to_standard_error();
    return lines;
}

std::string in_quotes(const std::string& text) {
    std::string out(1, '\'');
    out += cli::shown(text);
    out += '\'';
    return out;
}

std::string because() { return cli::reason(get_d88_last_os_error()); }

std::string disks(int count) { return std::to_string(count) + (count == 1 ? " disk" : " disks"); }

bool parse_number(const std::string& text, uint32_t max, uint32_t& value) {
    std::string_view digits = text;
    unsigned base = 10;
    if (digits.starts_with("0x") || digits.starts_with("0X")) {
        base = 16;
        digits.remove_prefix(2);
    } else if (digits.size() > 1 && digits[0] == '0') {
        base = 8;
        digits.remove_prefix(1);
    }
    if (digits.empty()) return false;
    uint64_t v = 0;
    for (const char c : digits) {
        unsigned d = base;
        if (c >= '0' && c <= '9') d = static_cast<unsigned>(c - '0');
        if (c >= 'a' && c <= 'f') d = static_cast<unsigned>(c - 'a' + 10);
        if (c >= 'A' && c <= 'F') d = static_cast<unsigned>(c - 'A' + 10);
        if (d >= base) return false;
        v = v * base + d;
        if (v > max) return false;
    }
    value = static_cast<uint32_t>(v);
    return true;
}

bool index_argument(const std::string& text, uint32_t& index) {
    if (parse_number(text, INT32_MAX, index)) return true;
    refuse("illegal INDEX " + in_quotes(text));
    return false;
}

bool name_argument(const std::string& text, d88_disk& disk) {
    if (set_d88_disk_utf8_name(&disk, text.c_str()) == 0) return true;
    cli::say("ERROR: illegal NAME %s\n", refused_name(text).c_str());
    return false;
}

const char* media_name(uint8_t media) {
    const char* name = get_d88_media_name(media);
    return name ? name : "?";
}

std::string name_of(const d88_disk& disk) {
    char name[D88_NAME_TEXT_SIZE];
    return get_d88_disk_utf8_name(&disk, name, sizeof name) < 0 ? std::string() : name;
}

std::string bracketed(const std::string& text) {
    std::string out(1, '[');
    out += text;
    out += ']';
    return out;
}

bool read_image(const std::string& path, cli::HeldImage& image, bool lenient, d88::FileBytes* bytes) {
    const int flags = lenient ? D88_READ_LENIENT : D88_READ_STRICT;
    const d88::Source source = cli::source(path.c_str());
    if ((bytes ? d88::read_image_keeping_bytes(&image.record, source, *bytes, flags)
               : d88::read_image_from_source(&image.record, source, flags)) < 0) {
        cli::say("ERROR: read disk image %s%s\n", in_quotes(path).c_str(), because().c_str());
        return false;
    }
    if (image.record.count == 0) {
        cli::say("ERROR: no disk in %s\n", in_quotes(path).c_str());
        return false;
    }
    return true;
}

void note_what_is_left_out(const d88_image& image, size_t length) {
    int64_t disks_end = 0;
    int index = 0;
    for (const d88_disk* disk = image.disks; disk; disk = disk->next, ++index) {
        disks_end += disk->disk_size;
        // The header, of the short form where an entry names its end, then each track
        // once, however many slots share it.
        const bool short_form = disk->disk_size < D88_HEADER_SIZE ||
                                std::count(std::begin(disk->track_offsets), std::end(disk->track_offsets),
                                           D88_SHORT_HEADER_SIZE) > 0;
        int64_t held = short_form ? D88_SHORT_HEADER_SIZE : D88_HEADER_SIZE;
        for (int slot = 0; slot < D88_MAX_TRACKS; ++slot) {
            const int32_t at = disk->track_offsets[slot];
            if (at == 0 ||
                std::find(disk->track_offsets, disk->track_offsets + slot, at) != disk->track_offsets + slot)
                continue;
            const d88_track& track = disk->tracks[slot];
            for (int32_t i = 0; track.sectors && i < track.sector_count; ++i)
                held += D88_SECTOR_HEADER_SIZE + track.sectors[i].data_size;
        }
        const int64_t padding = disk->disk_size - held;
        if (padding > 0)
            cli::say("note: disk %d [%s]: %lld %s that no track holds not carried over\n", index,
                     name_of(*disk).c_str(), static_cast<long long>(padding),
                     padding == 1 ? "byte" : "bytes");
    }
    const int64_t past = static_cast<int64_t>(length) - disks_end;
    if (past > 0)
        cli::say("note: %lld %s past the last disk's end not carried over\n", static_cast<long long>(past),
                 past == 1 ? "byte" : "bytes");
}

std::string shell_word(const std::string& path) {
    const std::string shown = cli::shown(path);
    const bool plain = !shown.empty() && std::all_of(shown.begin(), shown.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || (c != '\0' && std::strchr("_./:@%+=,-", c));
    });
    const std::string before = shown.size() > 1 && shown[0] == '-' ? "./" : "";  // not an option
    if (plain) return before + shown;
    std::string quoted = before + "'";
    for (const char c : shown) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

d88_disk* disk_at(cli::HeldImage& image, const std::string& path, const std::string& text, uint32_t index) {
    d88_disk* disk = get_d88_disk(&image.record, static_cast<int>(index));
    if (!disk)
        cli::say("ERROR: illegal INDEX %s; %s holds %s\n", in_quotes(text).c_str(), in_quotes(path).c_str(),
                 disks(image.record.count).c_str());
    return disk;
}

int write_unless_an_input(const std::string& out, const std::vector<std::string>& inputs, bool overwrite,
                          const std::function<int(const char*, cli::Output&)>& write) {
    const cli::Target target = cli::target(out.c_str());
    for (const std::string& in : inputs) {
        std::error_code error;
        if (!target.standard_output && !cli::is_dash(in) &&
            std::filesystem::equivalent(path_of(out), path_of(in), error)) {
            cli::say("ERROR: the output is an input too %s\n", in_quotes(out).c_str());
            return kUsage;
        }
    }
    return cli::write_output(target, overwrite, write, true);
}

}  // namespace d88cmd
