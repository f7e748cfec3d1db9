// protect and rename: one field of one disk's header changed in place or into OUT; and the
// change of a disk in place that they and the file-system verbs share.
#include <cstring>
#include <optional>

#include "d88_programs.h"
#include "d88cmd.h"

namespace d88cmd {

namespace {

// Whether the change in place that output holds may go ahead; false after the line
// that says why not. A file whose lock or name cannot be had is left to the reader,
// whose lines say what stands in the way.
bool may_change(const cli::Output& output, const std::string& path) {
    switch (output.refusal()) {
        case d88::os::WriteFailure::denied:
            cli::say("ERROR: no permission to write %s; give -o OUT\n", in_quotes(path).c_str());
            return false;
        case d88::os::WriteFailure::linked:
            cli::say(
                "ERROR: %s has other hard links, which would keep the old bytes; give -o OUT, or --overwrite "
                "to change this name alone\n",
                in_quotes(path).c_str());
            return false;
        case d88::os::WriteFailure::read_only:
            cli::say("ERROR: %s is on a read-only file system; give -o OUT\n", in_quotes(path).c_str());
            return false;
        default:
            return true;
    }
}

}  // namespace

// The file's bytes as read, which the reader has validated, are changed by change
// and written back with every other byte as it was (a layout of its own, bytes after
// the last disk), so that nothing is re-laid out. In place, IMAGE is replaced without
// the question: it is the file named to change. It is locked, then read through the
// lock, so that the bytes are the locked file's even where a link on the path is
// changed meanwhile, and replaced only while it is still the file read
// (Output::change). With -o, OUT is written as any verb writes it.
int change_image(const Arguments& args, const std::function<int(Change&)>& change) {
    const std::string& path = args.words[0];
    uint32_t index = 0;
    if (!index_argument(args.words[1], index)) return kUsage;
    if (!args.out && cli::is_dash(path))
        return refuse("standard input cannot be changed in place; give -o OUT");
    std::optional<cli::Output> in_place;
    if (!args.out) {
        in_place.emplace(cli::Output::change(path.c_str(), args.overwrite));
        if (!may_change(*in_place, path)) return kRefused;
    }
    cli::HeldImage image;
    d88::FileBytes bytes;
    d88::Source source = cli::source(path.c_str());
    if (in_place && in_place->refusal() == d88::os::WriteFailure::none) source.locked = &*in_place;
    const int count = d88::read_image_keeping_bytes(&image.record, source, bytes);
    if (count < 0) {
        cli::say("ERROR: read disk image %s%s\n", in_quotes(path).c_str(), because().c_str());
        return kRefused;
    }
    if (count == 0) {
        cli::say("ERROR: no disk in %s\n", in_quotes(path).c_str());
        return kRefused;
    }
    d88_disk* disk = disk_at(image, path, args.words[1], index);
    if (!disk) return kRefused;
    // Disks lie one after another from the file's start, each as long as its header says.
    size_t at = 0;
    for (const d88_disk* d = image.record.disks; d != disk; d = d->next)
        at += static_cast<size_t>(d->disk_size);
    Change work{*disk, index, bytes.block.get() + at, static_cast<size_t>(disk->disk_size)};
    if (const int status = change(work); status != 0) return status;
    const auto write = [&](const char* out, cli::Output& to) {
        return d88::write_bytes_to_output(bytes.bytes(), out, to);
    };
    if (in_place) return cli::write_change(path.c_str(), *in_place, write, true);
    return write_unless_an_input(args.out, {path}, args.overwrite, write);
}

namespace {

// One field of one disk's header changed, and every other byte kept.
int change_header(const Arguments& args, const std::function<void(uint8_t* header)>& change) {
    return change_image(args, [&](Change& work) {
        change(work.bytes);
        return 0;
    });
}

}  // namespace

int protect(const Arguments& args) {
    const std::string& setting = args.words[2];
    if (setting != "on" && setting != "off")
        return refuse("illegal protection " + in_quotes(setting) + "; on or off");
    const uint8_t flag = setting == "on" ? D88_WRITE_PROTECTED : D88_WRITABLE;
    return change_header(args, [flag](uint8_t* header) { header[d88::offset::write_protect] = flag; });
}

// The new name is encoded as create encodes it, into the first 16 bytes; the 17th,
// which most images hold as the name's NUL, stays as it was.
int rename(const Arguments& args) {
    d88_disk named{};
    if (!name_argument(args.words[2], named)) return kUsage;
    return change_header(
        args, [&named](uint8_t* header) { std::memcpy(header + d88::offset::name, named.name, 16); });
}

}  // namespace d88cmd
