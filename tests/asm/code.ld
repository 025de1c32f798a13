/*
 * The loader's assembly as one blob for the instruction-level tests,
 * linked at 0 (the code is position independent; a test loads it at any
 * address).  The first word is a trap: calls to symbols outside the linked
 * objects are left pointing at 0 and stop there.  The .text.order sections
 * keep the image's order, so that relative layout matches the image.
 */
OUTPUT_FORMAT("elf32-littlearm")
OUTPUT_ARCH(arm)


SECTIONS
{
    . = 0;
    .text : {
        LONG(0xe7f000f0)                /* udf: an unresolved call */
        . = ALIGN(32);
        KEEP(*(SORT_BY_NAME(.text.order.*)))
        KEEP(*(.text .text.*))
    }
    /DISCARD/ : { *(.ARM.exidx*) *(.ARM.attributes) *(.comment) *(.note*) }
}
