// What the file systems share: a disk's sectors addressed as a file system addresses
// them, with every change kept on a copy until the whole change has succeeded; the
// FAT-like tables and the one walker of their chains; names between UTF-8 and the
// bytes on the disk; and the interface that each file system implements, with the
// table of them that the public calls go through (d88_fs.cpp).
#ifndef D88_FS_H
#define D88_FS_H

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "d88.h"
#include "d88_internal.h"

namespace d88::fs {

// ---------------------------------------------------------------------------
// Sectors

// A sector's place as a file system counts it: the track side (cylinder x heads +
// head, which is the disk's track slot) and its index in the track, the record
// first_record + index.
struct Place {
    int32_t track = 0;
    int32_t index = 0;
};

// The sectors of a disk in one geometry. A sector is found in its slot by its record,
// or, in a slot of exactly the track's sectors, as the index-th by record (a track
// numbered from another record, as some formats number all but the first); one that
// the image lacks, or that holds fewer bytes than a sector, is missing. Changes are
// made on copies, which commit puts in place: nothing before commit touches the disk.
class Volume {
  public:
    Volume(const d88_disk& disk, int32_t heads, int32_t sectors_per_track, int32_t sector_size,
           int32_t first_record = 1);

    int32_t sector_size() const { return sector_size_; }
    int32_t sectors_per_track() const { return sectors_per_track_; }

    // The bytes of the sector at place as changed so far, sector_size of them; null
    // where it is missing.
    const uint8_t* read(Place place) const;
    // A copy of them to change; null where the sector is missing.
    uint8_t* change(Place place);
    // Puts every changed copy in place, on the disk this volume was made of.
    void commit(d88_disk& disk) const;

    // The place of logical sector n, counted track by track from 0.
    Place logical(int64_t n) const;
    // "CC/HH/RR": the ID of the sector at place, or the one it would have.
    std::string id(Place place) const;

  private:
    int32_t locate(Place place) const;  // the sector's index in its slot, or -1

    const d88_disk* disk_;
    int32_t heads_, sectors_per_track_, sector_size_, first_record_;
    std::map<int64_t, std::vector<uint8_t>> changed_;  // by slot x 65536 + index in the slot
};

// ---------------------------------------------------------------------------
// FAT-like tables

// What a table's entry says of its cluster.
struct Link {
    enum class Kind { next, last, free, reserved, bad };
    Kind kind = Kind::free;
    uint32_t value = 0;  // next: the next cluster; last: what its end mark says is used; bad: the entry
};

// A table of one entry per cluster, from first() to end() - 1, held in memory: each
// file system reads its entries and writes them in its own encoding.
class ClusterMap {
  public:
    virtual ~ClusterMap() = default;
    int32_t first() const { return first_; }
    int32_t end() const { return end_; }
    bool contains(int64_t cluster) const { return cluster >= first_ && cluster < end_; }
    virtual Link link(int32_t cluster) const = 0;
    virtual void set(int32_t cluster, Link link) = 0;

  protected:
    ClusterMap(int32_t first, int32_t end) : first_(first), end_(end) {}

  private:
    int32_t first_, end_;
};

// A file's chain, as far as it goes: its clusters in order, and how it ends. It ends
// wrongly where an entry names no cluster of the disk (leaves), a cluster met before
// (loop), or a free or reserved cluster; at is that cluster, and for leaves value is
// what the entry holds (at is -1 where the first cluster itself is none).
struct Chain {
    enum class End { last, loop, leaves, free, reserved };
    std::vector<int32_t> clusters;
    End end = End::last;
    int32_t at = -1;
    uint32_t value = 0;
    uint32_t used = 0;  // last: what the end mark says is used of the last cluster
    bool ok() const { return end == End::last; }
};

// The chain from first: every cluster at most once, so no more than the table's
// clusters, however the entries point.
Chain walk(const ClusterMap& map, int64_t first);

// ---------------------------------------------------------------------------
// Names

// A path's names, from the root folder down.
using Path = std::vector<std::string>;

// The names of path split at / and \, blanks between them left out; false where one
// is "." or "..".
bool split_path(const char* path, Path& names);

// How a system stores a name: a base and an extension of so many bytes each, padded
// with blanks; ASCII letters in upper case or as given; bytes it refuses in a name.
struct NameRules {
    size_t base, extension;
    bool upper_case;
    const char* refused;  // ASCII characters it refuses, besides the controls
};

// The stored bytes of a UTF-8 name, base + extension (split at its last dot), into
// out; false after the line that says why (where names the file system for it):
// a name that is not UTF-8, a character without a Shift-JIS form, a control or a
// refused character, an empty base, a part too long.
bool encode_name(std::string_view utf8, const NameRules& rules, const std::string& where, uint8_t* out);

// A stored name as text: the base and the extension without their padding blanks,
// joined by a dot where there is an extension, decoded from Shift-JIS; with
// lower_base or lower_extension, that part's ASCII letters in lower case.
std::string decode_name(const uint8_t* bytes, const NameRules& rules, bool lower_base = false,
                        bool lower_extension = false);

// Whether a name given matches a stored one: the same bytes (its encoding under the
// rules), the same text as decoded, or, with any_case, the same bytes but for the
// case of ASCII letters.
bool matches(std::string_view given, const uint8_t* stored, const std::string& decoded,
             const NameRules& rules, bool any_case);

// A text as messages show it, in quotes.
std::string quoted(std::string_view text);

// ---------------------------------------------------------------------------
// The file systems

// One file system found on a disk. Each call works on the volume's copies; the public
// calls put them in place (commit) only after one that changes the disk succeeds.
// Every failure says its line; the public call adds its own after it.
class FileSystem {
  public:
    explicit FileSystem(const d88_disk& disk) : disk_(disk) {}
    virtual ~FileSystem() = default;
    FileSystem(const FileSystem&) = delete;
    FileSystem& operator=(const FileSystem&) = delete;

    const d88_fs_info& info() const { return info_; }
    // "[NAME] TYPE", which every line about the file system begins with.
    const std::string& where() const { return where_; }

    virtual bool list(const Path& folder, std::vector<d88_fs_entry>& entries) = 0;
    virtual bool find(const Path& path, d88_fs_entry& entry) = 0;
    virtual bool read(const Path& path, std::vector<uint8_t>& bytes) = 0;
    virtual bool write(const Path& path, std::span<const uint8_t> data,
                       const d88_fs_write_options& options) = 0;
    virtual bool remove(const Path& path) = 0;
    virtual bool make_folder(const Path& path, const d88_fs_time& time) = 0;
    // Says each fault, as a warning; their number.
    virtual int check() = 0;

    virtual void commit(d88_disk& disk) const = 0;

  protected:
    // Sets the type, the evidence and where().
    void found(int type, std::string_view evidence);
    void say_fault(const char* format, ...)
#if defined(__GNUC__)
        __attribute__((format(printf, 2, 3)))
#endif
        ;

    const d88_disk& disk_;
    d88_fs_info info_{};
    std::string where_;
};

// A file system's entry points: open finds it on a disk (null, with what was looked
// for in why, where it is not there); format writes an empty one of the layout that
// system names (a type's name or its family's), returning its type, 0 where system
// names none of this file system's, or -1 after the line that says why the disk
// cannot hold it.
struct Driver {
    std::unique_ptr<FileSystem> (*open)(const d88_disk& disk, std::string& why);
    int (*format)(d88_disk& disk, std::string_view system, const d88_fs_time& time);
};

// The drivers, in the order detection tries them.
std::span<const Driver> drivers();

// Each file system's entry points (d88_fs_n88.cpp, d88_fs_fat.cpp, d88_fs_fbasic.cpp,
// d88_fs_hubasic.cpp).
std::unique_ptr<FileSystem> open_n88(const d88_disk& disk, std::string& why);
int format_n88(d88_disk& disk, std::string_view system, const d88_fs_time& time);
std::unique_ptr<FileSystem> open_fat(const d88_disk& disk, std::string& why);
int format_fat(d88_disk& disk, std::string_view system, const d88_fs_time& time);
std::unique_ptr<FileSystem> open_fbasic(const d88_disk& disk, std::string& why);
int format_fbasic(d88_disk& disk, std::string_view system, const d88_fs_time& time);
std::unique_ptr<FileSystem> open_hubasic(const d88_disk& disk, std::string& why);
int format_hubasic(d88_disk& disk, std::string_view system, const d88_fs_time& time);

// What the drivers share: the tracks of a geometry, all present as it has them, or
// false after the line that names the first one that differs (name, the layout's),
// or quietly where name is null.
struct Geometry {
    int32_t cylinders, heads, sectors, sector_size;
};
bool fits(const d88_disk& disk, const Geometry& geometry, std::span<const int32_t> skipped_tracks,
          const char* name);

// The clusters of map that a new file may take, free and with all their sectors there
// (usable), lowest first, up to count of them.
std::vector<int32_t> free_clusters(const ClusterMap& map, size_t count, bool (*usable)(const void*, int32_t),
                                   const void* context);

// The number of free clusters of map.
int32_t count_free(const ClusterMap& map);

// The clusters that the entries' chains reach, for the clusters a deletion may free:
// for each cluster of map, how many chains reach it.
std::vector<uint16_t> chain_counts(const ClusterMap& map, std::span<const Chain> chains);

// The faults of a table that the chains of the files and folders do not show:
// clusters two chains share (by the name of each chain), and clusters in use that no
// chain reaches. Said through say.
void check_clusters(const ClusterMap& map, std::span<const Chain> chains, std::span<const std::string> names,
                    const std::function<void(const std::string&)>& say);

// A chain's fault as the words after the file's name ("chain meets cluster 5 again
// after 3 clusters"), or "" for a chain that ends with its end mark.
std::string chain_fault(const Chain& chain, int32_t end);

}  // namespace d88::fs

#endif  // D88_FS_H
