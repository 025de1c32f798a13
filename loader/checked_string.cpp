// The checked string length of libfdt's string-list functions.

#include "loader/checked_string.h"

#include <string.h>

#include "loader/halt.h"

extern "C" {

size_t checked_strnlen(const char *s, size_t maxlen, size_t object_size)
{
    if (object_size >= maxlen)
        return strnlen(s, maxlen);
    size_t n = strnlen(s, object_size);
    if (n == object_size)
        report_buffer_overflow("strnlen");
    return n;
}

}
