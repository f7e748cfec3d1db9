// Test support: a builder for D88 bytes, stdout capture and small file helpers.
#ifndef D88_TESTS_SUPPORT_H
#define D88_TESTS_SUPPORT_H

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "d88.h"
#include "d88_layout.h"

namespace d88test {

using Bytes = std::vector<uint8_t>;

inline void put16(Bytes& b, size_t at, int v) { write_le16(b.data() + at, v); }
inline void put32(Bytes& b, size_t at, int v) { write_le32(b.data() + at, v); }

struct Sector {
    uint8_t c = 0, h = 0, r = 1, n = 1;
    Bytes data = Bytes(256, 0xE5);
    int count = -1;  // count field; -1: the track's number of sectors
    int size = -1;   // data size field; -1: data.size()
    uint8_t density = 0, deleted = 0, status = 0;
    uint8_t reserved[5] = {};
};

inline Bytes sector_bytes(const Sector& s, int track_count) {
    Bytes b(D88_SECTOR_HEADER_SIZE);
    b[D88_SECTOR_C] = s.c;
    b[D88_SECTOR_H] = s.h;
    b[D88_SECTOR_R] = s.r;
    b[D88_SECTOR_N] = s.n;
    put16(b, D88_SECTOR_COUNT, s.count < 0 ? track_count : s.count);
    b[D88_SECTOR_DENSITY] = s.density;
    b[D88_SECTOR_DELETED] = s.deleted;
    b[D88_SECTOR_STATUS] = s.status;
    std::memcpy(&b[D88_SECTOR_RESERVED], s.reserved, 5);
    put16(b, D88_SECTOR_DATA_SIZE, s.size < 0 ? static_cast<int>(s.data.size()) : s.size);
    b.insert(b.end(), s.data.begin(), s.data.end());
    return b;
}

// n sectors of 256 bytes with records 1..n, data byte i+1 for sector i.
inline std::vector<Sector> track_of(uint8_t c, uint8_t h, int n) {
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

// One disk in the standard shape: the tracks in slot order right after the header.
struct Disk {
    std::string name = "TEST";
    uint8_t write_protect = 0, media_type = 0;
    std::vector<std::pair<int, std::vector<Sector>>> tracks;  // slot, sectors

    Disk& track(int slot, std::vector<Sector> sectors) {
        tracks.emplace_back(slot, std::move(sectors));
        return *this;
    }

    Bytes bytes() const {
        Bytes b(D88_HEADER_SIZE);
        std::memcpy(&b[D88_DISK_NAME], name.data(), std::min<size_t>(name.size(), 17));
        b[D88_DISK_WRITE_PROTECT] = write_protect;
        b[D88_DISK_MEDIA_TYPE] = media_type;
        for (const auto& [slot, sectors] : tracks) {
            put32(b, D88_DISK_TRACK_TABLE + 4 * static_cast<size_t>(slot), static_cast<int>(b.size()));
            for (const Sector& s : sectors) {
                Bytes sb = sector_bytes(s, static_cast<int>(sectors.size()));
                b.insert(b.end(), sb.begin(), sb.end());
            }
        }
        put32(b, D88_DISK_SIZE, static_cast<int>(b.size()));
        return b;
    }
};

// A disk with one track of two 256-byte sectors in slot 0: 688 + 2 * 272 = 1232 (0x4D0) bytes.
inline Bytes standard_disk(const std::string& name = "TEST") {
    Disk d;
    d.name = name;
    d.track(0, track_of(0, 0, 2));
    return d.bytes();
}

inline Bytes concat(std::vector<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// Runs f with standard output captured; returns what it printed.
template <typename F>
std::string capture_stdout(F&& f) {
    std::fflush(stdout);
    std::FILE* sink = std::tmpfile();
    int saved = dup(fileno(stdout));
    dup2(fileno(sink), fileno(stdout));
    std::forward<F>(f)();
    std::fflush(stdout);
    dup2(saved, fileno(stdout));
    close(saved);
    std::string out;
    std::rewind(sink);
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, sink)) > 0;) out.append(buf, n);
    std::fclose(sink);
    return out;
}

// Splits printed text into lines (the last line need not end in a newline).
inline std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> v;
    size_t start = 0;
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        if (nl == std::string::npos) nl = text.size();
        v.push_back(text.substr(start, nl - start));
        start = nl + 1;
    }
    return v;
}

inline Bytes read_file(const std::string& path) {
    Bytes b;
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
        char buf[65536];
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) b.insert(b.end(), buf, buf + n);
        std::fclose(f);
    }
    return b;
}

inline void write_file(const std::string& path, const Bytes& b) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!b.empty()) std::fwrite(b.data(), b.size(), 1, f);
    std::fclose(f);
}

// A fresh directory under the system's temporary directory, removed with its files.
class TempDir {
  public:
    TempDir() {
        char name[] = "/tmp/d88test-XXXXXX";
        path_ = mkdtemp(name);
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

// Field by field equality of two models, data included; sectors_in_track, disk_size
// and track_offsets are left out (the writer recomputes them). Empty when equal,
// otherwise where they first differ.
inline std::string model_difference(const d88_image& a, const d88_image& b) {
    if (a.count != b.count) return "count";
    const d88_disk* x = a.disks;
    const d88_disk* y = b.disks;
    for (int d = 0; x || y; ++d, x = x->next, y = y->next) {
        std::string at = "disk " + std::to_string(d);
        if (!x || !y) return at + " missing";
        if (std::memcmp(x->name, y->name, 17) || std::memcmp(x->reserved, y->reserved, 9) ||
            x->write_protect != y->write_protect || x->media_type != y->media_type)
            return at + " header";
        for (int t = 0; t < D88_MAX_TRACKS; ++t) {
            const d88_track& p = x->tracks[t];
            const d88_track& q = y->tracks[t];
            std::string tat = at + " track " + std::to_string(t);
            if (!p.sectors != !q.sectors) return tat + " presence";
            if (!p.sectors) continue;
            if (p.sector_count != q.sector_count) return tat + " count";
            for (int i = 0; i < p.sector_count; ++i) {
                const d88_sector& s = p.sectors[i];
                const d88_sector& u = q.sectors[i];
                if (s.c != u.c || s.h != u.h || s.r != u.r || s.n != u.n || s.density != u.density ||
                    s.deleted_mark != u.deleted_mark || s.status != u.status ||
                    std::memcmp(s.reserved, u.reserved, 5) || s.data_size != u.data_size ||
                    !s.data != !u.data ||
                    (s.data && std::memcmp(s.data, u.data, static_cast<size_t>(s.data_size))))
                    return tat + " sector " + std::to_string(i);
            }
        }
    }
    return {};
}

}  // namespace d88test

#endif  // D88_TESTS_SUPPORT_H
