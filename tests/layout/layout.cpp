// The layout table: for every record of the tables its size, alignment
// and member offsets, each beside the value the layout fixes.  This file is
// compiled for the ARM target and for the 32-bit host, and check_layout.py
// reads the two tables from the objects: the host tests share these headers
// with the fake firmware, so only this comparison sees a record that the two
// compilers lay out differently.

#include <stddef.h>
#include <stdint.h>

// Every header under efi_stub/ (layout.mk lists them).
#include "layout_headers.h"

// Every table of tests/layout (layout.mk lists them).
#ifndef LAYOUT_DEF
#define LAYOUT_DEF "layout_records.def"
#endif

#define RECORD(type, size, align) (uint32_t)sizeof(type), (uint32_t)(size), \
                                  (uint32_t)alignof(type), (uint32_t)(align),
#define FIELD(type, member, offset) (uint32_t)offsetof(type, member), (uint32_t)(offset),

extern "C" __attribute__((used, section(".rodata.layout_values"))) const uint32_t layout_values[] = {
#include LAYOUT_DEF
};
