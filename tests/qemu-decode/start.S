/*
 * Start code of the bare-metal decode harness.  QEMU's virt loader puts this
 * raw image at 0x40010000, its link address, and enters its first byte in
 * SVC mode with the MMU and caches off: so the harness needs no relocation
 * and its GOT already holds the right addresses.
 *
 * Alignment checking is turned on (SCTLR.A): with the MMU off memory is
 * Strongly-ordered, where real hardware faults every unaligned access, and
 * QEMU only does so with A set.  Any exception ends the run with exit code
 * 0x10 + the vector's number.
 */
#include "loader/asm.h"

#define SYS_WRITEC          0x03
#define SYS_WRITE0          0x04
#define SYS_EXIT_EXTENDED   0x20
#define ADP_STOPPED_APPLICATION_EXIT 0x20026

/* in: nothing; never returns. */
func harness_start, .text.start
    adr r0, harness_vectors             @ PC-relative: run = link address
    mcr CP15_REG(VBAR, r0)
    mrc CP15_REG(SCTLR, r0)
    orr r0, r0, #(1 << 1)               @ A: alignment fault checking
    bic r0, r0, #(1 << 13)              @ V: vectors at VBAR
    mcr CP15_REG(SCTLR, r0)
    isb
    ldr sp, =__harness_stack_top
    ldr r0, =__harness_bss_start
    ldr r1, =__harness_bss_end
    mov r2, #0
1:  cmp r0, r1
    strlo r2, [r0], #4
    blo 1b
    bl  harness_main
    b   harness_exit
endfunc harness_start

    .section .text.start, "ax"
    .balign 32
harness_vectors:
    .irp n, 0, 1, 2, 3, 4, 5, 6, 7
    b   2f + (\n * 8)
    .endr
2:
    .irp n, 0, 1, 2, 3, 4, 5, 6, 7
    mov r0, #(0x10 + \n)
    b   harness_fault
    .endr

/* in: r0 exit code, in the mode of an exception, whose stack pointer was
   never set; never returns.  Back in SVC mode the harness's stack serves. */
func harness_fault
    cps #0x13
    b   harness_exit
endfunc harness_fault

/* in: r0 exit code; never returns.  Semihosting SYS_EXIT_EXTENDED. */
func harness_exit
    sub sp, sp, #8
    ldr r1, =ADP_STOPPED_APPLICATION_EXIT
    str r1, [sp]
    str r0, [sp, #4]
    mov r1, sp
    mov r0, #SYS_EXIT_EXTENDED
    svc 0x123456
1:  b   1b
endfunc harness_exit

/* in: r0 a NUL-terminated text; clobbers r0-r3, r12. */
func harness_print
    mov r1, r0
    mov r0, #SYS_WRITE0
    svc 0x123456
    bx  lr
endfunc harness_print

/* The loader's character sink, made visible: in: r0 a byte; clobbers r0-r3,
   r12. */
func loader_sink
    sub sp, sp, #8
    strb r0, [sp]
    mov r1, sp
    mov r0, #SYS_WRITEC
    svc 0x123456
    add sp, sp, #8
    bx  lr
endfunc loader_sink

/* The loader's final spin, made to end the run: exit code 2. */
func halt_spin
    mov r0, #2
    b   harness_exit
endfunc halt_spin

/* out: r0 the low word of the virtual counter (with -icount shift=4 the
   instructions since reset); clobbers r1. */
func harness_counter
    isb
    mrrc CP15_REG64(CNTVCT, r0, r1)
    bx  lr
endfunc harness_counter
