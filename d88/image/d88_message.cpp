// The library's messages: each one line, printed on standard output or handed to the
// caller's handler without its line end, in either of its forms; and the thread's
// last failure, which the error lines set.
#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <new>
#include <string>

#include "d88.h"
#include "d88_internal.h"
#include "d88_printable.h"
#include "d88_shift_jis.h"

namespace d88 {

namespace {

// The handler in force, in one form or the other, and its context.
std::atomic<d88_message_handler> message_handler{nullptr};
std::atomic<d88_record_handler> record_handler{nullptr};
std::atomic<void*> message_context{nullptr};

// A formatted message is at most a few names and numbers long.
constexpr size_t kLineSize = 1024;

// The thread's last failure, and how deep in the library's public calls it is.
struct LastError {
    int code = D88_ERROR_NONE;
    int os_error = 0;
    char line[kLineSize] = {};
};
thread_local LastError last;
thread_local int call_depth = 0;

// The code and system error that a line goes out with: an outer line takes the
// failure's, and a cause becomes the thread's last failure, its line kept up to the
// buffer's size.
Why settle(Why why, const char* line, size_t length) {
    if (why.level != D88_LEVEL_ERROR) return why;
    if (why.is_outer) return {static_cast<d88_error>(last.code), last.os_error};
    last.code = why.code;
    last.os_error = why.os_error;
    length = std::min(length, sizeof last.line - 1);
    std::memcpy(last.line, line, length);
    last.line[length] = '\0';
    return why;
}

// Gives the line, without its line end, to the handler in force.
void hand_over(const Why& why, const char* line) {
    void* const context = message_context.load(std::memory_order_acquire);
    if (const d88_record_handler record = record_handler.load(std::memory_order_acquire)) {
        const d88_message message{why.level, why.code, why.os_error, line};
        record(&message, context);
    } else if (const d88_message_handler handler = message_handler.load(std::memory_order_acquire)) {
        handler(line, context);
    }
}

bool has_handler() {
    return record_handler.load(std::memory_order_acquire) || message_handler.load(std::memory_order_acquire);
}

}  // namespace

Call::Call() {
    if (call_depth++ == 0) {
        last.code = D88_ERROR_NONE;
        last.os_error = 0;
        last.line[0] = '\0';
    }
}

Call::~Call() { --call_depth; }

void say(Why why, const char* format, ...) {
    char line[kLineSize];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (n < 0) return;
    size_t length = std::min(static_cast<size_t>(n), sizeof line - 1);
    if (static_cast<size_t>(n) > length) line[length - 1] = '\n';  // cut short, still one line
    const size_t text = length > 0 && line[length - 1] == '\n' ? length - 1 : length;
    why = settle(why, line, text);
    if (!has_handler()) {
        std::fwrite(line, 1, length, stdout);
        return;
    }
    line[text] = '\0';
    hand_over(why, line);
}

void say_path(Why why, const char* what, const char* path) {
    // The line cut to a buffer's size, for the last error, and for a handler when
    // there is no memory for the whole path.
    char cut[kLineSize];
    size_t length = 0;
    auto put = [&](const char* bytes, size_t count) {
        count = std::min(count, sizeof cut - 2 - length);
        std::memcpy(cut + length, bytes, count);
        length += count;
    };
    put(what, std::strlen(what));
    put(" '", 2);
    put_printable(path, put);
    cut[length++] = '\'';
    cut[length] = '\0';
    why = settle(why, cut, length);
    if (!has_handler()) {  // in pieces, so that a path of any length costs no memory
        std::printf("%s '", what);
        put_printable(path, [](const char* bytes, size_t count) { std::fwrite(bytes, 1, count, stdout); });
        std::printf("'\n");
        return;
    }
    std::string line;
    try {
        line.append(what).append(" '");
        put_printable(path, [&line](const char* bytes, size_t count) { line.append(bytes, count); });
        line += '\'';
    } catch (const std::bad_alloc&) {
        // Without memory for the whole path, as much of it as a line of the stack holds.
        hand_over(why, cut);
        return;
    }
    hand_over(why, line.c_str());
}

PrintableName printable_name(const char (&name)[17]) {
    static_assert(sizeof name * shift_jis::kShownPerByte + 1 <= sizeof(PrintableName::text));
    PrintableName out{};
    shift_jis::display_name(std::string_view(name, strnlen(name, sizeof name)), out.text);
    return out;
}

}  // namespace d88

void set_d88_message_handler(d88_message_handler handler, void* context) {
    // The context first, so that a handler is never seen with the context before it.
    d88::record_handler.store(nullptr, std::memory_order_release);
    d88::message_context.store(context, std::memory_order_release);
    d88::message_handler.store(handler, std::memory_order_release);
}

void set_d88_record_handler(d88_record_handler handler, void* context) {
    d88::message_handler.store(nullptr, std::memory_order_release);
    d88::message_context.store(context, std::memory_order_release);
    d88::record_handler.store(handler, std::memory_order_release);
}

void get_d88_message_handler(d88_message_handler* handler, d88_record_handler* record_handler,
                             void** context) {
    if (handler) *handler = d88::message_handler.load(std::memory_order_acquire);
    if (record_handler) *record_handler = d88::record_handler.load(std::memory_order_acquire);
    if (context) *context = d88::message_context.load(std::memory_order_acquire);
}

int get_d88_last_error(void) { return d88::last.code; }

int get_d88_last_os_error(void) { return d88::last.os_error; }

const char* get_d88_last_message(void) { return d88::last.line; }

const char* get_d88_error_name(int code) {
    static const char* const kNames[] = {"none",      "parameter", "memory", "open",      "read",
                                         "write",     "flush",     "format", "not found", "refused",
                                         "too large", "exists",    "full"};
    if (code < 0 || code >= static_cast<int>(std::size(kNames))) return "unknown";
    return kNames[code];
}
