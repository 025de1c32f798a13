// Kernel placement: the first free 34 MiB of the memory map, of which the
// 32 MiB from a 2 MiB-aligned base + 0x3000 stay allocated for the kernel.

#include "efi_stub/placement.h"

#include "efi_stub/console.h"
#include "efi_stub/memory.h"
#include "efi_stub/state.h"

// What the image records of the kernel it carries: the decompressed size
// in the little-endian word after the payload (at any byte offset, so it is
// read byte by byte) and the kernel's BSS in the extension table's record.
// Both are hidden symbols of the image, reached relative to the code.
extern "C" const uint8_t payload_size_trailer[];
extern "C" const uint32_t image_extension_table[];

namespace {

// 2 MiB more than the reservation: wherever the block starts within its
// 2 MiB granule, the reservation fits inside it.
constexpr uint32_t block_size = 0x2200000;
constexpr uint32_t block_align = 0x1000;
constexpr uint32_t base_granule = 0x200000;
// A block at most this far into its granule gets the granule's start as its
// base: the reservation then still starts inside the block.
constexpr uint32_t round_down_threshold = 0x3000;

// The extension table's record: length, "KLSZ", trailer offset, BSS, ...
constexpr uint32_t ext_kernel_bss_word = 3;

// What the kernel may occupy from its destination: the decompressed image
// and its BSS must end inside the reservation.
constexpr uint32_t kernel_room = kernel_reserve_offset + kernel_reserve_size - kernel_image_offset;

uint32_t kernel_image_bytes()
{
    const uint8_t *t = payload_size_trailer;
    return (uint32_t)t[0] | (uint32_t)t[1] << 8 | (uint32_t)t[2] << 16 | (uint32_t)t[3] << 24;
}

}  // namespace

extern "C" {

efi_status place_kernel_image(uint32_t *image_addr, uint32_t *image_size, uint32_t *reserve_addr,
                              uint32_t *reserve_size)
{
    // The reservation has a fixed size: a larger kernel would be
    // decompressed over memory that is not ours.
    uint32_t image_bytes = kernel_image_bytes();
    uint32_t bss_bytes = image_extension_table[ext_kernel_bss_word];
    if ((uint64_t)image_bytes + bss_bytes > kernel_room) {
        stub_error("Kernel of 0x%lx bytes with 0x%lx bytes of BSS does not fit in the 0x%lx bytes "
                   "reserved for it\n",
                   (unsigned long)image_bytes, (unsigned long)bss_bytes, (unsigned long)kernel_room);
        return EFI_LOAD_ERROR;
    }

    uint32_t block;
    efi_status status = alloc_first_fit_above(block_size, block_align, &block, 0);
    if (status != EFI_SUCCESS) {
        stub_error("Unable to allocate memory for uncompressed kernel.\n");
        return status;
    }

    uint32_t kernel_base;
    if ((block & (base_granule - 1)) <= round_down_threshold) {
        kernel_base = block & ~(base_granule - 1);
    } else {
        kernel_base = (block | (base_granule - 1)) + 1;
        stub_info("Free memory starts at 0x%lx, setting kernel_base to 0x%lx\n",
                  (unsigned long)block, (unsigned long)kernel_base);
    }
    uint32_t reserve = kernel_base + kernel_reserve_offset;
    uint32_t reserve_end = reserve + kernel_reserve_size;
    *reserve_addr = reserve;
    *reserve_size = kernel_reserve_size;

    // Head and tail go back; a failure only leaves them allocated.
    EFI_BOOT_SERVICES *bs = system_table->BootServices;
    if (reserve > block)
        bs->FreePages(block, (reserve - block) / EFI_PAGE_SIZE);
    bs->FreePages(reserve_end, (block + block_size - reserve_end) / EFI_PAGE_SIZE);

    *image_addr = kernel_base + kernel_image_offset;
    *image_size = 0;
    stub_debug("image addr == 0x%lx, reserve_addr == 0x%lx\n", (unsigned long)*image_addr,
               (unsigned long)reserve);
    return EFI_SUCCESS;
}

int soft_reserve_allowed(void)
{
    return stub_options.opt_nosoftreserve ^ 1;
}

}
