#ifndef LIB_UDIV_H
#define LIB_UDIV_H

#include <stdint.h>

extern "C" {
// Quotient in the low word, remainder in the high word.
uint64_t udiv32(uint32_t n, uint32_t d);
uint32_t __aeabi_uidiv(uint32_t n, uint32_t d);
uint64_t __aeabi_uidivmod(uint32_t n, uint32_t d);
}

#endif
