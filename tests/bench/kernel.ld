/*
 * The benchmark kernel, linked at 0 and run wherever it is put (the loader
 * puts it at start of RAM + 0x8000, the calibration run elsewhere).
 */
OUTPUT_FORMAT("elf32-littlearm")
OUTPUT_ARCH(arm)
ENTRY(bench_kernel_entry)

SECTIONS
{
    . = 0;
    .text : {
        KEEP(*(.text.entry))
        *(.text .text.*)
        *(.rodata .rodata.*)
        *(.got .got.plt)
        . = ALIGN(4);
        KEEP(*(.bench_filler))
    }
    /DISCARD/ : {
        *(.ARM.exidx*) *(.ARM.extab*) *(.comment) *(.note*) *(.eh_frame*)
        *(.dynamic) *(.dynsym) *(.dynstr) *(.hash) *(.gnu.hash) *(.interp)
        *(.data .data.* .bss .bss.* COMMON)
    }
}
