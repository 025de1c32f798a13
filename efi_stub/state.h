// The UEFI stub's shared state.  Each variable exists once, in the image's
// initialised data, so that its initial value holds from the moment the
// firmware loads the image: no code sets defaults.
#ifndef EFI_STUB_STATE_H
#define EFI_STUB_STATE_H

#include "efi_stub/efi/system_table.h"


// The option state written by the command-line parser.
struct stub_option_state {
    int32_t log_threshold;       // marked messages print below this level
    uint8_t opt_nokaslr;
    uint8_t opt_nosoftreserve;
    uint8_t opt_noinitrd;
    uint8_t opt_nochunk;
    uint8_t opt_novamap;
    uint8_t opt_disable_pci_dma;
};

// The graphics request parsed from "video=efifb:...".
enum efifb_kind : uint32_t {
    efifb_none = 0,
    efifb_mode_number = 1,
    efifb_resolution = 2,
    efifb_auto = 3,
    efifb_list = 4,
};

struct efifb_request_state {
    uint32_t kind;
    union {
        uint32_t mode;           // kind 1
        uint32_t width;          // kind 2
    };
    uint32_t height;
    int32_t format;              // 0 rgb, 1 bgr, -1 any
    uint8_t depth;               // 0 any
};
static_assert(sizeof(efifb_request_state) == 20);

extern "C" {
extern uint64_t runtime_virt_base;
extern EFI_SYSTEM_TABLE *system_table;
extern uint8_t flat_runtime_mapping;
extern efifb_request_state efifb_request;
extern const efi_guid tovak_cpu_state_guid;
extern const efi_guid tovak_screen_info_guid;
extern void *cpu_entry_state;
extern stub_option_state stub_options;
// Set just before the first ExitBootServices call: from then on UEFI allows
// only the memory services, even when the exit fails, so the console drops
// every message and nothing published is withdrawn any more.
extern uint8_t exit_boot_services_tried;
}

// The firmware's boot services, as the system table holds them.
inline EFI_BOOT_SERVICES *boot_services()
{
    return system_table->BootServices;
}

#endif
