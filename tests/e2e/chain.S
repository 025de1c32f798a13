/*
 * A chain loader for end-to-end cases: started by QEMU's loader device in
 * SVC (or HYP with virtualization=on) with everything masked, it enters the
 * image at `target` with the registers and CPSR of its parameter block
 * (which the runner writes per case), so that hand-offs no QEMU boot loader
 * makes can be tried.
 *
 * The flags word asks for what a firmware or a debug monitor would have set
 * up before the jump:
 *   CHAIN_SVC_VECTORS  VBAR at chain_vectors, whose SVC slot answers the
 *                      semihosting request 0x17 (enter supervisor mode)
 *                      and reports every SVC it takes as a line
 *                      "TK chain.svc=0x%08x" (the request number);
 *   CHAIN_FLAT_MMU     a flat 1 MiB-section identity map at `tables`
 *                      (16 KiB aligned), MMU and caches on, in SVC;
 *   CHAIN_FLAT_HYP_MMU a flat 1 GiB-block identity map for HYP at `tables`
 *                      (long descriptors, 32-byte aligned), HYP MMU and
 *                      caches on.
 * In both maps the first GiB (virt's flash and devices) is strongly
 * ordered and the rest normal write-back memory.
 *
 * Without flags only ARMv5TE instructions run, so that the same binary
 * serves the pre-ARMv7 boards; the flagged paths are ARMv7 only.
 */
#include "loader/asm.h"

    .arch armv5te
    .arm

    .equ    CHAIN_SVC_VECTORS, 1
    .equ    CHAIN_FLAT_MMU, 2
    .equ    CHAIN_FLAT_HYP_MMU, 4

    .equ    P_FLAGS, 20             @ offsets in params
    .equ    P_TABLES, 24

    .equ    SCTLR_M, 1 << 0
    .equ    SCTLR_C, 1 << 2
    .equ    SCTLR_V, 1 << 13
    .equ    SCTLR_I, 1 << 12
    .equ    SEMIHOST_EXIT_EXTENDED, 0x20
    .equ    SEMIHOST_WRITE0, 0x04
    .equ    ADP_STOPPED_APPLICATION_EXIT, 0x20026
    .equ    EXIT_UNEXPECTED, 0x7e   @ no test kernel verdict has this code

    .section .text, "ax"
    .globl chain_start
chain_start:
    b       chain_main
params:                         @ offsets 4..32, little-endian words
    .word   0                   @ target
    .word   0                   @ r0
    .word   0                   @ r1
    .word   0                   @ r2
    .word   0x1d3               @ cpsr
    .word   0                   @ flags
    .word   0                   @ tables: where the flat maps go

/*
 * in:  nothing (QEMU's reset state)
 * out: jumps to target with r0-r2 and CPSR from params; never returns
 */
chain_main:
    adr     r8, params                  @ PC-relative: wherever we were put
    adr     sp, chain_start             @ a stack below us, for the vectors
    ldr     r9, [r8, #P_FLAGS]
    tst     r9, #CHAIN_SVC_VECTORS
    blne    install_vectors
    tst     r9, #CHAIN_FLAT_MMU
    blne    flat_mmu_on
    tst     r9, #CHAIN_FLAT_HYP_MMU
    blne    flat_hyp_mmu_on
    ldmia   r8, {r3-r7}                 @ target, r0, r1, r2, cpsr
    msr     cpsr_cxsf, r7               @ r0-r7 are not banked: they survive
    mov     r0, r4
    mov     r1, r5
    mov     r2, r6
    mov     pc, r3

    .arch   armv7-a
    .arch_extension virt

/* After a map is written and the TLB invalidated: MMU, D- and I-cache on
   in the system control register at these coordinates, whose transfer
   register is r1 (SCTLR or HSCTLR, the bits are the same). */
.macro mmu_caches_on ctl:vararg
    dsb
    isb
    mrc     \ctl
    orr     r1, r1, #(SCTLR_M | SCTLR_C)
    orr     r1, r1, #SCTLR_I
    mcr     \ctl
    isb
.endm

/*
 * +-------------------------------------------------------------------+
 * | install_vectors: VBAR = chain_vectors (SCTLR.V cleared)           |
 * | in:       nothing; SVC                                            |
 * | keeps:    r2-r12, sp                                              |
 * | clobbers: r0, r1                                                  |
 * +-------------------------------------------------------------------+
 */
install_vectors:
    adr     r0, chain_vectors
    mcr     CP15_REG(VBAR, r0)
    mrc     CP15_REG(SCTLR, r1)
    bic     r1, r1, #SCTLR_V
    mcr     CP15_REG(SCTLR, r1)
    isb
    bx      lr

/*
 * +-------------------------------------------------------------------+
 * | flat_mmu_on: 1 MiB-section identity map, MMU, D- and I-cache on   |
 * | in:       r8 params (tables: 16 KiB aligned, 16 KiB free); SVC    |
 * | keeps:    r4-r12, sp                                              |
 * | clobbers: r0-r3                                                   |
 * +-------------------------------------------------------------------+
 */
flat_mmu_on:
    ldr     r0, [r8, #P_TABLES]
    mov     r1, #0                      @ section index
1:  mov     r2, r1, lsl #20
    orr     r2, r2, #0xc00              @ AP = 11: full access
    orr     r2, r2, #0x2                @ a section
    cmp     r1, #0x400
    orrhs   r2, r2, #0xc                @ from 1 GiB: C and B, write-back
    str     r2, [r0, r1, lsl #2]
    add     r1, r1, #1
    cmp     r1, #0x1000
    blo     1b
    mov     r1, #0
    mcr     CP15_REG(TTBCR, r1)         @ TTBR0 alone, short descriptors
    mcr     CP15_REG(TTBR0, r0)
    mov     r1, #0x55
    orr     r1, r1, r1, lsl #8
    orr     r1, r1, r1, lsl #16
    mcr     CP15_REG(DACR, r1)          @ every domain a client
    mcr     CP15_REG(TLBIALL, r1)
    mcr     CP15_REG(ICIALLU, r1)
    mmu_caches_on CP15_REG(SCTLR, r1)
    bx      lr

/*
 * +-------------------------------------------------------------------+
 * | flat_hyp_mmu_on: 1 GiB-block identity map for HYP, HYP MMU, D- and |
 * |                  I-cache on                                        |
 * | in:       r8 params (tables: 32-byte aligned, 32 bytes free); HYP |
 * | keeps:    r4-r11, sp                                              |
 * | clobbers: r0-r3, r12                                              |
 * +-------------------------------------------------------------------+
 * HTCR.T0SZ = 0: the walk starts at the first level, four 1 GiB entries.
 * HMAIR0: attribute 0 strongly ordered, attribute 1 normal write-back.
 */
flat_hyp_mmu_on:
    ldr     r0, [r8, #P_TABLES]
    mov     r1, #0                      @ block index
    mov     r3, #0                      @ upper half: no XN, address < 4 GiB
1:  mov     r2, r1, lsl #30
    orr     r2, r2, #0x400              @ AF: no access-flag fault
    orr     r2, r2, #0x1                @ a block
    cmp     r1, #1
    orrhs   r2, r2, #(3 << 8) | (1 << 2) @ from 1 GiB: inner shareable, attr 1
    add     r12, r0, r1, lsl #3
    stmia   r12, {r2, r3}
    add     r1, r1, #1
    cmp     r1, #4
    blo     1b
    mov     r1, #0xff00
    mcr     CP15_REG(HMAIR0, r1)
    ldr     r1, =0x80803500             @ RES1 bits; walks inner/outer WB, inner shareable
    mcr     CP15_REG(HTCR, r1)
    mcrr    CP15_REG64(HTTBR, r0, r3)
    mcr     CP15_REG(TLBIALLH, r1)
    mcr     CP15_REG(ICIALLU, r1)
    mmu_caches_on CP15_REG(HSCTLR, r1)
    bx      lr
    .ltorg

/*
 * The vector table behind CHAIN_SVC_VECTORS: the SVC slot answers, every
 * other exception ends the run at once with EXIT_UNEXPECTED.
 */
    .balign 32
chain_vectors:
    b       chain_unexpected            @ reset
    b       chain_unexpected            @ undefined instruction
    b       chain_svc                   @ SVC
    b       chain_unexpected            @ prefetch abort
    b       chain_unexpected            @ data abort
    b       chain_unexpected            @ not used
    b       chain_unexpected            @ IRQ
    b       chain_unexpected            @ FIQ

/*
 * +-------------------------------------------------------------------+
 * | chain_svc: the debug monitor's SVC handler, in SVC mode           |
 * | in:       r0 the request; LR_svc/SPSR_svc the caller's return     |
 * |           state; sp the stack chain_main set                      |
 * | out:      "TK chain.svc=0x%08x" (the request) printed; returns to |
 * |           the caller, in SVC mode when the request is 0x17        |
 * | keeps:    r0, r4-r11 of the caller                                |
 * | clobbers: r1-r3, r12: a debug monitor need not keep them, so a    |
 * |           caller that relies on them shows                        |
 * +-------------------------------------------------------------------+
 * The SVC issued here for the print is a privileged one, which QEMU's
 * semihosting takes itself.
 */
chain_svc:
    push    {r0-r3, r12, lr}
    adr     r1, svc_digits
    mov     r2, #28                     @ shift of the top nibble
1:  mov     r3, r0, lsr r2
    and     r3, r3, #0xf
    cmp     r3, #10
    addlo   r3, r3, #'0'
    addhs   r3, r3, #('a' - 10)
    strb    r3, [r1], #1
    subs    r2, r2, #4
    bpl     1b
    mov     r0, #SEMIHOST_WRITE0
    adr     r1, svc_line
    svc     0x123456
    ldr     r0, [sp]
    teq     r0, #0x17                   @ enter supervisor mode
    mrseq   r12, spsr
    biceq   r12, r12, #MODE_MASK
    orreq   r12, r12, #MODE_SVC
    msreq   spsr_cxsf, r12
    pop     {r0-r3, r12, lr}
    ldr     r1, =0x5e4e0001
    ldr     r2, =0x5e4e0002
    ldr     r3, =0x5e4e0003
    ldr     r12, =0x5e4e000c
    movs    pc, lr
    .ltorg

/* Any other exception: report it and stop with a code of our own. */
chain_unexpected:
    mov     r0, #SEMIHOST_WRITE0
    adr     r1, unexpected_line
    svc     0x123456
    mov     r0, #SEMIHOST_EXIT_EXTENDED
    adr     r1, exit_block
    svc     0x123456
    b       .

    .balign 4
exit_block:
    .word   ADP_STOPPED_APPLICATION_EXIT
    .word   EXIT_UNEXPECTED
svc_line:
    .ascii  "TK chain.svc=0x"
svc_digits:
    .asciz  "00000000\n"
unexpected_line:
    .asciz  "TK chain.unexpected=1\n"
