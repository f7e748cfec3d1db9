/*
 * d88 - read, write and build D88 floppy-disk images.
 *
 * An image file holds one or more disks back to back. In memory an image is a
 * d88_image heading a list of d88_disk records in file order; each disk has
 * D88_MAX_TRACKS track slots; each slot holds an array of d88_sector records;
 * each sector owns its data bytes.
 *
 * Ownership runs one way down the model and every block comes from the library's
 * allocator (alloc_d88_memory, which is calloc's):
 *   image -> every disk on its list -> each slot's sector array -> each sector's data.
 * A record set entirely to zero is a valid empty record of its kind. Pointers
 * returned by the lookups are borrowed from the model.
 *
 * Every function returns 0 (or a count) on success and -1 on failure, or a
 * pointer that is null on failure. Every message, errors included, is one line,
 * on standard output unless the caller takes the lines (set_d88_message_handler);
 * a failure prints its own line and each caller adds one, innermost first. Each
 * line has a level and a code, and a failed call leaves its code, the operating
 * system's error and its first line for the calling thread (get_d88_last_error). The
 * library keeps no global state but the handler and that per-thread record.
 *
 * Disk names are Shift-JIS (code page 932) on the disk; get_d88_disk_utf8_name and
 * set_d88_disk_utf8_name convert them from and to UTF-8.
 */
#ifndef D88_H
#define D88_H

#include <stddef.h>
#include <stdint.h>

#include "d88_version.h"

/* D88_API marks the library's functions. A shared build (D88_SHARED, which its CMake
 * package and pkg-config file set) exports them and nothing else: dllexport while
 * the library itself is built (D88_BUILDING) and dllimport in its users on Windows,
 * default visibility elsewhere, where everything else is hidden. */
#if defined(_WIN32) || defined(__CYGWIN__)
#if defined(D88_SHARED) && defined(D88_BUILDING)
#define D88_API __declspec(dllexport)
#elif defined(D88_SHARED)
#define D88_API __declspec(dllimport)
#else
#define D88_API
#endif
#elif defined(__GNUC__)
#define D88_API __attribute__((visibility("default")))
#else
#define D88_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define D88_MAX_TRACKS 164        /* track slots per disk, entries of the track table */
#define D88_HEADER_SIZE 688       /* disk header with a 164-entry track table */
#define D88_SHORT_HEADER_SIZE 672 /* disk header with a 160-entry track table */
#define D88_SECTOR_HEADER_SIZE 16 /* sector header */
#define D88_NAME_TEXT_SIZE 69     /* a disk's name as text: 17 bytes of up to 4 characters, NUL */

/* The media type byte of a disk header. The strict reading accepts 2D, 2DD and 2HD;
 * 1D and 1DD only the lenient one (D88_READ_LENIENT). */
enum d88_media_type {
    D88_MEDIA_2D = 0x00,
    D88_MEDIA_2DD = 0x10,
    D88_MEDIA_2HD = 0x20,
    D88_MEDIA_1D = 0x30,
    D88_MEDIA_1DD = 0x40
};

/* The write-protect byte of a disk header. */
enum d88_write_protect { D88_WRITABLE = 0x00, D88_WRITE_PROTECTED = 0x10 };

/* The ten blank-disk geometries of create_d88_disk: cylinders x heads x sectors per
 * track x bytes per sector. */
enum d88_disk_type {
    D88_TYPE_2D = 0,       /* 2D   40 x 2 x 16 x 256 (320 KB) */
    D88_TYPE_2DD = 1,      /* 2DD  80 x 2 x 8 x 512 (640 KB) */
    D88_TYPE_2DD9 = 2,     /* 2DD  80 x 2 x 9 x 512 (720 KB) */
    D88_TYPE_2HD = 3,      /* 2HD  77 x 2 x 8 x 1024 (1.2 MB) */
    D88_TYPE_2HD80 = 4,    /* 2HD  80 x 2 x 8 x 1024 (1.25 MB) */
    D88_TYPE_2HD9_R10 = 5, /* 2HD  80 x 2 x 9 x 1024, records 10 to 18 */
    D88_TYPE_2HD9_H80 = 6, /* 2HD  80 x 2 x 9 x 1024, heads 0x80 and 0x81 */
    D88_TYPE_2HC = 7,      /* 2HD  80 x 2 x 15 x 512 (1.2 MB) */
    D88_TYPE_2HD18 = 8,    /* 2HD  80 x 2 x 18 x 512 (1.44 MB) */
    D88_TYPE_2HD26 = 9,    /* 2HD  77 x 2 x 26 x 256, 8-inch */
    D88_TYPE_COUNT = 10
};

typedef struct d88_sector {
    uint8_t c, h, r, n;        /* sector ID: cylinder, head, record, size code */
    uint16_t sectors_in_track; /* as this sector's own header carries it */
    uint8_t density, deleted_mark, status;
    uint8_t reserved[5];
    int16_t data_size; /* bytes at data; 0 means data is null */
    uint8_t* data;     /* owned by the sector */
} d88_sector;

typedef struct d88_track {
    int32_t sector_count; /* records in sectors */
    d88_sector* sectors;  /* owned by the disk; null for a slot without a track */
} d88_track;

typedef struct d88_disk {
    struct d88_disk* next; /* the following disk of the image: a link, not ownership */
    char name[17];         /* header bytes as stored; need not end in NUL */
    uint8_t reserved[9];
    uint8_t write_protect, media_type;
    int32_t disk_size;                     /* as the header stated it */
    int32_t track_offsets[D88_MAX_TRACKS]; /* the track table as read */
    d88_track tracks[D88_MAX_TRACKS];
} d88_disk;

typedef struct d88_image {
    int32_t count;   /* disks on the list */
    d88_disk* disks; /* owned by the image; null when it has none */
} d88_image;

/* Messages. Each message is handed to handler as one line without its line end,
 * with the context given here, in place of being printed on standard output; a null
 * handler restores standard output. The handler is process-wide: set it before any
 * thread uses the library, or while none does. It is called on the thread whose call
 * prints the line, so a program that uses the library from several threads at once
 * needs a handler that may be called from several at once. The line is the library's
 * until the handler returns. */
typedef void (*d88_message_handler)(const char* line, void* context);
D88_API void set_d88_message_handler(d88_message_handler handler, void* context);

/* Errors and levels. Every line of the library has a level and a code: an error line
 * belongs to a failure, the first one naming its cause and each after it a caller's
 * context, with that failure's code; a warning is said by a call that goes on and may
 * still succeed (data size too short ... garbage? ... ignored); a note only informs. */
enum d88_level { D88_LEVEL_ERROR = 0, D88_LEVEL_WARNING = 1, D88_LEVEL_NOTE = 2 };

enum d88_error {
    D88_ERROR_NONE = 0,       /* no failure */
    D88_ERROR_PARAMETER = 1,  /* an argument the call does not take: null, out of range, too small */
    D88_ERROR_MEMORY = 2,     /* an allocation failed */
    D88_ERROR_OPEN = 3,       /* a file could not be opened, made, or given its name */
    D88_ERROR_READ = 4,       /* a file could not be read, or held no bytes */
    D88_ERROR_WRITE = 5,      /* a file could not be written */
    D88_ERROR_FLUSH = 6,      /* a file's bytes or its folder could not be flushed to the device */
    D88_ERROR_FORMAT = 7,     /* the bytes of an image or the fields of a record are not valid */
    D88_ERROR_NOT_FOUND = 8,  /* what the call looks for is not there */
    D88_ERROR_REFUSED = 9,    /* a rule of the library: a name without Shift-JIS, a disk no raw image holds */
    D88_ERROR_TOO_LARGE = 10, /* a file, disk or image past 2 GiB, the most the format holds */
    D88_ERROR_EXISTS = 11,    /* a file is at a name that may not be replaced */
    D88_ERROR_FULL = 12       /* a disk or a folder has no room for what is written */
};

/* The last failure of a call on the calling thread: its code (a d88_error), the
 * operating system's error where the system gave a reason (errno; on Windows,
 * GetLastError()), else 0, and its first line, which names the cause, without its line
 * end (at most 1023 bytes), or "" . Thread-local, like errno: two threads never see
 * each other's. Every call that can fail with a line clears it as it starts, so after
 * one that succeeds it reads D88_ERROR_NONE, 0 and "", warnings or not; a call that
 * can print nothing leaves it as it was, so that a failure's record outlives the
 * clean-up after it: the release calls, the lookups, the byte routines, the field and
 * item getters, get_d88_disk_name, get_d88_disk_size, get_d88_image_size, the version,
 * name and message-record calls, and those of the last error. get_d88_disk_utf8_name and
 * get_d88_disk_raw_size can fail with a line, and clear it. The message's text is the
 * library's, valid until the thread's next call. */
D88_API int get_d88_last_error(void);
D88_API int get_d88_last_os_error(void);
D88_API const char* get_d88_last_message(void);

/* The code's name, "none", "parameter", "memory", "open", "read", "write", "flush",
 * "format", "not found", "refused", "too large", "exists" or "full"; "unknown" for any other
 * value. Static text. */
D88_API const char* get_d88_error_name(int code);

/* A line as a record: its level (a d88_level), its code (a d88_error; the failure's
 * for each line of it), the operating system's error where the system gave a reason
 * for it (else 0), and the line as the first form gets it. */
typedef struct d88_message {
    int level;
    int code;
    int os_error;
    const char* line;
} d88_message;

/* The second handler form: each line handed over as a record, with the context given
 * here, on the terms of set_d88_message_handler; the record is the library's until the
 * handler returns. Setting either form replaces the other; a null handler restores
 * standard output. */
typedef void (*d88_record_handler)(const d88_message* message, void* context);
D88_API void set_d88_record_handler(d88_record_handler handler, void* context);

/* The handler in force and its context, for a handler that passes lines on to the one
 * before it: at most one of *handler and *record_handler is set, neither while lines
 * go to standard output. A null pointer skips its output. */
D88_API void get_d88_message_handler(d88_message_handler* handler, d88_record_handler* record_handler,
                                     void** context);

/* A record's message id and values, for a front-end that words the library's lines
 * in its own language. Each line of the library has a message id, a stable name of
 * its kind ("disk-size", "read-disk", "open"), and the values that fill it, each
 * under a name: a number (disk, counted from 0; track, a track slot; sector, an index
 * in its track; c, h, r, n, a sector's ID; count, size, offset, end, ...) or a text
 * (name, a disk's name as the line shows it; path, a file's as the line shows it;
 * function, ...). A line keeps its id and the names of its values from one version
 * to the next; a new kind of line gets a new id. The calls take the record that a
 * record handler was given, on its thread, while the handler has it; for any other
 * pointer they answer as for a line without an id: "", no values. None of them
 * prints or touches the last error, so a handler may call them. */
D88_API const char* get_d88_message_id(const d88_message* message);
/* The number of its values, and the name of the one at index (from 0), or null. */
D88_API int get_d88_message_value_count(const d88_message* message);
D88_API const char* get_d88_message_value_name(const d88_message* message, int index);
/* The value of that name into *number: 0, or -1 (and *number untouched) where the
 * record has no number of that name. */
D88_API int get_d88_message_number(const d88_message* message, const char* name, int64_t* number);
/* The text of that name, the record's like its line, or null where it has none. */
D88_API const char* get_d88_message_text(const d88_message* message, const char* name);

/* The format of a message id in a language, "en" or "ja" (a tag such as "ja-JP"
 * counts as its language), the one text the browser page words it with too; static
 * text, or null for an id or a language it has not. A format names the values in
 * braces: {name} a text, or a number in decimal; {name:SPEC} a number as printf's
 * %SPEC would show it, SPEC being [0][WIDTH]d, u, x or X (08X); {name+1} a number
 * counted from 0, shown counted from 1. The English format, filled, is the line. */
D88_API const char* get_d88_message_format(const char* id, const char* language);

/* The record's line in a language: its id's format with the record's values in
 * place, into text, which holds size bytes, as snprintf fills a buffer (cut short at a
 * whole character, ended by a NUL where size is above 0). Returns the length of the
 * whole text without its NUL, or -1 for a language the texts are not in, or a pointer
 * that is not a record a handler has (above). A line without an id is given as it is. */
D88_API int32_t format_d88_message(const d88_message* message, const char* language, char* text,
                                   int32_t size);

/* The message id of the last failure's first line on the calling thread, as
 * get_d88_last_message has the line; "" after a call that succeeded. */
D88_API const char* get_d88_last_message_id(void);

/* The version of the library linked at run time: "MAJOR.MINOR.PATCH", and
 * MAJOR * 10000 + MINOR * 100 + PATCH; compare with D88_VERSION_STRING and
 * D88_VERSION_NUMBER, the version a program was built against. */
D88_API const char* get_d88_version(void);
D88_API int get_d88_version_number(void);

/* Releases a block that a buffer writer handed back (write_d88_image_to_buffer,
 * write_d88_disk_to_raw_buffer) with the library's own allocator, which need not be
 * the caller's: on Windows a DLL and its caller may each have a C runtime of their
 * own. Null is allowed. The same free as free_d88_memory. */
D88_API void free_d88_buffer(uint8_t* buffer);

/* The library's allocator, for every block that the library owns or takes over: a
 * disk given to an image, a slot's sector array, a sector's data. alloc_d88_memory
 * returns count x size bytes, every one zero (so a record from it is a valid empty
 * one), or null after a line when there is no room; a size of 0 still gives a block.
 * free_d88_memory releases a block of the library's, one that alloc_d88_memory gave
 * or that the library handed over (a disk taken out of an image, a buffer writer's
 * block); null is allowed. */
D88_API void* alloc_d88_memory(size_t count, size_t size);
D88_API void free_d88_memory(void* block);

/* Little-endian fields. The readers move nothing; the writers return p + 2 / p + 4.
 * read_le16, read_le32, write_le16 and write_le32 are the same four under the names of
 * 1.0, still exported. The library itself never calls them, so a program may have
 * functions of those names of its own, linked statically or not; one whose own
 * declarations of them differ defines D88_NO_OLD_BYTE_NAMES before it includes this
 * header, which then leaves them out. */
D88_API int d88_read_le16(const uint8_t* p);
D88_API int32_t d88_read_le32(const uint8_t* p);
D88_API uint8_t* d88_write_le16(uint8_t* p, int v);
D88_API uint8_t* d88_write_le32(uint8_t* p, int v);
#ifndef D88_NO_OLD_BYTE_NAMES
D88_API int read_le16(const uint8_t* p);
D88_API int32_t read_le32(const uint8_t* p);
D88_API uint8_t* write_le16(uint8_t* p, int v);
D88_API uint8_t* write_le32(uint8_t* p, int v);
#endif

/* A new empty image, released with free_d88_image(image, 1). */
D88_API d88_image* new_d88_image(void);

/* Release what a disk or an image owns; null is allowed. With release nonzero the
 * record itself is freed too; with 0 it is left all zero, ready to be filled again.
 * free_d88_disk does not unlink the disk from an image's list. */
D88_API void free_d88_disk(d88_disk* disk, int release);
D88_API void free_d88_image(d88_image* image, int release);

/* The lookups take a const record, as strchr takes a const string: in C the
 * pointer handed back is not const, and a caller that passed a record it may not
 * change does not change what the pointer reaches. In C++ each lookup comes in two
 * forms, as <cstring>'s strchr does: a const record gives a const pointer and any
 * other a pointer it may change (the const forms, inline templates, stand at the
 * end of this header).
 * D88_LOOKUP_CONST is how a lookup's record is declared: const in C; in C++ the
 * non-const form is the one the library exports. */
#ifdef __cplusplus
#define D88_LOOKUP_CONST
#else
#define D88_LOOKUP_CONST const
#endif

/* Lookups: borrowed pointers into the model, or null. The disk at index (from 0);
 * the first slot whose first sector has this c and h; in that slot only, the first
 * sector with this r. */
D88_API d88_disk* get_d88_disk(D88_LOOKUP_CONST d88_image* image, int index);
D88_API d88_track* find_d88_track(D88_LOOKUP_CONST d88_disk* disk, int c, int h);
D88_API d88_sector* find_d88_sector(D88_LOOKUP_CONST d88_disk* disk, int c, int h, int r);

/* The first sector, in track slot order and in order within a slot, whose own ID
 * is c, h, r, whatever the slot's first sector holds; null when there is none. */
D88_API d88_sector* find_d88_sector_by_id(D88_LOOKUP_CONST d88_disk* disk, int c, int h, int r);

/* Counts, items and fields through calls, for a program that reaches the library
 * through its functions alone and not the records' layouts (a binding through a
 * foreign-function interface, such as Python's ctypes): enough to walk an image and
 * read and set every field. The getters print nothing and leave the last error alone,
 * as the lookups do; a setter prints a line and leaves the record as it was where the
 * field, the index or the value is not one the field takes.
 * The number of disks on the image's list (count), or -1 for a null image; the slot of
 * a disk (0 to D88_MAX_TRACKS - 1), a track of no sectors included, or null; the
 * number of sectors of a slot (0 for one without a track), or -1 for a null one; the
 * sector at index (from 0) of a slot, or null; a sector's data, data_size bytes
 * (null where it has none), which the caller may change in place. */
D88_API int32_t get_d88_disk_count(const d88_image* image);
D88_API d88_track* get_d88_track(D88_LOOKUP_CONST d88_disk* disk, int slot);
D88_API int32_t get_d88_sector_count(const d88_track* track);
D88_API d88_sector* get_d88_sector(D88_LOOKUP_CONST d88_track* track, int index);
D88_API uint8_t* get_d88_sector_data(D88_LOOKUP_CONST d88_sector* sector);

/* The fields of a disk and a sector, each at index (0 for a single value; an array's
 * byte or entry from 0), read into *value as a number (signed for disk_size,
 * track_offsets and data_size), or set from one in the field's range. The get calls
 * return 0, or -1 for a null record or value, or a field or index there is not; the
 * set calls 0, or -1 after a line, for those and for a value out of the field's range.
 * A sector's data size is set with its data (set_d88_sector_data), never alone. */
enum d88_disk_field {
    D88_DISK_NAME = 0,          /* name, index 0 to 16: a byte as stored */
    D88_DISK_RESERVED = 1,      /* reserved, index 0 to 8 */
    D88_DISK_WRITE_PROTECT = 2, /* write_protect */
    D88_DISK_MEDIA_TYPE = 3,    /* media_type */
    D88_DISK_SIZE = 4,          /* disk_size, as the header stated it */
    D88_DISK_TRACK_OFFSET = 5   /* track_offsets, index 0 to D88_MAX_TRACKS - 1 */
};
enum d88_sector_field {
    D88_SECTOR_C = 0,
    D88_SECTOR_H = 1,
    D88_SECTOR_R = 2,
    D88_SECTOR_N = 3,
    D88_SECTOR_SECTORS_IN_TRACK = 4,
    D88_SECTOR_DENSITY = 5,
    D88_SECTOR_DELETED_MARK = 6,
    D88_SECTOR_STATUS = 7,
    D88_SECTOR_RESERVED = 8, /* index 0 to 4 */
    D88_SECTOR_DATA_SIZE = 9 /* read only */
};
D88_API int get_d88_disk_field(const d88_disk* disk, int field, int index, int64_t* value);
D88_API int set_d88_disk_field(d88_disk* disk, int field, int index, int64_t value);
D88_API int get_d88_sector_field(const d88_sector* sector, int field, int index, int64_t* value);
D88_API int set_d88_sector_field(d88_sector* sector, int field, int index, int64_t value);

/* Gives a sector a copy of size bytes at data (0 to 32767; data may be null for 0)
 * as its data, in a block of the library's, and size as its data size; the old data
 * is released after the copy is made, so data may point into it. -1 after a line for
 * an illegal parameter or where there is no memory, the sector left as it was. */
D88_API int set_d88_sector_data(d88_sector* sector, const uint8_t* data, int32_t size);

/* Gives a slot count sectors (from create_d88_sectors or create_d88_custom_sectors,
 * or the library's allocator), which it owns from then on, releasing the ones it had;
 * a null array and 0 make it a slot without a track. -1 after a line for an illegal
 * parameter: a count below 0, an array without a count or a count without one, or
 * the slot's own array. */
D88_API int set_d88_track_sectors(d88_track* track, d88_sector* sectors, int32_t count);

/* Releases an array of count sectors as a slot's are released, each data then the
 * array, for one that no slot took; null is allowed. */
D88_API void free_d88_sectors(d88_sector* sectors, int32_t count);

/* A new empty disk (every field zero, no track), of no image, released with
 * free_d88_disk(disk, 1); null after a line when there is no memory. */
D88_API d88_disk* new_d88_disk(void);

/* Appends disk, which must be on no list (next null) and not already on image's,
 * to the end of image's list; the image owns it from then on, and count becomes
 * the number of disks on the list. Returns that number. A disk belongs to one image
 * at most: the last disk of another image's list has a null next too, and cannot be
 * told from a free one here, so it must not be appended (both images would free it). */
D88_API int append_d88_disk(d88_image* image, d88_disk* disk);

/* Takes the disk at index (from 0) out of image's list and hands it to the caller,
 * who owns it from then on (free_d88_disk(disk, 1), or another image's
 * insert_d88_disk or append_d88_disk); its next is null and count is the number of
 * disks left. Null, after a line, for an index with no disk. */
D88_API d88_disk* take_d88_disk(d88_image* image, int index);

/* Puts disk into image's list at index (from 0; the number of disks on the list
 * appends it), so that get_d88_disk(image, index) is disk; the image owns it from
 * then on. The disk must belong to no image (next null) and must come from the
 * library's allocator. count becomes the number of disks on the list, which is
 * returned; -1 after a line for a disk on a list or an index past the list's end. */
D88_API int insert_d88_disk(d88_image* image, int index, d88_disk* disk);

/* The disk's name as its bytes, into text, which holds D88_NAME_TEXT_SIZE bytes: up to
 * its first NUL or all 17 bytes, each byte below 0x20, and 0x7F, as \xNN (two
 * upper-case hex digits), every other byte as it is, Shift-JIS included. Returns text,
 * which is empty for a null disk. The library's messages show a name as
 * get_d88_disk_utf8_name does. */
D88_API char* get_d88_disk_name(const d88_disk* disk, char* text);

/* The disk's name as UTF-8 text, decoded from Shift-JIS as the d88 command lists it,
 * into text, which holds size bytes (D88_NAME_TEXT_SIZE always suffice): up to its
 * first NUL or all 17 bytes; half-width katakana, JIS X 0208 and the code page's
 * extensions as their characters; control bytes, bytes and pairs that decode to
 * nothing, and the user-defined pairs 0xF040..0xF9FC as \xNN, each byte. Returns the
 * length without the NUL, or -1 after a line when text cannot hold it. */
D88_API int get_d88_disk_utf8_name(const d88_disk* disk, char* text, int32_t size);

/* Sets the disk's name from UTF-8 text: its Shift-JIS bytes, then spaces to 16 bytes,
 * as create_d88_disk stores a name; the 17th byte is kept. Nothing is cut: text that
 * is not UTF-8, a character with no Shift-JIS form, a control character (C0, DEL, C1),
 * one of the Private Use Area, or a name past 16 bytes leaves the name as it was,
 * after a line that says which. */
D88_API int set_d88_disk_utf8_name(d88_disk* disk, const char* text);

/* The media type byte's name, "2D", "2DD", "2HD", "1D" or "1DD"; null for any other
 * byte. A name is no promise that the strict reading accepts the byte (1D, 1DD). */
D88_API const char* get_d88_media_name(int media_type);

/* Bytes a disk or an image takes as the library writes it: a 688-byte header plus
 * 16 + data_size per sector; an image counts its first `count` disks. -1 when the
 * size does not fit a signed 32-bit value. */
D88_API int32_t get_d88_disk_size(const d88_disk* disk);
D88_API int32_t get_d88_image_size(const d88_image* image);

/* Bytes of the disk's raw sector image (below), or -1 after the line that says why it
 * has none. */
D88_API int32_t get_d88_disk_raw_size(const d88_disk* disk);

/* Readers. The image must be empty (count 0, no disk): one that holds disks is
 * refused with a line and left as it was. On success it owns every disk read and the
 * number of disks is returned. On a failure in the parse the image is left empty.
 * A failed disk, track or sector parse leaves its record empty. Offsets and ends
 * count from data, the disk's first byte; the caller guarantees that `end` bytes
 * (track, sector) or `length` bytes (image, disk) are readable there. */
D88_API int read_d88_image_from_file(d88_image* image, const char* path);
D88_API int read_d88_image_from_buffer(d88_image* image, const uint8_t* data, int32_t length);
D88_API int read_d88_disk_from_buffer(d88_disk* disk, const uint8_t* data, int32_t length);
D88_API int read_d88_track_from_buffer(d88_track* track, const uint8_t* data, int32_t offset, int32_t end);
D88_API int read_d88_sector_from_buffer(d88_sector* sector, const uint8_t* data, int32_t offset, int32_t end);

/* Whether the first bytes of a file, held at data (length of them, any number), or
 * those of the file at path, can begin a D88 image, for a program that opens files by
 * their content. They can (D88_PROBE_D88) where they hold a whole disk header, 688
 * bytes or a file of exactly 672, whose write-protect byte is 0x00 or 0x10, whose
 * media byte is one the reading of flags takes (1D and 1DD with D88_READ_LENIENT)
 * and whose disk size is at least 672, or, for the lenient reading, whose track
 * table holds an entry that is not 0 where it is less; a damaged image
 * whose header is whole can, and text cannot. Otherwise the result names the first
 * reason it cannot, in that order. That they can is no promise that the image reads.
 * -1 after a line for an illegal parameter, or where the file cannot be opened or
 * read; a file of no bytes is D88_PROBE_SHORT. flags are the reading's. */
enum d88_probe_result {
    D88_PROBE_D88 = 0,           /* can be a D88 image */
    D88_PROBE_SHORT = 1,         /* fewer bytes than a disk header */
    D88_PROBE_WRITE_PROTECT = 2, /* a write-protect byte of no meaning */
    D88_PROBE_MEDIA = 3,         /* a media byte that the reading does not take */
    D88_PROBE_DISK_SIZE = 4      /* a disk size that ends inside the header */
};
D88_API int probe_d88_buffer(const uint8_t* data, int32_t length, int flags);
D88_API int probe_d88_file(const char* path, int flags);

/* A probe's result by name: "d88", "short", "write protect", "media", "disk size";
 * "unknown" for any other value. Static text. */
D88_API const char* get_d88_probe_name(int result);

/* The reading's flags. D88_READ_STRICT, the readers above, refuses every fault. With
 * D88_READ_LENIENT a disk that the strict reading refuses is read as far as its bytes
 * allow, and each repair prints one line that begins "repair: " and names the disk:
 *   - media 0x30 (1D) and 0x40 (1DD) are read, their byte kept;
 *   - an entry of the track table at the disk's end (unused entries, as some tools
 *     write them; an unformatted 688-byte disk whose first entry is 0x2B0) reads as
 *     an empty slot;
 *   - after the table's last track, an entry that cannot be a track (past the disk's
 *     end, inside the header, or inside another track's sectors) is ignored;
 *   - in a disk that the file's end cuts short, the tracks that lie whole in the file
 *     are kept and the others dropped, the first of them named;
 *   - a last track that the file's end cuts, the disk-size field ending there too: the
 *     sectors that lie whole in the file are kept (the track's count theirs), or the
 *     track is dropped where none does;
 *   - a disk-size field that the tracks disagree with: the disk ends where they do,
 *     but never past a header that begins the next disk at the field (an entry into
 *     that disk is ignored);
 *   - a header that holds no disk (a size below 672 and no track entry, as zero
 *     bytes are) ends the image, as bytes too few for a header do; the disk reader
 *     refuses it as the strict one does.
 * An entry that names no track is a value, not a track lost: its line says it is
 * ignored. Each repaired disk's last line, a note, counts what it keeps:
 * "repair: [NAME] 80 tracks, 1280 sectors kept".
 * A disk that the strict reading accepts reads as it does, with no line; any other
 * fault is refused as the strict reading refuses it, with its lines. The lenient
 * reading invents no byte (every byte of its disks is the input's, where the input
 * holds it), stays within twice the input's memory, and ends. A repaired disk's
 * disk_size is the bytes it took in the file, and the entries of the slots that
 * hold no track are 0 in its track_offsets. Other flag bits are refused as an
 * illegal parameter. */
enum d88_read_flags { D88_READ_STRICT = 0x0, D88_READ_LENIENT = 0x1 };
D88_API int read_d88_image_from_file_flags(d88_image* image, const char* path, int flags);
D88_API int read_d88_image_from_buffer_flags(d88_image* image, const uint8_t* data, int32_t length,
                                             int flags);
D88_API int read_d88_disk_from_buffer_flags(d88_disk* disk, const uint8_t* data, int32_t length, int flags);

/* Writers, always in the standard layout; the records are only read.
 * The file writers replace the file at the path (or the one a chain of symbolic links
 * there names) with a new file made in its directory, flushed to the device and then
 * given its name: a failure leaves the path as it was, and success means the new file
 * survives a power cut. The replaced file's permission bits, owner where allowed, ACL
 * and user. attributes (on Windows, its attributes) are kept. As fopen would, they
 * refuse a file that this process's user may not write (its permission bits; on
 * Windows, the read-only attribute) with "open error 'PATH'" (D88_ERROR_OPEN, and
 * EACCES or ERROR_ACCESS_DENIED), and leave it as it is; where the folder refuses the
 * new file, "folder write error 'FOLDER'" names the folder, with the system's error,
 * before "open error 'PATH'". A device or pipe is written in place. Paths are UTF-8 on
 * Windows. write_d88_disk_to_file writes the
 * disk alone, whatever its next.
 * An image with no disk to write (count 0, or an empty list) is refused, by the
 * buffer writer and the file writers alike, with "write d88 image: no disk".
 * write_d88_image_to_buffer hands back a block the caller releases with
 * free_d88_buffer() (or free(), where the caller shares the library's C runtime); after
 * a failure *buffer is null. write_d88_disk_to_buffer writes one disk at position,
 * given room bytes there, and sets *end just after it. */
D88_API int write_d88_image_to_file(const d88_image* image, const char* path);
D88_API int write_d88_disk_to_file(const d88_disk* disk, const char* path);
D88_API int write_d88_image_to_buffer(const d88_image* image, uint8_t** buffer, int32_t* size);
D88_API int write_d88_disk_to_buffer(const d88_disk* disk, uint8_t* position, uint8_t** end, int32_t room);

/* An image read or written through a caller's callbacks, for a source or a target
 * that is no file of a path (a member of an archive, a content URI, an emulator's own
 * file system). The reader asks read(buffer, size, context) for up to size bytes at a
 * time, a disk at a time as the programs read standard input: it returns how many it
 * put at buffer, 0 at the end, or -1 for a failure (more than size counts as one). The
 * image is read as read_d88_image_from_file_flags reads a file, with the same lines,
 * name standing for the path in them ("read error 'NAME'"). The writer gives the image
 * in the standard layout to write(bytes, size, context), a disk at a time in order,
 * once every disk is known to be one the writer writes: write returns 0, or -1 for a
 * failure, which ends the call with "write error 'NAME'". The image is refused as the
 * buffer writer refuses it, with its lines and then "write image data error 'NAME'".
 * Neither callback may call into the library. The system gives no reason for a
 * callback's failure: its record's system error is 0. */
typedef int32_t (*d88_read_callback)(uint8_t* buffer, int32_t size, void* context);
typedef int (*d88_write_callback)(const uint8_t* bytes, int32_t size, void* context);
D88_API int read_d88_image_from_callback(d88_image* image, const char* name, d88_read_callback read,
                                         void* context, int flags);
D88_API int write_d88_image_to_callback(const d88_image* image, const char* name, d88_write_callback write,
                                        void* context);

/* Raw sector images: the data of a disk's sectors alone, with no header, track slot by
 * track slot and in ascending order of record within a track, as the images of other
 * tools and of real hardware hold them (.2d, .2hd, .hdm, .img, .xdf).
 * write_d88_disk_to_raw_buffer hands back a block the caller releases as the image
 * writer's, and its size. A disk is written when reading its raw image back as one
 * of the ten types (d88_disk_type) gives the same disk, but for what the D88 header
 * holds (its name, write protection, media byte and reserved bytes) and the order of
 * the sectors within a track: a track whose sectors stand in another order
 * (interleaved) is written by record, and every byte of data is kept. A disk of
 * another geometry is written where its tracks are uniform: every slot from 0 to its
 * last present, each holding the records of track 0, of one size code and density,
 * with IDs of cylinder slot / 2 and head slot % 2 (or, on one side, slot and 0), and
 * the rest as a type's (no deleted mark, status or reserved byte; data as long as the
 * size code says). Any other disk is refused, after one line that names the first
 * place where it differs from the type or the uniform disk it is closest to (the one
 * whose tracks it follows furthest; a type where they part at the same slot), NAME as
 * messages show a disk's name, WHAT "disk type K" or "a uniform disk":
 *   "illegal data: [NAME] has no sectors"                           (unformatted)
 *   "illegal data: [NAME] track T is missing, which WHAT has"
 *   "illegal data: [NAME] track T, which WHAT has not"
 *   "illegal data: [NAME] track T # of sectors = N, WHAT has M"
 *   "illegal data: [NAME] track T holds record 0xRR twice"
 *   "illegal data: [NAME] track T sector S ID = CC/HH/RR/NN, WHAT has CC/HH/RR/NN"
 *                                       (a record, track or size code it has not)
 *   "illegal data: [NAME] track T sector S density = 0xDD, WHAT has 0xDD"
 *   "illegal data: [NAME] track T sector S deleted mark = 0xDD"
 *   "illegal data: [NAME] track T sector S status = 0xDD"
 *   "illegal data: [NAME] track T sector S reserved = XX XX XX XX XX"
 *   "illegal data: [NAME] track T sector S data size = D < 128 << N" (or >, or no data)
 * T and S count from 0 in the disk's own order. get_d88_disk_raw_size asks the same
 * and prints the same line; write_d88_disk_to_raw_file adds "write raw data error
 * 'PATH'" after it, and writes that image as the file writers write an image.
 * The readers build a disk of type with name as create_d88_disk does, and fill its
 * sectors' data, in that order, from the raw image, which must be exactly as long as
 * the disk's own raw image; the disk is released with free_d88_disk(disk, 1). */
D88_API int write_d88_disk_to_raw_buffer(const d88_disk* disk, uint8_t** buffer, int32_t* size);
D88_API int write_d88_disk_to_raw_file(const d88_disk* disk, const char* path);
D88_API d88_disk* read_d88_disk_from_raw_buffer(const char* name, int type, const uint8_t* data,
                                                int32_t length);
D88_API d88_disk* read_d88_disk_from_raw_file(const char* name, int type, const char* path);

/* HFE files, the images of floppy emulators: each track of the disk as its bit cells,
 * laid out as its controller formats it (IBM System/34 in MFM, or IBM 3740 in FM where
 * a sector's density is 0x40), with the sizes, marks and records as the D88 holds them:
 * a deleted mark (or status 0x10) as an F8 mark, status 0xA0 and 0xB0 as a wrong ID or
 * data CRC, status 0xE0 and 0xF0 as an ID or a data field behind a mark that no
 * controller takes (the mark with its top bit lost: 0x7E, or 0x7B and 0x78), a sector
 * without data as an ID field alone, data longer than 128 << N in full. Gap 3 is the
 * standard one where the track fits a revolution with it, else shorter, with a line that
 * says so; a track that cannot fit is refused. The timing follows the media: 2D and 2DD
 * (1D and 1DD) at 250 kbit/s and 300 rpm, 2HD at 500 kbit/s and 360 rpm, or 300 rpm
 * where a track holds more than 8 KB (the 1.44 MB formats). The header carries the
 * disk's write protection, and the interface of a generic Shugart drive (0x07), as the
 * Japanese machines' drives of every density are.
 * The writer's file is revision 0 ("HXCPICFE"). Options, all 0 by default (a null
 * pointer is all defaults): rpm 300 or 360 in place of the media's, where the bit rate
 * follows it: one that no controller reads (other than 250, 300 and 500 kbit/s: 1.2 MB
 * at 300 rpm, 416 kbit/s; 1.44 MB at 360 rpm, 600 kbit/s) is refused, with a line that
 * names the media's rpm, which fits (d88_hfe_settings' force writes it, after a
 * warning); double_step nonzero marks the file for a drive that steps twice a
 * cylinder; cylinders, the file's count of cylinders, at least the disk's own (which a
 * floppy emulator cannot grow) and at most 255. A disk of 1D or 1DD media (one side)
 * goes out as a file of one side, slot k on cylinder k; any other as two sides, slot k
 * on cylinder k / 2, side k % 2 (d88_hfe_settings' sides chooses).
 * write_d88_disk_to_hfe_buffer hands back a block the caller releases as the image
 * writer's, and its size; write_d88_disk_to_hfe_file writes the file as the file writers
 * write an image.
 * The readers take "HXCPICFE" revisions 0 and 1, and the tracks of "HXCHFEV3" that hold
 * cells alone: a v3 track with an opcode (a byte with four cells set at one end, which
 * no FM or MFM track holds) is refused with a line that names it and where. A file
 * may end after its last track's cells, its last block not padded. Each side is
 * decoded at the header's bit rate: MFM or FM with each cell as it is, or twice as long
 * (FM at 250 kbit/s as the writer stores it; MFM of a 250 kbit/s disk at 500), each ID
 * field with the data field after it: density 0x40 for FM, deleted mark and status 0x10
 * for an F8 mark, 0xA0 or 0xB0 for a failed CRC, 0xE0 for an ID mark and 0xF0 for a
 * data mark that lost its top bit, 0xF0 for an ID without data. A side with flux (cells
 * other than one short pattern over and over, as an unformatted side holds) and no
 * sector decoded prints a warning that names it; a file in which no sector is decoded
 * is refused. A one-sided file reads cylinder k into slot k, as media 1D, or 1DD where a
 * sector lies past cylinder 41; a two-sided one cylinder x 2 + side into the slot, as 2D
 * or 2DD alike; 2HD where a sector's bit rate (MFM's, or twice FM's) is over 375 kbit/s.
 * The disk is named as create_d88_disk names it, and released with free_d88_disk(disk, 1). */
typedef struct d88_hfe_options {
    int32_t rpm;         /* 0, 300 or 360 */
    int32_t double_step; /* nonzero: the drive steps twice a cylinder */
    int32_t cylinders;   /* 0: the disk's own */
} d88_hfe_options;
D88_API int write_d88_disk_to_hfe_buffer(const d88_disk* disk, const d88_hfe_options* options,
                                         uint8_t** buffer, int32_t* size);
D88_API int write_d88_disk_to_hfe_file(const d88_disk* disk, const d88_hfe_options* options,
                                       const char* path);
D88_API d88_disk* read_d88_disk_from_hfe_buffer(const char* name, const uint8_t* data, int32_t length);
D88_API d88_disk* read_d88_disk_from_hfe_file(const char* name, const char* path);

/* The HFE calls with settings beyond d88_hfe_options, for the writer and the readers
 * alike. size is sizeof (d88_hfe_settings) as the caller was built with it: a field that
 * a shorter record leaves out reads as 0, and a longer record (for a later library) is
 * taken where the fields this library does not know are all 0, else refused as an
 * illegal parameter. All 0 (but size) and a null pointer are the defaults above.
 *   - rpm, double_step, cylinders: the writer's, as d88_hfe_options;
 *   - sides: 0 by the media (the writer: one side for 1D and 1DD, two for others) or by
 *     the file (the readers); 1 puts slot k at cylinder k of one side, so the writer's
 *     file has one side and a reader takes side 0 alone (refused where side 1 holds a
 *     sector); 2 puts slot k at cylinder k / 2, side k % 2, so a one-sided file's
 *     cylinder k reads into slot 2k, as media 2D or 2DD;
 *   - interface_mode: D88_HFE_SHUGART, or D88_HFE_IBM_PC for an IBM PC drive: 0x00
 *     (double density) at 250 kbit/s, 0x01 (high density) above it;
 *   - force: nonzero writes a bit rate that no controller reads, after a warning. */
enum d88_hfe_interface { D88_HFE_SHUGART = 0, D88_HFE_IBM_PC = 1 };
typedef struct d88_hfe_settings {
    int32_t size;
    int32_t rpm, double_step, cylinders;
    int32_t sides;          /* 0, 1 or 2 */
    int32_t interface_mode; /* a d88_hfe_interface */
    int32_t force;
} d88_hfe_settings;
D88_API int write_d88_disk_to_hfe_buffer_settings(const d88_disk* disk, const d88_hfe_settings* settings,
                                                  uint8_t** buffer, int32_t* size);
D88_API int write_d88_disk_to_hfe_file_settings(const d88_disk* disk, const d88_hfe_settings* settings,
                                                const char* path);
D88_API d88_disk* read_d88_disk_from_hfe_buffer_settings(const char* name, const uint8_t* data,
                                                         int32_t length, const d88_hfe_settings* settings);
D88_API d88_disk* read_d88_disk_from_hfe_file_settings(const char* name, const char* path,
                                                       const d88_hfe_settings* settings);

/* The geometry of a blank disk type, as create_d88_disk builds it: cylinder c with
 * head index k (from 0) is slot c x heads + k, its sectors carry head head_base + k
 * and records first_record, first_record + 1, ...; types 5 and 6 give the disk's
 * first sector record 1 or head 0. */
typedef struct d88_disk_type_info {
    const char* name; /* "2d", "2dd", "2dd9", "2hd", "2hd80", "2hd9r10", "2hd9h80", "2hc", "2hd18", "2hd26" */
    int32_t media_type;
    int32_t cylinders, heads, sectors_per_track;
    int32_t head_base, first_record, size_code, density;
    int32_t sector_size; /* data bytes of each sector: 128 << size_code */
    int32_t disk_size;   /* bytes of the blank disk as an image */
    int32_t raw_size;    /* bytes of its raw sector image */
} d88_disk_type_info;

/* The row of a d88_disk_type, borrowed from the library; null for any other type. */
D88_API const d88_disk_type_info* get_d88_disk_type_info(int type);

/* Blank disks. type is a d88_disk_type; every sector is filled with 0xE5. The disk
 * belongs to no image and is released with free_d88_disk(disk, 1). The sector
 * constructors return an array of count/length records released like a slot's: each
 * data, then the array, with free_d88_memory. */
D88_API d88_disk* create_d88_disk(const char* name, int type);
D88_API d88_sector* create_d88_sectors(uint8_t cylinder, uint8_t head, uint8_t first_record,
                                       uint8_t size_code, int32_t count, uint8_t density);
D88_API d88_sector* create_d88_custom_sectors(uint8_t cylinder, uint8_t head, const uint8_t* records,
                                              const uint8_t* size_codes, int32_t length, uint8_t density);

/* BASIC programs: the bytes of a BASIC file as the text its machine's LIST prints, and
 * such a text stored back as the machine stores it, through a dialect's table of
 * keywords. A program's lines are each a link (the next line's address, from the
 * dialect's load address, 0x0001 for N88-BASIC), the line number, the tokens and 0x00,
 * and a link of 0x0000 ends the program; the bytes after it are not read.
 * A listing is UTF-8 text, a line "NUMBER TOKENS" each, ended by LF (CR LF with
 * D88_BASIC_CRLF): keywords as the table spells them; line numbers, integers, &O octal
 * and &H hexadecimal as LIST shows them; single and double precision in Microsoft's
 * binary format as LIST shows them (7 and 16 digits, .0000001, 1E-08, 1000!, 1.5#),
 * with the digits that read back exactly where those would not (1.7014117E+38!);
 * strings, REM, ' and DATA as written, their Shift-JIS decoded. A byte that the table
 * does not know, a control character, a byte that decodes to nothing, and every byte
 * that would not be stored back as itself are shown as \xNN (two upper-case hex
 * digits), and a backslash that would read as one as \x5C; nothing is dropped, so that
 * a listing stored again gives the program's bytes.
 * The tokenizer reads such text, a line ended by LF or CR LF: the line number (up to
 * 65535) and one space after it; keywords in either case; "?" as PRINT and "GO TO" as
 * GOTO; names in upper case; a number after GOTO, THEN, ELSE, GOSUB, RESTORE, RESUME,
 * RETURN, RUN, LIST, LLIST, DELETE, EDIT, RENUM and ERL as a line number; strings, REM,
 * ' and DATA as written, in Shift-JIS; \xNN anywhere as the byte NN. The lines keep
 * their order; a blank line is skipped.
 * With D88_BASIC_ASCII the file is an ASCII save: Shift-JIS text whose lines end in
 * CR LF, up to an 0x1A; listed as its text (other control bytes as \xNN) and stored
 * back with CR LF and the 0x1A. D88_BASIC_ENCRYPTED says the file was saved encrypted
 * (SAVE ,P; attribute 0x20), which is refused with a line: its scrambling is not
 * published. Other flag bits, and a dialect that is not listed, are an illegal
 * parameter.
 * The listing is handed back as a NUL-ended block of *size bytes (the NUL not counted),
 * the stored program as a block of *size bytes; the caller releases either with
 * free_d88_memory (the same free as free_d88_buffer). After a failure, with its line,
 * the block is null. */
enum d88_basic_dialect { D88_BASIC_N88 = 0 };
enum d88_basic_flags { D88_BASIC_CRLF = 0x1, D88_BASIC_ASCII = 0x2, D88_BASIC_ENCRYPTED = 0x4 };
D88_API int list_d88_basic_program(int dialect, const uint8_t* data, int32_t length, int flags, char** text,
                                   int32_t* size);
D88_API int tokenize_d88_basic_program(int dialect, const char* text, int32_t length, int flags,
                                       uint8_t** program, int32_t* size);
/* File systems. A disk's sectors may hold the file system of the machine that wrote
 * them: N88-BASIC's on 2D (PC-8801), 2DD and 2HD (PC-9801) disks, MS-DOS's FAT12,
 * F-BASIC's on 2D disks (FM-7, FM-77), or Hu-BASIC's on 2D disks (X1).
 * The calls below find which, with the evidence; list a folder; read, write and
 * delete a file; make a folder (where the system has folders); format a disk; and
 * check a file system. Each takes the disk as it stands and finds its file system
 * again: nothing is kept between calls.
 * Names cross as UTF-8 and are stored in Shift-JIS, as disk names are; each entry
 * keeps its bytes as stored. A path names a file of the root folder ("HELLO.BAS") or,
 * in a system with folders, one below it ("GAMES/SAVE.DAT", / or \ between names);
 * "", "/" and null are the root folder. A name matches an entry of the same bytes, or
 * of the same name as listed, or one whose ASCII letters differ in case alone (in
 * FAT12 always; in N88-BASIC, which keeps the case, when no entry matches exactly).
 * A change is made on copies of the sectors it touches, and put in place only when
 * every step has succeeded: a full disk, a bad chain or a sector the image lacks
 * leaves the disk as it was. A chain is followed no further than the disk's clusters,
 * so a chain that loops ends with a line. A disk whose image lacks some sectors lists
 * what it holds, and check_d88_fs names what is missing. */

/* The file systems, each a layout of its own. */
enum d88_fs_type {
    D88_FS_NONE = 0,
    D88_FS_N88_2D = 1,  /* "n88-2d": N88-BASIC, 40 x 2 x 16 x 256, system track 18/1 */
    D88_FS_N88_2DD = 2, /* "n88-2dd": N88-BASIC, 80 x 2 x 16 x 256, system track 40/0 */
    D88_FS_N88_2HD = 3, /* "n88-2hd": N88-BASIC, 77 x 2 x 26 x 256, system track 35/0 */
    D88_FS_FAT12 = 4,   /* "fat12": MS-DOS, by its BPB, or by its media byte */
    D88_FS_FBASIC = 5,  /* "f-basic": F-BASIC, 40 x 2 x 16 x 256, ID 00/00/03, FAT 01/00/01 */
    D88_FS_HUBASIC = 6, /* "hu-basic": Hu-BASIC, 40 x 2 x 16 x 256, FAT 00/00/0F, directory 00/01/01 */
    D88_FS_TYPE_COUNT = 7
};

/* What a file system is: its name ("none", "n88-2d", "n88-2dd", "n88-2hd", "fat12",
 * "f-basic", "hu-basic"), which format_d88_fs takes, the family whose layouts it is
 * one of ("n88", "fat12", "f-basic", "hu-basic"),
 * which format_d88_fs takes too, its description, whether its entries have folders,
 * dates and kinds (N88-BASIC's ASCII, BASIC and machine code), and the
 * d88_basic_dialect its BASIC files are tokenized in, or -1 where it keeps no BASIC
 * files or the table of their tokens is not known. */
typedef struct d88_fs_type_info {
    const char* name;
    const char* family;
    const char* description;
    int32_t has_folders, has_dates, has_kinds;
    int32_t basic_dialect;
} d88_fs_type_info;

/* The row of a d88_fs_type, borrowed from the library; null for any other value. */
D88_API const d88_fs_type_info* get_d88_fs_type_info(int type);

/* A disk's file system as detect_d88_fs finds it: its type, why (a phrase, such as
 * "FAT 12/01/0E with clusters 74 and 75 reserved" or, for none, what was looked for
 * and not found), and its figures: bytes of a sector and of a cluster, the clusters
 * that can hold files and those of them free, the FAT's copies and the entries the
 * root folder holds. */
#define D88_FS_EVIDENCE_SIZE 256
typedef struct d88_fs_info {
    int32_t type; /* a d88_fs_type */
    char evidence[D88_FS_EVIDENCE_SIZE];
    int32_t sector_size, cluster_size;
    int32_t clusters, free_clusters;
    int32_t fat_copies, root_entries;
    int64_t free_bytes;
} d88_fs_info;

/* Finds the file system on disk and fills info (all zero but type and evidence when
 * there is none). Returns its type, D88_FS_NONE included, or -1 after a line for a
 * null argument. */
D88_API int detect_d88_fs(const d88_disk* disk, d88_fs_info* info);

/* An entry of a folder. */
enum d88_fs_entry_type { D88_FS_ENTRY_FILE = 0, D88_FS_ENTRY_FOLDER = 1, D88_FS_ENTRY_LABEL = 2 };

/* What a file holds, where the system says: N88-BASIC's ASCII text (attribute 0x00),
 * tokenized BASIC (0x80) and machine code (0x01); F-BASIC's ASCII flag (0xFF), or its
 * file type: BASIC (0), data (1, DATA) and machine code (2); Hu-BASIC's attribute bits,
 * BASIC (0x02), ASCII (0x04) and machine code (0x01, which DATA is written as); DATA
 * where it says nothing (FAT12). */
enum d88_fs_kind {
    D88_FS_KIND_DATA = 0,
    D88_FS_KIND_ASCII = 1,
    D88_FS_KIND_BASIC = 2,
    D88_FS_KIND_BINARY = 3
};

/* The flags of an entry: N88-BASIC's protected (0x10), encrypted (0x20) and verify
 * (0x40) bits; F-BASIC's random-access flag (RANDOM); Hu-BASIC's write-protected
 * (0x40, PROTECTED) and hidden (0x10, HIDDEN) bits; FAT12's read-only, hidden,
 * system and archive bits; and DAMAGED where its chain or its sectors are faulty, so
 * that size is what the FAT says as far as it goes (check_d88_fs says how). */
enum d88_fs_flag {
    D88_FS_PROTECTED = 0x01,
    D88_FS_ENCRYPTED = 0x02,
    D88_FS_VERIFY = 0x04,
    D88_FS_RANDOM = 0x08,
    D88_FS_READ_ONLY = 0x10,
    D88_FS_HIDDEN = 0x20,
    D88_FS_SYSTEM = 0x40,
    D88_FS_ARCHIVE = 0x80,
    D88_FS_DAMAGED = 0x1000
};

/* A date and time as a file system keeps it, local time; year 0 where it keeps none. */
typedef struct d88_fs_time {
    int32_t year, month, day, hour, minute, second;
} d88_fs_time;

/* name: the entry's name as UTF-8 text, "NAME.EXT" without the blanks that pad
 * either part, decoded from Shift-JIS as get_d88_disk_utf8_name decodes (a byte that
 * decodes to nothing as \xNN); name_bytes: the name's name_length bytes as stored
 * (N88-BASIC 6 + 3, FAT12 8 + 3). size is the bytes read_d88_fs_file gives: FAT12's
 * size field; N88-BASIC keeps none, so an ASCII file's ends before its first 0x1A and
 * any other's at the end of its last used sector. first_cluster is -1 for none (an
 * empty file of FAT12); load and exec addresses are -1 where the system keeps none. */
#define D88_FS_NAME_SIZE 80
typedef struct d88_fs_entry {
    char name[D88_FS_NAME_SIZE];
    uint8_t name_bytes[24];
    int32_t name_length;
    int32_t type;        /* a d88_fs_entry_type */
    int32_t kind;        /* a d88_fs_kind */
    uint32_t attributes; /* the attribute byte as stored */
    uint32_t flags;      /* d88_fs_flag bits */
    int64_t size;
    int32_t first_cluster, clusters;
    d88_fs_time time;
    int64_t load_address, exec_address;
} d88_fs_entry;

/* The entries of a folder, in the order of the folder, into *entries, a block of the
 * library's that the caller releases with free_d88_memory (null for none); returns
 * their number, or -1 after the lines that say why (no file system, no such folder, a
 * folder whose chain is faulty). Deleted entries, FAT12's long-name entries and its
 * "." and ".." are left out. */
D88_API int list_d88_fs_folder(const d88_disk* disk, const char* folder, d88_fs_entry** entries);

/* The entry at path into *entry; -1 after a line when there is none. */
D88_API int get_d88_fs_entry(const d88_disk* disk, const char* path, d88_fs_entry* entry);

/* A file's bytes, its entry's size of them, into *data, a block the caller releases
 * with free_d88_buffer (null for an empty file), and *size; -1 after the lines that
 * say why (a chain that loops or leaves the disk, a sector the image lacks). */
D88_API int read_d88_fs_file(const d88_disk* disk, const char* path, uint8_t** data, int32_t* size);

/* How write_d88_fs_file writes: kind (N88-BASIC: ASCII, BASIC or BINARY, DATA
 * meaning BINARY; FAT12 takes DATA alone); replace nonzero replaces a file of that
 * name, which is otherwise refused with D88_ERROR_EXISTS; flags (PROTECTED, ENCRYPTED,
 * VERIFY for N88-BASIC; READ_ONLY, HIDDEN, SYSTEM, ARCHIVE for FAT12); time (FAT12;
 * year 0 for 1980-01-01 00:00). A null pointer is all zero. */
typedef struct d88_fs_write_options {
    int32_t kind;
    int32_t replace;
    uint32_t flags;
    d88_fs_time time;
} d88_fs_write_options;

/* Writes size bytes from data as the file at path: a new entry, or the file it
 * replaces, on the clusters it frees and the free ones, lowest first. N88-BASIC pads
 * the last sector with 0x00, after an 0x1A that ends an ASCII file (data ending in
 * 0x1A has it stored once; one before the end is refused). The name is stored in
 * Shift-JIS, in FAT12 with its ASCII letters in upper case; one that the system cannot
 * hold (too long, a character it refuses) is refused, not cut. Full, and nothing is
 * changed: D88_ERROR_FULL. */
D88_API int write_d88_fs_file(d88_disk* disk, const char* path, const uint8_t* data, int32_t size,
                              const d88_fs_write_options* options);

/* Deletes the file, or the empty folder, at path, and frees its clusters. */
D88_API int delete_d88_fs_file(d88_disk* disk, const char* path);

/* Makes an empty folder at path (FAT12), dated time (null as write_d88_fs_file's). */
D88_API int make_d88_fs_folder(d88_disk* disk, const char* path, const d88_fs_time* time);

/* Writes an empty file system on disk: system is a type's name ("n88-2d", "fat12"),
 * or a family's ("n88"), which takes the layout the disk's geometry fits. Only the
 * system's own sectors are written (N88-BASIC's directory, ID and FAT sectors; FAT12's
 * boot sector with its BPB, its FATs and its root folder), so the data sectors keep
 * their bytes. A disk whose tracks do not fit the layout, every one of them, is
 * refused. time dates FAT12's volume serial number (null: 0). Returns the type. */
D88_API int format_d88_fs(d88_disk* disk, const char* system, const d88_fs_time* time);

/* Checks the file system on disk: each fault a line of level D88_LEVEL_WARNING
 * (FAT copies that disagree, a chain that loops, leaves the disk or meets a free or
 * reserved cluster, clusters that two files share, lost clusters, a size its chain
 * does not hold, a sector the image lacks), each beginning "fault: [NAME] TYPE: ".
 * Returns the number of faults, or -1 after a line where there is no file system. */
D88_API int check_d88_fs(const d88_disk* disk);

#ifdef __cplusplus
}

/* The lookups' const forms in C++, over the exported ones: a const record gives a
 * const pointer. They are templates, for the records each takes alone, so that a
 * call with a null pointer constant (nullptr, NULL, 0) still finds the exported form
 * alone, as it did before they came. */
template <typename Record>
struct d88_const_lookup {};
template <>
struct d88_const_lookup<d88_image> {
    typedef const d88_disk* disk;
};
template <>
struct d88_const_lookup<d88_disk> {
    typedef const d88_track* track;
    typedef const d88_sector* sector;
};
template <>
struct d88_const_lookup<d88_track> {
    typedef const d88_sector* track_sector;
};
template <>
struct d88_const_lookup<d88_sector> {
    typedef const uint8_t* data;
};

template <typename Image>
inline typename d88_const_lookup<Image>::disk get_d88_disk(const Image* image, int index) {
    return get_d88_disk(const_cast<Image*>(image), index);
}
template <typename Disk>
inline typename d88_const_lookup<Disk>::track find_d88_track(const Disk* disk, int c, int h) {
    return find_d88_track(const_cast<Disk*>(disk), c, h);
}
template <typename Disk>
inline typename d88_const_lookup<Disk>::sector find_d88_sector(const Disk* disk, int c, int h, int r) {
    return find_d88_sector(const_cast<Disk*>(disk), c, h, r);
}
template <typename Disk>
inline typename d88_const_lookup<Disk>::sector find_d88_sector_by_id(const Disk* disk, int c, int h, int r) {
    return find_d88_sector_by_id(const_cast<Disk*>(disk), c, h, r);
}
template <typename Disk>
inline typename d88_const_lookup<Disk>::track get_d88_track(const Disk* disk, int slot) {
    return get_d88_track(const_cast<Disk*>(disk), slot);
}
template <typename Track>
inline typename d88_const_lookup<Track>::track_sector get_d88_sector(const Track* track, int index) {
    return get_d88_sector(const_cast<Track*>(track), index);
}
template <typename Sector>
inline typename d88_const_lookup<Sector>::data get_d88_sector_data(const Sector* sector) {
    return get_d88_sector_data(const_cast<Sector*>(sector));
}
#endif

#endif /* D88_H */
