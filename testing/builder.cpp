#include "builder.h"

#include <algorithm>
#include <cstring>

namespace d88test {

namespace offset = d88::offset;

Bytes sector_bytes(const Sector& s, int track_count) {
    Bytes b(D88_SECTOR_HEADER_SIZE);
    b[offset::c] = s.c;
    b[offset::h] = s.h;
    b[offset::r] = s.r;
    b[offset::n] = s.n;
    put16(b, offset::sector_count, s.count < 0 ? track_count : s.count);
    b[offset::density] = s.density;
    b[offset::deleted_mark] = s.deleted;
    b[offset::status] = s.status;
    std::memcpy(&b[offset::sector_reserved], s.reserved, 5);
    put16(b, offset::data_size, s.size < 0 ? static_cast<int>(s.data.size()) : s.size);
    b.insert(b.end(), s.data.begin(), s.data.end());
    return b;
}

std::vector<Sector> track_of(uint8_t c, uint8_t h, int n) {
    std::vector<Sector> v;
    for (int i = 0; i < n; ++i) {
        Sector s;
        s.c = c;
        s.h = h;
        s.r = static_cast<uint8_t>(i + 1);
        s.data.assign(256, static_cast<uint8_t>(i + 1));
        v.push_back(s);
    }
    return v;
}

Bytes Disk::bytes() const {
    Bytes b(D88_HEADER_SIZE);
    std::memcpy(&b[offset::name], name.data(), std::min<size_t>(name.size(), 17));
    b[offset::write_protect] = write_protect;
    b[offset::media_type] = media_type;
    for (const auto& [slot, sectors] : tracks) {
        put32(b, offset::track_entry(static_cast<size_t>(slot)), static_cast<int>(b.size()));
        for (const Sector& s : sectors) {
            Bytes sb = sector_bytes(s, static_cast<int>(sectors.size()));
            b.insert(b.end(), sb.begin(), sb.end());
        }
    }
    put32(b, offset::disk_size, static_cast<int>(b.size()));
    return b;
}

Bytes standard_disk(const std::string& name) {
    Disk d;
    d.name = name;
    d.track(0, track_of(0, 0, 2));
    return d.bytes();
}

Bytes concat(const std::vector<Bytes>& parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

Bytes basic_program(const std::vector<BasicLine>& lines, uint16_t load) {
    Bytes b;
    for (const BasicLine& line : lines) {
        const size_t at = b.size();
        b.resize(at + 4);
        put16(b, at + 2, line.number);
        b.insert(b.end(), line.tokens.begin(), line.tokens.end());
        b.push_back(0);
        put16(b, at, static_cast<int>((load + b.size()) & 0xFFFF));
    }
    b.push_back(0);
    b.push_back(0);
    return b;
}

Bytes with_unused_entries_at_end(Bytes disk) {
    for (size_t slot = 0; slot < D88_MAX_TRACKS; ++slot)
        if (read_le32(disk.data() + d88::offset::track_entry(slot)) == 0)
            put32(disk, d88::offset::track_entry(slot), static_cast<int>(disk.size()));
    return disk;
}

Disk player_disk(const std::string& name, const Bytes& window, uint8_t size_code, size_t data_size) {
    Disk d;
    d.name = name;
    std::vector<Sector> map_track = track_of(0x20, 1, 3);
    Bytes data(256, 0xE5);  // then cut to size: a short sector keeps what fits
    std::copy(window.begin(), window.end(), data.begin() + 0x20);
    data.resize(data_size);
    map_track[1].n = size_code;
    map_track[1].data = data;
    d.track(0, track_of(0, 0, 2)).track(1, map_track);
    return d;
}

Bytes shared_track_disk(const std::string& name, int sectors, int slots) {
    constexpr int kDataSize = 32767;
    Bytes b(D88_HEADER_SIZE + static_cast<size_t>(sectors) * (D88_SECTOR_HEADER_SIZE + kDataSize), 0);
    std::memcpy(b.data(), name.data(), std::min<size_t>(name.size(), 16));
    for (int slot = 0; slot < slots; ++slot)
        put32(b, d88::offset::track_entry(static_cast<size_t>(slot)), D88_HEADER_SIZE);
    for (int i = 0; i < sectors; ++i) {
        const size_t at = D88_HEADER_SIZE + static_cast<size_t>(i) * (D88_SECTOR_HEADER_SIZE + kDataSize);
        b[at + d88::offset::r] = static_cast<uint8_t>(i + 1);
        put16(b, at + d88::offset::sector_count, sectors);
        put16(b, at + d88::offset::data_size, kDataSize);
    }
    put32(b, d88::offset::disk_size, static_cast<int>(b.size()));
    return b;
}

}  // namespace d88test
