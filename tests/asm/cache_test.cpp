// The loader's cache control, instruction by instruction: which routine
// the processor table picks, the exact system-register operations of each
// routine, the translation table, the clean loops and the kept registers.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.h"

using namespace asmtest;

namespace {

// Runs the loader's assembly routines on a simulated machine and compares what they did with
// tables of expected results. Each test builds a fresh Loaded, overrides the CP15 values its case
// needs, and calls a routine by symbol name with registers from regs_with. The Result then
// supplies the recorded system-register operations, memory accesses and final registers for
// comparison. Dispatch is checked first, then register preservation, exact operation sequences,
// the translation table and the clean loops.
constexpr uint32_t kCodeBase = 0x40010000;   // where QEMU's virt places an image
constexpr uint32_t kDest = 0x40008000;       // the kernel destination below it
constexpr uint32_t kTable = 0x40004000;      // its translation table
// Together with kEntrySize this bounds processor_cache_table, both when looking for the executed
// slot and when leaving out the dispatcher's own reads. Both must change with the assembly table.
constexpr uint32_t kEntries = 19;
constexpr uint32_t kEntrySize = 20;

// A machine with the loader's code loaded, RAM for the translation table
// below the destination, and CP15 values that let every routine finish.
struct Loaded {
    Machine m;
    explicit Loaded(uint32_t code_base = kCodeBase, uint32_t dest = kDest) {
        m.load(loader_code(), code_base);
        // The table takes the 16 KiB below the destination, aligned down to 16 KiB: 0x40208000
        // gives 0x40204000.
        uint32_t table = ((dest - 0x4000) & ~0x3fffu);
        // 0x6000 is the 0x4000 bytes of table plus 0x1000 before and after, so the memory right
        // next to the table is mapped too.
        m.map(table - 0x1000, 0x6000);                 // table with a page either side
        // MMU, data cache and instruction cache start off (bits 0, 2 and 12 clear). Bit 5,
        // CP15BEN, is set, so the ARMv7 routines need not enable the CP15 barriers first.
        m.cp15[reg::SCTLR] = 0x00c50078;
        m.cp15[reg::ID_MMFR0] = 0x10201105;            // VMSA
        // With this value the ARMv7 clean works line by line over the range in r0 and r1; the
        // whole-cache cases set 0x00010000 instead.
        m.cp15[reg::ID_MMFR1] = 0x20000000;            // no whole-cache operations
        m.cp15[reg::CTR] = 0x8444c004;                 // 64-byte lines
        m.cp15[reg::TTBCR] = 0;
        // Bit 30 is where the Z flag sits, so the test-and-clean loop ends after one read unless a
        // test scripts other values.
        m.cp15[{0, 7, 14, 3}] = 0x40000000;            // test-clean: clean (Z)
    }
};

// r4 carries the kernel destination with the flag in bit 0, which the destination's alignment
// leaves free. r0 and r1 are the start and the exclusive end of the range to clean.
Regs regs_with(uint32_t r4, uint32_t r0 = 0, uint32_t r1 = 0) {
    Regs in = default_regs();
    in.r[0] = r0;
    in.r[1] = r1;
    in.r[4] = r4;
    return in;
}

// The recorded operations, with values only where the expected text gives
// one ("W c1,c0,0=0x..." against "W c7,c10,4").
std::vector<std::string> render_like(const Result& run, const std::vector<std::string>& expected) {
    std::vector<std::string> out;
    for (size_t i = 0; i < run.ops.size(); i++) {
        // The expected text at the same position decides the form. Operations beyond the end of
        // the expected list are still rendered, without a value, so a surplus one makes the
        // comparison fail.
        bool with_value = i < expected.size() && expected[i].find('=') != std::string::npos;
        out.push_back(run.ops[i].str(with_value));
    }
    return out;
}

std::string hex(uint32_t v) {
    char buf[16];
    // Eight lower-case digits with leading zeros, because the clean tests append this text to an
    // expected operation and compare it as a string.
    snprintf(buf, sizeof buf, "0x%08x", v);
    return buf;
}

// ---------------------------------------------------------------------------
// Dispatch: the first matching entry wins, and the slot is the entry point's.

struct MidrCase {
    uint32_t midr;
    uint32_t entry;   // 1-based, as the table is numbered
};

// Several rows are near misses that pin down how much of the ID is compared: 0x4401a11f selects
// entry 8 while 0x4401a120 falls through to 19, the entry that also takes an ID of zero.
const MidrCase kMidrCases[] = {
    {0x41000200, 1},  {0x41007100, 2},  {0x41807205, 3},  {0x41207401, 4},
    {0x41059461, 5},  {0x41069265, 6},  // entry 16 matches too: the first wins
    {0x41059265, 15},                   // part 0x926 of another architecture
    {0x41007700, 7},  {0x4401a11f, 8},  {0x6901b119, 9},  {0x56056930, 10},
    {0x56158123, 11}, {0x56350010, 12}, {0x66015261, 13}, {0x41129200, 14},
    {0x69052000, 15}, {0x69069000, 16}, {0x4107b362, 17}, {0x410fc075, 18},
    {0x41041010, 19}, {0x00000000, 19}, {0x4401a120, 19},
};

struct EntryPoint {
    const char* name;
    // Byte offset of the branch inside a 20-byte table entry; the three slots are its third,
    // fourth and fifth words.
    uint32_t slot;
};
const EntryPoint kEntryPoints[] = {{"cache_on", 8}, {"cache_off", 12}, {"cache_clean_flush", 16}};

TEST(CacheDispatch, PicksTheFirstMatchingEntryAndTheEntryPointsSlot) {
    for (const MidrCase& c : kMidrCases) {
        for (const EntryPoint& ep : kEntryPoints) {
            SCOPED_TRACE(hex(c.midr) + " " + ep.name);
            Loaded l;
            l.m.trace = true;
            l.m.cp15[reg::MIDR] = c.midr;
            Result run = l.m.call(ep.name, regs_with(kDest, 0x1000, 0x1040));
            ASSERT_TRUE(run.returned) << run.error;
            uint32_t table = l.m.sym("processor_cache_table");
            uint32_t slot_pc = 0;
            // The dispatcher jumps into the table, so the first traced address inside it is the
            // chosen slot. Stopping there ignores anything executed later.
            for (uint32_t pc : run.trace)
                if (pc >= table && pc < table + kEntries * kEntrySize) { slot_pc = pc; break; }
            ASSERT_NE(slot_pc, 0u) << "never ran a slot";
            // Worked through for 0x41069265 and cache_on: the slot is at table + 108, so 108 / 20
            // + 1 gives entry 6 and 108 % 20 gives slot 8.
            EXPECT_EQ((slot_pc - table) / kEntrySize + 1, c.entry);
            EXPECT_EQ((slot_pc - table) % kEntrySize, ep.slot);
        }
    }
}

// ---------------------------------------------------------------------------
// Kept registers: every routine of every entry keeps r4-r8 (r6 is free in
// cache_on only), sp, SPSR, mode and masks, with the flag clear and set.

TEST(CacheContract, EveryRoutineKeepsTheCallersRegisters) {
    for (const MidrCase& c : kMidrCases) {
        for (const EntryPoint& ep : kEntryPoints) {
            bool on = ep.slot == 8;
            for (uint32_t flag : {0u, 1u}) {
                if (on && flag) continue;   // cache_on is only called with the flag clear
                SCOPED_TRACE(hex(c.midr) + " " + ep.name + (flag ? " flag set" : " flag clear"));
                Loaded l;
                l.m.cp15[reg::MIDR] = c.midr;
                Regs in = regs_with(kDest | flag, 0x1000, 0x1040);
                Result run = l.m.call(ep.name, in);
                ASSERT_TRUE(run.returned) << run.error;
                // 13 is sp. The registers missing from this list, among them r0 to r3, may be
                // changed by the routines, so callers must not rely on them.
                for (int r : {4, 5, 6, 7, 8, 13}) {
                    if (on && r == 6) continue;
                    EXPECT_EQ(run.regs.r[r], in.r[r]) << "r" << r;
                }
                EXPECT_EQ(run.regs.spsr, in.spsr);
                EXPECT_EQ(run.regs.cpsr & 0x1ff, in.cpsr & 0x1ff) << "mode or masks";
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Exact system-register sequences.  "R MIDR" is the dispatcher's read.

const char* const R_MIDR = "R c0,c0,0";
// One encoding serves both roles, so this string stands in the ARMv4 and ARMv6 sequences as well
// as the ARMv7 ones.
const char* const DRAIN = "W c7,c10,4";   // drain write buffer / CP15 DSB
const char* const TLBI = "W c8,c7,0";
const char* const ICIALLU = "W c7,c5,0";
const char* const CP15_ISB = "W c7,c5,4";

struct SequenceCase {
    const char* what;
    const char* entry;
    uint32_t midr;
    // 0 or 1 goes into bit 0 of r4; 2 makes the test run the case twice, once with each value,
    // against the same sequence.
    uint32_t flag;
    uint32_t sctlr;            // SCTLR before the call
    uint32_t id_mmfr0;
    uint32_t id_mmfr1;
    // In execution order. An operation written with "=value" is compared with its value, one
    // without only by register and direction, so a value that matters has to be spelled out here.
    std::vector<std::string> ops;
    // 4098 for a turn-on that builds the table: 4096 entries, then two rewritten for the code's
    // own sections. Zero means that the routine stores nothing at all, not even on the stack.
    uint32_t table_writes;     // words written to memory
};

// The SCTLR values show what each turn-on changes. For mmu_v4, 0x00050078 becomes 0x0005507d: bits
// 0 (MMU), 2 (data cache), 12 (instruction cache) and 14 are added. mmu_v7 also clears bits 28 and
// 1, so 0x10c5007a becomes 0x00c5507d. Without VMSA the result ends in 7c, not 7d: the caches go
// on, the MMU stays off and no table is written.
const SequenceCase kSequences[] = {
    // Turn-on.  Destination 0x40008000: T = 0x40004000.
    {"on mmu_v4", "cache_on", 0x41069265, 0, 0x00050078, 0, 0,
     {R_MIDR, DRAIN, TLBI, "R c1,c0,0=0x00050078", "W c2,c0,0=0x40004000", "W c3,c0,0=0xffffffff",
      "W c1,c0,0=0x0005507d", "R c1,c0,0=0x0005507d", TLBI},
     4098},
    {"on mmu_v6", "cache_on", 0x4107b362, 0, 0x0005007a, 0, 0,
     {R_MIDR, "R c1,c0,0=0x0005007a", "W c1,c0,0=0x00450078", DRAIN, TLBI, "R c1,c0,0=0x00450078",
      "W c2,c0,0=0x40004000", "W c3,c0,0=0xffffffff", "W c1,c0,0=0x0045507d", "R c1,c0,0=0x0045507d",
      TLBI},
     4098},
    {"on mmu_v4_inval", "cache_on", 0x66015261, 0, 0x00000070, 0, 0,
     {R_MIDR, "W c7,c7,0", DRAIN, TLBI, "R c1,c0,0=0x00000070", "W c2,c0,0=0x40004000",
      "W c3,c0,0=0xffffffff", "W c1,c0,0=0x0000107d", "R c1,c0,0=0x0000107d", TLBI},
     4098},
    {"on mmu_v7", "cache_on", 0x410fc075, 0, 0x10c5007a, 0x10201105, 0,
     {R_MIDR, "R c1,c0,0=0x10c5007a", "R c0,c1,4=0x10201105", DRAIN, TLBI, "R c1,c0,0=0x10c5007a",
      "W c2,c0,0=0x40004000", "W c3,c0,0=0xfffffffd", "R c2,c0,2=0x80000017", "W c2,c0,2=0x00000000",
      CP15_ISB, "W c1,c0,0=0x00c5507d", "R c1,c0,0=0x00c5507d", CP15_ISB},
     4098},
    {"on mmu_v7, CP15BEN off", "cache_on", 0x410fc075, 0, 0x00c50058, 0x10201105, 0,
     {R_MIDR, "R c1,c0,0=0x00c50058", "W c1,c0,0=0x00c50078", "isb", "R c0,c1,4=0x10201105", DRAIN,
      TLBI, "R c1,c0,0=0x00c50078", "W c2,c0,0=0x40004000", "W c3,c0,0=0xfffffffd",
      "R c2,c0,2=0x80000017", "W c2,c0,2=0x00000000", CP15_ISB, "W c1,c0,0=0x00c5507d",
      "R c1,c0,0=0x00c5507d", CP15_ISB},
     4098},
    {"on mmu_v7 without VMSA", "cache_on", 0x410fc075, 0, 0x00c50078, 0x00000000, 0,
     {R_MIDR, "R c1,c0,0=0x00c50078", "R c0,c1,4=0x00000000", DRAIN, "R c1,c0,0=0x00c50078", CP15_ISB,
      "W c1,c0,0=0x00c5507c", "R c1,c0,0=0x00c5507c", CP15_ISB},
     0},
    {"on mpu_v4", "cache_on", 0x41059461, 0, 0x00000078, 0, 0,
     {R_MIDR, "W c6,c7,0=0x0000003f", "W c6,c7,1=0x0000003f", "W c2,c0,0=0x00000080",
      "W c2,c0,1=0x00000080", "W c3,c0,0=0x00000080", "W c5,c0,1=0x0000c000", "W c5,c0,0=0x0000c000",
      DRAIN, ICIALLU, "W c7,c6,0", "R c1,c0,0=0x00000078", "W c1,c0,0=0x0000107d", ICIALLU,
      "W c7,c6,0"},
     0},
    {"on mpu_v3", "cache_on", 0x41207401, 0, 0x00000070, 0, 0,
     {R_MIDR, "W c6,c7,0=0x0000003f", "W c2,c0,0=0x00000080", "W c3,c0,0=0x00000080",
      "W c5,c0,0=0x0000c000", "W c7,c0,0", "R c1,c0,0=0x00000070", "W c1,c0,0=0x0000007d",
      "W c7,c0,0"},
     0},
    {"on entry 19", "cache_on", 0x41041010, 0, 0x00000070, 0, 0, {R_MIDR}, 0},

    // Turn-off ignores the flag: each case runs with it clear and set.
    {"off mpu_v4", "cache_off", 0x41059461, 2, 0x0000107d, 0, 0,
     {R_MIDR, "R c1,c0,0=0x0000107d", "W c1,c0,0=0x00001070", DRAIN, "W c7,c6,0", ICIALLU}, 0},
    {"off mpu_v3", "cache_off", 0x41207401, 2, 0x0000007d, 0, 0,
     {R_MIDR, "R c1,c0,0=0x0000007d", "W c1,c0,0=0x00000070", "W c7,c0,0"}, 0},
    {"off mmu_v4 (entry 3)", "cache_off", 0x41807205, 2, 0x0005507d, 0, 0,
     {R_MIDR, "R c1,c0,0=0x0005507d", "W c1,c0,0=0x00055070", "W c7,c7,0", TLBI}, 0},
    {"off mmu_v7", "cache_off", 0x410fc075, 2, 0x00c5507d, 0, 0,
     {R_MIDR, "R c1,c0,0=0x00c5507d", "W c1,c0,0=0x00c55078", TLBI, "W c7,c5,6", DRAIN, CP15_ISB}, 0},
    {"off entry 7", "cache_off", 0x41007700, 2, 0x0000507d, 0, 0, {R_MIDR}, 0},

    // Clean, flag clear.
    {"clean v4_whole", "cache_clean_flush", 0x66015261, 0, 0, 0, 0,
     {R_MIDR, "W c7,c14,0", ICIALLU, DRAIN}, 0},
    {"clean mmu_v6", "cache_clean_flush", 0x4107b362, 0, 0, 0, 0,
     {R_MIDR, "W c7,c14,0", ICIALLU, "W c7,c15,0", DRAIN}, 0},
    {"clean mmu_v7 whole cache", "cache_clean_flush", 0x410fc075, 0, 0x00c5507d, 0, 0x00010000,
     {R_MIDR, "R c1,c0,0=0x00c5507d", "R c0,c1,5=0x00010000", "W c7,c14,0", DRAIN, ICIALLU, DRAIN,
      CP15_ISB},
     0},
    {"clean v3", "cache_clean_flush", 0x41207401, 0, 0, 0, 0, {R_MIDR, "W c7,c0,0"}, 0},
    {"clean entry 3 does nothing", "cache_clean_flush", 0x41807205, 0, 0, 0, 0, {R_MIDR}, 0},
    {"clean entry 19 does nothing", "cache_clean_flush", 0x41041010, 0, 0, 0, 0, {R_MIDR}, 0},

    // Clean, flag set: only the ARMv6 and ARMv7 routines do anything.
    {"clean mpu_v4, flag", "cache_clean_flush", 0x41059461, 1, 0, 0, 0, {R_MIDR}, 0},
    {"clean v4_whole, flag", "cache_clean_flush", 0x66015261, 1, 0, 0, 0, {R_MIDR}, 0},
    {"clean test_clean, flag", "cache_clean_flush", 0x41069265, 1, 0, 0, 0, {R_MIDR}, 0},
    {"clean by_reading, flag", "cache_clean_flush", 0x41129200, 1, 0, 0, 0, {R_MIDR}, 0},
    {"clean v3, flag", "cache_clean_flush", 0x41207401, 1, 0, 0, 0, {R_MIDR}, 0},
    {"clean mmu_v6, flag", "cache_clean_flush", 0x4107b362, 1, 0, 0, 0, {R_MIDR, ICIALLU, DRAIN}, 0},
    {"clean mmu_v7, flag", "cache_clean_flush", 0x410fc075, 1, 0x00c5507d, 0, 0x00010000,
     {R_MIDR, "R c1,c0,0=0x00c5507d", DRAIN, ICIALLU, DRAIN, CP15_ISB}, 0},
    {"clean mmu_v7, flag, CP15BEN off", "cache_clean_flush", 0x410fc075, 1, 0x00c50058, 0, 0x00010000,
     {R_MIDR, "R c1,c0,0=0x00c50058", "W c1,c0,0=0x00c50078", "isb", DRAIN, ICIALLU, DRAIN, CP15_ISB},
     0},
};

TEST(CacheRoutines, PerformExactlyTheirSystemRegisterSequence) {
    for (const SequenceCase& c : kSequences) {
        // flag 2 means: the same sequence with the flag clear and set.
        for (uint32_t flag : c.flag == 2 ? std::vector<uint32_t>{0, 1} : std::vector<uint32_t>{c.flag}) {
            SCOPED_TRACE(std::string(c.what) + (flag ? " (flag set)" : ""));
            Loaded l;
            l.m.cp15[reg::MIDR] = c.midr;
            l.m.cp15[reg::SCTLR] = c.sctlr;
            l.m.cp15[reg::ID_MMFR0] = c.id_mmfr0;
            l.m.cp15[reg::ID_MMFR1] = c.id_mmfr1;
            // Deliberately not zero, so that the ARMv7 turn-on has to be seen reading this value
            // and writing 0 before it enables the MMU.
            l.m.cp15[reg::TTBCR] = 0x80000017;
            Result run = l.m.call(c.entry, regs_with(kDest | flag, 0x1000, 0x1040));
            ASSERT_TRUE(run.returned) << run.error;
            // Compares whole lists, so a missing, additional or reordered operation fails, not
            // just a wrong value.
            EXPECT_EQ(render_like(run, c.ops), c.ops);
            EXPECT_TRUE(run.unknown_reads.empty());
            EXPECT_EQ(run.writes.size(), c.table_writes);
        }
    }
}

TEST(CacheRoutines, MpuV4CleansEveryLineOfEverySegmentByIndex) {
    Loaded l;
    l.m.cp15[reg::MIDR] = 0x41059461;
    Result run = l.m.call("cache_clean_flush", regs_with(kDest));
    ASSERT_TRUE(run.returned) << run.error;
    std::vector<std::string> expected = {R_MIDR};
    for (uint32_t s = 8; s-- > 0;)
        for (uint32_t line = 64; line-- > 0;) expected.push_back("W c7,c14,2=" + hex(line << 26 | s << 5));
    // The instruction cache is invalidated only after the data cache has been cleaned, and the
    // drain comes last.
    expected.push_back(ICIALLU);
    expected.push_back(DRAIN);
    EXPECT_EQ(render_like(run, expected), expected);
}

TEST(CacheRoutines, TestCleanLoopsUntilTheCacheReportsClean) {
    Loaded l;
    l.m.cp15[reg::MIDR] = 0x41069265;
    // Dirty twice (Z clear; other flags set, which must not end the loop), then clean.
    l.m.cp15_script[{0, 7, 14, 3}] = {0xa0000000, 0x00000000, 0x40000000};
    Result run = l.m.call("cache_clean_flush", regs_with(kDest));
    ASSERT_TRUE(run.returned) << run.error;
    // One read for each scripted value: 0xa0000000 has N and C set but Z clear, 0x00000000 has no
    // flag set, and 0x40000000 sets Z and ends the loop.
    std::vector<std::string> expected = {R_MIDR, "R c7,c14,3", "R c7,c14,3", "R c7,c14,3", ICIALLU, DRAIN};
    EXPECT_EQ(render_like(run, expected), expected);
}

// ---------------------------------------------------------------------------
// The turn-off routines leave the instruction-cache enable as it was.

TEST(CacheOff, KeepsTheInstructionCacheEnable) {
    // These IDs select entries 5, 4, 3, 6, 17 and 18, which between them cover the different
    // turn-off routines. The two SCTLR values differ only in bit 12, the instruction-cache enable,
    // so forcing that bit either way fails for one of them.
    for (uint32_t midr : {0x41059461u, 0x41207401u, 0x41807205u, 0x41069265u, 0x4107b362u, 0x410fc075u}) {
        for (uint32_t sctlr : {0x00c5107du, 0x00c5007du}) {
            SCOPED_TRACE(hex(midr) + " SCTLR " + hex(sctlr));
            Loaded l;
            l.m.cp15[reg::MIDR] = midr;
            l.m.cp15[reg::SCTLR] = sctlr;
            Result run = l.m.call("cache_off", regs_with(kDest));
            ASSERT_TRUE(run.returned) << run.error;
            // Looks at the register left in the machine after the call, so it is the final state
            // that counts, however many writes led to it.
            EXPECT_EQ(l.m.cp15[reg::SCTLR] & 0x1000, sctlr & 0x1000);
            EXPECT_EQ(l.m.cp15[reg::SCTLR] & 0x1, 0u) << "MMU or protection unit still on";
            EXPECT_EQ(l.m.cp15[reg::SCTLR] & 0x4, 0u) << "data cache still on";
        }
    }
}

// ---------------------------------------------------------------------------
// The translation table.

struct TableCase {
    const char* what;
    uint32_t dest;
    uint32_t code_base;
    // Passed in r6 and merged into the cacheable entries. 0x1e is a section descriptor with the
    // bufferable and cacheable bits and bit 4; the ARMv7 value 0x0e lacks bit 4.
    uint32_t flags;
    uint32_t table;      // expected T
    // Section numbers, both ends included. A window that exists has 256 of them, such as 0x402 to
    // 0x501. A section counts only if it begins inside the window, which is why destination
    // 0x40348000 starts at 0x404 and not at 0x403.
    int first_in;        // window sections (first_in > last_in: none)
    int last_in;
};

const TableCase kTables[] = {
    {"destination 0x80008000", 0x80008000, 0x40010000, 0x1e, 0x80004000, 0x800, 0x8ff},
    {"destination 0x40208000", 0x40208000, 0x40010000, 0x1e, 0x40204000, 0x402, 0x501},
    {"destination 0x00048000: section 0 outside", 0x00048000, 0x20000000, 0x1e, 0x00044000, 1, 256},
    {"code at 0x20000000, destination 0x40008000", 0x40008000, 0x20000000, 0x1e, 0x40004000, 0x400, 0x4ff},
    {"ARMv7 flags", 0x40008000, 0x40010000, 0x0e, 0x40004000, 0x400, 0x4ff},
    {"window start inside a MiB: from the next MiB", 0x40348000, 0x40010000, 0x1e, 0x40344000, 0x404, 0x503},
    {"window up to the last MiB", 0xeff48000, 0x40010000, 0x0e, 0xeff44000, 0xf00, 0xfff},
    {"window ending at 4 GiB exactly: none inside", 0xf0008000, 0x40010000, 0x1e, 0xf0004000, 1, 0},
    {"window wrapping past 4 GiB: none inside", 0xf8008000, 0x40010000, 0x1e, 0xf8004000, 1, 0},
    {"code in the last MiB", 0x40008000, 0xfff10000, 0x1e, 0x40004000, 0x400, 0x4ff},
};

TEST(SetupMmu, WritesTheFlatMapWithTheWindowAndTheCodesTwoMiB) {
    for (const TableCase& c : kTables) {
        SCOPED_TRACE(c.what);
        Loaded l(c.code_base, c.dest);
        Regs in = regs_with(c.dest);
        in.r[6] = c.flags;
        Result run = l.m.call("setup_mmu", in);
        ASSERT_TRUE(run.returned) << run.error;
        // r3 hands the table address back to the caller; the turn-on sequences show that same
        // address going into the translation table base register.
        EXPECT_EQ(run.regs.r[3], c.table);
        for (int r : {4, 5, 6, 7, 8, 11, 12, 13}) EXPECT_EQ(run.regs.r[r], in.r[r]) << "r" << r;

        // Taken from the routine's real address and not from code_base, since the sections kept
        // cacheable are the one setup_mmu runs in and the one after it, even when the window does
        // not reach them.
        uint32_t code_mib = l.m.sym("setup_mmu") >> 20;
        std::vector<uint32_t> t = l.m.read_words(c.table, 4096);
        int wrong = 0;
        for (uint32_t i = 0; i < 4096; i++) {
            bool cacheable = (int(i) >= c.first_in && int(i) <= c.last_in) || i == code_mib || i == code_mib + 1;
            // With flags 0x1e, entry 0x400 inside the window is 0x40000c1e, while entry 0 outside
            // it is 0x00000c12: the same full access, but neither cacheable nor bufferable. The
            // address part always equals the index, so the map is flat.
            uint32_t expected = i << 20 | (cacheable ? 0xc00 | c.flags : 0xc12);
            // wrong counts every bad entry, but only the first five are printed, so a shifted
            // table does not flood the log.
            if (t[i] != expected && wrong++ < 5)
                ADD_FAILURE() << "entry " << hex(i) << " is " << hex(t[i]) << ", expected " << hex(expected);
        }
        EXPECT_EQ(wrong, 0);

        // Every write lands in the table: 4096 entries, then the code's two
        // MiB rewritten (one when the code is in the last MiB).
        EXPECT_EQ(run.writes.size(), 4096u + (code_mib == 4095 ? 1 : 2));
        // The content check reads only the table itself; this loop is what catches a store outside
        // its 0x4000 bytes.
        for (const Access& w : run.writes) {
            ASSERT_GE(w.addr, c.table);
            ASSERT_LT(w.addr, c.table + 0x4000) << "write past the table";
        }
    }
}

// ---------------------------------------------------------------------------
// ARMv7 clean by address: exactly the lines holding a byte of the range.

struct RangeCase {
    const char* what;
    // Bits 19 to 16 give the smallest data line as a power of two in words: 4 means 16 words or 64
    // bytes, 3 means 8 words or 32 bytes.
    uint32_t ctr;
    uint32_t start, end;
    uint32_t first_line;
    uint32_t lines;
    uint32_t line_size;
};

// The range across 0x80000000 requires unsigned address comparison: taken as signed numbers, its
// end would lie below its start and nothing would be cleaned. An empty or reversed range must
// clean no line.
const RangeCase kRanges[] = {
    {"[0x1010, 0x1050), 64-byte lines", 0x8444c004, 0x1010, 0x1050, 0x1000, 2, 64},
    {"[0x1010, 0x1050), 32-byte lines", 0x8443c004, 0x1010, 0x1050, 0x1000, 3, 32},
    {"across 0x80000000", 0x8444c004, 0x7fffff00, 0x80000100, 0x7fffff00, 8, 64},
    {"one byte", 0x8444c004, 0x1000, 0x1001, 0x1000, 1, 64},
    {"ending on a line boundary", 0x8444c004, 0x1000, 0x1040, 0x1000, 1, 64},
    {"empty", 0x8444c004, 0x1040, 0x1040, 0, 0, 64},
    {"end below start", 0x8444c004, 0x2000, 0x1000, 0, 0, 64},
};

TEST(CacheFlushV7, CleansExactlyTheLinesOfTheRange) {
    for (const RangeCase& c : kRanges) {
        SCOPED_TRACE(c.what);
        Loaded l;
        l.m.cp15[reg::MIDR] = 0x410fc075;
        l.m.cp15[reg::CTR] = c.ctr;
        Result run = l.m.call("cache_clean_flush", regs_with(kDest, c.start, c.end));
        ASSERT_TRUE(run.returned) << run.error;
        // Only the clean-and-invalidate by address is collected, with its operand, and compared in
        // ascending order. A skipped, repeated or surplus line therefore fails.
        std::vector<std::string> cleaned, expected;
        for (const SysOp& op : run.ops)
            if (op.kind == OpKind::write && op.reg == SysReg{0, 7, 14, 1}) cleaned.push_back(hex(uint32_t(op.value)));
        for (uint32_t i = 0; i < c.lines; i++) expected.push_back(hex(c.first_line + i * c.line_size));
        EXPECT_EQ(cleaned, expected);
        // The barriers and the I-cache invalidation close it in every case.
        std::vector<std::string> ops = run.op_strings(false);
        // An empty range ends with these four operations too, because the instruction cache has to
        // be invalidated whether or not a data line was cleaned.
        std::vector<std::string> tail(ops.end() - 4, ops.end());
        EXPECT_EQ(tail, (std::vector<std::string>{DRAIN, ICIALLU, DRAIN, CP15_ISB}));
    }
}

// ---------------------------------------------------------------------------
// ARMv4 clean by reading: as many words as the cache has lines.

struct ReadingCase {
    const char* what;
    // Stands for a processor without a cache type register, where reading it returns the main ID.
    // The routine then has to fall back to its default size and line length.
    bool ctr_is_midr;
    uint32_t ctr;
    // Reads times stride is the amount of memory covered: 768 * 32 is 24 KiB and 256 * 64 is 16
    // KiB.
    uint32_t reads;
    // Follows bits 13 and 12 of the cache type value: 1, 2 and 3 stand for 16, 32 and 64 bytes.
    uint32_t stride;
};

const ReadingCase kReadings[] = {
    {"24 KiB (size 4, M), 32-byte lines", false, 0x00106000, 768, 32},
    {"no cache type register: 64 KiB, 32-byte lines", true, 0, 2048, 32},
    {"32 KiB, 16-byte lines", false, 0x00141000, 2048, 16},
    {"16 KiB, 64-byte lines", false, 0x00103000, 256, 64},
};

TEST(CacheFlushByReading, ReadsOneWordPerLineOfTheCache) {
    for (const ReadingCase& c : kReadings) {
        SCOPED_TRACE(c.what);
        Loaded l;
        uint32_t midr = 0x41129200;   // entry 14
        l.m.cp15[reg::MIDR] = midr;
        l.m.cp15[reg::CTR] = c.ctr_is_midr ? midr : c.ctr;
        Result run = l.m.call("cache_clean_flush", regs_with(kDest));
        ASSERT_TRUE(run.returned) << run.error;
        uint32_t table = l.m.sym("processor_cache_table");
        std::vector<Access> evictions;
        for (const Access& r : run.reads)   // leave out the dispatcher's table search
            if (r.addr < table || r.addr >= table + kEntries * kEntrySize) evictions.push_back(r);
        ASSERT_EQ(evictions.size(), c.reads);
        // The reads start at the routine's own code, rounded down to 64 bytes, which is aligned
        // for each line size in the table.
        uint32_t first = l.m.sym("cache_flush_v4_by_reading") & ~0x3fu;
        for (uint32_t i = 0; i < evictions.size(); i++) {
            // Each read must lie exactly one stride after the previous one. The assertion stops at
            // the first gap, as every later read would be wrong too.
            ASSERT_EQ(evictions[i].addr, first + i * c.stride) << "read " << i;
            ASSERT_EQ(evictions[i].size, 4u);
        }
        // Invalidating the data cache comes after the reads, which have by then pushed dirty lines
        // out to memory; done earlier it would discard them.
        std::vector<std::string> expected = {R_MIDR, "R c0,c0,1", ICIALLU, "W c7,c6,0", DRAIN};
        EXPECT_EQ(render_like(run, expected), expected);
    }
}

}  // namespace
