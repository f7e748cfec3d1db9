// An installed library's user, in C++ through its CMake package: writes a blank disk,
// reads it back and prints the number of disks read.
#include <d88.h>

#include <cstdio>

int main(int argc, char** argv) {
    d88_disk* disk = create_d88_disk("CONSUMER", D88_TYPE_2HD);
    if (argc != 2 || !disk || write_d88_disk_to_file(disk, argv[1]) != 0) return 1;
    free_d88_disk(disk, 1);
    d88_image image{};
    const int disks = read_d88_image_from_file(&image, argv[1]);
    std::printf("%d disks\n", disks);
    free_d88_image(&image, 0);
    return disks == 1 ? 0 : 1;
}
