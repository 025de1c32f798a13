// Instruction-level test harness: runs routines of the loader's own ARM
// object code in the Unicorn engine, with a fake system-control coprocessor.
//
// The make rules (tests/asm/asm.mk) link every loader assembly object into
// one position-independent blob linked at 0 (build/asm/code.bin) with its
// symbol table (code.syms).  A test loads that blob at any address, maps
// the memory its routine needs, sets the CP15 values the routine reads and
// calls a routine by name with chosen registers.  The routine runs until
// it returns to a sentinel link register; the result holds the final
// registers, every CP15 operation and barrier in order, and every data
// access.
//
//   asmtest::Machine m;                          // Cortex-A15 model
//   m.load(asmtest::loader_code(), 0x40010000);
//   m.cp15[asmtest::reg::MIDR] = 0x410fc075;
//   asmtest::Regs in = asmtest::default_regs();
//   in.r[4] = 0x40008000;
//   asmtest::Result run = m.call("cache_off", in);
//   ASSERT_TRUE(run.returned) << run.error;
//   run.ops  ->  "W c1,c0,0=0x00c50078", "W c8,c7,0=0x00000000", "isb", ...
//
// Every MCR/MRC/MCRR/MRRC to p15 is intercepted (its condition evaluated
// against the flags), recorded and skipped: a read returns the next value
// of cp15_script[reg] if any, else cp15[reg] (0 when absent, recorded as
// an unknown read); a write stores its value in cp15[reg], so a later read
// sees it.  MRC with APSR_nzcv as destination sets the flags from the value
// read.  ISB, DSB and DMB are recorded and skipped.  Execution that reaches
// offset 0 of the blob has called a symbol outside the linked assembly
// (the link leaves unresolved calls at 0, where a trap instruction lies).

#ifndef TESTS_ASM_HARNESS_H
#define TESTS_ASM_HARNESS_H

#include <compare>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <unicorn/unicorn.h>

namespace asmtest {

// A coprocessor-15 register or operation by its coordinates.  wide marks
// the 64-bit MCRR/MRRC form (crn and opc2 are then 0).
struct SysReg {
    uint8_t opc1 = 0, crn = 0, crm = 0, opc2 = 0;
    bool wide = false;
    auto operator<=>(const SysReg&) const = default;
};

// "c1,c0,0"; "4:c1,c0,0" when opc1 is not 0; "64:4:c2" for the wide form.
std::string to_string(const SysReg& r);

namespace reg {
inline constexpr SysReg MIDR{0, 0, 0, 0};
inline constexpr SysReg CTR{0, 0, 0, 1};
inline constexpr SysReg MPIDR{0, 0, 0, 5};
inline constexpr SysReg ID_PFR1{0, 0, 1, 1};
inline constexpr SysReg ID_MMFR0{0, 0, 1, 4};
inline constexpr SysReg ID_MMFR1{0, 0, 1, 5};
inline constexpr SysReg SCTLR{0, 1, 0, 0};
inline constexpr SysReg TTBR0{0, 2, 0, 0};
inline constexpr SysReg TTBCR{0, 2, 0, 2};
inline constexpr SysReg DACR{0, 3, 0, 0};
inline constexpr SysReg HSCTLR{4, 1, 0, 0};
inline constexpr SysReg HCR{4, 1, 1, 0};
inline constexpr SysReg HVBAR{4, 12, 0, 0};
}  // namespace reg

enum class OpKind { read, write, isb, dsb, dmb };

struct SysOp {
    OpKind kind;
    SysReg reg;       // unused for barriers
    uint64_t value;   // written, or returned to the code
    uint32_t pc;
    // "R c0,c0,0=0x410fc075", "W c7,c10,4=0x00000000", "isb"; without the
    // value when with_value is false ("W c7,c10,4").
    std::string str(bool with_value = true) const;
};

struct Access {
    uint32_t addr;
    uint32_t size;
    uint64_t value;   // 0 for reads (Unicorn reports reads before they happen)
};

// Processor state at a call and after it.  r[13] is sp, r[14] lr (replaced
// by the sentinel at the call), r[15] pc.  spsr is the current mode's.
struct Regs {
    uint32_t r[16];
    uint32_t cpsr;
    uint32_t spsr;
};

// r0-r12 and sp hold distinct marker values (0x5a000000 | n << 16 | n), so
// that a kept or clobbered register is evident; cpsr = SVC mode with IRQ
// and FIQ masked (0x1d3), spsr = 0x1da (a value unlike the CPSR).
Regs default_regs();

struct Result {
    bool returned = false;         // came back to the sentinel
    std::string error;             // why not, if it did not
    Regs regs{};                   // at the end
    std::vector<SysOp> ops;        // CP15 operations and barriers, in order
    std::vector<SysReg> unknown_reads;  // reads of a register cp15 had no value for
    std::vector<Access> writes;    // data writes, in order
    std::vector<Access> reads;     // data reads (when Machine::record_reads)
    std::vector<uint32_t> trace;   // every executed pc (when Machine::trace)
    uint64_t instructions = 0;

    // The ops as strings: with values for writes and reads, or not.
    std::vector<std::string> op_strings(bool with_values = true) const;
};

// The linked blob and its symbols (offsets from its start).
struct Code {
    std::vector<uint8_t> bytes;
    std::map<std::string, uint32_t> syms;
    bool trap_at_zero = false;   // offset 0 is the unresolved-call trap
};

// The loader's assembly (build/asm/code.bin and code.syms), read once.
const Code& loader_code();

struct Machine {
    explicit Machine(uc_cpu_arm model = UC_CPU_ARM_CORTEX_A15);
    ~Machine();
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    // Maps zeroed RAM over [addr, addr + size), rounded out to 4 KiB pages;
    // pages already mapped are kept as they are.
    void map(uint32_t addr, uint32_t size);
    // Places code at base (4-byte aligned) and maps it with `room` bytes
    // after it (clipped at 4 GiB), for routines that read around
    // themselves.  Returns base.  The machine keeps a pointer to code (its
    // symbols), so a temporary is refused.
    uint32_t load(const Code& code, uint32_t base, uint32_t room = 0x20000);
    uint32_t load(const Code&& code, uint32_t base, uint32_t room = 0x20000) = delete;
    // The running address of a symbol of the loaded code.
    uint32_t sym(const std::string& name) const;

    void write32(uint32_t addr, uint32_t value);
    uint32_t read32(uint32_t addr);
    std::vector<uint32_t> read_words(uint32_t addr, size_t count);

    // Calls the routine at addr (or the named one) with `in`; lr is the
    // sentinel.  Stops after max_instructions (reported as an error).
    Result call(uint32_t addr, const Regs& in);
    Result call(const std::string& name, const Regs& in) { return call(sym(name), in); }

    std::map<SysReg, uint64_t> cp15;                 // what reads return
    std::map<SysReg, std::deque<uint64_t>> cp15_script;  // consumed first, one per read
    bool trace = false;
    bool record_reads = true;
    uint64_t max_instructions = 5'000'000;
    // Return address given to the routine; must not be code the routine
    // runs.  It is never mapped by the harness unless a test maps it.
    uint32_t sentinel = 0xdead0000;
    // Called for every instruction before the harness's own decoding (an
    // extension point, e.g. to emulate HVC or ERET): return true when it
    // handled the instruction (it must then set the pc itself).
    std::function<bool(Machine&, uint32_t pc, uint32_t insn)> on_insn;

    uc_engine* uc = nullptr;     // the engine, for what the API lacks
    uc_cpu_arm model;

    // Internal state of the current call.
    Result* current = nullptr;
    const Code* code = nullptr;
    uint32_t base = 0;
    std::map<uint64_t, bool> mapped_pages;
    std::string fault;
};

// The value of a general register, CPSR or SPSR now (inside on_insn).
uint32_t reg_read(Machine& m, int uc_reg);
void reg_write(Machine& m, int uc_reg, uint32_t value);
// Unicorn's identifier of general register n (0-15).
int gpr(int n);

}  // namespace asmtest

#endif
