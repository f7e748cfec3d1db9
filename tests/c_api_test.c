/* The public header is C: build a blank disk, write it to memory, read it back; and
 * the same disk as an HFE file with its options. */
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
    {
        d88_hfe_options options;
        uint8_t* hfe = NULL;
        int32_t hfe_size = 0;
        d88_disk* back = NULL;
        memset(&options, 0, sizeof options);
        options.cylinders = 80;
        if (write_d88_disk_to_hfe_buffer(get_d88_disk(&image, 0), &options, &hfe, &hfe_size) != 0) failures++;
        back = hfe ? read_d88_disk_from_hfe_buffer("C TEST", hfe, hfe_size) : NULL;
        if (!back || !find_d88_sector(back, 0x20, 1, 2)) failures++;
        free_d88_disk(back, 1);
        free_d88_buffer(hfe);
    }
    free_d88_image(&image, 0);
    return failures != 0;
}
