// The stub's one text formatter: bounded printf-style output of UTF-8 into a
// caller's buffer, with UTF-16 strings and characters converted on the fly.
//
// Conversions d i u o x X p c s, flags - + space # 0, width and precision
// (digits or '*'), qualifiers h hh l ll; %ls and %lc take UTF-16.  The
// first conversion character that is not recognised ends the output.
//
// At most size bytes of buf are written; when size is not 0 the output is
// always NUL-terminated (at min(length, size - 1)).  The result is the length
// the complete output needs, NUL not counted, whatever size is.  A UTF-8
// character converted from UTF-16 is stored whole or not at all.
#ifndef EFI_STUB_FORMAT_H
#define EFI_STUB_FORMAT_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

extern "C" {
int stub_vsnprintf(char *buf, size_t size, const char *fmt, va_list args);
// No format attribute: %ls takes UTF-16 units, not wchar_t.
int stub_snprintf(char *buf, size_t size, const char *fmt, ...);

// A width or precision at *cursor: a run of decimal digits (the cursor moves
// past it), '*' (the next int argument), or 0 with the cursor left alone.
int read_width_arg(const char **cursor, va_list *args);

// The four ASCII digits of x (below 10000), leading zeros included, into the
// four bytes before end.
void write_dec4(char *end, uint32_t x);

// x mod 10000 as four digits before end; returns x / 10000.  Exact for every
// x below 1,128,869,999, which covers every group sum of the decimal
// conversion.
uint32_t write_dec4_mod(char *end, uint32_t x);
}

#endif
