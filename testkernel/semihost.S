/*
 * The semihosting call (QEMU's -semihosting): SVC 0x123456 in ARM state,
 * which the debug monitor takes in any privileged mode.
 */
#include "loader/asm.h"

    .arch armv5te

/*
 * ------------------------------------------------------------------------
 * tk_semihost
 * in:  r0 operation, r1 argument block
 * out: r0 the monitor's result
 * keeps r1-r12, sp (the monitor changes nothing else)
 * ------------------------------------------------------------------------
 */
func tk_semihost
    svc     0x123456
    bx      lr
endfunc tk_semihost
