#ifndef TESTS_BENCH_REPORT_H
#define TESTS_BENCH_REPORT_H

#include <stdint.h>

// Prints "BENCH key=value" and a line feed.
void bench_report(const char *key, uint32_t value);

#endif
