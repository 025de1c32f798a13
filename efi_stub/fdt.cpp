// The kernel's device tree.

#include "efi_stub/fdt.h"

#include <string.h>

#include <libfdt.h>

#include "efi_stub/console.h"
#include "efi_stub/exit.h"
#include "efi_stub/memory.h"
#include "efi_stub/state.h"

namespace {

// {B1B621D5-F19C-41A5-830B-D9152C69AAE0}
constexpr efi_guid dtb_table_guid = {
    0xb1b621d5, 0xf19c, 0x41a5, {0x83, 0x0b, 0xd9, 0x15, 0x2c, 0x69, 0xaa, 0xe0}};

// The tree's buffer: fixed, the tree is never moved to a larger one.
constexpr uint32_t new_fdt_size = 0x200000;

// A size given by the source's loader that is short of what is needed.
bool truncated(uint32_t fdt_size, uint32_t need)
{
    return fdt_size != 0 && fdt_size < need;
}

// Copies the source into the new buffer, or creates an empty tree there
// with 2 address cells and 2 size cells at the root.
bool open_tree(void *fdt, uint32_t fdt_addr, uint32_t fdt_size)
{
    if (fdt_addr == 0) {
        if (fdt_create_empty_tree(fdt, new_fdt_size) != 0)
            return false;
        int root = fdt_path_offset(fdt, "/");
        uint8_t two[4];
        fdt32_st(two, 2);
        fdt_setprop(fdt, root, "#address-cells", two, sizeof two);
        fdt_setprop(fdt, root, "#size-cells", two, sizeof two);
        return true;
    }

    const void *src = reinterpret_cast<const void *>((uintptr_t)fdt_addr);
    // A file too short for a header is refused before it is read as one.
    if (truncated(fdt_size, sizeof(fdt_header))) {
        stub_error("Truncated device tree! foo!\n");
        return false;
    }
    if (fdt_check_header(src) != 0) {
        stub_error("Device Tree header not valid!\n");
        return false;
    }
    if (truncated(fdt_size, fdt_totalsize(src))) {
        stub_error("Truncated device tree! foo!\n");
        return false;
    }
    return fdt_open_into(src, fdt, new_fdt_size) == 0;
}

// Writes /chosen: "bootargs" (unless the command line is empty), the
// initial RAM disk (when there is one), the system table, and the memory
// map's placeholders, which already have the sizes of their final values
// so that the exit can fill them in place.
bool write_chosen(void *fdt, uint64_t initrd_addr, uint64_t initrd_size, const char *cmdline)
{
    int chosen = fdt_subnode_offset(fdt, 0, "chosen");
    if (chosen < 0)
        chosen = fdt_add_subnode(fdt, 0, "chosen");
    if (chosen < 0)
        return false;

    if (cmdline && cmdline[0] &&
        fdt_setprop(fdt, chosen, "bootargs", cmdline, (int)strlen(cmdline) + 1) != 0)
        return false;

    uint8_t value[8];
    if (initrd_size != 0) {
        fdt64_st(value, initrd_addr);
        if (fdt_setprop(fdt, chosen, "tovak,initrd-start", value, 8) != 0)
            return false;
        fdt64_st(value, initrd_addr + initrd_size);
        if (fdt_setprop(fdt, chosen, "tovak,initrd-end", value, 8) != 0)
            return false;
    }

    fdt64_st(value, (uintptr_t)system_table);
    if (fdt_setprop(fdt, chosen, "tovak,uefi-system-table", value, 8) != 0)
        return false;
    memset(value, 0xFF, sizeof value);
    return fdt_setprop(fdt, chosen, "tovak,uefi-mmap-start", value, 8) == 0 &&
           fdt_setprop(fdt, chosen, "tovak,uefi-mmap-size", value, 4) == 0 &&
           fdt_setprop(fdt, chosen, "tovak,uefi-mmap-desc-size", value, 4) == 0 &&
           fdt_setprop(fdt, chosen, "tovak,uefi-mmap-desc-ver", value, 4) == 0;
}

bool build_tree(void *fdt, uint64_t initrd_addr, uint64_t initrd_size, const char *cmdline,
                uint32_t fdt_addr, uint32_t fdt_size)
{
    if (!open_tree(fdt, fdt_addr, fdt_size))
        return false;
    // The kernel gets no memory reservations from the source, from the
    // last entry to the first.
    for (int n = fdt_num_mem_rsv(fdt) - 1; n >= 0; n--)
        fdt_del_mem_rsv(fdt, n);
    if (!write_chosen(fdt, initrd_addr, initrd_size, cmdline))
        return false;
    fdt_pack(fdt);
    return true;
}

}  // namespace

extern "C" {

void *get_firmware_fdt(uint32_t *fdt_size)
{
    void *fdt = find_config_table(dtb_table_guid);
    if (!fdt)
        return nullptr;
    if (fdt_check_header(fdt) != 0) {
        stub_error("Invalid header detected on UEFI supplied FDT, ignoring ...\n");
        return nullptr;
    }
    *fdt_size = fdt_totalsize(fdt);
    return fdt;
}

efi_status prepare_fdt_and_exit(efi_handle image, uint32_t *new_fdt, uint64_t initrd_addr,
                                uint64_t initrd_size, const char *cmdline, uint32_t fdt_addr,
                                uint32_t fdt_size)
{
    EFI_MEMORY_DESCRIPTOR *runtime_map, *memory_map;
    efi_uintn map_size, desc_size, map_key, buffer_size;
    uint32_t desc_ver;
    memory_map_request req = {&runtime_map, &map_size, &desc_size, &desc_ver, &map_key,
                              &buffer_size};

    // Only this buffer is wanted, not its map: it becomes the runtime map,
    // which holds at most the bytes it was allocated with (the exit's own
    // read of the map overwrites buffer_size).
    efi_status status = fetch_memory_map(&req);
    if (status != EFI_SUCCESS) {
        stub_error("Unable to retrieve UEFI memory map.\n");
        return status;
    }
    uint32_t runtime_capacity = buffer_size;

    stub_info("Exiting boot services...\n");
    req.map = &memory_map;

    if (allocate_pages_below(new_fdt_size, new_fdt, 0xFFFFFFFF) != EFI_SUCCESS) {
        stub_error("Unable to allocate memory for new device tree.\n");
        system_table->BootServices->FreePool(runtime_map);
        return EFI_LOAD_ERROR;
    }
    void *fdt = reinterpret_cast<void *>((uintptr_t)*new_fdt);

    if (!build_tree(fdt, initrd_addr, initrd_size, cmdline, fdt_addr, fdt_size))
        stub_error("Unable to construct new device tree.\n");
    else if (exit_and_set_virtual_map(image, &req, runtime_map, runtime_capacity, fdt) !=
             EFI_SUCCESS)
        stub_error("Exit boot services failed.\n");   // silent once the exit was tried
    else
        return EFI_SUCCESS;

    release_pages(new_fdt_size, *new_fdt);
    system_table->BootServices->FreePool(runtime_map);
    return EFI_LOAD_ERROR;
}

}
