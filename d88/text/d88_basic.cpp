// BASIC programs both ways: the bytes a BASIC file holds listed as LIST shows them, and
// a listing stored as the machine stores it, through one dialect's table. A line is
// listed as pieces (a keyword, a number, a character of code or of text), and its text
// is stored again at once: where that gives other bytes, the piece that went astray is
// shown as its bytes (\xNN) and the line tried again, so that every listing stores back
// as the program it came from.
#include "d88_basic.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "d88.h"
#include "d88_internal.h"
#include "d88_printable.h"
#include "d88_shift_jis.h"

namespace d88::basic {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

bool is_letter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
unsigned char upper(unsigned char c) {
    return c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - 0x20) : c;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// \xNN, two upper-case hex digits, at text[at]: the byte, or -1.
int escape_at(std::string_view text, size_t at) {
    if (text.size() - at < 4 || text[at] != '\\' || text[at + 1] != 'x') return -1;
    const int high = hex_digit(text[at + 2]), low = hex_digit(text[at + 3]);
    return high < 0 || low < 0 ? -1 : high << 4 | low;
}

void put_escape(std::string& out, uint8_t b) {
    out += "\\x";
    out += kHex[b >> 4];
    out += kHex[b & 0xF];
}

std::string escapes(std::span<const uint8_t> bytes) {
    std::string out;
    for (uint8_t b : bytes) put_escape(out, b);
    return out;
}

bool is_control_byte(unsigned char c) { return c < 0x20 || c == 0x7F; }

// A dialect's keywords by their first character, longest first, so that the first one
// that matches is the longest.
class KeywordIndex {
  public:
    explicit KeywordIndex(const Dialect& d) : keywords_(d.keywords) {
        const size_t n = std::min(keywords_.size(), std::size(order_));
        for (size_t i = 0; i < n; ++i) order_[i] = static_cast<uint16_t>(i);
        std::sort(order_, order_ + n, [&](uint16_t a, uint16_t b) {
            const std::string_view x = keywords_[a].text, y = keywords_[b].text;
            if (x[0] != y[0]) return x[0] < y[0];
            return x.size() > y.size();
        });
        std::fill(std::begin(first_), std::end(first_), static_cast<uint16_t>(n));
        for (size_t i = n; i-- > 0;)
            first_[static_cast<unsigned char>(keywords_[order_[i]].text[0])] = static_cast<uint16_t>(i);
        count_ = n;
    }

    // The longest keyword at text[at], its letters in either case; null for none.
    const Keyword* match(std::string_view text, size_t at) const {
        const unsigned char c = upper(static_cast<unsigned char>(text[at]));
        for (size_t i = first_[c]; i < count_; ++i) {
            const Keyword& k = keywords_[order_[i]];
            if (static_cast<unsigned char>(k.text[0]) != c) break;
            if (text.size() - at < k.text.size()) continue;
            bool same = true;
            for (size_t j = 1; j < k.text.size() && same; ++j)
                same =
                    upper(static_cast<unsigned char>(text[at + j])) == static_cast<unsigned char>(k.text[j]);
            if (same) return &k;
        }
        return nullptr;
    }

    const Keyword* find(uint16_t code) const {
        for (const Keyword& k : keywords_)
            if (k.code == code) return &k;
        return nullptr;
    }

  private:
    std::span<const Keyword> keywords_;
    uint16_t order_[512] = {};
    uint16_t first_[256] = {};
    size_t count_ = 0;
};

}  // namespace

void Reader::take(uint8_t byte) {
    if (operand > 0) {
        --operand;
        return;
    }
    switch (mode) {
        case Mode::string:
            if (byte == '"') mode = Mode::code;
            return;
        case Mode::rem:
            return;
        case Mode::data_string:
            if (byte == '"') mode = Mode::data;
            return;
        case Mode::data:
            if (byte == '"') {
                mode = Mode::data_string;
                return;
            }
            if (byte != ':') return;
            mode = Mode::code;  // the colon is code again
            break;
        case Mode::code:
            break;
    }
    const Dialect& d = *dialect;
    const bool numbers = line_numbers;
    line_numbers = false;
    if (byte == '"') {
        mode = Mode::string;
    } else if (byte == d.prefix) {
        operand = 1;
    } else if (const int size = operand_size(byte); size >= 0) {
        operand = size;
        line_numbers = numbers && byte == kLineNumber;  // ON X GOTO 10,20
    } else if (byte == d.rem || byte == d.apostrophe) {
        mode = Mode::rem;
    } else if (byte == d.data) {
        mode = Mode::data;
    } else if (std::find(d.line_keywords.begin(), d.line_keywords.end(), byte) != d.line_keywords.end()) {
        line_numbers = true;
        after_erl = byte == d.erl;
    } else if (byte == ' ') {
        line_numbers = numbers;
    } else if (numbers && !after_erl && (byte == ',' || byte == d.minus)) {
        line_numbers = true;  // LIST 10-20, ON X GOSUB 10,20
    } else if (numbers && after_erl &&
               std::find(d.relational.begin(), d.relational.end(), byte) != d.relational.end()) {
        line_numbers = true;  // IF ERL=100
    }
}

namespace {

// ---------------------------------------------------------------------------
// Storing a line

// Where the tokenizer stopped in a line's text, and why.
struct LineFault {
    enum Kind { none, not_utf8, no_shift_jis, outside_text, control, overflow, digits } kind = none;
    size_t offset = 0;  // in the line's text
    size_t size = 0;    // of the character or number at offset
};

class LineTokenizer {
  public:
    LineTokenizer(const Dialect& d, const KeywordIndex& index, std::string& out)
        : d_(d), index_(index), out_(out), reader_(d) {}

    LineFault run(std::string_view text) {
        text_ = text;
        for (at_ = 0; at_ < text_.size();) {
            const int escaped = escape_at(text_, at_);
            if (escaped >= 0) {
                emit(static_cast<uint8_t>(escaped));
                at_ += 4;
                continue;
            }
            const LineFault fault = reader_.mode == Mode::code && reader_.operand == 0 ? code() : character();
            if (fault.kind != LineFault::none) return fault;
        }
        return {};
    }

  private:
    void emit(uint8_t b) {
        out_ += static_cast<char>(b);
        reader_.take(b);
    }
    void emit_keyword(const Keyword& k) {
        if (k.code == d_.apostrophe) {  // stored as : REM '
            emit(':');
            emit(d_.rem);
        } else if (k.code == d_.else_code) {  // stored as : ELSE
            emit(':');
        }
        if (k.code > 0xFF) emit(static_cast<uint8_t>(k.code >> 8));
        emit(static_cast<uint8_t>(k.code));
    }
    LineFault fault(LineFault::Kind kind, size_t size) const { return {kind, at_, size}; }

    // One character taken as it is: in a string, REM or DATA, or a number's bytes.
    LineFault character() {
        const auto c = static_cast<unsigned char>(text_[at_]);
        if (c < 0x80) {
            if (is_control_byte(c) && c != '\t') return fault(LineFault::control, 1);
            emit(c);
            ++at_;
            return {};
        }
        const Utf8Char ch = utf8_at(text_, at_);
        if (ch.length == 0) return fault(LineFault::not_utf8, 1);
        const std::optional<uint16_t> code = shift_jis::to_code(ch.c);
        if (!code) return fault(LineFault::no_shift_jis, ch.length);
        if (*code > 0xFF) emit(static_cast<uint8_t>(*code >> 8));
        emit(static_cast<uint8_t>(*code));
        at_ += ch.length;
        return {};
    }

    // What stands at text[at] in code.
    LineFault code() {
        const auto c = static_cast<unsigned char>(text_[at_]);
        if (c >= 0x80) {
            const Utf8Char ch = utf8_at(text_, at_);
            return fault(ch.length == 0 ? LineFault::not_utf8 : LineFault::outside_text,
                         std::max<size_t>(ch.length, 1));
        }
        if (is_control_byte(c) && c != '\t') return fault(LineFault::control, 1);
        if (c == '?') {
            emit(d_.print);
            ++at_;
            return {};
        }
        if (is_digit(c) || c == '&' ||
            (c == '.' && at_ + 1 < text_.size() && is_digit(static_cast<unsigned char>(text_[at_ + 1])))) {
            const ReadNumber r = read_number(text_.substr(at_), reader_.line_numbers);
            if (r.fault != NumberFault::none)
                return fault(r.fault == NumberFault::overflow ? LineFault::overflow : LineFault::digits,
                             r.length);
            if (r.length > 0) {
                for (char b : r.bytes) emit(static_cast<uint8_t>(b));
                at_ += r.length;
                return {};
            }
        }
        const Keyword* k = index_.match(text_, at_);
        if (is_letter(c)) {
            const size_t go_to = go_to_at();
            if (go_to > 0 && (!k || k->text.size() < go_to)) {
                emit(d_.go_to);
                at_ += go_to;
                return {};
            }
        }
        if (k) {
            emit_keyword(*k);
            at_ += k->text.size();
            return {};
        }
        if (is_letter(c)) {  // a name: its letters and digits, none of them a keyword
            for (; at_ < text_.size(); ++at_) {
                const auto n = static_cast<unsigned char>(text_[at_]);
                if (!is_letter(n) && !is_digit(n) && n != '.') break;
                emit(upper(n));
            }
            return {};
        }
        emit(c);
        ++at_;
        return {};
    }

    // The length of "GO TO" (spaces between, either case) at text[at], or 0.
    size_t go_to_at() const {
        auto is = [&](size_t i, char want) {
            return i < text_.size() && upper(static_cast<unsigned char>(text_[i])) == want;
        };
        if (!is(at_, 'G') || !is(at_ + 1, 'O')) return 0;
        size_t i = at_ + 2;
        while (i < text_.size() && text_[i] == ' ') ++i;
        if (i == at_ + 2 || !is(i, 'T') || !is(i + 1, 'O')) return 0;
        return i + 2 - at_;
    }

    const Dialect& d_;
    const KeywordIndex& index_;
    std::string& out_;
    Reader reader_;
    std::string_view text_;
    size_t at_ = 0;
};

// ---------------------------------------------------------------------------
// Listing a line

// A piece of a line: its bytes, its text, and whether the text stores back as those
// bytes whatever stands around it (a character of text, an escape).
struct Piece {
    size_t start, end;
    std::string text;
    bool exact;
};

// A character of a string, REM or DATA at bytes[at], as Shift-JIS shows it: a byte or
// a pair whose character stores back as those bytes, else the first byte as \xNN.
Piece text_piece(std::span<const uint8_t> bytes, size_t at) {
    const uint8_t b = bytes[at];
    Piece p{at, at + 1, {}, true};
    auto shown = [](char32_t c) { return shift_jis::printable(c) && !is_bidi_control(c); };
    if (b < 0x80) {
        const bool looks_escaped = b == '\\' && bytes.size() - at >= 4 && bytes[at + 1] == 'x' &&
                                   hex_digit(static_cast<char>(bytes[at + 2])) >= 0 &&
                                   hex_digit(static_cast<char>(bytes[at + 3])) >= 0;
        if (is_control_byte(b) || looks_escaped)
            put_escape(p.text, b);
        else
            p.text = static_cast<char>(b);
        return p;
    }
    std::optional<uint16_t> code;
    std::optional<char32_t> c = shift_jis::to_unicode(b);
    if (c) {
        code = b;
    } else if (bytes.size() - at >= 2 && bytes[at + 1] != 0) {
        code = static_cast<uint16_t>(b << 8 | bytes[at + 1]);
        c = shift_jis::to_unicode(*code);
    }
    if (c && shown(*c) && shift_jis::to_code(*c) == code) {
        char utf8[4];
        size_t n = 0;
        const char32_t v = *c;
        if (v < 0x800) {
            utf8[n++] = static_cast<char>(0xC0 | v >> 6);
        } else {
            utf8[n++] = static_cast<char>(0xE0 | v >> 12);
            utf8[n++] = static_cast<char>(0x80 | (v >> 6 & 0x3F));
        }
        utf8[n++] = static_cast<char>(0x80 | (v & 0x3F));
        p.text.assign(utf8, n);
        p.end = at + (*code > 0xFF ? 2 : 1);
    } else {
        put_escape(p.text, b);
    }
    return p;
}

// The pieces of the line whose tokens begin at bytes[from], and where its 0x00 stands;
// false where the line runs past the bytes.
bool line_pieces(const Dialect& d, const KeywordIndex& index, std::span<const uint8_t> bytes, size_t from,
                 std::vector<Piece>& pieces, size_t& end) {
    Reader reader(d);
    size_t at = from;
    auto keyword = [&](uint16_t code, size_t size) {
        const Keyword* k = index.find(code);
        Piece p{at, at + size, {}, !k};
        p.text = k ? std::string(k->text) : escapes(bytes.subspan(at, size));
        return p;
    };
    while (true) {
        if (at >= bytes.size()) return false;
        const uint8_t b = bytes[at];
        if (b == 0) {
            end = at;
            return true;
        }
        Piece p{at, at + 1, {}, true};
        const size_t left = bytes.size() - at;
        if (reader.mode != Mode::code) {
            p = text_piece(bytes, at);
        } else if (b == ':' && left >= 2 && bytes[at + 1] == d.else_code) {
            p = keyword(d.else_code, 2);
        } else if (b == ':' && left >= 3 && bytes[at + 1] == d.rem && bytes[at + 2] == d.apostrophe) {
            p = keyword(d.apostrophe, 3);
        } else if (b == d.prefix && left >= 2 && bytes[at + 1] != 0) {
            p = keyword(static_cast<uint16_t>(b << 8 | bytes[at + 1]), 2);
        } else if (const int size = operand_size(b); size >= 0) {
            if (left < static_cast<size_t>(size) + 1) return false;
            const auto token = bytes.subspan(at, static_cast<size_t>(size) + 1);
            const std::optional<std::string> text = format_number(token);
            p = {at, at + token.size(), text ? *text : escapes(token), !text};
        } else if (b >= 0x80) {
            p = keyword(b, 1);  // 0xFF too, where the line ends after it
        } else if (is_control_byte(b)) {
            p = {at, at + 1, escapes(bytes.subspan(at, 1)), true};
        } else {
            p = {at, at + 1, std::string(1, static_cast<char>(b)), false};
        }
        for (size_t i = p.start; i < p.end; ++i) reader.take(bytes[i]);
        at = p.end;
        pieces.push_back(std::move(p));
    }
}

// How often a line is tried again with one more piece as its bytes, before the whole
// line is shown as its bytes.
constexpr int kTries = 16;

std::string listed_line(const Dialect& d, const KeywordIndex& index, std::span<const uint8_t> body,
                        const std::vector<Piece>& pieces) {
    std::vector<bool> as_bytes(pieces.size(), false);
    std::vector<size_t> at_text(pieces.size());
    std::string text, stored;
    for (int attempt = 0; attempt <= kTries; ++attempt) {
        text.clear();
        for (size_t i = 0; i < pieces.size(); ++i) {
            at_text[i] = text.size();
            const Piece& p = pieces[i];
            if (as_bytes[i])
                text += escapes(body.subspan(p.start, p.end - p.start));
            else
                text += p.text;
        }
        stored.clear();
        LineTokenizer tokenizer(d, index, stored);
        const LineFault fault = tokenizer.run(text);
        if (fault.kind == LineFault::none && stored.size() == body.size() &&
            std::memcmp(stored.data(), body.data(), body.size()) == 0)
            return text;
        // The piece where the bytes part, or where the text could not be stored.
        size_t k;
        if (fault.kind != LineFault::none) {
            k = static_cast<size_t>(std::upper_bound(at_text.begin(), at_text.end(), fault.offset) -
                                    at_text.begin());
        } else {
            size_t diff = 0;
            while (diff < stored.size() && diff < body.size() &&
                   static_cast<uint8_t>(stored[diff]) == body[diff])
                ++diff;
            k = 0;
            while (k < pieces.size() && pieces[k].end <= diff) ++k;
            k = std::min(k + 1, pieces.size());
        }
        // k is one past the piece; the culprit is the nearest one before that whose
        // text does not already stand for its bytes alone.
        while (k > 0 && (as_bytes[k - 1] || pieces[k - 1].exact)) --k;
        if (k == 0) break;
        as_bytes[k - 1] = true;
    }
    return escapes(body);
}

}  // namespace

const Dialect* find_dialect(int id) { return id == D88_BASIC_N88 ? &kN88 : nullptr; }

namespace {

// ---------------------------------------------------------------------------
// Programs

uint32_t le16_at(std::span<const uint8_t> b, size_t at) { return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8; }

// The most bytes a program takes before its end mark: its links must address the mark.
size_t most_program_bytes(const Dialect& d) { return 0xFFFFu - d.load_address; }

void say_too_long(const Dialect& d) {
    say(D88_ERROR_FORMAT, "illegal data: BASIC program runs past 0x%04X bytes, which its links address\n",
        static_cast<unsigned>(most_program_bytes(d)));
}

bool list_program(const Dialect& d, std::span<const uint8_t> data, const char* line_end, std::string& text) {
    const KeywordIndex index(d);
    std::vector<Piece> pieces;
    size_t at = 0;
    while (true) {
        if (data.size() - at < 2) {
            say(D88_ERROR_FORMAT,
                "illegal data: BASIC program ends at 0x%08X without its end mark (0x0000)\n",
                hex32(static_cast<int64_t>(data.size())));
            return false;
        }
        if (le16_at(data, at) == 0) break;
        if (at > most_program_bytes(d)) {
            say_too_long(d);
            return false;
        }
        if (data.size() - at < 4) {
            say(D88_ERROR_FORMAT,
                "illegal data: BASIC line at 0x%08X runs past the program's end at 0x%08X\n",
                hex32(static_cast<int64_t>(at)), hex32(static_cast<int64_t>(data.size())));
            return false;
        }
        const uint32_t number = le16_at(data, at + 2);
        pieces.clear();
        size_t end = 0;
        if (!line_pieces(d, index, data, at + 4, pieces, end)) {
            say(D88_ERROR_FORMAT,
                "illegal data: BASIC line %u at 0x%08X runs past the program's end at 0x%08X\n", number,
                hex32(static_cast<int64_t>(at)), hex32(static_cast<int64_t>(data.size())));
            return false;
        }
        const std::span<const uint8_t> body = data.subspan(at + 4, end - at - 4);
        for (Piece& p : pieces) {  // the pieces count from the body's first byte
            p.start -= at + 4;
            p.end -= at + 4;
        }
        text += std::to_string(number);
        text += ' ';
        text += listed_line(d, index, body, pieces);
        text += line_end;
        at = end + 1;
    }
    if (at > most_program_bytes(d)) {
        say_too_long(d);
        return false;
    }
    return true;
}

// An ASCII save: lines of Shift-JIS text, each ended by CR LF, up to an 0x1A.
void list_ascii(std::span<const uint8_t> data, const char* line_end, std::string& text) {
    const size_t end = static_cast<size_t>(std::find(data.begin(), data.end(), 0x1A) - data.begin());
    const std::span<const uint8_t> lines = data.first(end);
    for (size_t at = 0; at < lines.size();) {
        if (lines[at] == '\r' && lines.size() - at >= 2 && lines[at + 1] == '\n') {
            text += line_end;
            at += 2;
            continue;
        }
        const Piece p = text_piece(lines, at);
        text += p.text;
        at = p.end;
    }
}

// The faults of a line's text as a line: "BASIC text line N: ...".
void say_line_fault(const LineFault& fault, int line, std::string_view text) {
    const std::string_view what = text.substr(fault.offset, std::min(fault.size, text.size() - fault.offset));
    const Utf8Char ch = fault.offset < text.size() ? utf8_at(text, fault.offset) : Utf8Char{0, 0};
    std::string shown;
    put_printable(what, [&](const char* bytes, size_t count) { shown.append(bytes, count); });
    switch (fault.kind) {
        case LineFault::not_utf8:
            say(D88_ERROR_FORMAT,
                "illegal data: BASIC text line %d: not valid UTF-8: byte 0x%02X at offset %llu\n", line,
                static_cast<unsigned char>(text[fault.offset]),
                static_cast<unsigned long long>(fault.offset));
            break;
        case LineFault::no_shift_jis: {
            char phrase[shift_jis::kFaultSize];
            shift_jis::describe(shift_jis::encode(what, {}), what, phrase);
            say(D88_ERROR_FORMAT, "illegal data: BASIC text line %d: %s\n", line, phrase);
            break;
        }
        case LineFault::outside_text:
            say(D88_ERROR_FORMAT,
                "illegal data: BASIC text line %d: U+%04X '%s' stands outside a string, REM or DATA\n", line,
                static_cast<unsigned>(ch.c), shown.c_str());
            break;
        case LineFault::control:
            say(D88_ERROR_FORMAT, "illegal data: BASIC text line %d: control character U+%04X\n", line,
                static_cast<unsigned>(ch.c));
            break;
        case LineFault::overflow:
            say(D88_ERROR_FORMAT, "illegal data: BASIC text line %d: %s overflows\n", line, shown.c_str());
            break;
        case LineFault::digits:
            say(D88_ERROR_FORMAT,
                "illegal data: BASIC text line %d: %s has more digits than a number holds\n", line,
                shown.c_str());
            break;
        case LineFault::none:
            break;
    }
}

// The text's lines, each without its LF and a CR before it, with the line's number.
template <typename Each>
bool each_text_line(std::string_view text, Each each) {
    int number = 0;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        const bool ended = end != std::string_view::npos;
        if (!ended) end = text.size();
        std::string_view line = text.substr(at, end - at);
        if (ended && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!each(++number, line, ended)) return false;
        at = ended ? end + 1 : end;
    }
    return true;
}

bool tokenize_program(const Dialect& d, std::string_view text, std::string& out) {
    const KeywordIndex index(d);
    std::vector<size_t> starts;
    const bool stored = each_text_line(text, [&](int number, std::string_view line, bool) {
        size_t at = line.find_first_not_of(' ');
        if (at == std::string_view::npos) return true;  // a blank line
        const size_t digits = at;
        uint32_t value = 0;
        for (; at < line.size() && is_digit(static_cast<unsigned char>(line[at])); ++at)
            value = std::min<uint32_t>(value * 10 + static_cast<uint32_t>(line[at] - '0'), 0x10000);
        if (at == digits) {
            say(D88_ERROR_FORMAT, "illegal data: BASIC text line %d has no line number\n", number);
            return false;
        }
        if (value > 0xFFFF) {
            const std::string shown(line.substr(digits, at - digits));
            say(D88_ERROR_FORMAT, "illegal data: BASIC text line %d: line number %s is past 65535\n", number,
                shown.c_str());
            return false;
        }
        if (at < line.size() && line[at] == ' ') ++at;  // the one space LIST puts after the number
        starts.push_back(out.size());
        out.append(2, '\0');
        out += static_cast<char>(value & 0xFF);
        out += static_cast<char>(value >> 8);
        LineTokenizer tokenizer(d, index, out);
        LineFault fault = tokenizer.run(line.substr(at));
        if (fault.kind != LineFault::none) {
            fault.offset += at;
            say_line_fault(fault, number, line);
            return false;
        }
        out += '\0';
        return true;
    });
    if (!stored) return false;
    if (out.size() > most_program_bytes(d)) {
        say_too_long(d);
        return false;
    }
    starts.push_back(out.size());
    for (size_t i = 0; i + 1 < starts.size(); ++i) {
        const size_t link = d.load_address + starts[i + 1];
        out[starts[i]] = static_cast<char>(link & 0xFF);
        out[starts[i] + 1] = static_cast<char>(link >> 8);
    }
    out.append(2, '\0');
    return true;
}

bool tokenize_ascii(std::string_view text, std::string& out) {
    const bool stored = each_text_line(text, [&](int number, std::string_view line, bool ended) {
        for (size_t at = 0; at < line.size();) {
            const int escaped = escape_at(line, at);
            if (escaped >= 0) {
                out += static_cast<char>(escaped);
                at += 4;
                continue;
            }
            const auto c = static_cast<unsigned char>(line[at]);
            if (c < 0x80) {
                if (is_control_byte(c) && c != '\t') {
                    say_line_fault({LineFault::control, at, 1}, number, line);
                    return false;
                }
                out += static_cast<char>(c);
                ++at;
                continue;
            }
            const Utf8Char ch = utf8_at(line, at);
            const std::optional<uint16_t> code = ch.length ? shift_jis::to_code(ch.c) : std::nullopt;
            if (!code) {
                say_line_fault({ch.length ? LineFault::no_shift_jis : LineFault::not_utf8, at,
                                std::max<size_t>(ch.length, 1)},
                               number, line);
                return false;
            }
            if (*code > 0xFF) out += static_cast<char>(*code >> 8);
            out += static_cast<char>(*code & 0xFF);
            at += ch.length;
        }
        if (ended) out += "\r\n";
        return true;
    });
    if (!stored) return false;
    out += '\x1A';
    return true;
}

template <typename T>
bool hand_over(const std::string& bytes, T** block, int32_t* size, bool terminate) {
    if (bytes.size() > static_cast<size_t>(kInt32Max) - 1) {
        say(D88_ERROR_TOO_LARGE, "illegal data: BASIC text past 2 GiB\n");
        return false;
    }
    auto* out = static_cast<T*>(alloc_bytes(bytes.size() + (terminate ? 1 : 0)));
    if (!out) {
        say_memory_exhausted();
        return false;
    }
    std::memcpy(out, bytes.data(), bytes.size());
    if (terminate) out[bytes.size()] = 0;
    *block = out;
    *size = static_cast<int32_t>(bytes.size());
    return true;
}

constexpr int kListFlags = D88_BASIC_CRLF | D88_BASIC_ASCII | D88_BASIC_ENCRYPTED;

}  // namespace

}  // namespace d88::basic

using namespace d88;

int list_d88_basic_program(int dialect, const uint8_t* data, int32_t length, int flags, char** text,
                           int32_t* size) {
    const Call call;
    const basic::Dialect* d = basic::find_dialect(dialect);
    if (!d || (!data && length != 0) || length < 0 || (flags & ~basic::kListFlags) || !text || !size) {
        say(D88_ERROR_PARAMETER, "list_d88_basic_program: illegal parameter\n");
        if (text) *text = nullptr;
        return -1;
    }
    *text = nullptr;
    if (flags & D88_BASIC_ENCRYPTED) {
        say(D88_ERROR_REFUSED,
            "illegal data: BASIC program saved encrypted (SAVE ,P), whose scrambling is not published\n");
        return -1;
    }
    const char* line_end = flags & D88_BASIC_CRLF ? "\r\n" : "\n";
    const std::span<const uint8_t> bytes(data, static_cast<size_t>(length));
    try {
        std::string out;
        if (flags & D88_BASIC_ASCII)
            basic::list_ascii(bytes, line_end, out);
        else if (!basic::list_program(*d, bytes, line_end, out))
            return -1;
        return basic::hand_over(out, text, size, true) ? 0 : -1;
    } catch (const std::bad_alloc&) {
        say_memory_exhausted();
        return -1;
    }
}

int tokenize_d88_basic_program(int dialect, const char* text, int32_t length, int flags, uint8_t** program,
                               int32_t* size) {
    const Call call;
    const basic::Dialect* d = basic::find_dialect(dialect);
    if (!d || (!text && length != 0) || length < 0 || (flags & ~basic::kListFlags) || !program || !size) {
        say(D88_ERROR_PARAMETER, "tokenize_d88_basic_program: illegal parameter\n");
        if (program) *program = nullptr;
        return -1;
    }
    *program = nullptr;
    if (flags & D88_BASIC_ENCRYPTED) {
        say(D88_ERROR_REFUSED,
            "illegal data: BASIC program cannot be saved encrypted (SAVE ,P): its scrambling is not "
            "published\n");
        return -1;
    }
    const std::string_view in(text ? text : "", static_cast<size_t>(length));
    try {
        std::string out;
        const bool stored =
            flags & D88_BASIC_ASCII ? basic::tokenize_ascii(in, out) : basic::tokenize_program(*d, in, out);
        if (!stored) return -1;
        return basic::hand_over(out, program, size, false) ? 0 : -1;
    } catch (const std::bad_alloc&) {
        say_memory_exhausted();
        return -1;
    }
}
