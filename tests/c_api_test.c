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
    {
        /* The lookups take a const record, as strchr does, with no warning. */
        const d88_image* fixed = &image;
        const d88_disk* first = get_d88_disk(fixed, 0);
        const d88_sector* map = find_d88_sector_by_id(first, 0x20, 1, 2);
        if (!first || !find_d88_track(first, 0x20, 1) || !map || map != find_d88_sector(first, 0x20, 1, 2))
            failures++;
    }
    {
        /* A disk taken out of one image and put into another, on blocks of the
         * library's allocator. */
        d88_image other = {0, NULL};
        d88_disk* taken = take_d88_disk(&image, 0);
        uint8_t* spare = alloc_d88_memory(16, 1);
        if (!taken || image.count != 0 || image.disks) failures++;
        if (insert_d88_disk(&other, 0, taken) != 1 || get_d88_disk(&other, 0) != taken) failures++;
        if (!spare || spare[15] != 0) failures++;
        free_d88_memory(spare);
        free_d88_image(&other, 0);
    }
    free(block);
    free_d88_image(&image, 0);
    return failures != 0;
}
