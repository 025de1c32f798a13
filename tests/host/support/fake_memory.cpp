// The fake firmware's memory services: page and pool allocation over a
// tracked arena, and the memory map.  Every allocation and free changes the
// map key, as a real firmware's map changes with them.

#include <cstdlib>
#include <cstring>

#include "support/fake_internal.h"

namespace {

constexpr uint32_t arena_bytes = fake_firmware::arena_bytes;

// Both ranges are half-open, so blocks that merely touch do not overlap. block_start is written
// only when the answer is true.
bool overlaps_pages(uint64_t start, uint64_t bytes, uint64_t *block_start)
{
    for (const auto &[addr, b] : fake_current().pages) {
        if (addr < start + bytes && start < addr + (uint64_t)b.pages * EFI_PAGE_SIZE) {
            *block_start = addr;
            return true;
        }
    }
    return false;
}

// An empty memory map sets no limits. Otherwise one conventional descriptor must hold the whole
// range; neighbouring descriptors are not joined.
bool inside_conventional_memory(uint64_t start, uint64_t bytes)
{
    if (fake_current().memory_map.empty())
        return true;
    for (const auto &d : fake_current().memory_map) {
        if (d.Type == EfiConventionalMemory && d.PhysicalStart <= start &&
            start + bytes <= d.PhysicalStart + d.NumberOfPages * EFI_PAGE_SIZE)
            return true;
    }
    return false;
}

// The map changes with every allocation and free: a map key read before
// one no longer matches.
void map_changed()
{
    // Only the key moves; the descriptors in memory_map stay as they are.
    fake_current().map_key++;
}

// Callers check for overlap first, because a block already recorded at the same start would be
// replaced. Only pages inside the arena have memory behind them: they are filled with page_fill,
// so stale contents do not survive, and the others are merely recorded.
void record_pages(uint64_t start, uint32_t pages, efi_memory_type type)
{
    uint64_t bytes = (uint64_t)pages * EFI_PAGE_SIZE;
    uint64_t base = (uintptr_t)fake_arena();
    bool backed = start >= base && start + bytes <= base + arena_bytes;
    if (backed)
        std::memset(fake_arena() + (start - base), fake_firmware::page_fill, bytes);
    fake_current().pages[start] = {type, pages, backed};
    map_changed();
}

efi_status fake_allocate_pages(efi_allocate_type type, efi_memory_type memory_type, efi_uintn pages,
                               efi_physical_address *memory)
{
    // Logged before the failure injection, with the address as passed in, since a successful call
    // overwrites *memory.
    fake_current().page_calls.push_back({false, type, memory_type, pages, memory ? *memory : 0});
    FAKE_ENTER("AllocatePages");
    if (!memory || pages == 0) {
        fake_fault("AllocatePages with no address pointer or 0 pages");
        return EFI_INVALID_PARAMETER;
    }
    uint64_t bytes = (uint64_t)pages * EFI_PAGE_SIZE;
    uint64_t block;
    // The block must end at or below 4 GiB: one page at 0xFFFFF000 ends exactly there and passes
    // this limit, two pages do not.
    if (type == AllocateAddress) {
        uint64_t start = *memory;
        if (start % EFI_PAGE_SIZE || overlaps_pages(start, bytes, &block) ||
            !inside_conventional_memory(start, bytes) || start + bytes > (1ull << 32))
            return EFI_NOT_FOUND;
        record_pages(start, pages, memory_type);
        return EFI_SUCCESS;
    }
    if (type != AllocateAnyPages && type != AllocateMaxAddress)
        return EFI_INVALID_PARAMETER;
    // Top down through the fake's memory, below the limit.
    uint64_t base = (uintptr_t)fake_arena();
    uint64_t top = base + arena_bytes;
    // The limit names the last usable byte, so one is added before rounding down to a page:
    // 0x01FFFFFF gives a top of 0x02000000, but 0x01FFF800 gives 0x01FFF000. A limit at or above
    // the arena's last byte changes nothing, which also keeps the addition from overflowing.
    if (type == AllocateMaxAddress && *memory < top - 1)
        top = (*memory + 1) & ~(uint64_t)(EFI_PAGE_SIZE - 1);
    // On a collision the search resumes right below the block that was hit. That block starts
    // below top, so top falls on each pass and the loop ends. If the highest two pages are taken,
    // a one-page request collides once and then gets the third page from the top.
    while (top >= base + bytes) {
        if (!overlaps_pages(top - bytes, bytes, &block)) {
            *memory = top - bytes;
            record_pages(*memory, pages, memory_type);
            return EFI_SUCCESS;
        }
        top = block;
    }
    return EFI_OUT_OF_RESOURCES;
}

// Frees whole allocations or any page range inside one.
efi_status fake_free_pages(efi_physical_address memory, efi_uintn pages)
{
    // FreePages takes no allocation or memory type, so those two fields of the record are only
    // fillers; the leading true marks a free.
    fake_current().page_calls.push_back({true, AllocateAnyPages, EfiReservedMemoryType, pages, memory});
    FAKE_ENTER("FreePages");
    uint64_t bytes = (uint64_t)pages * EFI_PAGE_SIZE;
    auto &all = fake_current().pages;
    for (auto it = all.begin(); it != all.end(); ++it) {
        uint64_t start = it->first;
        uint64_t end = start + (uint64_t)it->second.pages * EFI_PAGE_SIZE;
        // The range must lie inside one block. Freeing one page at 0x11000 from a four-page block
        // at 0x10000 leaves one page at 0x10000 and two at 0x12000.
        if (memory % EFI_PAGE_SIZE == 0 && pages != 0 && start <= memory && memory + bytes <= end) {
            // The block is copied and erased before the remainders go in, because the left one
            // reuses the same key. The loop cannot go on after this, as its iterator is gone.
            fake_page_block b = it->second;
            all.erase(it);
            if (memory > start)
                all[start] = {b.type, (uint32_t)((memory - start) / EFI_PAGE_SIZE), b.backed};
            if (memory + bytes < end)
                all[memory + bytes] = {b.type, (uint32_t)((end - memory - bytes) / EFI_PAGE_SIZE),
                                       b.backed};
            map_changed();
            return EFI_SUCCESS;
        }
    }
    fake_fault("FreePages of " + std::to_string(pages) + " pages at " + fake_hex(memory) +
          ", not allocated");
    return EFI_NOT_FOUND;
}

efi_status fake_allocate_pool(efi_memory_type type, efi_uintn size, void **buffer)
{
    fake_current().pool_requests.push_back(size);
    FAKE_ENTER("AllocatePool");
    if (!buffer) {
        fake_fault("AllocatePool with no buffer pointer");
        return EFI_INVALID_PARAMETER;
    }
    // The block is filled, recorded and counted as a map change by fake_pool_block_new, which
    // fake_free_pool later undoes.
    void *p = fake_pool_block_new(type, size);
    if (!p)
        return EFI_OUT_OF_RESOURCES;
    *buffer = p;
    return EFI_SUCCESS;
}

// Secret bytes inside a block that goes back to the firmware must have
// been wiped.
void check_wiped(uint32_t block, uint32_t size)
{
    auto &all = fake_current().must_wipe;
    for (auto it = all.begin(); it != all.end();) {
        // Clips the secret range to the block, so only bytes that are really being freed are
        // examined. For a block at 0x1000 of 0x40 bytes and a secret at 0x1030 of 0x20 bytes, this
        // checks 0x1030 up to 0x1040.
        uint32_t from = it->first > block ? it->first : block;
        uint32_t to = it->first + it->second < block + size ? it->first + it->second : block + size;
        if (from >= to) {
            ++it;
            continue;
        }
        // Wiped means every byte is zero; the first other byte is reported and ends the scan,
        // giving one fault per range.
        for (uint32_t a = from; a < to; a++) {
            if (*reinterpret_cast<const uint8_t *>((uintptr_t)a) != 0) {
                fake_fault("FreePool of secret memory at " + fake_hex(a) + " that was not wiped");
                break;
            }
        }
        // The range is dropped whether or not it was wiped, so a later block at the same address
        // is not held to it.
        it = all.erase(it);
    }
}

efi_status fake_free_pool(void *buffer)
{
    FAKE_ENTER("FreePool");
    // A null pointer, a second free and a pointer into the middle of a block all miss here,
    // because only the start addresses of live blocks are keys.
    auto it = fake_current().pool.find((uint32_t)(uintptr_t)buffer);
    if (it == fake_current().pool.end()) {
        fake_fault("FreePool of " + fake_hex((uintptr_t)buffer) + ", not allocated");
        return EFI_INVALID_PARAMETER;
    }
    // Must run before std::free, since it reads the block's bytes.
    check_wiped(it->first, it->second.size);
    fake_current().pool.erase(it);
    std::free(buffer);
    map_changed();
    return EFI_SUCCESS;
}

efi_status fake_get_memory_map(efi_uintn *map_size, EFI_MEMORY_DESCRIPTOR *map, efi_uintn *map_key,
                               efi_uintn *descriptor_size, uint32_t *descriptor_version)
{
    FAKE_ENTER("GetMemoryMap");
    fake_firmware &fw = fake_current();
    if (!map_size || !descriptor_size || !map_key || !descriptor_version) {
        fake_fault("GetMemoryMap with a NULL output pointer");
        return EFI_INVALID_PARAMETER;
    }
    // Queued answers take precedence, one per call in order. They write no descriptors, even on
    // success, and set the key and version only on success.
    if (!fw.map_answers.empty()) {
        fake_map_answer a = fw.map_answers.front();
        fw.map_answers.pop_front();
        *map_size = a.map_size;
        *descriptor_size = a.desc_size;
        if (a.status == EFI_SUCCESS) {
            *map_key = fw.map_key;
            *descriptor_version = fw.desc_version;
        }
        return a.status;
    }
    uint32_t need = (uint32_t)fw.memory_map.size() * fw.desc_size;
    *descriptor_size = fw.desc_size;
    // The size is checked before the buffer pointer, so the usual query with size 0 and a null map
    // learns the size needed: three descriptors of 48 bytes give 144.
    if (*map_size < need) {
        *map_size = need;
        return EFI_BUFFER_TOO_SMALL;
    }
    if (!map) {
        fake_fault("GetMemoryMap with no buffer");
        return EFI_INVALID_PARAMETER;
    }
    uint8_t *out = reinterpret_cast<uint8_t *>(map);
    for (const auto &d : fw.memory_map) {
        // The stride may be larger than the structure. The filler in the gap makes a caller that
        // steps by sizeof instead of the reported descriptor size read junk.
        std::memset(out, 0xEE, fw.desc_size);
        std::memcpy(out, &d, fw.desc_size < sizeof d ? fw.desc_size : sizeof d);
        out += fw.desc_size;
    }
    *map_size = need;
    *map_key = fw.map_key;
    *descriptor_version = fw.desc_version;
    return EFI_SUCCESS;
}

}  // namespace

// Neither logs a request nor passes through the failure injection; fake_allocate_pool does both
// before it calls this.
void *fake_pool_block_new(efi_memory_type type, uint32_t size)
{
    // A size of 0 still takes one byte, so that a null result means failure alone; the block is
    // recorded with size 0.
    void *p = std::malloc(size ? size : 1);
    if (!p)
        return nullptr;
    std::memset(p, fake_firmware::pool_fill, size);
    fake_current().pool[(uint32_t)(uintptr_t)p] = {type, size};
    map_changed();
    return p;
}

void fake_wire_memory(fake_firmware &fw)
{
    fw.bs.AllocatePages = fake_allocate_pages;
    fw.bs.FreePages = fake_free_pages;
    fw.bs.GetMemoryMap = fake_get_memory_map;
    fw.bs.AllocatePool = fake_allocate_pool;
    fw.bs.FreePool = fake_free_pool;
}
