// Memory-map, page and configuration-table helpers.

#include "efi_stub/memory.h"

#include <string.h>

#include "efi_stub/console.h"
#include "efi_stub/state.h"

namespace {

constexpr uint32_t initial_descriptors = 32;
constexpr uint32_t spare_descriptors = 8;
constexpr uint64_t four_gib = 1ull << 32;

}  // namespace

extern "C" {

bool memory_map_unusable(const memory_map_request *req)
{
    // Descriptors shorter than the record would have each one read into the
    // next, and a map larger than the buffer would be read past its end; a
    // size of 0 cannot even be walked.
    return *req->desc_size < sizeof(EFI_MEMORY_DESCRIPTOR) || *req->map_size > *req->buffer_size;
}

// GetMemoryMap:
//   in:  *map_size = the buffer's size in bytes
//   out: EFI_SUCCESS with the map, *map_size its bytes, the key, the
//        descriptor size and version; EFI_BUFFER_TOO_SMALL with *map_size
//        the bytes needed (and, from sound firmware, the descriptor size).
efi_status fetch_memory_map(const memory_map_request *req)
{
    EFI_BOOT_SERVICES *bs = boot_services();
    *req->desc_size = sizeof(EFI_MEMORY_DESCRIPTOR);
    *req->map_size = initial_descriptors * sizeof(EFI_MEMORY_DESCRIPTOR);
    *req->buffer_size = *req->map_size;

    for (;;) {
        void *buf;
        efi_status status = bs->AllocatePool(EfiLoaderData, *req->map_size, &buf);
        if (status != EFI_SUCCESS)
            return status;

        efi_uintn key;
        uint32_t version;
        *req->desc_size = 0;
        status = bs->GetMemoryMap(req->map_size, static_cast<EFI_MEMORY_DESCRIPTOR *>(buf), &key,
                                  req->desc_size, &version);

        if (status == EFI_SUCCESS && memory_map_unusable(req)) {
            bs->FreePool(buf);
            return EFI_UNSUPPORTED;
        }
        if (status == EFI_SUCCESS) {
            uint32_t spare = (*req->buffer_size - *req->map_size) / *req->desc_size;
            if (spare >= spare_descriptors) {
                if (req->map_key)
                    *req->map_key = key;
                if (req->desc_ver)
                    *req->desc_ver = version;
                *req->map = static_cast<EFI_MEMORY_DESCRIPTOR *>(buf);
                return EFI_SUCCESS;
            }
        } else if (status != EFI_BUFFER_TOO_SMALL) {
            bs->FreePool(buf);
            return status;
        }

        // Too small, or too little room left: a new buffer from the size
        // the firmware reported plus 8 descriptors.
        bs->FreePool(buf);
        efi_uintn offered = *req->buffer_size;
        *req->map_size += spare_descriptors * *req->desc_size;
        *req->buffer_size = *req->map_size;
        if (status == EFI_BUFFER_TOO_SMALL && *req->map_size <= offered)
            return EFI_BUFFER_TOO_SMALL;   // asking again would get the same answer
    }
}

efi_status allocate_pages_below(uint32_t size, uint32_t *addr, uint32_t highest)
{
    // The last byte of the last whole page at or below the limit.  The
    // u32 sum wraps for the limit 0xFFFFFFFF, which stays itself; a limit
    // inside the first page leaves no page at all.
    if (highest != 0xFFFFFFFF && highest < EFI_PAGE_SIZE - 1)
        return EFI_NOT_FOUND;
    uint32_t max = ((highest + 1) & ~(EFI_PAGE_SIZE - 1)) - 1;

    efi_physical_address memory = max;
    efi_status status =
        boot_services()->AllocatePages(AllocateMaxAddress, EfiLoaderData, pages_for(size), &memory);
    if (status == EFI_SUCCESS)
        *addr = (uint32_t)memory;
    return status;
}

void release_pages(uint32_t size, uint32_t addr)
{
    if (size == 0)
        return;
    boot_services()->FreePages(addr, pages_for(size));
}

// Descriptors are walked in the firmware's order with its descriptor size
// as the stride.  A block that would not lie wholly below 4 GiB is skipped:
// a 32-bit address cannot express it.
efi_status alloc_first_fit_above(uint32_t size, uint32_t align, uint32_t *addr, uint32_t lowest)
{
    EFI_MEMORY_DESCRIPTOR *map;
    efi_uintn map_size, desc_size, buffer_size;
    memory_map_request req = {&map, &map_size, &desc_size, nullptr, nullptr, &buffer_size};
    efi_status status = fetch_memory_map(&req);
    if (status != EFI_SUCCESS)
        return status;

    uint32_t pages = pages_for(size);
    uint64_t bytes = (uint64_t)pages * EFI_PAGE_SIZE;
    if (align < EFI_PAGE_SIZE)
        align = EFI_PAGE_SIZE;

    status = EFI_NOT_FOUND;
    const EFI_MEMORY_DESCRIPTOR *d;
    for (uint32_t off = 0; (d = descriptor_at(map, map_size, desc_size, off)); off += desc_size) {
        if (d->Type != EfiConventionalMemory || d->NumberOfPages < pages)
            continue;
        uint64_t start = d->PhysicalStart > lowest ? d->PhysicalStart : lowest;
        if (start >= four_gib)
            continue;
        start = round_up(start, align);
        if (start + bytes > four_gib)
            continue;
        // The rounded block must end inside the descriptor (its page count
        // is clamped so that the product cannot wrap).
        uint64_t span = d->NumberOfPages < (1ull << 40) ? d->NumberOfPages * EFI_PAGE_SIZE : ~0ull;
        if (start - d->PhysicalStart + bytes > span)
            continue;
        efi_physical_address memory = start;
        if (boot_services()->AllocatePages(AllocateAddress, EfiLoaderData, pages, &memory) ==
            EFI_SUCCESS) {
            *addr = (uint32_t)start;
            status = EFI_SUCCESS;
            break;
        }
    }
    boot_services()->FreePool(map);
    return status;
}

void *find_config_table(efi_guid guid)
{
    const EFI_CONFIGURATION_TABLE *t = system_table->ConfigurationTable;
    for (efi_uintn i = 0; i < system_table->NumberOfTableEntries; i++) {
        if (memcmp(&t[i].VendorGuid, &guid, sizeof guid) == 0)
            return t[i].VendorTable;
    }
    return nullptr;
}

efi_status copy_image_low(uint32_t *image_addr, uint32_t image_size, uint32_t alloc_size,
                          uint32_t preferred, uint32_t align, uint32_t lowest)
{
    if (!image_addr || image_size == 0 || alloc_size == 0 || image_size > alloc_size)
        return EFI_INVALID_PARAMETER;

    uint32_t new_addr;
    efi_physical_address memory = preferred;
    efi_status status = boot_services()->AllocatePages(AllocateAddress, EfiLoaderData,
                                                       pages_for(alloc_size), &memory);
    if (status == EFI_SUCCESS) {
        new_addr = (uint32_t)memory;
    } else {
        status = alloc_first_fit_above(alloc_size, align, &new_addr, lowest);
        if (status != EFI_SUCCESS) {
            stub_error("Failed to allocate usable memory for kernel.\n");
            return status;
        }
    }
    memcpy(reinterpret_cast<void *>((uintptr_t)new_addr),
           reinterpret_cast<const void *>((uintptr_t)*image_addr), image_size);
    *image_addr = new_addr;
    return EFI_SUCCESS;
}

}
