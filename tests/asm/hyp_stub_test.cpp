// hyp_stub_install, instruction by instruction: in (faked) HYP mode the
// exact system-register writes, the GIC branch and the registers it keeps;
// outside HYP nothing written and only r4 changed.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fakes.h"
#include "harness.h"

using namespace asmtest;

namespace {

// The blob is linked at 0, so a nonzero load address makes a link-time offset differ from the
// running address that HVBAR must receive.
constexpr uint32_t kBase = 0x40010000;

constexpr SysReg VPIDR{4, 0, 0, 0};
constexpr SysReg VMPIDR{4, 0, 0, 5};
constexpr SysReg HDCR{4, 1, 1, 1};
constexpr SysReg ICC_HSRE{4, 12, 9, 5};
constexpr SysReg ICH_HCR{4, 12, 11, 0};

constexpr uint32_t kMidr = 0x412fc0f1;
constexpr uint32_t kMpidr = 0x80000f01;
constexpr uint32_t kHdcr = 0xfffffff3;       // HPMN 0x13 and every bit above
// The expected write is 0x00c00c38: bits 7, 8, 19 and 20 cleared, bit 5 set and the rest kept, so
// this start value makes each of those changes visible.
constexpr uint32_t kSctlr = 0x00d80d98;      // bits 7, 8, 19, 20 set, bit 5 clear

std::string w(const SysReg& r, uint32_t v) {
    return SysOp{OpKind::write, r, v, 0}.str();
}

// Reads are left out, so the comparison fixes the order of writes and barriers but not where the
// routine reads its inputs.
std::vector<std::string> writes_and_barriers(const Result& run) {
    std::vector<std::string> out;
    for (const SysOp& op : run.ops)
        if (op.kind != OpKind::read) out.push_back(op.str());
    return out;
}

// The hook captures this, so the object must stay where it was built; Machine's deleted copy
// constructor already rules out copying or moving it.
struct InHyp {
    Machine m;
    ExceptionModel hyp;
    InHyp() {
        m.load(loader_code(), kBase);
        m.cp15[reg::MIDR] = kMidr;
        m.cp15[reg::MPIDR] = kMpidr;
        m.cp15[HDCR] = kHdcr;
        m.cp15[reg::SCTLR] = kSctlr;
        // Nonzero start values here and in HCR show up in the recorded write if the routine keeps
        // old bits instead of writing plain 0.
        m.cp15[reg::HSCTLR] = 0x30c50878;     // the firmware's, overwritten
        m.cp15[reg::HCR] = 0x00000031;
        hyp.in_hyp = true;
        m.on_insn = [this](Machine& mm, uint32_t pc, uint32_t insn) { return hyp.handle(mm, pc, insn); };
    }
};

struct GicCase {
    const char* what;
    uint32_t id_pfr1;
    // Empty means the routine must not read ICC_HSRE at all.
    std::vector<uint64_t> hsre_reads;    // ICC_HSRE before the write, after it
    std::vector<std::string> gic_ops;    // the writes and barriers that follow VMPIDR
};

TEST(HypStubInstall, InHypWritesTheHypervisorStateForNoHypervisor) {
    // The top four bits of id_pfr1 choose the path: 0 skips the GIC, while 1 and 0xf both take it.
    // The value written is the first read with bits 0 and 3 set (6 gives 0xf, 0 gives 9). ICH_HCR
    // is cleared only if the second read has bit 0 set, so 8 ends the sequence after the isb.
    const GicCase cases[] = {
        {"no GIC system registers", 0x00001131, {}, {}},
        {"GIC system registers, SRE sticks", 0x10000000, {0x00000006, 0x0000000f},
         {w(ICC_HSRE, 0x0000000f), "isb", w(ICH_HCR, 0)}},
        {"GIC field 0xf, SRE sticks", 0xf0000000, {0x00000000, 0x00000009},
         {w(ICC_HSRE, 0x00000009), "isb", w(ICH_HCR, 0)}},
        {"GIC system registers, SRE does not stick", 0x10000000, {0x00000000, 0x00000008},
         {w(ICC_HSRE, 0x00000009), "isb"}},
    };
    for (const GicCase& c : cases) {
        SCOPED_TRACE(c.what);
        InHyp h;
        h.m.cp15[reg::ID_PFR1] = c.id_pfr1;
        // Scripted values are needed because a plain cp15 entry would return the value just
        // written, and a bit that does not stick could not be shown.
        if (!c.hsre_reads.empty()) h.m.cp15_script[ICC_HSRE] = {c.hsre_reads.begin(), c.hsre_reads.end()};
        Regs in = default_regs();
        Result run = h.m.call("hyp_stub_install", in);
        ASSERT_TRUE(run.returned) << run.error;

        std::vector<std::string> expected = {
            w(reg::HVBAR, h.m.sym("hyp_stub_vectors")),
            w(reg::HCR, 0), w({4, 1, 1, 2}, 0), w({4, 1, 1, 3}, 0), w(reg::HSCTLR, 0),
            w(HDCR, kHdcr & 0x1f),
            w(reg::SCTLR, 0x00c00c38),
            w(VPIDR, kMidr), w(VMPIDR, kMpidr),
        };
        expected.insert(expected.end(), c.gic_ops.begin(), c.gic_ops.end());
        EXPECT_EQ(writes_and_barriers(run), expected);

        // The GIC interface is read back after the barrier, never before
        // the write when it is absent.
        std::vector<std::string> all = run.op_strings(false);
        size_t reads = 0;
        // The index i - 1 is valid at the second read, since the first one already lies before it.
        for (size_t i = 0; i < all.size(); i++) {
            if (all[i] != "R " + to_string(ICC_HSRE)) continue;
            reads++;
            if (reads == 2) {
                EXPECT_EQ(all[i - 1], "isb");
            }
        }
        EXPECT_EQ(reads, c.hsre_reads.size());

        // r4 and r7 are not checked here, and r14 is left out because the call replaces it with
        // the sentinel.
        for (int r : {0, 1, 2, 3, 5, 6, 8, 9, 10, 11, 12, 13}) EXPECT_EQ(run.regs.r[r], in.r[r]) << "r" << r;
        EXPECT_TRUE(h.hyp.in_hyp) << "left HYP mode";
    }
}

TEST(HypStubInstall, OutsideHypWritesNothingAndKeepsAllButR4) {
    struct Case {
        const char* what;
        uc_cpu_arm model;
        uint32_t cpsr;
    } cases[] = {
        {"user", UC_CPU_ARM_CORTEX_A15, 0x00000010},
        {"FIQ", UC_CPU_ARM_CORTEX_A15, 0x000001d1},
        {"IRQ", UC_CPU_ARM_CORTEX_A15, 0x000000d2},
        {"SVC", UC_CPU_ARM_CORTEX_A15, 0x600001d3},
        {"abort", UC_CPU_ARM_CORTEX_A15, 0x000001d7},
        {"undefined", UC_CPU_ARM_CORTEX_A15, 0x000000db},
        {"system", UC_CPU_ARM_CORTEX_A15, 0x0000001f},
        {"SVC on an ARMv5 processor", UC_CPU_ARM_926, 0x000000d3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Machine m(c.model);
        m.load(loader_code(), kBase);
        Regs in = default_regs();
        in.cpsr = c.cpsr;
        Result run = m.call("hyp_stub_install", in);
        ASSERT_TRUE(run.returned) << run.error;
        // The list holds reads too, so even a harmless CP15 read fails this check.
        EXPECT_TRUE(run.ops.empty()) << "a system-register operation outside HYP";
        // r4 ends up holding the mode field, for example 0x600001d3 & 0x1f = 0x13 for SVC.
        EXPECT_EQ(run.regs.r[4], c.cpsr & 0x1f);
        for (int r : {0, 1, 2, 3, 5, 6, 7, 8, 9, 10, 11, 12, 13}) EXPECT_EQ(run.regs.r[r], in.r[r]) << "r" << r;
        // Bits 0 to 8 cover the mode, the Thumb state and the three masks; the condition flags
        // above them may change.
        EXPECT_EQ(run.regs.cpsr & 0x1ff, c.cpsr & 0x1ff) << "mode or masks";
    }
}

}  // namespace
