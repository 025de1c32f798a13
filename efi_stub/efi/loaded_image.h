// EFI_LOADED_IMAGE_PROTOCOL.
#ifndef EFI_STUB_EFI_LOADED_IMAGE_H
#define EFI_STUB_EFI_LOADED_IMAGE_H

#include "efi_stub/efi/system_table.h"

// {5B1B31A1-9562-11D2-8E3F-00A0C969723B}
constexpr efi_guid EFI_LOADED_IMAGE_PROTOCOL_GUID = {
    0x5b1b31a1, 0x9562, 0x11d2, {0x8e, 0x3f, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b}};

struct EFI_LOADED_IMAGE_PROTOCOL {
    uint32_t Revision;
    efi_handle ParentHandle;
    EFI_SYSTEM_TABLE *SystemTable;
    efi_handle DeviceHandle;
    EFI_DEVICE_PATH_PROTOCOL *FilePath;
    void *Reserved;
    // Counts bytes, not characters: load_options_to_cmdline halves it, so 7 bytes give 3 units.
    uint32_t LoadOptionsSize;
    // When null, load_options_to_cmdline makes an empty line whatever the size says.
    void *LoadOptions;
    void *ImageBase;
    // ImageBase ends at 36; the 8-byte alignment of efi_u64 adds 4 bytes of padding, even on the
    // 32-bit host build.
    efi_u64 ImageSize;
    efi_memory_type ImageCodeType;
    efi_memory_type ImageDataType;
    efi_status (*Unload)(efi_handle image);
};
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, LoadOptionsSize) == 24);
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, LoadOptions) == 28);
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, ImageSize) == 40);
// Depends on both memory types staying 32 bits wide: 40 + 8 + 4 + 4.
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, Unload) == 56);

#endif
