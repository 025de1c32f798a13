// One line of the benchmark's report, "BENCH key=value", through the
// decode harness's semihosting output (tests/qemu-decode/start.S), for
// the floor and the benchmark kernel alike.

#include <stdint.h>

#include "tests/bench/report.h"

extern "C" void harness_print(const char *text);

void bench_report(const char *key, uint32_t value)
{
    char digits[12];
    int i = 11;
    digits[i] = 0;
    digits[--i] = '\n';
    do {
        digits[--i] = (char)('0' + value % 10);
        value /= 10;
    } while (value);
    harness_print("BENCH ");
    harness_print(key);
    harness_print("=");
    harness_print(digits + i);
}
