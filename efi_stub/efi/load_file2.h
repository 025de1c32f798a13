// EFI_LOAD_FILE2_PROTOCOL: a file that an earlier boot agent offers on a
// device path (the stub's initial RAM disk).
#ifndef EFI_STUB_EFI_LOAD_FILE2_H
#define EFI_STUB_EFI_LOAD_FILE2_H

#include "efi_stub/efi/device_path.h"

// {4006C0C1-FCB3-403E-996D-4A6C8724E06D}
constexpr efi_guid EFI_LOAD_FILE2_PROTOCOL_GUID = {
    0x4006c0c1, 0xfcb3, 0x403e, {0x99, 0x6d, 0x4a, 0x6c, 0x87, 0x24, 0xe0, 0x6d}};

struct EFI_LOAD_FILE2_PROTOCOL {
    // With no buffer, or one smaller than the file: EFI_BUFFER_TOO_SMALL and
    // *buffer_size = the file's size.  Otherwise the file is read into the
    // buffer and *buffer_size = the bytes transferred.  boot_policy must be
    // FALSE for this protocol.
    efi_status (*LoadFile)(EFI_LOAD_FILE2_PROTOCOL *self, EFI_DEVICE_PATH_PROTOCOL *file_path,
                           bool boot_policy, efi_uintn *buffer_size, void *buffer);
};
static_assert(sizeof(EFI_LOAD_FILE2_PROTOCOL) == 4);

#endif
