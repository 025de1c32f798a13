// Memory-map, page and configuration-table helpers over the boot services.
// Addresses and sizes are 32-bit; where a service takes a 64-bit physical
// address its high word is 0.  Nothing here prints, except copy_image_low.
#ifndef EFI_STUB_MEMORY_H
#define EFI_STUB_MEMORY_H

#include "efi_stub/efi/system_table.h"

// Where fetch_memory_map puts its results: six pointers to the caller's own
// variables (the record owns nothing).  map_size and desc_size go straight
// to GetMemoryMap.  After a successful fetch the buffer is EfiLoaderData
// pool that belongs to the caller, and buffer_size - map_size leaves room
// for at least 8 more descriptors, so that the map can be read again into
// the same buffer after it has grown a little.
struct memory_map_request {
    EFI_MEMORY_DESCRIPTOR **map;
    efi_uintn *map_size;
    efi_uintn *desc_size;
    uint32_t *desc_ver;      // may be NULL
    efi_uintn *map_key;      // may be NULL
    efi_uintn *buffer_size;
};

// Pages covering size bytes.  Counted without forming size + 4095, which
// would wrap to a count of 0 for sizes within a page of 4 GiB.
inline uint32_t pages_for(uint32_t size)
{
    return (size >> 12) + ((size & (EFI_PAGE_SIZE - 1)) != 0);
}

// v rounded up to a multiple of align (a power of two); an aligned value,
// 0 included, stays itself.
inline uint64_t round_up(uint64_t v, uint64_t align)
{
    return ((v - 1) | (align - 1)) + 1;
}

// The descriptor at byte off of a map, when a whole one starts there (maps
// are walked with the firmware's descriptor size as the stride), else NULL.
inline EFI_MEMORY_DESCRIPTOR *descriptor_at(EFI_MEMORY_DESCRIPTOR *map, uint32_t map_size,
                                            uint32_t desc_size, uint32_t off)
{
    if (off >= map_size || map_size - off < desc_size)
        return nullptr;
    return reinterpret_cast<EFI_MEMORY_DESCRIPTOR *>(reinterpret_cast<uint8_t *>(map) + off);
}

extern "C" {
// Reads the memory map into a new pool buffer with at least 8 spare
// descriptor slots.  On failure nothing stays allocated and map_key and
// desc_ver are untouched.  A map larger than the buffer it was read into,
// or with descriptors shorter than EFI_MEMORY_DESCRIPTOR, is refused with
// EFI_UNSUPPORTED.
efi_status fetch_memory_map(const memory_map_request *req);

// Whether a map that GetMemoryMap answered with EFI_SUCCESS into the
// request's buffer cannot be walked: descriptors smaller than the record,
// or a map larger than the buffer.
bool memory_map_unusable(const memory_map_request *req);

// Whole EfiLoaderData pages for size bytes, at or below highest.  The
// address is stored only on success; the firmware's status is returned.
efi_status allocate_pages_below(uint32_t size, uint32_t *addr, uint32_t highest);

// Gives back the pages of an allocation of size bytes; size 0 does nothing.
void release_pages(uint32_t size, uint32_t addr);

// The first free block of the memory map, in the firmware's order, that
// holds size bytes at or above lowest with the alignment (a power of two,
// at least a page).  EFI_SUCCESS, EFI_NOT_FOUND, or the fetch's failure.
efi_status alloc_first_fit_above(uint32_t size, uint32_t align, uint32_t *addr, uint32_t lowest);

// VendorTable of the first configuration table with this GUID, or NULL.
void *find_config_table(efi_guid guid);

// Copies an image into a new allocation at preferred, else at the first fit
// above lowest, and stores the new address.  The old copy is kept.
efi_status copy_image_low(uint32_t *image_addr, uint32_t image_size, uint32_t alloc_size,
                          uint32_t preferred, uint32_t align, uint32_t lowest);
}

#endif
