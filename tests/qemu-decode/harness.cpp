// The decode harness: runs the image's own decompression driver, built for
// the target, on a payload of a few MiB of real ARM code, and checks the
// result against the size and CRC-32 computed when the payload was made
// (EXPECTED_SIZE, EXPECTED_CRC).  Its exit code says what went wrong:
//   0 decoded and checked; 2 the loader halted (its message is printed);
//   3 wrong size word; 4 wrong CRC; 5 written past the image;
//   6 records not kept; 7 heap not back at its start; 8 unexpected
//   decoder state; 0x10+n exception vector n.

#include <stdint.h>

#include "loader/crc32.h"
#include "loader/decompress.h"
#include "loader/heap.h"

#include "xz.h"

extern "C" {
void harness_print(const char *text);
uint32_t harness_counter(void);
int harness_main(void);
extern uint8_t __harness_heap_start[], __harness_heap_end[];
extern const uint8_t payload_size_trailer[];   // loader/payload.S
}

namespace {

// Well clear of the harness and its payload, inside 256 MiB of RAM.
uint8_t *const destination = (uint8_t *)0x41000000;
const uint32_t guard = 256;
const uint8_t guard_byte = 0x5a;

void print_number(uint32_t n)
{
    char text[11];
    int i = 10;
    text[i] = 0;
    do {
        text[--i] = (char)('0' + n % 10);
        n /= 10;
    } while (n);
    harness_print(text + i);
}

uint32_t addr(const void *p)
{
    return (uint32_t)(uintptr_t)p;
}

}  // namespace

int harness_main(void)
{
    const uint8_t *t = payload_size_trailer;
    uint32_t size = t[0] | t[1] << 8 | t[2] << 16 | (uint32_t)t[3] << 24;
    if (size != EXPECTED_SIZE)
        return 3;
    for (uint32_t i = 0; i < guard; i++)
        destination[size + i] = guard_byte;

    uint32_t heap = addr(__harness_heap_start);
    uint32_t before = harness_counter();
    decompress_image(addr(destination), heap, addr(__harness_heap_end), 0xffffffff);
    uint32_t spent = harness_counter() - before;
    harness_print("\n");

    if (xz_crc32(destination, size, 0) != EXPECTED_CRC)
        return 4;
    for (uint32_t i = 0; i < guard; i++)
        if (destination[size + i] != guard_byte)
            return 5;
    if (output_base != addr(destination) || machine_type != 0xffffffff ||
        heap_start != heap || heap_end != addr(__harness_heap_end))
        return 6;
    if (heap_live_count != 0 || heap_next != heap)
        return 7;

    // The decoder's state as this build takes it from the heap.
    struct xz_dec *s = xz_dec_init(XZ_SINGLE, 0);
    uint32_t blocks = (uint32_t)heap_live_count, bytes = heap_next - heap;
    xz_dec_end(s);
    harness_print("decoder state: ");
    print_number(blocks);
    harness_print(" blocks, ");
    print_number(bytes);
    harness_print(" bytes\n");
    if (!s || blocks != 3 || bytes != 29720)
        return 8;

    harness_print("decoded ");
    print_number(size);
    harness_print(" bytes in ");
    print_number(spent);
    harness_print(" instructions (");
    print_number(spent / size);
    harness_print(" per byte)\n");
    return 0;
}
