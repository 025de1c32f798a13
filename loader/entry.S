/*
 * The loader's entry road.  (The road itself comes with the boot path; for
 * now the entry only stops.)
 */
#include "loader/asm.h"

func boot_entry, .text.order.00_boot
1:  b   1b
endfunc boot_entry
