/*
 * The hypervisor stub and the re-entry vectors.
 *
 * Entered in HYP mode, the loader configures the hypervisor state for a
 * system without a hypervisor, leaves hyp_stub_vectors behind as the HYP
 * vector table and continues in SVC.  Through HVC the SVC code can then move
 * the HYP vector base, or continue at an address in HYP mode.  Just before
 * the hand-off the vector base goes to hyp_reentry_vectors, whose slots
 * enter the kernel in HYP mode again.
 *
 * Nothing here uses a stack.  HYP code runs with the HYP MMU off, except on
 * the UEFI path with the firmware's HYP MMU still on, which ends in
 * hyp_reentry_mmu_off.
 *
 * hyp_stub_install runs on every processor, ARMv5 included: up to its mode
 * test it uses only instructions that all of them have.  Everything after
 * that test runs in HYP mode, so on an ARMv7 processor with the
 * virtualization extension, and is assembled for it.
 *
 * HVC protocol of hyp_stub_vectors (the HVC immediate is not looked at):
 *   r0 = 0: HVBAR = r1, return with r0 = 0;
 *   r0 = 1: continue at r1 in HYP mode with r0 = 1, r1 = the address
 *           (ELR_hyp and SPSR_hyp keep the caller's return state);
 *   other:  return with r0 = hyp_stub_bad_call.
 * No other register changes.
 */
#include "loader/asm.h"

#if __ARM_ARCH < 7
    /* Mark the object for the build's processor level, not for the ARMv7
       code after the mode test, which only ever runs on ARMv7. */
    .object_arch armv4t
#endif

    .equ    hyp_stub_bad_call, 0x0badca11


    /* SCTLR bits the stub sets and clears for the lower levels. */
    .equ    SCTLR_CP15BEN, 1 << 5
    .equ    SCTLR_ITD, 1 << 7
    .equ    SCTLR_SED, 1 << 8
    .equ    SCTLR_WXN, 1 << 19
    .equ    SCTLR_UWXN, 1 << 20

    .equ    HDCR_HPMN_MASK, 0x1f
    .equ    ID_PFR1_GIC_MASK, 0xf0000000    @ GIC system-register interface
    .equ    ICC_HSRE_SRE, 1 << 0
    .equ    ICC_HSRE_ENABLE, 1 << 3
    .equ    HSCTLR_M, 1 << 0
    .equ    HSCTLR_C, 1 << 2

/*
 * A HYP vector table: eight instructions on a 32-byte boundary (the low
 * five bits of HVBAR are reserved); the no-op fill keeps any gap before it
 * harmless.
 */
.macro hyp_vector_table name, section
    .section \section, "ax"
    .arm
    .balignl 32, 0xe320f000
    .globl \name
    .type \name, %function
\name:
.endm

/*
 * +-------------------------------------------------------------------+
 * | hyp_stub_install: set up HYP mode for a system without hypervisor |
 * | in:       nothing; acts only when the CPSR's mode is HYP (0x1A)   |
 * | out:      outside HYP r4 = the mode value (CPSR bits 4:0)         |
 * | keeps:    r0-r3, r5, r6, r8-r12, sp, lr; outside HYP also r7,     |
 * |           and writes no system register there                     |
 * | clobbers: r4, r7, flags                                           |
 * +-------------------------------------------------------------------+
 */
func hyp_stub_install, .text.hyp_stub
    /* Runs on every processor: plain ARMv4 instructions only until the
       mode is known to be HYP. */
    mrs     r4, cpsr
    and     r4, r4, #MODE_MASK
    teq     r4, #MODE_HYP
    movne   pc, lr

    .arch   armv7-a
    .arch_extension virt

    /* HVBAR = hyp_stub_vectors at its running address (PC-relative). */
    adr     r7, hyp_stub_vectors
    mcr     CP15_REG(HVBAR, r7)

    /* No traps of the lower levels, no virtualisation; HYP MMU and caches
       off, HYP exceptions taken in ARM state. */
    mov     r7, #0
    mcr     CP15_REG(HCR, r7)
    mcr     CP15_REG(HCPTR, r7)
    mcr     CP15_REG(HSTR, r7)
    mcr     CP15_REG(HSCTLR, r7)

    /* Keep HPMN, clear every trap and enable above it. */
    mrc     CP15_REG(HDCR, r7)
    and     r7, r7, #HDCR_HPMN_MASK
    mcr     CP15_REG(HDCR, r7)

    /* CP15 barriers on; ITD, SED, WXN and UWXN off (ITD and SED are
       reserved on processors without them, where clearing is harmless). */
    mrc     CP15_REG(SCTLR, r7)
    orr     r7, r7, #SCTLR_CP15BEN
    bic     r7, r7, #(SCTLR_ITD | SCTLR_SED)
    bic     r7, r7, #(SCTLR_WXN | SCTLR_UWXN)
    mcr     CP15_REG(SCTLR, r7)

    /* Let SVC code read the real identification. */
    mrc     CP15_REG(MIDR, r7)
    mcr     CP15_REG(VPIDR, r7)
    mrc     CP15_REG(MPIDR, r7)
    mcr     CP15_REG(VMPIDR, r7)

    /* With a GIC system-register interface, let the lower levels use it;
       ICH_HCR exists only if SRE sticks. */
    mrc     CP15_REG(ID_PFR1, r7)
    tst     r7, #ID_PFR1_GIC_MASK
    beq     1f
    mrc     CP15_REG(ICC_HSRE, r7)
    orr     r7, r7, #(ICC_HSRE_SRE | ICC_HSRE_ENABLE)
    mcr     CP15_REG(ICC_HSRE, r7)
    isb
    mrc     CP15_REG(ICC_HSRE, r7)
    tst     r7, #ICC_HSRE_SRE
    movne   r7, #0
    mcrne   CP15_REG(ICH_HCR, r7)
1:  bx      lr
endfunc hyp_stub_install

/*
 * hyp_stub_vectors: every slot but the hypervisor trap loops on itself.
 */
hyp_vector_table hyp_stub_vectors, .text.hyp_stub
    b       .                   @ 0x00 not used
    b       .                   @ 0x04 undefined instruction in HYP
    b       .                   @ 0x08 HVC in HYP
    b       .                   @ 0x0C prefetch abort in HYP
    b       .                   @ 0x10 data abort in HYP
    b       hyp_stub_trap       @ 0x14 hypervisor trap (HVC from SVC)
    b       .                   @ 0x18 IRQ
    b       .                   @ 0x1C FIQ
endfunc hyp_stub_vectors

/*
 * +-------------------------------------------------------------------+
 * | hyp_stub_trap: the stub's HVC handler (slot 0x14), in HYP mode    |
 * | in:       r0 call number, r1 argument; ELR_hyp/SPSR_hyp the       |
 * |           caller's return state                                   |
 * | out:      r0 = 0: HVBAR = r1, returns r0 = 0                      |
 * |           r0 = 1: continues at r1 in HYP, r0 = 1, r1 = address    |
 * |           other:  returns r0 = hyp_stub_bad_call                  |
 * | keeps:    every other register                                    |
 * +-------------------------------------------------------------------+
 */
func hyp_stub_trap, .text.hyp_stub
    cmp     r0, #1
    bxeq    r1                  @ 1: continue in HYP; no return
    cmp     r0, #0
    mcreq   CP15_REG(HVBAR, r1) @ 0: move the vector base
    movwne  r0, #:lower16:hyp_stub_bad_call
    movtne  r0, #:upper16:hyp_stub_bad_call
    eret                        @ synchronises the HVBAR write
endfunc hyp_stub_trap

/*
 * +-------------------------------------------------------------------+
 * | hyp_set_vectors: move the HYP vector base (HVC 0 with r0 = 0)     |
 * | in:       r0 the new HVBAR (32-byte aligned)                      |
 * | out:      r0 = 0, r1 = the address                                |
 * | keeps:    r2-r12, sp, lr                                          |
 * | clobbers: r0, r1                                                  |
 * +-------------------------------------------------------------------+
 * Called from SVC with the stub installed.  Called in HYP mode with HVBAR
 * at hyp_reentry_vectors, the HVC enters the kernel and never returns.
 */
func hyp_set_vectors, .text.hyp_stub
    mov     r1, r0
    mov     r0, #0
    hvc     #0
    bx      lr
endfunc hyp_set_vectors

/*
 * +-------------------------------------------------------------------+
 * | hyp_continue_at: continue at an address in HYP mode (r0 = 1)      |
 * | in:       r0 the address                                          |
 * | out:      at the address, in HYP: r0 = 1, r1 = the address        |
 * | keeps:    r2-r12, sp, lr                                          |
 * | clobbers: r0, r1                                                  |
 * +-------------------------------------------------------------------+
 * Returns only if the HVC was not taken by the stub.
 */
func hyp_continue_at, .text.hyp_stub
    mov     r1, r0
    mov     r0, #1
    hvc     #0
    bx      lr
endfunc hyp_continue_at

/*
 * hyp_reentry_vectors: the HYP vector table at the hand-off.  Both used
 * slots end in enter_kernel, which lies right after this table.
 */
hyp_vector_table hyp_reentry_vectors, .text.order.50_hyp_reentry
    b       .                   @ 0x00 not used
    b       .                   @ 0x04 undefined instruction in HYP
    b       hyp_reentry_mmu_off @ 0x08 HVC in HYP: the firmware's HYP MMU is on
    b       .                   @ 0x0C prefetch abort in HYP
    b       .                   @ 0x10 data abort in HYP
    b       enter_kernel        @ 0x14 hypervisor trap: HVC from SVC
    b       .                   @ 0x18 IRQ
    b       .                   @ 0x1C FIQ
endfunc hyp_reentry_vectors

/*
 * +-------------------------------------------------------------------+
 * | hyp_reentry_mmu_off: HYP MMU and data cache off, enter the kernel |
 * | in:       the enter_kernel registers (r4 destination, r7 machine  |
 * |           type, r8 boot information), in HYP mode                 |
 * | out:      continues at enter_kernel; never returns                |
 * | clobbers: r0 (enter_kernel sets it anyway)                        |
 * +-------------------------------------------------------------------+
 */
func hyp_reentry_mmu_off, .text.order.70_hyp_reentry_mmu_off
    mrc     CP15_REG(HSCTLR, r0)
    bic     r0, r0, #(HSCTLR_M | HSCTLR_C)
    mcr     CP15_REG(HSCTLR, r0)
    isb
    b       enter_kernel
endfunc hyp_reentry_mmu_off
