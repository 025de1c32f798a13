/*
 * A chain loader for end-to-end cases: started by QEMU's loader device in
 * SVC with everything masked, it enters the kernel at `target` with the
 * registers and CPSR of its parameter block (which the runner writes per
 * case), so that hand-offs no QEMU boot loader makes can be tried.
 */
    .arch armv5te
    .arm
    .section .text, "ax"
    .globl chain_start
chain_start:
    b       1f
params:                         @ offsets 4..20, little-endian words
    .word   0                   @ target
    .word   0                   @ r0
    .word   0                   @ r1
    .word   0                   @ r2
    .word   0x1d3               @ cpsr
/*
 * in:  nothing (QEMU's reset state)
 * out: jumps to target with r0-r2 and CPSR from params; never returns
 */
1:  adr     r8, params                  @ PC-relative: wherever we were put
    ldmia   r8, {r3-r7}                 @ target, r0, r1, r2, cpsr
    msr     cpsr_cxsf, r7               @ r0-r7 are not banked: they survive
    mov     r0, r4
    mov     r1, r5
    mov     r2, r6
    mov     pc, r3
