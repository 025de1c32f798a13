// The UEFI stub's register accessors, instruction by instruction: each
// reads its own register, once, and changes nothing but r0.

#include <gtest/gtest.h>

#include <string>

#include "harness.h"

using namespace asmtest;

namespace {

// Runs the accessors from the loader's code on an emulated machine, a fresh one for each call, and
// compares the registers, the logged system-register operations and the memory writes with what
// went in. A table drives the coprocessor reads; the CPSR read stands apart because it must log no
// such operation. Both tests end in the same check of the untouched registers.
constexpr uint32_t kBase = 0x40010000;

struct Accessor {
    const char* name;
    SysReg reg;
    uint32_t value;
};

const Accessor kAccessors[] = {
    {"read_sctlr", reg::SCTLR, 0x30c50879},
    {"read_hsctlr", reg::HSCTLR, 0x30c50838},
    {"read_id_mmfr0", reg::ID_MMFR0, 0x10201105},
};

// r0 carries the result, and lr and pc are not compared. The CPSR check means the condition flags
// must survive too.
void expect_only_r0_changed(const Regs& in, const Result& run, const std::string& name) {
    for (int i = 1; i <= 13; i++)
        EXPECT_EQ(run.regs.r[i], in.r[i]) << name << " changed r" << i;
    EXPECT_EQ(run.regs.cpsr, in.cpsr) << name;
}

TEST(cpu_regs, EachAccessorReadsItsRegisterOnce) {
    for (const Accessor& a : kAccessors) {
        Machine m;
        m.load(loader_code(), kBase);
        // Distinct fills expose a read of the wrong register: read_sctlr fetching HSCTLR would
        // return 0x22222222, not 0x30c50879. The tested register's own value must be stored after
        // them.
        m.cp15[reg::SCTLR] = 0x11111111;
        m.cp15[reg::HSCTLR] = 0x22222222;
        m.cp15[reg::ID_MMFR0] = 0x33333333;
        m.cp15[a.reg] = a.value;
        Regs in = default_regs();
        Result run = m.call(a.name, in);
        ASSERT_TRUE(run.returned) << a.name << ": " << run.error;
        EXPECT_EQ(run.regs.r[0], a.value) << a.name;
        // Stops the test here on a mismatch, since ops[0] is indexed next.
        ASSERT_EQ(run.ops.size(), 1u) << a.name;
        EXPECT_EQ(run.ops[0].kind, OpKind::read) << a.name;
        EXPECT_EQ(to_string(run.ops[0].reg), to_string(a.reg)) << a.name;
        EXPECT_TRUE(run.writes.empty()) << a.name;
        expect_only_r0_changed(in, run, a.name);
    }
}

TEST(cpu_regs, ReadCpsrGivesTheProgramStatus) {
    Machine m;
    m.load(loader_code(), kBase);
    Regs in = default_regs();
    in.cpsr = 0x600001d3;   // Z and C set, SVC with A, I and F masked
    Result run = m.call("read_cpsr", in);
    ASSERT_TRUE(run.returned) << run.error;
    // The whole word is compared, so a result cut down to the mode bits, 0x13, would fail.
    EXPECT_EQ(run.regs.r[0], 0x600001d3u);
    EXPECT_TRUE(run.ops.empty());
    expect_only_r0_changed(in, run, "read_cpsr");
}

}  // namespace
