/*
 * Turning MMU (or protection unit), data cache and write buffer off before
 * the hand-off: the entry point `cache_off` and the turn-off routine of
 * each processor family.  None of them cleans (the callers clean first) and
 * none touches the instruction-cache enable, which keeps its setting.
 * They also run in hypervisor mode on the UEFI path.
 */
#include "loader/asm.h"

    .arch armv4

/*
 * ,--------------------------------------------------------------------.
 * | cache_off: turn MMU, data cache and write buffer off               |
 * | in:      nothing                                                   |
 * | keeps:   r4-r8, sp, SPSR, mode and interrupt masks                 |
 * | changes: r0-r3, r9-r12, lr, flags                                  |
 * `--------------------------------------------------------------------'
 */
func cache_off, .text.order.30_cache_off
    mov     r3, #12                     @ the off slot
    b       cache_dispatch
endfunc cache_off

/*
 * ,--------------------------------------------------------------------.
 * | cache_off_mpu_v4: protection unit, separate I and D (entry 5)       |
 * | cache_off_mpu_v3: protection unit, unified cache (entry 4)          |
 * | cache_off_mmu_v4: MMU processors up to ARMv6 (entries 3, 6, 8-17)   |
 * | in:      nothing                                                   |
 * | keeps:   r1-r12, sp, SPSR                                          |
 * | changes: r0, flags; returns to lr                                  |
 * `--------------------------------------------------------------------'
 */
func cache_off_mpu_v4, .text.order.30_cache_off
    mrc     CP15_REG(SCTLR, r0)
    bic     r0, r0, #0x0d               @ protection unit, C, W
    mcr     CP15_REG(SCTLR, r0)
    mov     r0, #0
    mcr     CP15_REG(DSB, r0)           @ drain the write buffer
    mcr     CP15_REG(INV_DCACHE, r0)
    mcr     CP15_REG(ICIALLU, r0)
    mov     pc, lr
endfunc cache_off_mpu_v4

func cache_off_mpu_v3, .text.order.30_cache_off
    mrc     CP15_REG(SCTLR, r0)
    bic     r0, r0, #0x0d               @ protection unit, cache, W
    mcr     CP15_REG(SCTLR, r0)
    mov     r0, #0
    mcr     CP15_REG(INV_UCACHE_V3, r0)
    mov     pc, lr
endfunc cache_off_mpu_v3

func cache_off_mmu_v4, .text.order.30_cache_off
    mrc     CP15_REG(SCTLR, r0)
    bic     r0, r0, #0x0d               @ M, C, W
    mcr     CP15_REG(SCTLR, r0)
    mov     r0, #0
    mcr     CP15_REG(INV_IDCACHE, r0)
    mcr     CP15_REG(TLBIALL, r0)
    mov     pc, lr
endfunc cache_off_mmu_v4

/*
 * ,--------------------------------------------------------------------.
 * | cache_off_mmu_v7: ARMv7 and later (entry 18)                       |
 * | in:      nothing                                                   |
 * | keeps:   r1-r12, sp, SPSR                                          |
 * | changes: r0, flags; returns to lr                                  |
 * `--------------------------------------------------------------------'
 */
    .arch armv7-a
func cache_off_mmu_v7, .text.order.30_cache_off
    mrc     CP15_REG(SCTLR, r0)
    bic     r0, r0, #0x05               @ M, C
    mcr     CP15_REG(SCTLR, r0)
    mov     r0, #0
    mcr     CP15_REG(TLBIALL, r0)
    mcr     CP15_REG(BPIALL, r0)
    mcr     CP15_REG(DSB, r0)
    mcr     CP15_REG(ISB, r0)
    mov     pc, lr
endfunc cache_off_mmu_v7
