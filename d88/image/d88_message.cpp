// The library's messages: each one line, printed on standard output or handed to the
// caller's handler without its line end, in either of its forms; and the thread's
// last failure, which the error lines set.
#include <algorithm>
#include <array>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <new>
#include <string>
#include <string_view>
#include <utility>

#include "d88.h"
#include "d88_internal.h"
#include "d88_message_table.h"
#include "d88_message_texts.h"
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

// ---------------------------------------------------------------------------
// The table of lines (d88_message_table.h), checked as the library is compiled: each
// id has its text in both languages, and each row as many names as conversions.

constexpr const texts::Entry* texts_of(std::string_view id) {
    for (const texts::Entry& e : texts::kEntries) {
        const std::string_view key = e.key;
        if (key.size() == id.size() + 4 && key.substr(0, 4) == "d88-" && key.substr(4) == id) return &e;
    }
    return nullptr;
}

// The conversions of a format, as say's arguments fill them: their count, or -1 for
// one the library does not use. A row's "*" is one more value.
constexpr int conversions(std::string_view format) {
    int count = !format.empty() && format[0] == '*';
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%') continue;
        if (++i < format.size() && format[i] == '%') continue;
        while (i < format.size() &&
               std::string_view("-+ #0123456789.").find(format[i]) != std::string_view::npos)
            ++i;
        while (i < format.size() && (format[i] == 'l' || format[i] == 'h' || format[i] == 'z')) ++i;
        if (i == format.size() || std::string_view("diuxXcs").find(format[i]) == std::string_view::npos)
            return -1;
        ++count;
    }
    return count;
}

// The names of a row's values: the one at index k, or empty past the last; and how
// many there are.
constexpr std::string_view name_at(std::string_view values, int k) {
    for (;; --k) {
        const size_t blank = values.find(' ');
        if (k == 0) return values.substr(0, blank);
        if (blank == std::string_view::npos) return {};
        values.remove_prefix(blank + 1);
    }
}

constexpr int names(const MessageRow& row) {
    int n = 0;
    while (!name_at(row.values, n).empty()) ++n;
    return n;
}

constexpr size_t kRows = std::size(kMessageRows);

// Each row's texts, found as the library is compiled: the table of texts itself, and
// its keys, stay out of the library.
struct Texts {
    const char* en;
    const char* ja;
};
constexpr std::array<Texts, kRows> kRowTexts = [] {
    std::array<Texts, kRows> t{};
    for (size_t i = 0; i < kRows; ++i) {
        const texts::Entry* e = texts_of(kMessageRows[i].id);
        t[i] = e ? Texts{e->en, e->ja} : Texts{};
    }
    return t;
}();

constexpr bool rows_are_sound() {
    for (size_t i = 0; i < kRows; ++i) {
        const MessageRow& row = kMessageRows[i];
        const std::string_view format = row.format;
        const bool says_path = format.find('%') == std::string_view::npos && !format.ends_with('\n');
        const int wanted = says_path ? 1 : conversions(format);
        if (!kRowTexts[i].en || wanted != names(row) || wanted > kMaxValues) return false;
        if (format.find('*', 1) != std::string_view::npos) return false;  // "*" comes first, or not at all
    }
    return true;
}
static_assert(rows_are_sound(),
              "a row of d88_message_table.h lacks its texts in web/texts, or names another "
              "number of values than its format fills");

// The rows in the order of their formats, for a search by format.
constexpr std::array<uint16_t, kRows> kByFormat = [] {
    std::array<uint16_t, kRows> order{};
    for (size_t i = 0; i < kRows; ++i) order[i] = static_cast<uint16_t>(i);
    std::sort(order.begin(), order.end(), [](uint16_t a, uint16_t b) {  // run as the library is compiled
        return std::string_view(kMessageRows[a].format) < std::string_view(kMessageRows[b].format);
    });
    return order;
}();

bool is_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The row of a line's format, or null; where a row's "*" matched a function's name,
// that name in *wildcard.
const MessageRow* find_row(const char* format, std::string_view* wildcard = nullptr) {
    const std::string_view f = format;
    const auto* at = std::lower_bound(
        kByFormat.begin(), kByFormat.end(), f,
        [](uint16_t row, std::string_view v) { return std::string_view(kMessageRows[row].format) < v; });
    if (at != kByFormat.end() && kMessageRows[*at].format == f) return &kMessageRows[*at];
    for (const MessageRow& row : kMessageRows) {
        if (row.format[0] != '*') continue;
        size_t n = 0;
        while (n < f.size() && is_name_char(f[n])) ++n;
        if (n > 0 && f.substr(n) == row.format + 1) {
            if (wildcard) *wildcard = f.substr(0, n);
            return &row;
        }
    }
    return nullptr;
}

// ---------------------------------------------------------------------------
// A line as a record, with its row and values, while its handler has it.

constexpr size_t kNameSize = 24;

struct Value {
    bool is_text = false;
    int64_t number = 0;
    const char* text = nullptr;
};

struct Record {
    d88_message message{};  // first: the handler's pointer is the record's
    const MessageRow* row = nullptr;
    int count = 0;
    Value values[kMaxValues];
    char names[kMaxValues][kNameSize] = {};
    char wildcard[64] = "";
};

thread_local const Record* current_record = nullptr;

// The record whose message the handler was given, on this thread, while it has it.
const Record* record_of(const d88_message* message) {
    const Record* r = current_record;
    return r && message == &r->message ? r : nullptr;
}

// A name of the row as the record gives it: without its "+1".
void set_name(Record& r, int i, std::string_view name) {
    if (name.ends_with("+1")) name.remove_suffix(2);
    const size_t n = std::min(name.size(), kNameSize - 1);
    std::memcpy(r.names[i], name.data(), n);
    r.names[i][n] = '\0';
}

// The values of a say() line, taken from its arguments as its format takes them.
void take_values(Record& r, const char* format, std::string_view wildcard, va_list args) {
    const MessageRow& row = *r.row;
    int k = 0;
    auto add = [&](Value v) {
        const std::string_view name = name_at(row.values, k);
        if (k >= kMaxValues || name.empty()) return;
        if (!v.is_text && name.ends_with("+1")) v.number -= 1;
        set_name(r, k, name);
        r.values[k++] = v;
        r.count = k;
    };
    if (row.format[0] == '*') {
        const size_t n = std::min(wildcard.size(), sizeof r.wildcard - 1);
        std::memcpy(r.wildcard, wildcard.data(), n);
        add({true, 0, r.wildcard});
    }
    for (const char* p = format; *p; ++p) {
        if (*p != '%') continue;
        if (*++p == '%') continue;
        while (*p && std::strchr("-+ #0123456789.", *p)) ++p;
        int longs = 0;
        bool size = false;
        for (; *p == 'l' || *p == 'h' || *p == 'z'; ++p) {
            longs += *p == 'l';
            size = size || *p == 'z';
        }
        switch (*p) {
            case 'd':
            case 'i':
                add({false,
                     size         ? static_cast<int64_t>(va_arg(args, ptrdiff_t))
                     : longs >= 2 ? static_cast<int64_t>(va_arg(args, long long))
                     : longs == 1 ? static_cast<int64_t>(va_arg(args, long))
                                  : static_cast<int64_t>(va_arg(args, int)),
                     nullptr});
                break;
            case 'u':
            case 'x':
            case 'X':
                add({false,
                     size         ? static_cast<int64_t>(va_arg(args, size_t))
                     : longs >= 2 ? static_cast<int64_t>(va_arg(args, unsigned long long))
                     : longs == 1 ? static_cast<int64_t>(va_arg(args, unsigned long))
                                  : static_cast<int64_t>(va_arg(args, unsigned)),
                     nullptr});
                break;
            case 'c':
                add({false, va_arg(args, int), nullptr});
                break;
            case 's': {
                const char* text = va_arg(args, const char*);
                add({true, 0, text ? text : ""});
                break;
            }
            default:
                return;
        }
    }
}

// A language as a tag names it ("ja", "ja-JP"): 0 for English, 1 for Japanese, -1 for
// one the texts are not in.
int language_of(const char* language) {
    if (!language) return -1;
    const std::string_view tag = language;
    const std::string_view primary = tag.substr(0, tag.find_first_of("-_"));
    return primary == "en" ? 0 : primary == "ja" ? 1 : -1;
}

// The text of id in a language, or null.
const char* format_in(std::string_view id, const char* language) {
    const int which = language_of(language);
    for (size_t i = 0; which >= 0 && i < kRows; ++i)
        if (kMessageRows[i].id == id) return which == 0 ? kRowTexts[i].en : kRowTexts[i].ja;
    return nullptr;
}

// A text with the record's values in place of its {name}, {name+1} (a value counted
// from 0, counted from 1) and {name:SPEC} (a number as printf's %SPEC, the length
// left out: 08X, 02X, d) into out, which holds size bytes: as much as fits, cut at a
// character and ended by a NUL. The length of the whole text; a name the record has
// not stays as it is.
size_t fill(const char* format, const Record& r, char* out, size_t size) {
    size_t length = 0;
    bool cut = false;
    auto put = [&](const char* bytes, size_t n) {
        if (!cut && size > 0 && length + n < size) {
            std::memcpy(out + length, bytes, n);
        } else if (!cut && size > 0) {  // the last character that fits whole, then the NUL
            size_t fits = length < size ? size - 1 - length : 0;
            while (fits > 0 && fits < n && (static_cast<unsigned char>(bytes[fits]) & 0xC0) == 0x80) --fits;
            std::memcpy(out + length, bytes, fits);
            out[length + fits] = '\0';
            cut = true;
        }
        length += n;
    };
    for (const char* p = format; *p;) {
        const char* close = *p == '{' ? std::strchr(p, '}') : nullptr;
        if (!close) {
            const char* next = std::strchr(p + 1, '{');
            const size_t n = next ? static_cast<size_t>(next - p) : std::strlen(p);
            put(p, n);
            p += n;
            continue;
        }
        std::string_view inside(p + 1, static_cast<size_t>(close - p - 1));
        std::string_view spec;
        if (const size_t colon = inside.find(':'); colon != std::string_view::npos) {
            spec = inside.substr(colon + 1);
            inside = inside.substr(0, colon);
        }
        const bool plus_one = inside.ends_with("+1");
        if (plus_one) inside.remove_suffix(2);
        const Value* value = nullptr;
        for (int i = 0; i < r.count && !value; ++i)
            if (inside == r.names[i]) value = &r.values[i];
        const bool spec_ok = spec.size() < 8 &&
                             spec.find_first_not_of("0123456789dXxu") == std::string_view::npos &&
                             (spec.empty() || std::strchr("dXxu", spec.back()));
        if (!value || !spec_ok) {
            put(p, static_cast<size_t>(close - p + 1));
        } else if (value->is_text) {
            put(value->text, std::strlen(value->text));
        } else {
            char conversion[16] = "%";
            if (!spec.empty()) std::memcpy(conversion + 1, spec.data(), spec.size() - 1);
            std::strcat(conversion, "ll");
            conversion[std::strlen(conversion)] = spec.empty() ? 'd' : spec.back();
            char number[32];
            const int64_t shown = value->number + (plus_one ? 1 : 0);
            const int n =
                spec.empty() || spec.back() == 'd'
                    ? std::snprintf(number, sizeof number, conversion, static_cast<long long>(shown))
                    : std::snprintf(number, sizeof number, conversion,
                                    static_cast<unsigned long long>(shown));
            put(number, n > 0 ? static_cast<size_t>(n) : 0);
        }
        p = close + 1;
    }
    if (!cut && size > 0) out[std::min(length, size - 1)] = '\0';
    return length;
}

// The thread's last failure, and how deep in the library's public calls it is.
struct LastError {
    int code = D88_ERROR_NONE;
    int os_error = 0;
    const char* id = "";
    char line[kLineSize] = {};
};
thread_local LastError last;
thread_local int call_depth = 0;

// The code and system error that a line goes out with: an outer line takes the
// failure's, and a cause becomes the thread's last failure, its line kept up to the
// buffer's size.
Why settle(Why why, const MessageRow* row, const char* line, size_t length) {
    if (why.level != D88_LEVEL_ERROR) return why;
    if (why.is_outer) return {static_cast<d88_error>(last.code), last.os_error};
    last.code = why.code;
    last.os_error = why.os_error;
    last.id = row ? row->id : "";
    length = std::min(length, sizeof last.line - 1);
    std::memcpy(last.line, line, length);
    last.line[length] = '\0';
    return why;
}

// Gives the line, without its line end, to the handler in force: a record handler
// gets its row and values too, which fill(record) adds to it.
template <typename Fill>
void hand_over(const Why& why, const MessageRow* row, const char* line, Fill fill_record) {
    void* const context = message_context.load(std::memory_order_acquire);
    if (const d88_record_handler record = record_handler.load(std::memory_order_acquire)) {
        Record r;
        r.message = {why.level, why.code, why.os_error, line};
        r.row = row;
        if (row) fill_record(r);
        const Record* const outer_record = std::exchange(current_record, &r);
        record(&r.message, context);
        current_record = outer_record;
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
        last.id = "";
        last.line[0] = '\0';
    }
}

Call::~Call() { --call_depth; }

void say(Why why, const char* format, ...) {
    char line[kLineSize];
    va_list args, values;
    va_start(args, format);
    va_copy(values, args);
    const int n = std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (n < 0) {
        va_end(values);
        return;
    }
    size_t length = std::min(static_cast<size_t>(n), sizeof line - 1);
    if (static_cast<size_t>(n) > length) line[length - 1] = '\n';  // cut short, still one line
    const size_t text = length > 0 && line[length - 1] == '\n' ? length - 1 : length;
    std::string_view wildcard;
    const MessageRow* row = find_row(format, &wildcard);
    why = settle(why, row, line, text);
    if (!has_handler()) {
        std::fwrite(line, 1, length, stdout);
    } else {
        line[text] = '\0';
        hand_over(why, row, line, [&](Record& r) { take_values(r, format, wildcard, values); });
    }
    va_end(values);
}

void say_path(Why why, const char* what, const char* path) {
    // The line and the path as shown, cut to a buffer's size, for the last error, and
    // for a handler when there is no memory for the whole path.
    char cut[kLineSize], cut_path[kLineSize];
    size_t length = 0, path_length = 0;
    auto put = [&](const char* bytes, size_t count) {
        count = std::min(count, sizeof cut - 2 - length);
        std::memcpy(cut + length, bytes, count);
        length += count;
    };
    put_printable(path, [&](const char* bytes, size_t count) {
        count = std::min(count, sizeof cut_path - 1 - path_length);
        std::memcpy(cut_path + path_length, bytes, count);
        path_length += count;
    });
    cut_path[path_length] = '\0';
    put(what, std::strlen(what));
    put(" '", 2);
    put(cut_path, path_length);
    cut[length++] = '\'';
    cut[length] = '\0';
    const MessageRow* row = find_row(what);
    why = settle(why, row, cut, length);
    if (!has_handler()) {  // in pieces, so that a path of any length costs no memory
        std::printf("%s '", what);
        put_printable(path, [](const char* bytes, size_t count) { std::fwrite(bytes, 1, count, stdout); });
        std::printf("'\n");
        return;
    }
    auto with_path = [](const char* shown) {
        return [shown](Record& r) {
            set_name(r, 0, "path");
            r.values[0] = {true, 0, shown};
            r.count = 1;
        };
    };
    std::string line, shown;
    try {
        put_printable(path, [&shown](const char* bytes, size_t count) { shown.append(bytes, count); });
        line.append(what).append(" '").append(shown) += '\'';
    } catch (const std::bad_alloc&) {
        // Without memory for the whole path, as much of it as a line of the stack holds.
        hand_over(why, row, cut, with_path(cut_path));
        return;
    }
    hand_over(why, row, line.c_str(), with_path(shown.c_str()));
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

const char* get_d88_last_message_id(void) { return d88::last.id; }

const char* get_d88_message_id(const d88_message* message) {
    const d88::Record* r = d88::record_of(message);
    return r && r->row ? r->row->id : "";
}

int get_d88_message_value_count(const d88_message* message) {
    const d88::Record* r = d88::record_of(message);
    return r ? r->count : 0;
}

const char* get_d88_message_value_name(const d88_message* message, int index) {
    const d88::Record* r = d88::record_of(message);
    return r && index >= 0 && index < r->count ? r->names[index] : nullptr;
}

namespace {

const d88::Value* value_of(const d88_message* message, const char* name) {
    const d88::Record* r = d88::record_of(message);
    for (int i = 0; r && name && i < r->count; ++i)
        if (std::strcmp(r->names[i], name) == 0) return &r->values[i];
    return nullptr;
}

}  // namespace

int get_d88_message_number(const d88_message* message, const char* name, int64_t* number) {
    const d88::Value* v = value_of(message, name);
    if (!v || v->is_text || !number) return -1;
    *number = v->number;
    return 0;
}

const char* get_d88_message_text(const d88_message* message, const char* name) {
    const d88::Value* v = value_of(message, name);
    return v && v->is_text ? v->text : nullptr;
}

const char* get_d88_message_format(const char* id, const char* language) {
    return id ? d88::format_in(id, language) : nullptr;
}

int32_t format_d88_message(const d88_message* message, const char* language, char* text, int32_t size) {
    const d88::Record* r = d88::record_of(message);
    if (!r || (!text && size != 0) || size < 0 || d88::language_of(language) < 0) return -1;
    const char* format = r->row ? d88::format_in(r->row->id, language) : nullptr;
    size_t length;
    if (format) {
        length = d88::fill(format, *r, text, static_cast<size_t>(size));
    } else {  // a line of no row: as it is
        length = std::strlen(r->message.line);
        if (size > 0) {
            const size_t n = std::min(length, static_cast<size_t>(size) - 1);
            std::memcpy(text, r->message.line, n);
            text[n] = '\0';
        }
    }
    return static_cast<int32_t>(std::min<size_t>(length, static_cast<size_t>(d88::kInt32Max)));
}
