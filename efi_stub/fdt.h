// The device tree handed to the kernel: a copy of the source tree (a
// "dtb=" file or the firmware's table) or a new empty one, in 2 MiB of
// pages below 4 GiB, without memory reservations, with a /chosen node that
// carries the command line, the initial RAM disk, the system table and
// placeholders for the final memory map.
#ifndef EFI_STUB_FDT_H
#define EFI_STUB_FDT_H

#include "efi_stub/efi/efi.h"

extern "C" {
// The firmware's device-tree configuration table with *fdt_size set to its
// total size, or NULL (with an error line when its header is unsound; the
// size is then untouched).
void *get_firmware_fdt(uint32_t *fdt_size);

// Builds the kernel's tree from the source at fdt_addr (0: an empty tree;
// fdt_size 0: no size known), storing its address in *new_fdt as soon as
// its pages are allocated, then leaves boot services and settles the
// virtual address map.  EFI_SUCCESS with boot services gone; any other
// status with the new tree released again (and boot services still there,
// or their exit failed).
efi_status prepare_fdt_and_exit(efi_handle image, uint32_t *new_fdt, uint64_t initrd_addr,
                                uint64_t initrd_size, const char *cmdline, uint32_t fdt_addr,
                                uint32_t fdt_size);
}

#endif
