/*
 * The processor table behind cache_on, cache_off and cache_clean_flush, and
 * the dispatcher that searches it by the main ID register.
 *
 * Each entry is five words: main ID value, mask, and three slots (on, off,
 * clean).  A slot is one instruction, a relative branch to the routine or a
 * return, so the table holds no address and works wherever the image runs,
 * before any fix-up.  An entry matches when (MIDR ^ value) & mask == 0; the
 * first match wins, and the last entry matches everything.
 */
#include "loader/asm.h"

    .arch armv4

/*
 * ,--------------------------------------------------------------------.
 * | cache_dispatch: run the slot of the first entry matching MIDR       |
 * | in:      r3 slot offset (8 on, 12 off, 16 clean); r0, r4-r8, r11    |
 * |          pass through to the routine untouched                     |
 * | out:     r9 MIDR for the routine; the routine returns to lr        |
 * | changes: r1, r2, r12, flags                                        |
 * `--------------------------------------------------------------------'
 * Entered by a plain branch from the three entry points, so the routine
 * returns straight to their caller.
 */
func cache_dispatch, .text.order.20_dispatch
    mrc     CP15_REG(MIDR, r9)
    adr     r12, processor_cache_table  @ pc relative: no fix-up needed
1:  ldr     r1, [r12]                   @ main ID value
    ldr     r2, [r12, #4]               @ mask
    eor     r1, r1, r9
    tst     r1, r2
    addeq   pc, r12, r3                 @ run the slot
    add     r12, r12, #20
    b       1b                          @ no end test: the last entry matches all
endfunc cache_dispatch

/* One table entry: the slots name a routine, or "none" for a return. */
.macro cache_slot routine
    .ifc \routine, none
    mov     pc, lr
    .else
    b       \routine
    .endif
.endm

.macro cache_entry value, mask, on, off, clean
    .word   \value, \mask
    cache_slot \on
    cache_slot \off
    cache_slot \clean
.endm

    .section .text.order.20_dispatch, "ax"
    .balign 4
    .globl  processor_cache_table
    .type   processor_cache_table, %object
processor_cache_table:
    /* 1: ARM implementer, bits 15:12 zero: nothing */
    cache_entry 0x41000000, 0xff00f000, none, none, none
    /* 2: ARM parts 0x700-0x71f with variant 0, architecture 0-7: nothing */
    cache_entry 0x41007000, 0xfff8fe00, none, none, none
    /* 3: 0x418072xx: MMU on and off, no clean */
    cache_entry 0x41807200, 0xffffff00, cache_on_mmu_v4, cache_off_mmu_v4, none
    /* 4: ARM 0x74x: protection unit, unified cache */
    cache_entry 0x41007400, 0xff00ff00, cache_on_mpu_v3, cache_off_mpu_v3, cache_flush_v3
    /* 5: ARM 0x94x: protection unit, separate I and D */
    cache_entry 0x41009400, 0xff00ff00, cache_on_mpu_v4, cache_off_mpu_v4, cache_flush_mpu_v4
    /* 6: ARM926 (architecture 6 in the ID: ARMv5TEJ) */
    cache_entry 0x41069260, 0xff0ffff0, cache_on_mmu_v4, cache_off_mmu_v4, cache_flush_test_clean
    /* 7: bits 15:12 = 7, any implementer: nothing */
    cache_entry 0x00007000, 0x0000f000, none, none, none
    /* 8: 0x4401a100-0x4401a11f */
    cache_entry 0x4401a100, 0xffffffe0, cache_on_mmu_v4, cache_off_mmu_v4, cache_flush_v4_by_reading
    /* 9: implementer 0x69, part 0xb11 */
    cache_entry 0x6901b110, 0xfffffff0, cache_on_mmu_v4, cache_off_mmu_v4, cache_flush_v4_by_reading
    /* 10: implementer 0x56, architecture 5, parts 0x690-0x69f */
    cache_entry 0x56056900, 0xffffff00, cache_on_mmu_v4, cache_off_mmu_v4, cache_flush_v4_by_reading
    /* 11: implementer 0x56, variant 1, architecture 5, bits 15:12 = 8 */
    cache_entry 0x56158000, 0xfffff000, cache_on_mmu_v4, cache_off_mmu_v4, cache_flush_test_clean
    /* 12: implementer 0x56, architecture 5 */
    cache_entry 0x56050000, 0xff0f0000, cache_on_mmu_v4, cache_off_mmu_v4, cache_flush_test_clean
    /* 13: implementer 0x66, part 0x526 */
    cache_entry 0x66015261, 0xff01fff1, cache_on_mmu_v4_inval, cache_off_mmu_v4, cache_flush_v4_whole
    /* 14: architecture 2 (ARMv4T), any implementer */
    cache_entry 0x00020000, 0x000f0000, cache_on_mmu_v4, cache_off_mmu_v4, cache_flush_v4_by_reading
    /* 15: architecture 5 (ARMv5TE) */
    cache_entry 0x00050000, 0x000f0000, cache_on_mmu_v4, cache_off_mmu_v4, cache_flush_v4_by_reading
    /* 16: architecture 6 (ARMv5TEJ) */
    cache_entry 0x00060000, 0x000f0000, cache_on_mmu_v4, cache_off_mmu_v4, cache_flush_test_clean
    /* 17: architecture 7, bits 15:12 = 0xb (ARMv6) */
    cache_entry 0x0007b000, 0x000ff000, cache_on_mmu_v6, cache_off_mmu_v4, cache_flush_mmu_v6
    /* 18: architecture 0xf: the CPUID scheme (ARMv7 and later) */
    cache_entry 0x000f0000, 0x000f0000, cache_on_mmu_v7, cache_off_mmu_v7, cache_flush_mmu_v7
    /* 19: every other processor: nothing */
    cache_entry 0x00000000, 0x00000000, none, none, none
    .size   processor_cache_table, . - processor_cache_table
