/*
 * Turning the caches on: the entry point `cache_on`, the turn-on routine of
 * each processor family (chosen through processor_cache_table), the flat
 * translation table builder and the common MMU enable.
 *
 * Everything here runs with the MMU off, possibly before the loader has
 * moved itself or fixed up its GOT: position independent, no absolute
 * address, no stack.  Each family's routine is assembled for that family
 * (.arch), so that no newer instruction slips into code an older processor
 * runs.
 *
 * r4 is the kernel destination; its bit 0 is the caches-not-on flag, which
 * is clear whenever cache_on is called.
 */
#include "loader/asm.h"

/* Section flags setup_mmu puts into the window's entries: section type,
   B, C and bit 4 (written 1 in the ARMv4/v5 format; XN on ARMv7, where the
   window must stay executable). */
#define SECTION_FLAGS_V4    0x1e
#define SECTION_FLAGS_V7    0x0e

    .arch armv4

/*
 * ,--------------------------------------------------------------------.
 * | cache_on: turn on MMU (or protection unit), caches and write buffer |
 * | in:      r4 destination, caches-not-on flag clear                   |
 * | keeps:   r4, r5, r7, r8, sp, SPSR, mode and interrupt masks         |
 * | changes: r0-r3, r6, r9-r12, lr, flags                               |
 * `--------------------------------------------------------------------'
 */
func cache_on, .text.order.10_cache_on
    mov     r3, #8                      @ the on slot
    b       cache_dispatch
endfunc cache_on

/*
 * ,--------------------------------------------------------------------.
 * | cache_on_mmu_v6: ARMv6 turn-on (table entry 17)                    |
 * | in:      r4 destination, r9 MIDR                                   |
 * | keeps:   r4, r5, r7, r8, sp, SPSR                                  |
 * | changes: r0-r3, r6, r9-r12, flags; returns to lr                   |
 * `--------------------------------------------------------------------'
 * Alignment checking off and unaligned access on before the MMU comes up,
 * then the same steps as ARMv4.
 */
    .arch armv6
func cache_on_mmu_v6, .text.order.10_cache_on
    mrc     CP15_REG(SCTLR, r0)
    bic     r0, r0, #(1 << 1)           @ A
    orr     r0, r0, #(1 << 22)          @ U
    mcr     CP15_REG(SCTLR, r0)
    b       cache_on_mmu_v4
endfunc cache_on_mmu_v6

/*
 * ,--------------------------------------------------------------------.
 * | cache_on_mmu_v4: MMU processors from ARMv4 to ARMv6                |
 * | in:      r4 destination, r9 MIDR                                   |
 * | keeps:   r4, r5, r7, r8, sp, SPSR                                  |
 * | changes: r0-r3, r6, r9-r12, flags; returns to lr                   |
 * `--------------------------------------------------------------------'
 */
    .arch armv4
func cache_on_mmu_v4, .text.order.10_cache_on
    mov     r12, lr                     @ lr is needed for the calls
    mov     r6, #SECTION_FLAGS_V4
    bl      setup_mmu
    mov     r0, #0
    mcr     CP15_REG(DSB, r0)           @ drain the write buffer
    mcr     CP15_REG(TLBIALL, r0)
    mrc     CP15_REG(SCTLR, r0)
    orr     r0, r0, #0x5000             @ I, RR
    orr     r0, r0, #0x0030             @ P, D
    bl      common_mmu_cache_on
    mov     r0, #0
    mcr     CP15_REG(TLBIALL, r0)
    mov     pc, r12
endfunc cache_on_mmu_v4

/*
 * ,--------------------------------------------------------------------.
 * | cache_on_mmu_v4_inval: ARMv4 turn-on that invalidates the caches    |
 * | first (table entry 13)                                             |
 * | in:      r4 destination, r9 MIDR                                   |
 * | keeps:   r4, r5, r7, r8, sp, SPSR                                  |
 * | changes: r0-r3, r6, r9-r12, flags; returns to lr                   |
 * `--------------------------------------------------------------------'
 */
func cache_on_mmu_v4_inval, .text.order.10_cache_on
    mov     r12, lr
    mov     r6, #SECTION_FLAGS_V4
    bl      setup_mmu
    mov     r0, #0
    mcr     CP15_REG(INV_IDCACHE, r0)
    mcr     CP15_REG(DSB, r0)           @ drain the write buffer
    mcr     CP15_REG(TLBIALL, r0)
    mrc     CP15_REG(SCTLR, r0)
    orr     r0, r0, #0x1000             @ I only
    bl      common_mmu_cache_on
    mov     r0, #0
    mcr     CP15_REG(TLBIALL, r0)
    mov     pc, r12
endfunc cache_on_mmu_v4_inval

/*
 * ,--------------------------------------------------------------------.
 * | cache_on_mmu_v7: ARMv7 and later (CPUID scheme, table entry 18)     |
 * | in:      r4 destination, r9 MIDR                                   |
 * | keeps:   r4, r5, r7, r8, sp, SPSR                                  |
 * | changes: r0-r3, r6, r9-r12, flags; returns to lr                   |
 * `--------------------------------------------------------------------'
 * r11 holds the VMSA field of ID_MMFR0 throughout: zero on a
 * protection-unit ARMv7 processor, which gets its caches but no table and
 * no MMU.
 */
    .arch armv7-a
func cache_on_mmu_v7, .text.order.10_cache_on
    mov     r12, lr
    mrc     CP15_REG(SCTLR, r0)
    tst     r0, #(1 << 5)               @ CP15BEN: the barriers below are CP15 operations
    bne     1f
    orr     r0, r0, #(1 << 5)
    mcr     CP15_REG(SCTLR, r0)
    isb
1:  mrc     CP15_REG(ID_MMFR0, r11)
    ands    r11, r11, #0xf              @ VMSA support
    movne   r6, #SECTION_FLAGS_V7
    blne    setup_mmu
    mov     r0, #0
    mcr     CP15_REG(DSB, r0)
    cmp     r11, #0
    mcrne   CP15_REG(TLBIALL, r0)
    mrc     CP15_REG(SCTLR, r0)
    bic     r0, r0, #(1 << 28)          @ TRE: TEX 0 means what the table says
    bic     r0, r0, #(1 << 1)           @ A
    orr     r0, r0, #0x400000           @ U
    orr     r0, r0, #0x005000           @ I, RR
    orr     r0, r0, #0x00003c           @ C, bits 3 and 4, CP15BEN
    orrne   r0, r0, #1                  @ M, with a VMSA only
    mcrne   CP15_REG(TTBR0, r3)         @ no walk attributes
    mvnne   r1, #2                      @ domain 0 client, 1-15 manager
    mcrne   CP15_REG(DACR, r1)
    mrcne   CP15_REG(TTBCR, r1)
    bicne   r1, r1, #0x80000000         @ EAE: short descriptors
    bicne   r1, r1, #0x17               @ PD0, N: every walk through TTBR0
    mcrne   CP15_REG(TTBCR, r1)
    mov     r1, #0
    mcr     CP15_REG(ISB, r1)
    mcr     CP15_REG(SCTLR, r0)
    mrc     CP15_REG(SCTLR, r0)
    mcr     CP15_REG(ISB, r1)
    mov     pc, r12
endfunc cache_on_mmu_v7

/*
 * ,--------------------------------------------------------------------.
 * | cache_on_mpu_v4: protection unit, separate I and D (entry 5)        |
 * | in:      nothing (r9 MIDR unused)                                  |
 * | keeps:   r4-r8, sp, SPSR                                           |
 * | changes: r0, flags; returns to lr                                  |
 * `--------------------------------------------------------------------'
 * One region (7) over the whole 4 GiB, cacheable, bufferable and fully
 * accessible; every other region has no access.
 */
    .arch armv4
func cache_on_mpu_v4, .text.order.10_cache_on
    mov     r0, #0x3f                   @ base 0, size 4 GiB, enabled
    mcr     CP15_REG(MPU_DREGION7, r0)
    mcr     CP15_REG(MPU_IREGION7, r0)
    mov     r0, #0x80                   @ region 7
    mcr     CP15_REG(MPU_DCACHEABLE, r0)
    mcr     CP15_REG(MPU_ICACHEABLE, r0)
    mcr     CP15_REG(MPU_BUFFERABLE, r0)
    mov     r0, #0xc000                 @ region 7 full access
    mcr     CP15_REG(MPU_IAP, r0)
    mcr     CP15_REG(MPU_DAP, r0)
    mov     r0, #0
    mcr     CP15_REG(DSB, r0)           @ drain the write buffer
    mcr     CP15_REG(ICIALLU, r0)
    mcr     CP15_REG(INV_DCACHE, r0)
    mrc     CP15_REG(SCTLR, r0)
    orr     r0, r0, #0x1000             @ I
    orr     r0, r0, #0x002d             @ protection unit, C, W, bit 5
    mcr     CP15_REG(SCTLR, r0)
    mov     r0, #0
    mcr     CP15_REG(ICIALLU, r0)
    mcr     CP15_REG(INV_DCACHE, r0)
    mov     pc, lr
endfunc cache_on_mpu_v4

/*
 * ,--------------------------------------------------------------------.
 * | cache_on_mpu_v3: protection unit, unified cache (entry 4)           |
 * | in:      nothing (r9 MIDR unused)                                  |
 * | keeps:   r4-r8, sp, SPSR                                           |
 * | changes: r0, flags; returns to lr                                  |
 * `--------------------------------------------------------------------'
 */
func cache_on_mpu_v3, .text.order.10_cache_on
    mov     r0, #0x3f                   @ base 0, size 4 GiB, enabled
    mcr     CP15_REG(MPU_DREGION7, r0)
    mov     r0, #0x80                   @ region 7
    mcr     CP15_REG(MPU_DCACHEABLE, r0)
    mcr     CP15_REG(MPU_BUFFERABLE, r0)
    mov     r0, #0xc000                 @ region 7 full access
    mcr     CP15_REG(MPU_DAP, r0)
    mov     r0, #0
    mcr     CP15_REG(INV_UCACHE_V3, r0)
    mrc     CP15_REG(SCTLR, r0)
    orr     r0, r0, #0x0d               @ protection unit, cache, write buffer
    mcr     CP15_REG(SCTLR, r0)
    mov     r0, #0
    mcr     CP15_REG(INV_UCACHE_V3, r0)
    mov     pc, lr
endfunc cache_on_mpu_v3

/* reg = the address, in the table at t, of the first entry whose section
   base is at or above reg (a multiple of 256 KiB): t + 4 * (reg rounded up
   to a whole MiB, in MiB). */
.macro window_entry reg, t
    tst     \reg, #0xc0000             @ not on a MiB boundary
    mov     \reg, \reg, lsr #20
    addne   \reg, \reg, #1
    add     \reg, \t, \reg, lsl #2
.endm

/* Writes entries from r0 up to end (exclusive), r0 advancing: r1 first,
   each next one 1 MiB further. */
.macro fill_sections end
1:  cmp     r0, \end
    strlo   r1, [r0], #4
    addlo   r1, r1, #0x100000
    blo     1b
.endm

/*
 * ,--------------------------------------------------------------------.
 * | setup_mmu: build the flat section table below the destination       |
 * | in:      r4 destination (flag clear), r6 section flags             |
 * | out:     r3 T = table base = (r4 - 16 KiB) rounded down to 16 KiB  |
 * | keeps:   r4-r8, r11-r12, sp, lr                                    |
 * | changes: r0-r3, r9, r10, flags                                     |
 * `--------------------------------------------------------------------'
 * 4096 entries, entry i mapping the MiB at i MiB to itself.  Inside the
 * 256 MiB window from T rounded down to 256 KiB (the decompressed kernel
 * goes there) an entry takes the section flags; outside it is uncached and
 * execute-never.  The window's end may wrap past 4 GiB, which leaves no
 * section inside it.  The MiB holding this code and the next are made
 * cacheable wherever they lie, so that the loader runs from cache.
 */
func setup_mmu, .text.order.10_cache_on
    mov     r3, r4, lsr #14
    sub     r3, r3, #1
    mov     r3, r3, lsl #14             @ T
    mov     r9, r3, lsr #18
    mov     r9, r9, lsl #18             @ S: window start
    add     r10, r9, #0x10000000        @ E: window end (may wrap)

    /* The entries where the window starts and ends. */
    window_entry r9, r3
    window_entry r10, r3

    /* Three runs in order from T: uncached below the window, the section
       flags inside it, uncached above it.  An end wrapped past 4 GiB lies
       below the start, and the middle run is empty. */
    mov     r0, r3                      @ next entry
    mov     r1, #0xc00                  @ AP full access ...
    orr     r1, r1, #0x012              @ ... section, XN, uncached: entry 0
    fill_sections r9
    bic     r1, r1, #0x010              @ not XN ...
    orr     r1, r1, r6                  @ ... but the section flags
    fill_sections r10
    bic     r1, r1, r6                  @ (the flags lie in bits 4:1)
    orr     r1, r1, #0x012              @ uncached again
    add     r10, r3, #0x4000            @ the table's end: 4096 entries
    fill_sections r10

    mov     r1, pc, lsr #20             @ this code's MiB (pc relative by nature)
    mov     r2, r1, lsl #20
    orr     r2, r2, #0xc00
    orr     r2, r2, r6
    orr     r2, r2, #0x004              @ B
    str     r2, [r3, r1, lsl #2]
    add     r1, r1, #1
    cmp     r1, #4096                   @ no entry after the last MiB
    addlo   r2, r2, #0x100000
    strlo   r2, [r3, r1, lsl #2]
    mov     pc, lr
endfunc setup_mmu

/*
 * ,--------------------------------------------------------------------.
 * | common_mmu_cache_on: install the table and write the control value  |
 * | in:      r0 control value from the caller, r3 T                    |
 * | keeps:   everything else                                           |
 * | changes: r0, r1                                                    |
 * `--------------------------------------------------------------------'
 * The control-register write, its read-back and the return lie in one
 * aligned 32-byte block (mmu_enable_sequence, checked at link time), so
 * that they are fetched together while the MMU comes on; the return
 * depends on the read-back (shifted out to zero), so it cannot overtake it.
 * The no-op instructions that pad up to the block run harmlessly.
 */
func common_mmu_cache_on, .text.order.10_cache_on
    orr     r0, r0, #0x0d               @ M, C, W
    mcr     CP15_REG(TTBR0, r3)         @ no walk attributes
    mvn     r1, #0                      @ all domains manager: no checks
    mcr     CP15_REG(DACR, r1)
    .balign 32
    .globl  mmu_enable_sequence
mmu_enable_sequence:
    mcr     CP15_REG(SCTLR, r0)
    mrc     CP15_REG(SCTLR, r0)
    sub     pc, lr, r0, lsr #32
endfunc common_mmu_cache_on
