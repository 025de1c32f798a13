#include "support/stub_seams.h"

#include "support/fake_internal.h"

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
    if ((fake_cpu.cpsr & 0x1f) != 0x1a)
        fake_fault("HSCTLR read outside HYP mode (an undefined instruction there)");
    return fake_cpu.hsctlr;
}

uint32_t read_id_mmfr0(void) { return fake_cpu.id_mmfr0; }
}

void set_kernel_sizes(uint32_t image_bytes, uint32_t bss_bytes)
{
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
}
