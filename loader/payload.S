/*
 * The payload: the kernel's XZ stream followed by its decompressed size as
 * a little-endian word.  Assembled with PAYLOAD_FILE naming that file.
 */

    /* No alignment: the stream starts right after the read-only data. */
    .section .payload, "a"
    .globl payload_start, payload_end, payload_size_trailer
payload_start:
    .incbin PAYLOAD_FILE
payload_end:
    .set payload_size_trailer, payload_end - 4
