/*
 * The decode harness as a raw image at QEMU virt's load address.  The
 * payload starts at 2 mod 4, as it may in the boot image.
 */
OUTPUT_FORMAT("elf32-littlearm")
OUTPUT_ARCH(arm)
ENTRY(harness_start)

SECTIONS
{
    . = 0x40010000;
    .text : {
        KEEP(*(.text.start))
        *(.text .text.*)
        *(.rodata .rodata.*)
        . = ALIGN(4);
        BYTE(0) BYTE(0)
        KEEP(*(.payload))
        . = ALIGN(4);
        *(.got .got.plt)
        *(.data .data.*)
        . = ALIGN(4);
    }
    .bss (NOLOAD) : {
        __harness_bss_start = .;
        *(.bss .bss.* COMMON)
        . = ALIGN(8);
        __harness_bss_end = .;
        . += 0x1000;
        __harness_stack_top = .;
        __harness_heap_start = .;
        . += 0x10000;
        __harness_heap_end = .;
    }
    /DISCARD/ : {
        *(.ARM.exidx*) *(.ARM.extab*) *(.comment) *(.note*) *(.eh_frame*)
        *(.dynamic) *(.dynsym) *(.dynstr) *(.hash) *(.gnu.hash) *(.interp)
    }
}
