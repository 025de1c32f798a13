// The benchmark kernel's report: the count at its entry; after a UEFI
// boot of the measurement image, the figures its shim left in the thread
// ID registers (tests/bench/uefi_shim.S); and, when the run painted the
// loader's stack and heap (its mailbox says where), how far into each the
// loader wrote.  Lines "BENCH key=value".

#include <stdint.h>

#include "tests/bench/report.h"

extern "C" int bench_kernel_main(uint32_t count_low, uint32_t count_high);

namespace {

// Written by the runner with QEMU's loader device before reset when it
// paints; otherwise the memory is zero and the magic absent.
struct mailbox {
    uint32_t magic;
    uint32_t pattern;       // the word painted over both regions
    uint32_t stack_bottom;  // the loader's stack: [stack_bottom, stack_top)
    uint32_t stack_top;     // the heap: [stack_top, heap_end)
    uint32_t heap_end;
};

volatile const mailbox *const box = (const mailbox *)0x4ff00000;
constexpr uint32_t magic = 0x48434e42;  // "BNCH"

// A software thread ID register by its opc2 (2 TPIDRURW, 3 TPIDRURO,
// 4 TPIDRPRW): zero from reset unless the UEFI measurement's shim wrote it.
template <int opc2>
uint32_t thread_id()
{
    uint32_t v;
    asm volatile("mrc p15, 0, %0, c13, c0, %1" : "=r"(v) : "i"(opc2));
    return v;
}

const volatile uint32_t *word(uint32_t address)
{
    return (const volatile uint32_t *)(uintptr_t)address;
}

}  // namespace

int bench_kernel_main(uint32_t count_low, uint32_t count_high)
{
    if (count_high != 0)
        return 1;   // more than 2^32 instructions: not a run we measure
    bench_report("kernel.count", count_low);

    // A UEFI boot: the shim's figures, and no mailbox (the firmware's
    // memory lies where it would be).
    if (uint32_t door = thread_id<4>()) {
        bench_report("uefi.stub", thread_id<2>());
        bench_report("uefi.stack", thread_id<3>());
        bench_report("uefi.door", door);
        return 0;
    }

    if (box->magic != magic)
        return 0;
    uint32_t pattern = box->pattern;

    // The stack grows down: its deepest word is the lowest one changed.
    uint32_t low = box->stack_top;
    for (uint32_t a = box->stack_bottom; a < box->stack_top; a += 4)
        if (*word(a) != pattern) {
            low = a;
            break;
        }
    bench_report("stack.used", box->stack_top - low);

    // The heap grows up: its highest word changed ends what was used.
    uint32_t high = box->stack_top;
    for (uint32_t a = box->heap_end; a > box->stack_top; a -= 4)
        if (*word(a - 4) != pattern) {
            high = a;
            break;
        }
    bench_report("heap.touched", high - box->stack_top);
    return 0;
}
