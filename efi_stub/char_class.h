// Latin-1 character classes of the stub's text parsers.  Bytes are always
// taken as unsigned; only two masks are tested: the blank (space bit) and
// digit-or-hex-letter.
#ifndef EFI_STUB_CHAR_CLASS_H
#define EFI_STUB_CHAR_CLASS_H

#include <stdint.h>

enum char_class : uint8_t {
    cc_upper = 0x01,
    cc_lower = 0x02,
    cc_digit = 0x04,
    cc_control = 0x08,
    cc_punct = 0x10,
    cc_space = 0x20,      // TAB, LF, VT, FF, CR, space, no-break space
    cc_hex_letter = 0x40,
    cc_hard_space = 0x80, // space, no-break space
};

extern "C" const uint8_t char_class_table[256];

inline bool is_blank(uint8_t c) { return (char_class_table[c] & cc_space) != 0; }
inline bool is_hex_digit(uint8_t c) { return (char_class_table[c] & (cc_digit | cc_hex_letter)) != 0; }

#endif
