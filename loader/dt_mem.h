#ifndef LOADER_DT_MEM_H
#define LOADER_DT_MEM_H

#include <stdint.h>

// The start-of-RAM check against the boot loader's flattened device tree.
// Both run before the loader's GOT and BSS are usable: stack only, no global
// data; the tree is read in place and never changed.
extern "C" {

// The first cell of the root node's property `name` ("#address-cells",
// "#size-cells"); 1 when the root, the property or its first cell is
// missing.
uint32_t dt_root_cells(const void *tree, const char *name);

// The start of RAM to use: `guess` when one of the tree's usable memory
// ranges below 4 GiB contains it, or when there is no tree or no such range;
// otherwise the lowest range start rounded up to 2 MiB.  `tree` is the boot
// information as the boot loader passed it (a device tree, a tagged list or
// NULL).
uint32_t dt_mem_start(uint32_t guess, const void *tree);

}

#endif
