// repair: an image read leniently, each repair named, written in the standard layout.
#include "d88_programs.h"
#include "d88cmd.h"

namespace d88cmd {

// What it writes reads strictly, but for a media byte that only the lenient reading
// knows (1D, 1DD): that byte is the disk's, so it is kept, and a note after the
// write says that OUT still needs --lenient.
int repair(const Arguments& args) {
    cli::HeldImage image;
    d88::FileBytes bytes;
    if (!read_image(args.words[0], image, true, &bytes)) return kRefused;
    note_what_is_left_out(image.record, bytes.length);
    const int status = write_unless_an_input(args.words[1], {args.words[0]}, args.overwrite,
                                             [&](const char* path, cli::Output& to) {
                                                 return d88::write_image_to_output(&image.record, path, to);
                                             });
    if (status != 0) return status;
    int index = 0;
    for (const d88_disk* disk = image.record.disks; disk; disk = disk->next, ++index)
        if (disk->media_type == D88_MEDIA_1D || disk->media_type == D88_MEDIA_1DD)
            cli::say("note: disk %d [%s] keeps media 0x%02X (%s): %s still needs --lenient\n", index,
                     name_of(*disk).c_str(), disk->media_type, media_name(disk->media_type),
                     in_quotes(args.words[1]).c_str());
    return status;
}

}  // namespace d88cmd
