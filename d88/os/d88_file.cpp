// Files: a file loaded whole and parsed, a stream read disk by disk and parsed, and
// the writers' output given to the platform's safe replacement (d88_os.h); for
// images and for raw images alike.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <span>

#include "d88.h"
#include "d88_internal.h"
#include "d88_layout.h"
#include "d88_os.h"
#include "d88_read.h"

using namespace d88;

namespace {

using os::FileBlock;

// The file that source names opened, and the length to read: standard input's from
// where it stands, where it has one (a regular file), and -1 for one read to its end
// (a pipe, or a path that opens one on standard input); false after the line that
// says why not.
bool open_source(const Source& source, os::InputFile& file, int64_t& length) {
    const char* path = source.path;
    const bool opened = source.locked           ? source.locked->open_locked(file)
                        : source.standard_input ? file.open_standard_input()
                                                : file.open(path);
    if (!opened) {
        say_path({D88_ERROR_OPEN, file.error()}, "open error", path);
        return false;
    }
    if (source.standard_input) {
        length = file.bytes_left();
    } else {
        length = file.seek_end();
        if (length < 0) {
            if (file.is_standard_input()) return true;
            say_path({D88_ERROR_READ, file.error()}, "seek error(SEEK_END)", path);
            return false;
        }
    }
    if (length > kInt32Max) {
        say_path(D88_ERROR_TOO_LARGE, "file too large", path);
        return false;
    }
    if (!source.standard_input && !file.rewind()) {
        say_path({D88_ERROR_READ, file.error()}, "seek error(SEEK_SET)", path);
        return false;
    }
    return true;
}

// The whole of the opened file, of length bytes, in bytes; false after the line that
// says why not.
bool read_known(const char* path, os::InputFile& file, int64_t length, FileBytes& bytes) {
    const auto size = static_cast<size_t>(length);
    bytes.block.reset(os::alloc_file_block(size), size);
    if (!bytes.block.get()) {
        say_memory_exhausted();
        return false;
    }
    // The whole file as one element: an empty file reads no element and fails here.
    if (size == 0 || !file.read({bytes.block.get(), size})) {
        say_path({D88_ERROR_READ, size == 0 ? 0 : file.error()}, "read error", path);
        return false;
    }
    bytes.length = size;
    return true;
}

// Up to into's size of the opened file's bytes: how many, 0 at its end, or -1 after the
// line of a read error.
template <typename Stream>
int64_t read_some(const char* path, Stream& file, std::span<uint8_t> into) {
    const int64_t n = file.read_some(into);
    if (n < 0) say_path({D88_ERROR_READ, file.error()}, "read error", path);
    return n;
}

// The opened file read to its end, for a stream whose length is known only there: the
// first keep bytes into bytes, the rest counted alone, so that a stream of any length
// costs at most keep bytes of memory; total is how many it held. The block doubles as
// the bytes come. More than 2 GiB is refused as too large, as a file of that length is.
bool read_to_end(const char* path, os::InputFile& file, size_t keep, FileBytes& bytes, int64_t& total) {
    constexpr size_t kFirstBlock = size_t{256} << 10;
    size_t capacity = std::min(keep, kFirstBlock);
    bytes.block.reset(os::alloc_file_block(capacity), capacity);
    bytes.length = 0;
    total = 0;
    uint8_t spill[size_t{64} << 10];  // where bytes go when the block is full
    for (;;) {
        const bool room = bytes.length < capacity;
        if (!bytes.block.get()) {
            say_memory_exhausted();
            return false;
        }
        const std::span<uint8_t> into =
            room ? std::span(bytes.block.get() + bytes.length, capacity - bytes.length) : std::span(spill);
        const int64_t n = read_some(path, file, into);
        if (n < 0) return false;
        if (n == 0) break;
        total += n;
        if (total > kInt32Max) {
            say_path(D88_ERROR_TOO_LARGE, "file too large", path);
            return false;
        }
        const auto count = static_cast<size_t>(n);
        if (room) {
            bytes.length += count;
            continue;
        }
        // The block is full and more came: a larger one, unless it holds keep already.
        if (capacity < keep) {
            const size_t larger = std::min(keep, std::max({capacity * 2, kFirstBlock, capacity + count}));
            FileBlock grown(os::alloc_file_block(larger), larger);
            if (!grown.get()) {
                say_memory_exhausted();
                return false;
            }
            std::memcpy(grown.get(), bytes.block.get(), bytes.length);
            bytes.block.reset(grown.release(), larger);
            capacity = larger;
        }
        const size_t kept = std::min(count, capacity - bytes.length);
        std::memcpy(bytes.block.get() + bytes.length, spill, kept);
        bytes.length += kept;
    }
    return true;
}

// Which readings a stream's bytes are for: the strict one alone, whose bytes nobody
// keeps, or one that may be lenient (the flags, or a caller that keeps the bytes and
// may read them leniently, as check does).
enum class Readings { strict, any };

// Reads the stream into bytes until it holds want bytes or the stream ends, and never
// a byte past want: the block doubles when it is full, so that it stays within twice
// what it holds. false after the line that says why not; ended tells whether
// the stream ended.
template <typename Stream>
bool read_up_to(const char* path, Stream& file, size_t want, FileBytes& bytes, bool& ended) {
    constexpr size_t kFirstBlock = size_t{256} << 10;
    while (bytes.length < want) {
        if (bytes.length == bytes.block.size()) {
            // Twice as large, not just large enough, so that the copies stay linear.
            const size_t larger = std::max(bytes.block.size() * 2, kFirstBlock);
            FileBlock grown(os::alloc_file_block(larger), larger);
            if (!grown.get()) {
                say_memory_exhausted();
                return false;
            }
            if (bytes.length > 0) std::memcpy(grown.get(), bytes.block.get(), bytes.length);
            bytes.block.reset(grown.release(), larger);
        }
        const int64_t n = read_some(
            path, file,
            std::span(bytes.block.get() + bytes.length, std::min(want, bytes.block.size()) - bytes.length));
        if (n < 0) return false;
        if (n == 0) {
            ended = true;
            return true;
        }
        bytes.length += static_cast<size_t>(n);
    }
    return true;
}

// Reads the stream on, keeping nothing, until held + the bytes read come to want or
// the stream ends; false after the line that says why not; reached tells which.
template <typename Stream>
bool skip_up_to(const char* path, Stream& file, size_t held, size_t want, bool& reached) {
    uint8_t spill[size_t{64} << 10];
    for (size_t at = held; at < want;) {
        const int64_t n = read_some(path, file, std::span(spill, std::min(sizeof spill, want - at)));
        if (n < 0) return false;
        if (n == 0) {
            reached = false;
            return true;
        }
        at += static_cast<size_t>(n);
    }
    reached = true;
    return true;
}

// Whether no reading repairs the header at data's write-protect flag or media byte,
// so that each refuses it, as the strict reading does.
bool refused_by_all(const uint8_t* data) {
    const uint8_t protect = data[offset::write_protect];
    const uint8_t media = data[offset::media_type];
    return (protect != D88_WRITABLE && protect != D88_WRITE_PROTECTED) ||
           !(strict_media(media) || media == D88_MEDIA_1D || media == D88_MEDIA_1DD);
}

// Whether every entry of the disk at data, which begins a disk of size bytes, measures
// within them: then no reading takes the disk past its size field, whatever follows.
bool tracks_within(const uint8_t* data, int32_t size) {
    int32_t entries[D88_MAX_TRACKS];
    for (int i = 0; i < D88_MAX_TRACKS; ++i)
        entries[i] = read_le32(data + offset::track_entry(static_cast<size_t>(i)));
    const bool short_form =
        size < D88_HEADER_SIZE || std::find(entries, entries + kShortTableEntries, D88_SHORT_HEADER_SIZE) !=
                                      entries + kShortTableEntries;
    for (int i = 0; i < (short_form ? kShortTableEntries : D88_MAX_TRACKS); ++i)
        if (entries[i] != 0 && measure_track(data, entries[i], size) == kRunsPast) return false;
    return true;
}

// A header as the stream held it, where the reader is given another (below), to put
// back once the reader has read it, so that the bytes kept are the input's.
struct HeldHeader {
    size_t at = SIZE_MAX;  // none
    uint8_t bytes[D88_HEADER_SIZE];
};

// The header at data, of which held bytes are held, where the input holds the size it
// declares, made to declare those: its size becomes held, and each track entry that
// lies in held..size, which its own size allows, 0. The strict reader then names the
// fault that the whole input shows (a write-protect flag, a media type, a track entry),
// as it does with the bytes past the header, which are not kept.
void declare_what_is_held(uint8_t* data, size_t held) {
    const int32_t size = read_le32(data + offset::disk_size);
    write_le32(data + offset::disk_size, static_cast<int>(held));
    for (int i = 0; i < D88_MAX_TRACKS; ++i) {
        uint8_t* entry = data + offset::track_entry(static_cast<size_t>(i));
        const int32_t e = read_le32(entry);
        if (e >= 0 && static_cast<size_t>(e) >= held && e < size) write_le32(entry, 0);
    }
}

// An image on a stream, which has no length, read a disk at a time: each header, then
// the bytes it declares, up to the header where the readings end, so that the bytes
// held read as the whole input would, line for line.
// - A header that begins a disk (d88_read.h) is followed: its disk ends at its size
//   field in every reading. The lenient one's media, 1D and 1DD, are followed only for
//   readings that may be lenient.
// - A header that holds no disk ends every reading, on its bytes alone: the strict
//   one refuses it, the lenient one ends the image there, unless the disk before
//   runs into it (below).
// - Any other ends the strict reading: it refuses the header, with the lines of the
//   first of its faults, the size first where the input holds fewer bytes than it
//   declares. Those bytes are read on to tell, but not kept: the reader is given the
//   header made to declare what is held, as declare_what_is_held says, and it is put
//   back as held once read (held_header). So does the lenient reading, where no
//   reading repairs the write-protect flag or the media byte, and the disk before it
//   cannot run into it. A lenient reading of the bytes kept again refuses the header
//   too, with the size's line where a file would name another fault.
// - Where a lenient reading may take the bytes that follow (a size, a table or a disk
//   before whose tracks run past its size field), the stream is read to its end.
// More than 2 GiB is refused as too large, as a file of that length is.
template <typename Stream>
bool read_stream(const char* path, Stream& file, FileBytes& bytes, Readings readings,
                 HeldHeader& held_header) {
    constexpr size_t kTooLarge = static_cast<size_t>(kInt32Max) + 1;
    const bool lenient = readings == Readings::any;
    bytes.length = 0;
    bool ended = false;
    size_t before = SIZE_MAX;  // where the disk before begins, once there is one
    for (size_t disk = 0;;) {  // where the next disk begins
        if (!read_up_to(path, file, std::min(disk + D88_HEADER_SIZE, kTooLarge), bytes, ended)) return false;
        if (ended || bytes.length >= kTooLarge) break;
        uint8_t* header = bytes.block.get() + disk;
        const auto size = static_cast<size_t>(std::max(read_le32(header + offset::disk_size), 0));
        if (begins_disk(header, D88_HEADER_SIZE, lenient)) {
            if (!read_up_to(path, file, std::min(disk + size, kTooLarge), bytes, ended)) return false;
            if (ended || bytes.length >= kTooLarge) break;
            before = disk;
            disk += size;  // at least a short header's
            continue;
        }
        // The disk before may run into this header in a lenient reading, which then
        // takes what follows; the strict one never does.
        const bool before_ends =
            !lenient || before == SIZE_MAX ||
            tracks_within(bytes.block.get() + before, static_cast<int32_t>(disk - before));
        if (before_ends && holds_no_disk(header, D88_HEADER_SIZE)) break;
        if (!before_ends || (lenient && !refused_by_all(header))) {
            if (!read_up_to(path, file, kTooLarge, bytes, ended)) return false;
            break;
        }
        const size_t held = disk + D88_HEADER_SIZE;
        bool reached = false;
        if (disk + size > held && !skip_up_to(path, file, held, std::min(disk + size, kTooLarge), reached))
            return false;
        if (reached && disk + size >= kTooLarge) {
            say_path(D88_ERROR_TOO_LARGE, "file too large", path);
            return false;
        }
        if (reached) {
            held_header.at = disk;
            std::memcpy(held_header.bytes, header, sizeof held_header.bytes);
            declare_what_is_held(header, D88_HEADER_SIZE);
        }
        break;
    }
    if (bytes.length >= kTooLarge) {
        say_path(D88_ERROR_TOO_LARGE, "file too large", path);
        return false;
    }
    if (bytes.length == 0) {  // as an empty file reads
        say_path(D88_ERROR_READ, "read error", path);
        return false;
    }
    return true;
}

// A caller's read callback as a stream: more bytes than were asked for are a failure,
// as one that the callback says is; the system gave no reason for either.
class CallbackStream {
  public:
    CallbackStream(d88_read_callback read, void* context) : read_(read), context_(context) {}
    int64_t read_some(std::span<uint8_t> into) {
        const auto asked = static_cast<int32_t>(std::min<size_t>(into.size(), size_t{1} << 30));
        const int32_t n = read_(into.data(), asked, context_);
        return n <= asked ? n : -1;
    }
    int error() const { return 0; }

  private:
    d88_read_callback read_;
    void* context_;
};

// The whole file that source names in bytes, a stream read to its end, for a format
// that is not read disk by disk (HFE); false after the line that says why not.
bool load_whole(const Source& source, FileBytes& bytes) {
    os::InputFile file;
    int64_t length = 0, total = 0;
    if (!open_source(source, file, length)) return false;
    if (length >= 0) return read_known(source.path, file, length, bytes);
    if (!read_to_end(source.path, file, static_cast<size_t>(kInt32Max), bytes, total)) return false;
    if (total == 0) {  // as an empty file reads
        say_path(D88_ERROR_READ, "read error", source.path);
        return false;
    }
    return true;
}

// The D88 image that source names in bytes, for readings; false after the line that
// says why not.
bool load(const Source& source, FileBytes& bytes, Readings readings, HeldHeader& header) {
    os::InputFile file;
    int64_t length = 0;
    if (!open_source(source, file, length)) return false;
    if (length >= 0) return read_known(source.path, file, length, bytes);
    return read_stream(source.path, file, bytes, readings, header);
}

// Gives bytes to the output; 0, -1 or kUnflushed after the line that says why not. No
// bytes make no image: an empty file is written only where empty allows it.
int store(os::Output& output, const char* path, std::span<const uint8_t> bytes, bool empty = false) {
    if (bytes.empty() && !empty) {
        say_path(D88_ERROR_WRITE, "write error", path);
        return -1;
    }
    const os::WriteFailure failure = output.write(bytes);
    const int error = output.error();
    switch (failure) {
        case os::WriteFailure::none:
            return 0;
        case os::WriteFailure::memory:
            say_memory_exhausted();
            say_path(outer, "open error", path);
            return -1;
        case os::WriteFailure::open:
        case os::WriteFailure::denied:
        case os::WriteFailure::read_only:
        case os::WriteFailure::linked:
            say_path({D88_ERROR_OPEN, error}, "open error", path);
            return -1;
        case os::WriteFailure::make:  // the folder's fault, not the file's
            say_path({D88_ERROR_OPEN, error}, "folder write error", output.folder());
            say_path(outer, "open error", path);
            return -1;
        case os::WriteFailure::changed:
            say_path({D88_ERROR_EXISTS, error}, "changed meanwhile", path);
            return -1;
        case os::WriteFailure::exists:
            say_path({D88_ERROR_EXISTS, error}, "already exists", path);
            return -1;
        case os::WriteFailure::write:
            say_path({D88_ERROR_WRITE, error}, "write error", path);
            return -1;
        case os::WriteFailure::flush:  // the file's bytes did not reach the device
            say_path({D88_ERROR_FLUSH, error}, "write error", path);
            return -1;
        case os::WriteFailure::folder:
            say_path({D88_ERROR_FLUSH, error}, "folder flush error", path);
            return kUnflushed;
    }
    return -1;
}

int store(os::Output& output, const char* path, const FileBlock& block) {
    return store(output, path, std::span<const uint8_t>(block.get(), block.size()));
}

// The image in bytes parsed, with the reader's lines and the file's.
int parse(d88_image* image, const char* path, const FileBytes& bytes, int flags) {
    const auto length = static_cast<int32_t>(bytes.length);
    const int result = flags == D88_READ_STRICT
                           ? read_d88_image_from_buffer(image, bytes.block.get(), length)
                           : read_d88_image_from_buffer_flags(image, bytes.block.get(), length, flags);
    if (result < 0) say_path(outer, "read image data error", path);
    return result;
}

}  // namespace

// ---------------------------------------------------------------------------
// Readers

int read_d88_image_from_file(d88_image* image, const char* path) {
    const Call call;
    if (!path) {
        say(D88_ERROR_PARAMETER, "read_d88_image_from_file: illegal parameter\n");
        return -1;
    }
    return d88::read_image_from_source(image, {path});
}

int read_d88_image_from_file_flags(d88_image* image, const char* path, int flags) {
    const Call call;
    if (!path || (flags & ~D88_READ_LENIENT) != 0) {
        say(D88_ERROR_PARAMETER, "read_d88_image_from_file_flags: illegal parameter\n");
        return -1;
    }
    return d88::read_image_from_source(image, {path}, flags);
}

namespace {

// The image that source names read with flags, its bytes in bytes, as they were read.
int read_source(d88_image* image, const Source& source, FileBytes& bytes, int flags, Readings readings) {
    if (image && (image->count != 0 || image->disks)) {  // refused before a byte is read
        say(D88_ERROR_PARAMETER, "%s: the image is not empty\n",
            flags == D88_READ_STRICT ? "read_d88_image_from_file" : "read_d88_image_from_file_flags");
        return -1;
    }
    HeldHeader header;
    if (!load(source, bytes, flags == D88_READ_STRICT ? readings : Readings::any, header)) return -1;
    const int result = parse(image, source.path, bytes, flags);
    if (header.at != SIZE_MAX) std::memcpy(bytes.block.get() + header.at, header.bytes, sizeof header.bytes);
    return result;
}

}  // namespace

int d88::read_image_from_source(d88_image* image, const Source& source, int flags) {
    const Call call;
    FileBytes bytes;
    return read_source(image, source, bytes, flags, Readings::strict);
}

int d88::read_image_keeping_bytes(d88_image* image, const Source& source, FileBytes& bytes, int flags) {
    const Call call;
    return read_source(image, source, bytes, flags, Readings::any);  // the caller may read them leniently
}

int probe_d88_file(const char* path, int flags) {
    const Call call;
    if (!path || (flags & ~D88_READ_LENIENT) != 0) {
        say(D88_ERROR_PARAMETER, "probe_d88_file: illegal parameter\n");
        return -1;
    }
    os::InputFile file;
    if (!file.open(path)) {
        say_path({D88_ERROR_OPEN, file.error()}, "open error", path);
        return -1;
    }
    uint8_t header[D88_HEADER_SIZE];
    size_t held = 0;
    while (held < sizeof header) {
        const int64_t n = file.read_some(std::span(header + held, sizeof header - held));
        if (n < 0) {
            say_path({D88_ERROR_READ, file.error()}, "read error", path);
            return -1;
        }
        if (n == 0) break;
        held += static_cast<size_t>(n);
    }
    return probe_header(header, held, flags);
}

int read_d88_image_from_callback(d88_image* image, const char* name, d88_read_callback read, void* context,
                                 int flags) {
    const Call call;
    if (!image || !name || !read || (flags & ~D88_READ_LENIENT) != 0) {
        say(D88_ERROR_PARAMETER, "read_d88_image_from_callback: illegal parameter\n");
        return -1;
    }
    if (image->count != 0 || image->disks) {  // refused before a byte is read
        say(D88_ERROR_PARAMETER, "%s: the image is not empty\n", "read_d88_image_from_callback");
        return -1;
    }
    CallbackStream stream(read, context);
    FileBytes bytes;
    HeldHeader header;
    if (!read_stream(name, stream, bytes, flags == D88_READ_STRICT ? Readings::strict : Readings::any,
                     header))
        return -1;
    return parse(image, name, bytes, flags);
}

d88_disk* read_d88_disk_from_raw_file(const char* name, int type, const char* path) {
    const Call call;
    if (!path) {
        say(D88_ERROR_PARAMETER, "read_d88_disk_from_raw_file: illegal parameter\n");
        return nullptr;
    }
    return d88::read_raw_from_source(name, type, {path});
}

// The raw image's size is compared with the type's before a byte is kept, so that a
// file of the wrong size costs nothing, however large: a file's length is known
// before it is read, and a pipe's bytes past the type's size are counted alone.
d88_disk* d88::read_raw_from_source(const char* name, int type, const Source& source) {
    const Call call;
    const char* path = source.path;
    os::InputFile file;
    int64_t length = 0;
    if (!open_source(source, file, length)) return nullptr;
    const d88_disk_type_info* info = get_d88_disk_type_info(type);
    FileBytes bytes;
    if (info && length < 0 && !read_to_end(path, file, static_cast<size_t>(info->raw_size), bytes, length))
        return nullptr;
    if (!info || length != info->raw_size) {
        if (!info)
            say(D88_ERROR_PARAMETER, "create_d88_disk: illegal parameter\n");
        else
            say(D88_ERROR_FORMAT, "illegal data: raw image size = 0x%08X, disk type %d holds 0x%08X\n",
                hex32(length), type, hex32(info->raw_size));
        say_path(outer, "read raw data error", path);
        return nullptr;
    }
    if (!bytes.block.get() && !read_known(path, file, length, bytes)) return nullptr;
    d88_disk* disk = read_raw(name, type, bytes.block.get(), static_cast<int32_t>(bytes.length));
    if (!disk) say_path(outer, "read raw data error", path);
    return disk;
}

d88_disk* read_d88_disk_from_hfe_file(const char* name, const char* path) {
    const Call call;
    if (!path) {
        say(D88_ERROR_PARAMETER, "read_d88_disk_from_hfe_file: illegal parameter\n");
        return nullptr;
    }
    return d88::read_hfe_from_source(name, {path});
}

d88_disk* read_d88_disk_from_hfe_file_settings(const char* name, const char* path,
                                               const d88_hfe_settings* settings) {
    const Call call;
    d88_hfe_settings taken;
    if (!path) {
        say(D88_ERROR_PARAMETER, "read_d88_disk_from_hfe_file_settings: illegal parameter\n");
        return nullptr;
    }
    if (!hfe_settings(settings, "read_d88_disk_from_hfe_file_settings", taken)) return nullptr;
    return d88::read_hfe_from_source(name, {path}, &taken);
}

d88_disk* d88::read_hfe_from_source(const char* name, const Source& source,
                                    const d88_hfe_settings* settings) {
    const Call call;
    d88_hfe_settings taken;
    if (!hfe_settings(settings, "read_hfe_from_source", taken)) return nullptr;
    FileBytes bytes;
    if (!load_whole(source, bytes)) return nullptr;
    d88_disk* disk = read_hfe(name, bytes.block.get(), static_cast<int32_t>(bytes.length), taken);
    if (!disk) say_path(outer, "read HFE data error", source.path);
    return disk;
}

int d88::read_file_from_source(const Source& source, FileBytes& bytes) {
    const Call call;
    os::InputFile file;
    int64_t length = 0, total = 0;
    bytes.block.reset();
    bytes.length = 0;
    if (!open_source(source, file, length)) return -1;
    if (length == 0) return 0;
    if (length > 0) return read_known(source.path, file, length, bytes) ? 0 : -1;
    return read_to_end(source.path, file, static_cast<size_t>(kInt32Max), bytes, total) ? 0 : -1;
}

int d88::write_bytes_to_output(std::span<const uint8_t> bytes, const char* path, os::Output& output) {
    const Call call;
    return store(output, path, bytes);
}

// ---------------------------------------------------------------------------
// Writers

int d88::write_file_to_output(std::span<const uint8_t> bytes, const char* path, os::Output& output) {
    const Call call;
    return store(output, path, bytes, true);
}

int d88::write_image_to_output(const d88_image* image, const char* path, os::Output& output) {
    const Call call;
    uint8_t* raw = nullptr;
    int32_t size = 0;
    if (write_image_to_file_block(image, &raw, &size) < 0) {
        say_path(outer, "write image data error", path);
        return -1;
    }
    const FileBlock block(raw, static_cast<size_t>(size));
    return store(output, path, block);
}

int d88::write_disk_to_output(const d88_disk* disk, const char* path, os::Output& output) {
    const Call call;
    d88_image image{1, const_cast<d88_disk*>(disk)};  // read only; count 1 writes this disk alone
    return write_image_to_output(&image, path, output);
}

int d88::write_raw_to_output(const d88_disk* disk, const char* path, os::Output& output) {
    const Call call;
    const int32_t size = raw_size(*disk);
    if (size < 0) {
        say_path(outer, "write raw data error", path);
        return -1;
    }
    const FileBlock block(os::alloc_file_block(static_cast<size_t>(size)), static_cast<size_t>(size));
    if (!block.get()) {
        say_memory_exhausted();
        return -1;
    }
    write_raw(*disk, block.get());
    return store(output, path, block);
}

int d88::write_hfe_to_output(const d88_disk* disk, const d88_hfe_settings* settings, const char* path,
                             os::Output& output) {
    const Call call;
    d88_hfe_settings taken;
    if (!hfe_settings(settings, "write_hfe_to_output", taken)) return -1;
    uint8_t* block = nullptr;
    size_t size = 0;
    if (!write_hfe(*disk, taken, os::alloc_file_block, block, size)) {
        say_path(outer, "write HFE data error", path);
        return -1;
    }
    return store(output, path, FileBlock(block, size));
}

int write_d88_image_to_callback(const d88_image* image, const char* name, d88_write_callback write,
                                void* context) {
    const Call call;
    if (!image || !name || !write) {
        say(D88_ERROR_PARAMETER, "write_d88_image_to_callback: illegal parameter\n");
        return -1;
    }
    struct Given {
        d88_write_callback write;
        void* context;
    } given{write, context};
    const int result = write_image_by_disk(
        *image,
        [](std::span<const uint8_t> bytes, void* to) {
            const auto& g = *static_cast<const Given*>(to);
            return g.write(bytes.data(), static_cast<int32_t>(bytes.size()), g.context) == 0;
        },
        &given);
    if (result == -2) say_path(D88_ERROR_WRITE, "write error", name);
    if (result < 0) say_path(outer, "write image data error", name);
    return result < 0 ? -1 : 0;
}

int write_d88_image_to_file(const d88_image* image, const char* path) {
    const Call call;
    if (!path) {
        say(D88_ERROR_PARAMETER, "write_d88_image_to_file: illegal parameter\n");
        return -1;
    }
    os::Output output(path, os::Replace::existing);
    return write_image_to_output(image, path, output) < 0 ? -1 : 0;
}

int write_d88_disk_to_file(const d88_disk* disk, const char* path) {
    const Call call;
    d88_image image{1, const_cast<d88_disk*>(disk)};  // read only; count 1 writes this disk alone
    return write_d88_image_to_file(&image, path);
}

int write_d88_disk_to_raw_file(const d88_disk* disk, const char* path) {
    const Call call;
    if (!disk || !path) {
        say(D88_ERROR_PARAMETER, "write_d88_disk_to_raw_file: illegal parameter\n");
        return -1;
    }
    os::Output output(path, os::Replace::existing);
    return write_raw_to_output(disk, path, output) < 0 ? -1 : 0;
}

int write_d88_disk_to_hfe_file(const d88_disk* disk, const d88_hfe_options* options, const char* path) {
    const Call call;
    if (!disk || !path) {
        say(D88_ERROR_PARAMETER, "write_d88_disk_to_hfe_file: illegal parameter\n");
        return -1;
    }
    const d88_hfe_settings settings = hfe_settings_of(options);
    os::Output output(path, os::Replace::existing);
    return write_hfe_to_output(disk, &settings, path, output) < 0 ? -1 : 0;
}

int write_d88_disk_to_hfe_file_settings(const d88_disk* disk, const d88_hfe_settings* settings,
                                        const char* path) {
    const Call call;
    d88_hfe_settings taken;
    if (!disk || !path) {
        say(D88_ERROR_PARAMETER, "write_d88_disk_to_hfe_file_settings: illegal parameter\n");
        return -1;
    }
    if (!hfe_settings(settings, "write_d88_disk_to_hfe_file_settings", taken)) return -1;
    os::Output output(path, os::Replace::existing);
    return write_hfe_to_output(disk, &taken, path, output) < 0 ? -1 : 0;
}
