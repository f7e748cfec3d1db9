// What the library needs from the operating system: blocks for whole files, an image
// file opened for reading, and an output resolved once and written safely. Each
// platform has one source behind this header, which holds every call into its system:
//   d88_os_posix.cpp  POSIX systems, with Linux's own facilities in d88_os_linux.cpp
//                     for a Linux build that is not generic;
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

// The system's error of the calling thread (errno; on Windows, GetLastError()), and
// setting it back, so that a clean-up after a failure keeps the failure's reason.
int system_error();
void set_system_error(int error);

// A block for a whole file, and its release; the platform decides how it is held.
// Null when there is no memory for it.
uint8_t* alloc_file_block(size_t size);
void free_file_block(uint8_t* block, size_t size);

// Advice about a large heap block that is about to be filled: huge pages over its
// whole pages, where the system has them. It changes nothing else.
void advise_block(void* block, size_t size);

// A block for a whole file, released at the end of its scope.
class FileBlock {
  public:
    FileBlock() = default;
    FileBlock(uint8_t* data, size_t size) : data_(data), size_(size) {}
    FileBlock(const FileBlock&) = delete;
    FileBlock& operator=(const FileBlock&) = delete;
    ~FileBlock() { reset(); }
    void reset(uint8_t* data = nullptr, size_t size = 0) {
        if (data_) free_file_block(data_, size_);
        data_ = data;
        size_ = size;
    }
    uint8_t* get() const { return data_; }
    size_t size() const { return size_; }
    uint8_t* release() {
        size_ = 0;
        return std::exchange(data_, nullptr);
    }

  private:
    uint8_t* data_ = nullptr;
    size_t size_ = 0;
};

// An image file opened for reading, closed at the end of its scope.
class InputFile {
  public:
    InputFile() = default;
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
    ~InputFile() { close(); }

    bool open(const char* path);  // false when it cannot be opened, or is a directory
    // This process's standard input as it stands, to be read from where it is: false
    // when it is closed.
    bool open_standard_input();
    int64_t seek_end();  // the length, or -1
    bool rewind();
    bool read(std::span<uint8_t> bytes);  // every byte, or false
    // Up to bytes.size() bytes: how many, 0 at the end of the file, -1 at an error.
    int64_t read_some(std::span<uint8_t> bytes);
    // The bytes from where the file stands to its end where it has a length (a
    // regular file), or -1 (a pipe, a terminal): what standard input holds.
    int64_t bytes_left();
    // Whether the file is the one this process's standard input is open on (a path
    // such as /dev/stdin opens it too).
    bool is_standard_input();
    void close();
    // The system's error of the last call here that failed, captured as it failed; 0
    // where the system gave no reason (the end of the file, where bytes were due).
    int error() const { return error_; }

  private:
    friend class Output;    // which opens the file a change holds locked
    bool failed();          // keeps the system's error; false
    intptr_t handle_ = -1;  // the system's descriptor or handle; -1 when closed
    int error_ = 0;
};

// How a write failed: while the output was resolved or the new file prepared or named
// (open), where the folder refused the new file (make: no permission, a read-only or full
// file system), while its bytes were written (write) or flushed to the device (flush),
// because a file is at the output's name that may not be replaced (exists), for want of
// memory (memory), where this process's user may not write the file there (denied), or
// after the new file took the name, when its folder could not be flushed (folder). A
// change in place (Output::change) fails too where its file system is mounted read-only
// (read_only), where the file has other hard links, which would keep the old bytes
// (linked), or where the file at the name is no longer the one that was read when the
// new file would take its place (changed).
enum class WriteFailure {
    none,
    open,
    write,
    flush,
    exists,
    memory,
    folder,
    denied,
    read_only,
    linked,
    changed,
    make
};

// What a new file may replace at the output's name.
enum class Replace {
    existing,  // the file that was there when the output was resolved, not one that came later
    any,       // whatever is there when the new file is named
    none,      // nothing: a file there, then or later, is left alone
};

// An output path resolved once: what it names, and so how it is written, is decided
// when it is made, and the write keeps to that. A path that names a descriptor of
// this process, a device, a pipe or a socket is written in place; any other is
// replaced by name: the new file is made beside it, flushed, given the old file's
// metadata and only then its name, so that a failure leaves the path as it was.
// Paths are UTF-8 on Windows. Nothing here prints.
class Output {
  public:
    Output(const char* path, Replace replace) noexcept;
    Output(Output&& other) noexcept : state_(std::exchange(other.state_, nullptr)) {}
    Output& operator=(Output&&) = delete;
    ~Output();

    // Standard output, written in place as its descriptor stands.
    static Output standard_output() noexcept;

    // A change of the existing regular file at path: the file read, changed and
    // written back by a new file that replaces it by name, as above. From here until
    // the output goes, the file is held under an advisory lock (flock, LockFileEx),
    // which every change takes, waiting for another change of the file to end first;
    // on Windows it is let go just before the new file takes the name, which a file
    // held open cannot give up. The write refuses (changed), leaving the file as it
    // is, unless the file at the name is still the one locked, of the same size and
    // change time: another program wrote or replaced it meanwhile. A file that this
    // process's user may not write is refused (denied: its permission for the
    // effective user, the read-only attribute on Windows), one on a file system
    // mounted read-only (read_only), and one of other hard links (linked) unless
    // split_links is set.
    static Output change(const char* path, bool split_links) noexcept;

    // For a change that may go ahead (no refusal): the file it holds locked, opened
    // into file to be read from its start, so that the bytes changed are the locked
    // file's, whatever the name comes to lead to meanwhile (a link on the path
    // changed). False, with file's error set, where it holds none or the system
    // fails.
    bool open_locked(InputFile& file) const;

    // Whether it is written in place rather than replaced by name.
    bool in_place() const;

    // Why a write would fail at once, as it was resolved (a change refused); none
    // where the write may go ahead.
    WriteFailure refusal() const;

    WriteFailure write(std::span<const uint8_t> bytes) noexcept;

    // The system's error of the failure that write returned, captured where the system
    // call failed; 0 where the system gave no reason (or there was no memory).
    int error() const;

    // The folder where a file replaced by name is made, as the path and its links lead
    // to it ("." for the current one); empty where it was not found.
    const char* folder() const;

  private:
    struct State;  // the platform's
    Output() noexcept;
    State* state_;  // null when there was no memory for it
};

// Whether path opens this process's standard output (as an Output written in place
// there), whatever its spelling: for the programs, which then keep standard output
// for the bytes alone. Nothing is resolved or opened.
bool is_standard_output(const char* path);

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
    void reset() {  // as a clean-up: the system's error stays as it was
        if (handle_ == Traits::none()) return;
        const int kept = system_error();
        Traits::close(std::exchange(handle_, Traits::none()));
        set_system_error(kept);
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
