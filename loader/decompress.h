#ifndef LOADER_DECOMPRESS_H
#define LOADER_DECOMPRESS_H

#include <stdint.h>

// The decompression driver: turns the payload into the kernel image at its
// destination in one call of the XZ decoder, or halts.
extern "C" {
// The record of the current decompression (nothing reads them back).
extern uint32_t output_base GOT_SYMBOL;
extern uint32_t machine_type GOT_SYMBOL;

// The XZ stream and its size trailer, as the image carries them: the input
// runs from payload_start to payload_end, the end of the trailer.
extern const uint8_t payload_start[] GOT_SYMBOL;
extern const uint8_t payload_end[] GOT_SYMBOL;

// Records its arguments, then decodes the payload to destination with the
// heap [heap_start, heap_end) for the decoder's state.  Returns only after a
// complete decode; every failure ends in halt_with_error.
void decompress_image(uint32_t destination, uint32_t heap_start,
                      uint32_t heap_end, uint32_t machine_type);

// Decodes the XZ stream at in (in_len bytes; bytes after the stream footer
// are left unread) to out, which is also the decoder's dictionary; nothing
// is written at or past out + out_len (a stream that decodes to more is
// corrupt).  Returns 0 on a complete decode; otherwise calls error with the
// reason and returns -1 should error return.
int32_t xz_unpack(const uint8_t *in, uint32_t in_len, uint8_t *out,
                  uint32_t out_len, void (*error)(const char *));

// The reason reported for a result of xz_dec_run, or null for XZ_STREAM_END.
const char *xz_result_message(int result);
}

#endif
