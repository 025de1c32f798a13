// UEFI variables: the global vendor GUID and the attribute bits.
#ifndef EFI_STUB_EFI_VARIABLE_H
#define EFI_STUB_EFI_VARIABLE_H

#include "efi_stub/efi/efi.h"

// {8BE4DF61-93CA-11D2-AA0D-00E098032B8C}: the vendor of the variables the
// UEFI specification defines ("SecureBoot", "SetupMode", ...).
constexpr efi_guid EFI_GLOBAL_VARIABLE = {
    0x8be4df61, 0x93ca, 0x11d2, {0xaa, 0x0d, 0x00, 0xe0, 0x98, 0x03, 0x2b, 0x8c}};

constexpr uint32_t EFI_VARIABLE_NON_VOLATILE = 0x00000001;
constexpr uint32_t EFI_VARIABLE_BOOTSERVICE_ACCESS = 0x00000002;
constexpr uint32_t EFI_VARIABLE_RUNTIME_ACCESS = 0x00000004;

#endif
