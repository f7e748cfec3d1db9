// A builder of file-system disks for the tests, the fuzz targets and the benchmarks:
// N88-BASIC and FAT12 disks laid out from the layout tables and byte positions the
// library reads (d88_fs_n88.h, d88_fs_fat.h), files placed on the clusters given,
// then changed one entry, one FAT byte or one track at a time. Raw sector images go
// both ways, for the disks that mtools writes and reads.
#ifndef D88_TESTING_FS_BUILDER_H
#define D88_TESTING_FS_BUILDER_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "builder.h"
#include "d88_fs_fat.h"
#include "d88_fs_fbasic.h"
#include "d88_fs_hubasic.h"
#include "d88_fs_n88.h"

namespace d88test {

// A disk of a track geometry, every sector's bytes held, any track droppable.
class SectorDisk {
  public:
    SectorDisk(int32_t cylinders, int32_t heads, int32_t sectors, int32_t sector_size, uint8_t media,
               uint8_t fill = 0xE5);

    // The bytes of sector index (from 0; record index + 1) of a track side.
    uint8_t* sector(int32_t track, int32_t index);
    // Logical sector n, track side by track side.
    uint8_t* logical(int64_t n);
    void drop_track(int32_t track) { dropped_.push_back(track); }
    // A track of another shape: so many sectors of size bytes, at density (0x40 FM).
    void reshape(int32_t track, int32_t sectors, int32_t size, uint8_t density, uint8_t fill = 0xE5);

    int32_t sectors_per_track() const { return sectors_; }
    int32_t sector_size() const { return sector_size_; }
    Disk disk(const std::string& name = "FS") const;
    Bytes bytes(const std::string& name = "FS") const { return disk(name).bytes(); }
    // Every sector in order, as a raw image holds them.
    Bytes raw() const;
    // The sectors from a raw image of this geometry.
    void load_raw(const Bytes& raw);

  private:
    int32_t cylinders_, heads_, sectors_, sector_size_;
    uint8_t media_;
    struct Track {
        std::vector<Bytes> sectors;
        uint8_t density = 0x00;
    };
    std::vector<Track> tracks_;
    std::vector<int32_t> dropped_;
};

// An N88-BASIC disk of a layout, blank as the formatter makes it.
class N88Disk {
  public:
    explicit N88Disk(const d88::fs::n88::Layout& layout);

    // A file: its 9 stored name bytes ("HELLO BAS"), attribute, first cluster, the
    // chain's clusters in order (the FAT written from them in every copy, the last
    // one's end mark saying last_used sectors) and its bytes, laid from the first
    // cluster's first sector on.
    N88Disk& file(const std::string& stored, uint8_t attribute, const std::vector<int32_t>& clusters,
                  int32_t last_used, const Bytes& data = {});
    // One FAT byte, in one copy (from 0) or, with -1, in all three.
    N88Disk& fat(int32_t cluster, uint8_t value, int copy = -1);
    // An entry's bytes as they are to be, at its slot of the directory.
    N88Disk& entry(int32_t slot, const Bytes& bytes);

    SectorDisk& sectors() { return disk_; }
    const d88::fs::n88::Layout& layout() const { return layout_; }
    Bytes bytes(const std::string& name = "N88") const { return disk_.bytes(name); }

  private:
    const d88::fs::n88::Layout& layout_;
    SectorDisk disk_;
    int32_t next_slot_ = 0;
};

// An F-BASIC 2D disk, blank as the formatter makes it.
class FBasicDisk {
  public:
    FBasicDisk();

    // A file: its 8 stored name bytes, file type, ASCII and random-access flags, the
    // chain's clusters in order (the FAT written from them, the last one's end mark
    // saying last_used sectors) and its bytes, laid from the first cluster on.
    FBasicDisk& file(const std::string& stored, uint8_t type, uint8_t ascii,
                     const std::vector<int32_t>& clusters, int32_t last_used, const Bytes& data = {},
                     uint8_t random = 0x00);
    // One FAT byte.
    FBasicDisk& fat(int32_t cluster, uint8_t value);
    // An entry's bytes as they are to be, at its slot of the directory.
    FBasicDisk& entry(int32_t slot, const Bytes& bytes);

    SectorDisk& sectors() { return disk_; }
    Bytes bytes(const std::string& name = "FM7") const { return disk_.bytes(name); }

  private:
    SectorDisk disk_;
    int32_t next_slot_ = 0;
};

// A Hu-BASIC 2D disk, blank as the formatter makes it.
class HuBasicDisk {
  public:
    HuBasicDisk();

    // A file: its 16 stored name bytes (13 of name, 3 of extension), attribute, the
    // chain's clusters in order (the FAT written from them, the last one's end mark
    // saying last_used records), its bytes, laid from the first cluster on, and its
    // entry's size (-1: the bytes'), addresses and 6 date bytes.
    HuBasicDisk& file(const std::string& stored, uint8_t attribute, const std::vector<int32_t>& clusters,
                      int32_t last_used, const Bytes& data = {}, int32_t size = -1, uint16_t load = 0,
                      uint16_t exec = 0, const Bytes& date = Bytes(6, 0x00));
    // One FAT byte.
    HuBasicDisk& fat(int32_t cluster, uint8_t value);
    // An entry's bytes as they are to be, at its slot of the directory.
    HuBasicDisk& entry(int32_t slot, const Bytes& bytes);

    SectorDisk& sectors() { return disk_; }
    Bytes bytes(const std::string& name = "X1") const { return disk_.bytes(name); }

  private:
    SectorDisk disk_;
    int32_t next_slot_ = 0;
};

// A FAT12 disk of a layout, blank as the formatter makes it, with its BPB or without
// one (an older disk known by its media byte).
class FatDisk {
  public:
    explicit FatDisk(const d88::fs::fat::Layout& layout, bool bpb = true);

    // A file of the root folder, or of the folder whose first cluster is folder: its 11
    // stored name bytes ("HELLO   TXT"), attribute, clusters (the FAT written from them in
    // every copy; for "." and ".." nothing but the entry), size field, DOS date and time,
    // and bytes.
    FatDisk& file(const std::string& stored, uint8_t attribute, const std::vector<int32_t>& clusters,
                  uint32_t size, const Bytes& data = {}, int32_t folder = 0, uint16_t date = 0x5A21,
                  uint16_t time = 0x6000);
    // One FAT entry, in one copy or, with -1, in all; and as the first copy holds it.
    FatDisk& fat(int32_t cluster, uint32_t value, int copy = -1);
    uint32_t entry(int32_t cluster);

    SectorDisk& sectors() { return disk_; }
    const d88::fs::fat::Layout& layout() const { return layout_; }
    int64_t cluster_sector(int32_t cluster) const;
    Bytes bytes(const std::string& name = "FAT") const { return disk_.bytes(name); }

  private:
    const d88::fs::fat::Layout& layout_;
    SectorDisk disk_;
    std::map<int32_t, int32_t> next_slot_;  // by folder cluster
};

// The row of a layout table by its type or name.
const d88::fs::n88::Layout& n88_layout(int type);
const d88::fs::fat::Layout& fat_layout(const std::string& name);

}  // namespace d88test

#endif  // D88_TESTING_FS_BUILDER_H
