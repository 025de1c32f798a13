/*
 * CRC-32 (polynomial 0xEDB88320, reflected, initial and final value
 * 0xFFFFFFFF): the checksum that the build stamps into the image.
 */
#include "testkernel/tk.h"

namespace {
uint32_t table[256];
}

uint32_t tk_crc32(const uint8_t* p, uint32_t n)
{
    if (table[1] == 0) {
        for (uint32_t i = 0; i < 256; i++) {
            uint32_t c = i;
            for (int k = 0; k < 8; k++)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            table[i] = c;
        }
    }
    uint32_t crc = 0xFFFFFFFFu;
    for (uint32_t i = 0; i < n; i++)
        crc = table[(crc ^ p[i]) & 0xff] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}
