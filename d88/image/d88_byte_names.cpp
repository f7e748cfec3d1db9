// The byte routines under their names of 1.0, kept for the programs that call them. In
// a source of their own, so that a static library's member that holds them is linked
// only into a program that calls them and has none of its own; the library calls the
// prefixed ones alone (d88_internal.h).
#include "d88.h"

int read_le16(const uint8_t* p) { return d88_read_le16(p); }

int32_t read_le32(const uint8_t* p) { return d88_read_le32(p); }

uint8_t* write_le16(uint8_t* p, int v) { return d88_write_le16(p, v); }

uint8_t* write_le32(uint8_t* p, int v) { return d88_write_le32(p, v); }
