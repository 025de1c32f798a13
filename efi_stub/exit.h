// The exit from boot services: the final memory map read, a callback that
// writes it into the kernel's device tree and gives the runtime regions
// their virtual addresses, ExitBootServices with exactly one retry, then
// the firmware's switch to the virtual address map.
#ifndef EFI_STUB_EXIT_H
#define EFI_STUB_EXIT_H

#include "efi_stub/memory.h"

// What exit_boot_callback works on.  The runtime map is an array of copies
// of the final map's runtime descriptors, each of the firmware's descriptor
// size, in the order of the final map; it is rebuilt from its start on
// every run of the callback.
struct exit_boot_context {
    EFI_MEMORY_DESCRIPTOR *runtime_map;
    uint32_t *runtime_count;      // descriptors in runtime_map
    void *new_fdt;                // packed, with the /chosen placeholders
    uint32_t runtime_capacity;    // bytes the runtime map's buffer holds
};

// Runs between the read of the map and the ExitBootServices that uses its
// key: it must not change the memory map (no allocation, no firmware call).
typedef efi_status (*exit_boot_callback_fn)(const memory_map_request *req, void *context);

extern "C" {
// Shuts PCI bus mastering down when asked to, reads the final map through
// req, runs the callback and calls ExitBootServices; when that answers
// EFI_INVALID_PARAMETER (the map changed), reads the map once more into the
// same buffer, runs the callback again and calls ExitBootServices a second
// and last time.  Returns EFI_SUCCESS once boot services are gone, else the
// status of the step that failed, with the map's buffer given back.  From
// the first ExitBootServices on the console stays silent.
efi_status leave_boot_services(efi_handle image, const memory_map_request *req, void *context,
                               exit_boot_callback_fn callback);

// The exit callback (context: an exit_boot_context): builds the runtime map
// from the map just read and writes the map's address, size, descriptor
// size and version into /chosen in place.  EFI_SUCCESS or EFI_LOAD_ERROR.
efi_status exit_boot_callback(const memory_map_request *req, void *context);

// Gives every runtime descriptor of the map its virtual address (its
// physical one with novamap or a flat mapping, else packed upward from
// runtime_virt_base) and, unless novamap, copies it to the runtime map.
// The count starts again from 0.  False when the runtime descriptors would
// not fit into capacity bytes: nothing is written past them.
bool build_runtime_map(EFI_MEMORY_DESCRIPTOR *map, uint32_t map_size, uint32_t desc_size,
                       EFI_MEMORY_DESCRIPTOR *runtime_map, uint32_t capacity, uint32_t *count);

// The last step under the firmware: leaves boot services with
// exit_boot_callback (req's map field names the final map's buffer), then,
// unless novamap, hands the runtime map to SetVirtualAddressMap; when that
// fails the final map's runtime regions get virtual address 0.  EFI_SUCCESS
// once boot services are gone, else leave_boot_services' status.
efi_status exit_and_set_virtual_map(efi_handle image, const memory_map_request *req,
                                    EFI_MEMORY_DESCRIPTOR *runtime_map, uint32_t runtime_capacity,
                                    void *new_fdt);
}

#endif
