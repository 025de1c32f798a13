/*
 * Runs the stub's entry code on the host against registers and kernel sizes held in globals. The
 * door records its arguments, then jumps back into boots_into_decompressor. Register and size
 * values last until stub_seams_reset, so a test sets its own after that.
 */
#include "support/stub_seams.h"

#include <csetjmp>
#include <cstdlib>

#include "efi_stub/entry.h"
#include "support/fake_internal.h"

decompressor_call decompressor_entry;

static std::jmp_buf *door;

fake_cpu_registers fake_cpu;

// The image's own symbols (loader/payload.S, loader/image.ld), writable
// here so that a test can choose the kernel.
extern "C" {
uint8_t payload_size_trailer[4];
uint32_t image_extension_table[7] = {6, 0x5A534C4B, 0, 0, 0x8000, 0x10000, 0};

uint32_t read_cpsr(void) { return fake_cpu.cpsr; }

uint32_t read_sctlr(void)
{
    fake_cpu.sctlr_reads++;
    return fake_cpu.sctlr;
}

uint32_t read_hsctlr(void)
{
    fake_cpu.hsctlr_reads++;
    // The low five CPSR bits are the mode: the default 0x600001d3 gives 0x13 (SVC), not 0x1a
    // (HYP).
    if ((fake_cpu.cpsr & 0x1f) != 0x1a)
        fake_fault("HSCTLR read outside HYP mode (an undefined instruction there)");
    return fake_cpu.hsctlr;
}

uint32_t read_id_mmfr0(void) { return fake_cpu.id_mmfr0; }

void efi_enter_decompressor(uint32_t dest, uint32_t fdt, uint32_t fdt_size)
{
    decompressor_entry = {true, dest, fdt, fdt_size};
    if (door)
        std::longjmp(*door, 1);
    std::abort();   // the door outside boots_into_decompressor
}
}

bool boots_into_decompressor(void *image, EFI_SYSTEM_TABLE *table, efi_status *status)
{
    std::jmp_buf here;
    decompressor_entry = {};
    door = &here;
    // 0 on the direct call, 1 after the door's longjmp, which leaves *status unwritten.
    bool entered = setjmp(here) != 0;
    if (!entered)
        *status = stub_entry(image, table);
    // The jump buffer dies with this frame; a later door call must find null and abort.
    door = nullptr;
    return entered;
}

void set_kernel_sizes(uint32_t image_bytes, uint32_t bss_bytes)
{
    // Least significant byte first: 0x014942E4 becomes E4 42 49 01.
    for (int i = 0; i < 4; i++)
        payload_size_trailer[i] = (uint8_t)(image_bytes >> (8 * i));
    image_extension_table[3] = bss_bytes;
}

void stub_seams_reset()
{
    // A Cortex-A15 as firmware starts an application: SVC mode, the MMU
    // on, VMSAv7 with LPAE.
    fake_cpu = {};
    fake_cpu.cpsr = 0x600001d3;
    fake_cpu.sctlr = 0x30c50879;
    fake_cpu.hsctlr = 0x30c50838;
    fake_cpu.id_mmfr0 = 0x10201105;
    set_kernel_sizes(fake_kernel_image_bytes, fake_kernel_bss_bytes);
    decompressor_entry = {};
}
