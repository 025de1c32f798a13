// Whether n bytes are a sequence of whole UTF-8 characters (by their lead
// and continuation bytes; no check of overlong forms or code point range).
#ifndef TESTS_HOST_UTF8_CHECK_H
#define TESTS_HOST_UTF8_CHECK_H

#include <cstddef>
#include <cstdint>

inline bool whole_utf8_characters(const char *s, size_t n)
{
    for (size_t i = 0; i < n;) {
        uint8_t b = (uint8_t)s[i];
        size_t len = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
        if (len == 0 || i + len > n)
            return false;
        for (size_t k = 1; k < len; k++)
            if (((uint8_t)s[i + k] & 0xC0) != 0x80)
                return false;
        i += len;
    }
    return true;
}

#endif
