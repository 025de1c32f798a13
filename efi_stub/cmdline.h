// The kernel command line from the loaded image's load options.
#ifndef EFI_STUB_CMDLINE_H
#define EFI_STUB_CMDLINE_H

#include "efi_stub/efi/loaded_image.h"

// The longest command line kept, in bytes (its buffer holds one more).
constexpr uint32_t cmdline_max_bytes = 1023;

extern "C" {
// Converts the UTF-16 load options (LoadOptionsSize bytes, an odd last
// byte ignored, ending early at a NUL or LF) into a NUL-terminated UTF-8
// line in new EfiLoaderData pool, which the caller owns.  A text of 1024
// bytes or more is cut at its last unquoted blank (with an error message).
// *size_out receives the buffer's size (1 to 1024) on success; NULL when
// the pool allocation fails.
char *load_options_to_cmdline(const EFI_LOADED_IMAGE_PROTOCOL *image, uint32_t *size_out);

// Sees the raw load options before the file search; changes nothing.
void load_options_hook(const efi_char16 **options, uint32_t *size);
}

#endif
