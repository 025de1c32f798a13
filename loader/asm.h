/*
 * Helpers for the loader's assembly: a routine macro pair and the system
 * registers, each defined once by its coprocessor coordinates.
 */
#ifndef LOADER_ASM_H
#define LOADER_ASM_H

#ifdef __ASSEMBLY__

/* func name, section: emits the section, alignment and .type; endfunc
   closes it with .size. */
.macro func name, section=.text
    .section \section, "ax"
    .arm
    .balign 4
    .globl \name
    .type \name, %function
\name:
.endm

.macro endfunc name
    .size \name, . - \name
.endm

#endif

/* CP15 registers as "p15, opc1, Rt, CRn, CRm, opc2" operand tails: use as
   mrc CP15_REG(SCTLR, r0) / mcr CP15_REG(SCTLR, r0). */
#define CP15_REG(reg, rt)   CP15_##reg(rt)

#define CP15_MIDR(rt)       p15, 0, rt, c0, c0, 0
#define CP15_CTR(rt)        p15, 0, rt, c0, c0, 1
#define CP15_MPIDR(rt)      p15, 0, rt, c0, c0, 5
#define CP15_ID_PFR1(rt)    p15, 0, rt, c0, c1, 1
#define CP15_ID_MMFR0(rt)   p15, 0, rt, c0, c1, 4
#define CP15_ID_MMFR1(rt)   p15, 0, rt, c0, c1, 5
#define CP15_SCTLR(rt)      p15, 0, rt, c1, c0, 0
#define CP15_TTBR0(rt)      p15, 0, rt, c2, c0, 0
#define CP15_TTBCR(rt)      p15, 0, rt, c2, c0, 2
#define CP15_DACR(rt)       p15, 0, rt, c3, c0, 0
#define CP15_DFSR(rt)       p15, 0, rt, c5, c0, 0
#define CP15_DFAR(rt)       p15, 0, rt, c6, c0, 0
#define CP15_VBAR(rt)       p15, 0, rt, c12, c0, 0

/* Hypervisor registers (opc1 4). */
#define CP15_VPIDR(rt)      p15, 4, rt, c0, c0, 0
#define CP15_VMPIDR(rt)     p15, 4, rt, c0, c0, 5
#define CP15_HSCTLR(rt)     p15, 4, rt, c1, c0, 0
#define CP15_HCR(rt)        p15, 4, rt, c1, c1, 0
#define CP15_HDCR(rt)       p15, 4, rt, c1, c1, 1
#define CP15_HCPTR(rt)      p15, 4, rt, c1, c1, 2
#define CP15_HSTR(rt)       p15, 4, rt, c1, c1, 3
#define CP15_HSR(rt)        p15, 4, rt, c5, c2, 0
#define CP15_HDFAR(rt)      p15, 4, rt, c6, c0, 0
#define CP15_HVBAR(rt)      p15, 4, rt, c12, c0, 0
#define CP15_ICC_HSRE(rt)   p15, 4, rt, c12, c9, 5
#define CP15_ICH_HCR(rt)    p15, 4, rt, c12, c11, 0

#endif
