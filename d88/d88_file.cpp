// Files: the image file loaded whole and parsed, and the writers' output given to the
// platform's safe replacement (d88_os.h).
#include <cstdio>
#include <new>

#include "d88.h"
#include "d88_internal.h"
#include "d88_os.h"

using namespace d88;

namespace {

// A file block released at the end of its scope.
class FileBlock {
  public:
    FileBlock(uint8_t* data, size_t size) : data_(data), size_(size) {}
    FileBlock(const FileBlock&) = delete;
    FileBlock& operator=(const FileBlock&) = delete;
    ~FileBlock() {
        if (data_) os::free_file_block(data_, size_);
    }
    uint8_t* get() const { return data_; }

  private:
    uint8_t* data_;
    size_t size_;
};

}  // namespace

// ---------------------------------------------------------------------------
// The file load

int read_d88_image_from_file(d88_image* image, const char* path) {
    if (!path) {
        say("read_d88_image_from_file: illegal parameter\n");
        return -1;
    }
    os::InputFile file;
    if (!file.open(path)) {
        say_path("open error", path);
        return -1;
    }
    const int64_t length = file.seek_end();
    if (length < 0) {
        say_path("seek error(SEEK_END)", path);
        return -1;
    }
    if (length > kInt32Max) {
        say_path("file too large", path);
        return -1;
    }
    if (!file.rewind()) {
        say_path("seek error(SEEK_SET)", path);
        return -1;
    }
    const auto size = static_cast<size_t>(length);
    FileBlock buffer(os::alloc_file_block(size), size);
    if (!buffer.get()) {
        say_memory_exhausted();
        return -1;
    }
    // The whole file as one element: an empty file reads no element and fails here.
    if (size == 0 || !file.read({buffer.get(), size})) {
        say_path("read error", path);
        return -1;
    }
    file.close();
    const int result = read_d88_image_from_buffer(image, buffer.get(), static_cast<int32_t>(length));
    if (result < 0) say_path("read image data error", path);
    return result;
}

// ---------------------------------------------------------------------------
// The file writers

int write_d88_image_to_file(const d88_image* image, const char* path) {
    if (!path) {
        say("write_d88_image_to_file: illegal parameter\n");
        return -1;
    }
    uint8_t* raw = nullptr;
    int32_t size = 0;
    if (write_image_to_file_block(image, &raw, &size) < 0) {
        say_path("write image data error", path);
        return -1;
    }
    FileBlock block(raw, static_cast<size_t>(size));
    if (size == 0) {  // nothing to write: no file is made
        say_path("write error", path);
        return -1;
    }
    os::WriteFailure failure;
    try {
        failure = os::replace_file(path, {block.get(), static_cast<size_t>(size)});
    } catch (const std::bad_alloc&) {
        say_memory_exhausted();
        failure = os::WriteFailure::open;
    }
    if (failure == os::WriteFailure::open) say_path("open error", path);
    if (failure == os::WriteFailure::write) say_path("write error", path);
    return failure == os::WriteFailure::none ? 0 : -1;
}

int write_d88_disk_to_file(const d88_disk* disk, const char* path) {
    d88_image image{1, const_cast<d88_disk*>(disk)};  // read only; count 1 writes this disk alone
    return write_d88_image_to_file(&image, path);
}
