/*
 * The benchmark's kernel: its first instruction reads the virtual counter,
 * which under QEMU's -icount shift=4 counts the instructions run since
 * reset.  Then it reports (kernel.cpp) and ends the run through
 * semihosting.  It runs wherever it is put (position independent, no
 * relocation), and carries real ARM code as filler after its own few
 * hundred bytes, so that the decoder works on a realistic stream.
 */
#include "loader/asm.h"

#define SYS_WRITE0          0x04
#define SYS_EXIT_EXTENDED   0x20
#define ADP_STOPPED_APPLICATION_EXIT 0x20026

/* Near the top of 256 MiB: clear of the kernel, the loader's moved copy and
   the regions a run paints. */
#define STACK_TOP           0x4fff0000

    .arch armv7-a

/* in: r0 = 0, r1 machine type, r2 boot information; never returns. */
func bench_kernel_entry, .text.entry
    mrrc    CP15_REG64(CNTVCT, r0, r1)  @ first: the count at entry
    ldr     sp, =STACK_TOP
    bl      bench_kernel_main
    b       bench_exit
endfunc bench_kernel_entry
    .ltorg

/* in: r0 exit code; never returns. */
func bench_exit
    sub     sp, sp, #8
    ldr     r1, =ADP_STOPPED_APPLICATION_EXIT
    str     r1, [sp]
    str     r0, [sp, #4]
    mov     r1, sp
    mov     r0, #SYS_EXIT_EXTENDED
    svc     0x123456
1:  b       1b
endfunc bench_exit
    .ltorg

/* in: r0 a NUL-terminated text; clobbers r0-r3, r12. */
func bench_print
    mov     r1, r0
    mov     r0, #SYS_WRITE0
    svc     0x123456
    bx      lr
endfunc bench_print

    .section .bench_filler, "a"
    .incbin BENCH_FILLER
