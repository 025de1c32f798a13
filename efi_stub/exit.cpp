// The exit from boot services and the runtime map.

#include "efi_stub/exit.h"

#include <string.h>

#include <libfdt.h>

#include "efi_stub/memory.h"
#include "efi_stub/pci.h"
#include "efi_stub/state.h"

namespace {

constexpr uint64_t large_block = 0x200000;   // 2 MiB
constexpr uint64_t small_block = 0x10000;    // 64 KiB

bool is_runtime(const EFI_MEMORY_DESCRIPTOR *d)
{
    return (d->Attribute & EFI_MEMORY_RUNTIME) != 0;
}

// Overwrites a /chosen placeholder of exactly len bytes.
bool set_in_place(void *fdt, int node, const char *name, const uint8_t *value, int len)
{
    return fdt_setprop_inplace(fdt, node, name, value, len) == 0;
}

}  // namespace

extern "C" {

bool build_runtime_map(EFI_MEMORY_DESCRIPTOR *map, uint32_t map_size, uint32_t desc_size,
                       EFI_MEMORY_DESCRIPTOR *runtime_map, uint32_t capacity, uint32_t *count)
{
    uint8_t *out = reinterpret_cast<uint8_t *>(runtime_map);
    uint32_t used = 0;
    uint64_t base = runtime_virt_base;
    *count = 0;

    EFI_MEMORY_DESCRIPTOR *d;
    for (uint32_t off = 0; (d = descriptor_at(map, map_size, desc_size, off)); off += desc_size) {
        if (!is_runtime(d))
            continue;
        d->VirtualStart = d->PhysicalStart;
        if (stub_options.opt_novamap)
            continue;
        if (!flat_runtime_mapping) {
            // Each region keeps its offset inside its 64 KiB block; one of
            // at least 2 MiB that starts on 2 MiB also does so virtually.
            uint64_t offset = d->PhysicalStart & (small_block - 1);
            uint64_t size = d->NumberOfPages * EFI_PAGE_SIZE + offset;
            bool large = (d->PhysicalStart & (large_block - 1)) == 0 && size >= large_block;
            base = round_up(base, large ? large_block : small_block);
            d->VirtualStart = base + offset;
            base += size;
        }
        if (capacity - used < desc_size)
            return false;
        memcpy(out + used, d, desc_size);
        used += desc_size;
        ++*count;
    }
    return true;
}

efi_status exit_boot_callback(const memory_map_request *req, void *context)
{
    exit_boot_context *ctx = static_cast<exit_boot_context *>(context);
    if (!build_runtime_map(*req->map, *req->map_size, *req->desc_size, ctx->runtime_map,
                           ctx->runtime_capacity, ctx->runtime_count))
        return EFI_LOAD_ERROR;

    int chosen = fdt_path_offset(ctx->new_fdt, "/chosen");
    if (chosen < 0)
        return EFI_LOAD_ERROR;
    uint8_t start[8], size[4], desc_size[4], desc_ver[4];
    fdt64_st(start, (uintptr_t)*req->map);
    fdt32_st(size, *req->map_size);
    fdt32_st(desc_size, *req->desc_size);
    fdt32_st(desc_ver, *req->desc_ver);
    if (!set_in_place(ctx->new_fdt, chosen, "tovak,uefi-mmap-start", start, sizeof start) ||
        !set_in_place(ctx->new_fdt, chosen, "tovak,uefi-mmap-size", size, sizeof size) ||
        !set_in_place(ctx->new_fdt, chosen, "tovak,uefi-mmap-desc-size", desc_size,
                      sizeof desc_size) ||
        !set_in_place(ctx->new_fdt, chosen, "tovak,uefi-mmap-desc-ver", desc_ver, sizeof desc_ver))
        return EFI_LOAD_ERROR;
    return EFI_SUCCESS;
}

// ExitBootServices:
//   EFI_SUCCESS: boot services are gone; only runtime services remain.
//   EFI_INVALID_PARAMETER: the key is not the map's current one.  Only the
//   memory services may be used from here on, even though the exit failed.
efi_status leave_boot_services(efi_handle image, const memory_map_request *req, void *context,
                               exit_boot_callback_fn callback)
{
    if (stub_options.opt_disable_pci_dma)
        quiesce_pci_bridges();

    efi_status status = fetch_memory_map(req);
    if (status != EFI_SUCCESS)
        return status;
    status = callback(req, context);
    if (status != EFI_SUCCESS) {
        boot_services()->FreePool(*req->map);
        return status;
    }

    exit_boot_services_tried = 1;
    status = boot_services()->ExitBootServices(image, *req->map_key);
    if (status == EFI_INVALID_PARAMETER) {
        // The map changed since it was read: read it again into the same
        // buffer (it keeps room for more descriptors) and try once more.
        *req->map_size = *req->buffer_size;
        status = boot_services()->GetMemoryMap(req->map_size, *req->map, req->map_key,
                                               req->desc_size, req->desc_ver);
        if (status == EFI_SUCCESS && memory_map_unusable(req))
            status = EFI_UNSUPPORTED;   // refused as the first read refuses it
        if (status == EFI_SUCCESS)
            status = callback(req, context);
        if (status == EFI_SUCCESS)
            status = boot_services()->ExitBootServices(image, *req->map_key);
    }
    if (status != EFI_SUCCESS)
        boot_services()->FreePool(*req->map);   // still allowed after a failed exit
    return status;
}

efi_status exit_and_set_virtual_map(efi_handle image, const memory_map_request *req,
                                    EFI_MEMORY_DESCRIPTOR *runtime_map, uint32_t runtime_capacity,
                                    void *new_fdt)
{
    uint32_t count = 0;
    exit_boot_context ctx = {runtime_map, &count, new_fdt, runtime_capacity};
    efi_status status = leave_boot_services(image, req, &ctx, exit_boot_callback);
    if (status != EFI_SUCCESS)
        return status;

    // Boot services are gone: SetVirtualAddressMap is the only call left,
    // and its failure is handled without a word.
    if (stub_options.opt_novamap)
        return EFI_SUCCESS;
    uint32_t desc_size = *req->desc_size;
    status = system_table->RuntimeServices->SetVirtualAddressMap(count * desc_size, desc_size,
                                                                 *req->desc_ver, runtime_map);
    if (status != EFI_SUCCESS) {
        // The firmware stays at its physical addresses: the kernel must
        // not take the virtual ones given to its runtime regions.
        EFI_MEMORY_DESCRIPTOR *d;
        for (uint32_t off = 0; (d = descriptor_at(*req->map, *req->map_size, desc_size, off));
             off += desc_size)
            if (is_runtime(d))
                d->VirtualStart = 0;
    }
    return EFI_SUCCESS;
}

}
