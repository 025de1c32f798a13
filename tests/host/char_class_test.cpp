// The Latin-1 class table, byte by byte, against the class rows written out
// as ranges: every one of the 256 entries must hold exactly the bits of the
// rows that list it.

#include <gtest/gtest.h>

#include <vector>

#include "efi_stub/char_class.h"

namespace {

struct byte_range {
    unsigned lo, hi;
};

struct class_row {
    uint8_t bit;
    std::vector<byte_range> members;
};

const class_row kRows[] = {
    {0x01, {{'A', 'Z'}, {0xc0, 0xd6}, {0xd8, 0xde}}},
    {0x02, {{'a', 'z'}, {0xdf, 0xf6}, {0xf8, 0xff}}},
    {0x04, {{'0', '9'}}},
    {0x08, {{0x00, 0x1f}, {0x7f, 0x7f}}},
    {0x10, {{0x21, 0x2f}, {0x3a, 0x40}, {0x5b, 0x60}, {0x7b, 0x7e}, {0xa1, 0xbf},
            {0xd7, 0xd7}, {0xf7, 0xf7}}},
    {0x20, {{0x09, 0x0d}, {0x20, 0x20}, {0xa0, 0xa0}}},
    {0x40, {{'A', 'F'}, {'a', 'f'}}},
    {0x80, {{0x20, 0x20}, {0xa0, 0xa0}}},
};

TEST(CharClassTable, EveryByteHoldsExactlyTheBitsOfItsRows)
{
    for (unsigned b = 0; b < 256; b++) {
        uint8_t want = 0;
        for (const class_row &row : kRows)
            for (const byte_range &r : row.members)
                if (b >= r.lo && b <= r.hi)
                    want |= row.bit;
        EXPECT_EQ(char_class_table[b], want) << "byte 0x" << std::hex << b;
    }
}

}  // namespace
