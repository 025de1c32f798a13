/*
 * Fault vectors of the test kernel: every exception prints its kind and
 * exits (tk_fault), so that a broken hand-off ends at once with a report
 * instead of hanging until the harness's timeout.
 */
#include "loader/asm.h"
#include "testkernel/tk.h"

    .arch armv5te

/*
 * ------------------------------------------------------------------------
 * tk_vectors: the PL1 table (VBAR, or copied to 0 through a jump per slot).
 * tk_hyp_vectors: the HYP table (HVBAR).  Both 32-byte aligned.
 * Each slot branches to a two-instruction stub that puts the fault kind
 * (kind_base + slot) in r0 and goes on to the table's entry routine.
 * ------------------------------------------------------------------------
 */
.macro vector_table name, kind_base, entry
    .section .text.vectors, "ax"
    .balign 32
    .globl \name
\name:
    .irp n, 0, 1, 2, 3, 4, 5, 6, 7
    b       1f + \n * 8
    .endr
1:
    .irp n, 0, 1, 2, 3, 4, 5, 6, 7
    mov     r0, #(\kind_base + \n)
    b       \entry
    .endr
.endm

    vector_table tk_vectors, 0, tk_fault_entry
    vector_table tk_hyp_vectors, TK_FAULT_HYP, tk_hyp_fault_entry

/*
 * ------------------------------------------------------------------------
 * tk_fault_entry: a PL1 exception.
 * in:  r0 vector slot; lr and SPSR of the exception mode
 * out: never returns; tk_fault gets a tk_fault_record on the fault stack
 * ------------------------------------------------------------------------
 */
func tk_fault_entry
    mov     r1, lr
    mrs     r2, spsr
    mov     r3, #0
    mov     r12, #0
    cmp     r0, #4                      @ data abort: status and address
    mrceq   CP15_REG(DFSR, r3)
    mrceq   CP15_REG(DFAR, r12)
    b       fault_report
endfunc tk_fault_entry

/*
 * ------------------------------------------------------------------------
 * tk_hyp_fault_entry: an exception taken to HYP (only installed in HYP).
 * in:  r0 TK_FAULT_HYP + slot; ELR_hyp, SPSR_hyp, HSR, HDFAR
 * out: never returns
 * ------------------------------------------------------------------------
 */
func tk_hyp_fault_entry
    .arch armv7-a
    .arch_extension virt
    mrs     r1, ELR_hyp
    .arch armv5te
    mrs     r2, spsr
    mrc     CP15_REG(HSR, r3)
    mrc     CP15_REG(HDFAR, r12)
fault_report:
    adr_rel sp, tk_fault_stack_top
    stmfd   sp!, {r0-r3, r12}           @ kind, lr, spsr, fsr, far
    mov     r0, sp
    bl      tk_fault
3:  b       3b
endfunc tk_hyp_fault_entry
