// The processor check at the entry and the processor-state table the
// kernel reads: the program status and system control registers at entry
// and after the exit from boot services.
#ifndef EFI_STUB_CPU_H
#define EFI_STUB_CPU_H

#include "efi_stub/efi/efi.h"

// The table published under tovak_cpu_state_guid: 16 bytes of
// EfiLoaderData pool.  The control values are HSCTLR when the CPSR at that
// moment is in HYP mode, else SCTLR.  The two after-exit fields hold
// whatever the pool held until record_cpu_state_after_exit writes them.
struct cpu_state_record {
    uint32_t cpsr_at_entry;
    uint32_t sctlr_at_entry;
    uint32_t cpsr_after_exit;
    uint32_t sctlr_after_exit;
};
static_assert(sizeof(cpu_state_record) == 16);

constexpr uint32_t cpsr_mode_mask = 0x1f;
constexpr uint32_t cpsr_mode_hyp = 0x1a;
constexpr uint32_t sctlr_mmu_enable = 1u << 0;
constexpr uint32_t id_mmfr0_vmsa_mask = 0xf;

extern "C" {
// Reports the mode and the MMU, publishes the table with the state at
// entry, and refuses a processor without the Large Physical Address
// Extension.  EFI_SUCCESS with the table installed; the status of a failed
// AllocatePool or InstallConfigurationTable; EFI_UNSUPPORTED without LPAE.
// On every failure nothing stays allocated or installed.
efi_status check_cpu_support(void);

// Fills the after-exit half of the table.  Calls no firmware service and
// prints nothing; only after check_cpu_support has succeeded.
void record_cpu_state_after_exit(void);

// The processor's registers (efi_stub/cpu_regs.S).  HSCTLR exists only in
// HYP mode: read it only when the CPSR's mode says HYP.
uint32_t read_cpsr(void);
uint32_t read_sctlr(void);
uint32_t read_hsctlr(void);
uint32_t read_id_mmfr0(void);
}

#endif
