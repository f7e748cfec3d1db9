// The library's messages taken by a caller's handler: each line whole, without its
// line end, in order, with the caller's context, and nothing on standard output; a
// null handler gives standard output back.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "support.h"

using namespace d88test;
namespace offset = d88::offset;

namespace {

// The lines a handler receives while it is set, and what standard output gets.
struct Taken {
    // Each line is held as the handler got it, so a line end or a split line would show up in a
    // comparison.
    Lines lines;
    std::string printed;
};

// The context carries the address of a Lines, so a handler set with this function must be given
// one that outlives its time as handler. Each line is copied into a string there, so nothing
// depends on the library's buffer after the return.
void take(const char* line, void* context) { static_cast<Lines*>(context)->push_back(line); }

// Runs f with the handler set inside the capture, so whatever still reaches standard output lands
// in printed beside the lines handed over.
Taken taken_while(const std::function<void()>& f) {
    Taken t;
    t.printed = capture_stdout([&] {
        set_d88_message_handler(take, &t.lines);
        f();
        // The handler is cleared before the return because its context points into the local t,
        // and because callers go on to check plain standard output.
        set_d88_message_handler(nullptr, nullptr);
    });
    return t;
}

struct MessageCase {
    const char* name;
    std::function<void(const TempDir&)> call;
    // Expected lines in order, innermost failure first, with the temporary folder's path written
    // as /NAME.
    Lines lines;
};

std::ostream& operator<<(std::ostream& os, const MessageCase& c) { return os << c.name; }

// Works on its own copy of the bytes, so a case can damage a disk image within one expression.
Bytes with(Bytes b, const std::function<void(Bytes&)>& change) {
    change(b);
    return b;
}

// The result of the read is ignored since a case is judged by its messages; the image starts
// zeroed because it is released even after a failed read.
void read_bytes(const Bytes& b) {
    d88_image image{};
    read_d88_image_from_buffer(&image, b.data(), static_cast<int32_t>(b.size()));
    free_d88_image(&image, 0);
}

const MessageCase kMessages[] = {
    {"IllegalParameter",
     [](const TempDir&) { read_d88_image_from_buffer(nullptr, nullptr, 0); },
     {"read_d88_image_from_buffer: illegal parameter"}},
    {"IllegalDataChain",
     [](const TempDir&) {
         read_bytes(with(standard_disk("BAD"), [](Bytes& b) { b[offset::media_type] = 0x30; }));
     },
     {"illegal data: [BAD] disk type = 0x30", "read disk 1 error"}},
    {"DataErrorChain",
     [](const TempDir&) {
         read_bytes(with(standard_disk("CUT"), [](Bytes& b) {
             b.resize(b.size() - 1);
             // The stored disk size is lowered along with the buffer, so the two agree and the
             // failure arises at the last sector: 0x3C0 + 0x10 + 0x100 = 0x4D0, one more than the
             // 0x4CF bytes present.
             put32(b, offset::disk_size, static_cast<int>(b.size()));
         }));
     },
     {"data error: data size(0x000004CF) < offset(0x000003C0) + 0x10 + sector size(0x0100)",
      "read sector 1 error", "read track 0 error [CUT]", "read disk 1 error"}},
    {"GarbageIgnored",
     [](const TempDir&) { read_bytes(Bytes(100)); },
     {"data size too short ... garbage? ... ignored"}},
    {"FileLoadWithAPathOfControlBytes",
     [](const TempDir& dir) {
         d88_image image{};
         // The escape byte 0x1B is expected as the four visible characters \x1B, so the message
         // cannot drive a terminal.
         read_d88_image_from_file(&image, (dir / "no\x1B[2Jfile").c_str());
     },
     {"open error '/NAME/no\\x1B[2Jfile'"}},
    {"WriterChain",
     [](const TempDir& dir) {
         d88_disk* disk = create_d88_disk("W", D88_TYPE_2D);
         disk->tracks[2].sector_count = 0;
         write_d88_disk_to_file(disk, (dir / "w.d88").c_str());
         disk->tracks[2].sector_count = 16;  // so that every sector is released
         free_d88_disk(disk, 1);
     },
     {"illegal data: [W               ] track 2 # of sectors = 0", "write d88 disk[0] error",
      "write image data error '/NAME/w.d88'"}},
    {"WriteToAFolderThatIsNot",
     [](const TempDir& dir) {
         d88_disk* disk = create_d88_disk("W", D88_TYPE_2D);
         write_d88_disk_to_file(disk, (dir / "none/w.d88").c_str());
         free_d88_disk(disk, 1);
     },
     {"open error '/NAME/none/w.d88'"}},
    {"RawRefusal",
     [](const TempDir&) {
         uint8_t raw[1] = {};
         d88_disk* disk = read_d88_disk_from_raw_buffer("R", D88_TYPE_2D, raw, 1);
         free_d88_disk(disk, 1);
     },
     {"illegal data: raw image size = 0x00000001, disk type 0 holds 0x00050000"}},
    {"NameRefusal",
     [](const TempDir&) {
         d88_disk disk{};
         set_d88_disk_utf8_name(&disk, "caf\u00E9");
     },
     {"illegal name: U+00E9 '\u00E9' has no Shift-JIS form"}},
};

class Handler : public testing::TestWithParam<MessageCase> {};

TEST_P(Handler, TakesEachLineInPlaceOfStandardOutput) {
    TempDir dir;
    const MessageCase& c = GetParam();
    const Taken t = taken_while([&] { c.call(dir); });
    EXPECT_EQ(t.printed, "");
    // Without the handler the same lines go to standard output, each with its line end.
    std::string expected;
    for (const std::string& line : t.lines) expected += line + "\n";
    // The call runs a second time in the same folder, so a case must give the same messages when
    // repeated. The comparison uses the lines before /NAME is put in, as this output holds the
    // real path.
    EXPECT_EQ(capture_stdout([&] { c.call(dir); }), expected);
    Lines shown = t.lines;
    for (std::string& line : shown) {  // the folder's name, as the table cannot know it
        const size_t at = line.find(dir.path());
        if (at != std::string::npos) line.replace(at, dir.path().size(), "/NAME");
    }
    EXPECT_EQ(shown, c.lines);
}

INSTANTIATE_TEST_SUITE_P(Failures, Handler, testing::ValuesIn(kMessages), RowName());

TEST(Handler, ALongPathArrivesWhole) {
    TempDir dir;
    // The slash binds before the plus, giving a folder name of 3000 characters followed by a file
    // name that starts with the byte 0x01.
    const std::string path = dir / std::string(3000, 'p') + "/\x01.d88";
    const Taken t = taken_while([&] {
        d88_image image{};
        read_d88_image_from_file(&image, path.c_str());
    });
    EXPECT_EQ(t.lines, Lines{"open error '" + dir / std::string(3000, 'p') + "/\\x01.d88'"});
}

TEST(Handler, GetsItsOwnContextAndCanBeReplaced) {
    Lines first, second;
    const std::string printed = capture_stdout([&] {
        set_d88_message_handler(take, &first);
        create_d88_disk(nullptr, -1);
        set_d88_message_handler(take, &second);
        create_d88_disk(nullptr, 10);
        // The context is left non-null on purpose: first must still hold just its one line
        // afterwards, which shows that the null handler alone decides.
        set_d88_message_handler(nullptr, &first);  // a null handler: standard output again
        create_d88_disk(nullptr, 11);
    });
    EXPECT_EQ(first, Lines{"create_d88_disk: illegal parameter"});
    EXPECT_EQ(second, Lines{"create_d88_disk: illegal parameter"});
    EXPECT_EQ(printed, "create_d88_disk: illegal parameter\n");
}

}  // namespace
