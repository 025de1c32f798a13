// The CRC-32 (IEEE 802.3, reflected) that XZ Embedded checks its stream
// with, over the loader's own table.

#include "loader/crc32.h"

namespace {

constexpr uint32_t polynomial = 0xEDB88320u;

// A word read from memory that may hold any type (the decoder's output
// bytes): the compiler must not assume it is only ever written as words.
typedef uint32_t __attribute__((may_alias)) any_word;

// One byte's step: the low byte of crc (already combined with the data
// byte) through the table.  Inline at any optimisation level: as a call it
// would cost more than itself.
__attribute__((always_inline)) inline uint32_t step(const uint32_t *table, uint32_t crc)
{
    return table[crc & 0xff] ^ (crc >> 8);
}

}  // namespace

extern "C" {

__attribute__((section(".bss.crc32_table"))) uint32_t crc32_table[256];

// Entry i is i through eight steps of shifting right by one and, when the
// bit shifted out was 1, XOR-ing the polynomial.  Those steps are linear
// in i, so the entries for the single bits (128, 64, ... 1: one, two, ...
// eight steps from 1) are enough: every other entry is the XOR of the
// entries of its bits, built here from the entries with only higher bits
// set, which come first.
void xz_crc32_init(void)
{
    uint32_t *table = crc32_table;
    uint32_t r = 1;
    table[0] = 0;
    for (uint32_t bit = 128; bit != 0; bit >>= 1) {
        r = (r >> 1) ^ ((r & 1) ? polynomial : 0);
        for (uint32_t high = 0; high < 256; high += 2 * bit)
            table[bit + high] = r ^ table[high];
    }
}

// The table's address is taken once, so that it stays in a register for
// the whole loop: reached through the GOT in every step it would cost two
// loads a byte.  The middle is read a word at a time: a little-endian word
// is its four bytes lowest first, so XOR-ing it into the CRC and taking
// four steps is the same as four byte steps.
uint32_t xz_crc32(const uint8_t *buf, size_t size, uint32_t crc)
{
    const uint32_t *table = crc32_table;
    crc = ~crc;
    for (; size != 0 && ((uintptr_t)buf & 3) != 0; size--)
        crc = step(table, crc ^ *buf++);
    for (; size >= 4; size -= 4, buf += 4) {
        crc ^= *(const any_word *)buf;
        crc = step(table, crc);
        crc = step(table, crc);
        crc = step(table, crc);
        crc = step(table, crc);
    }
    for (; size != 0; size--)
        crc = step(table, crc ^ *buf++);
    return ~crc;
}

}
