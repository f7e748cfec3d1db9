/* An installed library's user, in C: writes a blank disk, reads it back and prints the
 * number of disks read. */
#include <d88.h>
#include <stdio.h>

int main(int argc, char** argv) {
    d88_image image = {0, NULL};
    d88_disk* disk = create_d88_disk("CONSUMER", D88_TYPE_2D);
    int disks;
    if (argc != 2 || !disk || write_d88_disk_to_file(disk, argv[1]) != 0) return 1;
    free_d88_disk(disk, 1);
    disks = read_d88_image_from_file(&image, argv[1]);
    printf("%d disks\n", disks);
    free_d88_image(&image, 0);
    return disks == 1 ? 0 : 1;
}
