/*
 * The UEFI measurement's shim, linked only into the benchmark's UEFI image
 * (tests/bench/bench.mk): the image's own objects with these two routines
 * around the stub.  The PE entry point is bench_uefi_entry (the link's
 * script, tests/bench/uefi.ld, points AddressOfEntryPoint at it), and the
 * stub's call of efi_enter_decompressor reaches __wrap_efi_enter_decompressor
 * (ld --wrap).  Under QEMU's -icount shift=4 the virtual counter counts
 * the instructions since reset, and the time the processor idles as well;
 * it does not idle between the points below (the PMU's count of
 * instructions over the same stretch agrees).
 *
 * The figures travel to the benchmark kernel in the three software thread
 * ID registers: written after the firmware's last instruction, left alone
 * by the loader, and zero from reset on the boot-loader runs.
 *   TPIDRURW  instructions from stub_entry's first to the door's first
 *   TPIDRURO  bytes of the stack below the firmware's sp at entry that
 *             were written by the stub and the firmware it called
 *   TPIDRPRW  the counter's value at efi_enter_decompressor's first
 *             instruction (the low word: the kernel refuses a count
 *             that needs more)
 */
#include "loader/asm.h"

#define CP15_TPIDRURW(rt)   p15, 0, rt, c13, c0, 2
#define CP15_TPIDRURO(rt)   p15, 0, rt, c13, c0, 3
#define CP15_TPIDRPRW(rt)   p15, 0, rt, c13, c0, 4

#define PAINT_BYTES         0x10000     /* within the 128 KiB UEFI promises */
#define PAINT               0xa5c3e1f0

/* For the benchmark's runner, which refuses a high-water that reaches it. */
    .globl bench_uefi_paint_bytes
    .set bench_uefi_paint_bytes, PAINT_BYTES

/* The shim's record, in the image's .data (written while it runs). */
#define MARK_COUNT          0           /* the counter before stub_entry: 8 bytes */
#define MARK_TOP            8           /* the firmware's sp at entry */
#define MARK_BOTTOM         12          /* the lowest painted word */
#define MARK_CPSR           16

    .arch armv7-a

/*
 * bench_uefi_entry: the PE entry.  Paints PAINT_BYTES below the firmware's
 * stack pointer with interrupts masked, records the counter and enters
 * stub_entry as if the firmware had called it: a failing boot returns to
 * the firmware.
 *
 * in:  r0 image handle, r1 system table, lr the firmware's return
 * out: (stub_entry) r0, r1, lr, sp and r4-r11 as received
 * clobbers r2, r3, r12
 */
func bench_uefi_entry
    adr_rel r12, bench_uefi_marks       @ PC-relative: the image runs where it was loaded
    mrs     r2, cpsr
    str     r2, [r12, #MARK_CPSR]
    cpsid   i
    str     sp, [r12, #MARK_TOP]
    sub     r3, sp, #PAINT_BYTES
    str     r3, [r12, #MARK_BOTTOM]
    ldr     r2, =PAINT
paint:
    str     r2, [r3], #4
    cmp     r3, sp
    blo     paint
    ldr     r2, [r12, #MARK_CPSR]
    msr     cpsr_c, r2
    /* Three instructions from the counter's read to stub_entry's first:
       this mrrc, the strd and the branch. */
    mrrc    CP15_REG64(CNTVCT, r2, r3)
    strd    r2, r3, [r12, #MARK_COUNT]
    b       stub_entry
endfunc bench_uefi_entry
    .ltorg

/*
 * __wrap_efi_enter_decompressor: what the stub calls for efi_enter_decompressor, after
 * ExitBootServices.  Its first instruction reads the counter; it measures
 * the painted stack, publishes the figures and enters the real door with
 * the stub's arguments.
 *
 * in:  r0 destination, r1 device tree, r2 its size (the door's contract)
 * out: (efi_enter_decompressor) r0-r2 as received
 * clobbers r3-r9, r12; never returns
 */
func __wrap_efi_enter_decompressor
    mrrc    CP15_REG64(CNTVCT, r4, r5)
    adr_rel r3, bench_uefi_marks
    ldrd    r6, r7, [r3, #MARK_COUNT]
    subs    r4, r4, r6
    sbc     r5, r5, r7
    sub     r4, r4, #3                  @ bench_uefi_entry's three
    mcr     CP15_REG(TPIDRURW, r4)

    /* The stack grows down: the deepest word written is the lowest one
       changed.  The bottom word changed means the paint was too short:
       then the figure is the whole paint, which the benchmark refuses. */
    ldr     r6, [r3, #MARK_BOTTOM]
    ldr     r7, [r3, #MARK_TOP]
    ldr     r12, =PAINT
deepest:
    ldr     r8, [r6]
    cmp     r8, r12
    bne     found
    add     r6, r6, #4
    cmp     r6, r7
    blo     deepest
found:
    sub     r6, r7, r6
    mcr     CP15_REG(TPIDRURO, r6)

    /* Four instructions from this read to the door's first: the mrrc, the
       add, the mcr and the branch. */
    mrrc    CP15_REG64(CNTVCT, r4, r5)
    add     r4, r4, #4
    mcr     CP15_REG(TPIDRPRW, r4)
    b       __real_efi_enter_decompressor
endfunc __wrap_efi_enter_decompressor
    .ltorg

    .section .data.bench_uefi_marks, "aw"
    .balign 8
bench_uefi_marks:
    .space 24
