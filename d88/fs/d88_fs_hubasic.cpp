// Hu-BASIC's file system on 2D disks (d88_fs_hubasic.h): found by a FAT whose system
// clusters are taken and whose every entry is one Hu-BASIC writes; one FAT, one
// folder. A file is written on a run of clusters, as a boot program must be.
#include <algorithm>
#include <cstring>

#include "d88_fs.h"
#include "d88_fs_hubasic.h"

namespace d88::fs {

namespace {

using namespace hubasic;

constexpr NameRules kNames{kNameBytes, kExtensionBytes, false, ":\""};
constexpr size_t kMaxSize = 0xFFFF;  // the entry's two bytes

const Layout& kLayout = k2D;

class Map final : public ClusterMap {
  public:
    explicit Map(const uint8_t* fat)
        : ClusterMap(0, kLayout.clusters), bytes_(fat, fat + kLayout.sector_size) {}

    Link link(int32_t cluster) const override {
        if (cluster < kLayout.reserved) return {Link::Kind::reserved, 0};
        const uint8_t v = bytes_[static_cast<size_t>(cluster)];
        if (v == kFree) return {Link::Kind::free, 0};
        if (v >= kLast && v - kLast < kLayout.records_per_cluster)
            return {Link::Kind::last, static_cast<uint32_t>(v - kLast + 1)};
        if (v < end()) return {Link::Kind::next, v};
        return {Link::Kind::bad, v};
    }

    void set(int32_t cluster, Link link) override {
        uint8_t& v = bytes_[static_cast<size_t>(cluster)];
        switch (link.kind) {
            case Link::Kind::next:
                v = static_cast<uint8_t>(link.value);
                break;
            case Link::Kind::last:
                v = static_cast<uint8_t>(kLast + link.value - 1);
                break;
            case Link::Kind::free:
                v = kFree;
                break;
            case Link::Kind::reserved:
            case Link::Kind::bad:
                v = kLast + 15;
                break;
        }
    }

    const std::vector<uint8_t>& bytes() const { return bytes_; }

  private:
    std::vector<uint8_t> bytes_;
};

// Whether a FAT sector can be Hu-BASIC's: the system's clusters taken, and at most an
// eighth of the others' entries naming nothing, so that a chain gone astray is found
// and named.
bool plausible(const uint8_t* fat) {
    for (int32_t c = 0; c < kLayout.reserved; ++c)
        if (fat[c] == kFree) return false;
    const Map map(fat);
    int32_t bad = 0;
    for (int32_t c = kLayout.reserved; c < kLayout.clusters; ++c) bad += map.link(c).kind == Link::Kind::bad;
    return bad <= (kLayout.clusters - kLayout.reserved) / 8;
}

constexpr Place record_place(int32_t record) {
    return {record_track(kLayout, record), record_index(kLayout, record)};
}
constexpr Place fat_place() { return record_place(kLayout.fat_record); }
constexpr Place directory_place(int32_t n) { return record_place(kLayout.directory_record + n); }

uint32_t word(const uint8_t* p) { return static_cast<uint32_t>(p[0] | p[1] << 8); }
void put_word(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v & 0xFF);
    p[1] = static_cast<uint8_t>(v >> 8 & 0xFF);
}

int32_t from_bcd(uint8_t b) { return (b >> 4) * 10 + (b & 0x0F); }
uint8_t to_bcd(int32_t v) { return static_cast<uint8_t>((v / 10 % 10) << 4 | v % 10); }

class HuBasic final : public FileSystem {
  public:
    explicit HuBasic(const d88_disk& disk)
        : FileSystem(disk),
          volume_(disk, kLayout.heads, kLayout.sectors, kLayout.sector_size),
          map_(volume_.read(fat_place())) {
        char evidence[D88_FS_EVIDENCE_SIZE];
        std::snprintf(evidence, sizeof evidence,
                      "FAT at %s with clusters 0 and 1 taken, directory at %s: %d clusters of %d bytes",
                      volume_.id(fat_place()).c_str(), volume_.id(directory_place(0)).c_str(),
                      kLayout.clusters - kLayout.reserved, kLayout.cluster_size());
        found(D88_FS_HUBASIC, evidence);
        info_.sector_size = kLayout.sector_size;
        info_.cluster_size = kLayout.cluster_size();
        info_.fat_copies = 1;
        info_.root_entries = entry_count();
        for (int32_t c = 0; c < kLayout.clusters; ++c) {
            const Link::Kind kind = map_.link(c).kind;
            info_.clusters += kind != Link::Kind::reserved;
            info_.free_clusters += kind == Link::Kind::free;
        }
        info_.free_bytes = int64_t{info_.free_clusters} * kLayout.cluster_size();
    }

    bool list(const Path& folder, std::vector<d88_fs_entry>& entries) override {
        if (!folder.empty()) return no_folders(folder);
        each_entry([&](int32_t, const uint8_t* e) { entries.push_back(entry_of(e)); });
        return true;
    }

    bool find(const Path& path, d88_fs_entry& entry) override {
        const uint8_t* e = path.empty() ? nullptr : lookup(joined(path));
        if (!e) return not_found(path);
        entry = entry_of(e);
        return true;
    }

    bool read(const Path& path, std::vector<uint8_t>& bytes) override {
        const uint8_t* e = path.empty() ? nullptr : lookup(joined(path));
        if (!e) return not_found(path);
        const std::string name = quoted(decode_name(e + entry::name, kNames));
        const Chain chain = walk(map_, word(e + entry::cluster));
        if (!chain.ok()) {
            say(D88_ERROR_FORMAT, "illegal data: %s: %s %s\n", where().c_str(), name.c_str(),
                chain_fault(chain, kLayout.clusters).c_str());
            return false;
        }
        Place missing{-1, 0};
        sectors(chain, [&](Place place, const uint8_t* data) {
            if (!data) {
                missing = place;
                return false;
            }
            bytes.insert(bytes.end(), data, data + kLayout.sector_size);
            return true;
        });
        if (missing.track >= 0) {
            say(D88_ERROR_FORMAT, "illegal data: %s: %s sector %s is missing\n", where().c_str(),
                name.c_str(), volume_.id(missing).c_str());
            return false;
        }
        const uint32_t size = word(e + entry::size);
        if (size > bytes.size()) {
            say(D88_ERROR_FORMAT, "illegal data: %s: %s %s\n", where().c_str(), name.c_str(),
                beyond(size, bytes.size()).c_str());
            return false;
        }
        bytes.resize(size);
        return true;
    }

    bool write(const Path& path, std::span<const uint8_t> data,
               const d88_fs_write_options& options) override {
        if (path.size() != 1) return no_folders(path);
        uint8_t name[kNameBytes + kExtensionBytes];
        if (!encode_name(path[0], kNames, where(), name)) return false;
        if (!options_kept(options)) return false;
        const std::string shown = quoted(decode_name(name, kNames));
        if (data.size() > kMaxSize) {
            say(D88_ERROR_REFUSED, "illegal data: %s: %s has %llu bytes; an entry's size holds %llu\n",
                where().c_str(), shown.c_str(), static_cast<unsigned long long>(data.size()),
                static_cast<unsigned long long>(kMaxSize));
            return false;
        }
        const int64_t size = kLayout.sector_size;
        const int64_t records = std::max<int64_t>(1, (static_cast<int64_t>(data.size()) + size - 1) / size);
        const int64_t rpc = kLayout.records_per_cluster;
        const int32_t needed = static_cast<int32_t>((records + rpc - 1) / rpc);

        int32_t slot = find_slot(name);
        if (slot >= 0 && !options.replace) {
            say(D88_ERROR_EXISTS, "exists: %s: %s\n", where().c_str(), shown.c_str());
            return false;
        }
        if (slot >= 0) release(slot);
        const int32_t first = free_run(needed);
        if (first < 0) {
            say(D88_ERROR_FULL,
                "full: %s: %s needs %d cluster%s in a row, %d are free, %d of them in a row\n",
                where().c_str(), shown.c_str(), needed, needed == 1 ? "" : "s", count_usable(),
                longest_run());
            return false;
        }
        if (slot < 0) slot = free_slot();
        if (slot < 0) {
            say(D88_ERROR_FULL, "full: %s: the directory's %d entries are taken\n", where().c_str(),
                entry_count());
            return false;
        }
        // A slot never used ends the directory: the one after it must end it still.
        if (entry_at(slot)[0] == kEnd && slot + 1 < entry_count() && entry_at(slot + 1) &&
            entry_at(slot + 1)[0] != kEnd)
            entry_for_change(slot + 1)[0] = kEnd;
        size_t at = 0;
        for (int32_t k = 0; k < needed; ++k) {
            const int32_t cluster = first + k;
            const bool last = k + 1 == needed;
            const int64_t used = last ? records - int64_t{k} * rpc : rpc;
            for (int64_t j = 0; j < used; ++j) {
                uint8_t* sector = volume_.change(cluster_place(cluster, static_cast<int32_t>(j)));
                const size_t n = std::min(data.size() - at, static_cast<size_t>(size));
                std::memset(sector, 0x00, static_cast<size_t>(size));
                if (n > 0) std::memcpy(sector, data.data() + at, n);
                at += n;
            }
            map_.set(cluster, last ? Link{Link::Kind::last, static_cast<uint32_t>(used)}
                                   : Link{Link::Kind::next, static_cast<uint32_t>(cluster + 1)});
        }
        uint8_t* e = entry_for_change(slot);
        std::memset(e, 0x00, kEntrySize);
        e[entry::attribute] = attribute_of(options);
        std::memcpy(e + entry::name, name, sizeof name);
        e[entry::password] = kBlankPassword;
        put_word(e + entry::size, static_cast<uint32_t>(data.size()));
        const d88_fs_time& t = options.time;
        if (t.year != 0) {
            const int32_t fields[] = {t.year % 100, t.month, t.day, t.hour, t.minute, t.second};
            for (size_t k = 0; k < 6; ++k) e[entry::date + k] = to_bcd(fields[k]);
        }
        put_word(e + entry::cluster, static_cast<uint32_t>(first));
        return store_fat();
    }

    bool remove(const Path& path) override {
        const uint8_t* e = path.empty() ? nullptr : lookup(joined(path));
        if (!e) return not_found(path);
        const int32_t slot = slot_of(e);
        release(slot);
        entry_for_change(slot)[entry::attribute] = kDeleted;
        return store_fat();
    }

    bool make_folder(const Path& path, const d88_fs_time&) override {
        say(D88_ERROR_REFUSED, "illegal request: %s: %s: it has no folders\n", where().c_str(),
            quoted(joined(path)).c_str());
        return false;
    }

    int check() override {
        int faults = 0;
        auto fault = [&](const std::string& text) {
            say_fault("%s", text.c_str());
            ++faults;
        };
        for (int32_t n = 0; n < kLayout.directory_records; ++n)
            if (!volume_.read(directory_place(n)))
                fault("directory sector " + volume_.id(directory_place(n)) + " is missing");
        std::vector<Chain> chains;
        std::vector<std::string> names;
        each_entry([&](int32_t, const uint8_t* e) {
            const std::string name = decode_name(e + entry::name, kNames);
            Chain chain = walk(map_, word(e + entry::cluster));
            if (!chain.ok()) fault(quoted(name) + " " + chain_fault(chain, kLayout.clusters));
            int32_t missing = 0;
            Place first{};
            sectors(chain, [&](Place place, const uint8_t* data) {
                if (!data && missing++ == 0) first = place;
                return true;
            });
            if (missing == 1) fault(quoted(name) + " sector " + volume_.id(first) + " is missing");
            if (missing > 1)
                fault(quoted(name) + " " + std::to_string(missing) + " sectors are missing, from " +
                      volume_.id(first));
            if (chain.ok() && word(e + entry::size) > held(chain))
                fault(quoted(name) + " " + beyond(word(e + entry::size), held(chain)));
            chains.push_back(std::move(chain));
            names.push_back(name);
        });
        check_clusters(map_, chains, names, fault);
        return faults;
    }

    void commit(d88_disk& disk) const override { volume_.commit(disk); }

  private:
    static Place cluster_place(int32_t cluster, int32_t record) {
        return record_place(cluster * kLayout.records_per_cluster + record);
    }
    static int32_t entries_per_sector() { return kLayout.sector_size / static_cast<int32_t>(kEntrySize); }
    static int32_t entry_count() { return kLayout.directory_records * entries_per_sector(); }
    const uint8_t* entry_at(int32_t slot) const {
        const uint8_t* sector = volume_.read(directory_place(slot / entries_per_sector()));
        return sector ? sector + static_cast<size_t>(slot % entries_per_sector()) * kEntrySize : nullptr;
    }
    uint8_t* entry_for_change(int32_t slot) {
        return volume_.change(directory_place(slot / entries_per_sector())) +
               static_cast<size_t>(slot % entries_per_sector()) * kEntrySize;
    }
    int32_t slot_of(const uint8_t* e) const {
        for (int32_t slot = 0; slot < entry_count(); ++slot)
            if (entry_at(slot) == e) return slot;
        return -1;
    }

    // Each file's entry, in order, to the first never used; a sector the image lacks
    // is passed over.
    template <typename Each>
    void each_entry(Each each) const {
        for (int32_t slot = 0; slot < entry_count(); ++slot) {
            const uint8_t* e = entry_at(slot);
            if (!e || e[entry::attribute] == kDeleted) continue;
            if (e[entry::attribute] == kEnd) return;
            each(slot, e);
        }
    }

    // The entry of a name: the same bytes or name, else the same but for the case of
    // ASCII letters.
    const uint8_t* lookup(const std::string& given) const {
        for (const bool any_case : {false, true}) {
            const uint8_t* found = nullptr;
            each_entry([&](int32_t, const uint8_t* e) {
                if (!found &&
                    matches(given, e + entry::name, decode_name(e + entry::name, kNames), kNames, any_case))
                    found = e;
            });
            if (found) return found;
        }
        return nullptr;
    }

    int32_t find_slot(const uint8_t* name) const {
        int32_t found = -1;
        each_entry([&](int32_t slot, const uint8_t* e) {
            if (found < 0 && std::memcmp(e + entry::name, name, kNameBytes + kExtensionBytes) == 0)
                found = slot;
        });
        return found;
    }

    int32_t free_slot() const {
        for (int32_t slot = 0; slot < entry_count(); ++slot) {
            const uint8_t* e = entry_at(slot);
            if (e && (e[entry::attribute] == kDeleted || e[entry::attribute] == kEnd)) return slot;
        }
        return -1;
    }

    // Frees the clusters of the file at slot that no other file's chain reaches.
    void release(int32_t slot) {
        std::vector<Chain> others;
        each_entry([&](int32_t s, const uint8_t* e) {
            if (s != slot) others.push_back(walk(map_, word(e + entry::cluster)));
        });
        const std::vector<uint16_t> reached = chain_counts(map_, others);
        for (const int32_t c : walk(map_, word(entry_at(slot) + entry::cluster)).clusters) {
            const Link::Kind kind = map_.link(c).kind;
            if (reached[static_cast<size_t>(c)] == 0 &&
                (kind == Link::Kind::next || kind == Link::Kind::last))
                map_.set(c, {Link::Kind::free, 0});
        }
    }

    bool usable(int32_t cluster) const {
        if (map_.link(cluster).kind != Link::Kind::free) return false;
        for (int32_t j = 0; j < kLayout.records_per_cluster; ++j)
            if (!volume_.read(cluster_place(cluster, j))) return false;
        return true;
    }

    // The first cluster of the lowest run of count usable clusters, or -1.
    int32_t free_run(int32_t count) const {
        int32_t run = 0;
        for (int32_t c = kLayout.reserved; c < kLayout.clusters; ++c) {
            run = usable(c) ? run + 1 : 0;
            if (run == count) return c - count + 1;
        }
        return -1;
    }
    int32_t longest_run() const {
        int32_t run = 0, longest = 0;
        for (int32_t c = kLayout.reserved; c < kLayout.clusters; ++c) {
            run = usable(c) ? run + 1 : 0;
            longest = std::max(longest, run);
        }
        return longest;
    }
    int32_t count_usable() const {
        int32_t n = 0;
        for (int32_t c = kLayout.reserved; c < kLayout.clusters; ++c) n += usable(c);
        return n;
    }

    template <typename Visit>
    void sectors(const Chain& chain, Visit visit) const {
        for (size_t k = 0; k < chain.clusters.size(); ++k) {
            const bool last = k + 1 == chain.clusters.size() && chain.ok();
            const int32_t used = last ? static_cast<int32_t>(chain.used) : kLayout.records_per_cluster;
            for (int32_t j = 0; j < used; ++j) {
                const Place place = cluster_place(chain.clusters[k], j);
                if (!visit(place, volume_.read(place))) return;
            }
        }
    }

    // The bytes a sound chain's records hold.
    static size_t held(const Chain& chain) {
        if (chain.clusters.empty()) return 0;
        return ((chain.clusters.size() - 1) * static_cast<size_t>(kLayout.records_per_cluster) + chain.used) *
               static_cast<size_t>(kLayout.sector_size);
    }
    static std::string beyond(uint32_t size, size_t held) {
        return "size " + std::to_string(size) + " is beyond the " + std::to_string(held) +
               " bytes of its clusters";
    }

    // The BASIC bit first, then ASCII, then machine code; a file of none holds data.
    static int32_t kind_of(uint8_t attribute) {
        if (attribute & kBasic) return D88_FS_KIND_BASIC;
        if (attribute & kAscii) return D88_FS_KIND_ASCII;
        if (attribute & kBinary) return D88_FS_KIND_BINARY;
        return D88_FS_KIND_DATA;
    }
    static uint8_t attribute_of(const d88_fs_write_options& options) {
        uint8_t a = options.kind == D88_FS_KIND_BASIC   ? kBasic
                    : options.kind == D88_FS_KIND_ASCII ? kAscii
                                                        : kBinary;
        if (options.flags & D88_FS_PROTECTED) a |= kProtected;
        if (options.flags & D88_FS_HIDDEN) a |= kHidden;
        return a;
    }

    bool options_kept(const d88_fs_write_options& options) const {
        if (options.kind < D88_FS_KIND_DATA || options.kind > D88_FS_KIND_BINARY) {
            say(D88_ERROR_PARAMETER, "illegal parameter: %s: kind %d\n", where().c_str(), options.kind);
            return false;
        }
        if (options.flags & ~uint32_t{D88_FS_PROTECTED | D88_FS_HIDDEN}) {
            say(D88_ERROR_PARAMETER, "illegal parameter: %s: flags 0x%X; it keeps PROTECTED and HIDDEN\n",
                where().c_str(), options.flags);
            return false;
        }
        return true;
    }

    d88_fs_entry entry_of(const uint8_t* e) const {
        d88_fs_entry out{};
        const std::string name = decode_name(e + entry::name, kNames);
        std::memcpy(out.name, name.data(), std::min(name.size(), sizeof out.name - 1));
        std::memcpy(out.name_bytes, e + entry::name, kNameBytes + kExtensionBytes);
        out.name_length = static_cast<int32_t>(kNameBytes + kExtensionBytes);
        out.type = D88_FS_ENTRY_FILE;
        out.attributes = e[entry::attribute];
        out.kind = kind_of(e[entry::attribute]);
        if (e[entry::attribute] & kProtected) out.flags |= D88_FS_PROTECTED;
        if (e[entry::attribute] & kHidden) out.flags |= D88_FS_HIDDEN;
        out.first_cluster = static_cast<int32_t>(word(e + entry::cluster));
        out.load_address = word(e + entry::load);
        out.exec_address = word(e + entry::exec);
        const uint8_t* d = e + entry::date;
        if (std::any_of(d, d + 6, [](uint8_t b) { return b != 0; })) {
            const int32_t yy = from_bcd(d[0]);
            out.time = {yy < 80 ? 2000 + yy : 1900 + yy,
                        from_bcd(d[1]),
                        from_bcd(d[2]),
                        from_bcd(d[3]),
                        from_bcd(d[4]),
                        from_bcd(d[5])};
        }
        const Chain chain = walk(map_, word(e + entry::cluster));
        out.clusters = static_cast<int32_t>(chain.clusters.size());
        out.size = word(e + entry::size);
        if (!chain.ok()) {
            out.flags |= D88_FS_DAMAGED;
            out.size = int64_t{out.clusters} * kLayout.cluster_size();
            return out;
        }
        if (out.size > static_cast<int64_t>(held(chain))) {
            out.flags |= D88_FS_DAMAGED;
            out.size = static_cast<int64_t>(held(chain));
        }
        sectors(chain, [&](Place, const uint8_t* data) {
            if (!data) out.flags |= D88_FS_DAMAGED;
            return data != nullptr;
        });
        return out;
    }

    bool store_fat() {
        uint8_t* sector = volume_.change(fat_place());
        if (!sector) {
            say(D88_ERROR_FORMAT, "illegal data: %s: FAT sector %s is missing\n", where().c_str(),
                volume_.id(fat_place()).c_str());
            return false;
        }
        std::memcpy(sector, map_.bytes().data(), map_.bytes().size());
        return true;
    }

    static std::string joined(const Path& path) {
        std::string text;
        for (const std::string& name : path) text += (text.empty() ? "" : "/") + name;
        return text;
    }

    bool no_folders(const Path& path) const {
        say(D88_ERROR_NOT_FOUND, "not found: %s: %s: it has no folders\n", where().c_str(),
            quoted(joined(path)).c_str());
        return false;
    }

    bool not_found(const Path& path) const {
        if (path.size() > 1) return no_folders(path);
        say(D88_ERROR_NOT_FOUND, "not found: %s: %s\n", where().c_str(),
            quoted(path.empty() ? "" : path[0]).c_str());
        return false;
    }

    Volume volume_;
    Map map_;
};

}  // namespace

std::unique_ptr<FileSystem> open_hubasic(const d88_disk& disk, std::string& why) {
    const Volume volume(disk, kLayout.heads, kLayout.sectors, kLayout.sector_size);
    if (disk.media_type == D88_MEDIA_2HD) {
        // 2HD's FAT has entries of two bytes, which are not read.
        why = "no Hu-BASIC 2D FAT at " + volume.id(fat_place()) + " on a 2HD disk";
        return nullptr;
    }
    const uint8_t* fat = volume.read(fat_place());
    if (fat && plausible(fat)) return std::make_unique<HuBasic>(disk);
    why = "no Hu-BASIC FAT at " + volume.id(fat_place()) + " with clusters 0 and 1 taken";
    return nullptr;
}

int format_hubasic(d88_disk& disk, std::string_view system, const d88_fs_time&) {
    const char* name = get_d88_fs_type_info(D88_FS_HUBASIC)->name;
    if (system != name) return 0;
    if (!fits(disk, {kLayout.cylinders, kLayout.heads, kLayout.sectors, kLayout.sector_size}, {}, name))
        return -1;
    Volume volume(disk, kLayout.heads, kLayout.sectors, kLayout.sector_size);
    const auto size = static_cast<size_t>(kLayout.sector_size);
    uint8_t* fat = volume.change(fat_place());
    std::memset(fat, kFree, size);
    std::memcpy(fat, kSystemFat, sizeof kSystemFat);
    for (int32_t n = 0; n < kLayout.directory_records; ++n)
        std::memset(volume.change(directory_place(n)), kBlankDirectory, size);
    volume.commit(disk);
    return D88_FS_HUBASIC;
}

}  // namespace d88::fs
