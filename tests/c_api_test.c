/* The public header is C: build a blank disk, write it to memory, read it back, and
 * the same disk as an HFE file with its options; a file system with a file on it; a
 * BASIC line stored and listed; then a failure's code, system error and line, through
 * the second handler form. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "d88.h"

static int records = 0;
static int last_code = D88_ERROR_NONE;

static void take_record(const d88_message* message, void* context) {
    (void)context;
    if (message->level == D88_LEVEL_ERROR && message->line[0] != '\0') records++;
    last_code = message->code;
}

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
    {
        /* The settings record, sized by the caller: 80 slots on one side, read back as
         * 1DD. */
        d88_hfe_settings settings;
        uint8_t* hfe = NULL;
        int32_t hfe_size = 0;
        d88_disk* back = NULL;
        memset(&settings, 0, sizeof settings);
        settings.size = (int32_t)sizeof settings;
        settings.sides = 1;
        settings.interface_mode = D88_HFE_IBM_PC;
        if (write_d88_disk_to_hfe_buffer_settings(get_d88_disk(&image, 0), &settings, &hfe, &hfe_size) != 0)
            failures++;
        back = hfe ? read_d88_disk_from_hfe_buffer_settings("C TEST", hfe, hfe_size, &settings) : NULL;
        if (!back || back->media_type != D88_MEDIA_1DD || !find_d88_sector(back, 0x20, 1, 2)) failures++;
        free_d88_disk(back, 1);
        free_d88_buffer(hfe);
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
    {
        /* A file system: formatted, a file written, listed and read back. */
        d88_disk* fs = create_d88_disk("C FS", D88_TYPE_2HD);
        d88_fs_info info;
        d88_fs_entry* entries = NULL;
        uint8_t* data = NULL;
        int32_t data_size = 0;
        const uint8_t text[] = "HELLO";
        if (format_d88_fs(fs, "fat12", NULL) != D88_FS_FAT12) failures++;
        if (detect_d88_fs(fs, &info) != D88_FS_FAT12 ||
            strcmp(get_d88_fs_type_info(info.type)->name, "fat12") != 0)
            failures++;
        if (write_d88_fs_file(fs, "HELLO.TXT", text, 5, NULL) != 0) failures++;
        if (list_d88_fs_folder(fs, NULL, &entries) != 1 || strcmp(entries[0].name, "HELLO.TXT") != 0)
            failures++;
        if (read_d88_fs_file(fs, "hello.txt", &data, &data_size) != 0 || data_size != 5 ||
            memcmp(data, text, 5) != 0)
            failures++;
        if (check_d88_fs(fs) != 0) failures++;
        free_d88_buffer(data);
        free_d88_memory(entries);
        free_d88_disk(fs, 1);
    }
    free(block);
    free_d88_image(&image, 0);
    {
        /* A BASIC line stored from text and listed back. */
        static const char line[] = "10 PRINT \"hi\"\n";
        uint8_t* program = NULL;
        char* text = NULL;
        int32_t program_size = 0, text_size = 0;
        if (tokenize_d88_basic_program(D88_BASIC_N88, line, (int32_t)strlen(line), 0, &program,
                                       &program_size) != 0 ||
            program_size != 13 || program[4] != 0x91)
            failures++;
        if (program && (list_d88_basic_program(D88_BASIC_N88, program, program_size, D88_BASIC_CRLF, &text,
                                               &text_size) != 0 ||
                        strcmp(text, "10 PRINT \"hi\"\r\n") != 0 || text_size != 15))
            failures++;
        free_d88_memory(text);
        free_d88_memory(program);
    }

    {
        d88_message_handler line_handler = NULL;
        d88_record_handler record_handler = NULL;
        void* context = &image;
        set_d88_record_handler(take_record, &records);
        get_d88_message_handler(&line_handler, &record_handler, &context);
        if (line_handler || record_handler != take_record || context != &records) failures++;
        if (read_d88_image_from_file(&image, "no such folder/no such file.d88") != -1) failures++;
        set_d88_message_handler(NULL, NULL);
        if (records != 1 || last_code != D88_ERROR_OPEN) failures++;
        if (get_d88_last_error() != D88_ERROR_OPEN || get_d88_last_os_error() == 0) failures++;
        if (strcmp(get_d88_last_message(), "open error 'no such folder/no such file.d88'") != 0) failures++;
        if (strcmp(get_d88_error_name(get_d88_last_error()), "open") != 0) failures++;
    }
    return failures != 0;
}
