// Unsigned 32-bit division as the compiler calls it, and its fatal zero
// divisor.

#include <gtest/gtest.h>

#include "lib/udiv.h"
#include "support/loader_seams.h"

namespace {

TEST(LibUdiv, QuotientAndRemainderOverATable)
{
    // Values with the top bit set would come out differently under signed division.
    const uint32_t cases[][2] = {
        {0, 1}, {1, 1}, {7, 2}, {0xffffffff, 1}, {0xffffffff, 0xffffffff},
        {0xfffffffe, 0xffffffff}, {0x80000000, 3}, {1280, 40}, {4384, 48},
        {12345678, 10000}, {5, 7}, {0x7fffffff, 0x10000}, {1000000007, 97},
    };
    for (auto &c : cases) {
        // One 64-bit result carries both answers, quotient in the low half and remainder in the
        // high half: 7 / 2 gives 3 and 1.
        uint64_t qr = __aeabi_uidivmod(c[0], c[1]);
        EXPECT_EQ((uint32_t)qr, c[0] / c[1]) << c[0] << " / " << c[1];
        EXPECT_EQ((uint32_t)(qr >> 32), c[0] % c[1]) << c[0] << " % " << c[1];
        EXPECT_EQ(__aeabi_uidiv(c[0], c[1]), c[0] / c[1]);
    }
}

TEST(LibUdiv, ZeroDivisorHaltsWithItsMessage)
{
    EXPECT_TRUE(runs_into_halt([] { __aeabi_uidiv(10, 0); }));
    // Exact equality, here and after the second halt, requires that each run leaves its own
    // message alone and does not append to the last.
    EXPECT_EQ(sink_output, "\n\nAttempting division by 0!\n\n -- System halted");
    EXPECT_TRUE(runs_into_halt([] { __aeabi_uidivmod(0, 0); }));
    EXPECT_EQ(sink_output, "\n\nAttempting division by 0!\n\n -- System halted");
}

}  // namespace
