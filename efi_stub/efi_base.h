// Base types of the UEFI ABI on 32-bit ARM, as this stub uses them.
#ifndef EFI_STUB_EFI_BASE_H
#define EFI_STUB_EFI_BASE_H

#include <stddef.h>
#include <stdint.h>

typedef uint32_t efi_status;   // UINTN: errors have the top bit set
typedef uint32_t efi_uintn;
typedef void *efi_handle;
typedef void *efi_event;

struct efi_guid {
    uint32_t data1;
    uint16_t data2;
    uint16_t data3;
    uint8_t data4[8];
};
static_assert(sizeof(efi_guid) == 16);

#endif
