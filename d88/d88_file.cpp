// Files: a file loaded whole and parsed, and the writers' output given to the
// platform's safe replacement (d88_os.h); for images and for raw images alike.
#include <cstdio>

#include "d88.h"
#include "d88_internal.h"
#include "d88_os.h"

using namespace d88;

namespace {

// A file block released at the end of its scope.
class FileBlock {
  public:
    FileBlock() = default;
    FileBlock(uint8_t* data, size_t size) : data_(data), size_(size) {}
    FileBlock(const FileBlock&) = delete;
    FileBlock& operator=(const FileBlock&) = delete;
    ~FileBlock() { reset(); }
    void reset(uint8_t* data = nullptr, size_t size = 0) {
        if (data_) os::free_file_block(data_, size_);
        data_ = data;
        size_ = size;
    }
    uint8_t* get() const { return data_; }
    size_t size() const { return size_; }

  private:
    uint8_t* data_ = nullptr;
    size_t size_ = 0;
};

// The file at path opened, and its length; false after the line that says why not.
bool open_input(const char* path, os::InputFile& file, int64_t& length) {
    if (!file.open(path)) {
        say_path("open error", path);
        return false;
    }
    length = file.seek_end();
    if (length < 0) {
        say_path("seek error(SEEK_END)", path);
        return false;
    }
    if (length > kInt32Max) {
        say_path("file too large", path);
        return false;
    }
    if (!file.rewind()) {
        say_path("seek error(SEEK_SET)", path);
        return false;
    }
    return true;
}

// The whole of the opened file, of length bytes, in block; false after the line that
// says why not.
bool read_input(const char* path, os::InputFile& file, int64_t length, FileBlock& block) {
    const auto size = static_cast<size_t>(length);
    block.reset(os::alloc_file_block(size), size);
    if (!block.get()) {
        say_memory_exhausted();
        return false;
    }
    // The whole file as one element: an empty file reads no element and fails here.
    if (size == 0 || !file.read({block.get(), size})) {
        say_path("read error", path);
        return false;
    }
    return true;
}

// The whole file at path in block; false after the line that says why not.
bool load(const char* path, FileBlock& block) {
    os::InputFile file;
    int64_t length = 0;
    return open_input(path, file, length) && read_input(path, file, length, block);
}

// Gives the bytes of block to the output; 0, or -1 after the line that says why not.
// A block of no bytes makes no file.
int store(os::Output& output, const char* path, const FileBlock& block) {
    if (block.size() == 0) {
        say_path("write error", path);
        return -1;
    }
    switch (output.write({block.get(), block.size()})) {
        case os::WriteFailure::none:
            return 0;
        case os::WriteFailure::memory:
            say_memory_exhausted();
            say_path("open error", path);
            return -1;
        case os::WriteFailure::open:
            say_path("open error", path);
            return -1;
        case os::WriteFailure::exists:
            say_path("already exists", path);
            return -1;
        case os::WriteFailure::write:
            say_path("write error", path);
            return -1;
        case os::WriteFailure::folder:
            say_path("folder flush error", path);
            return kUnflushed;
    }
    return -1;
}

}  // namespace

// ---------------------------------------------------------------------------
// Readers

int read_d88_image_from_file(d88_image* image, const char* path) {
    if (!path) {
        say("read_d88_image_from_file: illegal parameter\n");
        return -1;
    }
    FileBlock block;
    if (!load(path, block)) return -1;
    const int result = read_d88_image_from_buffer(image, block.get(), static_cast<int32_t>(block.size()));
    if (result < 0) say_path("read image data error", path);
    return result;
}

// The raw image's size is compared with the type's before a byte is read, so that a
// file of the wrong size costs nothing, however large.
d88_disk* read_d88_disk_from_raw_file(const char* name, int type, const char* path) {
    if (!path) {
        say("read_d88_disk_from_raw_file: illegal parameter\n");
        return nullptr;
    }
    os::InputFile file;
    int64_t length = 0;
    if (!open_input(path, file, length)) return nullptr;
    const d88_disk_type_info* info = get_d88_disk_type_info(type);
    if (!info || length != info->raw_size) {
        if (!info)
            say("create_d88_disk: illegal parameter\n");
        else
            say("illegal data: raw image size = 0x%08X, disk type %d holds 0x%08X\n", hex32(length), type,
                hex32(info->raw_size));
        say_path("read raw data error", path);
        return nullptr;
    }
    FileBlock block;
    if (!read_input(path, file, length, block)) return nullptr;
    d88_disk* disk = read_raw(name, type, block.get(), static_cast<int32_t>(block.size()));
    if (!disk) say_path("read raw data error", path);
    return disk;
}

// ---------------------------------------------------------------------------
// Writers

int d88::write_image_to_output(const d88_image* image, const char* path, os::Output& output) {
    uint8_t* raw = nullptr;
    int32_t size = 0;
    if (write_image_to_file_block(image, &raw, &size) < 0) {
        say_path("write image data error", path);
        return -1;
    }
    const FileBlock block(raw, static_cast<size_t>(size));
    return store(output, path, block);
}

int d88::write_disk_to_output(const d88_disk* disk, const char* path, os::Output& output) {
    d88_image image{1, const_cast<d88_disk*>(disk)};  // read only; count 1 writes this disk alone
    return write_image_to_output(&image, path, output);
}

int d88::write_raw_to_output(const d88_disk* disk, const char* path, os::Output& output) {
    const int32_t size = raw_size(*disk);
    if (size < 0) {
        say_path("write raw data error", path);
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

int write_d88_image_to_file(const d88_image* image, const char* path) {
    if (!path) {
        say("write_d88_image_to_file: illegal parameter\n");
        return -1;
    }
    os::Output output(path, os::Replace::existing);
    return write_image_to_output(image, path, output) < 0 ? -1 : 0;
}

int write_d88_disk_to_file(const d88_disk* disk, const char* path) {
    if (!path) {
        say("write_d88_image_to_file: illegal parameter\n");
        return -1;
    }
    os::Output output(path, os::Replace::existing);
    return write_disk_to_output(disk, path, output) < 0 ? -1 : 0;
}

int write_d88_disk_to_raw_file(const d88_disk* disk, const char* path) {
    if (!disk || !path) {
        say("write_d88_disk_to_raw_file: illegal parameter\n");
        return -1;
    }
    os::Output output(path, os::Replace::existing);
    return write_raw_to_output(disk, path, output) < 0 ? -1 : 0;
}
