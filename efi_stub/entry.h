// The PE/COFF entry point and what it publishes itself.
#ifndef EFI_STUB_ENTRY_H
#define EFI_STUB_ENTRY_H

#include "efi_stub/efi/system_table.h"

// The head of the memory-reservation table handed to the kernel: published
// empty (all zero), for the kernel to chain its own reservations to.
struct memreserve_record {
    uint32_t entry_count;
    uint32_t entries_used;
    efi_u64 next;
};
static_assert(sizeof(memreserve_record) == 16);

// {888EB0C6-8EDE-4FF5-A8F0-9AEE5CB977C2}
constexpr efi_guid tovak_memreserve_guid = {
    0x888eb0c6, 0x8ede, 0x4ff5, {0xa8, 0xf0, 0x9a, 0xee, 0x5c, 0xb9, 0x77, 0xc2}};

extern "C" {
// The image's entry: runs the whole UEFI boot and enters the loader; it
// returns to the firmware only when the boot fails, with the status.
efi_status stub_entry(efi_handle image, EFI_SYSTEM_TABLE *table);

// The loader's door for the stub (loader/entry.S): decompresses the kernel
// to dest and starts it with the device tree; never returns.
[[noreturn]] void efi_enter_decompressor(uint32_t dest, uint32_t fdt, uint32_t fdt_size);
}

#endif
