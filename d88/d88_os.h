// What the library needs from the operating system: blocks for whole files, an image
// file opened for reading, and the safe replacement of a file. Each platform has one
// source behind this header, which holds every call into its system:
//   d88_os_posix.cpp  POSIX systems: Linux with its own facilities, any other POSIX
//                     system (and emscripten) with portable calls alone;
//   d88_os_win32.cpp  Windows.
// d88_file.cpp builds the library's file functions on it.
#ifndef D88_OS_H
#define D88_OS_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <utility>

namespace d88::os {

// A block for a whole file, and its release; the platform decides how it is held.
// Null when there is no memory for it.
uint8_t* alloc_file_block(size_t size);
void free_file_block(uint8_t* block, size_t size);

// Advice about a large heap block that is about to be filled: huge pages over its
// whole pages, where the system has them. It changes nothing else.
void advise_block(void* block, size_t size);

// An image file opened for reading, closed at the end of its scope.
class InputFile {
  public:
    InputFile() = default;
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
    ~InputFile() { close(); }

    bool open(const char* path);  // false when it cannot be opened, or is a directory
    int64_t seek_end();           // the length, or -1
    bool rewind();
    bool read(std::span<uint8_t> bytes);  // every byte, or false
    void close();

  private:
    intptr_t handle_ = -1;  // the system's descriptor or handle; -1 when closed
};

// How a replacement failed: while the new file was prepared or named (open), or
// while its bytes went to the device (write).
enum class WriteFailure { none, open, write };

// Replaces the file at path (or the one that a chain of symbolic links there names)
// with bytes: a new file made beside it, flushed and only then given its name, with
// the old file's metadata. A failure leaves the path as it was. A device or pipe is
// written in place. Paths are UTF-8 on Windows. May throw std::bad_alloc.
WriteFailure replace_file(const char* path, std::span<const uint8_t> bytes);

// ---------------------------------------------------------------------------
// For the platform sources

// A system's handle of an open file (a descriptor, a Windows HANDLE), closed at the end
// of its scope unless closed before.
template <typename Traits>
class Owned {
  public:
    using Type = typename Traits::type;
    explicit Owned(Type handle = Traits::none()) : handle_(handle) {}
    Owned(Owned&& other) noexcept : handle_(std::exchange(other.handle_, Traits::none())) {}
    Owned& operator=(Owned&& other) noexcept {
        if (this != &other) {
            reset();
            handle_ = std::exchange(other.handle_, Traits::none());
        }
        return *this;
    }
    ~Owned() { reset(); }
    Type get() const { return handle_; }
    explicit operator bool() const { return handle_ != Traits::none(); }
    bool close() { return Traits::close(std::exchange(handle_, Traits::none())); }  // reports the outcome
    void reset() {
        if (handle_ != Traits::none()) Traits::close(std::exchange(handle_, Traits::none()));
    }

  private:
    Type handle_;
};

// A name for a file on its way to the target's name, unlikely to be taken; each call
// moves the seed on.
inline std::string temporary_name(unsigned long long& seed) {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    char name[32];
    std::snprintf(name, sizeof name, ".d88-%012llx.tmp", seed >> 16);
    return name;
}

}  // namespace d88::os

#endif  // D88_OS_H
