/* The public header is C: build a blank disk, write it to memory, read it back. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "d88.h"

int main(void) {
    d88_image image;
    d88_disk* disk = create_d88_disk("C TEST", 0);
    uint8_t* block = NULL;
    int32_t size = 0;
    int failures = 0;
    memset(&image, 0, sizeof image);
    image.count = 1;
    image.disks = disk;
    if (!disk || write_d88_image_to_buffer(&image, &block, &size) != 0 || size != 348848) failures++;
    free_d88_image(&image, 0);
    if (block && read_d88_image_from_buffer(&image, block, size) != 1) failures++;
    if (!find_d88_sector(get_d88_disk(&image, 0), 0x20, 1, 2)) failures++;
    free(block);
    free_d88_image(&image, 0);
    return failures != 0;
}
