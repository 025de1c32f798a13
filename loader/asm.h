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

/* adr_rel reg, sym: reg = the running address of sym, which may lie in
   another section or file.  The literal holds sym's distance from the add,
   which the link resolves: no absolute address, no relocation left. */
.macro adr_rel reg, sym
    ldr     \reg, .Ladr_rel_lit\@
.Ladr_rel_pc\@:
    add     \reg, pc, \reg
    b       .Ladr_rel_end\@
.Ladr_rel_lit\@:
    .long   \sym - (.Ladr_rel_pc\@ + 8)
.Ladr_rel_end\@:
.endm

/* Instructions of ARMv7 with the virtualization extensions, for paths that
   only run on such processors (they are entered in HYP mode). */
.macro armv7_virt_begin
    .arch armv7-a
    .arch_extension virt
.endm
.macro armv7_virt_end
    .arch BUILD_ARCH
.endm

#endif

/* Program status register fields. */
#define MODE_MASK       0x1f
#define MODE_SVC        0x13
#define MODE_HYP        0x1a
#define PSR_F           0x40
#define PSR_I           0x80
#define PSR_A           0x100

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
#define CP15_VBAR(rt)       p15, 0, rt, c12, c0, 0

/* 64-bit registers as "p15, opc1, Rt, Rt2, CRm" operand tails, for
   mrrc / mcrr: mrrc CP15_REG64(CNTVCT, r0, r1). */
#define CP15_REG64(reg, rt, rt2)    CP15_##reg(rt, rt2)

#define CP15_CNTVCT(rt, rt2)        p15, 1, rt, rt2, c14
#define CP15_HTTBR(rt, rt2)         p15, 4, rt, rt2, c2

/* Cache, TLB and barrier operations (write-only; the value written is 0
   unless an address or an index is the operand). */
#define CP15_INV_UCACHE_V3(rt)  p15, 0, rt, c7, c0, 0   /* ARMv3/v4 unified cache: invalidate all */
#define CP15_ISB(rt)            p15, 0, rt, c7, c5, 4   /* CP15 instruction barrier */
#define CP15_ICIALLU(rt)        p15, 0, rt, c7, c5, 0   /* invalidate the whole I-cache */
#define CP15_BPIALL(rt)         p15, 0, rt, c7, c5, 6   /* invalidate the branch predictor */
#define CP15_INV_DCACHE(rt)     p15, 0, rt, c7, c6, 0   /* invalidate the whole D-cache */
#define CP15_INV_IDCACHE(rt)    p15, 0, rt, c7, c7, 0   /* invalidate I- and D-caches */
#define CP15_DSB(rt)            p15, 0, rt, c7, c10, 4  /* CP15 data barrier; "drain write buffer" before ARMv6 */
#define CP15_CLEAN_INV_DCACHE(rt) p15, 0, rt, c7, c14, 0 /* clean and invalidate the whole D-cache */
#define CP15_DCCIMVAC(rt)       p15, 0, rt, c7, c14, 1  /* clean and invalidate a D line by address */
#define CP15_CLEAN_INV_DINDEX(rt) p15, 0, rt, c7, c14, 2 /* clean and invalidate a D line by index */
#define CP15_TEST_CLEAN_INV(rt) p15, 0, rt, c7, c14, 3  /* test, clean and invalidate (read into APSR_nzcv) */
#define CP15_CLEAN_INV_UCACHE(rt) p15, 0, rt, c7, c15, 0 /* ARMv6: clean and invalidate the unified cache */
#define CP15_TLBIALL(rt)        p15, 0, rt, c8, c7, 0   /* invalidate the (unified or I and D) TLBs */

/* Protection-unit registers (ARMv4 and ARMv5 processors with an MPU share
   the coordinates of TTBR0 and DACR with other meanings). */
#define CP15_MPU_DCACHEABLE(rt) p15, 0, rt, c2, c0, 0
#define CP15_MPU_ICACHEABLE(rt) p15, 0, rt, c2, c0, 1
#define CP15_MPU_BUFFERABLE(rt) p15, 0, rt, c3, c0, 0
#define CP15_MPU_DAP(rt)        p15, 0, rt, c5, c0, 0
#define CP15_MPU_IAP(rt)        p15, 0, rt, c5, c0, 1
#define CP15_MPU_DREGION7(rt)   p15, 0, rt, c6, c7, 0
#define CP15_MPU_IREGION7(rt)   p15, 0, rt, c6, c7, 1
#define CP15_DFSR(rt)       p15, 0, rt, c5, c0, 0
#define CP15_DFAR(rt)       p15, 0, rt, c6, c0, 0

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
#define CP15_HTCR(rt)       p15, 4, rt, c2, c0, 2
#define CP15_HMAIR0(rt)     p15, 4, rt, c10, c2, 0
#define CP15_TLBIALLH(rt)   p15, 4, rt, c8, c7, 0   /* invalidate the HYP TLB entries */
#define CP15_ICC_HSRE(rt)   p15, 4, rt, c12, c9, 5
#define CP15_ICH_HCR(rt)    p15, 4, rt, c12, c11, 0

#endif
