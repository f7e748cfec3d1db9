// N88-BASIC's file system on its three layouts (d88_fs_n88.h): found by the FAT on
// the system track, whose copy read is the first one there that reserves the system
// track's clusters; written in all three copies.
#include <algorithm>
#include <cstring>

#include "d88_fs.h"
#include "d88_fs_n88.h"

namespace d88::fs {

namespace {

using namespace n88;

// Names of 6 + 3 bytes, in the case given; a colon would name a drive.
constexpr NameRules kNames{6, 3, false, ":\""};

class Map final : public ClusterMap {
  public:
    Map(const Layout& layout, const uint8_t* fat)
        : ClusterMap(0, layout.clusters),
          used_max_(static_cast<uint32_t>(layout.sectors_per_cluster())),
          bytes_(fat, fat + layout.sector_size) {}

    Link link(int32_t cluster) const override {
        const uint8_t v = bytes_[static_cast<size_t>(cluster)];
        if (v == kFree) return {Link::Kind::free, 0};
        if (v == kReserved) return {Link::Kind::reserved, 0};
        if (v > kLast && static_cast<uint32_t>(v - kLast) <= used_max_)
            return {Link::Kind::last, static_cast<uint32_t>(v - kLast)};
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
                v = static_cast<uint8_t>(kLast + link.value);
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
    uint32_t used_max_;
    std::vector<uint8_t> bytes_;
};

// Whether a FAT sector can be this layout's: the system track's clusters reserved,
// and at most an eighth of the entries naming nothing.
bool plausible(const Layout& layout, const uint8_t* fat) {
    const Map map(layout, fat);
    int32_t bad = 0;
    for (int32_t c = 0; c < layout.clusters; ++c) {
        const Link link = map.link(c);
        if (cluster_track(layout, c) == layout.system_track && link.kind != Link::Kind::reserved)
            return false;
        bad += link.kind == Link::Kind::bad;
    }
    return bad <= layout.clusters / 8;
}

class N88 final : public FileSystem {
  public:
    N88(const d88_disk& disk, const Layout& layout, int copy)
        : FileSystem(disk),
          layout_(layout),
          volume_(disk, layout.heads, layout.sectors, layout.sector_size),
          map_(layout, volume_.read(fat_place(copy))),
          copy_(copy) {
        char evidence[D88_FS_EVIDENCE_SIZE];
        std::snprintf(evidence, sizeof evidence, "FAT%s at %s: %d clusters of %d bytes, track %d reserved",
                      copy == 0 ? "" : (" copy " + std::to_string(copy + 1)).c_str(),
                      volume_.id(fat_place(copy)).c_str(), layout.clusters, layout.cluster_size(),
                      layout.system_track);
        found(layout.type, evidence);
        info_.sector_size = layout.sector_size;
        info_.cluster_size = layout.cluster_size();
        info_.fat_copies = layout.fat_copies;
        info_.root_entries = entry_count();
        for (int32_t c = 0; c < layout.clusters; ++c) {
            const Link::Kind kind = map_.link(c).kind;
            info_.clusters += kind != Link::Kind::reserved;
            info_.free_clusters += kind == Link::Kind::free;
        }
        info_.free_bytes = int64_t{info_.free_clusters} * layout.cluster_size();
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
                chain_fault(chain, layout_.clusters).c_str());
            return false;
        }
        Place missing{-1, 0};
        sectors(chain, [&](Place place, const uint8_t* data) {
            if (!data) {
                missing = place;
                return false;
            }
            bytes.insert(bytes.end(), data, data + layout_.sector_size);
            return true;
        });
        if (missing.track >= 0) {
            say(D88_ERROR_FORMAT, "illegal data: %s: %s sector %s is missing\n", where().c_str(),
                quoted(name).c_str(), volume_.id(missing).c_str());
            return false;
        }
        if (kind_of(e[entry::attribute]) == D88_FS_KIND_ASCII) {
            const auto end = std::find(bytes.begin(), bytes.end(), kEndOfText);
            bytes.erase(end, bytes.end());
        }
        return true;
    }

    bool write(const Path& path, std::span<const uint8_t> data,
               const d88_fs_write_options& options) override {
        if (path.size() != 1) return no_folders(path);
        uint8_t name[9];
        if (!encode_name(path[0], kNames, where(), name)) return false;
        uint8_t attribute = 0;
        if (!attribute_of(options, attribute)) return false;
        const std::string shown = quoted(decode_name(name, kNames));
        // What the sectors hold: an ASCII file ends with its 0x1A, and holds no other.
        std::vector<uint8_t> bytes(data.begin(), data.end());
        if (kind_of(attribute) == D88_FS_KIND_ASCII) {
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
        const auto sector_count =
            (static_cast<int64_t>(bytes.size()) + layout_.sector_size - 1) / layout_.sector_size;
        const int64_t spc = layout_.sectors_per_cluster();
        const int64_t needed = (sector_count + spc - 1) / spc;

        int32_t slot = find_slot(name);
        if (slot >= 0 && !options.replace) {
            say(D88_ERROR_EXISTS, "exists: %s: %s\n", where().c_str(), shown.c_str());
            return false;
        }
        if (slot >= 0) release(slot);
        const std::vector<int32_t> clusters = free_clusters(map_, static_cast<size_t>(needed), usable, this);
        if (static_cast<int64_t>(clusters.size()) < needed) {
            const int32_t free = static_cast<int32_t>(free_clusters(map_, SIZE_MAX, usable, this).size());
            say(D88_ERROR_FULL, "full: %s: %s needs %lld cluster%s, %d are free\n", where().c_str(),
                shown.c_str(), static_cast<long long>(needed), needed == 1 ? "" : "s", free);
            return false;
        }
        if (slot < 0) slot = free_slot();
        // A slot never used ends the directory: the one after it must end it still.
        if (slot >= 0 && slot + 1 < entry_count() && entry_at(slot)[0] == kUnused && entry_at(slot + 1) &&
            entry_at(slot + 1)[0] != kUnused)
            entry_for_change(slot + 1)[0] = kUnused;
        if (slot < 0) {
            say(D88_ERROR_FULL, "full: %s: the directory's %d entries are taken\n", where().c_str(),
                entry_count());
            return false;
        }
        size_t at = 0;
        for (size_t k = 0; k < clusters.size(); ++k) {
            const bool last = k + 1 == clusters.size();
            const int64_t used = last ? sector_count - static_cast<int64_t>(k) * spc : spc;
            for (int64_t j = 0; j < used; ++j) {
                uint8_t* sector = volume_.change(cluster_place(clusters[k], static_cast<int32_t>(j)));
                const size_t n = std::min(bytes.size() - at, static_cast<size_t>(layout_.sector_size));
                std::memset(sector, 0x00, static_cast<size_t>(layout_.sector_size));
                std::memcpy(sector, bytes.data() + at, n);
                at += n;
            }
            map_.set(clusters[k], last ? Link{Link::Kind::last, static_cast<uint32_t>(used)}
                                       : Link{Link::Kind::next, static_cast<uint32_t>(clusters[k + 1])});
        }
        uint8_t* e = entry_for_change(slot);
        std::memcpy(e + entry::name, name, sizeof name);
        e[entry::attribute] = attribute;
        e[entry::cluster] = static_cast<uint8_t>(clusters[0]);
        std::memset(e + entry::unused, 0xFF, kEntrySize - entry::unused);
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
        const uint8_t* read = volume_.read(fat_place(copy_));
        for (int copy = 0; copy < layout_.fat_copies; ++copy) {
            if (copy == copy_) continue;
            const uint8_t* other = volume_.read(fat_place(copy));
            if (!other) {
                fault("FAT copy " + std::to_string(copy + 1) + " sector " + volume_.id(fat_place(copy)) +
                      " is missing");
                continue;
            }
            int32_t differ = 0, first = -1;
            for (int32_t c = 0; c < layout_.clusters; ++c)
                if (other[c] != read[c] && differ++ == 0) first = c;
            if (differ > 0)
                fault("FAT copy " + std::to_string(copy + 1) + " differs from copy " +
                      std::to_string(copy_ + 1) + " in " + std::to_string(differ) +
                      (differ == 1 ? " cluster" : " clusters") + ", from " + std::to_string(first));
        }
        for (int32_t s = 0; s <= layout_.directory_last - layout_.directory_first; ++s) {
            const Place place{layout_.system_track, layout_.directory_first - 1 + s};
            if (!volume_.read(place)) fault("directory sector " + volume_.id(place) + " is missing");
        }
        std::vector<Chain> chains;
        std::vector<std::string> names;
        each_entry([&](int32_t, const uint8_t* e) {
            const std::string name = quoted(decode_name(e, kNames));
            Chain chain = walk(map_, e[entry::cluster]);
            if (!chain.ok()) fault(name + " " + chain_fault(chain, layout_.clusters));
            int32_t missing = 0;
            Place first{};
            sectors(chain, [&](Place place, const uint8_t* data) {
                if (!data && missing++ == 0) first = place;
                return true;
            });
            if (missing == 1) fault(name + " sector " + volume_.id(first) + " is missing");
            if (missing > 1)
                fault(name + " " + std::to_string(missing) + " sectors are missing, from " +
                      volume_.id(first));
            chains.push_back(std::move(chain));
            names.push_back(decode_name(e, kNames));
        });
        check_clusters(map_, chains, names, fault);
        return faults;
    }

    void commit(d88_disk& disk) const override { volume_.commit(disk); }

  private:
    Place fat_place(int copy) const { return {layout_.system_track, layout_.fat_first - 1 + copy}; }
    Place cluster_place(int32_t cluster, int32_t sector) const {
        return {cluster_track(layout_, cluster), cluster_record(layout_, cluster) - 1 + sector};
    }
    int32_t entry_count() const {
        return (layout_.directory_last - layout_.directory_first + 1) * layout_.sector_size /
               static_cast<int32_t>(kEntrySize);
    }
    int32_t entries_per_sector() const { return layout_.sector_size / static_cast<int32_t>(kEntrySize); }
    Place entry_place(int32_t slot) const {
        return {layout_.system_track, layout_.directory_first - 1 + slot / entries_per_sector()};
    }
    const uint8_t* entry_at(int32_t slot) const {
        const uint8_t* sector = volume_.read(entry_place(slot));
        return sector ? sector + static_cast<size_t>(slot % entries_per_sector()) * kEntrySize : nullptr;
    }
    uint8_t* entry_for_change(int32_t slot) {
        return volume_.change(entry_place(slot)) +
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
    // ASCII letters. With no folders, a path of several names is one name with slashes
    // in it, as a name may have.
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

    // The slot of the file with these bytes, or -1.
    int32_t find_slot(const uint8_t* name) const {
        int32_t found = -1;
        each_entry([&](int32_t slot, const uint8_t* e) {
            if (found < 0 && std::memcmp(e, name, 9) == 0) found = slot;
        });
        return found;
    }

    // The first slot a new file may take: a deleted one, or the first never used.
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

    // The sectors in use of a chain, in order: each with its bytes, or null where the
    // image lacks it, until visit returns false.
    template <typename Visit>
    void sectors(const Chain& chain, Visit visit) const {
        for (size_t k = 0; k < chain.clusters.size(); ++k) {
            const bool last = k + 1 == chain.clusters.size() && chain.ok();
            const int32_t used = last ? static_cast<int32_t>(chain.used) : layout_.sectors_per_cluster();
            for (int32_t j = 0; j < used; ++j) {
                const Place place = cluster_place(chain.clusters[k], j);
                if (!visit(place, volume_.read(place))) return;
            }
        }
    }

    static bool usable(const void* context, int32_t cluster) {
        const auto* self = static_cast<const N88*>(context);
        for (int32_t j = 0; j < self->layout_.sectors_per_cluster(); ++j)
            if (!self->volume_.read(self->cluster_place(cluster, j))) return false;
        return true;
    }

    static int32_t kind_of(uint8_t attribute) {
        if (attribute & kBasic) return D88_FS_KIND_BASIC;
        if (attribute & kBinary) return D88_FS_KIND_BINARY;
        return D88_FS_KIND_ASCII;
    }

    bool attribute_of(const d88_fs_write_options& options, uint8_t& attribute) const {
        constexpr uint32_t kFlags = D88_FS_PROTECTED | D88_FS_ENCRYPTED | D88_FS_VERIFY;
        if (options.kind < D88_FS_KIND_DATA || options.kind > D88_FS_KIND_BINARY) {
            say(D88_ERROR_PARAMETER, "illegal parameter: %s: kind %d\n", where().c_str(), options.kind);
            return false;
        }
        if (options.flags & ~kFlags) {
            say(D88_ERROR_PARAMETER, "illegal parameter: %s: flags 0x%X; it keeps 0x%X\n", where().c_str(),
                options.flags, kFlags);
            return false;
        }
        attribute = options.kind == D88_FS_KIND_ASCII   ? 0x00
                    : options.kind == D88_FS_KIND_BASIC ? kBasic
                                                        : kBinary;
        if (options.flags & D88_FS_PROTECTED) attribute |= kProtected;
        if (options.flags & D88_FS_ENCRYPTED) attribute |= kEncrypted;
        if (options.flags & D88_FS_VERIFY) attribute |= kVerify;
        return true;
    }

    d88_fs_entry entry_of(const uint8_t* e) const {
        d88_fs_entry out{};
        const std::string name = decode_name(e, kNames);
        std::memcpy(out.name, name.data(), std::min(name.size(), sizeof out.name - 1));
        std::memcpy(out.name_bytes, e, 9);
        out.name_length = 9;
        out.type = D88_FS_ENTRY_FILE;
        out.attributes = e[entry::attribute];
        out.kind = kind_of(e[entry::attribute]);
        if (e[entry::attribute] & kProtected) out.flags |= D88_FS_PROTECTED;
        if (e[entry::attribute] & kEncrypted) out.flags |= D88_FS_ENCRYPTED;
        if (e[entry::attribute] & kVerify) out.flags |= D88_FS_VERIFY;
        out.first_cluster = e[entry::cluster];
        out.load_address = out.exec_address = -1;
        const Chain chain = walk(map_, e[entry::cluster]);
        out.clusters = static_cast<int32_t>(chain.clusters.size());
        if (!chain.ok()) {
            out.flags |= D88_FS_DAMAGED;
            out.size = int64_t{out.clusters} * layout_.cluster_size();
            return out;
        }
        out.size =
            (int64_t{out.clusters} - 1) * layout_.cluster_size() + int64_t{chain.used} * layout_.sector_size;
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
                const uint8_t* end = std::find(data, data + layout_.sector_size, kEndOfText);
                if (end != data + layout_.sector_size) {
                    ended = true;
                    at += end - data;
                } else {
                    at += layout_.sector_size;
                }
            }
            return true;
        });
        if (ascii && ended && !(out.flags & D88_FS_DAMAGED)) out.size = at;
        return out;
    }

    bool store_fat() {
        for (int copy = 0; copy < layout_.fat_copies; ++copy) {
            uint8_t* sector = volume_.change(fat_place(copy));
            if (!sector) {
                say(D88_ERROR_FORMAT, "illegal data: %s: FAT copy %d sector %s is missing\n", where().c_str(),
                    copy + 1, volume_.id(fat_place(copy)).c_str());
                return false;
            }
            std::memcpy(sector, map_.bytes().data(), map_.bytes().size());
        }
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

    const Layout& layout_;
    Volume volume_;
    Map map_;
    int copy_;
};

// The layouts in the order to try them: those of the disk's media first.
std::vector<const Layout*> layouts_for(const d88_disk& disk) {
    std::vector<const Layout*> order;
    for (const Layout& l : kLayouts)
        if (l.media == disk.media_type) order.push_back(&l);
    for (const Layout& l : kLayouts)
        if (l.media != disk.media_type) order.push_back(&l);
    return order;
}

}  // namespace

std::unique_ptr<FileSystem> open_n88(const d88_disk& disk, std::string& why) {
    std::string looked;
    for (const Layout* l : layouts_for(disk)) {
        const Volume volume(disk, l->heads, l->sectors, l->sector_size);
        for (int copy = 0; copy < l->fat_copies; ++copy) {
            const Place place{l->system_track, l->fat_first - 1 + copy};
            const uint8_t* fat = volume.read(place);
            if (fat && plausible(*l, fat)) return std::make_unique<N88>(disk, *l, copy);
        }
        looked += (looked.empty() ? "" : ", ") + volume.id({l->system_track, l->fat_first - 1});
    }
    why = "no N88-BASIC FAT at " + looked;
    return nullptr;
}

int format_n88(d88_disk& disk, std::string_view system, const d88_fs_time&) {
    const std::vector<const Layout*> order = layouts_for(disk);
    const Layout* layout = nullptr;
    for (const Layout* l : order)
        if (system == get_d88_fs_type_info(l->type)->name) layout = l;
    if (!layout && system != "n88") return 0;
    auto skipped = [](const Layout& l) {
        std::vector<int32_t> tracks;
        for (const int32_t c : l.reserved)
            if (c >= 0 && cluster_track(l, c) != l.system_track) tracks.push_back(cluster_track(l, c));
        return tracks;
    };
    auto geometry = [](const Layout& l) { return Geometry{l.cylinders, l.heads, l.sectors, l.sector_size}; };
    if (!layout) {
        // The family: the layout the disk fits, tried quietly; where none does, why not
        // the first to try.
        for (const Layout* l : order) {
            const bool fit = fits(disk, geometry(*l), skipped(*l), nullptr);
            if (fit) {
                layout = l;
                break;
            }
        }
        if (!layout) {
            fits(disk, geometry(*order[0]), skipped(*order[0]), get_d88_fs_type_info(order[0]->type)->name);
            return -1;
        }
    } else if (!fits(disk, geometry(*layout), skipped(*layout), get_d88_fs_type_info(layout->type)->name)) {
        return -1;
    }
    const Layout& l = *layout;
    Volume volume(disk, l.heads, l.sectors, l.sector_size);
    const auto size = static_cast<size_t>(l.sector_size);
    for (int32_t r = l.directory_first; r <= l.directory_last; ++r)
        std::memset(volume.change({l.system_track, r - 1}), kBlankDirectory, size);
    std::memset(volume.change({l.system_track, l.id_record - 1}), kBlankId, size);
    for (int copy = 0; copy < l.fat_copies; ++copy) {
        uint8_t* fat = volume.change({l.system_track, l.fat_first - 1 + copy});
        std::memset(fat, kFree, size);
        for (int32_t c = 0; c < l.clusters; ++c)
            if (cluster_track(l, c) == l.system_track ||
                std::find(l.reserved.begin(), l.reserved.end(), c) != l.reserved.end())
                fat[c] = kReserved;
    }
    volume.commit(disk);
    return l.type;
}

}  // namespace d88::fs
