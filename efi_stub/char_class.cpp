// The Latin-1 class table, computed at compile time and kept in read-only
// data.

#include "efi_stub/char_class.h"

namespace {

struct class_table {
    uint8_t c[256];
};

constexpr uint8_t class_of(unsigned b)
{
    if (b <= 0x1f)
        return cc_control | ((b >= 0x09 && b <= 0x0d) ? cc_space : 0);
    if (b == 0x20 || b == 0xa0)
        return cc_space | cc_hard_space;
    if (b >= '0' && b <= '9')
        return cc_digit;
    if (b >= 'A' && b <= 'Z')
        return cc_upper | (b <= 'F' ? cc_hex_letter : 0);
    if (b >= 'a' && b <= 'z')
        return cc_lower | (b <= 'f' ? cc_hex_letter : 0);
    if (b == 0x7f)
        return cc_control;
    if (b < 0x7f)
        return cc_punct;   // 0x21-0x2f, 0x3a-0x40, 0x5b-0x60, 0x7b-0x7e
    if (b <= 0x9f)
        return 0;
    if (b <= 0xbf || b == 0xd7 || b == 0xf7)
        return cc_punct;   // 0xa1-0xbf, multiplication and division signs
    if (b <= 0xde)
        return cc_upper;   // 0xc0-0xd6, 0xd8-0xde
    return cc_lower;       // 0xdf-0xf6, 0xf8-0xff
}

constexpr class_table make_table()
{
    class_table t{};
    for (unsigned b = 0; b < 256; b++)
        t.c[b] = class_of(b);
    return t;
}

constexpr class_table table = make_table();

static_assert(table.c[0x09] == 0x28 && table.c[0x0d] == 0x28);
static_assert(table.c[0x20] == 0xa0 && table.c[0xa0] == 0xa0);
static_assert(table.c['A'] == 0x41 && table.c['f'] == 0x42 && table.c['G'] == 0x01);
static_assert(table.c[0x85] == 0 && table.c[0xd7] == 0x10 && table.c[0xdf] == 0x02);

}  // namespace

extern "C" {
// Laid out as the constant above; an array so that C-style users can index it.
const uint8_t char_class_table[256] = {
#define ROW(i) table.c[i], table.c[i + 1], table.c[i + 2], table.c[i + 3], \
               table.c[i + 4], table.c[i + 5], table.c[i + 6], table.c[i + 7]
    ROW(0x00), ROW(0x08), ROW(0x10), ROW(0x18), ROW(0x20), ROW(0x28), ROW(0x30), ROW(0x38),
    ROW(0x40), ROW(0x48), ROW(0x50), ROW(0x58), ROW(0x60), ROW(0x68), ROW(0x70), ROW(0x78),
    ROW(0x80), ROW(0x88), ROW(0x90), ROW(0x98), ROW(0xa0), ROW(0xa8), ROW(0xb0), ROW(0xb8),
    ROW(0xc0), ROW(0xc8), ROW(0xd0), ROW(0xd8), ROW(0xe0), ROW(0xe8), ROW(0xf0), ROW(0xf8),
#undef ROW
};
}
