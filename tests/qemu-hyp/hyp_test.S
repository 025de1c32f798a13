/*
 * Bare-metal test of the hypervisor stub and the re-entry vectors, linked
 * with the loader's own hyp_stub.S object and run under QEMU.
 *
 * Started in HYP mode (virt with virtualization=on) it installs the stub,
 * drops to SVC as the entry road does, drives the HVC protocol, and ends
 * with two entries into a stand-in enter_kernel through
 * hyp_reentry_vectors: one from SVC (hypervisor-trap slot), one from HYP
 * (hypervisor-call slot, which must turn HSCTLR.M and C off first).
 * Started in any other mode it checks that hyp_stub_install leaves
 * everything alone.  That path uses only ARMv4 instructions and addresses
 * relative to the running code, so the same image also runs on an ARMv5
 * board at another load address.
 *
 * Reports through semihosting (SYS_WRITE0, SYS_EXIT_EXTENDED): one
 * "passed" line and exit code 0, or a "FAILED: <what>" line and code 1.
 */
#include "loader/asm.h"

    .syntax unified
    .arch   armv7-a
    .arch_extension virt

    .equ    PSR_AIF, 0x1c0

    .equ    SYS_WRITE0, 0x04
    .equ    SYS_EXIT_EXTENDED, 0x20
    .equ    ADP_STOPPED_APPLICATION_EXIT, 0x20026

    .equ    HSCTLR_M, 1 << 0
    .equ    HSCTLR_C, 1 << 2
    .equ    HSCTLR_I, 1 << 12
    .equ    SCTLR_LOWER_CLEARED, (1 << 7) | (1 << 8) | (1 << 19) | (1 << 20)
    .equ    SCTLR_CP15BEN, 1 << 5
    .equ    HDCR_ABOVE_HPMN, 0xfe0
    .equ    HCR_PRESET, 0x18            @ IMO, FMO: harmless here
    .equ    HSTR_PRESET, 1 << 15        @ trap of c15: nobody uses it
    .equ    HCPTR_PRESET, 0xc00         @ TCP10, TCP11
    .equ    ICC_HSRE_SRE, 1 << 0
    .equ    ICC_HSRE_SRE_ENABLE, 0x9

    .equ    PROBE_DONE, 0x600d

/* Sentinel of register n: an immediate operand, so a check needs no
   scratch register. */
#define SENTINEL(n) ((0x50 + (n)) << 20)

/* Branch on to the next check if `cond` holds, else fail with `text`. */
.macro check cond, text
    .subsection 1
.Lmsg\@:
    .asciz  "\text"
    .subsection 0
    b\cond  .Lpass\@
    adrl    r1, .Lmsg\@
    b       test_fail
.Lpass\@:
.endm

.macro set_sentinels regs:vararg
    .irp n, \regs
    mov     r\n, #SENTINEL(\n)
    .endr
.endm

.macro check_sentinels what, regs:vararg
    .irp n, \regs
    cmp     r\n, #SENTINEL(\n)
    check   eq, "\what: r\n changed"
    .endr
.endm

/* Fail unless the CPSR's mode is `mode`; uses r0. */
.macro check_mode mode, text
    mrs     r0, cpsr
    and     r0, r0, #MODE_MASK
    cmp     r0, #\mode
    check   eq, "\text"
.endm

    .section .text.start, "ax"
    .arm
    .globl  _start
_start:
    mrs     r0, cpsr
    and     r0, r0, #MODE_MASK
    cmp     r0, #MODE_HYP
    beq     hyp_tests
    b       outside_hyp_tests

/* in: r1 a NUL-terminated text; clobbers r0. */
say:
    mov     r0, #SYS_WRITE0
    svc     0x123456
    mov     pc, lr

/* in: r2 the exit code; never returns. */
test_exit:
    adrl    r1, exit_block
    str     r2, [r1, #4]
    mov     r0, #SYS_EXIT_EXTENDED
    svc     0x123456
1:  b       1b

/* in: r1 what failed; never returns. */
test_fail:
    mov     r4, r1
    adrl    r1, fail_text
    bl      say
    mov     r1, r4
    bl      say
    adrl    r1, newline
    bl      say
    mov     r2, #1
    b       test_exit

    .balign 4
exit_block:
    .word   ADP_STOPPED_APPLICATION_EXIT, 0
saved_midr:
    .word   0
saved_mpidr:
    .word   0
saved_sctlr:
    .word   0
saved_hpmn:
    .word   0
phase:
    .word   0
fail_text:
    .asciz  "hyp-stub: FAILED: "
newline:
    .asciz  "\n"
    .balign 4

/*
 * Outside HYP mode: the install returns at once, r4 = the mode value,
 * every other register (r7 included) kept, SCTLR unchanged.
 */
outside_hyp_tests:
    mrc     CP15_REG(SCTLR, r0)
    adrl    r1, saved_sctlr
    str     r0, [r1]
    mov     r13, #SENTINEL(13)
    set_sentinels 0, 1, 2, 3, 5, 6, 7, 8, 9, 10, 11, 12
    mov     r4, #0
    bl      hyp_stub_install
    check_sentinels "install outside HYP", 0, 1, 2, 3, 5, 6, 7, 8, 9, 10, 11, 12, 13
    mrs     r0, cpsr
    and     r0, r0, #MODE_MASK
    cmp     r4, r0
    check   eq, "install outside HYP: r4 is not the mode value"
    mrc     CP15_REG(SCTLR, r0)
    adrl    r1, saved_sctlr
    ldr     r1, [r1]
    cmp     r0, r1
    check   eq, "install outside HYP: SCTLR changed"
    adrl    r1, outside_passed
    bl      say
    mov     r2, #0
    b       test_exit

outside_passed:
    .asciz  "hyp-stub: outside-HYP tests passed\n"
    .balign 4

/* From here on the processor is an ARMv7 one in HYP mode. */
hyp_tests:
    /* What the stub must undo or copy. */
    mrc     CP15_REG(MIDR, r0)
    adrl    r1, saved_midr
    str     r0, [r1]
    mrc     CP15_REG(MPIDR, r0)
    adrl    r1, saved_mpidr
    str     r0, [r1]
    ldr     r0, =0x4100beef
    mcr     CP15_REG(VPIDR, r0)
    ldr     r0, =0x80000f0f
    mcr     CP15_REG(VMPIDR, r0)
    mov     r0, #HCR_PRESET
    mcr     CP15_REG(HCR, r0)
    mov     r0, #HSTR_PRESET
    mcr     CP15_REG(HSTR, r0)
    mrc     CP15_REG(HCPTR, r0)
    orr     r0, r0, #HCPTR_PRESET
    mcr     CP15_REG(HCPTR, r0)
    mrc     CP15_REG(HDCR, r0)
    and     r1, r0, #0x1f
    adrl    r2, saved_hpmn
    str     r1, [r2]
    orr     r0, r0, #HDCR_ABOVE_HPMN
    mcr     CP15_REG(HDCR, r0)
    mrc     CP15_REG(HSCTLR, r0)
    orr     r0, r0, #HSCTLR_C
    orr     r0, r0, #HSCTLR_I
    mcr     CP15_REG(HSCTLR, r0)
    mrc     CP15_REG(SCTLR, r0)
    orr     r0, r0, #(SCTLR_LOWER_CLEARED & 0xff00)
    orr     r0, r0, #(SCTLR_LOWER_CLEARED & 0xff)
    orr     r0, r0, #(SCTLR_LOWER_CLEARED & 0xff0000)
    bic     r0, r0, #SCTLR_CP15BEN
    mcr     CP15_REG(SCTLR, r0)
    mov     r0, #0
    mcr     CP15_REG(HVBAR, r0)
    bl      gic_preset
    isb

    set_sentinels 0, 1, 2, 3, 5, 6, 8, 9, 10, 11, 12
    bl      hyp_stub_install
    check_sentinels "install in HYP", 0, 1, 2, 3, 5, 6, 8, 9, 10, 11, 12

    mrc     CP15_REG(HVBAR, r0)
    ldr     r1, =hyp_stub_vectors
    cmp     r0, r1
    check   eq, "HVBAR is not hyp_stub_vectors after the install"
    mrc     CP15_REG(HCR, r0)
    cmp     r0, #0
    check   eq, "HCR not 0 after the install"
    mrc     CP15_REG(HSTR, r0)
    cmp     r0, #0
    check   eq, "HSTR not 0 after the install"
    mrc     CP15_REG(HCPTR, r0)
    tst     r0, #HCPTR_PRESET
    check   eq, "HCPTR still traps after the install"
    mrc     CP15_REG(HSCTLR, r0)
    cmp     r0, #0
    check   eq, "HSCTLR not 0 after the install"
    mrc     CP15_REG(HDCR, r0)
    tst     r0, #HDCR_ABOVE_HPMN
    check   eq, "HDCR traps not cleared by the install"
    and     r0, r0, #0x1f
    adrl    r1, saved_hpmn
    ldr     r1, [r1]
    cmp     r0, r1
    check   eq, "HDCR.HPMN changed by the install"
    mrc     CP15_REG(SCTLR, r0)
    tst     r0, #SCTLR_CP15BEN
    check   ne, "SCTLR.CP15BEN not set by the install"
    ldr     r1, =SCTLR_LOWER_CLEARED
    tst     r0, r1
    check   eq, "SCTLR ITD, SED, WXN or UWXN left set by the install"
    bl      gic_check

    /* Drop to SVC as the entry road does. */
    mrs     r0, cpsr
    bic     r0, r0, #MODE_MASK
    orr     r0, r0, #PSR_AIF
    orr     r0, r0, #MODE_SVC
    msr     spsr_cxsf, r0          @ SPSR_hyp: spsr_hyp by name is UNDEFINED in HYP
    adrl    r0, in_svc
    msr     elr_hyp, r0
    eret

in_svc:
    check_mode MODE_SVC, "not in SVC after the drop"
    mrs     r0, cpsr
    and     r0, r0, #PSR_AIF
    cmp     r0, #PSR_AIF
    check   eq, "A, I, F not masked after the drop"
    mrc     CP15_REG(MIDR, r0)
    adrl    r1, saved_midr
    ldr     r1, [r1]
    cmp     r0, r1
    check   eq, "SVC does not read the real MIDR"
    mrc     CP15_REG(MPIDR, r0)
    adrl    r1, saved_mpidr
    ldr     r1, [r1]
    cmp     r0, r1
    check   eq, "SVC does not read the real MPIDR"

    /* Call 0 through hyp_set_vectors: r0 = 0, r1 = the address. */
    set_sentinels 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12
    adrl    r0, test_vectors
    bl      hyp_set_vectors
    check_sentinels "hyp_set_vectors", 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12
    cmp     r0, #0
    check   eq, "hyp_set_vectors: r0 not 0"
    adrl    r0, test_vectors
    cmp     r1, r0
    check   eq, "hyp_set_vectors: r1 not the address"
    check_mode MODE_SVC, "hyp_set_vectors: not back in SVC"

    /* HVBAR now holds test_vectors: their trap slot answers with HVBAR
       and points it back at the stub. */
    mov     r0, #0
    hvc     #0
    adrl    r1, test_vectors
    cmp     r0, r1
    check   eq, "HVBAR is not the address given to hyp_set_vectors"

    /* Unknown calls: the bad-call answer, nothing else changed. */
    set_sentinels 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12
    mov     r0, #2
    hvc     #0
    check_sentinels "call 2", 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12
    ldr     r1, =0x0badca11
    cmp     r0, r1
    check   eq, "call 2 did not answer 0x0BADCA11"
    set_sentinels 1
    mvn     r0, #0
    hvc     #0xffff             @ the immediate is not looked at
    check_sentinels "call 0xFFFFFFFF", 1
    ldr     r1, =0x0badca11
    cmp     r0, r1
    check   eq, "call 0xFFFFFFFF did not answer 0x0BADCA11"

    /* Call 1 through hyp_continue_at: hyp_probe runs in HYP and returns
       with ERET, which lands after the HVC in hyp_continue_at. */
    set_sentinels 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12
    adrl    r0, hyp_probe
    bl      hyp_continue_at
    ldr     r1, =PROBE_DONE
    cmp     r0, r1
    check   eq, "hyp_continue_at did not reach the probe"
    check_mode MODE_SVC, "not back in SVC after the probe"

    /* The hand-off: HVBAR to hyp_reentry_vectors, then HVC from SVC. */
    ldr     r0, =hyp_reentry_vectors
    bl      hyp_set_vectors
    cmp     r0, #0
    check   eq, "hyp_set_vectors(hyp_reentry_vectors): r0 not 0"
    adrl    r1, phase
    mov     r0, #1
    str     r0, [r1]
    set_sentinels 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12
    mov     r0, #0
    hvc     #0
    b       hvc_returned

/*
 * Reached with HVC 1 from SVC: r0 = 1, r1 = hyp_probe, in HYP.  Checks
 * that the stub changed nothing else and that HVBAR survived the unknown
 * calls, sets HSCTLR.C and I for the hand-off test, and returns r0 =
 * PROBE_DONE to the caller's return state.
 */
hyp_probe:
    check_sentinels "call 1", 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12
    cmp     r0, #1
    check   eq, "call 1: r0 not 1 at the address"
    adrl    r0, hyp_probe
    cmp     r1, r0
    check   eq, "call 1: r1 not the address"
    check_mode MODE_HYP, "call 1: not in HYP at the address"
    mrc     CP15_REG(HVBAR, r0)
    ldr     r1, =hyp_stub_vectors
    cmp     r0, r1
    check   eq, "HVBAR changed by an unknown call"
    mrc     CP15_REG(HSCTLR, r0)
    orr     r0, r0, #HSCTLR_C
    orr     r0, r0, #HSCTLR_I
    mcr     CP15_REG(HSCTLR, r0)
    isb
    ldr     r0, =PROBE_DONE
    eret

hvc_returned:
    adrl    r1, hvc_returned_text
    b       test_fail
hvc_returned_text:
    .asciz  "an HVC through hyp_reentry_vectors returned"
    .balign 4

/*
 * With a GIC system-register interface: before the install SRE alone is
 * set in ICC_HSRE and ICH_HCR.En is set; the install must set SRE and
 * Enable and clear ICH_HCR.  gic_check says which case ran.
 */
gic_preset:
    mrc     CP15_REG(ID_PFR1, r0)
    tst     r0, #0xf0000000
    moveq   pc, lr
    mov     r0, #ICC_HSRE_SRE
    mcr     CP15_REG(ICC_HSRE, r0)
    isb
    mov     r0, #1
    mcr     CP15_REG(ICH_HCR, r0)
    mov     pc, lr

gic_check:
    mov     r4, lr
    mrc     CP15_REG(ID_PFR1, r0)
    tst     r0, #0xf0000000
    adrleq  r1, no_gic_text
    beq     2f
    mrc     CP15_REG(ICC_HSRE, r0)
    and     r0, r0, #ICC_HSRE_SRE_ENABLE
    cmp     r0, #ICC_HSRE_SRE_ENABLE
    check   eq, "ICC_HSRE SRE and Enable not set by the install"
    mrc     CP15_REG(ICH_HCR, r0)
    cmp     r0, #0
    check   eq, "ICH_HCR not 0 after the install"
    adrl    r1, gic_text
2:  bl      say
    mov     pc, r4

no_gic_text:
    .asciz  "hyp-stub: no GIC system registers\n"
gic_text:
    .asciz  "hyp-stub: GIC system registers enabled\n"
    .balign 4

/* HVBAR target for the call-0 check: its trap slot reports HVBAR. */
    .balign 32
test_vectors:
    .rept 5
    b       .
    .endr
    b       test_trap
    b       .
    b       .
test_trap:
    mrc     CP15_REG(HVBAR, r0)
    ldr     r1, =hyp_stub_vectors
    mcr     CP15_REG(HVBAR, r1)
    eret

    .ltorg

/*
 * Stand-in for the entry road's enter_kernel, at its place after
 * hyp_reentry_vectors.  Phase 1: reached from SVC through the trap slot,
 * HSCTLR untouched; it then issues HVC from HYP with HSCTLR.C and I set.
 * Phase 2: reached through hyp_reentry_mmu_off, which must have cleared
 * M and C only and kept every register but r0.
 */
    .section .text.order.60_enter_kernel, "ax"
    .globl  enter_kernel
enter_kernel:
    check_sentinels "into enter_kernel", 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12
    check_mode MODE_HYP, "enter_kernel not entered in HYP"
    ldr     r1, =phase
    ldr     r0, [r1]
    cmp     r0, #1
    bne     2f

    mrc     CP15_REG(HSCTLR, r0)
    tst     r0, #HSCTLR_C
    check   ne, "the trap slot changed HSCTLR"
    ldr     r1, =phase
    mov     r0, #2
    str     r0, [r1]
    set_sentinels 1
    mov     r0, #0
    hvc     #0
    b       hvc_returned

2:  cmp     r0, #2
    check   eq, "enter_kernel reached a third time"
    mrc     CP15_REG(HSCTLR, r0)
    tst     r0, #(HSCTLR_M | HSCTLR_C)
    check   eq, "HSCTLR M or C still set after an HVC from HYP"
    tst     r0, #HSCTLR_I
    check   ne, "hyp_reentry_mmu_off cleared HSCTLR.I"
    adrl    r1, hyp_passed
    bl      say
    mov     r2, #0
    b       test_exit

    .ltorg
hyp_passed:
    .asciz  "hyp-stub: HYP tests passed\n"
    .balign 4
