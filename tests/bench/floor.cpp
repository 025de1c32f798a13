// The benchmark's bare harness: the benchmark kernel's payload decoded by
// XZ Embedded called directly, as the loader's wrapper calls it, with the
// image's own objects and flags but none of the loader's road (no
// relocation, no GOT fix-up, no caches, no driver): the floor under the
// boot path's figure.  It also times, one at a time, the pieces of the
// loader's fixed work and the CRC-32 pass over the output, and reports
// what the decoder takes from the heap.  Lines "BENCH key=value"; the exit
// code is 0, or 3 for a decode that failed or did not give the kernel.
//
// Built on the decode test's start code and layout (tests/qemu-decode):
// harness_start calls harness_main.

#include <stdint.h>

#include "loader/crc32.h"
#include "loader/dt_mem.h"
#include "loader/heap.h"

#include "tests/bench/report.h"
#include "xz.h"

extern "C" {
uint32_t harness_counter(void);
int harness_main(void);
uint32_t bench_setup_mmu(uint32_t destination);   // floor_mmu.S
extern uint8_t __harness_heap_start[], __harness_heap_end[];
extern const uint8_t payload_start[], payload_size_trailer[];   // loader/payload.S
}

namespace {

// The kernel well clear of this harness (QEMU puts it at 0x40010000) and
// its payload; the tree where QEMU puts it; the start-of-RAM guess and the
// destination of an image in virt's first 128 MiB, for the fixed work.
uint8_t *const destination = (uint8_t *)0x41000000;
const void *const tree = (const void *)0x48000000;
const uint32_t ram_guess = 0x40000000;

uint32_t addr(const void *p)
{
    return (uint32_t)(uintptr_t)p;
}

// The counter's own cost: what two reads in a row differ by.
uint32_t counter_cost;

uint32_t since(uint32_t before)
{
    return harness_counter() - before - counter_cost;
}

}  // namespace

int harness_main(void)
{
    uint32_t c = harness_counter();
    counter_cost = harness_counter() - c;

    const uint8_t *t = payload_size_trailer;
    uint32_t size = t[0] | t[1] << 8 | t[2] << 16 | (uint32_t)t[3] << 24;
    heap_start = addr(__harness_heap_start);
    heap_end = addr(__harness_heap_end);

    // The decode as xz_unpack does it: table, state, one run, release.
    c = harness_counter();
    xz_crc32_init();
    uint32_t crc_table = since(c);

    c = harness_counter();
    struct xz_dec *s = xz_dec_init(XZ_SINGLE, 0);
    uint32_t heap_blocks = (uint32_t)heap_live_count, heap_bytes = heap_next - heap_start;
    if (!s)
        return 3;
    struct xz_buf b;
    b.in = payload_start;
    b.in_pos = 0;
    b.in_size = (uint32_t)(payload_size_trailer + 4 - payload_start);
    b.out = destination;
    b.out_pos = 0;
    b.out_size = 0xffffffff;
    enum xz_ret ret = xz_dec_run(s, &b);
    xz_dec_end(s);
    uint32_t decode = since(c);
    if (ret != XZ_STREAM_END || b.out_pos != size)
        return 3;

    // The CRC-32 pass the decoder makes over its whole output, alone.
    c = harness_counter();
    uint32_t crc = xz_crc32(destination, size, 0);
    uint32_t crc_pass = since(c);

    c = harness_counter();
    uint32_t ram = dt_mem_start(ram_guess, tree);
    uint32_t ram_check = since(c);

    c = harness_counter();
    bench_setup_mmu(ram_guess + 0x8000);
    uint32_t page_table = since(c);

    bench_report("floor.size", size);
    bench_report("floor.crc", crc);
    bench_report("floor.crc_table", crc_table);
    bench_report("floor.decode", decode);
    bench_report("floor.crc_pass", crc_pass);
    bench_report("floor.heap_blocks", heap_blocks);
    bench_report("floor.heap_bytes", heap_bytes);
    bench_report("floor.heap_size", heap_end - heap_start);
    bench_report("floor.ram_start", ram);
    bench_report("floor.ram_check", ram_check);
    bench_report("floor.page_table", page_table);
    return 0;
}
