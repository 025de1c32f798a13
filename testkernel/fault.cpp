/*
 * Faults: the vectors (vectors.S) land here with what the exception mode
 * saw.  The kernel reports the kind and exits at once with
 * TK_EXIT_FAULT + kind; a fault while reporting exits with
 * TK_EXIT_DOUBLE, and one more (no semihosting to exit through) stops.
 */
#include "testkernel/tk.h"

namespace {

uint32_t faults_taken;

const char* fault_name(uint32_t kind)
{
    bool hyp = kind & TK_FAULT_HYP;
    switch (kind & 7) {
    case 0: return hyp ? "hyp-reset" : "reset";
    case 1: return hyp ? "hyp-undef" : "undef";
    case 2: return hyp ? "hyp-hvc" : "svc";
    case 3: return hyp ? "hyp-prefetch" : "prefetch";
    case 4: return hyp ? "hyp-data" : "data";
    case 5: return hyp ? "hyp-trap" : "unused";
    case 6: return hyp ? "hyp-irq" : "irq";
    default: return hyp ? "hyp-fiq" : "fiq";
    }
}

}  // namespace

void tk_fault(const tk_fault_record* f)
{
    faults_taken++;
    if (faults_taken == 2)
        tk_exit(TK_EXIT_DOUBLE);
    if (faults_taken > 2)
        for (;;) {
        }
    out_kv_str("fault", fault_name(f->kind));
    out_kv_hex("fault.lr", f->lr);
    out_kv_hex("fault.spsr", f->spsr);
    out_kv_hex("fault.fsr", f->fsr);
    out_kv_hex("fault.far", f->far_);
    out_kv_str("verdict", "fault");
    tk_exit(TK_EXIT_FAULT + f->kind);
}
