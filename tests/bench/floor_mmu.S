/*
 * The loader's translation-table builder called as a procedure, for the
 * bare harness's count of it (floor.cpp).
 */
#include "loader/asm.h"

/* in: r0 destination; out: r0 the table's base; keeps r4-r11 (setup_mmu
   changes r9 and r10, which a procedure keeps). */
func bench_setup_mmu
    push    {r4-r11, lr}
    mov     r4, r0
    mov     r6, #0x0e                   @ the ARMv7 section flags
    bl      setup_mmu
    mov     r0, r3
    pop     {r4-r11, pc}
endfunc bench_setup_mmu
