/* The HYP stub test program: one flat image at the address where QEMU's
   virt board places a raw -kernel image.  The .text.order.* sections keep
   the loader's order (re-entry vectors, enter_kernel, the MMU-off path). */
OUTPUT_FORMAT("elf32-littlearm")
OUTPUT_ARCH(arm)
ENTRY(_start)

SECTIONS
{
    . = 0x40010000;
    .text : {
        KEEP(*(.text.start))
        KEEP(*(SORT_BY_NAME(.text.order.*)))
        KEEP(*(.text .text.*))
    }
    /DISCARD/ : { *(.ARM.attributes) *(.comment) *(.note*) }
}
