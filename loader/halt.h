#ifndef LOADER_HALT_H
#define LOADER_HALT_H

// The loader's fatal-error reports.  Each passes its text to the loader's
// silent character output and stops the processor for good.
extern "C" {
[[noreturn]] void halt_with_error(const char *message) GOT_SYMBOL;
[[noreturn]] void report_divide_by_zero(void);
[[noreturn]] void report_stack_smash(void);
[[noreturn]] void report_buffer_overflow(const char *name);
}

#endif
