/*
 * The processor registers the UEFI stub reads: one small routine each, so
 * that the C++ code names them and the host tests can stand in for them.
 */
#include "loader/asm.h"

/* out: r0 CPSR; keeps everything else. */
func read_cpsr, .text.read_cpsr
    mrs     r0, cpsr
    bx      lr
endfunc read_cpsr

/* out: r0 SCTLR; keeps everything else. */
func read_sctlr, .text.read_sctlr
    mrc     CP15_REG(SCTLR, r0)
    bx      lr
endfunc read_sctlr

/* out: r0 HSCTLR; keeps everything else.  Only in HYP mode: elsewhere the
   read is undefined. */
func read_hsctlr, .text.read_hsctlr
    mrc     CP15_REG(HSCTLR, r0)
    bx      lr
endfunc read_hsctlr

/* out: r0 ID_MMFR0; keeps everything else. */
func read_id_mmfr0, .text.read_id_mmfr0
    mrc     CP15_REG(ID_MMFR0, r0)
    bx      lr
endfunc read_id_mmfr0
