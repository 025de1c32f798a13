// Definitions of the stub's initialised variables.  Each has a section of
// its own so that the linker script lays them out in their fixed order, and
// all are in .data (not .bss) even when their value is zero: the loaded
// image is their only initialisation.

#include "efi_stub/state.h"

#define STUB_DATA(name) __attribute__((section(".data." #name), used))

extern "C" {

STUB_DATA(runtime_virt_base) uint64_t runtime_virt_base = 0x20000000;
STUB_DATA(system_table) EFI_SYSTEM_TABLE *system_table = nullptr;
STUB_DATA(flat_runtime_mapping) uint8_t flat_runtime_mapping = 0;
STUB_DATA(efifb_request) efifb_request_state efifb_request = {};

// {EF79E4AA-3C3D-4989-B902-07A943E550D2}
STUB_DATA(cpu_state_guid) const efi_guid tovak_cpu_state_guid = {
    0xef79e4aa, 0x3c3d, 0x4989, {0xb9, 0x02, 0x07, 0xa9, 0x43, 0xe5, 0x50, 0xd2}};
// {E03FC20A-85DC-406E-B90E-4AB502371D95}
STUB_DATA(screen_info_guid) const efi_guid tovak_screen_info_guid = {
    0xe03fc20a, 0x85dc, 0x406e, {0xb9, 0x0e, 0x4a, 0xb5, 0x02, 0x37, 0x1d, 0x95}};

STUB_DATA(cpu_entry_state) void *cpu_entry_state = nullptr;

STUB_DATA(stub_options) stub_option_state stub_options = {
    .log_threshold = 7,
    .opt_nokaslr = 1,
    .opt_nosoftreserve = 0,
    .opt_noinitrd = 0,
    .opt_nochunk = 0,
    .opt_novamap = 0,
    .opt_disable_pci_dma = 0,
};

STUB_DATA(exit_boot_services_tried) uint8_t exit_boot_services_tried = 0;

}
