/*
 * Byte positions of the D88 disk header and sector header, shared by the reader,
 * the writer and the tests' fixture builders. All multi-byte fields are little-endian.
 */
#ifndef D88_LAYOUT_H
#define D88_LAYOUT_H

/* Disk header; offsets from the disk's first byte. */
#define D88_DISK_NAME 0x00          /* 17 bytes */
#define D88_DISK_RESERVED 0x11      /* 9 bytes */
#define D88_DISK_WRITE_PROTECT 0x1A /* 0x00, or 0x10 protected */
#define D88_DISK_MEDIA_TYPE 0x1B    /* 0x00 2D, 0x10 2DD, 0x20 2HD */
#define D88_DISK_SIZE 0x1C          /* signed 32-bit, header included */
#define D88_DISK_TRACK_TABLE 0x20   /* signed 32-bit entries */
#define D88_SHORT_TRACKS 160        /* entries of a 672-byte header */

/* Sector header; offsets from the header's first byte. */
#define D88_SECTOR_C 0x00
#define D88_SECTOR_H 0x01
#define D88_SECTOR_R 0x02
#define D88_SECTOR_N 0x03
#define D88_SECTOR_COUNT 0x04 /* unsigned 16-bit sectors in the track */
#define D88_SECTOR_DENSITY 0x06
#define D88_SECTOR_DELETED 0x07
#define D88_SECTOR_STATUS 0x08
#define D88_SECTOR_RESERVED 0x09  /* 5 bytes */
#define D88_SECTOR_DATA_SIZE 0x0E /* signed 16-bit */

#endif /* D88_LAYOUT_H */
