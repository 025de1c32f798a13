/*
 * The loader's assembly as one blob for the instruction-level tests,
 * linked at 0 (the code is position independent; a test loads it at any
 * address).  The first word is a trap: calls to symbols outside the linked
 * objects are left pointing at 0 and stop there.  The .text.order sections
 * keep the image's order, so that relative layout matches the image.
 *
 * Around the code the blob carries what the entry road reads of the image,
 * in the image's order: boot_offsets right after the entry road (the
 * image's own definition, loader/boot_offsets.ld), landing
 * pads where the C++ routines it calls would be, and at the end a small
 * stand-in for the initialised data (a GOT of ten recognisable link-time
 * words and a payload size word at an odd address).  The BSS, stack and
 * heap follow the blob in memory, as they follow the file.
 */
OUTPUT_FORMAT("elf32-littlearm")
OUTPUT_ARCH(arm)


SECTIONS
{
    . = 0;
    .text : {
        LONG(0xe7f000f0)                /* udf: an unresolved call */
        . = ALIGN(32);
        KEEP(*(.text.order.00_boot))
        INCLUDE loader/boot_offsets.ld
        KEEP(*(SORT_BY_NAME(.text.order.*)))
        KEEP(*(.text .text.*))

        /* The C++ routines the entry road calls: a test stands in for them
           here (an undefined instruction stops a run that does not). */
        dt_mem_start = .;
        LONG(0xe7f000f1)
        decompress_image = .;
        LONG(0xe7f000f2)

        /* The initialised data. */
        . = ALIGN(4);
        __got_start = .;
        LONG(0x00000000)
        LONG(0x00000004)
        LONG(0x00001000)
        LONG(0x00012340)
        LONG(0x7ffffffc)
        LONG(0x80000000)
        LONG(0xa5a5a5a4)
        LONG(0xc0de0010)
        LONG(0xfffffff0)
        LONG(0xfffffffc)
        __got_end = .;
        /* Room for the size word at any alignment (tests move it by
           patching boot_offsets); it starts at 3 mod 4. */
        trailer_room = .;
        BYTE(0xee) BYTE(0xee) BYTE(0xee)
        payload_size_trailer = .;
        LONG(0x00001000)
        BYTE(0xee) BYTE(0xee) BYTE(0xee) BYTE(0xee) BYTE(0xee)
        . = ALIGN(8);
        __data_end = .;
    }

    /* Memory after the blob.  The BSS size is the image's (a multiple of 8
       but not of 16). */
    __bss_start = __data_end;
    __bss_end = __bss_start + 0x418;
    __stack_top = __bss_end + 0x1000;

    /DISCARD/ : { *(.ARM.exidx*) *(.ARM.attributes) *(.comment) *(.note*) }
}
