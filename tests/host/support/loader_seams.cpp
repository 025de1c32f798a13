/*
 * A halt is caught by a longjmp to the innermost running runs_into_halt, whose buffer halt_target
 * points at; the outer pointer is put back afterwards, so that calls can nest.
 */
#include "support/loader_seams.h"

#include <csetjmp>

#include "loader/output.h"

std::string sink_output;

static std::jmp_buf *halt_target;

extern "C" void loader_sink(char c)
{
    sink_output.push_back(c);
}

extern "C" void halt_spin(void)
{
    if (halt_target)
        std::longjmp(*halt_target, 1);
    std::abort();   // a halt outside runs_into_halt
}

bool runs_into_halt(void (*fn)(void *), void *ctx)
{
    std::jmp_buf here;
    std::jmp_buf *outer = halt_target;
    sink_output.clear();
    halt_target = &here;
    bool halted = setjmp(here) != 0;
    if (!halted)
        fn(ctx);
    halt_target = outer;
    return halted;
}
