/*
 * boot_offsets: the link-time values that the entry road reads relative to
 * its own position (offsets from the image base), right after the entry
 * road.  The image and the instruction-level tests' blob both include this
 * one definition; the order of the words is that of the BO_* offsets in
 * loader/entry.S.
 */
. = ALIGN(4);
boot_offsets = .;
LONG(boot_offsets)
LONG(__bss_start)
LONG(__bss_end)
LONG(__got_start)
LONG(__got_end)
LONG(__stack_top)
LONG(__data_end)
LONG(__bss_end + 0x103FF8)
LONG(payload_size_trailer)
