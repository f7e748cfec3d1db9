/* A host program with byte routines of its own under the library's names of 1.0, as an
 * emulator may have them: read_le16 and the others, of other signatures and another
 * byte order. It links the library (statically in one build, as a shared library in
 * another) and reads an image, which it could not if the library called them. */
#define D88_NO_OLD_BYTE_NAMES
#include <stdio.h>
#include <string.h>

#include "d88.h"

/* Big-endian, and each call counted: the library must never call them. */
static int host_calls = 0;

unsigned read_le16(const void* p) {
    const unsigned char* b = (const unsigned char*)p;
    host_calls++;
    return (unsigned)b[0] << 8 | b[1];
}

unsigned long read_le32(const void* p) {
    const unsigned char* b = (const unsigned char*)p;
    host_calls++;
    return (unsigned long)b[0] << 24 | (unsigned long)b[1] << 16 | (unsigned long)b[2] << 8 | b[3];
}

void write_le16(void* p, unsigned v) {
    unsigned char* b = (unsigned char*)p;
    host_calls++;
    b[0] = (unsigned char)(v >> 8);
    b[1] = (unsigned char)v;
}

void write_le32(void* p, unsigned long v) {
    unsigned char* b = (unsigned char*)p;
    host_calls++;
    b[0] = (unsigned char)(v >> 24);
    b[1] = (unsigned char)(v >> 16);
    b[2] = (unsigned char)(v >> 8);
    b[3] = (unsigned char)v;
}

int main(void) {
    /* One disk: its header, then one track of one 256-byte sector, record 1. */
    static uint8_t image_bytes[688 + 16 + 256];
    uint8_t* sector = image_bytes + 688;
    d88_image image;
    const d88_sector* found;
    uint8_t* written = NULL;
    int32_t size = 0;
    int failures = 0;

    memcpy(image_bytes, "HOST", 4);
    d88_write_le32(image_bytes + 0x1C, (int)sizeof image_bytes);
    d88_write_le32(image_bytes + 0x20, 688);
    sector[2] = 1;                    /* record */
    sector[3] = 1;                    /* size code: 256 bytes */
    d88_write_le16(sector + 4, 1);    /* sectors in the track */
    d88_write_le16(sector + 14, 256); /* data size */
    memset(sector + 16, 0xA5, 256);

    memset(&image, 0, sizeof image);
    if (read_d88_image_from_buffer(&image, image_bytes, (int32_t)sizeof image_bytes) != 1) failures++;
    found = find_d88_sector(get_d88_disk(&image, 0), 0, 0, 1);
    if (!found || found->data_size != 256 || found->data[255] != 0xA5) failures++;
    if (write_d88_image_to_buffer(&image, &written, &size) != 0 || size != (int32_t)sizeof image_bytes ||
        memcmp(written, image_bytes, sizeof image_bytes) != 0)
        failures++;
    free_d88_buffer(written);
    free_d88_image(&image, 0);
    if (host_calls != 0) failures++;
    /* The host's own, as it defined them. */
    if (read_le16("\x12\x34") != 0x1234 || host_calls != 1) failures++;
    printf("%s: %d failures, the host's routines called %d times\n", failures ? "FAILED" : "ok", failures,
           host_calls);
    return failures ? 1 : 0;
}
