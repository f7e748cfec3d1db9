// The library's messages: each one line, printed on standard output or handed to the
// caller's handler without its line end.
#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "d88.h"
#include "d88_internal.h"
#include "d88_printable.h"
#include "d88_shift_jis.h"

namespace d88 {

namespace {

std::atomic<d88_message_handler> message_handler{nullptr};
std::atomic<void*> message_context{nullptr};

// A formatted message is at most a few names and numbers long.
constexpr size_t kLineSize = 1024;

}  // namespace

void say(const char* format, ...) {
    char line[kLineSize];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (n < 0) return;
    size_t length = std::min(static_cast<size_t>(n), sizeof line - 1);
    if (static_cast<size_t>(n) > length) line[length - 1] = '\n';  // cut short, still one line
    const d88_message_handler handler = message_handler.load(std::memory_order_acquire);
    if (!handler) {
        std::fwrite(line, 1, length, stdout);
        return;
    }
    if (length > 0 && line[length - 1] == '\n') line[--length] = '\0';
    handler(line, message_context.load(std::memory_order_acquire));
}

void say_path(const char* what, const char* path) {
    const d88_message_handler handler = message_handler.load(std::memory_order_acquire);
    if (!handler) {  // in pieces, so that a path of any length costs no memory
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
        handler(cut, message_context.load(std::memory_order_acquire));
        return;
    }
    handler(line.c_str(), message_context.load(std::memory_order_acquire));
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
    d88::message_context.store(context, std::memory_order_release);
    d88::message_handler.store(handler, std::memory_order_release);
}
