// The public file-system calls, over the drivers of d88_fs_n88.cpp and
// d88_fs_fat.cpp; and what those share: sectors by place with changes on copies, the
// chain walker, and names.
#include "d88_fs.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <new>

#include "d88_printable.h"
#include "d88_shift_jis.h"

namespace d88::fs {

// ---------------------------------------------------------------------------
// Sectors

Volume::Volume(const d88_disk& disk, int32_t heads, int32_t sectors_per_track, int32_t sector_size,
               int32_t first_record)
    : disk_(&disk),
      heads_(heads),
      sectors_per_track_(sectors_per_track),
      sector_size_(sector_size),
      first_record_(first_record) {}

int32_t Volume::locate(Place place) const {
    if (place.track < 0 || place.track >= D88_MAX_TRACKS || place.index < 0 ||
        place.index >= sectors_per_track_)
        return -1;
    const d88_track& track = disk_->tracks[place.track];
    if (!track.sectors || track.sector_count <= 0) return -1;
    const int64_t record = first_record_ + static_cast<int64_t>(place.index);
    for (int32_t i = 0; i < track.sector_count; ++i)
        if (track.sectors[i].r == record) return i;
    if (track.sector_count != sectors_per_track_) return -1;
    // The index-th by record: the one with index records below it.
    for (int32_t i = 0; i < track.sector_count; ++i) {
        int32_t below = 0;
        for (int32_t k = 0; k < track.sector_count; ++k)
            below += track.sectors[k].r < track.sectors[i].r ||
                     (track.sectors[k].r == track.sectors[i].r && k < i);
        if (below == place.index) return i;
    }
    return -1;
}

const uint8_t* Volume::read(Place place) const {
    const int32_t i = locate(place);
    if (i < 0) return nullptr;
    const auto found = changed_.find(int64_t{place.track} * 65536 + i);
    if (found != changed_.end()) return found->second.data();
    const d88_sector& s = disk_->tracks[place.track].sectors[i];
    return s.data && s.data_size >= sector_size_ ? s.data : nullptr;
}

uint8_t* Volume::change(Place place) {
    const int32_t i = locate(place);
    if (i < 0) return nullptr;
    const int64_t key = int64_t{place.track} * 65536 + i;
    const auto found = changed_.find(key);
    if (found != changed_.end()) return found->second.data();
    const d88_sector& s = disk_->tracks[place.track].sectors[i];
    if (!s.data || s.data_size < sector_size_) return nullptr;
    std::vector<uint8_t>& copy = changed_[key];
    copy.assign(s.data, s.data + sector_size_);
    return copy.data();
}

void Volume::commit(d88_disk& disk) const {
    for (const auto& [key, bytes] : changed_) {
        const d88_sector& s = disk.tracks[key / 65536].sectors[key % 65536];
        std::memcpy(s.data, bytes.data(), bytes.size());
    }
}

Place Volume::logical(int64_t n) const {
    if (n < 0 || n / sectors_per_track_ >= D88_MAX_TRACKS) return {-1, 0};
    return {static_cast<int32_t>(n / sectors_per_track_), static_cast<int32_t>(n % sectors_per_track_)};
}

std::string Volume::id(Place place) const {
    char text[16];
    const int32_t i = locate(place);
    if (i >= 0) {
        const d88_sector& s = disk_->tracks[place.track].sectors[i];
        std::snprintf(text, sizeof text, "%02X/%02X/%02X", s.c, s.h, s.r);
    } else {
        std::snprintf(text, sizeof text, "%02X/%02X/%02X", static_cast<unsigned>(place.track / heads_) & 0xFF,
                      static_cast<unsigned>(place.track % heads_) & 0xFF,
                      static_cast<unsigned>(first_record_ + place.index) & 0xFF);
    }
    return text;
}

// ---------------------------------------------------------------------------
// Chains

Chain walk(const ClusterMap& map, int64_t first) {
    Chain chain;
    if (!map.contains(first)) {
        chain.end = Chain::End::leaves;
        chain.value = static_cast<uint32_t>(first);
        return chain;
    }
    std::vector<bool> seen(static_cast<size_t>(map.end()));
    auto cluster = static_cast<int32_t>(first);
    for (;;) {
        seen[static_cast<size_t>(cluster)] = true;
        chain.clusters.push_back(cluster);
        const Link link = map.link(cluster);
        switch (link.kind) {
            case Link::Kind::last:
                chain.used = link.value;
                return chain;
            case Link::Kind::free:
            case Link::Kind::reserved:
                chain.end = link.kind == Link::Kind::free ? Chain::End::free : Chain::End::reserved;
                chain.at = cluster;
                return chain;
            case Link::Kind::bad:
                chain.end = Chain::End::leaves;
                chain.at = cluster;
                chain.value = link.value;
                return chain;
            case Link::Kind::next:
                if (!map.contains(link.value)) {
                    chain.end = Chain::End::leaves;
                    chain.at = cluster;
                    chain.value = link.value;
                    return chain;
                }
                // Each cluster once: a chain that comes back ends here.
                if (seen[link.value]) {
                    chain.end = Chain::End::loop;
                    chain.at = static_cast<int32_t>(link.value);
                    return chain;
                }
                cluster = static_cast<int32_t>(link.value);
        }
    }
}

std::string chain_fault(const Chain& chain, int32_t end) {
    char text[128];
    switch (chain.end) {
        case Chain::End::last:
            return {};
        case Chain::End::loop:
            std::snprintf(text, sizeof text, "chain meets cluster %d again after %llu cluster%s", chain.at,
                          static_cast<unsigned long long>(chain.clusters.size()),
                          chain.clusters.size() == 1 ? "" : "s");
            break;
        case Chain::End::leaves:
            if (chain.at < 0)
                std::snprintf(text, sizeof text, "first cluster %u is none of the disk's %d", chain.value,
                              end);
            else
                std::snprintf(text, sizeof text, "chain leaves the disk at cluster %d: 0x%X", chain.at,
                              chain.value);
            break;
        case Chain::End::free:
            std::snprintf(text, sizeof text, "chain reaches free cluster %d", chain.at);
            break;
        case Chain::End::reserved:
            std::snprintf(text, sizeof text, "chain reaches reserved cluster %d", chain.at);
            break;
    }
    return text;
}

std::vector<int32_t> free_clusters(const ClusterMap& map, size_t count, bool (*usable)(const void*, int32_t),
                                   const void* context) {
    std::vector<int32_t> found;
    for (int32_t c = map.first(); c < map.end() && found.size() < count; ++c)
        if (map.link(c).kind == Link::Kind::free && usable(context, c)) found.push_back(c);
    return found;
}

int32_t count_free(const ClusterMap& map) {
    int32_t n = 0;
    for (int32_t c = map.first(); c < map.end(); ++c) n += map.link(c).kind == Link::Kind::free;
    return n;
}

std::vector<uint16_t> chain_counts(const ClusterMap& map, std::span<const Chain> chains) {
    std::vector<uint16_t> counts(static_cast<size_t>(map.end()));
    for (const Chain& chain : chains)
        for (const int32_t c : chain.clusters)
            if (counts[static_cast<size_t>(c)] < UINT16_MAX) ++counts[static_cast<size_t>(c)];
    return counts;
}

void check_clusters(const ClusterMap& map, std::span<const Chain> chains, std::span<const std::string> names,
                    const std::function<void(const std::string&)>& say) {
    // The first chain that reaches each cluster owns it; a later one shares it.
    std::vector<int32_t> owner(static_cast<size_t>(map.end()), -1);
    struct Shared {
        size_t chain, other;
        int32_t first, count;
    };
    std::vector<Shared> shared;
    for (size_t i = 0; i < chains.size(); ++i) {
        for (const int32_t c : chains[i].clusters) {
            int32_t& o = owner[static_cast<size_t>(c)];
            if (o < 0) {
                o = static_cast<int32_t>(i);
                continue;
            }
            if (static_cast<size_t>(o) == i) continue;
            auto pair = std::find_if(shared.begin(), shared.end(), [&](const Shared& s) {
                return s.chain == i && s.other == static_cast<size_t>(o);
            });
            if (pair == shared.end())
                shared.push_back({i, static_cast<size_t>(o), c, 1});
            else
                ++pair->count;
        }
    }
    char text[96];
    for (const Shared& s : shared) {
        std::snprintf(text, sizeof text, " shares %d cluster%s with ", s.count, s.count == 1 ? "" : "s");
        std::string line = quoted(names[s.chain]) + text + quoted(names[s.other]);
        std::snprintf(text, sizeof text, ", from %d", s.first);
        say(line + text);
    }
    int32_t lost = 0, first_lost = -1;
    for (int32_t c = map.first(); c < map.end(); ++c) {
        const Link::Kind kind = map.link(c).kind;
        if ((kind == Link::Kind::next || kind == Link::Kind::last || kind == Link::Kind::bad) &&
            owner[static_cast<size_t>(c)] < 0) {
            if (lost++ == 0) first_lost = c;
        }
    }
    if (lost == 1) {
        std::snprintf(text, sizeof text, "lost cluster %d: in use, in no chain", first_lost);
        say(text);
    } else if (lost > 1) {
        std::snprintf(text, sizeof text, "%d lost clusters, from %d: in use, in no chain", lost, first_lost);
        say(text);
    }
}

bool fits(const d88_disk& disk, const Geometry& g, std::span<const int32_t> skipped, const char* name) {
    // A refusal is said where name is given.
    const std::string disk_name = printable_name(disk.name).text;
    for (int32_t t = 0; t < g.cylinders * g.heads; ++t) {
        if (std::find(skipped.begin(), skipped.end(), t) != skipped.end()) continue;
        const d88_track& track = disk.tracks[t];
        if (!track.sectors) {
            if (name)
                say(D88_ERROR_REFUSED, "illegal data: [%s] track %d is missing, which %s has\n",
                    disk_name.c_str(), t, name);
            return false;
        }
        const int32_t size = track.sectors[0].data_size;
        bool same = track.sector_count == g.sectors;
        for (int32_t i = 0; same && i < track.sector_count; ++i)
            same = track.sectors[i].data_size == g.sector_size;
        if (!same) {
            if (name)
                say(D88_ERROR_REFUSED,
                    "illegal data: [%s] track %d holds %d sectors of %d bytes, %s has %d of %d\n",
                    disk_name.c_str(), t, track.sector_count, size, name, g.sectors, g.sector_size);
            return false;
        }
    }
    for (int32_t t = g.cylinders * g.heads; t < D88_MAX_TRACKS; ++t) {
        if (disk.tracks[t].sectors) {
            if (name)
                say(D88_ERROR_REFUSED, "illegal data: [%s] track %d, which %s has not\n", disk_name.c_str(),
                    t, name);
            return false;
        }
    }
    return true;
}

// ---------------------------------------------------------------------------
// Names

bool split_path(const char* path, Path& names) {
    names.clear();
    if (!path) return true;
    std::string name;
    for (const char* p = path;; ++p) {
        if (*p == '/' || *p == '\\' || *p == '\0') {
            if (name == "." || name == "..") return false;
            if (!name.empty()) names.push_back(name);
            name.clear();
            if (*p == '\0') return true;
        } else {
            name += *p;
        }
    }
}

std::string quoted(std::string_view text) {
    std::string out(1, '\'');
    put_printable(text, [&out](const char* bytes, size_t count) { out.append(bytes, count); });
    out += '\'';
    return out;
}

namespace {

char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// A part of a name with its padding blanks taken off.
std::string_view trimmed(const uint8_t* bytes, size_t size) {
    std::string_view part(reinterpret_cast<const char*>(bytes), size);
    const size_t end = part.find_last_not_of(' ');
    return end == std::string_view::npos ? std::string_view() : part.substr(0, end + 1);
}

}  // namespace

bool encode_name(std::string_view utf8, const NameRules& rules, const std::string& where, uint8_t* out) {
    const size_t dot = utf8.rfind('.');
    const std::string_view base = dot == std::string_view::npos ? utf8 : utf8.substr(0, dot);
    const std::string_view extension =
        dot == std::string_view::npos ? std::string_view() : utf8.substr(dot + 1);
    const std::string shown = quoted(utf8);
    if (base.empty()) {
        say(D88_ERROR_REFUSED, "illegal name: %s: %s has no name before its dot\n", where.c_str(),
            shown.c_str());
        return false;
    }
    std::memset(out, ' ', rules.base + rules.extension);
    const struct {
        std::string_view text;
        size_t size;
        uint8_t* to;
        const char* what;
    } parts[] = {{base, rules.base, out, "name"},
                 {extension, rules.extension, out + rules.base, "extension"}};
    for (const auto& part : parts) {
        for (size_t at = 0; at < part.text.size();) {
            const Utf8Char ch = utf8_at(part.text, at);
            if (ch.length == 0) break;  // the encoder says where
            if (is_control(ch.c) ||
                (ch.c < 0x80 && std::strchr(rules.refused, static_cast<int>(ch.c)) && ch.c != 0)) {
                say(D88_ERROR_REFUSED, "illegal name: %s: %s holds U+%04X, which a name may not\n",
                    where.c_str(), shown.c_str(), static_cast<unsigned>(ch.c));
                return false;
            }
            if (ch.c >= 0xE000 && ch.c <= 0xF8FF) {
                say(D88_ERROR_REFUSED, "illegal name: %s: %s holds U+%04X, a private use character\n",
                    where.c_str(), shown.c_str(), static_cast<unsigned>(ch.c));
                return false;
            }
            at += ch.length;
        }
        std::vector<char> bytes(part.text.size() * 2 + 1);
        const shift_jis::Encoding encoding = shift_jis::encode(part.text, bytes);
        if (encoding.fault != shift_jis::Encoding::Fault::none) {
            char why[shift_jis::kFaultSize];
            shift_jis::describe(encoding, part.text, why);
            say(D88_ERROR_REFUSED, "illegal name: %s: %s: %s\n", where.c_str(), shown.c_str(), why);
            return false;
        }
        if (encoding.length > part.size) {
            say(D88_ERROR_REFUSED,
                "illegal name: %s: %s has %llu bytes of %s in Shift-JIS, which holds %llu\n", where.c_str(),
                shown.c_str(), static_cast<unsigned long long>(encoding.length), part.what,
                static_cast<unsigned long long>(part.size));
            return false;
        }
        // Upper case for the single bytes alone: a pair's trail byte may be a letter's.
        for (size_t i = 0; i < encoding.length; ++i) {
            const auto b = static_cast<uint8_t>(bytes[i]);
            part.to[i] = rules.upper_case ? static_cast<uint8_t>(ascii_upper(bytes[i])) : b;
            if (((b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC)) && i + 1 < encoding.length) {
                part.to[i] = b;
                part.to[i + 1] = static_cast<uint8_t>(bytes[i + 1]);
                ++i;
            }
        }
    }
    return true;
}

std::string decode_name(const uint8_t* bytes, const NameRules& rules, bool lower_base, bool lower_extension) {
    std::string base(trimmed(bytes, rules.base)), extension(trimmed(bytes + rules.base, rules.extension));
    if (lower_base) std::transform(base.begin(), base.end(), base.begin(), ascii_lower);
    if (lower_extension) std::transform(extension.begin(), extension.end(), extension.begin(), ascii_lower);
    std::string text = shift_jis::display_name(base);
    if (!extension.empty()) text += "." + shift_jis::display_name(extension);
    return text;
}

bool matches(std::string_view given, const uint8_t* stored, const std::string& decoded,
             const NameRules& rules, bool any_case) {
    if (given == decoded) return true;
    // The name's own bytes, each part padded: one that no stored name can be matches by
    // its text alone.
    const size_t dot = given.rfind('.');
    const shift_jis::Encoded base = shift_jis::encode(given.substr(0, dot));
    const shift_jis::Encoded extension =
        shift_jis::encode(dot == std::string_view::npos ? std::string_view() : given.substr(dot + 1));
    if (!base.error.empty() || !extension.error.empty() || base.bytes.empty() ||
        base.bytes.size() > rules.base || extension.bytes.size() > rules.extension)
        return false;
    std::string bytes = base.bytes;
    bytes.resize(rules.base, ' ');
    bytes += extension.bytes;
    bytes.resize(rules.base + rules.extension, ' ');
    // Case folds single bytes alone: a pair's trail byte may be a letter's.
    for (size_t i = 0; i < bytes.size(); ++i) {
        const auto b = static_cast<uint8_t>(bytes[i]);
        const auto y = static_cast<char>(stored[i]);
        const bool lead = (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
        if (bytes[i] != y && !(any_case && !lead && ascii_upper(bytes[i]) == ascii_upper(y))) return false;
        if (lead && i + 1 < bytes.size()) {
            ++i;
            if (bytes[i] != static_cast<char>(stored[i])) return false;
        }
    }
    return true;
}

// ---------------------------------------------------------------------------
// The file systems

void FileSystem::found(int type, std::string_view evidence) {
    info_.type = type;
    const size_t n = std::min(evidence.size(), sizeof info_.evidence - 1);
    std::memcpy(info_.evidence, evidence.data(), n);
    info_.evidence[n] = '\0';
    where_ = std::string("[") + printable_name(disk_.name).text + "] " + get_d88_fs_type_info(type)->name;
}

void FileSystem::say_fault(const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    say(warning(D88_ERROR_FORMAT), "fault: %s: %s\n", where_.c_str(), text);
}

std::span<const Driver> drivers() {
    static constexpr Driver kDrivers[] = {{open_n88, format_n88},
                                          {open_fat, format_fat},
                                          {open_fbasic, format_fbasic},
                                          {open_hubasic, format_hubasic}};
    return kDrivers;
}

}  // namespace d88::fs

using namespace d88;
using namespace d88::fs;

namespace {

constexpr d88_fs_type_info kTypes[D88_FS_TYPE_COUNT] = {
    {"none", "none", "no file system", 0, 0, 0, -1},
    {"n88-2d", "n88", "N88-BASIC, 2D (PC-8801)", 0, 0, 1, D88_BASIC_N88},
    {"n88-2dd", "n88", "N88-BASIC, 2DD (PC-9801)", 0, 0, 1, D88_BASIC_N88},
    {"n88-2hd", "n88", "N88-BASIC, 2HD (PC-8801, PC-9801)", 0, 0, 1, D88_BASIC_N88},
    {"fat12", "fat12", "MS-DOS FAT12", 1, 1, 0, -1},
    {"f-basic", "f-basic", "F-BASIC, 2D (FM-7, FM-77)", 0, 0, 1, -1},
    {"hu-basic", "hu-basic", "Hu-BASIC, 2D (X1)", 0, 1, 1, -1},
};

// The file system on disk, or null after the line that names what was looked for.
std::unique_ptr<FileSystem> mount(const d88_disk& disk, std::string* evidence = nullptr) {
    std::string why;
    for (const Driver& driver : drivers()) {
        std::string not_there;
        if (auto found = driver.open(disk, not_there)) return found;
        if (!why.empty()) why += "; ";
        why += not_there;
    }
    if (evidence) {
        *evidence = why;
        return nullptr;
    }
    say(D88_ERROR_NOT_FOUND, "no file system: [%s]: %s\n", printable_name(disk.name).text, why.c_str());
    return nullptr;
}

// Runs a call's work, turning a failed allocation into its line.
template <typename Work>
int guarded(Work work) {
    try {
        return work();
    } catch (const std::bad_alloc&) {
        say_memory_exhausted();
        return -1;
    }
}

bool path_of(const char* path, Path& names, const char* function) {
    if (split_path(path, names)) return true;
    say(D88_ERROR_PARAMETER, "%s: illegal parameter\n", function);
    return false;
}

// A change: made on the file system's copies by change, and put in place only
// where it succeeds.
template <typename Change>
int change_disk(d88_disk* disk, const char* path, const char* what, Change change) {
    return guarded([&] {
        std::unique_ptr<FileSystem> fs = mount(*disk);
        if (!fs || !change(*fs)) {
            say_path(outer, what, path ? path : "");
            return -1;
        }
        fs->commit(*disk);
        return 0;
    });
}

}  // namespace

const d88_fs_type_info* get_d88_fs_type_info(int type) {
    if (type < 0 || type >= D88_FS_TYPE_COUNT) return nullptr;
    return &kTypes[type];
}

int detect_d88_fs(const d88_disk* disk, d88_fs_info* info) {
    const Call call;
    if (!disk || !info) {
        say(D88_ERROR_PARAMETER, "detect_d88_fs: illegal parameter\n");
        return -1;
    }
    *info = {};
    return guarded([&] {
        std::string why;
        const std::unique_ptr<FileSystem> fs = mount(*disk, &why);
        if (fs) {
            *info = fs->info();
        } else {
            const size_t n = std::min(why.size(), sizeof info->evidence - 1);
            std::memcpy(info->evidence, why.data(), n);
            info->evidence[n] = '\0';
        }
        return info->type;
    });
}

int list_d88_fs_folder(const d88_disk* disk, const char* folder, d88_fs_entry** entries) {
    const Call call;
    if (entries) *entries = nullptr;
    Path names;
    if (!disk || !entries) {
        say(D88_ERROR_PARAMETER, "list_d88_fs_folder: illegal parameter\n");
        return -1;
    }
    if (!path_of(folder, names, "list_d88_fs_folder")) return -1;
    return guarded([&] {
        std::vector<d88_fs_entry> found;
        const std::unique_ptr<FileSystem> fs = mount(*disk);
        if (!fs || !fs->list(names, found)) {
            say_path(outer, "list folder error", folder && *folder ? folder : "/");
            return -1;
        }
        if (found.empty()) return 0;
        auto* block = static_cast<d88_fs_entry*>(alloc_d88_memory(found.size(), sizeof(d88_fs_entry)));
        if (!block) return -1;
        std::copy(found.begin(), found.end(), block);
        *entries = block;
        return static_cast<int>(found.size());
    });
}

int get_d88_fs_entry(const d88_disk* disk, const char* path, d88_fs_entry* entry) {
    const Call call;
    Path names;
    if (!disk || !entry) {
        say(D88_ERROR_PARAMETER, "get_d88_fs_entry: illegal parameter\n");
        return -1;
    }
    *entry = {};
    if (!path_of(path, names, "get_d88_fs_entry")) return -1;
    return guarded([&] {
        const std::unique_ptr<FileSystem> fs = mount(*disk);
        return fs && fs->find(names, *entry) ? 0 : -1;
    });
}

int read_d88_fs_file(const d88_disk* disk, const char* path, uint8_t** data, int32_t* size) {
    const Call call;
    if (data) *data = nullptr;
    if (size) *size = 0;
    Path names;
    if (!disk || !path || !data || !size) {
        say(D88_ERROR_PARAMETER, "read_d88_fs_file: illegal parameter\n");
        return -1;
    }
    if (!path_of(path, names, "read_d88_fs_file")) return -1;
    return guarded([&] {
        std::vector<uint8_t> bytes;
        const std::unique_ptr<FileSystem> fs = mount(*disk);
        if (!fs || !fs->read(names, bytes)) {
            say_path(outer, "read file error", path);
            return -1;
        }
        if (bytes.empty()) return 0;
        auto* block = static_cast<uint8_t*>(alloc_d88_memory(bytes.size(), 1));
        if (!block) return -1;
        std::memcpy(block, bytes.data(), bytes.size());
        *data = block;
        *size = static_cast<int32_t>(bytes.size());
        return 0;
    });
}

int write_d88_fs_file(d88_disk* disk, const char* path, const uint8_t* data, int32_t size,
                      const d88_fs_write_options* options) {
    const Call call;
    Path names;
    if (!disk || !path || size < 0 || (!data && size > 0)) {
        say(D88_ERROR_PARAMETER, "write_d88_fs_file: illegal parameter\n");
        return -1;
    }
    if (!path_of(path, names, "write_d88_fs_file")) return -1;
    const d88_fs_write_options given = options ? *options : d88_fs_write_options{};
    const std::span<const uint8_t> bytes(data, data ? static_cast<size_t>(size) : 0);
    return change_disk(disk, path, "write file error",
                       [&](FileSystem& fs) { return fs.write(names, bytes, given); });
}

int delete_d88_fs_file(d88_disk* disk, const char* path) {
    const Call call;
    Path names;
    if (!disk || !path) {
        say(D88_ERROR_PARAMETER, "delete_d88_fs_file: illegal parameter\n");
        return -1;
    }
    if (!path_of(path, names, "delete_d88_fs_file")) return -1;
    return change_disk(disk, path, "delete file error", [&](FileSystem& fs) { return fs.remove(names); });
}

int make_d88_fs_folder(d88_disk* disk, const char* path, const d88_fs_time* time) {
    const Call call;
    Path names;
    if (!disk || !path) {
        say(D88_ERROR_PARAMETER, "make_d88_fs_folder: illegal parameter\n");
        return -1;
    }
    if (!path_of(path, names, "make_d88_fs_folder")) return -1;
    const d88_fs_time when = time ? *time : d88_fs_time{};
    return change_disk(disk, path, "make folder error",
                       [&](FileSystem& fs) { return fs.make_folder(names, when); });
}

int format_d88_fs(d88_disk* disk, const char* system, const d88_fs_time* time) {
    const Call call;
    if (!disk || !system) {
        say(D88_ERROR_PARAMETER, "format_d88_fs: illegal parameter\n");
        return -1;
    }
    const d88_fs_time when = time ? *time : d88_fs_time{};
    return guarded([&] {
        for (const Driver& driver : drivers()) {
            const int type = driver.format(*disk, system, when);
            if (type < 0) say(outer, "format error [%s]\n", printable_name(disk->name).text);
            if (type != 0) return type;
        }
        // The names format takes: each family's, where it is not a type's, before its types'.
        std::string names;
        for (int type = 1; type < D88_FS_TYPE_COUNT; ++type) {
            const d88_fs_type_info& t = kTypes[type];
            if (std::strcmp(t.family, t.name) != 0 && std::strcmp(t.family, kTypes[type - 1].family) != 0)
                names += std::string(t.family) + ", ";
            names += t.name;
            if (type + 1 < D88_FS_TYPE_COUNT) names += type + 2 < D88_FS_TYPE_COUNT ? ", " : " or ";
        }
        say(D88_ERROR_PARAMETER, "illegal file system: %s; %s\n", quoted(system).c_str(), names.c_str());
        return -1;
    });
}

int check_d88_fs(const d88_disk* disk) {
    const Call call;
    if (!disk) {
        say(D88_ERROR_PARAMETER, "check_d88_fs: illegal parameter\n");
        return -1;
    }
    return guarded([&] {
        const std::unique_ptr<FileSystem> fs = mount(*disk);
        return fs ? fs->check() : -1;
    });
}
