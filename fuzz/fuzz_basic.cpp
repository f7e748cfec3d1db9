// BASIC programs listed and stored back. Any bytes as an N88-BASIC program: where they
// list, the listing stores back as the program up to its end mark, each byte as it was
// but the links, which count afresh from the load address, and lists again as itself,
// with LF or CR LF alike. Any bytes as an ASCII save: the text stores back as the file
// up to its 0x1A. Any bytes as a listing: where they store, the program lists as text
// that stores back as the same program.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "check.h"
#include "d88.h"

namespace {

constexpr size_t kLoad = 0x0001;  // N88-BASIC's, where the links count from

struct Text {
    bool ok;
    std::string text;
};

Text listed(const std::vector<uint8_t>& bytes, int flags) {
    char* text = nullptr;
    int32_t size = 0;
    const bool ok = list_d88_basic_program(D88_BASIC_N88, bytes.data(), static_cast<int32_t>(bytes.size()),
                                           flags, &text, &size) == 0;
    FUZZ_CHECK(ok == (text != nullptr));
    Text out{ok, ok ? std::string(text, static_cast<size_t>(size)) : std::string()};
    if (ok) FUZZ_CHECK(text[size] == '\0');
    free_d88_memory(text);
    return out;
}

struct Program {
    bool ok;
    std::vector<uint8_t> bytes;
};

Program stored(const std::string& text, int flags) {
    uint8_t* program = nullptr;
    int32_t size = 0;
    const bool ok = tokenize_d88_basic_program(D88_BASIC_N88, text.data(), static_cast<int32_t>(text.size()),
                                               flags, &program, &size) == 0;
    FUZZ_CHECK(ok == (program != nullptr));
    Program out{ok, ok ? std::vector<uint8_t>(program, program + size) : std::vector<uint8_t>()};
    free_d88_memory(program);
    return out;
}

// The program as stored, against the bytes it was listed from: the same length as
// far as its end mark, every link the next line's address, every other byte the same.
void check_same_program(const std::vector<uint8_t>& program, const std::vector<uint8_t>& original) {
    FUZZ_CHECK(program.size() >= 2 && program.size() <= original.size());
    std::vector<bool> is_link(program.size(), false);
    size_t at = 0;
    while (true) {
        FUZZ_CHECK(program.size() - at >= 2);
        is_link[at] = is_link[at + 1] = true;
        const size_t link = program[at] | size_t{program[at + 1]} << 8;
        if (link == 0) break;
        FUZZ_CHECK(link > kLoad + at && link - kLoad <= program.size());
        at = link - kLoad;
    }
    FUZZ_CHECK(at + 2 == program.size());
    FUZZ_CHECK(original[at] == 0 && original[at + 1] == 0);
    for (size_t i = 0; i < program.size(); ++i)
        if (!is_link[i]) FUZZ_CHECK(program[i] == original[i]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > INT32_MAX) return 0;
    const std::vector<uint8_t> bytes(data, data + size);

    const Text program = listed(bytes, 0);
    if (program.ok) {
        const Program back = stored(program.text, 0);
        FUZZ_CHECK(back.ok);
        check_same_program(back.bytes, bytes);
        const Text again = listed(back.bytes, 0);
        FUZZ_CHECK(again.ok && again.text == program.text);
        const Text crlf = listed(bytes, D88_BASIC_CRLF);
        FUZZ_CHECK(crlf.ok);
        const Program from_crlf = stored(crlf.text, 0);
        FUZZ_CHECK(from_crlf.ok && from_crlf.bytes == back.bytes);
    }

    const Text ascii = listed(bytes, D88_BASIC_ASCII);
    FUZZ_CHECK(ascii.ok);
    const Program ascii_back = stored(ascii.text, D88_BASIC_ASCII);
    FUZZ_CHECK(ascii_back.ok);
    std::vector<uint8_t> up_to_end(bytes.begin(), std::find(bytes.begin(), bytes.end(), 0x1A));
    up_to_end.push_back(0x1A);
    FUZZ_CHECK(ascii_back.bytes == up_to_end);

    const std::string text(bytes.begin(), bytes.end());
    const Program from_text = stored(text, 0);
    if (from_text.ok) {
        const Text listing = listed(from_text.bytes, 0);
        FUZZ_CHECK(listing.ok);
        const Program again = stored(listing.text, 0);
        FUZZ_CHECK(again.ok && again.bytes == from_text.bytes);
    }
    return 0;
}
