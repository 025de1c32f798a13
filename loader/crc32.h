#ifndef LOADER_CRC32_H
#define LOADER_CRC32_H

#include <stddef.h>
#include <stdint.h>

extern "C" {
extern uint32_t crc32_table[256] GOT_SYMBOL;
// Fills crc32_table: entry i is i through eight steps of the reflected
// polynomial 0xEDB88320.
void xz_crc32_init(void);
uint32_t xz_crc32(const uint8_t *buf, size_t size, uint32_t crc);
}

#endif
