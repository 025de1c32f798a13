// The decompression driver and its wrapper around XZ Embedded.  The driver
// runs once per boot, after the GOT has been corrected and the BSS cleared;
// everything it and the decoder reach outside their own code goes through
// the GOT (the payload bounds, the heap and CRC-32 globals, the two records
// below and the address of halt_with_error).

#include "loader/decompress.h"

#include "loader/crc32.h"
#include "loader/halt.h"
#include "loader/heap.h"
#include "loader/output.h"

#include "xz.h"

extern "C" {

__attribute__((section(".bss.output_base"))) uint32_t output_base;
__attribute__((section(".bss.machine_type"))) uint32_t machine_type;

static const char out_of_memory[] = "XZ decompressor ran out of memory";

const char *xz_result_message(int result)
{
    switch (result) {
    case XZ_STREAM_END:
        return nullptr;
    case XZ_MEM_ERROR:
        return out_of_memory;
    case XZ_FORMAT_ERROR:
        return "Input is not in the XZ format (wrong magic bytes)";
    case XZ_OPTIONS_ERROR:
        return "Input was encoded with settings that are not supported by this XZ decoder";
    case XZ_DATA_ERROR:
    case XZ_BUF_ERROR:
        return "XZ-compressed data is corrupt";
    default:
        // XZ_OK cannot end a single call; XZ_UNSUPPORTED_CHECK and
        // XZ_MEMLIMIT_ERROR belong to modes and options this build lacks.
        return "Bug in the XZ decompressor";
    }
}

int32_t xz_unpack(const uint8_t *in, uint32_t in_len, uint8_t *out,
                  uint32_t out_len, void (*error)(const char *))
{
    xz_crc32_init();

    // Single-call mode: the output is the dictionary, so the decoder takes
    // only its fixed state from the heap and the limit is unused.
    struct xz_dec *s = xz_dec_init(XZ_SINGLE, 0);
    if (!s) {
        error(out_of_memory);
        return -1;
    }

    struct xz_buf b;
    b.in = in;
    b.in_pos = 0;
    b.in_size = in_len;
    b.out = out;
    b.out_pos = 0;
    // A stream that decodes to more than out_len ends in XZ_BUF_ERROR
    // instead of writing on past it (over the loader, say).
    b.out_size = out_len;
    enum xz_ret ret = xz_dec_run(s, &b);

    // Give the state back before looking at the result, so that the heap is
    // empty again whatever happens next.
    xz_dec_end(s);

    const char *message = xz_result_message(ret);
    if (!message)
        return 0;
    error(message);
    return -1;
}

void decompress_image(uint32_t destination, uint32_t heap_start_,
                      uint32_t heap_end_, uint32_t machine_type_)
{
    output_base = destination;
    heap_start = heap_start_;
    heap_end = heap_end_;
    machine_type = machine_type_;

    loader_puts("Uncompressing Tovak...");

    // The input includes the size trailer; the decoder stops at the stream
    // footer and never reads it.  The trailer bounds the output: the entry
    // road placed the kernel, and itself, by it.  It may be unaligned.
    // (The four bytes before a symbol that marks an end: reached through
    // its address, since the compiler takes payload_end for an array that
    // starts there.)
    const uint8_t *trailer = reinterpret_cast<const uint8_t *>((uintptr_t)payload_end - 4);
    uint32_t size = trailer[0] | trailer[1] << 8 | trailer[2] << 16 | (uint32_t)trailer[3] << 24;
    int32_t r = xz_unpack(payload_start, (uint32_t)(payload_end - payload_start),
                          (uint8_t *)(uintptr_t)destination, size, halt_with_error);
    if (r != 0)
        halt_with_error("decompressor returned an error");

    loader_puts(" done, booting the kernel.\n");
}

}
