// The numbers of a BASIC line: the integer forms, octal and hexadecimal, line numbers,
// and single and double precision in Microsoft's binary format, read from text and
// shown as LIST shows them. Decimal and binary meet exactly, on integers of a fixed
// width, so that a value is rounded once, to nearest, on every system alike.
#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "d88_basic.h"

namespace d88::basic {

int operand_size(uint8_t byte) {
    switch (byte) {
        case kOctal:
        case kHex:
        case kLinePointer:
        case kLineNumber:
        case kInteger:
            return 2;
        case kByte:
            return 1;
        case kSingle:
            return 4;
        case kDouble:
            return 8;
        default:
            return byte >= kDigit0 && byte <= kDigit9 ? 0 : -1;
    }
}

namespace {

// An unsigned integer of a fixed width, wide enough for every value below: a binary
// value of up to 56 bits scaled by 2^±190 and 10^±90 at most.
class Big {
  public:
    static constexpr size_t kWords = 56;

    Big() = default;
    explicit Big(uint64_t v) {
        w_[0] = static_cast<uint32_t>(v);
        w_[1] = static_cast<uint32_t>(v >> 32);
    }

    Big& times(uint32_t m) {
        uint64_t carry = 0;
        for (uint32_t& w : w_) {
            const uint64_t t = uint64_t{w} * m + carry;
            w = static_cast<uint32_t>(t);
            carry = t >> 32;
        }
        return *this;
    }
    Big& times_ten_to(int k) {
        for (; k >= 9; k -= 9) times(1000000000u);
        for (; k > 0; --k) times(10);
        return *this;
    }
    Big& shift_left(int bits) {
        const size_t words = static_cast<size_t>(bits) / 32;
        const unsigned rest = static_cast<unsigned>(bits) % 32;
        for (size_t i = kWords; i-- > 0;) {
            uint64_t v = i >= words ? uint64_t{w_[i - words]} << rest : 0;
            if (rest && i >= words + 1) v |= w_[i - words - 1] >> (32 - rest);
            w_[i] = static_cast<uint32_t>(v);
        }
        return *this;
    }
    Big& add(const Big& o) {
        uint64_t carry = 0;
        for (size_t i = 0; i < kWords; ++i) {
            const uint64_t t = uint64_t{w_[i]} + o.w_[i] + carry;
            w_[i] = static_cast<uint32_t>(t);
            carry = t >> 32;
        }
        return *this;
    }
    // *this -= o, where *this >= o.
    Big& subtract(const Big& o) {
        int64_t borrow = 0;
        for (size_t i = 0; i < kWords; ++i) {
            const int64_t t = int64_t{w_[i]} - o.w_[i] - borrow;
            borrow = t < 0;
            w_[i] = static_cast<uint32_t>(t + (borrow << 32));
        }
        return *this;
    }
    int compare(const Big& o) const {
        for (size_t i = kWords; i-- > 0;)
            if (w_[i] != o.w_[i]) return w_[i] < o.w_[i] ? -1 : 1;
        return 0;
    }
    int bits() const {
        for (size_t i = kWords; i-- > 0;)
            if (w_[i]) return static_cast<int>(i * 32 + std::bit_width(w_[i]));
        return 0;
    }
    bool zero() const { return bits() == 0; }

  private:
    std::array<uint32_t, kWords> w_{};
};

// The quotient of n / d, which is below 2^63, and whether a remainder is left.
uint64_t divide(Big n, const Big& d, bool& remainder) {
    uint64_t q = 0;
    for (int bit = 62; bit >= 0; --bit) {
        Big shifted = d;
        shifted.shift_left(bit);
        if (n.compare(shifted) >= 0) {
            n.subtract(shifted);
            q |= uint64_t{1} << bit;
        }
    }
    remainder = !n.zero();
    return q;
}

// The formats: precision of the mantissa with its leading 1, the digits LIST shows, the
// most that any value needs to read back as itself, the exponent letter and the suffix.
struct Format {
    int bytes;
    int precision;
    int digits;
    int most_digits;
    char exponent;
    char suffix;
};
constexpr Format kSingleFormat{4, 24, 7, 9, 'E', '!'};
constexpr Format kDoubleFormat{8, 56, 16, 18, 'D', '#'};

// A positive value m x 2^e as its first n decimal digits, rounded to nearest (a half
// upward): value ~ digits x 10^(point - n), with 10^(n-1) <= digits < 10^n.
struct Digits {
    uint64_t digits;
    int point;
};

Digits decimal_digits(uint64_t m, int e, int n) {
    // Whether m x 2^e >= 10^k.
    auto at_least = [&](int k) {
        Big a(m), b(1);
        if (e >= 0)
            a.shift_left(e);
        else
            b.shift_left(-e);
        if (k >= 0)
            b.times_ten_to(k);
        else
            a.times_ten_to(-k);
        return a.compare(b) >= 0;
    };
    // The point from the value's bits (log10 2 ~ 0.30103), then exact.
    int k = ((static_cast<int>(std::bit_width(m)) + e) * 30103) / 100000;
    while (at_least(k)) ++k;
    while (!at_least(k - 1)) --k;

    Big num(m), den(1);
    if (e >= 0)
        num.shift_left(e);
    else
        den.shift_left(-e);
    if (n >= k)
        num.times_ten_to(n - k);
    else
        den.times_ten_to(k - n);
    // floor(num / den + 1/2) = floor((2 num + den) / (2 den))
    num.shift_left(1).add(den);
    den.shift_left(1);
    bool remainder = false;
    uint64_t q = divide(num, den, remainder);
    uint64_t limit = 1;
    for (int i = 0; i < n; ++i) limit *= 10;
    if (q >= limit) {  // rounded up to the next power of ten
        q /= 10;
        ++k;
    }
    return {q, k};
}

// The digits as LIST writes them, in at most `budget` digit places unscaled, else
// scaled with the exponent letter.
std::string digits_text(Digits d, int n, int budget, char letter) {
    std::string s = std::to_string(d.digits);
    s.insert(0, static_cast<size_t>(n) - std::min(s.size(), static_cast<size_t>(n)), '0');
    while (s.size() > 1 && s.back() == '0') s.pop_back();
    const size_t count = s.size();
    const int k = d.point;
    std::string out;
    if (k > 0 && k <= budget) {
        const auto whole = static_cast<size_t>(k);
        out.append(s, 0, std::min(whole, count));
        if (whole >= count)
            out.append(whole - count, '0');
        else
            out.append(1, '.').append(s, whole);
        return out;
    }
    if (k <= 0 && static_cast<int>(count) - k <= budget) {
        out.append(1, '.').append(static_cast<size_t>(-k), '0').append(s);
        return out;
    }
    out.append(s, 0, 1);
    if (count > 1) out.append(1, '.').append(s, 1);
    const int exponent = k - 1;
    const int magnitude = exponent < 0 ? -exponent : exponent;
    out.append(1, letter).append(1, exponent < 0 ? '-' : '+');
    if (magnitude < 10) out.append(1, '0');
    out.append(std::to_string(magnitude));
    return out;
}

// A value read from text, I x 10^x for the decimal digits I, rounded to nearest (a half
// to even) in the format: its bytes, or nothing when it overflows.
std::optional<std::string> binary_value(std::string_view digits, int x, const Format& f) {
    std::string bytes(static_cast<size_t>(f.bytes), '\0');
    Big num, den(1);
    for (char c : digits) num.times(10).add(Big(static_cast<uint64_t>(c - '0')));
    if (num.zero()) return bytes;
    if (x >= 0)
        num.times_ten_to(x);
    else
        den.times_ten_to(-x);
    // q = floor(num x 2^s / den) with precision + 2 bits: the mantissa, a half and a quarter.
    const int p = f.precision;
    int s = p + 2 - (num.bits() - den.bits());
    uint64_t q = 0;
    bool remainder = false;
    for (int tries = 0; tries < 4; ++tries) {
        Big n = num, d = den;
        if (s >= 0)
            n.shift_left(s);
        else
            d.shift_left(-s);
        q = divide(n, d, remainder);
        if (q >> (p + 2))
            --s;
        else if (!(q >> (p + 1)))
            ++s;
        else
            break;
    }
    uint64_t mantissa = q >> 2;
    const bool half = q & 2, beyond = (q & 1) || remainder;
    if (half && (beyond || (mantissa & 1))) ++mantissa;
    int e = 2 - s;
    if (mantissa >> p) {
        mantissa >>= 1;
        ++e;
    }
    const int exponent = e + p + 128;
    if (exponent > 255) return std::nullopt;
    if (exponent < 1) return bytes;         // below the smallest value: zero
    mantissa &= ~(uint64_t{1} << (p - 1));  // the leading 1's place holds the sign, 0
    for (int i = 0; i < f.bytes - 1; ++i)
        bytes[static_cast<size_t>(i)] = static_cast<char>(mantissa >> (8 * i));
    bytes[static_cast<size_t>(f.bytes - 1)] = static_cast<char>(exponent);
    return bytes;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
    if (is_digit(c)) return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

std::string le16(uint8_t marker, uint32_t v) {
    return {static_cast<char>(marker), static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
}

// &H, &O and & with octal digits.
ReadNumber read_radix(std::string_view text) {
    ReadNumber r;
    size_t at = 1;
    int radix = 8;
    uint8_t marker = kOctal;
    if (at < text.size() && (text[at] == 'H' || text[at] == 'h')) {
        radix = 16;
        marker = kHex;
        ++at;
    } else if (at < text.size() && (text[at] == 'O' || text[at] == 'o')) {
        ++at;
    }
    const size_t first = at;
    uint32_t value = 0;
    bool over = false;
    for (; at < text.size(); ++at) {
        const int v = hex_value(text[at]);
        if (v < 0 || v >= radix) break;
        value = value * static_cast<uint32_t>(radix) + static_cast<uint32_t>(v);
        if (value > 0xFFFF) {
            over = true;
            value &= 0xFFFF;
        }
    }
    if (at == first) return r;  // no digits: the & stands alone
    r.length = at;
    if (over)
        r.fault = NumberFault::overflow;
    else
        r.bytes = le16(marker, value);
    return r;
}

std::string integer_bytes(uint32_t v) {
    if (v <= 9) return std::string(1, static_cast<char>(kDigit0 + v));
    if (v <= 255) return {static_cast<char>(kByte), static_cast<char>(v)};
    return le16(kInteger, v);
}

}  // namespace

ReadNumber read_number(std::string_view text, bool line_numbers) {
    if (text.empty()) return {};
    if (text[0] == '&') return read_radix(text);
    ReadNumber r;
    size_t at = 0;
    std::string mantissa;  // the digits, without the point
    int after_point = 0;
    bool point = false;
    for (; at < text.size(); ++at) {
        if (is_digit(text[at])) {
            mantissa += text[at];
            if (point) ++after_point;
        } else if (text[at] == '.' && !point) {
            point = true;
        } else {
            break;
        }
    }
    if (mantissa.empty()) return {};
    char exponent_letter = 0;
    int exponent = 0;
    if (at < text.size() && (text[at] == 'E' || text[at] == 'e' || text[at] == 'D' || text[at] == 'd')) {
        size_t e = at + 1;
        const bool negative = e < text.size() && text[e] == '-';
        if (e < text.size() && (text[e] == '+' || text[e] == '-')) ++e;
        if (e < text.size() && is_digit(text[e])) {
            exponent_letter = static_cast<char>(text[at] & ~0x20);
            for (; e < text.size() && is_digit(text[e]); ++e)
                exponent = std::min(exponent * 10 + (text[e] - '0'), 9999);
            if (negative) exponent = -exponent;
            at = e;
        }
    }
    char suffix = 0;
    const bool plain = !point && !exponent_letter;
    if (at < text.size() && (text[at] == '!' || text[at] == '#' || (text[at] == '%' && plain)))
        suffix = text[at++];
    r.length = at;

    const size_t first = std::min(mantissa.find_first_not_of('0'), mantissa.size());
    const std::string_view significant = std::string_view(mantissa).substr(first);
    if (plain && (!suffix || suffix == '%') && significant.size() <= 5) {
        uint32_t v = 0;
        for (char c : significant) v = v * 10 + static_cast<uint32_t>(c - '0');
        if (line_numbers && !suffix && v <= 0xFFFF) {
            r.bytes = le16(kLineNumber, v);
            return r;
        }
        if (v <= 32767) {
            r.bytes = integer_bytes(v);
            return r;
        }
    }
    if (suffix == '%') {
        r.fault = NumberFault::overflow;
        return r;
    }
    const bool double_precision =
        suffix == '#' ||
        (suffix != '!' && (exponent_letter == 'D' || (!exponent_letter && significant.size() > 7)));
    const Format& f = double_precision ? kDoubleFormat : kSingleFormat;
    // The value's magnitude, 10^(point - 1) <= value < 10^point, bounds the work: past
    // 10^39 every value overflows, below 10^-40 every one is zero.
    const int x = exponent - after_point;
    const int magnitude = static_cast<int>(significant.size()) + x;
    if (significant.size() > 40) {
        r.fault = NumberFault::digits;
        return r;
    }
    if (!significant.empty() && magnitude > 40) {
        r.fault = NumberFault::overflow;
        return r;
    }
    const bool vanishes = significant.empty() || magnitude < -40;
    const std::optional<std::string> bytes =
        binary_value(vanishes ? std::string_view() : significant, vanishes ? 0 : x, f);
    if (!bytes) {
        r.fault = NumberFault::overflow;
        return r;
    }
    r.bytes = static_cast<char>(double_precision ? kDouble : kSingle) + *bytes;
    return r;
}

namespace {

// Whether text reads back as exactly these bytes.
bool reads_back(std::string_view text, std::span<const uint8_t> token, bool line_numbers) {
    const ReadNumber r = read_number(text, line_numbers);
    return r.fault == NumberFault::none && r.length == text.size() && r.bytes.size() == token.size() &&
           std::memcmp(r.bytes.data(), token.data(), token.size()) == 0;
}

std::optional<std::string> checked(std::string text, std::span<const uint8_t> token,
                                   bool line_numbers = false) {
    if (!reads_back(text, token, line_numbers)) return std::nullopt;
    return text;
}

std::string in_radix(uint32_t v, uint32_t radix) {
    std::string s;
    do {
        s.insert(s.begin(), "0123456789ABCDEF"[v % radix]);
        v /= radix;
    } while (v);
    return s;
}

std::optional<std::string> format_binary(std::span<const uint8_t> token, const Format& f) {
    const std::span<const uint8_t> value = token.subspan(1);
    const int exponent = value[static_cast<size_t>(f.bytes - 1)];
    const uint8_t top = value[static_cast<size_t>(f.bytes - 2)];
    if (exponent == 0) return checked(std::string("0") + f.suffix, token);
    if (top & 0x80) return std::nullopt;  // the machine stores a minus as an operator
    uint64_t m = 0;
    for (int i = f.bytes - 2; i >= 0; --i) m = m << 8 | value[static_cast<size_t>(i)];
    m |= uint64_t{1} << (f.precision - 1);
    const int e = exponent - 128 - f.precision;
    for (int n = f.digits; n <= f.most_digits; ++n) {
        std::string text = digits_text(decimal_digits(m, e, n), n, n, f.exponent);
        // LIST marks the type where the text would read as another: a single without
        // a point or an E (1000!), a double without a D (1.5#); a single past its 7
        // digits, which would read as a double, always.
        const bool scaled = text.find(f.exponent) != std::string::npos;
        const bool pointed = text.find('.') != std::string::npos;
        if (f.suffix == '#' ? !scaled : n > f.digits || (!scaled && !pointed)) text += f.suffix;
        if (reads_back(text, token, false)) return text;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> format_number(std::span<const uint8_t> token) {
    if (token.empty()) return std::nullopt;
    const uint8_t marker = token[0];
    const int size = operand_size(marker);
    if (size < 0 || token.size() != static_cast<size_t>(size) + 1) return std::nullopt;
    const uint32_t word = size >= 2 ? uint32_t{token[1]} | uint32_t{token[2]} << 8 : 0;
    switch (marker) {
        case kOctal:
            return checked("&O" + in_radix(word, 8), token);
        case kHex:
            return checked("&H" + in_radix(word, 16), token);
        case kLineNumber:
            return checked(std::to_string(word), token, true);
        case kByte:
            return checked(std::to_string(token[1]), token);
        case kInteger:
            return checked(std::to_string(static_cast<int16_t>(word)), token);
        case kSingle:
            return format_binary(token, kSingleFormat);
        case kDouble:
            return format_binary(token, kDoubleFormat);
        case kLinePointer:
            return std::nullopt;  // an address, whose line is not known here
        default:
            return checked(std::to_string(marker - kDigit0), token);
    }
}

}  // namespace d88::basic
