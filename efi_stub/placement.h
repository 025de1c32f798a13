// Where the kernel goes: its 32 MiB reservation and its destination.
#ifndef EFI_STUB_PLACEMENT_H
#define EFI_STUB_PLACEMENT_H

#include "efi_stub/efi/efi.h"

// The reservation starts 0x3000 above a 2 MiB-aligned base and the kernel
// is decompressed to base + 0x8000; the loader's translation table, when it
// builds one, takes the 16 KiB below the destination.
constexpr uint32_t kernel_reserve_offset = 0x3000;
constexpr uint32_t kernel_reserve_size = 0x2000000;
constexpr uint32_t kernel_image_offset = 0x8000;

extern "C" {
// Reserves the kernel's memory in the first free 34 MiB of the memory map
// and fixes its destination.  On success: *image_addr = base + 0x8000,
// *image_size = 0 (the reservation owns the memory), *reserve_addr =
// base + 0x3000, *reserve_size = 32 MiB.  A kernel whose decompressed image
// and BSS would pass the reservation's end is refused with EFI_LOAD_ERROR
// before anything is allocated; a failed search returns its status.  On
// failure no output is written and nothing stays allocated.
efi_status place_kernel_image(uint32_t *image_addr, uint32_t *image_size, uint32_t *reserve_addr,
                              uint32_t *reserve_size);

// 1 when stub_options.opt_nosoftreserve is 0, 0 when it is 1: the option
// byte with its lowest bit inverted.  Nothing in the boot flow asks.
int soft_reserve_allowed(void);
}

#endif
