#ifndef LOADER_CHECKED_STRING_H
#define LOADER_CHECKED_STRING_H

#include <stddef.h>

// A string length with a bounds test, for libfdt's string-list functions
// (include/libfdt_env.h routes their strnlen here).  C linkage, as libfdt
// is C.
#ifdef __cplusplus
extern "C" {
#endif

// strnlen(s, maxlen) for a string that lies in an object of object_size
// bytes ((size_t)-1 when the size is unknown).  Reads nothing past the
// object; a string that runs past it, where maxlen would have let strnlen
// read on, ends in report_buffer_overflow.
size_t checked_strnlen(const char *s, size_t maxlen, size_t object_size);

#ifdef __cplusplus
}
#endif

#endif
