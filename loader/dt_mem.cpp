// The start-of-RAM check: the loader's guess (its own address rounded down
// to 128 MiB) against the memory ranges of the boot loader's device tree.
// Called from the entry road with the MMU off, before relocation, the GOT
// fix-up and the BSS clear: so only the stack, and libfdt's read-only calls.

#include "loader/dt_mem.h"

#include <string.h>

#include <libfdt.h>

namespace {

constexpr uint32_t no_range = 0xFFFFFFFF;
constexpr uint32_t two_mib_mask = 0x1FFFFF;

// The node's "device_type" is the string "memory".  The value must end
// within the property: strcmp alone could run past the end of a damaged
// tree whose last property is an unterminated device_type.
bool is_memory_node(const void *tree, int node)
{
    int len;
    const char *type = static_cast<const char *>(fdt_getprop(tree, node, "device_type", &len));
    return type && strnlen(type, len) < (size_t)len && strcmp(type, "memory") == 0;
}

}  // namespace

extern "C" {

uint32_t dt_root_cells(const void *tree, const char *name)
{
    int root = fdt_path_offset(tree, "/");
    if (root < 0)
        return 1;
    int len;
    const fdt32_t *value = static_cast<const fdt32_t *>(fdt_getprop(tree, root, name, &len));
    if (!value || len < 4)
        return 1;
    return fdt32_ld(value);
}

uint32_t dt_mem_start(uint32_t guess, const void *tree)
{
    // A tagged list (or nothing) instead of a tree: keep the guess.  The
    // boot information need not be aligned and its alignment is tested only
    // below, so the magic is read through a byte pointer: a member access
    // through a misaligned struct pointer is undefined, and the compiler may
    // then assume the struct's alignment and load a whole word, which
    // faults with the MMU off on exactly such a pointer.
    if (!tree)
        return guess;
    const uint8_t *head = static_cast<const uint8_t *>(tree);
    uint32_t magic = (uint32_t)head[0] << 24 | (uint32_t)head[1] << 16 | (uint32_t)head[2] << 8 | head[3];
    if (magic != FDT_MAGIC)
        return guess;

    // libfdt reads the structure block with word loads, which fault with
    // the MMU off when misaligned: so no walk over a tree that is not on an
    // 8-byte boundary (libfdt refuses such a tree anyway, and the guess
    // would come back) or whose structure block is not on a 4-byte one.
    // The structure block's offset is read only from a tree whose total
    // size covers it.
    if (((uintptr_t)tree & 7) != 0 || fdt_totalsize(tree) < FDT_V1_SIZE ||
        (fdt_off_dt_struct(tree) & 3) != 0)
        return guess;
    // The walk below (fdt_next_node) trusts the header: a total size below
    // the header that the tree's version has, or blocks that run past the
    // total size, would have it read past the tree.  libfdt's full header
    // check refuses those.
    if (fdt_check_header(tree) != 0)
        return guess;

    uint32_t ac = dt_root_cells(tree, "#address-cells");
    uint32_t sc = dt_root_cells(tree, "#size-cells");
    if (ac == 0 || ac > 2 || sc == 0 || sc > 2)
        return guess;
    uint32_t entry_cells = ac + sc;

    uint32_t lowest = no_range;
    // Every node at every depth, the root included.
    for (int node = fdt_next_node(tree, -1, nullptr); node >= 0;
         node = fdt_next_node(tree, node, nullptr)) {
        if (!is_memory_node(tree, node))
            continue;

        // A usable-memory property overrides "reg", even a useless one.
        int len;
        const void *prop = fdt_getprop(tree, node, "tovak,usable-memory", &len);
        if (!prop)
            prop = fdt_getprop(tree, node, "reg", &len);
        if (!prop)
            continue;

        const fdt32_t *cell = static_cast<const fdt32_t *>(prop);
        uint32_t cells = (uint32_t)len / 4;
        for (uint32_t i = 0; cells - i >= entry_cells; i += entry_cells) {
            const fdt32_t *c = cell + i;
            uint64_t size = fdt32_ld(&c[ac]);
            if (sc == 2)
                size = (size << 32) | fdt32_ld(&c[ac + 1]);
            if (size == 0)
                continue;
            if (ac == 2 && fdt32_ld(&c[0]) != 0)
                continue;   // starts at or above 4 GiB
            uint32_t base = fdt32_ld(&c[ac - 1]);
            if (base <= guess && (uint64_t)guess < (uint64_t)base + size)
                return guess;
            if (base < lowest)
                lowest = base;
        }
    }

    if (lowest == no_range)
        return guess;
    return ((lowest - 1) | two_mib_mask) + 1;
}

}
