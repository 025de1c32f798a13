/*
 * The two memory routines the compiler may call on its own (structure
 * copies and clears).
 */
#include "testkernel/tk.h"

extern "C" void* memset(void* d, int c, unsigned n)
{
    uint8_t* p = (uint8_t*)d;
    while (n--)
        *p++ = (uint8_t)c;
    return d;
}

extern "C" void* memcpy(void* d, const void* s, unsigned n)
{
    uint8_t* p = (uint8_t*)d;
    const uint8_t* q = (const uint8_t*)s;
    while (n--)
        *p++ = *q++;
    return d;
}
