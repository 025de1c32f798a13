// The firmware's properties tables: how it protects runtime memory, and
// which runtime services it still offers after the exit from boot services.
#ifndef EFI_STUB_EFI_PROPERTIES_H
#define EFI_STUB_EFI_PROPERTIES_H

#include "efi_stub/efi/efi.h"

// {880AACA3-4ADC-4A04-9079-B747340825E5}
constexpr efi_guid EFI_PROPERTIES_TABLE_GUID = {
    0x880aaca3, 0x4adc, 0x4a04, {0x90, 0x79, 0xb7, 0x47, 0x34, 0x08, 0x25, 0xe5}};
// {EB66918A-7EEF-402A-842E-931D21C38AE9}
constexpr efi_guid EFI_RT_PROPERTIES_TABLE_GUID = {
    0xeb66918a, 0x7eef, 0x402a, {0x84, 0x2e, 0x93, 0x1d, 0x21, 0xc3, 0x8a, 0xe9}};

struct EFI_PROPERTIES_TABLE {
    uint32_t Version;
    uint32_t Length;
    efi_u64 MemoryProtectionAttribute;
};
static_assert(sizeof(EFI_PROPERTIES_TABLE) == 16);

struct EFI_RT_PROPERTIES_TABLE {
    uint16_t Version;
    uint16_t Length;
    uint32_t RuntimeServicesSupported;
};
static_assert(sizeof(EFI_RT_PROPERTIES_TABLE) == 8);

constexpr uint32_t EFI_PROPERTIES_RUNTIME_MEMORY_PROTECTION_NON_EXECUTABLE_PE_DATA = 1u << 0;
constexpr uint32_t EFI_RT_SUPPORTED_SET_VIRTUAL_ADDRESS_MAP = 0x80;

#endif
