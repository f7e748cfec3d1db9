/* An installed library's user, built as C and as C++: it checks the version it runs
 * against, takes the library's messages with a handler, asks the id of a failure's
 * line and probes bytes, names a disk in Japanese, writes it to the file its argument
 * names and reads it back, and asks the type table, the raw size and the lookup by
 * sector ID, moves the disk to another image and gives a sector data from the
 * library's allocator. It prints what it found, one line
 * each, and exits 1 at the first thing that is not as it should be. */
#include <d88.h>
#include <stdio.h>
#include <string.h>

/* The lines the library hands over while the handler is set. */
struct taken {
    int count;
    char first[128];
};

static void take(const char* line, void* context) {
    struct taken* taken = (struct taken*)context;
    if (taken->count++ == 0) {
        strncpy(taken->first, line, sizeof taken->first - 1);
        taken->first[sizeof taken->first - 1] = '\0';
    }
}

static int fail(const char* what) {
    printf("FAILED: %s\n", what);
    return 1;
}

int main(int argc, char** argv) {
    /* "PLAYER" in katakana: U+30D7 U+30EC U+30A4 U+30E4 U+30FC. */
    static const char name[] = "\xE3\x83\x97\xE3\x83\xAC\xE3\x82\xA4\xE3\x83\xA4\xE3\x83\xBC";
    static const uint8_t garbage[700] = {0};
    struct taken taken;
    d88_image image, other;
    d88_disk* disk;
    uint8_t* block;
    const d88_disk_type_info* type;
    d88_sector* sector;
    char text[D88_NAME_TEXT_SIZE];
    int disks;

    if (argc != 2) return fail("usage: consumer OUT.d88");
    if (strcmp(get_d88_version(), D88_VERSION_STRING) != 0 || get_d88_version_number() != D88_VERSION_NUMBER)
        return fail("the version linked is not the version built against");
    printf("version %s\n", get_d88_version());

    /* A read that fails: its lines reach the handler, and none standard output. */
    memset(&taken, 0, sizeof taken);
    memset(&image, 0, sizeof image);
    set_d88_message_handler(take, &taken);
    if (read_d88_image_from_buffer(&image, garbage, (int32_t)sizeof garbage) != -1)
        return fail("garbage was read");
    set_d88_message_handler(NULL, NULL);
    printf("taken %d lines, the first: %s\n", taken.count, taken.first);
    /* Of 1.3: the message id of the failure's first line, and the probe. */
    printf("the first line's id: %s\n", get_d88_last_message_id());
    printf("probed: %s\n",
           get_d88_probe_name(probe_d88_buffer(garbage, (int32_t)sizeof garbage, D88_READ_STRICT)));

    disk = create_d88_disk(NULL, D88_TYPE_2D);
    if (!disk || set_d88_disk_utf8_name(disk, name) != 0) return fail("a disk named in Japanese");
    if (write_d88_disk_to_file(disk, argv[1]) != 0) return fail("writing the disk");
    free_d88_disk(disk, 1);
    disks = read_d88_image_from_file(&image, argv[1]);
    if (disks != 1) return fail("reading the disk back");
    disk = get_d88_disk(&image, 0);
    if (get_d88_disk_utf8_name(disk, text, (int32_t)sizeof text) < 0) return fail("the name as UTF-8");
    printf("%d disk, named %s (%s)\n", disks, text, get_d88_media_name(disk->media_type));

    type = get_d88_disk_type_info(D88_TYPE_2D);
    if (!type || get_d88_disk_raw_size(disk) != type->raw_size || get_d88_disk_size(disk) != type->disk_size)
        return fail("the type table and the disk's sizes");
    printf("type %s: %d x %d x %d x %d bytes, raw %d bytes\n", type->name, (int)type->cylinders,
           (int)type->heads, (int)type->sectors_per_track, (int)type->sector_size,
           (int)get_d88_disk_raw_size(disk));

    sector = find_d88_sector_by_id(disk, 0x20, 0x01, 0x02);
    if (!sector || sector->data_size != 256 || sector->data[0] != 0xE5) return fail("the sector 20/01/02");
    printf("sector %02X/%02X/%02X: %d bytes\n", sector->c, sector->h, sector->r, (int)sector->data_size);

    /* The disk taken out of the image and put into another, which then owns it, with a
     * sector's data in a block of the library's allocator. */
    memset(&other, 0, sizeof other);
    if (insert_d88_disk(&other, 0, take_d88_disk(&image, 0)) != 1 || image.count != 0 || image.disks)
        return fail("a disk moved to another image");
    block = (uint8_t*)alloc_d88_memory(256, 1);
    if (!block) return fail("a block of the library's allocator");
    free_d88_memory(sector->data);
    sector->data = block;
    if (get_d88_disk_size(get_d88_disk(&other, 0)) != type->disk_size) return fail("the moved disk's size");
    free_d88_image(&other, 0);
    free_d88_image(&image, 0);
    return 0;
}
