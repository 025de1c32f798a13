/*
 * Cleaning: the entry point `cache_clean_flush` and the clean routine of
 * each processor family.  They write the data cache back and invalidate
 * it, invalidate the instruction cache and drain the write buffer, so that
 * what the loader wrote is seen by instruction fetches and with the caches
 * off.
 *
 * While the caches-not-on flag (bit 0 of r4) is set nothing is cached, so
 * they clean nothing; the ARMv6 and ARMv7 ones still invalidate the
 * instruction cache.  Only the ARMv7 routine without whole-cache
 * operations uses the range; the others act on the whole cache.
 */
#include "loader/asm.h"

    .arch armv4

/* While the caches-not-on flag is set there is nothing to clean. */
.macro return_if_caches_not_on
    tst     r4, #1
    movne   pc, lr
.endm

/*
 * ,--------------------------------------------------------------------.
 * | cache_clean_flush: clean and invalidate [r0, r1)                   |
 * | in:      r0 start, r1 end (exclusive), r4 destination with flag    |
 * | keeps:   r4-r8, sp, SPSR, mode and interrupt masks                 |
 * | changes: r0-r3, r9-r12, lr, flags                                  |
 * `--------------------------------------------------------------------'
 */
func cache_clean_flush, .text.order.40_cache_clean
    mov     r11, r1                     @ the dispatcher overwrites r1
    mov     r3, #16                     @ the clean slot
    b       cache_dispatch
endfunc cache_clean_flush

/*
 * Common contract of the clean routines below (reached through the table):
 * ,--------------------------------------------------------------------.
 * | in:      r0 start, r11 end, r4 flag in bit 0, r9 MIDR              |
 * | keeps:   r4-r8, sp, SPSR                                           |
 * | changes: r0-r3, r9-r12, flags; returns to lr                       |
 * `--------------------------------------------------------------------'
 */

/* cache_flush_mpu_v4 (entry 5): every line of the data cache by index,
   8 segments of 64 lines, then the I-cache and the write buffer. */
func cache_flush_mpu_v4, .text.order.40_cache_clean
    return_if_caches_not_on
    mov     r1, #(7 << 5)               @ segment
1:  mov     r0, #(63 << 26)             @ line index
2:  orr     r3, r1, r0
    mcr     CP15_REG(CLEAN_INV_DINDEX, r3)
    subs    r0, r0, #(1 << 26)
    bcs     2b                          @ down to index 0
    subs    r1, r1, #(1 << 5)
    bcs     1b                          @ down to segment 0
    mov     r0, #0
    mcr     CP15_REG(ICIALLU, r0)
    mcr     CP15_REG(DSB, r0)           @ drain the write buffer
    mov     pc, lr
endfunc cache_flush_mpu_v4

/* cache_flush_v4_whole (entry 13): whole-cache clean and invalidate. */
func cache_flush_v4_whole, .text.order.40_cache_clean
    return_if_caches_not_on
    mov     r0, #0
    mcr     CP15_REG(CLEAN_INV_DCACHE, r0)
    mcr     CP15_REG(ICIALLU, r0)
    mcr     CP15_REG(DSB, r0)           @ drain the write buffer
    mov     pc, lr
endfunc cache_flush_v4_whole

/* cache_flush_mmu_v6 (entry 17). */
    .arch armv6
func cache_flush_mmu_v6, .text.order.40_cache_clean
    mov     r1, #0
    tst     r4, #1
    mcreq   CP15_REG(CLEAN_INV_DCACHE, r1)
    mcr     CP15_REG(ICIALLU, r1)
    mcreq   CP15_REG(CLEAN_INV_UCACHE, r1)
    mcr     CP15_REG(DSB, r1)           @ drain the write buffer
    mov     pc, lr
endfunc cache_flush_mmu_v6

/* cache_flush_mmu_v7 (entry 18): whole data cache when ID_MMFR1 offers
   it, else every line of [r0, r11) to the point of coherency. */
    .arch armv7-a
func cache_flush_mmu_v7, .text.order.40_cache_clean
    mrc     CP15_REG(SCTLR, r1)
    tst     r1, #(1 << 5)               @ CP15BEN: the barriers are CP15 operations
    bne     1f
    orr     r1, r1, #(1 << 5)
    mcr     CP15_REG(SCTLR, r1)
    isb
1:  tst     r4, #1
    bne     flush_v7_barriers
    mrc     CP15_REG(ID_MMFR1, r1)
    tst     r1, #0xf0000                @ whole-cache maintenance
    beq     flush_v7_by_address
    mov     r1, #0
    mcr     CP15_REG(CLEAN_INV_DCACHE, r1)
    b       flush_v7_barriers
flush_v7_by_address:
    cmp     r11, r0
    bls     flush_v7_barriers           @ empty range
    mrc     CP15_REG(CTR, r2)
    mov     r2, r2, lsr #16
    and     r2, r2, #0xf                @ DminLine: log2 words
    mov     r3, #4
    mov     r3, r3, lsl r2              @ line bytes
    sub     r2, r3, #1
    bic     r0, r0, r2                  @ line holding the start
    sub     r1, r11, #1
    bic     r1, r1, r2                  @ line holding the last byte
2:  mcr     CP15_REG(DCCIMVAC, r0)
    cmp     r0, r1                      @ equality: the range may cross 2 GiB
    add     r0, r0, r3
    bne     2b
flush_v7_barriers:
    mov     r1, #0
    mcr     CP15_REG(DSB, r1)
    mcr     CP15_REG(ICIALLU, r1)
    mcr     CP15_REG(DSB, r1)
    mcr     CP15_REG(ISB, r1)
    mov     pc, lr
endfunc cache_flush_mmu_v7

/* cache_flush_test_clean (entries 6, 11, 12, 16): test, clean and
   invalidate until the data cache reports clean (Z set); no bound. */
    .arch armv5te
func cache_flush_test_clean, .text.order.40_cache_clean
    return_if_caches_not_on
1:  mrc     CP15_REG(TEST_CLEAN_INV, APSR_nzcv)
    bne     1b
    mov     r0, #0
    mcr     CP15_REG(ICIALLU, r0)
    mcr     CP15_REG(DSB, r0)           @ drain the write buffer
    mov     pc, lr
endfunc cache_flush_test_clean

/* cache_flush_v4_by_reading (entries 8, 9, 10, 14, 15): no clean
   operation, so dirty lines are evicted by reading as much memory as the
   cache holds, one word per line, from this code (which setup_mmu mapped
   cacheable).  Without a cache type register (CTR reads as MIDR): 64 KiB
   in lines of 32 bytes. */
    .arch armv4
func cache_flush_v4_by_reading, .text.order.40_cache_clean
    return_if_caches_not_on
    mov     r2, #0x10000                @ size
    mov     r1, #32                     @ line
    mrc     CP15_REG(CTR, r3)
    teq     r3, r9
    beq     1f
    mov     r2, r3, lsr #18
    and     r2, r2, #7
    mov     r1, #1024
    mov     r2, r1, lsl r2              @ size = 1 KiB << bits 20:18
    tst     r3, #(1 << 14)
    addne   r2, r2, r2, lsr #1          @ M: times 1.5
    mov     r3, r3, lsr #12
    and     r3, r3, #3
    mov     r1, #8
    mov     r1, r1, lsl r3              @ line = 8 << bits 13:12
1:  adr     r0, cache_flush_v4_by_reading   @ pc relative
    bic     r0, r0, #0x3f
2:  ldr     r3, [r0], r1
    subs    r2, r2, r1
    bhi     2b
    mov     r0, #0
    mcr     CP15_REG(ICIALLU, r0)
    mcr     CP15_REG(INV_DCACHE, r0)
    mcr     CP15_REG(DSB, r0)           @ drain the write buffer
    mov     pc, lr
endfunc cache_flush_v4_by_reading

/* cache_flush_v3 (entry 4): the unified cache is write-through. */
func cache_flush_v3, .text.order.40_cache_clean
    return_if_caches_not_on
    mov     r0, #0
    mcr     CP15_REG(INV_UCACHE_V3, r0)
    mov     pc, lr
endfunc cache_flush_v3
