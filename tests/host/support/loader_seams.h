// Host stand-ins for the loader's two target-only routines: the character
// sink records what reaches it, and the final spin jumps back into the test
// instead of looping, so that a halt can be observed.
#ifndef TESTS_HOST_LOADER_SEAMS_H
#define TESTS_HOST_LOADER_SEAMS_H

#include <string>

// Everything handed to loader_sink since the last clear.
extern std::string sink_output;

// Runs fn(ctx); returns true when it ended in halt_spin, false when it
// returned.  sink_output is cleared first.
bool runs_into_halt(void (*fn)(void *), void *ctx);

template <class F>
bool runs_into_halt(F &&f)
{
    return runs_into_halt([](void *p) { (*static_cast<F *>(p))(); }, &f);
}

#endif
