// Host stand-ins for what the stub reads from the processor and from the
// image itself on the target: the registers of efi_stub/cpu_regs.S, and the
// kernel's decompressed size (the payload's size trailer) and BSS (the
// extension table); and for the loader's door, which on the host jumps
// back into the test.  A test sets them; every firmware start puts back the
// defaults: SVC mode with the MMU on, VMSA 5 (LPAE), and the kernel sizes
// of a real build.
#ifndef TESTS_HOST_STUB_SEAMS_H
#define TESTS_HOST_STUB_SEAMS_H

#include <cstdint>

#include "efi_stub/efi/system_table.h"

struct fake_cpu_registers {
    uint32_t cpsr;
    uint32_t sctlr;
    uint32_t hsctlr;     // reading it outside HYP mode is a firmware-visible fault
    uint32_t id_mmfr0;
    unsigned sctlr_reads;
    unsigned hsctlr_reads;
};

extern fake_cpu_registers fake_cpu;

constexpr uint32_t fake_kernel_image_bytes = 0x014942E4;
constexpr uint32_t fake_kernel_bss_bytes = 0x38F50;

// The size trailer and the extension table's BSS word as the image would
// carry them.
void set_kernel_sizes(uint32_t image_bytes, uint32_t bss_bytes);

void stub_seams_reset();

// The loader's door as the stub last called it.
struct decompressor_call {
    bool entered;
    uint32_t dest, fdt, fdt_size;
};
extern decompressor_call decompressor_entry;

// Runs stub_entry(image, table): true when the boot reached the loader's
// door (its arguments in decompressor_entry), false when the entry returned
// (its status in *status).
bool boots_into_decompressor(void *image, EFI_SYSTEM_TABLE *table, efi_status *status);

#endif
