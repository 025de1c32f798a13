/*
 * The boot image: one file that is both a raw ARM boot image and a PE32 UEFI
 * application.  Linked at base 0, so that a byte's file offset, its link
 * address and its RVA are one number.
 *
 * .text (from 0x1000): the loader's entry road first, then the cache
 *   routines up to the UEFI entry in a fixed order, then all other code, the
 *   extension table, read-only data and the payload with its size trailer;
 *   padded with zeros to 4 KiB.
 * .data: the GOT first, then the UEFI stub's initialised variables in a
 *   fixed order; padded with zeros to 512 bytes, where the file ends.
 * After the file (memory only): BSS, the 4 KiB stack, the 64 KiB heap.
 */

OUTPUT_FORMAT("elf32-littlearm")
OUTPUT_ARCH(arm)
ENTRY(image_start)
SECTIONS
{
    . = 0;
    .text : {
        KEEP(*(.text.header))
        . = 0x1000;
        __text_start = .;
        /* Gaps in the code hold no-op instructions: 0xe320f000, written as
           00 f0 20 e3 since ld stores a fill pattern most significant byte
           first (and takes only a literal here). */
        FILL(0x00f020e3);
        /* Sections named .text.order.NN_* are laid down sorted by name,
           whatever the order of the objects on the link line, since the
           code relies on where they lie:
           - the header's branch at 0x20 is a fixed instruction to 0x1000,
             where boot_entry starts; boot_entry falls through into
             boot_restart;
           - a self-relocation copies only from boot_restart (rounded down
             to 32 bytes) to the end of the file, and the overlap test
             before it takes boot_in_place as the start of the code still to
             run: what runs after them, and boot_offsets, lie after both;
           - the UEFI entry cleans one range to memory, from cache_dispatch
             to the end of efi_enter_decompressor, before that code may run
             with the MMU and caches off: the cache table, the cache-off and
             clean routines, the HYP re-entry vectors, enter_kernel and
             hyp_reentry_mmu_off lie inside it (the cache-on routines come
             before it). */
        KEEP(*(.text.order.00_boot))
        INCLUDE loader/boot_offsets.ld
        /* The cache routines up to the clean routines: after a relocation
           copy they still run at their first place (see the ASSERT). */
        KEEP(*(SORT_BY_NAME(.text.order.[1-4]*)))
        __reloc_live_end = .;
        KEEP(*(SORT_BY_NAME(.text.order.*)))
        *(.text.unlikely .text.unlikely.*)
        *(.text.startup .text.startup.*)
        *(.text .text.*)
        *(.glue_7 .glue_7t .vfp11_veneer .v4_bx)
        FILL(0);
        . = ALIGN(4);
        /* The extension table: one "KLSZ" record, then the end word. */
        image_extension_table = .;
        LONG(6)                         /* record length in words */
        LONG(0x5A534C4B)                /* "KLSZ" */
        LONG(payload_size_trailer)      /* file offset of the size word */
        LONG(KERNEL_BSS_SIZE)           /* zeroed memory the kernel needs */
        LONG(0x8000)                    /* text offset */
        LONG(0x10000)                   /* decompressor heap size */
        LONG(0)                         /* end of the table */
        *(.rodata .rodata.*)
        KEEP(*(.payload))
        . = ALIGN(0x1000);
        __text_end = .;
    }

    .data : {
        __data_start = .;
        __got_start = .;
        *(.got)
        __got_end = .;
        /* The UEFI stub's variables, each in a section of its own.  Code
           reaches each by its own symbol, so nothing reads them by their
           order; they lie here, in the file's part of .data, because their
           initial values come only from the file (the firmware zero-fills
           .data past it), and the fixed order keeps that part the same from
           build to build, where the image check reads each at its place. */
        KEEP(*(.data.runtime_virt_base))
        KEEP(*(.data.system_table))
        KEEP(*(.data.flat_runtime_mapping))
        KEEP(*(.data.efifb_request))
        KEEP(*(.data.cpu_state_guid))
        KEEP(*(.data.screen_info_guid))
        KEEP(*(.data.cpu_entry_state))
        KEEP(*(.data.stub_options))
        KEEP(*(.data.exit_boot_services_tried))
        *(.data .data.*)
        . = ALIGN(512);
        __data_end = .;
    }

    /* Memory after the file.  The BSS globals of the loader come first in a
       fixed order, the rest of the BSS after them. */
    .bss (NOLOAD) : {
        . = ALIGN(8);
        __bss_start = .;
        *(.bss.heap_end)
        *(.bss.heap_start)
        *(.bss.output_base)
        *(.bss.machine_type)
        *(.bss.crc32_table)
        *(.bss.heap_live_count)
        *(.bss.heap_next)
        *(.bss .bss.* COMMON)
        . = ALIGN(8);
        __bss_end = .;
    }
    .stack (NOLOAD) : {
        . += 0x1000;
        __stack_top = .;
    }
    .heap (NOLOAD) : {
        __heap_start = .;
        . += 0x10000;
        __heap_end = .;
    }

    /* What a PIE link adds for a dynamic loader; there is none, and none of
       it is part of the image.  (_GLOBAL_OFFSET_TABLE_ lies in .got.plt
       here; code only forms addresses relative to it, and the GOT entries
       themselves are at the start of .data.)  The build checks that the only dynamic
       relocations are the GOT's, which the entry code fixes up itself). */
    .dynamic 0x80000000 : { *(.dynamic) }
    .got.plt : { *(.got.plt .igot.plt) }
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

    ASSERT(__bss_start % 8 == 0 && __bss_end % 8 == 0, "BSS bounds must be multiples of 8")
    ASSERT(DEFINED(decompress_image) ? __got_end - __got_start == 40 : 1, "the GOT must hold exactly ten words")
    ASSERT(boot_entry == 0x1000, "boot_entry must start the code")
    ASSERT(DEFINED(hyp_stub_vectors) ? hyp_stub_vectors % 32 == 0 : 1, "hyp_stub_vectors must be 32-byte aligned")
    ASSERT(DEFINED(hyp_reentry_vectors) ? hyp_reentry_vectors % 32 == 0 : 1, "hyp_reentry_vectors must be 32-byte aligned")
    ASSERT(DEFINED(boot_restart) ? (boot_entry < boot_restart && boot_restart < boot_in_place && boot_in_place < boot_offsets) : 1, "entry road out of order")
    ASSERT(DEFINED(cache_dispatch) ? (cache_on < cache_dispatch && cache_dispatch < processor_cache_table && processor_cache_table < cache_off && cache_off < cache_clean_flush) : 1, "cache stretch out of order")
    ASSERT((DEFINED(hyp_reentry_vectors) && DEFINED(enter_kernel) && DEFINED(hyp_reentry_mmu_off) && DEFINED(efi_enter_decompressor)) ? (cache_clean_flush < hyp_reentry_vectors && hyp_reentry_vectors < enter_kernel && enter_kernel < hyp_reentry_mmu_off && hyp_reentry_mmu_off < efi_enter_decompressor) : 1, "cache stretch out of order")
    /* After the relocation copy the original cache_clean_flush, the
       dispatcher, the processor table and a clean routine still run, so
       they must end at or below the copy's target T.  The copy is made when
       the kernel ends at least one byte past the running boot_in_place; T
       is that end plus the margin with the low byte cleared, so T lies at
       least margin - 0xFC past boot_in_place (a word-aligned load puts
       boot_in_place at 0xFC mod 256 at worst). */
    ASSERT(DEFINED(boot_relocation_margin) ? boot_relocation_margin % 0x100 == 0 : 1, "the relocation margin must be a multiple of 256 for the check below")
    ASSERT(DEFINED(boot_relocation_margin) ? __reloc_live_end <= boot_in_place + boot_relocation_margin - 0xFC : 1, "the code run after the relocation copy could be overwritten by it")
    ASSERT(DEFINED(boot_hand_off) ? (cache_dispatch < boot_hand_off && boot_hand_off < efi_enter_decompressor) : 1, "boot_hand_off runs with the MMU off: it must lie in the stretch the UEFI entry cleans")
    ASSERT(DEFINED(mmu_enable_sequence) ? mmu_enable_sequence % 32 == 0 : 1, "the MMU enable sequence must start a 32-byte block")
}

/* Link-time values the code reads as plain numbers (image base 0). */
LINK_IMAGE_END      = (__data_end - ADDR(.text));
LINK_BSS_START      = (__bss_start - ADDR(.text));
LINK_BSS_END        = (__bss_end - ADDR(.text));
LINK_GOT_START      = (__got_start - ADDR(.text));
LINK_GOT_END        = (__got_end - ADDR(.text));
LINK_STACK_TOP      = (__stack_top - ADDR(.text));
LINK_HEADROOM       = (__bss_end - ADDR(.text)) + 0x103FF8;
LINK_TEXT_SIZE      = (__text_end - ADDR(.text)) - 0x1000;
LINK_DATA_START     = (__data_start - ADDR(.text));
LINK_DATA_FILE_SIZE = (__data_end - ADDR(.text)) - (__data_start - ADDR(.text));
/* The firmware's loaded image covers the heap too (see README). */
LINK_SIZE_OF_IMAGE  = ALIGN((__heap_end - ADDR(.text)), 512);
LINK_DATA_VSIZE     = LINK_SIZE_OF_IMAGE - (__data_start - ADDR(.text));
LINK_EXT_TABLE      = (image_extension_table - ADDR(.text));
LINK_PAYLOAD_TRAILER = (payload_size_trailer - ADDR(.text));
LINK_STUB_ENTRY     = (stub_entry - ADDR(.text));

