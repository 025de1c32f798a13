// Faked HYP mode, exceptions and stand-in routines: see fakes.h.

#include "fakes.h"

#include <cstdio>

namespace asmtest {

namespace {

// Both fakes work from the harness's per-instruction callback. They answer true once they have set
// the pc or stopped the run, and false to let the instruction go on to the next handler. The HYP
// state lives in ExceptionModel alone while the CPU model stays in SVC; StandIns reads it through
// its model pointer, so that a body sees the mode the code believes it is in. Routines can be
// registered only after the code is loaded, since their names are resolved to addresses at once.
constexpr uint32_t kModeMask = 0x1f;

std::string hex(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08x", v);
    return buf;
}

// Returning true keeps the harness from emulating the instruction as well; the fault text becomes
// the error of the running call.
bool stop(Machine& m, const std::string& why, uint32_t pc) {
    m.fault = why + " at pc " + hex(pc);
    uc_emu_stop(m.uc);
    return true;
}

void next(Machine& m, uint32_t pc) { reg_write(m, UC_ARM_REG_PC, pc + 4); }

}  // namespace

Regs regs_now(Machine& m) {
    Regs r{};
    for (int n = 0; n < 16; n++) r.r[n] = reg_read(m, gpr(n));
    r.cpsr = reg_read(m, UC_ARM_REG_CPSR);
    r.spsr = reg_read(m, UC_ARM_REG_SPSR);
    return r;
}

uint32_t ExceptionModel::cpsr(Machine& m) const {
    uint32_t v = reg_read(m, UC_ARM_REG_CPSR);
    return in_hyp ? (v & ~kModeMask) | kModeHyp : v;
}

bool ExceptionModel::handle(Machine& m, uint32_t pc, uint32_t insn) {
    if (insn >> 28 != 0xe) return false;   // the faked forms are all unconditional
    int rd = insn >> 12 & 0xf;
    int rn = insn & 0xf;

    if ((insn & 0xffff0fff) == 0xe10f0000) {            // mrs rd, cpsr
        if (!in_hyp) return false;
        reg_write(m, gpr(rd), cpsr(m));
    } else if ((insn & 0xffff0fff) == 0xe14f0000) {     // mrs rd, spsr
        if (!in_hyp) return false;
        reg_write(m, gpr(rd), spsr_hyp);
    } else if ((insn & 0xfff0fff0) == 0xe160f000) {     // msr spsr_<fields>, rn
        if (!in_hyp) return false;
        // Bits 19:16 are the field mask. spsr_hyp is replaced as a whole, so only a write of all
        // four fields (0xe16ff000 for r0) is taken.
        if ((insn & 0x000f0000) != 0x000f0000) return stop(m, "partial SPSR_hyp write not modelled", pc);
        spsr_hyp = reg_read(m, gpr(rn));
    } else if ((insn & 0xfff0fff0) == 0xe120f000) {     // msr cpsr_<fields>, rn
        if (in_hyp) return stop(m, "MSR to the CPSR in HYP mode (a mode change needs ERET)", pc);
        return false;
    } else if ((insn & 0xfffffff0) == 0xe12ef300) {     // msr elr_hyp, rn
        if (!in_hyp) return stop(m, "ELR_hyp written outside HYP mode", pc);
        elr_hyp = reg_read(m, gpr(rn));
    } else if (insn == 0xe160006e) {                    // eret
        if (!in_hyp) return stop(m, "ERET outside HYP mode", pc);
        erets.push_back({pc, spsr_hyp, elr_hyp});
        uint32_t mode = spsr_hyp & kModeMask;
        if (mode == kModeHyp) {
            // HYP still runs as SVC: an SPSR of 0x1da goes into the CPU model as 0x1d3, in_hyp
            // stays set and cpsr() shows mode 0x1a again.
            uint32_t v = (spsr_hyp & ~kModeMask) | kModeSvc;
            reg_write(m, UC_ARM_REG_CPSR, v);
        } else {
            in_hyp = false;
            reg_write(m, UC_ARM_REG_CPSR, spsr_hyp);
            // The register write reports no refused mode, so the mode is read back and compared.
            if ((reg_read(m, UC_ARM_REG_CPSR) & kModeMask) != mode)
                return stop(m, "the CPU model refused the mode ERET returns to", pc);
        }
        reg_write(m, UC_ARM_REG_PC, elr_hyp);
        return true;
    } else if ((insn & 0xfff000f0) == 0xe1400070) {     // hvc #imm
        uint32_t hvbar = static_cast<uint32_t>(m.cp15[reg::HVBAR]);
        hvcs.push_back({pc, in_hyp, reg_read(m, UC_ARM_REG_R0), reg_read(m, UC_ARM_REG_R1), hvbar});
        // Saved before in_hyp is set: coming from SVC the mode bits must be 0x13, and afterwards
        // cpsr() would report 0x1a.
        spsr_hyp = cpsr(m);
        elr_hyp = pc + 4;
        bool from_hyp = in_hyp;
        in_hyp = true;
        uint32_t v = reg_read(m, UC_ARM_REG_CPSR);
        reg_write(m, UC_ARM_REG_CPSR, (v & ~kModeMask) | kModeSvc);
        reg_write(m, UC_ARM_REG_PC, hvbar + (from_hyp ? 0x08 : 0x14));
        return true;
    } else if ((insn & 0x0f000000) == 0x0f000000) {     // svc #imm
        uint32_t imm = insn & 0xffffff;
        uint32_t r0 = reg_read(m, UC_ARM_REG_R0);
        // Recorded ahead of the check, so an SVC that stops the run is in the list too.
        svcs.push_back({imm, r0, cpsr(m) & kModeMask});
        if (imm != 0x123456 || r0 != 0x17) return stop(m, "SVC other than the semihosting mode switch", pc);
        // The debug monitor returns in SVC mode, every other bit kept.  Its
        // contract keeps only the registers it does not use: r1-r3 and r12
        // come back changed, as a monitor may leave them.
        uint32_t v = reg_read(m, UC_ARM_REG_CPSR);
        reg_write(m, UC_ARM_REG_CPSR, (v & ~kModeMask) | kModeSvc);
        for (int n : {1, 2, 3, 12}) reg_write(m, gpr(n), 0x5e4e0000u | static_cast<uint32_t>(n));
    } else {
        return false;
    }
    next(m, pc);
    return true;
}

const std::vector<int> kCacheScratch = {0, 1, 2, 3, 9, 10, 11, 12, 14};
const std::vector<int> kCacheOnScratch = {0, 1, 2, 3, 6, 9, 10, 11, 12, 14};
const std::vector<int> kProcedureScratch = {1, 2, 3, 12, 14};
const std::vector<int> kHypInstallScratch = {4, 7};

void StandIns::replace(Machine& m, const std::string& name, std::vector<int> scratch, Body body) {
    at_[m.sym(name)] = {name, false, std::move(scratch), std::move(body)};
}

void StandIns::watch(Machine& m, const std::string& name, Body body) {
    at_[m.sym(name)] = {name, true, {}, std::move(body)};
}

bool StandIns::handle(Machine& m, uint32_t pc) {
    // With a delta of 0x1000, a routine registered at 0x8000 is found at pc 0x9000. Unsigned wrap
    // makes a move downwards work the same way.
    auto it = at_.find(pc - delta_);
    if (it == at_.end()) return false;
    const Routine* found = &it->second;
    Regs in = regs_now(m);
    bool hyp = model && model->in_hyp;
    if (hyp) {
        in.cpsr = model->cpsr(m);
        in.spsr = model->spsr_hyp;
    }
    calls.push_back({found->name, in, hyp, m.current->writes.size(), m.current->ops.size()});
    Routine r = *found;   // the body may move the routines
    if (r.real) {
        if (r.body) r.body(m, in);
        // False lets the routine's own first instruction run. A branch back to that instruction is
        // recorded as a further call.
        return false;
    }
    // The markers go in before the body runs, so a result it writes to r0 survives. r12, for one,
    // becomes 0xbad0000c.
    for (int n : r.scratch) reg_write(m, gpr(n), 0xbad00000u | static_cast<uint32_t>(n));
    if (r.body) r.body(m, in);
    // Takes lr from the saved registers, because r14 is in some scratch lists and may hold a
    // marker by now.
    reg_write(m, UC_ARM_REG_PC, in.r[14]);
    return true;
}

// The pointers lead into calls, so they hold only until another call is recorded.
std::vector<const StandIns::Call*> StandIns::of(const std::string& name) const {
    std::vector<const Call*> out;
    for (const Call& c : calls)
        if (c.name == name) out.push_back(&c);
    return out;
}

}  // namespace asmtest
