// The CRC-32 (IEEE 802.3, reflected) that XZ Embedded checks its stream
// with, over the loader's own table.

#include "loader/crc32.h"

extern "C" {

__attribute__((section(".bss.crc32_table"))) uint32_t crc32_table[256];

void xz_crc32_init(void)
{
    for (uint32_t i = 0; i < 256; i++) {
        uint32_t r = i;
        for (int k = 0; k < 8; k++)
            r = (r >> 1) ^ ((r & 1) ? 0xEDB88320u : 0);
        crc32_table[i] = r;
    }
}

uint32_t xz_crc32(const uint8_t *buf, size_t size, uint32_t crc)
{
    crc = ~crc;
    while (size--)
        crc = crc32_table[(crc ^ *buf++) & 0xff] ^ (crc >> 8);
    return ~crc;
}

}
