// Unsigned 32-bit division as the compiler calls it implicitly on ARM cores
// without a divide instruction.  Plain shift-and-subtract; a zero divisor
// is fatal.

#include <stdint.h>

#include "lib/udiv.h"
#include "loader/halt.h"

extern "C" {

uint64_t udiv32(uint32_t n, uint32_t d)
{
    if (d == 0)
        report_divide_by_zero();
    uint32_t q = 0, r = 0;
    for (int bit = 31; bit >= 0; bit--) {
        r = (r << 1) | ((n >> bit) & 1);
        if (r >= d) {
            r -= d;
            q |= 1u << bit;
        }
    }
    return (uint64_t)q | ((uint64_t)r << 32);
}

uint32_t __aeabi_uidiv(uint32_t n, uint32_t d)
{
    return (uint32_t)udiv32(n, d);
}

// The AEABI returns the quotient in r0 and the remainder in r1: exactly how
// a 64-bit result comes back.
uint64_t __aeabi_uidivmod(uint32_t n, uint32_t d)
{
    return udiv32(n, d);
}

}
