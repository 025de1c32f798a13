/*
 * The loader's character sink and its final spin, kept out of line so that
 * the texts are really walked and the host tests can observe both.
 */
#include "loader/asm.h"

/* in: r0 a byte; keeps everything. */
func loader_sink
    bx  lr
endfunc loader_sink

/* Never returns. */
func halt_spin
1:  b   1b
endfunc halt_spin
