// EFI_RNG_PROTOCOL: random numbers from the firmware.
#ifndef EFI_STUB_EFI_RNG_H
#define EFI_STUB_EFI_RNG_H

#include "efi_stub/efi/system_table.h"

// {3152BCA5-EADE-433D-862E-C01CDC291F44}
constexpr efi_guid EFI_RNG_PROTOCOL_GUID = {
    0x3152bca5, 0xeade, 0x433d, {0x86, 0x2e, 0xc0, 0x1c, 0xdc, 0x29, 0x1f, 0x44}};
// The raw entropy source, not conditioned: {E43176D7-B6E8-4827-B784-7FFDC4B68561}
constexpr efi_guid EFI_RNG_ALGORITHM_RAW = {
    0xe43176d7, 0xb6e8, 0x4827, {0xb7, 0x84, 0x7f, 0xfd, 0xc4, 0xb6, 0x85, 0x61}};

struct EFI_RNG_PROTOCOL {
    efi_opaque_service GetInfo;
    // value_length bytes into value, from the algorithm named (NULL: the
    // protocol's default).  EFI_UNSUPPORTED when that algorithm is not
    // offered.
    efi_status (*GetRNG)(EFI_RNG_PROTOCOL *self, const efi_guid *algorithm, efi_uintn value_length,
                         uint8_t *value);
};
static_assert(sizeof(EFI_RNG_PROTOCOL) == 8);
static_assert(offsetof(EFI_RNG_PROTOCOL, GetRNG) == 4);

#endif
