/*
 * The benchmark's kernel: its first instruction reads the virtual counter,
 * which under QEMU's -icount shift=4 counts the instructions run since
 * reset.  Then it reports (kernel.cpp) and ends the run through
 * semihosting, with the decode harness's routines
 * (tests/qemu-decode/start.S).  It runs wherever it is put (position
 * independent, no relocation), and carries real ARM code as filler after
 * its own few hundred bytes, so that the decoder works on a realistic
 * stream.
 */
#include "loader/asm.h"

/* Near the top of 256 MiB: clear of the kernel, the loader's moved copy and
   the regions a run paints. */
#define STACK_TOP           0x4fff0000

    .arch armv7-a

/* in: r0 = 0, r1 machine type, r2 boot information; never returns. */
func bench_kernel_entry, .text.entry
    mrrc    CP15_REG64(CNTVCT, r0, r1)  @ first: the count at entry
    ldr     sp, =STACK_TOP
    bl      bench_kernel_main
    b       harness_exit                @ tests/qemu-decode/start.S
endfunc bench_kernel_entry
    .ltorg

    .section .bench_filler, "a"
    .incbin BENCH_FILLER
