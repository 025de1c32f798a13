/*
 * The test kernel's first instructions: capture what the boot loader handed
 * over before anything can change it, install fault vectors, then run the
 * report (main.cpp) on the kernel's own stack.
 *
 * Built for ARMv5TE so that it runs on every board; ARMv7 instructions are
 * assembled only inside .arch blocks on paths taken after the architecture
 * or the mode has been checked at run time.  Everything is addressed
 * relative to the running code: the kernel is entered wherever it was put.
 */
#include "loader/asm.h"
#include "testkernel/tk.h"

#define PSR_MODE_MASK   0x1f
#define MODE_USR        0x10
#define MODE_HYP        0x1a
#define MODE_SYS        0x1f
#define PSR_F           0x40
#define PSR_I           0x80
#define SCTLR_V         (1 << 13)
#define LDR_PC_PC_24    0xe59ff018      /* ldr pc, [pc, #24] */

    .arch armv5te

/*
 * ------------------------------------------------------------------------
 * tk_entry: the kernel's first byte.
 * in:  r0, r1, r2 as the boot loader left them; any mode
 * out: never returns (tk_main exits through semihosting)
 * ------------------------------------------------------------------------
 */
func tk_entry, .text.entry
    mov     r4, r0
    mov     r5, r1
    mov     r6, r2
    mrs     r7, cpsr
    adr     r8, tk_entry                @ the running address of the first byte
    /* Mask IRQ and FIQ so that nothing interrupts the report; the captured
       CPSR keeps what we were given.  (Ignored in user mode.) */
    orr     r0, r7, #(PSR_I | PSR_F)
    msr     cpsr_c, r0
    adr_rel r9, tk_entry_record
    stmia   r9, {r4-r8}                 @ r0, r1, r2, cpsr, entry
    mov     r10, #0                     @ r10 = flags
    and     r11, r7, #PSR_MODE_MASK     @ r11 = entry mode

    /* User and system mode have no SPSR. */
    cmp     r11, #MODE_USR
    cmpne   r11, #MODE_SYS
    mrsne   r0, spsr
    strne   r0, [r9, #TK_OFF_SPSR]
    orrne   r10, r10, #TK_HAS_SPSR

    /* User mode reaches no system register. */
    cmp     r11, #MODE_USR
    beq     3f
    orr     r10, r10, #TK_HAS_SCTLR
    mrc     CP15_REG(MIDR, r0)
    str     r0, [r9, #TK_OFF_MIDR]
    cmp     r11, #MODE_HYP
    mrcne   CP15_REG(SCTLR, r0)
    bne     2f
    orr     r10, r10, #TK_HYP
    mrc     CP15_REG(HSCTLR, r0)
    mrc     CP15_REG(HVBAR, r1)
    str     r1, [r9, #TK_OFF_HVBAR]
2:  str     r0, [r9, #TK_OFF_SCTLR]

    /* ARMv7 with VBAR: the CPUID scheme, the ARMv7 format of CTR and a
       VMSA in ID_MMFR0.  (ARM1176 reports VMSA 3 too, but has the ARMv6
       CTR and, without its security extensions, no VBAR.) */
    ldr     r0, [r9, #TK_OFF_MIDR]
    and     r0, r0, #0x000f0000
    cmp     r0, #0x000f0000
    bne     3f
    mrc     CP15_REG(CTR, r0)
    lsr     r0, r0, #29
    cmp     r0, #4
    bne     3f
    mrc     CP15_REG(ID_MMFR0, r0)
    and     r0, r0, #0xf
    cmp     r0, #3
    orrhs   r10, r10, #TK_V7
3:  str     r10, [r9, #TK_OFF_FLAGS]

    bl      tk_install_vectors
    str     r0, [r9, #TK_OFF_VECTORS]

    adr_rel sp, tk_stack_top
    mov     r0, r9
    bl      tk_main
5:  b       5b
endfunc tk_entry

/*
 * ------------------------------------------------------------------------
 * tk_install_vectors: point the exceptions at tk_vectors (tk_hyp_vectors
 * in HYP) so that a fault reports and exits instead of hanging.
 * ARMv7: VBAR.  HYP: HVBAR.  ARMv5/6: a copy at address 0 when RAM is
 * there, which we take to be so when the image lies in the first 128 MiB
 * (the start-of-RAM rule of the loader), and when neither the image nor
 * the boot information lies in those 64 bytes.
 * in:  r9 tk_entry_record (r2 and entry filled), r10 flags, r11 mode
 * out: r0 TK_VEC_*
 * keeps r4-r11, sp; clobbers r0-r3, r12
 * ------------------------------------------------------------------------
 */
func tk_install_vectors
    tst     r10, #TK_HAS_SCTLR
    moveq   r0, #TK_VEC_NONE
    bxeq    lr
    tst     r10, #TK_HYP
    bne     hyp
    tst     r10, #TK_V7
    bne     vbar

    ldr     r0, [r9, #TK_OFF_ENTRY]
    cmp     r0, #0x08000000
    bhs     none
    cmp     r0, #0x40
    blo     none
    ldr     r0, [r9, #TK_OFF_R2]
    cmp     r0, #0
    beq     1f
    cmp     r0, #0x40
    blo     none
1:  mrc     CP15_REG(SCTLR, r0)
    bic     r0, r0, #SCTLR_V            @ vectors at 0, not 0xffff0000
    mcr     CP15_REG(SCTLR, r0)
    adr_rel r1, tk_vectors
    ldr     r3, =LDR_PC_PC_24
    mov     r2, #0
2:  str     r3, [r2]                    @ slot i: ldr pc, [pc, #24]
    str     r1, [r2, #32]               @ ... which loads tk_vectors + 4 i
    add     r1, r1, #4
    add     r2, r2, #4
    cmp     r2, #32
    blo     2b
    mov     r0, #TK_VEC_LOW
    bx      lr

none:
    mov     r0, #TK_VEC_NONE
    bx      lr

vbar:
    mrc     CP15_REG(SCTLR, r0)
    bic     r0, r0, #SCTLR_V
    mcr     CP15_REG(SCTLR, r0)
    adr_rel r0, tk_vectors
    mcr     CP15_REG(VBAR, r0)
    .arch armv7-a
    isb
    .arch armv5te
    mov     r0, #TK_VEC_VBAR
    bx      lr

hyp:
    adr_rel r0, tk_hyp_vectors
    mcr     CP15_REG(HVBAR, r0)
    .arch armv7-a
    isb
    .arch armv5te
    mov     r0, #TK_VEC_HVBAR
    bx      lr
    .ltorg
endfunc tk_install_vectors
