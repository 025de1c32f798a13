// The stub's bounded formatter.  No heap, no floating point and no 64-bit
// division: decimal digits come from 16-bit limbs combined in base 10000,
// and the divisions by 10000 and by 10 are multiply-and-shift.

#include "efi_stub/format.h"

#include <limits.h>
#include <string.h>

#include "efi_stub/efi/efi.h"

namespace {

enum : uint32_t {
    f_zero = 0x01,     // '0': fill numbers with zeros up to the width
    f_left = 0x02,     // '-': pad on the right
    f_plus = 0x04,     // '+'
    f_space = 0x08,    // ' '
    f_alt = 0x10,      // '#'
    f_signed = 0x20,   // d, i
    f_lower = 0x40,    // x, p
};

enum length_qualifier { q_none, q_h, q_hh, q_l, q_ll };

constexpr uint32_t no_budget = 0x7FFFFFFF;

// Where the output goes.  pos counts every byte produced, stored or not.
struct output {
    char *buf;
    size_t size;
    uint32_t pos;
};

void put_byte(output *o, char c)
{
    if (o->pos < o->size)
        o->buf[o->pos] = c;
    o->pos++;
}

void put_repeat(output *o, char c, int count)
{
    while (count-- > 0)
        put_byte(o, c);
}

// A multi-byte character is stored only when room for the terminating NUL
// remains after it; otherwise a 0 stands at its first position, so that a
// cut never leaves part of a character.  The position advances regardless.
void put_multibyte(output *o, const char *bytes, uint32_t n)
{
    if (o->pos < o->size && o->size - o->pos > n) {
        for (uint32_t i = 0; i < n; i++)
            o->buf[o->pos + i] = bytes[i];
    } else if (o->pos < o->size) {
        o->buf[o->pos] = 0;
    }
    o->pos += n;
}

bool is_high_surrogate(uint32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool is_low_surrogate(uint32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

uint32_t utf8_length(uint32_t u) { return u < 0x80 ? 1 : u < 0x800 ? 2 : 3; }

// Walks the units of s that fit in budget bytes of UTF-8; returns one past
// the last unit taken and the byte count through *len.  The unit after a
// high surrogate is looked at only when the surrogate alone would not use
// up the budget exactly.
const efi_char16 *utf16_measure(const efi_char16 *s, uint32_t budget, uint32_t *len)
{
    uint32_t n = 0;
    while (n < budget && *s != 0) {
        uint32_t need = utf8_length(*s);
        if (need > budget - n)
            break;
        if (is_high_surrogate(*s)) {
            if (n + 3 == budget)
                break;
            if (is_low_surrogate(s[1])) {
                need = 4;
                s++;
            }
        }
        n += need;
        s++;
    }
    *len = n;
    return s;
}

// Converts the units measured above: pairs become one 4-byte character,
// every lone surrogate U+FFFD.
void utf16_convert(output *o, const efi_char16 *s, const efi_char16 *end)
{
    while (s < end) {
        uint32_t cp = *s++;
        if (is_high_surrogate(cp) && s < end && is_low_surrogate(*s))
            cp = 0x10000 + ((cp - 0xD800) << 10) + (*s++ - 0xDC00u);
        else if (cp >= 0xD800 && cp <= 0xDFFF)
            cp = 0xFFFD;
        char b[4];
        uint32_t n;
        if (cp < 0x80) {
            put_byte(o, (char)cp);
            continue;
        } else if (cp < 0x800) {
            b[0] = (char)(0xC0 | (cp >> 6));
            n = 2;
        } else if (cp < 0x10000) {
            b[0] = (char)(0xE0 | (cp >> 12));
            b[1] = (char)(0x80 | ((cp >> 6) & 0x3F));
            n = 3;
        } else {
            b[0] = (char)(0xF0 | (cp >> 18));
            b[1] = (char)(0x80 | ((cp >> 12) & 0x3F));
            b[2] = (char)(0x80 | ((cp >> 6) & 0x3F));
            n = 4;
        }
        b[n - 1] = (char)(0x80 | (cp & 0x3F));
        put_multibyte(o, b, n);
    }
}

// Strings and characters are padded with spaces only, never zeros.
void pad_field(output *o, uint32_t flags, int width, uint32_t len, bool after)
{
    if (((flags & f_left) != 0) == after && (uint32_t)width > len)
        put_repeat(o, ' ', (int)((uint32_t)width - len));
}

void put_utf16(output *o, const efi_char16 *s, uint32_t budget, uint32_t flags, int width)
{
    uint32_t len;
    const efi_char16 *end = utf16_measure(s, budget, &len);
    pad_field(o, flags, width, len, false);
    utf16_convert(o, s, end);
    pad_field(o, flags, width, len, true);
}

void put_bytes(output *o, const char *s, int precision, uint32_t flags, int width)
{
    uint32_t len = strnlen(s, precision < 0 ? no_budget : (uint32_t)precision);
    pad_field(o, flags, width, len, false);
    for (uint32_t i = 0; i < len; i++)
        put_byte(o, s[i]);
    pad_field(o, flags, width, len, true);
}

// The twenty decimal digits of v != 0, lowest group of four first, from
// the limbs d0..d3 of v and the base-10000 digits of 2^16, 2^32 and 2^48.
// Returns the first digit after the leading zeros.
char *decimal_digits(char *end, uint64_t v)
{
    uint32_t d0 = (uint32_t)v & 0xFFFF;
    uint32_t d1 = (uint32_t)v >> 16;
    uint32_t d2 = (uint32_t)(v >> 32) & 0xFFFF;
    uint32_t d3 = (uint32_t)(v >> 48);
    uint32_t c = write_dec4_mod(end, d0 + 5536 * d1 + 7296 * d2 + 656 * d3);
    c = write_dec4_mod(end - 4, 6 * d1 + 9496 * d2 + 7671 * d3 + c);
    c = write_dec4_mod(end - 8, 42 * d2 + 4749 * d3 + c);
    c = write_dec4_mod(end - 12, 281 * d3 + c);
    write_dec4(end - 16, c);
    char *p = end - 20;
    while (*p == '0')
        p++;
    return p;
}

// The digits of v in base 8, 10 or 16 before end; none for 0.
char *number_digits(char *end, uint64_t v, uint32_t base, char lower)
{
    static const char digit_table[] = "0123456789ABCDEF";
    if (v == 0)
        return end;
    if (base == 10)
        return decimal_digits(end, v);
    uint32_t shift = base == 16 ? 4 : 3;
    while (v != 0) {
        *--end = (char)(digit_table[(uint32_t)v & (base - 1)] | lower);
        v >>= shift;
    }
    return end;
}

void put_number(output *o, uint64_t v, uint32_t flags, uint32_t base, int width, int precision)
{
    char scratch[22];   // the octal digits of a 64-bit value
    char *end = scratch + sizeof scratch;
    char lower = (flags & f_lower) ? 0x20 : 0;

    char sign = 0;
    if (flags & f_signed) {
        if ((int64_t)v < 0) {
            v = 0 - v;
            sign = '-';
        } else if (flags & f_plus) {
            sign = '+';
        } else if (flags & f_space) {
            sign = ' ';
        }
    }
    if (sign)
        width--;

    char *digits = number_digits(end, v, base, lower);
    int ndigits = (int)(end - digits);
    int p = precision < 0 ? 1 : precision;
    if (p < ndigits)
        p = ndigits;

    bool prefix = false;
    if (flags & f_alt) {
        if (base == 8 && p == ndigits) {
            p++;   // exactly one leading zero
        } else if (base == 16 && p > 0) {
            prefix = true;
            width -= 2;
        }
    }
    if (width < 0)
        width = 0;
    if ((flags & f_zero) && width > p)
        p = width;

    if (!(flags & f_left))
        put_repeat(o, ' ', width - p);
    if (sign)
        put_byte(o, sign);
    if (prefix) {
        put_byte(o, '0');
        put_byte(o, (char)('X' | lower));
    }
    put_repeat(o, '0', p - ndigits);
    while (digits < end)
        put_byte(o, *digits++);
    if (flags & f_left)
        put_repeat(o, ' ', width - p);
}

uint32_t flag_of(char c)
{
    switch (c) {
    case '-': return f_left;
    case '+': return f_plus;
    case ' ': return f_space;
    case '#': return f_alt;
    case '0': return f_zero;
    default: return 0;
    }
}

// The integer argument of d i u o x X, by qualifier, as 64 bits.
uint64_t integer_arg(va_list *ap, length_qualifier qual, bool is_signed)
{
    if (qual == q_ll)
        return is_signed ? (uint64_t)va_arg(*ap, long long) : va_arg(*ap, unsigned long long);
    int x = va_arg(*ap, int);
    switch (qual) {
    case q_h:
        return is_signed ? (uint64_t)(int64_t)(int16_t)x : (uint16_t)x;
    case q_hh:
        return is_signed ? (uint64_t)(int64_t)(int8_t)x : (uint8_t)x;
    default:
        return is_signed ? (uint64_t)(int64_t)x : (uint32_t)x;
    }
}

}  // namespace

extern "C" {

void write_dec4(char *end, uint32_t x)
{
    for (int i = 0; i < 3; i++) {
        uint32_t q = (x * 0xCCD) >> 15;   // x / 10, exact below 16389
        *--end = (char)('0' + (x - 10 * q));
        x = q;
    }
    *--end = (char)('0' + x);
}

uint32_t write_dec4_mod(char *end, uint32_t x)
{
    uint32_t q = (uint32_t)(((uint64_t)x * 0x346DC5D7u) >> 43);   // x / 10000
    write_dec4(end, x - 10000 * q);
    return q;
}

int read_width_arg(const char **cursor, va_list *args)
{
    const char *p = *cursor;
    if (*p == '*') {
        *cursor = p + 1;
        return va_arg(*args, int);
    }
    uint32_t v = 0;
    while (*p >= '0' && *p <= '9')
        v = v * 10 + (uint32_t)(*p++ - '0');
    *cursor = p;
    return (int)v;
}

int stub_vsnprintf(char *buf, size_t size, const char *fmt, va_list args)
{
    output o = {buf, size, 0};
    va_list ap;
    va_copy(ap, args);

    for (;;) {
        char c = *fmt++;
        if (c == 0)
            break;
        if (c != '%') {
            put_byte(&o, c);
            continue;
        }
        if (*fmt == '%') {
            put_byte(&o, '%');
            fmt++;
            continue;
        }

        uint32_t flags = 0;
        while (uint32_t f = flag_of(*fmt)) {
            flags |= f;
            fmt++;
        }

        int width = read_width_arg(&fmt, &ap);
        if (width < 0) {
            flags |= f_left;
            width = width == INT_MIN ? INT_MAX : -width;
        }
        if (flags & f_left)
            flags &= ~f_zero;

        int precision = -1;   // none
        if (*fmt == '.') {
            fmt++;
            precision = read_width_arg(&fmt, &ap);
            if (precision >= 0)
                flags &= ~f_zero;
            else
                precision = -1;
        }

        length_qualifier qual = q_none;
        if (*fmt == 'h' || *fmt == 'l') {
            bool doubled = fmt[1] == fmt[0];
            qual = *fmt == 'h' ? (doubled ? q_hh : q_h) : (doubled ? q_ll : q_l);
            fmt += doubled ? 2 : 1;
        }

        uint32_t base = 10;
        switch (*fmt++) {
        case 'c':
            if (qual == q_l) {
                efi_char16 unit[2] = {(efi_char16)va_arg(ap, int), 0};
                put_utf16(&o, unit, no_budget, flags, width);
            } else {
                char byte = (char)va_arg(ap, int);
                pad_field(&o, flags, width, 1, false);
                put_byte(&o, byte);
                pad_field(&o, flags, width, 1, true);
            }
            continue;
        case 's': {
            const char *s;
            if (qual == q_l) {
                const efi_char16 *ws = va_arg(ap, const efi_char16 *);
                if (ws) {
                    put_utf16(&o, ws, precision < 0 ? no_budget : (uint32_t)precision, flags, width);
                    continue;
                }
                s = nullptr;
            } else {
                s = va_arg(ap, const char *);
            }
            if (!s)
                s = precision < 0 || precision >= 6 ? "(null)" : "";
            put_bytes(&o, s, precision, flags, width);
            continue;
        }
        case 'p':
            if (precision < 0)
                precision = 8;   // keeps a '0' flag
            put_number(&o, (uint32_t)(uintptr_t)va_arg(ap, void *), flags | f_lower, 16, width,
                       precision);
            continue;
        case 'd':
        case 'i':
            flags |= f_signed;
            break;
        case 'u':
            break;
        case 'o':
            base = 8;
            break;
        case 'x':
            flags |= f_lower;
            base = 16;
            break;
        case 'X':
            base = 16;
            break;
        default:
            goto end;   // unrecognised: the output ends here
        }
        put_number(&o, integer_arg(&ap, qual, flags & f_signed), flags, base, width, precision);
    }
end:
    va_end(ap);
    if (size != 0)
        buf[o.pos < size ? o.pos : size - 1] = 0;
    return (int)o.pos;
}

int stub_snprintf(char *buf, size_t size, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int n = stub_vsnprintf(buf, size, fmt, ap);
    va_end(ap);
    return n;
}

}
