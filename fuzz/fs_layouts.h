// The layouts the file-system target and its seeds share: which disk, which file
// system, and the track its own sectors begin on.
#ifndef D88_FUZZ_FS_LAYOUTS_H
#define D88_FUZZ_FS_LAYOUTS_H

#include <cstdint>
#include <iterator>

#include "d88.h"
#include "fs_builder.h"

namespace fuzzfs {

struct Layout {
    int type;             // a d88_disk_type, or the builder's: -1 2DD of 16 x 256, -2 2D of 9 x 512
    const char* fs;       // what format_d88_fs takes
    int32_t first_track;  // where the file system's own sectors begin
};

inline constexpr Layout kLayouts[] = {
    {D88_TYPE_2D, "n88", 37},    {-1, "n88-2dd", 80},          {D88_TYPE_2HD26, "n88", 70},
    {D88_TYPE_2DD, "fat12", 0},  {D88_TYPE_2DD9, "fat12", 0},  {D88_TYPE_2HD, "fat12", 0},
    {D88_TYPE_2HC, "fat12", 0},  {D88_TYPE_2HD18, "fat12", 0}, {-2, "fat12", 0},
    {D88_TYPE_2D, "f-basic", 2}, {D88_TYPE_2D, "hu-basic", 0},
};

// A disk of the layout, formatted, as the one disk of image; false where it is not.
inline bool formatted(const Layout& l, d88_image& image) {
    if (l.type >= 0) {
        image.disks = create_d88_disk("FUZZ", l.type);
        image.count = image.disks ? 1 : 0;
    } else {
        const d88test::SectorDisk built = l.type == -1 ? d88test::SectorDisk(80, 2, 16, 256, D88_MEDIA_2DD)
                                                       : d88test::SectorDisk(40, 2, 9, 512, D88_MEDIA_2D);
        const d88test::Bytes bytes = built.bytes("FUZZ");
        if (read_d88_image_from_buffer(&image, bytes.data(), static_cast<int32_t>(bytes.size())) != 1)
            return false;
    }
    return image.disks && format_d88_fs(image.disks, l.fs, nullptr) > 0;
}

}  // namespace fuzzfs

#endif  // D88_FUZZ_FS_LAYOUTS_H
