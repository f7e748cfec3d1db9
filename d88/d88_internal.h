// What the library's source files share and callers never see: the message routine
// with its per-thread last error, allocation with its test-only failure hook, and the guards that release
// half-built records on every failure path.
#ifndef D88_INTERNAL_H
#define D88_INTERNAL_H

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <span>
#include <utility>

#include "d88.h"
#include "d88_os.h"
#include "d88_programs.h"

// The library's own code calls the byte routines by their prefixed names alone: a
// program may define read_le16 and the others itself (a common name), and then neither
// replaces the library's calls through a shared library's symbols nor meets a second
// definition in a static one, where their source (d88_byte_names.cpp) is a member of
// its own that no other member needs.
#define read_le16 d88_read_le16
#define read_le32 d88_read_le32
#define write_le16 d88_write_le16
#define write_le32 d88_write_le32

namespace d88 {

inline constexpr int64_t kInt32Max = std::numeric_limits<int32_t>::max();

// ---------------------------------------------------------------------------
// Messages. Every message of the library is one line, on standard output or to the
// caller's handler, with a level and a code (d88.h). Each site says the line and why,
// in one call, the first argument saying why:
//
//   say(D88_ERROR_FORMAT, "illegal data: ...\n", ...);          the cause of a failure
//   say_path({D88_ERROR_OPEN, file.error()}, "open error", path);  with the system's error
//   say(outer, "read disk %d error\n", n);                       a caller's line after it
//   say(warning(D88_ERROR_FORMAT), "...\n");                     the call goes on
//
// A cause (an error line that is not outer) starts a failure: its code, its system
// error and the line become the thread's last error. An outer line is a caller's
// context of the failure in progress and takes its code and system error. A warning
// or a note touches no last error. The system's error is captured where the system
// call failed, before anything else can change it (os::InputFile::error,
// os::Output::error), and is 0 where the system gave no reason.
//
// Each public function that can print starts with `const Call call;`: the outermost
// one on the thread clears the last error, so a call that succeeds leaves none, and a
// nested one (create_d88_disk inside a raw read) keeps what its caller has.

struct Why {
    d88_error code;
    int os_error = 0;
    d88_level level = D88_LEVEL_ERROR;
    bool is_outer = false;
    constexpr Why(d88_error code, int os_error = 0) : code(code), os_error(os_error) {}
    constexpr Why(d88_error code, int os_error, d88_level level, bool is_outer)
        : code(code), os_error(os_error), level(level), is_outer(is_outer) {}
};
inline constexpr Why outer{D88_ERROR_NONE, 0, D88_LEVEL_ERROR, true};
constexpr Why warning(d88_error code) { return {code, 0, D88_LEVEL_WARNING, false}; }
constexpr Why note(d88_error code) { return {code, 0, D88_LEVEL_NOTE, false}; }

#if defined(__GNUC__)
__attribute__((format(printf, 2, 3)))
#endif
void say(Why why, const char* format, ...);

inline void say_memory_exhausted() { say(D88_ERROR_MEMORY, "memory exhaust!\n"); }

// "WHAT 'PATH'" as one line, the path shown as d88_printable.h shows a text.
void say_path(Why why, const char* what, const char* path);

// The guard at the top of each public function that can print (above).
class Call {
  public:
    Call();
    ~Call();
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;
};

// A disk name as messages print it: up to its first NUL, or all 17 bytes, decoded
// from Shift-JIS to UTF-8 as d88_shift_jis.h shows a name, with \xNN for each byte
// that decodes to nothing or to a control character, so that no name can break a
// line or reach a terminal as a control sequence, and a Japanese one reads.
struct PrintableName {
    char text[D88_NAME_TEXT_SIZE];
};
PrintableName printable_name(const char (&name)[17]);

// A value shown as "0x%08X": the two's-complement bits of a 32-bit field.
inline unsigned hex32(int64_t v) { return static_cast<unsigned>(v); }

// ---------------------------------------------------------------------------
// Allocation. A test build of the library (D88_FAULT_INJECTION) counts allocations
// and can make the Nth one fail; d88.cpp holds that hook.

#ifdef D88_FAULT_INJECTION
bool injected_failure();
#else
constexpr bool injected_failure() { return false; }
#endif

inline void* alloc_bytes(size_t size) {
    if (injected_failure()) return nullptr;
    return std::malloc(size == 0 ? 1 : size);
}

template <typename T>
T* alloc_zeroed(size_t count) {
    if (injected_failure()) return nullptr;
    return static_cast<T*>(std::calloc(count == 0 ? 1 : count, sizeof(T)));
}

// ---------------------------------------------------------------------------
// Guards

void free_sector_array(d88_sector* sectors, int64_t count);

// A sector array under construction: released, data and all, unless handed over.
class SectorArray {
  public:
    explicit SectorArray(int32_t count)
        : count_(count), sectors_(alloc_zeroed<d88_sector>(static_cast<size_t>(count))) {}
    SectorArray(const SectorArray&) = delete;
    SectorArray& operator=(const SectorArray&) = delete;
    ~SectorArray() {
        if (sectors_) free_sector_array(sectors_, count_);
    }
    explicit operator bool() const { return sectors_ != nullptr; }
    d88_sector& operator[](int32_t i) { return sectors_[i]; }
    d88_sector* release() { return std::exchange(sectors_, nullptr); }

  private:
    int32_t count_;
    d88_sector* sectors_;
};

struct DiskDeleter {
    void operator()(d88_disk* disk) const { free_d88_disk(disk, 1); }
};
using DiskPtr = std::unique_ptr<d88_disk, DiskDeleter>;

// A new disk of no image, its name as create_d88_disk gives it (up to 16 bytes of
// name, then spaces; the 17th byte 0), or null after the line that says why.
DiskPtr new_named_disk(const char* name);

// A caller's disk record being filled: emptied again unless the parse completes.
class EmptyOnFailure {
  public:
    explicit EmptyOnFailure(d88_disk* disk) : disk_(disk) {}
    EmptyOnFailure(const EmptyOnFailure&) = delete;
    EmptyOnFailure& operator=(const EmptyOnFailure&) = delete;
    ~EmptyOnFailure() { free_d88_disk(disk_, 0); }
    void done() { disk_ = nullptr; }

  private:
    d88_disk* disk_;
};

// ---------------------------------------------------------------------------
// Serialising for the file code (d88_file.cpp), beside the calls the programs are
// offered (d88_programs.h).

// write_d88_image_to_buffer with the block taken from os::alloc_file_block: the same
// checks and messages; on success the caller releases the block with
// os::free_file_block.
int write_image_to_file_block(const d88_image* image, uint8_t** buffer, int32_t* size);

// The image's bytes given to give(bytes, context) a disk at a time, in a block of its
// own each, once the whole image is known to be one the writer writes: 0; -1 after the
// writer's lines; -2 where give returned false, with no line.
int write_image_by_disk(const d88_image& image, bool (*give)(std::span<const uint8_t> bytes, void* context),
                        void* context);

// Raw images, for the buffer and the file functions alike: the bytes a disk's raw
// image takes, or -1 after the line that says why it has none; its raw image written
// to block, which holds raw_size bytes; a blank disk of type whose sectors' data come
// from data, which must hold exactly its raw size, or null after the line that says
// why.
// The blank disk of a type (a d88_disk_type) as create_d88_disk builds it, without
// building it: the sectors of a slot (0 where the type has no track), and sector
// index of that slot, its ID, density and data size; its data is null.
int32_t blank_track(int type, int slot);
d88_sector blank_sector(int type, int slot, int32_t index);

// raw_type: the d88_disk_type whose raw image the disk is, kUniform for a disk of
// uniform tracks that no type has, or -1 after the line.
inline constexpr int kUniform = D88_TYPE_COUNT;
int raw_type(const d88_disk& disk);
int32_t raw_size(const d88_disk& disk);
void write_raw(const d88_disk& disk, uint8_t* block);
d88_disk* read_raw(const char* name, int type, const uint8_t* data, int32_t length);

// HFE files, for the buffer and the file functions alike: the file of a disk in a
// block that alloc gives, with its size, or false after the line that says why not; a
// disk decoded from an HFE file's bytes, or null after the line that says why not.
// The settings are a public call's: its record as hfe_settings takes it (the
// defaults for null; false after the line that names function), or the old options'.
bool hfe_settings(const d88_hfe_settings* given, const char* function, d88_hfe_settings& settings);
d88_hfe_settings hfe_settings_of(const d88_hfe_options* options);
bool write_hfe(const d88_disk& disk, const d88_hfe_settings& settings, uint8_t* (*alloc)(size_t),
               uint8_t*& block, size_t& size);
d88_disk* read_hfe(const char* name, const uint8_t* data, int32_t length, const d88_hfe_settings& settings);

}  // namespace d88

#endif  // D88_INTERNAL_H
