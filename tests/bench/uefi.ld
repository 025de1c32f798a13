/*
 * The benchmark's UEFI image: the image's own layout, with the PE entry
 * point at the measurement shim (tests/bench/uefi_shim.S) instead of
 * stub_entry.  The later assignment is the one the link keeps.
 */
INCLUDE loader/image.ld
LINK_STUB_ENTRY = (bench_uefi_entry - ADDR(.text));
