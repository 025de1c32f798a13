// The loader's CRC-32 against its definition, one bit at a time: the table
// entry by entry, and the checksum over every length up to a few words at
// every alignment (the routine takes leading bytes, then words, then the
// tail), continued from a previous value as the decoder continues it.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "loader/crc32.h"

namespace {

uint32_t bitwise_step(uint32_t r)
{
    return (r >> 1) ^ ((r & 1) ? 0xEDB88320u : 0);
}

uint32_t bitwise_crc32(const uint8_t *buf, size_t size, uint32_t crc)
{
    crc = ~crc;
    while (size--) {
        crc ^= *buf++;
        for (int k = 0; k < 8; k++)
            crc = bitwise_step(crc);
    }
    return ~crc;
}

TEST(Crc32, TableEntriesAreEightStepsOfTheirIndex)
{
    // Filled over whatever was there before, as at every decode.
    for (uint32_t &e : crc32_table)
        e = 0xdeadbeef;
    xz_crc32_init();
    for (uint32_t i = 0; i < 256; i++) {
        uint32_t r = i;
        for (int k = 0; k < 8; k++)
            r = bitwise_step(r);
        EXPECT_EQ(crc32_table[i], r) << "entry " << i;
    }
}

TEST(Crc32, EveryLengthAndAlignment)
{
    xz_crc32_init();
    std::vector<uint32_t> words(16);
    uint8_t *bytes = reinterpret_cast<uint8_t *>(words.data());
    for (size_t i = 0; i < words.size() * 4; i++)
        bytes[i] = (uint8_t)(i * 37 + 11);
    for (size_t offset = 0; offset < 4; offset++) {
        for (size_t size = 0; offset + size <= 40; size++) {
            const uint8_t *buf = bytes + offset;
            SCOPED_TRACE(testing::Message() << "offset " << offset << ", " << size << " bytes");
            EXPECT_EQ(xz_crc32(buf, size, 0), bitwise_crc32(buf, size, 0));
            EXPECT_EQ(xz_crc32(buf, size, 0x12345678), bitwise_crc32(buf, size, 0x12345678));
        }
    }
}

}  // namespace
