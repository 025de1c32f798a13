// The processor check and the processor-state table.

#include "efi_stub/cpu.h"

#include "efi_stub/console.h"
#include "efi_stub/state.h"

namespace {

// VMSA support values of ID_MMFR0 that include the Large Physical Address
// Extension, which the kernel is built for.
constexpr uint32_t vmsa_lpae_first = 5;
constexpr uint32_t vmsa_lpae_last = 7;

bool in_hyp(uint32_t cpsr) { return (cpsr & cpsr_mode_mask) == cpsr_mode_hyp; }

// HSCTLR in HYP mode (SCTLR is the guest's there), SCTLR elsewhere.
uint32_t control_register(uint32_t cpsr) { return in_hyp(cpsr) ? read_hsctlr() : read_sctlr(); }

cpu_state_record *cpu_state() { return static_cast<cpu_state_record *>(cpu_entry_state); }

// Frees a record that is not (or no longer) published; nothing reaches it
// any more.
void drop_record()
{
    system_table->BootServices->FreePool(cpu_entry_state);
    cpu_entry_state = nullptr;
}

}  // namespace

extern "C" {

efi_status check_cpu_support(void)
{
    EFI_BOOT_SERVICES *bs = system_table->BootServices;
    uint32_t cpsr = read_cpsr();
    uint32_t control = control_register(cpsr);

    stub_info("Entering in %s mode with MMU %sabled\n", in_hyp(cpsr) ? "HYP" : "SVC",
              (control & sctlr_mmu_enable) ? "en" : "dis");

    void *record;
    efi_status status = bs->AllocatePool(EfiLoaderData, sizeof(cpu_state_record), &record);
    if (status != EFI_SUCCESS) {
        stub_error("allocate_pool() failed\n");
        return status;
    }
    cpu_entry_state = record;
    cpu_state()->cpsr_at_entry = cpsr;
    cpu_state()->sctlr_at_entry = control;

    status = bs->InstallConfigurationTable(&tovak_cpu_state_guid, record);
    if (status != EFI_SUCCESS) {
        stub_error("install_configuration_table() failed\n");
        drop_record();
        return status;
    }

    uint32_t vmsa = read_id_mmfr0() & id_mmfr0_vmsa_mask;
    if (vmsa < vmsa_lpae_first || vmsa > vmsa_lpae_last) {
        stub_error("This LPAE kernel is not supported by your CPU\n");
        bs->InstallConfigurationTable(&tovak_cpu_state_guid, nullptr);   // its status changes nothing
        drop_record();
        return EFI_UNSUPPORTED;
    }
    return EFI_SUCCESS;
}

void record_cpu_state_after_exit(void)
{
    uint32_t cpsr = read_cpsr();
    cpu_state()->cpsr_after_exit = cpsr;
    cpu_state()->sctlr_after_exit = control_register(cpsr);
}

}
