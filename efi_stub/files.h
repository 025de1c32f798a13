// Files named on the command line, read from the volume the image was
// loaded from.
#ifndef EFI_STUB_FILES_H
#define EFI_STUB_FILES_H

#include "efi_stub/efi/file.h"
#include "efi_stub/efi/loaded_image.h"

// The longest file name taken from the options, in UTF-16 units (the
// buffer holds one more, for the NUL).
constexpr uint32_t file_name_max_units = 255;

// What GetInfo fills: the fixed part of the file information and room for
// a name of 256 units in the place of its FileName.
struct file_info_buffer {
    EFI_FILE_INFO info;
    efi_char16 name[file_name_max_units + 1];
};
static_assert(sizeof(file_info_buffer) == 592);

extern "C" {
// Finds every occurrence of the UTF-16 prefix (prefix_bytes bytes) in the
// raw load options, opens each file it names on the image's volume and
// reads them all, in order and without gaps, into one block of whole
// EfiLoaderData pages at or below soft_limit, else hard_limit.  On success
// *addr_out and *size_out receive the block and the bytes read (both 0
// when no file was named, or only empty ones); on failure the block is
// already released, the volume and every file are closed and the
// out-variables are untouched.
efi_status load_option_files(const EFI_LOADED_IMAGE_PROTOCOL *image, const efi_char16 *prefix,
                             uint32_t prefix_bytes, uint32_t soft_limit, uint32_t hard_limit,
                             uint32_t *addr_out, uint32_t *size_out);
}

#endif
