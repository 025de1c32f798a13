// What Unicorn does not give the loader's assembly, faked inside the
// harness's on_insn hook:
//
// - ExceptionModel: HYP mode and the exceptions the entry road takes.
//   Unicorn's ARM models refuse HYP mode, so "HYP" is a flag: the code
//   really runs in SVC, but while the flag is set MRS of the CPSR reads
//   mode 0x1A, the SPSR and ELR_hyp are the model's own, HVC enters the
//   vectors at the fake HVBAR (slot 0x08 from HYP, 0x14 from any other
//   mode) and ERET returns to ELR_hyp in the mode of SPSR_hyp.  The
//   semihosting call SVC 0x123456 with r0 = 0x17 returns in SVC mode with
//   r1-r3 and r12 changed (the monitor's contract does not keep them).
//   What a processor would not allow (ERET or ELR_hyp outside HYP, a mode
//   change by MSR from HYP, any other SVC) stops the run with a fault.
//
// - StandIns: routines the road calls, replaced at their running address.
//   Each call is recorded with the registers at the call and how many
//   data writes and CP15 operations had happened by then; the stand-in then
//   overwrites the registers its contract lets it change with marker
//   values (so a caller that relies on them shows), runs its body and
//   returns to lr.  A routine can also be watched only: recorded (and its
//   body run, if it has one), and then run for real.
//
//   ExceptionModel hyp;
//   StandIns fake;
//   fake.replace(m, "cache_on", kCacheOnScratch);
//   fake.watch(m, "hyp_set_vectors");
//   m.on_insn = [&](Machine& m, uint32_t pc, uint32_t insn) {
//       return fake.handle(m, pc) || hyp.handle(m, pc, insn);
//   };

#ifndef TESTS_ASM_FAKES_H
#define TESTS_ASM_FAKES_H

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "harness.h"

namespace asmtest {

constexpr uint32_t kModeHyp = 0x1a;
constexpr uint32_t kModeSvc = 0x13;

// The processor's registers now, as a call would see them.
Regs regs_now(Machine& m);

struct ExceptionModel {
    bool in_hyp = false;
    uint32_t spsr_hyp = 0;
    uint32_t elr_hyp = 0;

    struct Svc { uint32_t imm, r0, mode; };
    struct Hvc { uint32_t pc; bool from_hyp; uint32_t r0, r1, hvbar; };
    struct Eret { uint32_t pc, spsr, elr; };
    std::vector<Svc> svcs;
    std::vector<Hvc> hvcs;
    std::vector<Eret> erets;

    // The CPSR as the code would read it (mode 0x1A while in HYP).
    uint32_t cpsr(Machine& m) const;
    // Handles the instruction at pc when it is one of the faked ones.
    bool handle(Machine& m, uint32_t pc, uint32_t insn);
};

// Registers a stand-in may change, by contract.
extern const std::vector<int> kCacheScratch;     // cache_off, cache_clean_flush
extern const std::vector<int> kCacheOnScratch;   // cache_on: r6 too
extern const std::vector<int> kProcedureScratch; // a C++ procedure (r0 the result)
extern const std::vector<int> kHypInstallScratch;

struct StandIns {
    struct Call {
        std::string name;
        Regs regs;               // at the call
        bool in_hyp;             // the fake mode at the call
        size_t writes_before;    // data writes recorded before the call
        size_t ops_before;       // CP15 operations recorded before the call
    };
    // Called with the machine and the registers at the call; may write
    // registers (the result in r0, say) through reg_write.
    using Body = std::function<void(Machine&, const Regs&)>;

    void replace(Machine& m, const std::string& name, std::vector<int> scratch, Body body = {});
    void watch(Machine& m, const std::string& name, Body body = {});
    // The code now runs in a copy moved by delta: from now on the routines
    // stand in there, and no longer at their first place (which the copy
    // may have overwritten with other code).
    void moved_by(uint32_t delta) { delta_ = delta; }
    bool handle(Machine& m, uint32_t pc);

    std::vector<Call> calls;
    std::vector<const Call*> of(const std::string& name) const;
    const ExceptionModel* model = nullptr;   // for Call::in_hyp, if HYP is faked

  private:
    struct Routine {
        std::string name;
        bool real;
        std::vector<int> scratch;
        Body body;
    };
    std::map<uint32_t, Routine> at_;
    uint32_t delta_ = 0;
};

}  // namespace asmtest

#endif
