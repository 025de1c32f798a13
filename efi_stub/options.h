// The command-line options the stub obeys, and the small text routines the
// option parsers stand on: the parameter splitter, the list-element test,
// blank skipping and the number readers.
#ifndef EFI_STUB_OPTIONS_H
#define EFI_STUB_OPTIONS_H

#include <stdint.h>

#include "efi_stub/efi/efi.h"

extern "C" {

// Sets stub_options from the NUL-terminated UTF-8 command line, left to
// right, so a later option overrides an earlier one.  Works on a pool copy
// of at most 1023 bytes (bytes past that are never looked at); the line
// itself is never changed.  Returns EFI_SUCCESS, or the status of the failed
// pool allocation, in which case nothing is applied.
efi_status parse_cmdline_options(const char *line);

// Splits the parameter at args (not a blank) in place: NULs end the
// parameter and its value, the double quotes that enclose a whole parameter
// or a whole value are dropped.  *value_out is NULL when there is no '='
// past the first byte.  Returns the next parameter, blanks skipped (possibly
// the terminating NUL).
char *split_next_param(char *args, char **param_out, char **value_out);

// 1 when an element of the comma-separated list equals word exactly, else 0.
// Elements are not trimmed, and an empty element never matches.
int option_list_contains(const char *list, const char *word);

// The first position at or after text whose byte is not a blank.
char *skip_blanks(const char *text);

// Reads an unsigned number: no sign, no leading blanks, wraps modulo 2^64.
// Base 0 takes 16 after "0x"/"0X" followed by a hex digit, 8 after a
// leading '0', else 10; base 16 skips a leading "0x"/"0X" whatever follows.
// *end_out (when given) receives the first byte not read.
uint64_t parse_unsigned(const char *text, const char **end_out, unsigned base);

// The number readers below are not used by the boot flow.

// An optional '-' then parse_unsigned; the low 32 bits, negated for the '-'.
int32_t parse_signed(const char *text, const char **end_out, unsigned base);

// Reads one integer (optional '-', any base) at *position_ptr.  Returns 0
// for a NULL position, an empty text or no digits (position unchanged);
// 2 when a ',' follows (the position moves past it); 3 when a '-' follows
// (the position stays on it); 1 otherwise (the position after the number).
int parse_int_item(const char **position_ptr, int32_t *value_out);

// Reads a comma-separated list of integers and ranges a-b into values[1]
// and on, with room for count - 1 of them; values[0] receives how many were
// read (count 0: nothing is stored but the number).  A range whose end lies
// below its start ends the list.  Returns where reading stopped.
const char *parse_int_list(const char *text, int32_t count, int32_t *values);

// parse_unsigned with base 0, then an optional suffix K, M, G, T, P or E
// (either case) that scales by 2^10 ... 2^60 and is consumed.
uint64_t parse_size_suffix(const char *text, const char **end_out);

}

#endif
