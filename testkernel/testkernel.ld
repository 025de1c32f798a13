/*
 * The test kernel, linked at 0 and run wherever it is put.
 *
 * .text: entry first, code, read-only data, the filler, then the CRC word
 *   (stamped after the link with the CRC-32 of every byte before it).
 * .data: the entry record, the other variables and the stacks, all zeros in
 *   the file, so that the kernel needs no BSS beyond its file and the bytes
 *   it writes lie outside what the CRC covers.
 */
OUTPUT_FORMAT("elf32-littlearm")
OUTPUT_ARCH(arm)
ENTRY(tk_entry)

SECTIONS
{
    . = 0;
    .text : {
        tk_image_start = .;
        KEEP(*(.text.entry))
        *(.text .text.*)
        *(.rodata .rodata.*)
        KEEP(*(.rodata.filler))
        . = ALIGN(4);
        tk_crc_word = .;
        LONG(0)
    }

    .data : {
        . = ALIGN(8);
        tk_entry_record = .;
        . += 44;
        . = ALIGN(8);
        *(.data .data.*)
        *(.bss .bss.* COMMON)
        . = ALIGN(8);
        . += 0x4000;
        tk_stack_top = .;
        . += 0x400;
        tk_fault_stack_top = .;
        LONG(0)
        tk_image_end = .;
    }

    /* A PIE link's dynamic sections: the build checks that they hold no
       relocation, and they are not part of the binary. */
    .dynamic 0x80000000 : { *(.dynamic) }
    .got : { *(.got .got.plt .igot.plt) }
    .dynsym : { *(.dynsym) }
    .dynstr : { *(.dynstr) }
    .hash : { *(.hash) }
    .gnu.hash : { *(.gnu.hash) }
    .rel.dyn : { *(.rel.dyn) *(.rel.*) }
    .interp : { *(.interp) }

    /DISCARD/ : {
        *(.ARM.exidx*) *(.ARM.extab*) *(.comment) *(.note*)
        *(.eh_frame*) *(.init_array*) *(.fini_array*)
    }

    ASSERT(tk_entry == 0, "tk_entry must be the first byte")
    ASSERT(tk_vectors % 32 == 0 && tk_hyp_vectors % 32 == 0, "vector tables must be 32-byte aligned")
}
