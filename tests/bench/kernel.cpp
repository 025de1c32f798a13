// The benchmark kernel's report: the count at its entry, and, when the run
// painted the loader's stack and heap (the block at bench_mailbox says
// where), how far into each the loader wrote.  Lines "BENCH key=value".

#include <stdint.h>

extern "C" {
void bench_print(const char *text);
int bench_kernel_main(uint32_t count_low, uint32_t count_high);
}

namespace {

// Written by the runner with QEMU's loader device before reset; elsewhere
// in RAM nothing is at this address.
struct mailbox {
    uint32_t magic;
    uint32_t pattern;       // the word painted over both regions
    uint32_t stack_bottom;  // the loader's stack: [stack_bottom, stack_top)
    uint32_t stack_top;     // the heap: [stack_top, heap_end)
    uint32_t heap_end;
};

volatile const mailbox *const box = (const mailbox *)0x4ff00000;
constexpr uint32_t magic = 0x48434e42;  // "BNCH"

void print_number(const char *key, uint32_t n)
{
    char digits[12];
    int i = 11;
    digits[i] = 0;
    digits[--i] = '\n';
    do {
        digits[--i] = (char)('0' + n % 10);
        n /= 10;
    } while (n);
    bench_print("BENCH ");
    bench_print(key);
    bench_print("=");
    bench_print(digits + i);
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
    print_number("kernel.count", count_low);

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
    print_number("stack.used", box->stack_top - low);

    // The heap grows up: its highest word changed ends what was used.
    uint32_t high = box->stack_top;
    for (uint32_t a = box->heap_end; a > box->stack_top; a -= 4)
        if (*word(a - 4) != pattern) {
            high = a;
            break;
        }
    print_number("heap.touched", high - box->stack_top);
    return 0;
}
