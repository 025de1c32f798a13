/*
 * What libfdt needs from its environment: fixed-width types, the big-endian
 * tree cell types and their conversions, and the string routines (lib/ in
 * the image, the C library in the host build).
 */
#ifndef LIBFDT_ENV_H
#define LIBFDT_ENV_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <limits.h>
#include <string.h>

/*
 * libfdt's own sources are built with LIBFDT_CHECKED_STRNLEN: the bounded
 * string lengths of its string-list functions then go through
 * checked_strnlen, which reports a string that runs past an object of known
 * size as a buffer overflow instead of reading on.  Everyone else who
 * includes this header keeps the plain strnlen.
 */
#ifdef LIBFDT_CHECKED_STRNLEN
#include "loader/checked_string.h"
#define strnlen(s, maxlen) checked_strnlen((s), (maxlen), __builtin_object_size((s), 1))
#endif

typedef uint16_t fdt16_t;
typedef uint32_t fdt32_t;
typedef uint64_t fdt64_t;

static inline uint16_t fdt_bswap16(uint16_t x)
{
	return (uint16_t)((x << 8) | (x >> 8));
}

static inline uint32_t fdt_bswap32(uint32_t x)
{
	return (x << 24) | ((x & 0xff00u) << 8) | ((x >> 8) & 0xff00u) | (x >> 24);
}

static inline uint64_t fdt_bswap64(uint64_t x)
{
	return ((uint64_t)fdt_bswap32((uint32_t)x) << 32) | fdt_bswap32((uint32_t)(x >> 32));
}

/* Both the target and the host are little-endian. */
#define fdt16_to_cpu(x) fdt_bswap16(x)
#define cpu_to_fdt16(x) fdt_bswap16(x)
#define fdt32_to_cpu(x) fdt_bswap32(x)
#define cpu_to_fdt32(x) fdt_bswap32(x)
#define fdt64_to_cpu(x) fdt_bswap64(x)
#define cpu_to_fdt64(x) fdt_bswap64(x)

#endif
