#include "fs_builder.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace d88test {

namespace n88 = d88::fs::n88;
namespace fat = d88::fs::fat;
namespace fbasic = d88::fs::fbasic;
namespace hubasic = d88::fs::hubasic;

SectorDisk::SectorDisk(int32_t cylinders, int32_t heads, int32_t sectors, int32_t sector_size, uint8_t media,
                       uint8_t fill)
    : cylinders_(cylinders), heads_(heads), sectors_(sectors), sector_size_(sector_size), media_(media) {
    tracks_.resize(static_cast<size_t>(cylinders * heads));
    for (Track& t : tracks_)
        t.sectors.assign(static_cast<size_t>(sectors), Bytes(static_cast<size_t>(sector_size), fill));
}

void SectorDisk::reshape(int32_t track, int32_t sectors, int32_t size, uint8_t density, uint8_t fill) {
    Track& t = tracks_.at(static_cast<size_t>(track));
    t.sectors.assign(static_cast<size_t>(sectors), Bytes(static_cast<size_t>(size), fill));
    t.density = density;
}

uint8_t* SectorDisk::sector(int32_t track, int32_t index) {
    return tracks_.at(static_cast<size_t>(track)).sectors.at(static_cast<size_t>(index)).data();
}

uint8_t* SectorDisk::logical(int64_t n) {
    return sector(static_cast<int32_t>(n / sectors_), static_cast<int32_t>(n % sectors_));
}

Disk SectorDisk::disk(const std::string& name) const {
    Disk d;
    d.name = name;
    d.media_type = media_;
    for (size_t t = 0; t < tracks_.size(); ++t) {
        if (std::find(dropped_.begin(), dropped_.end(), static_cast<int32_t>(t)) != dropped_.end()) continue;
        std::vector<Sector> track;
        for (size_t i = 0; i < tracks_[t].sectors.size(); ++i) {
            Sector s;
            s.c = static_cast<uint8_t>(t / static_cast<size_t>(heads_));
            s.h = static_cast<uint8_t>(t % static_cast<size_t>(heads_));
            s.r = static_cast<uint8_t>(i + 1);
            s.data = tracks_[t].sectors[i];
            uint8_t n = 0;
            while ((128u << n) < s.data.size()) ++n;
            s.n = n;
            s.density = tracks_[t].density;
            track.push_back(s);
        }
        d.track(static_cast<int>(t), track);
    }
    return d;
}

Bytes SectorDisk::raw() const {
    Bytes all;
    for (const Track& t : tracks_)
        for (const Bytes& s : t.sectors) all.insert(all.end(), s.begin(), s.end());
    return all;
}

void SectorDisk::load_raw(const Bytes& raw) {
    size_t at = 0;
    for (Track& t : tracks_)
        for (Bytes& s : t.sectors) {
            if (at + s.size() > raw.size()) throw std::runtime_error("raw image too short");
            std::copy_n(raw.begin() + static_cast<std::ptrdiff_t>(at), s.size(), s.begin());
            at += s.size();
        }
}

// ---------------------------------------------------------------------------

N88Disk::N88Disk(const n88::Layout& layout)
    : layout_(layout),
      disk_(layout.cylinders, layout.heads, layout.sectors, layout.sector_size, layout.media) {
    if (layout.type == D88_FS_N88_2HD) disk_.reshape(0, 26, 128, 0x40);  // cylinder 0, head 0: FM
    for (int32_t r = layout.directory_first; r <= layout.directory_last; ++r)
        std::memset(disk_.sector(layout.system_track, r - 1), n88::kBlankDirectory,
                    static_cast<size_t>(layout.sector_size));
    std::memset(disk_.sector(layout.system_track, layout.id_record - 1), n88::kBlankId,
                static_cast<size_t>(layout.sector_size));
    for (int copy = 0; copy < layout.fat_copies; ++copy)
        std::memset(disk_.sector(layout.system_track, layout.fat_first - 1 + copy), n88::kFree,
                    static_cast<size_t>(layout.sector_size));
    for (const int32_t c : layout.reserved)
        if (c >= 0) fat(c, n88::kReserved);
    for (int32_t c = 0; c < layout.clusters; ++c)
        if (n88::cluster_track(layout, c) == layout.system_track) fat(c, n88::kReserved);
}

N88Disk& N88Disk::fat(int32_t cluster, uint8_t value, int copy) {
    for (int k = 0; k < layout_.fat_copies; ++k)
        if (copy < 0 || copy == k)
            disk_.sector(layout_.system_track, layout_.fat_first - 1 + k)[cluster] = value;
    return *this;
}

N88Disk& N88Disk::entry(int32_t slot, const Bytes& bytes) {
    const int32_t per_sector = layout_.sector_size / static_cast<int32_t>(n88::kEntrySize);
    uint8_t* e = disk_.sector(layout_.system_track, layout_.directory_first - 1 + slot / per_sector) +
                 slot % per_sector * static_cast<int32_t>(n88::kEntrySize);
    std::copy(bytes.begin(), bytes.end(), e);
    return *this;
}

N88Disk& N88Disk::file(const std::string& stored, uint8_t attribute, const std::vector<int32_t>& clusters,
                       int32_t last_used, const Bytes& data) {
    Bytes e(n88::kEntrySize, 0xFF);
    std::copy_n(stored.begin(), 9, e.begin() + n88::entry::name);
    e[n88::entry::attribute] = attribute;
    e[n88::entry::cluster] = static_cast<uint8_t>(clusters.empty() ? 0 : clusters[0]);
    entry(next_slot_++, e);
    for (size_t k = 0; k < clusters.size(); ++k)
        fat(clusters[k], k + 1 < clusters.size() ? static_cast<uint8_t>(clusters[k + 1])
                                                 : static_cast<uint8_t>(n88::kLast + last_used));
    size_t at = 0;
    for (size_t k = 0; k < clusters.size() && at < data.size(); ++k)
        for (int32_t j = 0; j < layout_.sectors_per_cluster() && at < data.size(); ++j) {
            uint8_t* s = disk_.sector(n88::cluster_track(layout_, clusters[k]),
                                      n88::cluster_record(layout_, clusters[k]) - 1 + j);
            const size_t n = std::min(data.size() - at, static_cast<size_t>(layout_.sector_size));
            std::memset(s, 0, static_cast<size_t>(layout_.sector_size));
            std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(at), n, s);
            at += n;
        }
    return *this;
}

// ---------------------------------------------------------------------------

namespace {
const fbasic::Layout& kF = fbasic::k2D;
uint8_t* directory_sector(SectorDisk& d, int32_t n) {
    return d.sector(fbasic::directory_track(kF, n), fbasic::directory_record(kF, n) - 1);
}
}  // namespace

FBasicDisk::FBasicDisk() : disk_(kF.cylinders, kF.heads, kF.sectors, kF.sector_size, D88_MEDIA_2D) {
    const auto size = static_cast<size_t>(kF.sector_size);
    uint8_t* id = disk_.sector(kF.id_track, kF.id_record - 1);
    std::memset(id, fbasic::kBlankId, size);
    id[0] = fbasic::kIdMark;
    uint8_t* table = disk_.sector(kF.fat_track, kF.fat_record - 1);
    std::memset(table, fbasic::kBlankFat, size);
    std::memset(table + fbasic::kFatFirst, fbasic::kFree, static_cast<size_t>(kF.clusters));
    for (int32_t n = 0; n < kF.directory_sectors; ++n)
        std::memset(directory_sector(disk_, n), fbasic::kBlankDirectory, size);
}

FBasicDisk& FBasicDisk::fat(int32_t cluster, uint8_t value) {
    disk_.sector(kF.fat_track, kF.fat_record - 1)[fbasic::kFatFirst + static_cast<size_t>(cluster)] = value;
    return *this;
}

FBasicDisk& FBasicDisk::entry(int32_t slot, const Bytes& bytes) {
    const int32_t per_sector = kF.sector_size / static_cast<int32_t>(fbasic::kEntrySize);
    uint8_t* e = directory_sector(disk_, slot / per_sector) +
                 slot % per_sector * static_cast<int32_t>(fbasic::kEntrySize);
    std::copy(bytes.begin(), bytes.end(), e);
    return *this;
}

FBasicDisk& FBasicDisk::file(const std::string& stored, uint8_t type, uint8_t ascii,
                             const std::vector<int32_t>& clusters, int32_t last_used, const Bytes& data,
                             uint8_t random) {
    Bytes e(fbasic::kEntrySize, 0x00);
    std::copy_n(stored.begin(), 8, e.begin() + fbasic::entry::name);
    std::fill(e.begin() + 8, e.begin() + fbasic::entry::type, ' ');
    e[fbasic::entry::type] = type;
    e[fbasic::entry::ascii] = ascii;
    e[fbasic::entry::random] = random;
    e[fbasic::entry::cluster] = static_cast<uint8_t>(clusters.empty() ? 0 : clusters[0]);
    entry(next_slot_++, e);
    for (size_t k = 0; k < clusters.size(); ++k)
        fat(clusters[k], k + 1 < clusters.size() ? static_cast<uint8_t>(clusters[k + 1])
                                                 : static_cast<uint8_t>(fbasic::kLast + last_used - 1));
    size_t at = 0;
    for (size_t k = 0; k < clusters.size() && at < data.size(); ++k)
        for (int32_t j = 0; j < kF.sectors_per_cluster() && at < data.size(); ++j) {
            uint8_t* s = disk_.sector(fbasic::cluster_track(kF, clusters[k]),
                                      fbasic::cluster_record(kF, clusters[k]) - 1 + j);
            const size_t n = std::min(data.size() - at, static_cast<size_t>(kF.sector_size));
            std::memset(s, 0, static_cast<size_t>(kF.sector_size));
            std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(at), n, s);
            at += n;
        }
    return *this;
}

// ---------------------------------------------------------------------------

namespace {
const hubasic::Layout& kH = hubasic::k2D;
uint8_t* record(SectorDisk& d, int32_t n) {
    return d.sector(hubasic::record_track(kH, n), hubasic::record_index(kH, n));
}
}  // namespace

HuBasicDisk::HuBasicDisk() : disk_(kH.cylinders, kH.heads, kH.sectors, kH.sector_size, D88_MEDIA_2D) {
    const auto size = static_cast<size_t>(kH.sector_size);
    uint8_t* table = record(disk_, kH.fat_record);
    std::memset(table, hubasic::kFree, size);
    std::copy(std::begin(hubasic::kSystemFat), std::end(hubasic::kSystemFat), table);
    for (int32_t n = 0; n < kH.directory_records; ++n)
        std::memset(record(disk_, kH.directory_record + n), hubasic::kBlankDirectory, size);
}

HuBasicDisk& HuBasicDisk::fat(int32_t cluster, uint8_t value) {
    record(disk_, kH.fat_record)[cluster] = value;
    return *this;
}

HuBasicDisk& HuBasicDisk::entry(int32_t slot, const Bytes& bytes) {
    const int32_t per_record = kH.sector_size / static_cast<int32_t>(hubasic::kEntrySize);
    uint8_t* e = record(disk_, kH.directory_record + slot / per_record) +
                 slot % per_record * static_cast<int32_t>(hubasic::kEntrySize);
    std::copy(bytes.begin(), bytes.end(), e);
    return *this;
}

HuBasicDisk& HuBasicDisk::file(const std::string& stored, uint8_t attribute,
                               const std::vector<int32_t>& clusters, int32_t last_used, const Bytes& data,
                               int32_t size, uint16_t load, uint16_t exec, const Bytes& date) {
    namespace e = hubasic::entry;
    Bytes bytes(hubasic::kEntrySize, 0x00);
    bytes[e::attribute] = attribute;
    std::copy_n(stored.begin(), 16, bytes.begin() + e::name);
    bytes[e::password] = hubasic::kBlankPassword;
    const auto word = [&](size_t at, uint32_t v) {
        bytes[at] = static_cast<uint8_t>(v & 0xFF);
        bytes[at + 1] = static_cast<uint8_t>(v >> 8 & 0xFF);
    };
    word(e::size, static_cast<uint32_t>(size < 0 ? static_cast<int32_t>(data.size()) : size));
    word(e::load, load);
    word(e::exec, exec);
    std::copy_n(date.begin(), 6, bytes.begin() + e::date);
    word(e::cluster, static_cast<uint32_t>(clusters.empty() ? 0 : clusters[0]));
    entry(next_slot_++, bytes);
    for (size_t k = 0; k < clusters.size(); ++k)
        fat(clusters[k], k + 1 < clusters.size() ? static_cast<uint8_t>(clusters[k + 1])
                                                 : static_cast<uint8_t>(hubasic::kLast + last_used - 1));
    size_t at = 0;
    for (size_t k = 0; k < clusters.size() && at < data.size(); ++k)
        for (int32_t j = 0; j < kH.records_per_cluster && at < data.size(); ++j) {
            uint8_t* s = record(disk_, clusters[k] * kH.records_per_cluster + j);
            const size_t n = std::min(data.size() - at, static_cast<size_t>(kH.sector_size));
            std::memset(s, 0, static_cast<size_t>(kH.sector_size));
            std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(at), n, s);
            at += n;
        }
    return *this;
}

// ---------------------------------------------------------------------------

FatDisk::FatDisk(const fat::Layout& l, bool bpb)
    : layout_(l),
      disk_(l.cylinders, l.heads, l.sectors, l.sector_size,
            l.sector_size == 1024 || l.sectors >= 15 ? D88_MEDIA_2HD
            : l.cylinders == 40                      ? D88_MEDIA_2D
                                                     : D88_MEDIA_2DD,
            0xF6) {
    const auto size = static_cast<size_t>(l.sector_size);
    uint8_t* boot = disk_.logical(0);
    std::memset(boot, 0, size);
    if (bpb) {
        std::copy(std::begin(fat::kJump), std::end(fat::kJump), boot + fat::bpb::jump);
        std::memcpy(boot + fat::bpb::oem, "TESTDISK", 8);
        write_le16(boot + fat::bpb::bytes_per_sector, l.sector_size);
        boot[fat::bpb::sectors_per_cluster] = static_cast<uint8_t>(l.sectors_per_cluster);
        write_le16(boot + fat::bpb::reserved_sectors, l.reserved_sectors);
        boot[fat::bpb::fats] = static_cast<uint8_t>(l.fats);
        write_le16(boot + fat::bpb::root_entries, l.root_entries);
        write_le16(boot + fat::bpb::total_sectors, l.total());
        boot[fat::bpb::media] = l.media;
        write_le16(boot + fat::bpb::sectors_per_fat, l.sectors_per_fat);
        write_le16(boot + fat::bpb::sectors_per_track, l.sectors);
        write_le16(boot + fat::bpb::heads, l.heads);
    }
    for (int copy = 0; copy < l.fats; ++copy)
        for (int32_t s = 0; s < l.sectors_per_fat; ++s) {
            uint8_t* f = disk_.logical(l.reserved_sectors + int64_t{copy} * l.sectors_per_fat + s);
            std::memset(f, 0, size);
            if (s == 0) {
                f[0] = l.media;
                f[1] = f[2] = 0xFF;
            }
        }
    const int64_t root = l.reserved_sectors + int64_t{l.fats} * l.sectors_per_fat;
    const int64_t root_sectors = (int64_t{l.root_entries} * 32 + l.sector_size - 1) / l.sector_size;
    for (int64_t s = 0; s < root_sectors; ++s) std::memset(disk_.logical(root + s), 0, size);
}

int64_t FatDisk::cluster_sector(int32_t cluster) const {
    const int64_t root = layout_.reserved_sectors + int64_t{layout_.fats} * layout_.sectors_per_fat;
    const int64_t data =
        root + (int64_t{layout_.root_entries} * 32 + layout_.sector_size - 1) / layout_.sector_size;
    return data + int64_t{cluster - fat::kFirstCluster} * layout_.sectors_per_cluster;
}

uint32_t FatDisk::entry(int32_t cluster) {
    const size_t at = static_cast<size_t>(cluster) * 3 / 2;
    auto byte = [&](size_t i) {
        return disk_.logical(layout_.reserved_sectors +
                             static_cast<int64_t>(i) /
                                 layout_.sector_size)[i % static_cast<size_t>(layout_.sector_size)];
    };
    const uint32_t pair = byte(at) | uint32_t{byte(at + 1)} << 8;
    return cluster % 2 == 0 ? pair & 0xFFF : pair >> 4;
}

FatDisk& FatDisk::fat(int32_t cluster, uint32_t value, int copy) {
    const size_t at = static_cast<size_t>(cluster) * 3 / 2;
    for (int k = 0; k < layout_.fats; ++k) {
        if (copy >= 0 && copy != k) continue;
        // The entry's two bytes may lie in two sectors of the copy.
        const int64_t first = layout_.reserved_sectors + int64_t{k} * layout_.sectors_per_fat;
        auto byte = [&](size_t i) -> uint8_t& {
            return disk_.logical(first +
                                 static_cast<int64_t>(i) /
                                     layout_.sector_size)[i % static_cast<size_t>(layout_.sector_size)];
        };
        if (cluster % 2 == 0) {
            byte(at) = static_cast<uint8_t>(value);
            byte(at + 1) = static_cast<uint8_t>((byte(at + 1) & 0xF0) | (value >> 8 & 0x0F));
        } else {
            byte(at) = static_cast<uint8_t>((byte(at) & 0x0F) | (value << 4 & 0xF0));
            byte(at + 1) = static_cast<uint8_t>(value >> 4);
        }
    }
    return *this;
}

FatDisk& FatDisk::file(const std::string& stored, uint8_t attribute, const std::vector<int32_t>& clusters,
                       uint32_t size, const Bytes& data, int32_t folder, uint16_t date, uint16_t time) {
    const int32_t slot = next_slot_[folder]++;
    const auto per_sector = static_cast<int32_t>(static_cast<size_t>(layout_.sector_size) / fat::kEntrySize);
    const int64_t root = layout_.reserved_sectors + int64_t{layout_.fats} * layout_.sectors_per_fat;
    const int64_t sector =
        folder == 0 ? root + slot / per_sector : cluster_sector(folder) + slot / per_sector;
    uint8_t* e = disk_.logical(sector) + slot % per_sector * static_cast<int32_t>(fat::kEntrySize);
    std::memset(e, 0, fat::kEntrySize);
    std::copy_n(stored.begin(), 11, e + fat::entry::name);
    e[fat::entry::attribute] = attribute;
    write_le16(e + fat::entry::time, time);
    write_le16(e + fat::entry::date, date);
    write_le16(e + fat::entry::cluster, clusters.empty() ? 0 : clusters[0]);
    write_le32(e + fat::entry::size, static_cast<int>(size));
    if (stored[0] == '.') return *this;  // "." and "..": the folder's chain is its entry's
    // A chain already in use (a folder named twice) keeps its clusters' bytes.
    const bool in_use = !clusters.empty() && entry(clusters[0]) != fat::kFree;
    for (size_t k = 0; k < clusters.size(); ++k)
        fat(clusters[k], k + 1 < clusters.size() ? static_cast<uint32_t>(clusters[k + 1]) : fat::kLast);
    const auto cluster_bytes = static_cast<size_t>(layout_.sectors_per_cluster * layout_.sector_size);
    for (size_t k = 0; k < clusters.size() && !in_use; ++k)
        for (int32_t j = 0; j < layout_.sectors_per_cluster; ++j) {
            uint8_t* s = disk_.logical(cluster_sector(clusters[k]) + j);
            std::memset(s, 0, static_cast<size_t>(layout_.sector_size));
            const size_t at = k * cluster_bytes + static_cast<size_t>(j * layout_.sector_size);
            if (at < data.size())
                std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(at),
                            std::min(data.size() - at, static_cast<size_t>(layout_.sector_size)), s);
        }
    return *this;
}

const n88::Layout& n88_layout(int type) {
    for (const n88::Layout& l : n88::kLayouts)
        if (l.type == type) return l;
    throw std::invalid_argument("no such N88-BASIC layout");
}

const fat::Layout& fat_layout(const std::string& name) {
    for (const fat::Layout& l : fat::kLayouts)
        if (name == l.name) return l;
    throw std::invalid_argument("no such FAT12 layout");
}

}  // namespace d88test
