// extract, join and rewrite: disks of images read strictly, written again in the
// standard layout.
#include <utility>

#include "d88_programs.h"
#include "d88cmd.h"

namespace d88cmd {

int extract(const Arguments& args) {
    uint32_t index = 0;
    if (!index_argument(args.words[1], index)) return kUsage;
    cli::HeldImage image;
    if (!read_image(args.words[0], image, args.lenient)) return kRefused;
    const d88_disk* disk = disk_at(image, args.words[0], args.words[1], index);
    if (!disk) return kRefused;
    return write_unless_an_input(
        args.words[2], {args.words[0]}, args.overwrite,
        [&](const char* path, cli::Output& to) { return d88::write_disk_to_output(disk, path, to); });
}

int join(const Arguments& args) {
    const std::vector<std::string> inputs(args.words.begin() + 1, args.words.end());
    std::vector<cli::HeldImage> images(inputs.size());
    for (size_t i = 0; i < inputs.size(); ++i)
        if (!read_image(inputs[i], images[i])) return kRefused;
    // One image that takes over the disks of all, in order.
    cli::HeldImage joined;
    for (cli::HeldImage& image : images) {
        while (d88_disk* disk = image.record.disks) {
            image.record.disks = std::exchange(disk->next, nullptr);
            --image.record.count;
            if (append_d88_disk(&joined.record, disk) < 0) {
                free_d88_disk(disk, 1);
                return kRefused;
            }
        }
    }
    return write_unless_an_input(args.words[0], inputs, args.overwrite,
                                 [&](const char* path, cli::Output& to) {
                                     return d88::write_image_to_output(&joined.record, path, to);
                                 });
}

// The standard layout keeps every disk, track and sector; the notes name the bytes
// that no track holds, which it leaves out.
int rewrite(const Arguments& args) {
    cli::HeldImage image;
    d88::FileBytes bytes;
    if (!read_image(args.words[0], image, false, &bytes)) return kRefused;
    note_what_is_left_out(image.record, bytes.length);
    return write_unless_an_input(args.words[1], {args.words[0]}, args.overwrite,
                                 [&](const char* path, cli::Output& to) {
                                     return d88::write_image_to_output(&image.record, path, to);
                                 });
}

}  // namespace d88cmd
