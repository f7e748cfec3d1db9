// The library's file code on Windows. Paths are UTF-8 and go to the wide-character
// calls (d88_win32_path.h).
//
// A replacement is made under a temporary name beside the target, flushed, and moved
// over it with MoveFileExW and MOVEFILE_WRITE_THROUGH, which returns only once the
// move is on the device; the target's attributes go to the new file. A device such as
// NUL, or a pipe, is written in place.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "d88_internal.h"
#include "d88_os.h"
#include "d88_win32_path.h"

namespace d88::os {

namespace {

using win32::native_path;

// The folder part of a path, its last separator included: up to the last '\' or '/',
// or a drive prefix such as "C:"; empty for a bare name.
std::string directory_of(const std::string& path) {
    const size_t separator = path.find_last_of("\\/");
    if (separator != std::string::npos) return path.substr(0, separator + 1);
    const bool drive = path.size() >= 2 && path[1] == ':' &&
                       ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
    return drive ? path.substr(0, 2) : std::string();
}

struct HandleTraits {
    using type = HANDLE;
    static HANDLE none() { return INVALID_HANDLE_VALUE; }
    static bool close(HANDLE handle) { return CloseHandle(handle) != 0; }
};
using Handle = Owned<HandleTraits>;

// Calls io(position, count, &done) until every byte has gone through, at most 1 GiB
// at a time; false at an error or at the end of the file.
template <typename Byte, typename Io>
bool transfer_all(std::span<Byte> bytes, Io io) {
    while (!bytes.empty()) {
        DWORD done = 0;
        if (!io(bytes.data(), static_cast<DWORD>(std::min<size_t>(bytes.size(), size_t{1} << 30)), &done))
            return false;
        if (done == 0) {  // the end of the file: no error of the system's
            SetLastError(0);
            return false;
        }
        bytes = bytes.subspan(done);
    }
    return true;
}

bool write_all(HANDLE file, std::span<const uint8_t> bytes) {
    return transfer_all(bytes, [file](const uint8_t* p, DWORD n, DWORD* done) {
        return WriteFile(file, p, n, done, nullptr) != 0;
    });
}

}  // namespace

int system_error() { return static_cast<int>(GetLastError()); }
void set_system_error(int error) { SetLastError(static_cast<DWORD>(error)); }

// ---------------------------------------------------------------------------
// File blocks come from the heap.

uint8_t* alloc_file_block(size_t size) { return static_cast<uint8_t*>(alloc_bytes(size)); }
void free_file_block(uint8_t* block, size_t) { std::free(block); }
void advise_block(void*, size_t) {}

// ---------------------------------------------------------------------------
// The file load: an image file opened for reading (a directory does not open).

namespace {
HANDLE handle_of(intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }
}  // namespace

bool InputFile::failed() {
    error_ = static_cast<int>(GetLastError());
    return false;
}

bool InputFile::open(const char* path) {
    close();
    error_ = 0;
    handle_ = reinterpret_cast<intptr_t>(CreateFileW(native_path(path).c_str(), GENERIC_READ,
                                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    return handle_of(handle_) != INVALID_HANDLE_VALUE || failed();
}

bool InputFile::open_standard_input() {
    close();
    error_ = 0;
    HANDLE duplicate = INVALID_HANDLE_VALUE;
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    if (input == nullptr || input == INVALID_HANDLE_VALUE) {
        SetLastError(ERROR_INVALID_HANDLE);
        return failed();
    }
    if (!DuplicateHandle(GetCurrentProcess(), input, GetCurrentProcess(), &duplicate, 0, FALSE,
                         DUPLICATE_SAME_ACCESS))
        return failed();
    handle_ = reinterpret_cast<intptr_t>(duplicate);
    return true;
}

int64_t InputFile::seek_end() {
    LARGE_INTEGER end{};
    if (SetFilePointerEx(handle_of(handle_), LARGE_INTEGER{}, &end, FILE_END)) return end.QuadPart;
    failed();
    return -1;
}

bool InputFile::rewind() {
    return SetFilePointerEx(handle_of(handle_), LARGE_INTEGER{}, nullptr, FILE_BEGIN) != 0 || failed();
}

bool InputFile::read(std::span<uint8_t> bytes) {
    const HANDLE file = handle_of(handle_);
    return transfer_all(bytes, [file](uint8_t* p, DWORD n,
                                      DWORD* done) { return ReadFile(file, p, n, done, nullptr) != 0; }) ||
           failed();
}

// A pipe whose writers have all gone ends the file.
int64_t InputFile::read_some(std::span<uint8_t> bytes) {
    DWORD done = 0;
    if (ReadFile(handle_of(handle_), bytes.data(),
                 static_cast<DWORD>(std::min<size_t>(bytes.size(), size_t{1} << 30)), &done, nullptr))
        return done;
    if (GetLastError() == ERROR_BROKEN_PIPE) return 0;
    failed();
    return -1;
}

int64_t InputFile::bytes_left() {
    const HANDLE file = handle_of(handle_);
    LARGE_INTEGER size{}, at{};
    if (GetFileType(file) != FILE_TYPE_DISK || !GetFileSizeEx(file, &size) ||
        !SetFilePointerEx(file, LARGE_INTEGER{}, &at, FILE_CURRENT))
        return -1;
    return std::max<int64_t>(size.QuadPart - at.QuadPart, 0);
}

// No path opens standard input on Windows: a program's input there is "-".
bool InputFile::is_standard_input() { return false; }

void InputFile::close() {
    if (handle_of(handle_) != INVALID_HANDLE_VALUE) {
        const DWORD kept = GetLastError();
        CloseHandle(handle_of(handle_));
        SetLastError(kept);
    }
    handle_ = -1;
}

// ---------------------------------------------------------------------------
// Safe replacement. The target's attributes (hidden, system, archive) are given to the
// new file; a read-only target is refused, as fopen refuses it; a failure removes the
// temporary file.

namespace {

// The new file, removed unless it is moved into place.
class NewFile {
  public:
    ~NewFile() {
        const DWORD kept = GetLastError();
        file_.reset();
        if (!name_.empty()) DeleteFileW(name_.c_str());
        SetLastError(kept);
    }

    bool create(const std::string& path) {
        const std::string dir = directory_of(path);
        unsigned long long seed =
            GetTickCount64() ^ (static_cast<unsigned long long>(GetCurrentProcessId()) << 32);
        for (int attempt = 0; attempt < 64; ++attempt) {
            std::wstring name = native_path(dir + temporary_name(seed));
            file_ = Handle(CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                       FILE_ATTRIBUTE_NORMAL, nullptr));
            if (file_) {
                name_ = std::move(name);
                return true;
            }
            if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS) return false;
        }
        return false;
    }

    WriteFailure write(std::span<const uint8_t> bytes) {
        if (!write_all(file_.get(), bytes)) return WriteFailure::write;
        if (!FlushFileBuffers(file_.get())) return WriteFailure::flush;
        return file_.close() ? WriteFailure::none : WriteFailure::write;
    }

    // Over what is at target where replace is set; otherwise only while the name is
    // free, which the move itself checks.
    bool move_to(const std::wstring& target, bool replace) {
        const DWORD flags = MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0);
        if (!MoveFileExW(name_.c_str(), target.c_str(), flags)) return false;
        name_.clear();
        return true;
    }

  private:
    Handle file_;
    std::wstring name_;
};

// A device such as NUL, or a pipe, is written in place.
WriteFailure write_in_place(const std::wstring& target, std::span<const uint8_t> bytes) {
    Handle file(CreateFileW(target.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return WriteFailure::open;
    if (!write_all(file.get(), bytes)) return WriteFailure::write;
    return file.close() ? WriteFailure::none : WriteFailure::write;
}

}  // namespace

// Windows names standard output by no path: a program's output there is "-".
bool is_standard_output(const char*) { return false; }

// ---------------------------------------------------------------------------
// The output

// What tells one state of a file from another: the file itself (its volume and its
// index there), its size and its change time.
struct Identity {
    DWORD volume = 0, index_high = 0, index_low = 0, links = 0, attributes = 0;
    int64_t size = -1, change_time = 0;
    bool same_state(const Identity& other) const {
        return volume == other.volume && index_high == other.index_high && index_low == other.index_low &&
               size == other.size && change_time == other.change_time;
    }
};

// The identity of an open file; false where it cannot be told.
bool identity_of(HANDLE file, Identity& identity) {
    BY_HANDLE_FILE_INFORMATION info;
    FILE_BASIC_INFO basic;
    if (!GetFileInformationByHandle(file, &info) ||
        !GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic))
        return false;
    identity = {info.dwVolumeSerialNumber,
                info.nFileIndexHigh,
                info.nFileIndexLow,
                info.nNumberOfLinks,
                info.dwFileAttributes,
                static_cast<int64_t>((static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow),
                basic.ChangeTime.QuadPart};
    return true;
}

// The identity of the file at a path, opened for its attributes alone.
bool identity_at(const std::wstring& path, Identity& identity) {
    Handle file(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0,
                            nullptr));
    return file && identity_of(file.get(), identity);
}

// A change's lock: one byte far past the end of any image, so that it keeps other
// changes out and no reader, which LockFileEx would otherwise keep from the bytes.
constexpr DWORD kLockOffsetHigh = 0x40000000;

struct Output::State {
    enum class Kind { failed, in_place, by_name };
    Kind kind = Kind::failed;
    WriteFailure failure = WriteFailure::open;  // why, when failed
    Replace replace = Replace::existing;
    std::string utf8;
    std::string folder;  // where the new file is made: the path's folder, without its last separator
    std::wstring target;
    HANDLE descriptor = INVALID_HANDLE_VALUE;  // standard output's, when it is the target
    int error = 0;                             // the system's, of the failure
    bool exists = false;
    DWORD attributes = 0;
    Handle locked;  // for a change: the file changed, under its lock
    Identity identity;

    void resolve(const char* path);
    void resolve_change(const char* path, bool split_links);
    WriteFailure replace_by_name(std::span<const uint8_t> bytes);
};

// What is there: nothing ("no such file" alone counts as absent), a file, a
// directory, or a device.
void Output::State::resolve(const char* path) {
    utf8 = path;
    if (utf8.empty() || utf8.back() == '\\' || utf8.back() == '/') {
        SetLastError(ERROR_INVALID_NAME);
        return;
    }
    target = native_path(utf8);
    if (target.empty()) {  // not UTF-8
        SetLastError(ERROR_NO_UNICODE_TRANSLATION);
        return;
    }
    folder = directory_of(utf8);
    if (folder.size() > 1 && (folder.back() == '\\' || folder.back() == '/') &&
        folder[folder.size() - 2] != ':')
        folder.pop_back();
    if (folder.empty()) folder = ".";
    Handle probe(CreateFileW(target.c_str(), FILE_READ_ATTRIBUTES,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!probe) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) kind = Kind::by_name;
        return;
    }
    if (GetFileType(probe.get()) != FILE_TYPE_DISK) {
        kind = Kind::in_place;
        return;
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(probe.get(), &info)) return;
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        SetLastError(ERROR_DIRECTORY);
        return;
    }
    attributes = info.dwFileAttributes;
    exists = true;
    if (replace == Replace::none) {
        failure = WriteFailure::exists;
        SetLastError(ERROR_FILE_EXISTS);
        return;
    }
    // A read-only file is one the user may not write, which fopen would not open.
    if (attributes & FILE_ATTRIBUTE_READONLY) {
        failure = WriteFailure::denied;
        SetLastError(ERROR_ACCESS_DENIED);
        return;
    }
    kind = Kind::by_name;
}

// A change: the output resolved as any other, then the file at its name opened and
// locked, waiting for another change to end. A file that took the name meanwhile is
// locked in its turn. A read-only file is one that the user may not write.
void Output::State::resolve_change(const char* path, bool split_links) {
    constexpr int kAttempts = 64;
    resolve(path);
    if (kind != Kind::by_name || !exists) {  // no file to change
        kind = Kind::failed;
        if (failure != WriteFailure::denied) failure = WriteFailure::open;
        return;
    }
    kind = Kind::failed;
    for (int attempt = 0; attempt < kAttempts && !locked; ++attempt) {
        Handle file(CreateFileW(target.c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        OVERLAPPED at{};
        at.OffsetHigh = kLockOffsetHigh;
        Identity now;
        if (!file || GetFileType(file.get()) != FILE_TYPE_DISK ||
            !LockFileEx(file.get(), LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at) ||
            !identity_of(file.get(), identity) || !identity_at(target, now))
            return;
        if (now.same_state(identity)) locked = std::move(file);
    }
    if (!locked) return;
    attributes = identity.attributes;
    if (attributes & FILE_ATTRIBUTE_READONLY) {
        failure = WriteFailure::denied;
        SetLastError(ERROR_ACCESS_DENIED);  // as a write to it fails
        return;
    }
    if (identity.links > 1 && !split_links) {
        failure = WriteFailure::linked;
        SetLastError(0);  // a rule of the library's, not a failure of the system's
        return;
    }
    kind = Kind::by_name;
}

WriteFailure Output::State::replace_by_name(std::span<const uint8_t> bytes) {
    NewFile file;
    if (!file.create(utf8)) {  // the folder refuses a new file, or the system fails otherwise
        const DWORD error = GetLastError();
        const bool refused = error == ERROR_ACCESS_DENIED || error == ERROR_WRITE_PROTECT ||
                             error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL;
        return refused ? WriteFailure::make : WriteFailure::open;
    }
    if (const WriteFailure written = file.write(bytes); written != WriteFailure::none) return written;
    if (locked) {  // a change: still the file locked, which gives up its lock to be replaced
        Identity now;
        if (!identity_at(target, now)) return WriteFailure::changed;
        if (!now.same_state(identity)) {
            SetLastError(0);
            return WriteFailure::changed;
        }
        locked.reset();
    }
    // The target's attributes go to the new file; a read-only target is refused before
    // (resolve), and a change of one too.
    constexpr DWORD kKept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                            FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
    const bool may_replace = replace == Replace::any || (replace == Replace::existing && exists);
    if (!file.move_to(target, may_replace)) {
        const DWORD error = GetLastError();
        return !may_replace && (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS)
                   ? WriteFailure::exists
                   : WriteFailure::open;
    }
    if (exists && !SetFileAttributesW(target.c_str(), attributes & kKept)) return WriteFailure::write;
    return WriteFailure::none;
}

Output::Output() noexcept : state_(new (std::nothrow) State) {}

Output::Output(const char* path, Replace replace) noexcept : Output() {
    if (!state_) return;
    state_->replace = replace;
    try {
        state_->resolve(path);
        if (state_->kind == State::Kind::failed) state_->error = static_cast<int>(GetLastError());
    } catch (const std::bad_alloc&) {
        state_->kind = State::Kind::failed;
        state_->failure = WriteFailure::memory;
    }
}

Output Output::standard_output() noexcept {
    Output out;
    if (out.state_) {
        out.state_->kind = State::Kind::in_place;
        out.state_->descriptor = GetStdHandle(STD_OUTPUT_HANDLE);
    }
    return out;
}

Output Output::change(const char* path, bool split_links) noexcept {
    Output out;
    if (!out.state_) return out;
    try {
        out.state_->resolve_change(path, split_links);
        if (out.state_->kind == State::Kind::failed) out.state_->error = static_cast<int>(GetLastError());
    } catch (const std::bad_alloc&) {
        out.state_->kind = State::Kind::failed;
        out.state_->failure = WriteFailure::memory;
    }
    return out;
}

Output::~Output() { delete state_; }

bool Output::open_locked(InputFile& file) const {
    file.close();
    file.error_ = 0;
    if (!state_ || state_->kind != State::Kind::by_name || !state_->locked) {
        SetLastError(ERROR_INVALID_HANDLE);
        return file.failed();
    }
    HANDLE duplicate = INVALID_HANDLE_VALUE;
    if (!DuplicateHandle(GetCurrentProcess(), state_->locked.get(), GetCurrentProcess(), &duplicate, 0, FALSE,
                         DUPLICATE_SAME_ACCESS))
        return file.failed();
    file.handle_ = reinterpret_cast<intptr_t>(duplicate);
    return file.rewind();
}

bool Output::in_place() const { return state_ && state_->kind == State::Kind::in_place; }

WriteFailure Output::refusal() const {
    if (!state_) return WriteFailure::memory;
    return state_->kind == State::Kind::failed ? state_->failure : WriteFailure::none;
}

int Output::error() const { return state_ ? state_->error : 0; }

const char* Output::folder() const { return state_ ? state_->folder.c_str() : ""; }

WriteFailure Output::write(std::span<const uint8_t> bytes) noexcept {
    if (!state_) return WriteFailure::memory;
    WriteFailure failure = WriteFailure::open;
    try {
        switch (state_->kind) {
            case State::Kind::failed:
                return state_->failure;
            case State::Kind::in_place:
                if (state_->descriptor != INVALID_HANDLE_VALUE) {
                    std::fflush(stdout);
                    failure = write_all(state_->descriptor, bytes) ? WriteFailure::none : WriteFailure::write;
                } else {
                    failure = write_in_place(state_->target, bytes);
                }
                break;
            case State::Kind::by_name:
                failure = state_->replace_by_name(bytes);
                break;
        }
    } catch (const std::bad_alloc&) {
        state_->error = 0;
        return WriteFailure::memory;
    }
    state_->error = failure == WriteFailure::none ? 0 : static_cast<int>(GetLastError());
    return failure;
}

}  // namespace d88::os

namespace d88 {

std::wstring win32_path(std::string_view utf8) { return win32::native_path(utf8); }

}  // namespace d88
