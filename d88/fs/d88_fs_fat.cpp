// FAT12 as MS-DOS writes it on floppy disks (d88_fs_fat.h): found by its BPB, or
// without one by the media byte that begins the FAT on a geometry of the table; its
// first FAT copy read (the next where a sector of it is missing), every copy written.
#include <algorithm>
#include <cstring>
#include <optional>

#include "d88_fs.h"
#include "d88_fs_fat.h"

namespace d88::fs {

namespace {

using namespace fat;

// Names of 8 + 3 bytes in upper case, without the characters MS-DOS refuses.
constexpr NameRules kNames{8, 3, true, "\"*+,/:;<=>?[\\]| "};

// The figures of a FAT12 volume, from its BPB or its row of the table.
struct Figures {
    int32_t sector_size = 0, sectors_per_cluster = 0, reserved = 0, fats = 0, root_entries = 0;
    int32_t sectors_per_fat = 0, total = 0, sectors_per_track = 0, heads = 0;
    uint8_t media = 0;
    int64_t root_start() const { return reserved + int64_t{fats} * sectors_per_fat; }
    int64_t root_sectors() const {
        return (int64_t{root_entries} * int64_t{kEntrySize} + sector_size - 1) / sector_size;
    }
    int64_t data_start() const { return root_start() + root_sectors(); }
    int64_t clusters() const { return (total - data_start()) / sectors_per_cluster; }
    int32_t cluster_size() const { return sectors_per_cluster * sector_size; }
};

Figures figures_of(const Layout& l) {
    return {l.sector_size,
            l.sectors_per_cluster,
            l.reserved_sectors,
            l.fats,
            l.root_entries,
            l.sectors_per_fat,
            l.total(),
            l.sectors,
            l.heads,
            l.media};
}

bool power_of_two(int64_t v) { return v > 0 && (v & (v - 1)) == 0; }

// Why figures cannot be a FAT12 volume's on a disk of this track geometry, or "".
std::string unfit(const Figures& f, int32_t sectors_per_track, int32_t sector_size) {
    char why[96];
    if (f.sector_size != sector_size) {
        std::snprintf(why, sizeof why, "%d-byte sectors, track 0 has %d", f.sector_size, sector_size);
    } else if (f.sectors_per_track != sectors_per_track) {
        std::snprintf(why, sizeof why, "%d sectors a track, track 0 has %d", f.sectors_per_track,
                      sectors_per_track);
    } else if (!power_of_two(f.sectors_per_cluster) || f.reserved < 1 || f.fats < 1 || f.fats > 4 ||
               f.root_entries < 1 || f.sectors_per_fat < 1 || f.heads < 1 || f.heads > 2 || f.media < 0xF0 ||
               f.total <= f.data_start() || f.clusters() < 1) {
        std::snprintf(why, sizeof why, "figures of no FAT volume");
    } else if (f.clusters() > kMostClusters) {
        std::snprintf(why, sizeof why, "%lld clusters, which is FAT16", static_cast<long long>(f.clusters()));
    } else if (int64_t{f.sectors_per_fat} * f.sector_size * 2 < (f.clusters() + kFirstCluster) * 3) {
        std::snprintf(why, sizeof why, "a FAT too small for its %lld clusters",
                      static_cast<long long>(f.clusters()));
    } else {
        return {};
    }
    return why;
}

// A FAT12 table: entries of 12 bits, two in three bytes.
class Map final : public ClusterMap {
  public:
    Map(int64_t clusters, std::vector<uint8_t> bytes)
        : ClusterMap(kFirstCluster, static_cast<int32_t>(clusters) + kFirstCluster),
          bytes_(std::move(bytes)) {}

    uint32_t entry(int32_t cluster) const {
        const size_t at = static_cast<size_t>(cluster) * 3 / 2;
        const uint32_t pair = bytes_[at] | uint32_t{bytes_[at + 1]} << 8;
        return cluster % 2 == 0 ? pair & 0xFFF : pair >> 4;
    }
    void set_entry(int32_t cluster, uint32_t value) {
        const size_t at = static_cast<size_t>(cluster) * 3 / 2;
        if (cluster % 2 == 0) {
            bytes_[at] = static_cast<uint8_t>(value);
            bytes_[at + 1] = static_cast<uint8_t>((bytes_[at + 1] & 0xF0) | (value >> 8 & 0x0F));
        } else {
            bytes_[at] = static_cast<uint8_t>((bytes_[at] & 0x0F) | (value << 4 & 0xF0));
            bytes_[at + 1] = static_cast<uint8_t>(value >> 4);
        }
    }

    Link link(int32_t cluster) const override {
        const uint32_t v = entry(cluster);
        if (v == kFree) return {Link::Kind::free, 0};
        if (v >= kLastFirst) return {Link::Kind::last, 0};
        if (v >= kReservedFirst) return {Link::Kind::reserved, v};
        if (v >= static_cast<uint32_t>(kFirstCluster) && v < static_cast<uint32_t>(end()))
            return {Link::Kind::next, v};
        return {Link::Kind::bad, v};
    }

    void set(int32_t cluster, Link link) override {
        switch (link.kind) {
            case Link::Kind::next:
                set_entry(cluster, link.value);
                break;
            case Link::Kind::last:
                set_entry(cluster, kLast);
                break;
            case Link::Kind::free:
                set_entry(cluster, kFree);
                break;
            case Link::Kind::reserved:
            case Link::Kind::bad:
                set_entry(cluster, kBadCluster);
                break;
        }
    }

    const std::vector<uint8_t>& bytes() const { return bytes_; }

  private:
    std::vector<uint8_t> bytes_;
};

// A DOS date and time, and back; year 0 for none (a date field of 0).
d88_fs_time time_of(uint32_t date, uint32_t time) {
    if (date == 0) return {};
    return {static_cast<int32_t>(1980 + (date >> 9)), static_cast<int32_t>(date >> 5 & 0x0F),
            static_cast<int32_t>(date & 0x1F),        static_cast<int32_t>(time >> 11),
            static_cast<int32_t>(time >> 5 & 0x3F),   static_cast<int32_t>((time & 0x1F) * 2)};
}

bool dos_time(const d88_fs_time& t, uint16_t& date, uint16_t& time) {
    if (t.year == 0) {
        date = 1 << 5 | 1;  // 1980-01-01
        time = 0;
        return true;
    }
    if (t.year < 1980 || t.year > 2107 || t.month < 1 || t.month > 12) return false;
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = t.year % 4 == 0 && (t.year % 100 != 0 || t.year % 400 == 0);
    const int days = kDays[t.month - 1] + (t.month == 2 && leap ? 1 : 0);
    if (t.day < 1 || t.day > days || t.hour < 0 || t.hour > 23 || t.minute < 0 || t.minute > 59 ||
        t.second < 0 || t.second > 59)
        return false;
    date = static_cast<uint16_t>((t.year - 1980) << 9 | t.month << 5 | t.day);
    time = static_cast<uint16_t>(t.hour << 11 | t.minute << 5 | t.second / 2);
    return true;
}

// A folder: the sectors of its entries in order, its first cluster (0 for the root),
// and whether its chain ends as it should.
struct Folder {
    std::vector<Place> sectors;
    int32_t cluster = 0;
    bool ok = true;
    std::string path;  // from the root, for messages
};

// Where an entry lies: its folder's sector and its place in it.
struct Slot {
    size_t sector = 0;
    size_t offset = 0;
};

class Fat final : public FileSystem {
  public:
    Fat(const d88_disk& disk, const Figures& f, int copy, std::string_view evidence)
        : FileSystem(disk),
          f_(f),
          volume_(disk, f.heads, f.sectors_per_track, f.sector_size),
          map_(f.clusters(), fat_bytes(copy)),
          copy_(copy) {
        found(D88_FS_FAT12, evidence);
        info_.sector_size = f.sector_size;
        info_.cluster_size = f.cluster_size();
        info_.clusters = static_cast<int32_t>(f.clusters());
        info_.free_clusters = count_free(map_);
        info_.fat_copies = f.fats;
        info_.root_entries = f.root_entries;
        info_.free_bytes = int64_t{info_.free_clusters} * f.cluster_size();
    }

    bool list(const Path& path, std::vector<d88_fs_entry>& entries) override {
        Folder folder;
        if (!resolve(path, folder)) return false;
        each_entry(folder, [&](Slot, const uint8_t* e) { entries.push_back(entry_of(e)); });
        return true;
    }

    bool find(const Path& path, d88_fs_entry& entry) override {
        Folder folder;
        const uint8_t* e = nullptr;
        if (!locate(path, folder, e)) return false;
        entry = entry_of(e);
        return true;
    }

    bool read(const Path& path, std::vector<uint8_t>& bytes) override {
        Folder folder;
        const uint8_t* e = nullptr;
        if (!locate(path, folder, e)) return false;
        const std::string name = quoted(joined(path));
        if (e[entry::attribute] & (kFolder | kLabel)) {
            say(D88_ERROR_NOT_FOUND, "not found: %s: %s is no file\n", where().c_str(), name.c_str());
            return false;
        }
        const uint32_t size = read_le32_unsigned(e + entry::size);
        const int32_t first = read_le16(e + entry::cluster);
        if (size == 0) return true;
        const Chain chain = walk(map_, first);
        const int64_t needed = (int64_t{size} + f_.cluster_size() - 1) / f_.cluster_size();
        if (!chain.ok() || static_cast<int64_t>(chain.clusters.size()) < needed) {
            say(D88_ERROR_FORMAT, "illegal data: %s: %s %s\n", where().c_str(), name.c_str(),
                chain.ok() ? size_fault(size, chain).c_str() : chain_fault(chain, map_.end()).c_str());
            return false;
        }
        bytes.reserve(size);
        for (int64_t k = 0; k < needed; ++k) {
            for (int32_t j = 0; j < f_.sectors_per_cluster && bytes.size() < size; ++j) {
                const Place place = cluster_place(chain.clusters[static_cast<size_t>(k)], j);
                const uint8_t* data = volume_.read(place);
                if (!data) {
                    say(D88_ERROR_FORMAT, "illegal data: %s: %s sector %s is missing\n", where().c_str(),
                        name.c_str(), volume_.id(place).c_str());
                    return false;
                }
                const size_t n = std::min<size_t>(size - bytes.size(), static_cast<size_t>(f_.sector_size));
                bytes.insert(bytes.end(), data, data + n);
            }
        }
        return true;
    }

    bool write(const Path& path, std::span<const uint8_t> data,
               const d88_fs_write_options& options) override {
        constexpr uint32_t kFlags = D88_FS_READ_ONLY | D88_FS_HIDDEN | D88_FS_SYSTEM | D88_FS_ARCHIVE;
        uint16_t date = 0, time = 0;
        if (options.kind != D88_FS_KIND_DATA) {
            say(D88_ERROR_PARAMETER, "illegal parameter: %s: kind %d; its files have none\n", where().c_str(),
                options.kind);
            return false;
        }
        if (options.flags & ~kFlags) {
            say(D88_ERROR_PARAMETER, "illegal parameter: %s: flags 0x%X; it keeps 0x%X\n", where().c_str(),
                options.flags, kFlags);
            return false;
        }
        if (!dos_time(options.time, date, time)) return bad_time(options.time);
        Folder folder;
        uint8_t name[11];
        if (!parent_of(path, folder) || !stored_name(path.back(), name)) return false;
        const std::string shown = quoted(joined(path));
        std::optional<Slot> slot = slot_named(folder, path.back());
        if (slot) {
            const uint8_t* e = entry_at(folder, *slot);
            if (e[entry::attribute] & (kFolder | kLabel)) {
                say(D88_ERROR_EXISTS, "exists: %s: %s, which is no file\n", where().c_str(), shown.c_str());
                return false;
            }
            if (!options.replace) {
                say(D88_ERROR_EXISTS, "exists: %s: %s\n", where().c_str(), shown.c_str());
                return false;
            }
            release(e);
        }
        const int64_t needed =
            (static_cast<int64_t>(data.size()) + f_.cluster_size() - 1) / f_.cluster_size();
        const std::vector<int32_t> clusters = free_clusters(map_, static_cast<size_t>(needed), usable, this);
        if (static_cast<int64_t>(clusters.size()) < needed) return full(shown, needed);
        for (size_t k = 0; k < clusters.size(); ++k) {
            map_.set(clusters[k], k + 1 < clusters.size()
                                      ? Link{Link::Kind::next, static_cast<uint32_t>(clusters[k + 1])}
                                      : Link{Link::Kind::last, 0});
            fill_cluster(clusters[k],
                         data.subspan(std::min(data.size(), k * static_cast<size_t>(f_.cluster_size()))));
        }
        if (!slot && !(slot = new_slot(folder, shown))) return false;
        uint8_t* e = entry_for_change(folder, *slot);
        std::memset(e, 0, kEntrySize);
        std::memcpy(e + entry::name, name, sizeof name);
        uint8_t attribute = kArchive;
        if (options.flags & D88_FS_READ_ONLY) attribute |= kReadOnly;
        if (options.flags & D88_FS_HIDDEN) attribute |= kHidden;
        if (options.flags & D88_FS_SYSTEM) attribute |= kSystem;
        e[entry::attribute] = attribute;
        write_le16(e + entry::time, time);
        write_le16(e + entry::date, date);
        write_le16(e + entry::cluster, clusters.empty() ? 0 : clusters[0]);
        write_le32(e + entry::size, static_cast<int>(data.size()));
        return store_fats();
    }

    bool remove(const Path& path) override {
        Folder folder;
        const uint8_t* found = nullptr;
        if (!locate(path, folder, found)) return false;
        const std::string shown = quoted(joined(path));
        if (found[entry::attribute] & kFolder) {
            Folder inside;
            if (!resolve(path, inside)) return false;
            bool empty = true;
            each_entry(inside, [&](Slot, const uint8_t*) { empty = false; });
            if (!empty) {
                say(D88_ERROR_REFUSED, "illegal request: %s: folder %s is not empty\n", where().c_str(),
                    shown.c_str());
                return false;
            }
        }
        const Slot slot = slot_of(folder, found);
        release(found);
        // The long name's entries before it go with it.
        const size_t per_sector = static_cast<size_t>(f_.sector_size) / kEntrySize;
        for (size_t i = slot.sector * per_sector + slot.offset / kEntrySize; i-- > 0;) {
            const Slot before{i / per_sector, i % per_sector * kEntrySize};
            const uint8_t* e = entry_at(folder, before);
            if (!e || e[0] == kDeleted || e[entry::attribute] != kLongName) break;
            entry_for_change(folder, before)[0] = kDeleted;
        }
        entry_for_change(folder, slot)[0] = kDeleted;
        return store_fats();
    }

    bool make_folder(const Path& path, const d88_fs_time& when) override {
        uint16_t date = 0, time = 0;
        if (!dos_time(when, date, time)) return bad_time(when);
        Folder parent;
        uint8_t name[11];
        if (!parent_of(path, parent) || !stored_name(path.back(), name)) return false;
        const std::string shown = quoted(joined(path));
        if (slot_named(parent, path.back())) {
            say(D88_ERROR_EXISTS, "exists: %s: %s\n", where().c_str(), shown.c_str());
            return false;
        }
        const std::vector<int32_t> cluster = free_clusters(map_, 1, usable, this);
        if (cluster.empty()) return full(shown, 1);
        map_.set(cluster[0], {Link::Kind::last, 0});
        fill_cluster(cluster[0], {});
        // "." and "..", the folder itself and its parent (0 for the root).
        uint8_t* first = volume_.change(cluster_place(cluster[0], 0));
        for (int i = 0; i < 2; ++i) {
            uint8_t* e = first + static_cast<size_t>(i) * kEntrySize;
            std::memset(e, ' ', 11);
            std::memset(e, '.', static_cast<size_t>(i + 1));
            e[entry::attribute] = kFolder;
            write_le16(e + entry::time, time);
            write_le16(e + entry::date, date);
            write_le16(e + entry::cluster, i == 0 ? cluster[0] : parent.cluster);
        }
        const std::optional<Slot> slot = new_slot(parent, shown);
        if (!slot) return false;
        uint8_t* e = entry_for_change(parent, *slot);
        std::memset(e, 0, kEntrySize);
        std::memcpy(e + entry::name, name, sizeof name);
        e[entry::attribute] = kFolder;
        write_le16(e + entry::time, time);
        write_le16(e + entry::date, date);
        write_le16(e + entry::cluster, cluster[0]);
        return store_fats();
    }

    int check() override {
        int faults = 0;
        auto fault = [&](const std::string& text) {
            say_fault("%s", text.c_str());
            ++faults;
        };
        const std::vector<uint8_t> read = fat_bytes(copy_);
        for (int copy = 0; copy < f_.fats; ++copy) {
            if (copy == copy_) continue;
            const std::optional<Place> missing = missing_fat_sector(copy);
            if (missing) {
                fault("FAT copy " + std::to_string(copy + 1) + " sector " + volume_.id(*missing) +
                      " is missing");
                continue;
            }
            const Map other(f_.clusters(), fat_bytes(copy));
            int32_t differ = 0, first = -1;
            for (int32_t c = map_.first(); c < map_.end(); ++c)
                if (other.entry(c) != map_.entry(c) && differ++ == 0) first = c;
            if (differ > 0)
                fault("FAT copy " + std::to_string(copy + 1) + " differs from copy " +
                      std::to_string(copy_ + 1) + " in " + std::to_string(differ) +
                      (differ == 1 ? " cluster" : " clusters") + ", from " + std::to_string(first));
        }
        Folder root;
        resolve({}, root);
        for (const Place& place : root.sectors)
            if (!volume_.read(place)) fault("root folder sector " + volume_.id(place) + " is missing");
        std::vector<Chain> chains;
        std::vector<std::string> names;
        std::vector<bool> seen(static_cast<size_t>(map_.end()));
        check_folder(root, seen, chains, names, fault);
        check_clusters(map_, chains, names, fault);
        return faults;
    }

    void commit(d88_disk& disk) const override { volume_.commit(disk); }

  private:
    // A date outside 1980 to 2107, or of no calendar.
    bool bad_time(const d88_fs_time& t) const {
        say(D88_ERROR_PARAMETER,
            "illegal parameter: %s: date %04d-%02d-%02d %02d:%02d:%02d, which it cannot hold\n",
            where().c_str(), t.year, t.month, t.day, t.hour, t.minute, t.second);
        return false;
    }

    static uint32_t read_le32_unsigned(const uint8_t* p) { return static_cast<uint32_t>(read_le32(p)); }

    Place logical(int64_t n) const { return volume_.logical(n); }
    Place cluster_place(int32_t cluster, int32_t sector) const {
        return logical(f_.data_start() + int64_t{cluster - kFirstCluster} * f_.sectors_per_cluster + sector);
    }
    Place fat_place(int copy, int32_t sector) const {
        return logical(f_.reserved + int64_t{copy} * f_.sectors_per_fat + sector);
    }

    std::optional<Place> missing_fat_sector(int copy) const {
        for (int32_t s = 0; s < f_.sectors_per_fat; ++s)
            if (!volume_.read(fat_place(copy, s))) return fat_place(copy, s);
        return std::nullopt;
    }

    std::vector<uint8_t> fat_bytes(int copy) const {
        const auto size = static_cast<size_t>(f_.sector_size);
        std::vector<uint8_t> bytes(static_cast<size_t>(f_.sectors_per_fat) * size);
        for (int32_t s = 0; s < f_.sectors_per_fat; ++s) {
            const uint8_t* data = volume_.read(fat_place(copy, s));
            if (data) std::memcpy(bytes.data() + static_cast<size_t>(s) * size, data, size);
        }
        return bytes;
    }

    bool store_fats() {
        for (int copy = 0; copy < f_.fats; ++copy) {
            for (int32_t s = 0; s < f_.sectors_per_fat; ++s) {
                uint8_t* sector = volume_.change(fat_place(copy, s));
                if (!sector) {
                    say(D88_ERROR_FORMAT, "illegal data: %s: FAT copy %d sector %s is missing\n",
                        where().c_str(), copy + 1, volume_.id(fat_place(copy, s)).c_str());
                    return false;
                }
                std::memcpy(
                    sector,
                    map_.bytes().data() + static_cast<size_t>(s) * static_cast<size_t>(f_.sector_size),
                    static_cast<size_t>(f_.sector_size));
            }
        }
        return true;
    }

    static bool usable(const void* context, int32_t cluster) {
        const auto* self = static_cast<const Fat*>(context);
        for (int32_t j = 0; j < self->f_.sectors_per_cluster; ++j)
            if (!self->volume_.read(self->cluster_place(cluster, j))) return false;
        return true;
    }

    // Fills a cluster's sectors with the bytes given, then zeros.
    void fill_cluster(int32_t cluster, std::span<const uint8_t> bytes) {
        size_t at = 0;
        for (int32_t j = 0; j < f_.sectors_per_cluster; ++j) {
            uint8_t* sector = volume_.change(cluster_place(cluster, j));
            const size_t n =
                std::min(bytes.size() - std::min(at, bytes.size()), static_cast<size_t>(f_.sector_size));
            std::memset(sector, 0, static_cast<size_t>(f_.sector_size));
            if (n > 0) std::memcpy(sector, bytes.data() + at, n);
            at += n;
        }
    }

    static std::string joined(const Path& path) {
        std::string text;
        for (const std::string& name : path) text += (text.empty() ? "" : "/") + name;
        return text;
    }

    // The folder of a path: the root, or the chain of the folder entry it names.
    bool resolve(const Path& path, Folder& folder) const {
        folder = {};
        for (int64_t s = 0; s < f_.root_sectors(); ++s)
            folder.sectors.push_back(logical(f_.root_start() + s));
        for (size_t i = 0; i < path.size(); ++i) {
            const std::optional<Slot> slot = slot_named(folder, path[i]);
            const uint8_t* e = slot ? entry_at(folder, *slot) : nullptr;
            const Path so_far(path.begin(), path.begin() + static_cast<std::ptrdiff_t>(i) + 1);
            if (!e || !(e[entry::attribute] & kFolder)) {
                if (e)
                    say(D88_ERROR_NOT_FOUND, "not found: %s: %s is no folder\n", where().c_str(),
                        quoted(joined(so_far)).c_str());
                else
                    say(D88_ERROR_NOT_FOUND, "not found: %s: %s\n", where().c_str(),
                        quoted(joined(so_far)).c_str());
                return false;
            }
            folder = folder_at(read_le16(e + entry::cluster), joined(so_far));
        }
        return true;
    }

    Folder folder_at(int32_t first, const std::string& path) const {
        Folder folder;
        folder.cluster = first;
        folder.path = path;
        const Chain chain = walk(map_, first);
        folder.ok = chain.ok();
        for (const int32_t c : chain.clusters)
            for (int32_t j = 0; j < f_.sectors_per_cluster; ++j)
                folder.sectors.push_back(cluster_place(c, j));
        return folder;
    }

    // The folder a path's last name is to go in: one whose chain is sound.
    bool parent_of(const Path& path, Folder& folder) const {
        if (path.empty()) {
            say(D88_ERROR_PARAMETER, "illegal parameter: %s: no name\n", where().c_str());
            return false;
        }
        if (!resolve(Path(path.begin(), path.end() - 1), folder)) return false;
        if (!folder.ok) {
            say(D88_ERROR_FORMAT, "illegal data: %s: folder %s %s\n", where().c_str(),
                quoted(folder.path).c_str(), chain_fault(walk(map_, folder.cluster), map_.end()).c_str());
            return false;
        }
        return true;
    }

    bool stored_name(const std::string& given, uint8_t* name) const {
        if (given.substr(0, given.rfind('.')).find('.') != std::string::npos) {
            say(D88_ERROR_REFUSED, "illegal name: %s: %s holds more than one dot\n", where().c_str(),
                quoted(given).c_str());
            return false;
        }
        if (!encode_name(given, kNames, where(), name)) return false;
        if (name[0] == kDeleted) name[0] = kE5;
        return true;
    }

    bool locate(const Path& path, Folder& folder, const uint8_t*& e) const {
        if (path.empty()) {
            say(D88_ERROR_NOT_FOUND, "not found: %s: the root folder is no entry\n", where().c_str());
            return false;
        }
        if (!resolve(Path(path.begin(), path.end() - 1), folder)) return false;
        const std::optional<Slot> slot = slot_named(folder, path.back());
        if (!slot) {
            say(D88_ERROR_NOT_FOUND, "not found: %s: %s\n", where().c_str(), quoted(joined(path)).c_str());
            return false;
        }
        e = entry_at(folder, *slot);
        return true;
    }

    const uint8_t* entry_at(const Folder& folder, Slot slot) const {
        if (slot.sector >= folder.sectors.size()) return nullptr;
        const uint8_t* sector = volume_.read(folder.sectors[slot.sector]);
        return sector ? sector + slot.offset : nullptr;
    }
    uint8_t* entry_for_change(const Folder& folder, Slot slot) {
        return volume_.change(folder.sectors[slot.sector]) + slot.offset;
    }

    Slot slot_of(const Folder& folder, const uint8_t* e) const {
        Slot found;
        each_entry(folder, [&](Slot slot, const uint8_t* at) {
            if (at == e) found = slot;
        });
        return found;
    }

    // Each entry of a folder, in order, to its end: deleted ones, long names' parts and
    // "." and ".." left out, and a sector the image lacks passed over.
    template <typename Each>
    void each_entry(const Folder& folder, Each each) const {
        const size_t per_sector = static_cast<size_t>(f_.sector_size) / kEntrySize;
        for (size_t s = 0; s < folder.sectors.size(); ++s) {
            const uint8_t* sector = volume_.read(folder.sectors[s]);
            if (!sector) continue;
            for (size_t i = 0; i < per_sector; ++i) {
                const uint8_t* e = sector + i * kEntrySize;
                if (e[0] == kEnd) return;
                if (e[0] == kDeleted || e[entry::attribute] == kLongName || e[0] == '.') continue;
                each(Slot{s, i * kEntrySize}, e);
            }
        }
    }

    // The decoded name of an entry, its 0x05 read as 0xE5 and its case flags applied.
    static std::string name_of(const uint8_t* e) {
        uint8_t bytes[11];
        std::memcpy(bytes, e, sizeof bytes);
        if (bytes[0] == kE5) bytes[0] = kDeleted;
        return decode_name(bytes, kNames, e[entry::case_flags] & kLowerBase,
                           e[entry::case_flags] & kLowerExtension);
    }

    std::optional<Slot> slot_named(const Folder& folder, const std::string& given) const {
        std::optional<Slot> found;
        each_entry(folder, [&](Slot slot, const uint8_t* e) {
            uint8_t bytes[11];
            std::memcpy(bytes, e, sizeof bytes);
            if (bytes[0] == kE5) bytes[0] = kDeleted;
            if (!found && !(e[entry::attribute] & kLabel) && matches(given, bytes, name_of(e), kNames, true))
                found = slot;
        });
        return found;
    }

    // A slot for a new entry: a deleted one, or the folder's end, whose next entry then
    // ends it; in a folder of clusters, a new cluster where it is full.
    std::optional<Slot> new_slot(Folder& folder, const std::string& shown) {
        const size_t per_sector = static_cast<size_t>(f_.sector_size) / kEntrySize;
        for (size_t s = 0; s < folder.sectors.size(); ++s) {
            const uint8_t* sector = volume_.read(folder.sectors[s]);
            if (!sector) continue;
            for (size_t i = 0; i < per_sector; ++i) {
                const uint8_t b = sector[i * kEntrySize];
                if (b == kDeleted) return Slot{s, i * kEntrySize};
                if (b != kEnd) continue;
                const size_t next = s * per_sector + i + 1;
                if (next < folder.sectors.size() * per_sector) {
                    const Slot after{next / per_sector, next % per_sector * kEntrySize};
                    if (entry_at(folder, after) && entry_at(folder, after)[0] != kEnd)
                        entry_for_change(folder, after)[0] = kEnd;
                }
                return Slot{s, i * kEntrySize};
            }
        }
        if (folder.cluster == 0) {
            say(D88_ERROR_FULL, "full: %s: %s: the root folder's %d entries are taken\n", where().c_str(),
                shown.c_str(), f_.root_entries);
            return std::nullopt;
        }
        const std::vector<int32_t> more = free_clusters(map_, 1, usable, this);
        if (more.empty()) {
            full(shown, 1);
            return std::nullopt;
        }
        const Chain chain = walk(map_, folder.cluster);
        map_.set(chain.clusters.back(), {Link::Kind::next, static_cast<uint32_t>(more[0])});
        map_.set(more[0], {Link::Kind::last, 0});
        fill_cluster(more[0], {});
        for (int32_t j = 0; j < f_.sectors_per_cluster; ++j)
            folder.sectors.push_back(cluster_place(more[0], j));
        return Slot{folder.sectors.size() - static_cast<size_t>(f_.sectors_per_cluster), 0};
    }

    bool full(const std::string& shown, int64_t needed) const {
        say(D88_ERROR_FULL, "full: %s: %s needs %lld cluster%s, %llu are free\n", where().c_str(),
            shown.c_str(), static_cast<long long>(needed), needed == 1 ? "" : "s",
            static_cast<unsigned long long>(free_clusters(map_, SIZE_MAX, usable, this).size()));
        return false;
    }

    // Frees the clusters of an entry's chain that no other entry's chain reaches.
    void release(const uint8_t* released) {
        std::vector<Chain> others;
        Folder root;
        resolve({}, root);
        std::vector<bool> seen(static_cast<size_t>(map_.end()));
        each_chain(root, seen, [&](const uint8_t* e, const Chain& chain) {
            if (e != released) others.push_back(chain);
        });
        const std::vector<uint16_t> reached = chain_counts(map_, others);
        const int32_t first = read_le16(released + entry::cluster);
        if (first == 0) return;
        for (const int32_t c : walk(map_, first).clusters) {
            const Link::Kind kind = map_.link(c).kind;
            if (reached[static_cast<size_t>(c)] == 0 &&
                (kind == Link::Kind::next || kind == Link::Kind::last))
                map_.set(c, {Link::Kind::free, 0});
        }
    }

    // Each entry with a chain below folder, its chain beside it, folders before what
    // they hold; a folder whose cluster was seen before is not entered again.
    template <typename Each>
    void each_chain(const Folder& folder, std::vector<bool>& seen, Each each) const {
        std::vector<Folder> inner;
        each_entry(folder, [&](Slot, const uint8_t* e) {
            const int32_t first = read_le16(e + entry::cluster);
            if (first == 0 || (e[entry::attribute] & kLabel)) return;
            const Chain chain = walk(map_, first);
            each(e, chain);
            if ((e[entry::attribute] & kFolder) && map_.contains(first) &&
                !seen[static_cast<size_t>(first)]) {
                seen[static_cast<size_t>(first)] = true;
                inner.push_back(
                    folder_at(first, (folder.path.empty() ? "" : folder.path + "/") + name_of(e)));
            }
        });
        for (const Folder& f : inner) each_chain(f, seen, each);
    }

    std::string size_fault(uint32_t size, const Chain& chain) const {
        const int64_t needed = (int64_t{size} + f_.cluster_size() - 1) / f_.cluster_size();
        return "size " + std::to_string(size) + " needs " + std::to_string(needed) +
               (needed == 1 ? " cluster" : " clusters") + ", its chain has " +
               std::to_string(chain.clusters.size());
    }

    template <typename Fault>
    void check_folder(const Folder& folder, std::vector<bool>& seen, std::vector<Chain>& chains,
                      std::vector<std::string>& names, Fault& fault) const {
        std::vector<Folder> inner;
        each_entry(folder, [&](Slot, const uint8_t* e) {
            if (e[entry::attribute] & kLabel) return;
            const std::string path = (folder.path.empty() ? "" : folder.path + "/") + name_of(e);
            const std::string name = quoted(path);
            const int32_t first = read_le16(e + entry::cluster);
            const bool is_folder = e[entry::attribute] & kFolder;
            const uint32_t size = is_folder ? 0 : read_le32_unsigned(e + entry::size);
            if (first == 0) {
                if (size > 0) fault(name + " size " + std::to_string(size) + " has no cluster");
                return;
            }
            Chain chain = walk(map_, first);
            if (!chain.ok()) fault(name + " " + chain_fault(chain, map_.end()));
            const int64_t needed = (int64_t{size} + f_.cluster_size() - 1) / f_.cluster_size();
            if (chain.ok() && !is_folder && needed != static_cast<int64_t>(chain.clusters.size()))
                fault(name + " " + size_fault(size, chain));
            int32_t missing = 0;
            Place first_missing{};
            for (const int32_t c : chain.clusters)
                for (int32_t j = 0; j < f_.sectors_per_cluster; ++j)
                    if (!volume_.read(cluster_place(c, j)) && missing++ == 0)
                        first_missing = cluster_place(c, j);
            if (missing == 1) fault(name + " sector " + volume_.id(first_missing) + " is missing");
            if (missing > 1)
                fault(name + " " + std::to_string(missing) + " sectors are missing, from " +
                      volume_.id(first_missing));
            if (is_folder && map_.contains(first) && !seen[static_cast<size_t>(first)]) {
                seen[static_cast<size_t>(first)] = true;
                inner.push_back(folder_at(first, path));
            }
            chains.push_back(std::move(chain));
            names.push_back(path);
        });
        for (const Folder& f : inner) check_folder(f, seen, chains, names, fault);
    }

    d88_fs_entry entry_of(const uint8_t* e) const {
        d88_fs_entry out{};
        const std::string name = name_of(e);
        std::memcpy(out.name, name.data(), std::min(name.size(), sizeof out.name - 1));
        std::memcpy(out.name_bytes, e, 11);
        out.name_length = 11;
        const uint8_t a = e[entry::attribute];
        out.attributes = a;
        out.type = a & kFolder ? D88_FS_ENTRY_FOLDER : a & kLabel ? D88_FS_ENTRY_LABEL : D88_FS_ENTRY_FILE;
        out.kind = D88_FS_KIND_DATA;
        if (a & kReadOnly) out.flags |= D88_FS_READ_ONLY;
        if (a & kHidden) out.flags |= D88_FS_HIDDEN;
        if (a & kSystem) out.flags |= D88_FS_SYSTEM;
        if (a & kArchive) out.flags |= D88_FS_ARCHIVE;
        out.size = out.type == D88_FS_ENTRY_FILE ? read_le32_unsigned(e + entry::size) : 0;
        out.time = time_of(static_cast<uint32_t>(read_le16(e + entry::date)),
                           static_cast<uint32_t>(read_le16(e + entry::time)));
        out.load_address = out.exec_address = -1;
        const int32_t first = read_le16(e + entry::cluster);
        out.first_cluster = first == 0 ? -1 : first;
        if (out.type == D88_FS_ENTRY_LABEL) return out;
        if (first == 0) {
            if (out.size > 0) out.flags |= D88_FS_DAMAGED;
            return out;
        }
        const Chain chain = walk(map_, first);
        out.clusters = static_cast<int32_t>(chain.clusters.size());
        const int64_t needed = (out.size + f_.cluster_size() - 1) / f_.cluster_size();
        if (!chain.ok() || (out.type == D88_FS_ENTRY_FILE && needed != out.clusters))
            out.flags |= D88_FS_DAMAGED;
        for (const int32_t c : chain.clusters)
            if (!usable(this, c)) out.flags |= D88_FS_DAMAGED;
        return out;
    }

    Figures f_;
    Volume volume_;
    Map map_;
    int copy_;
};

// The track geometry of a disk as FAT12 sees it: track 0's sectors and their size.
struct Tracks {
    int32_t sectors = 0, sector_size = 0;
};

Tracks tracks_of(const d88_disk& disk) {
    const d88_track& t = disk.tracks[0];
    if (!t.sectors || t.sector_count <= 0) return {};
    return {t.sector_count, t.sectors[0].data_size};
}

// The copy of the FAT to read: the first whose sectors are all there.
int fat_copy(const Volume& volume, const Figures& f) {
    for (int copy = 0; copy < f.fats; ++copy) {
        bool whole = true;
        for (int32_t s = 0; s < f.sectors_per_fat && whole; ++s)
            whole =
                volume.read(volume.logical(f.reserved + int64_t{copy} * f.sectors_per_fat + s)) != nullptr;
        if (whole) return copy;
    }
    return 0;
}

}  // namespace

std::unique_ptr<FileSystem> open_fat(const d88_disk& disk, std::string& why) {
    const Tracks tracks = tracks_of(disk);
    if (tracks.sectors == 0 || tracks.sector_size <= 0) {
        why = "no track 0 for a BPB";
        return nullptr;
    }
    const Volume volume(disk, 2, tracks.sectors, tracks.sector_size);
    const uint8_t* boot = volume.read({0, 0});
    if (!boot || tracks.sector_size < 64) {
        why = "no BPB at " + volume.id({0, 0});
        return nullptr;
    }
    Figures f;
    f.sector_size = read_le16(boot + bpb::bytes_per_sector);
    f.sectors_per_cluster = boot[bpb::sectors_per_cluster];
    f.reserved = read_le16(boot + bpb::reserved_sectors);
    f.fats = boot[bpb::fats];
    f.root_entries = read_le16(boot + bpb::root_entries);
    f.total = read_le16(boot + bpb::total_sectors);
    if (f.total == 0) f.total = read_le32(boot + bpb::total_sectors_32);
    f.media = boot[bpb::media];
    f.sectors_per_fat = read_le16(boot + bpb::sectors_per_fat);
    f.sectors_per_track = read_le16(boot + bpb::sectors_per_track);
    f.heads = read_le16(boot + bpb::heads);
    std::string bpb_fault = unfit(f, tracks.sectors, tracks.sector_size);
    char evidence[D88_FS_EVIDENCE_SIZE];
    // A BPB of a volume with more clusters is one: FAT16's, not read, nor taken for a
    // disk without a BPB.
    if (bpb_fault.ends_with("which is FAT16")) {
        why = "BPB at " + volume.id({0, 0}) + " of " + bpb_fault;
        return nullptr;
    }
    if (bpb_fault.empty()) {
        const int copy = fat_copy(volume, f);
        const uint8_t* fat = volume.read(volume.logical(f.reserved + int64_t{copy} * f.sectors_per_fat));
        if (fat && fat[0] == f.media) {
            std::snprintf(
                evidence, sizeof evidence,
                "BPB at %s: %d-byte sectors, %d a cluster, %d FATs of %d, %d root entries, %d sectors, "
                "media 0x%02X",
                volume.id({0, 0}).c_str(), f.sector_size, f.sectors_per_cluster, f.fats, f.sectors_per_fat,
                f.root_entries, f.total, f.media);
            return std::make_unique<Fat>(disk, f, copy, evidence);
        }
        bpb_fault = "the FAT does not begin with its media byte";
    }
    // No BPB: the media byte that begins the FAT, on a geometry of the table.
    const Place fat_start = volume.logical(1);
    const uint8_t* fat = volume.read(fat_start);
    for (const Layout& l : kLayouts) {
        const Figures row = figures_of(l);
        if (!fat || fat[0] != l.media || fat[1] != 0xFF || fat[2] != 0xFF ||
            !unfit(row, tracks.sectors, tracks.sector_size).empty())
            continue;
        std::snprintf(evidence, sizeof evidence, "no BPB; media byte 0x%02X at %s, %d x %d x %d x %d (%s)",
                      l.media, volume.id(fat_start).c_str(), l.cylinders, l.heads, l.sectors, l.sector_size,
                      l.name);
        return std::make_unique<Fat>(disk, row, fat_copy(volume, row), evidence);
    }
    why = "no BPB at " + volume.id({0, 0}) + " (" + bpb_fault + ") and no media byte at " +
          volume.id(fat_start);
    return nullptr;
}

int format_fat(d88_disk& disk, std::string_view system, const d88_fs_time& time) {
    if (system != "fat12") return 0;
    const Layout* layout = nullptr;
    for (const Layout& l : kLayouts)
        if (!layout && fits(disk, {l.cylinders, l.heads, l.sectors, l.sector_size}, {}, nullptr)) layout = &l;
    if (!layout) {
        // Why not, against the row of track 0's geometry, or the first.
        const Tracks tracks = tracks_of(disk);
        const Layout* closest = &kLayouts[0];
        for (const Layout& l : kLayouts)
            if (l.sectors == tracks.sectors && l.sector_size == tracks.sector_size) closest = &l;
        const std::string name = std::string("fat12 ") + closest->name;
        fits(disk, {closest->cylinders, closest->heads, closest->sectors, closest->sector_size}, {},
             name.c_str());
        return -1;
    }
    const Layout& l = *layout;
    const Figures f = figures_of(l);
    Volume volume(disk, l.heads, l.sectors, l.sector_size);
    const auto size = static_cast<size_t>(l.sector_size);
    uint8_t* boot = volume.change({0, 0});
    std::memset(boot, 0, size);
    std::memcpy(boot + bpb::jump, kJump, sizeof kJump);
    std::memcpy(boot + bpb::oem, kOem, 8);
    write_le16(boot + bpb::bytes_per_sector, f.sector_size);
    boot[bpb::sectors_per_cluster] = static_cast<uint8_t>(f.sectors_per_cluster);
    write_le16(boot + bpb::reserved_sectors, f.reserved);
    boot[bpb::fats] = static_cast<uint8_t>(f.fats);
    write_le16(boot + bpb::root_entries, f.root_entries);
    write_le16(boot + bpb::total_sectors, f.total);
    boot[bpb::media] = f.media;
    write_le16(boot + bpb::sectors_per_fat, f.sectors_per_fat);
    write_le16(boot + bpb::sectors_per_track, f.sectors_per_track);
    write_le16(boot + bpb::heads, f.heads);
    boot[bpb::signature] = bpb::kExtended;
    // The serial number from the date, as MS-DOS makes one from the clock; 0 without.
    uint16_t date = 0, clock = 0;
    if (time.year != 0 && dos_time(time, date, clock))
        write_le32(boot + bpb::serial, static_cast<int>(date) << 16 | clock);
    std::memcpy(boot + bpb::label, kNoLabel, 11);
    std::memcpy(boot + bpb::type, kType, 8);
    if (size >= bpb::boot_signature + 2) {
        boot[bpb::boot_signature] = 0x55;
        boot[bpb::boot_signature + 1] = 0xAA;
    }
    for (int copy = 0; copy < f.fats; ++copy) {
        for (int32_t s = 0; s < f.sectors_per_fat; ++s) {
            uint8_t* sector =
                volume.change(volume.logical(f.reserved + int64_t{copy} * f.sectors_per_fat + s));
            std::memset(sector, 0, size);
            if (s == 0) {
                sector[0] = f.media;
                sector[1] = 0xFF;
                sector[2] = 0xFF;
            }
        }
    }
    for (int64_t s = 0; s < f.root_sectors(); ++s)
        std::memset(volume.change(volume.logical(f.root_start() + s)), 0, size);
    volume.commit(disk);
    return D88_FS_FAT12;
}

}  // namespace d88::fs
