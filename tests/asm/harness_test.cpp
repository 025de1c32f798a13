// The harness's fake coprocessor and its reports, on small hand-assembled
// programs: the cache tests (and those of the hypervisor stub and the
// entry road) rely on these behaviours.

#include <gtest/gtest.h>

#include <cstring>

#include "harness.h"

using namespace asmtest;

namespace {

Code program(std::initializer_list<uint32_t> words, bool trap_at_zero = false) {
    Code c;
    c.trap_at_zero = trap_at_zero;
    for (uint32_t w : words) {
        uint8_t b[4];
        std::memcpy(b, &w, 4);
        c.bytes.insert(c.bytes.end(), b, b + 4);
    }
    c.syms["start"] = 0;
    return c;
}

TEST(Harness, FakeCoprocessorReadsWritesConditionsFlagsAndBarriers) {
    Code c = program({
        0xee100f10,  // mrc p15, 0, r0, c0, c0, 0      MIDR
        0xe3a01005,  // mov r1, #5
        0xee011f10,  // mcr p15, 0, r1, c1, c0, 0      SCTLR = 5
        0xee112f10,  // mrc p15, 0, r2, c1, c0, 0      reads the 5 back
        0xe3510000,  // cmp r1, #0
        0x0e013f10,  // mcreq p15, 0, r3, c1, c0, 0    condition fails: not done
        0xee17ff7e,  // mrc p15, 0, APSR_nzcv, c7, c14, 3
        0x03a04007,  // moveq r4, #7                   Z came from the value
        0xf57ff06f,  // isb
        0xec410f02,  // mcrr p15, 0, r0, r1, c2
        0xec565f42,  // mrrc p15, 4, r5, r6, c2
        0xe12fff1e,  // bx lr
    });
    Machine m;
    m.load(c, 0x10000);
    m.cp15[reg::MIDR] = 0x410fc075;
    m.cp15_script[{0, 7, 14, 3}] = {0x40000000};
    m.cp15[{4, 0, 2, 0, true}] = 0x1122334455667788ull;
    Result run = m.call("start", default_regs());
    ASSERT_TRUE(run.returned) << run.error;
    EXPECT_EQ(run.regs.r[0], 0x410fc075u);
    EXPECT_EQ(run.regs.r[2], 5u);
    EXPECT_EQ(run.regs.r[4], 7u);
    EXPECT_EQ(run.regs.r[5], 0x55667788u);
    EXPECT_EQ(run.regs.r[6], 0x11223344u);
    EXPECT_EQ(run.op_strings(), (std::vector<std::string>{
                                    "R c0,c0,0=0x410fc075", "W c1,c0,0=0x00000005",
                                    "R c1,c0,0=0x00000005", "R c7,c14,3=0x40000000", "isb",
                                    "W 64:0:c2=0x00000005410fc075", "R 64:4:c2=0x1122334455667788"}));
    EXPECT_TRUE(run.unknown_reads.empty());
}

TEST(Harness, ReportsWhatStoppedARoutine) {
    struct Case {
        const char* what;
        Code code;
        const char* error;
    } cases[] = {
        {"call to an unresolved symbol", program({0xe7f000f0, 0xebfffffd}, true), "outside the linked"},
        {"unmapped write", program({0xe3a00000, 0xe5800000}), "write to unmapped 0x00000000"},
        {"endless loop", program({0xeafffffe}), "more than"},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        Machine m;
        m.max_instructions = 1000;
        m.load(c.code, 0x10000);
        Result run = m.call(0x10000 + (c.code.trap_at_zero ? 4 : 0), default_regs());
        EXPECT_FALSE(run.returned);
        EXPECT_NE(run.error.find(c.error), std::string::npos) << run.error;
    }
}

// Unicorn 2.0.1's ARM models take no HYP (nor Monitor) mode: code that
// runs in HYP is tested in SVC with the HYP registers faked.  The harness
// says so rather than run the routine in the wrong mode.
TEST(Harness, RefusesToRunInAModeTheModelLacks) {
    Machine m;
    Code code = program({0xe12fff1e});
    m.load(code, 0x10000);
    Regs in = default_regs();
    in.cpsr = 0x1da;
    Result run = m.call("start", in);
    if (run.returned) GTEST_SKIP() << "this Unicorn runs HYP mode";
    EXPECT_NE(run.error.find("refused mode 0x1a"), std::string::npos) << run.error;
}

}  // namespace
