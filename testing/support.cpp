#include "support.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace d88test {

Lines lines(const std::string& text) {
    Lines v;
    size_t start = 0;
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        const size_t next = nl == std::string::npos ? text.size() : nl + 1;
        if (nl == std::string::npos) nl = text.size();
        if (nl > start && nl < text.size() && text[nl - 1] == '\r') --nl;
        v.push_back(text.substr(start, nl - start));
        start = next;
    }
    return v;
}

std::string capture_stdout(const std::function<void()>& f) {
    TempDir dir;
    const std::string path = dir / "stdout";
    std::fflush(stdout);
    std::FILE* sink = std::fopen(path.c_str(), "wb");
    if (!sink) throw std::runtime_error("cannot capture standard output");
    const int saved = dup(fileno(stdout));
    dup2(fileno(sink), fileno(stdout));
    std::fclose(sink);
    f();
    std::fflush(stdout);
    dup2(saved, fileno(stdout));
    close(saved);
    const Bytes out = read_file(path);
    return std::string(out.begin(), out.end());
}

fs::path native(const std::string& utf8) {
    return fs::path(std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

std::string utf8(const fs::path& path) {
    const std::u8string text = path.generic_u8string();
    return std::string(reinterpret_cast<const char*>(text.data()), text.size());
}

Bytes read_file(const std::string& path) {
    std::ifstream in(native(path), std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::string& path, const Bytes& b) {
    std::ofstream out(native(path), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

TempDir::TempDir(const std::string& under) {
    std::random_device seed;
    std::mt19937_64 random(seed());
    const fs::path base = under.empty() ? fs::temp_directory_path() : native(under);
    for (int attempt = 0; attempt < 100; ++attempt) {
        char name[32];
        std::snprintf(name, sizeof name, "d88test-%012llx",
                      static_cast<unsigned long long>(random() & 0xFFFFFFFFFFFFull));
        const fs::path candidate = base / name;
        if (fs::create_directory(candidate)) {
            path_ = utf8(candidate);
            return;
        }
    }
    throw std::runtime_error("cannot make a temporary folder");
}

TempDir::~TempDir() {
    std::error_code ignored;
    fs::remove_all(native(path_), ignored);
}

bool in_ci() {
    const char* ci = std::getenv("CI");
    return ci && *ci;
}

std::string find_program(const std::string& name) {
#ifdef _WIN32
    constexpr char kSeparator = ';';
#else
    constexpr char kSeparator = ':';
#endif
    const char* path = std::getenv("PATH");
    const std::string dirs = path ? path : "";
    for (size_t start = 0; start <= dirs.size();) {
        size_t end = dirs.find(kSeparator, start);
        if (end == std::string::npos) end = dirs.size();
        const fs::path candidate = fs::path(dirs.substr(start, end - start)) / name;
        std::error_code ignored;
        if (end > start && fs::is_regular_file(candidate, ignored)) return candidate.string();
        start = end + 1;
    }
    return {};
}

bool as_root() { return run_program(find_program("id"), {"-u"}, ".").out == "0\n"; }

AsNobody::AsNobody(const std::string& program) {
    for (const std::string& folder : {work_.path(), tools_.path()}) fs::permissions(folder, fs::perms(0755));
    if (run_program(find_program("chown"), {"nobody:nogroup", work_.path()}, ".").status != 0)
        throw std::runtime_error("cannot give a folder to nobody");
    program_ = tools_ / fs::path(program).filename().string();
    fs::copy_file(program, program_);
    fs::permissions(program_, fs::perms(0755));
}

std::vector<std::string> AsNobody::command(const std::vector<std::string>& args) const {
    std::vector<std::string> command = {
        find_program("setpriv"), "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--", program_};
    command.insert(command.end(), args.begin(), args.end());
    return command;
}

Outcome AsNobody::run(const std::vector<std::string>& args, const Input& input) const {
    std::vector<std::string> command = this->command(args);
    const std::string program = command.front();
    command.erase(command.begin());
    return run_program(program, command, work_.path(), input);
}

std::set<std::string> files_in(const std::string& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(native(dir))) names.insert(utf8(e.path().filename()));
    return names;
}

Image::Image(const Bytes& bytes, int flags) {
    lines = d88test::lines(capture_stdout([&] {
        const auto length = static_cast<int32_t>(bytes.size());
        result = flags == D88_READ_STRICT
                     ? read_d88_image_from_buffer(&image, bytes.data(), length)
                     : read_d88_image_from_buffer_flags(&image, bytes.data(), length, flags);
    }));
}

Bytes blank_bytes(const char* name, int type) {
    d88_disk* disk = create_d88_disk(name, type);
    d88_image image{1, disk};
    uint8_t* block = nullptr;
    int32_t size = 0;
    if (!disk || write_d88_image_to_buffer(&image, &block, &size) != 0)
        throw std::runtime_error("no blank disk");
    Bytes bytes(block, block + size);
    std::free(block);
    free_d88_disk(disk, 1);
    return bytes;
}

void free_sectors(d88_sector* sectors, int32_t count) {
    d88_disk holder{};
    holder.tracks[0] = {count, sectors};
    free_d88_disk(&holder, 0);
}

std::string model_difference(const d88_image& a, const d88_image& b) {
    if (a.count != b.count) return "count";
    const d88_disk* x = a.disks;
    const d88_disk* y = b.disks;
    for (int d = 0; x || y; ++d, x = x->next, y = y->next) {
        std::string at = "disk " + std::to_string(d);
        if (!x || !y) return at + " missing";
        if (std::memcmp(x->name, y->name, 17) || std::memcmp(x->reserved, y->reserved, 9) ||
            x->write_protect != y->write_protect || x->media_type != y->media_type)
            return at + " header";
        for (int t = 0; t < D88_MAX_TRACKS; ++t) {
            const d88_track& p = x->tracks[t];
            const d88_track& q = y->tracks[t];
            std::string tat = at + " track " + std::to_string(t);
            if (!p.sectors != !q.sectors) return tat + " presence";
            if (!p.sectors) continue;
            if (p.sector_count != q.sector_count) return tat + " count";
            for (int i = 0; i < p.sector_count; ++i) {
                const d88_sector& s = p.sectors[i];
                const d88_sector& u = q.sectors[i];
                if (s.c != u.c || s.h != u.h || s.r != u.r || s.n != u.n || s.density != u.density ||
                    s.deleted_mark != u.deleted_mark || s.status != u.status ||
                    std::memcmp(s.reserved, u.reserved, 5) || s.data_size != u.data_size ||
                    !s.data != !u.data ||
                    (s.data && std::memcmp(s.data, u.data, static_cast<size_t>(s.data_size))))
                    return tat + " sector " + std::to_string(i);
            }
        }
    }
    return {};
}

}  // namespace d88test
