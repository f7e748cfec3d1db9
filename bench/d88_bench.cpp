// Reader, writer, size and blank-disk benchmarks on generated images, and BASIC
// programs listed and stored.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "d88.h"
#include "support.h"

namespace {

// An image of `disks` blank disks of `type`, serialised.
std::vector<uint8_t> image_bytes(int type, int disks) {
    // The list is built through a pointer to the last link, so each disk is appended without
    // walking the list. The count must rise with it, because the writer stops after count disks
    // however long the list is.
    d88_image image{};
    d88_disk** tail = &image.disks;
    for (int i = 0; i < disks; ++i) {
        *tail = create_d88_disk("BENCH", type);
        tail = &(*tail)->next;
        ++image.count;
    }
    uint8_t* block = nullptr;
    int32_t size = 0;
    if (write_d88_image_to_buffer(&image, &block, &size) < 0) std::abort();
    // The writer hands over a heap block that the caller must free, so the bytes are copied out
    // first.
    std::vector<uint8_t> bytes(block, block + size);
    std::free(block);
    free_d88_image(&image, 0);
    return bytes;
}

struct Shape {
    int type, disks;
};
// (a) one 2D disk, 40x2x16x256; (b) one 2HD disk, 77x2x8x1024; (c) 100 2HD disks.
constexpr Shape kShapes[] = {{0, 1}, {3, 1}, {3, 100}};

const std::vector<uint8_t>& bytes_of(int shape) {
    // One slot per entry of kShapes. An image is built on first use, before the caller's timed
    // loop, and the reference stays valid for later benchmarks.
    static std::vector<uint8_t> cache[3];
    if (cache[shape].empty()) cache[shape] = image_bytes(kShapes[shape].type, kShapes[shape].disks);
    return cache[shape];
}

void label(benchmark::State& state) {
    static const char* names[] = {"2D", "2HD", "100x2HD"};
    state.SetLabel(names[state.range(0)]);
}

void BM_Read(benchmark::State& state) {
    const std::vector<uint8_t>& bytes = bytes_of(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        d88_image image{};
        if (read_d88_image_from_buffer(&image, bytes.data(), static_cast<int32_t>(bytes.size())) < 0)
            std::abort();
        benchmark::DoNotOptimize(image.disks);
        // Release 0 frees the disks but not the record, which is on the stack. This cost is part
        // of the timing.
        free_d88_image(&image, 0);
    }
    // For shape 0 an iteration counts 688 + 40 x 2 x 16 x (16 + 256) = 348848 bytes.
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
    label(state);
}

// The lenient reading of the same images, which it reads as the strict one does, and
// of each with a leaked pointer in slot 163 of every disk, which it repairs.
void BM_ReadLenient(benchmark::State& state) {
    const bool damaged = state.range(1) != 0;
    std::vector<uint8_t> bytes = bytes_of(static_cast<int>(state.range(0)));
    for (size_t at = 0; damaged && at < bytes.size(); at += static_cast<size_t>(read_le32(&bytes[at + 0x1C])))
        write_le32(&bytes[at + 0x20 + 4 * 163], 0x488DE896);
    set_d88_message_handler([](const char*, void*) {}, nullptr);  // the repair lines, unprinted
    for (auto _ : state) {
        d88_image image{};
        if (read_d88_image_from_buffer_flags(&image, bytes.data(), static_cast<int32_t>(bytes.size()),
                                             D88_READ_LENIENT) < 0)
            std::abort();
        benchmark::DoNotOptimize(image.disks);
        free_d88_image(&image, 0);
    }
    set_d88_message_handler(nullptr, nullptr);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
    static const char* names[] = {"2D", "2HD", "100x2HD"};
    state.SetLabel(std::string(names[state.range(0)]) + (damaged ? " repaired" : ""));
}

void BM_Write(benchmark::State& state) {
    d88test::Image loaded(bytes_of(static_cast<int>(state.range(0))));
    int32_t size = 0;
    for (auto _ : state) {
        uint8_t* block = nullptr;
        if (write_d88_image_to_buffer(&loaded.image, &block, &size) < 0) std::abort();
        benchmark::DoNotOptimize(block);
        std::free(block);
    }
    state.SetBytesProcessed(state.iterations() * size);
    label(state);
}

void BM_DiskSize(benchmark::State& state) {
    d88test::Image loaded(bytes_of(static_cast<int>(state.range(0))));
    for (auto _ : state) benchmark::DoNotOptimize(get_d88_image_size(&loaded.image));
    // Items are disks, so shape 2 counts 100 per iteration.
    state.SetItemsProcessed(state.iterations() * loaded.image.count);
    label(state);
}

void BM_CreateDisk(benchmark::State& state) {
    // The argument here is a disk type, not an index into kShapes; 8 would overrun the names in
    // label().
    const int type = static_cast<int>(state.range(0));
    int32_t size = 0;
    for (auto _ : state) {
        d88_disk* disk = create_d88_disk("BENCH", type);
        // Read before the disk is freed, for the byte count after the loop.
        size = disk->disk_size;
        free_d88_disk(disk, 1);
    }
    state.SetBytesProcessed(state.iterations() * size);
    state.SetLabel(type == 0 ? "type 0" : "type 8");
}

// An HFE export as d88 export makes it: a ten-disk 2HD image read from its bytes, and
// its disk 5 written as an HFE file (77 cylinders at 500 kbit/s and 360 rpm, 3.5 MB).
void BM_ExportHfe(benchmark::State& state) {
    static const std::vector<uint8_t> ten = image_bytes(3, 10);
    int32_t size = 0;
    for (auto _ : state) {
        d88_image image{};
        if (read_d88_image_from_buffer(&image, ten.data(), static_cast<int32_t>(ten.size())) < 0)
            std::abort();
        uint8_t* block = nullptr;
        if (write_d88_disk_to_hfe_buffer(get_d88_disk(&image, 5), nullptr, &block, &size) < 0) std::abort();
        benchmark::DoNotOptimize(block);
        free_d88_buffer(block);
        free_d88_image(&image, 0);
    }
    state.SetBytesProcessed(state.iterations() * size);
}

// The HFE reader on that file: every cell of 154 sides searched for marks.
void BM_ReadHfe(benchmark::State& state) {
    d88_disk* disk = create_d88_disk("BENCH", 3);
    uint8_t* block = nullptr;
    int32_t size = 0;
    if (write_d88_disk_to_hfe_buffer(disk, nullptr, &block, &size) < 0) std::abort();
    free_d88_disk(disk, 1);
    for (auto _ : state) {
        d88_disk* back = read_d88_disk_from_hfe_buffer("BENCH", block, size);
        if (!back) std::abort();
        free_d88_disk(back, 1);
    }
    free_d88_buffer(block);
    state.SetBytesProcessed(state.iterations() * size);
}

// A BASIC program of 1000 lines as games hold them (56 KB of text, 43 KB stored):
// keywords, names, integers, single precision and line numbers, strings in Shift-JIS,
// remarks and DATA.
const std::string& basic_text() {
    static const std::string text = [] {
        std::string t;
        for (int n = 10; n <= 10000; n += 10) {
            t += std::to_string(n);
            switch (n / 10 % 4) {
                case 0:
                    t += " PRINT \"\u30B9\u30B3\u30A2\";SC;TAB(20);CHR$(27)+\"Y\":GOSUB 9000\n";
                    break;
                case 1:
                    t += " IF X>320 THEN X=X-1.5:Y=Y+&H10 ELSE GOTO " + std::to_string(n + 20) + "\n";
                    break;
                case 2:
                    t += " FOR I=0 TO 255:POKE &HC000+I,PEEK(&HD000+I):NEXT I ' copy\n";
                    break;
                default:
                    t += " DATA 12,34,56,\"ABC\",78,90,255,1000,-1,3.14159\n";
                    break;
            }
        }
        return t;
    }();
    return text;
}

void BM_TokenizeBasic(benchmark::State& state) {
    const std::string& text = basic_text();
    int32_t size = 0;
    for (auto _ : state) {
        uint8_t* program = nullptr;
        if (tokenize_d88_basic_program(D88_BASIC_N88, text.data(), static_cast<int32_t>(text.size()), 0,
                                       &program, &size) < 0)
            std::abort();
        benchmark::DoNotOptimize(program);
        free_d88_memory(program);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}

void BM_ListBasic(benchmark::State& state) {
    const std::string& text = basic_text();
    uint8_t* program = nullptr;
    int32_t size = 0;
    if (tokenize_d88_basic_program(D88_BASIC_N88, text.data(), static_cast<int32_t>(text.size()), 0, &program,
                                   &size) < 0)
        std::abort();
    for (auto _ : state) {
        char* listing = nullptr;
        int32_t length = 0;
        if (list_d88_basic_program(D88_BASIC_N88, program, size, 0, &listing, &length) < 0) std::abort();
        benchmark::DoNotOptimize(listing);
        free_d88_memory(listing);
    }
    free_d88_memory(program);
    state.SetBytesProcessed(state.iterations() * size);
}

BENCHMARK(BM_TokenizeBasic)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListBasic)->Unit(benchmark::kMillisecond);
// The file systems in memory, against reading the image: a listing of an N88-BASIC 2D
// disk of three files, and the read and the write of a 100 KB file on a FAT12 2HD disk,
// each of a disk read from its bytes as d88 ls, get and put read it.
std::vector<uint8_t> fs_bytes(bool fat) {
    d88_disk* disk = create_d88_disk("BENCH", fat ? D88_TYPE_2HD : D88_TYPE_2D);
    if (format_d88_fs(disk, fat ? "fat12" : "n88", nullptr) < 0) std::abort();
    const std::vector<uint8_t> file(fat ? 100 * 1024 : 2000, 0x41);
    for (const char* name : {"ONE.TXT", "TWO.TXT", "THREE.TXT"})
        if (!fat &&
            write_d88_fs_file(disk, name, file.data(), static_cast<int32_t>(file.size()), nullptr) < 0)
            std::abort();
    if (fat &&
        write_d88_fs_file(disk, "BIG.BIN", file.data(), static_cast<int32_t>(file.size()), nullptr) < 0)
        std::abort();
    d88_image image{1, disk};
    uint8_t* block = nullptr;
    int32_t size = 0;
    if (write_d88_image_to_buffer(&image, &block, &size) < 0) std::abort();
    std::vector<uint8_t> bytes(block, block + size);
    free_d88_buffer(block);
    free_d88_image(&image, 0);
    return bytes;
}

// 0: the image read alone; 1: and a listing (N88-BASIC) or a file read (FAT12); 2: and
// the file written again (FAT12).
void BM_FileSystem(benchmark::State& state) {
    const bool fat = state.range(0) != 0;
    const int64_t work = state.range(1);
    static const std::vector<uint8_t> n88 = fs_bytes(false), fat12 = fs_bytes(true);
    const std::vector<uint8_t>& bytes = fat ? fat12 : n88;
    const std::vector<uint8_t> file(100 * 1024, 0x42);
    d88_fs_write_options replace{};
    replace.replace = 1;
    for (auto _ : state) {
        d88_image image{};
        if (read_d88_image_from_buffer(&image, bytes.data(), static_cast<int32_t>(bytes.size())) < 0)
            std::abort();
        if (work >= 1 && !fat) {
            d88_fs_entry* entries = nullptr;
            if (list_d88_fs_folder(image.disks, nullptr, &entries) != 3) std::abort();
            free_d88_memory(entries);
        }
        if (work >= 1 && fat) {
            uint8_t* data = nullptr;
            int32_t size = 0;
            if (read_d88_fs_file(image.disks, "BIG.BIN", &data, &size) < 0) std::abort();
            free_d88_buffer(data);
        }
        if (work >= 2 && write_d88_fs_file(image.disks, "BIG.BIN", file.data(),
                                           static_cast<int32_t>(file.size()), &replace) < 0)
            std::abort();
        benchmark::DoNotOptimize(image.disks);
        free_d88_image(&image, 0);
    }
    static const char* const kWork[] = {"read the image", "and list", "and read a file", "and write it"};
    state.SetLabel(std::string(fat ? "FAT12 2HD: " : "N88-BASIC 2D: ") +
                   kWork[work + (fat && work > 0 ? 1 : 0)]);
}

BENCHMARK(BM_FileSystem)
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Args({1, 2})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ExportHfe)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadHfe)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Read)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadLenient)->ArgsProduct({{0, 1, 2}, {0, 1}})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Write)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DiskSize)->DenseRange(0, 2)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_CreateDisk)->Arg(0)->Arg(8)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
