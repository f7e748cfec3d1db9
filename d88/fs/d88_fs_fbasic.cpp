// F-BASIC's file system on 2D disks (d88_fs_fbasic.h): found by its ID sector and a
// FAT whose every entry is one F-BASIC writes; one FAT, one folder.
#include <algorithm>
#include <cstring>

#include "d88_fs.h"
#include "d88_fs_fbasic.h"

namespace d88::fs {

namespace {

using namespace fbasic;

// Names of 8 bytes, no extension, in the case given.
constexpr NameRules kNames{8, 0, false, ":\""};
constexpr size_t kNameSize = 8;

const Layout& kLayout = k2D;

class Map final : public ClusterMap {
  public:
    explicit Map(const uint8_t* fat)
        : ClusterMap(0, kLayout.clusters), bytes_(fat, fat + kLayout.sector_size) {}

    Link link(int32_t cluster) const override {
        const uint8_t v = bytes_[kFatFirst + static_cast<size_t>(cluster)];
        if (v == kFree) return {Link::Kind::free, 0};
        if (v == kReserved) return {Link::Kind::reserved, 0};
        if (v >= kLast && v - kLast < kLayout.sectors_per_cluster())
            return {Link::Kind::last, static_cast<uint32_t>(v - kLast + 1)};
        if (v < end()) return {Link::Kind::next, v};
        return {Link::Kind::bad, v};
    }

    void set(int32_t cluster, Link link) override {
        uint8_t& v = bytes_[kFatFirst + static_cast<size_t>(cluster)];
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
                v = kReserved;
                break;
        }
    }

    const std::vector<uint8_t>& bytes() const { return bytes_; }

  private:
    std::vector<uint8_t> bytes_;
};

// Whether a FAT sector can be F-BASIC's: at most an eighth of its entries naming
// nothing, so that a chain gone astray is found and named.
bool plausible(const uint8_t* fat) {
    const Map map(fat);
    int32_t bad = 0;
    for (int32_t c = 0; c < kLayout.clusters; ++c) bad += map.link(c).kind == Link::Kind::bad;
    return bad <= kLayout.clusters / 8;
}

constexpr Place fat_place() { return {kLayout.fat_track, kLayout.fat_record - 1}; }
constexpr Place id_place() { return {kLayout.id_track, kLayout.id_record - 1}; }
constexpr Place directory_place(int32_t n) {
    return {directory_track(kLayout, n), directory_record(kLayout, n) - 1};
}

class FBasic final : public FileSystem {
  public:
    explicit FBasic(const d88_disk& disk)
        : FileSystem(disk),
          volume_(disk, kLayout.heads, kLayout.sectors, kLayout.sector_size),
          map_(volume_.read(fat_place())) {
        char evidence[D88_FS_EVIDENCE_SIZE];
        std::snprintf(evidence, sizeof evidence, "ID 'S' at %s, FAT at %s: %d clusters of %d bytes",
                      volume_.id(id_place()).c_str(), volume_.id(fat_place()).c_str(), kLayout.clusters,
                      kLayout.cluster_size());
        found(D88_FS_FBASIC, evidence);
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
        const std::string name = decode_name(e, kNames);
        const Chain chain = walk(map_, e[entry::cluster]);
        if (!chain.ok()) {
            say(D88_ERROR_FORMAT, "illegal data: %s: %s %s\n", where().c_str(), quoted(name).c_str(),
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
                quoted(name).c_str(), volume_.id(missing).c_str());
            return false;
        }
        if (kind_of(e) == D88_FS_KIND_ASCII)
            bytes.erase(std::find(bytes.begin(), bytes.end(), kEndOfText), bytes.end());
        return true;
    }

    bool write(const Path& path, std::span<const uint8_t> data,
               const d88_fs_write_options& options) override {
        if (path.size() != 1) return no_folders(path);
        uint8_t name[kNameSize];
        if (!encode_name(path[0], kNames, where(), name)) return false;
        if (!options_kept(options)) return false;
        const std::string shown = quoted(decode_name(name, kNames));
        std::vector<uint8_t> bytes(data.begin(), data.end());
        if (options.kind == D88_FS_KIND_ASCII) {
            const auto end = std::find(bytes.begin(), bytes.end(), kEndOfText);
            if (end != bytes.end() && end + 1 != bytes.end()) {
                say(D88_ERROR_REFUSED,
                    "illegal data: %s: %s holds 0x1A at offset %lld, which ends an ASCII file\n",
                    where().c_str(), shown.c_str(), static_cast<long long>(end - bytes.begin()));
                return false;
            }
            if (end == bytes.end()) bytes.push_back(kEndOfText);
        } else if (bytes.empty()) {
            say(D88_ERROR_REFUSED, "illegal data: %s: %s is empty, and only an ASCII file's end is kept\n",
                where().c_str(), shown.c_str());
            return false;
        }
        const int64_t size = kLayout.sector_size;
        const int64_t sector_count = (static_cast<int64_t>(bytes.size()) + size - 1) / size;
        const int64_t spc = kLayout.sectors_per_cluster();
        const int64_t needed = (sector_count + spc - 1) / spc;

        int32_t slot = find_slot(name);
        if (slot >= 0 && !options.replace) {
            say(D88_ERROR_EXISTS, "exists: %s: %s\n", where().c_str(), shown.c_str());
            return false;
        }
        if (slot >= 0) release(slot);
        const std::vector<int32_t> clusters = free_clusters(map_, static_cast<size_t>(needed), usable, this);
        if (static_cast<int64_t>(clusters.size()) < needed) {
            const auto free = static_cast<int32_t>(free_clusters(map_, SIZE_MAX, usable, this).size());
            say(D88_ERROR_FULL, "full: %s: %s needs %lld cluster%s, %d are free\n", where().c_str(),
                shown.c_str(), static_cast<long long>(needed), needed == 1 ? "" : "s", free);
            return false;
        }
        if (slot < 0) slot = free_slot();
        if (slot < 0) {
            say(D88_ERROR_FULL, "full: %s: the directory's %d entries are taken\n", where().c_str(),
                entry_count());
            return false;
        }
        // A slot never used ends the directory: the one after it must end it still.
        if (entry_at(slot)[0] == kUnused && slot + 1 < entry_count() && entry_at(slot + 1) &&
            entry_at(slot + 1)[0] != kUnused)
            entry_for_change(slot + 1)[0] = kUnused;
        size_t at = 0;
        for (size_t k = 0; k < clusters.size(); ++k) {
            const bool last = k + 1 == clusters.size();
            const int64_t used = last ? sector_count - static_cast<int64_t>(k) * spc : spc;
            for (int64_t j = 0; j < used; ++j) {
                uint8_t* sector = volume_.change(cluster_place(clusters[k], static_cast<int32_t>(j)));
                const size_t n = std::min(bytes.size() - at, static_cast<size_t>(size));
                std::memset(sector, 0x00, static_cast<size_t>(size));
                std::memcpy(sector, bytes.data() + at, n);
                at += n;
            }
            map_.set(clusters[k], last ? Link{Link::Kind::last, static_cast<uint32_t>(used)}
                                       : Link{Link::Kind::next, static_cast<uint32_t>(clusters[k + 1])});
        }
        uint8_t* e = entry_for_change(slot);
        std::memset(e, 0x00, kEntrySize);
        std::memcpy(e + entry::name, name, kNameSize);
        std::memset(e + kNameSize, ' ', entry::type - kNameSize);
        e[entry::type] = options.kind == D88_FS_KIND_BASIC    ? kBasic
                         : options.kind == D88_FS_KIND_BINARY ? kMachine
                                                              : kData;
        e[entry::ascii] = options.kind == D88_FS_KIND_ASCII ? kAscii : 0x00;
        e[entry::random] = 0x00;
        e[entry::cluster] = static_cast<uint8_t>(clusters[0]);
        return store_fat();
    }

    bool remove(const Path& path) override {
        const uint8_t* e = path.empty() ? nullptr : lookup(joined(path));
        if (!e) return not_found(path);
        const int32_t slot = slot_of(e);
        release(slot);
        entry_for_change(slot)[entry::name] = kDeleted;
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
        for (int32_t n = 0; n < kLayout.directory_sectors; ++n)
            if (!volume_.read(directory_place(n)))
                fault("directory sector " + volume_.id(directory_place(n)) + " is missing");
        std::vector<Chain> chains;
        std::vector<std::string> names;
        each_entry([&](int32_t, const uint8_t* e) {
            const std::string name = decode_name(e, kNames);
            Chain chain = walk(map_, e[entry::cluster]);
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
            chains.push_back(std::move(chain));
            names.push_back(name);
        });
        check_clusters(map_, chains, names, fault);
        return faults;
    }

    void commit(d88_disk& disk) const override { volume_.commit(disk); }

  private:
    static Place cluster_place(int32_t cluster, int32_t sector) {
        return {cluster_track(kLayout, cluster), cluster_record(kLayout, cluster) - 1 + sector};
    }
    static int32_t entries_per_sector() { return kLayout.sector_size / static_cast<int32_t>(kEntrySize); }
    static int32_t entry_count() { return kLayout.directory_sectors * entries_per_sector(); }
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
            if (!e || e[0] == kDeleted) continue;
            if (e[0] == kUnused) return;
            each(slot, e);
        }
    }

    // The entry of a name: the same bytes or name, else the same but for the case of
    // ASCII letters.
    const uint8_t* lookup(const std::string& given) const {
        for (const bool any_case : {false, true}) {
            const uint8_t* found = nullptr;
            each_entry([&](int32_t, const uint8_t* e) {
                if (!found && matches(given, e, decode_name(e, kNames), kNames, any_case)) found = e;
            });
            if (found) return found;
        }
        return nullptr;
    }

    int32_t find_slot(const uint8_t* name) const {
        int32_t found = -1;
        each_entry([&](int32_t slot, const uint8_t* e) {
            if (found < 0 && std::memcmp(e, name, kNameSize) == 0) found = slot;
        });
        return found;
    }

    int32_t free_slot() const {
        for (int32_t slot = 0; slot < entry_count(); ++slot) {
            const uint8_t* e = entry_at(slot);
            if (e && (e[0] == kDeleted || e[0] == kUnused)) return slot;
        }
        return -1;
    }

    // Frees the clusters of the file at slot that no other file's chain reaches.
    void release(int32_t slot) {
        std::vector<Chain> others;
        each_entry([&](int32_t s, const uint8_t* e) {
            if (s != slot) others.push_back(walk(map_, e[entry::cluster]));
        });
        const std::vector<uint16_t> reached = chain_counts(map_, others);
        for (const int32_t c : walk(map_, entry_at(slot)[entry::cluster]).clusters) {
            const Link::Kind kind = map_.link(c).kind;
            if (reached[static_cast<size_t>(c)] == 0 &&
                (kind == Link::Kind::next || kind == Link::Kind::last))
                map_.set(c, {Link::Kind::free, 0});
        }
    }

    template <typename Visit>
    void sectors(const Chain& chain, Visit visit) const {
        for (size_t k = 0; k < chain.clusters.size(); ++k) {
            const bool last = k + 1 == chain.clusters.size() && chain.ok();
            const int32_t used = last ? static_cast<int32_t>(chain.used) : kLayout.sectors_per_cluster();
            for (int32_t j = 0; j < used; ++j) {
                const Place place = cluster_place(chain.clusters[k], j);
                if (!visit(place, volume_.read(place))) return;
            }
        }
    }

    static bool usable(const void* context, int32_t cluster) {
        const auto* self = static_cast<const FBasic*>(context);
        for (int32_t j = 0; j < kLayout.sectors_per_cluster(); ++j)
            if (!self->volume_.read(cluster_place(cluster, j))) return false;
        return true;
    }

    // The ASCII flag makes any file text; else its type says.
    static int32_t kind_of(const uint8_t* e) {
        if (e[entry::ascii] == kAscii) return D88_FS_KIND_ASCII;
        if (e[entry::type] == kBasic) return D88_FS_KIND_BASIC;
        if (e[entry::type] == kMachine) return D88_FS_KIND_BINARY;
        return D88_FS_KIND_DATA;
    }

    bool options_kept(const d88_fs_write_options& options) const {
        if (options.kind < D88_FS_KIND_DATA || options.kind > D88_FS_KIND_BINARY) {
            say(D88_ERROR_PARAMETER, "illegal parameter: %s: kind %d\n", where().c_str(), options.kind);
            return false;
        }
        if (options.flags != 0) {
            say(D88_ERROR_PARAMETER, "illegal parameter: %s: flags 0x%X; it keeps none\n", where().c_str(),
                options.flags);
            return false;
        }
        return true;
    }

    d88_fs_entry entry_of(const uint8_t* e) const {
        d88_fs_entry out{};
        const std::string name = decode_name(e, kNames);
        std::memcpy(out.name, name.data(), std::min(name.size(), sizeof out.name - 1));
        std::memcpy(out.name_bytes, e, kNameSize);
        out.name_length = static_cast<int32_t>(kNameSize);
        out.type = D88_FS_ENTRY_FILE;
        out.attributes = e[entry::type];
        out.kind = kind_of(e);
        if (e[entry::random] == kRandom) out.flags |= D88_FS_RANDOM;
        out.first_cluster = e[entry::cluster];
        out.load_address = out.exec_address = -1;
        const Chain chain = walk(map_, e[entry::cluster]);
        out.clusters = static_cast<int32_t>(chain.clusters.size());
        if (!chain.ok()) {
            out.flags |= D88_FS_DAMAGED;
            out.size = int64_t{out.clusters} * kLayout.cluster_size();
            return out;
        }
        out.size =
            (int64_t{out.clusters} - 1) * kLayout.cluster_size() + int64_t{chain.used} * kLayout.sector_size;
        // An ASCII file ends at its first 0x1A; a missing sector leaves the FAT's size.
        const bool ascii = out.kind == D88_FS_KIND_ASCII;
        int64_t at = 0;
        bool ended = false;
        sectors(chain, [&](Place, const uint8_t* data) {
            if (!data) {
                out.flags |= D88_FS_DAMAGED;
                return false;
            }
            if (ascii && !ended) {
                const uint8_t* end = std::find(data, data + kLayout.sector_size, kEndOfText);
                ended = end != data + kLayout.sector_size;
                at += end - data;
            }
            return true;
        });
        if (ascii && ended && !(out.flags & D88_FS_DAMAGED)) out.size = at;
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

std::unique_ptr<FileSystem> open_fbasic(const d88_disk& disk, std::string& why) {
    const Volume volume(disk, kLayout.heads, kLayout.sectors, kLayout.sector_size);
    const uint8_t* id = volume.read(id_place());
    const uint8_t* fat = volume.read(fat_place());
    if (id && id[0] == kIdMark && fat && plausible(fat)) return std::make_unique<FBasic>(disk);
    why = "no F-BASIC ID at " + volume.id(id_place()) + " with its FAT at " + volume.id(fat_place());
    return nullptr;
}

int format_fbasic(d88_disk& disk, std::string_view system, const d88_fs_time&) {
    const char* name = get_d88_fs_type_info(D88_FS_FBASIC)->name;
    if (system != name) return 0;
    if (!fits(disk, {kLayout.cylinders, kLayout.heads, kLayout.sectors, kLayout.sector_size}, {}, name))
        return -1;
    Volume volume(disk, kLayout.heads, kLayout.sectors, kLayout.sector_size);
    const auto size = static_cast<size_t>(kLayout.sector_size);
    uint8_t* id = volume.change(id_place());
    std::memset(id, kBlankId, size);
    id[0] = kIdMark;
    uint8_t* fat = volume.change(fat_place());
    std::memset(fat, kBlankFat, size);
    std::memset(fat + kFatFirst, kFree, static_cast<size_t>(kLayout.clusters));
    for (int32_t n = 0; n < kLayout.directory_sectors; ++n)
        std::memset(volume.change(directory_place(n)), kBlankDirectory, size);
    volume.commit(disk);
    return D88_FS_FBASIC;
}

}  // namespace d88::fs
