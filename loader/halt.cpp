// The loader's fatal-error routine and its reports, and its character
// output.  The output drives no device: each byte goes to loader_sink,
// which does nothing with it, so a text passed here is never seen.

#include "loader/halt.h"
#include "loader/output.h"

extern "C" {

void loader_puts(const char *text)
{
    while (*text)
        loader_sink(*text++);
}

void halt_with_error(const char *message)
{
    loader_puts("\n\n");
    loader_puts(message);
    loader_puts("\n\n -- System halted");
    halt_spin();
}

void report_divide_by_zero(void)
{
    halt_with_error("Attempting division by 0!");
}

void report_stack_smash(void)
{
    halt_with_error("stack-protector: Kernel stack is corrupted\n");
}

void report_buffer_overflow(const char *)
{
    halt_with_error("detected buffer overflow");
}

}
