/*
 * Filler: real ARM code from installed library packages (see rules.mk),
 * so that the kernel has a realistic size and its decompression does real
 * work.  Never executed; covered by the image CRC.
 */
    .section .rodata.filler, "a"
    .balign 16
    .globl tk_filler
tk_filler:
    .incbin TK_FILLER_FILE
    .globl tk_filler_end
tk_filler_end:
