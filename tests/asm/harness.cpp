// The instruction-level harness: see harness.h.

#include "harness.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#ifndef ASM_CODE_DIR
#error "ASM_CODE_DIR must name the directory holding code.bin and code.syms"
#endif

namespace asmtest {

namespace {

// Runs ARM code in Unicorn one call at a time and records what it does. Machine::call points
// current at a fresh Result, sets the registers and starts the engine; the hooks find that Result
// through current and append instructions, memory accesses and CP15 operations to it. Before each
// ARM instruction on_code offers it to on_insn and then to emulate, which stands in for CP15
// accesses and barriers. A hook that ends the run leaves its reason in fault, which call turns
// into the error. Code has to be loaded before symbols can be looked up, while memory and CP15
// values carry over from one call to the next.
constexpr uint64_t kPage = 0x1000;

// width counts the digits after 0x, and the buffer has room for the full 16.
std::string hex(uint64_t v, int width = 8) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "0x%0*llx", width, static_cast<unsigned long long>(v));
    return buf;
}

void check(uc_err err, const char* what) {
    if (err != UC_ERR_OK)
        throw std::runtime_error(std::string(what) + ": " + uc_strerror(err));
}

// ARM condition codes against the CPSR flags.
bool condition_passed(uint32_t cond, uint32_t cpsr) {
    bool n = cpsr >> 31 & 1, z = cpsr >> 30 & 1, c = cpsr >> 29 & 1, v = cpsr >> 28 & 1;
    bool r;
    // The upper three bits pick a test and the low bit inverts it: 0xa (GE) is n == v and 0xb (LT)
    // its opposite. AL returns before the inversion, which would make 0xf never pass.
    switch (cond >> 1) {
    case 0: r = z; break;
    case 1: r = c; break;
    case 2: r = n; break;
    case 3: r = v; break;
    case 4: r = c && !z; break;
    case 5: r = n == v; break;
    case 6: r = !z && n == v; break;
    default: return true;  // AL (and the unconditional space, handled apart)
    }
    return (cond & 1) ? !r : r;
}

// Values come from the script first, one for each read and in order, so a polling loop can see a
// register change. Once the script is empty the stored value answers. A register with neither
// reads as zero and is noted in unknown_reads.
uint64_t next_read(Machine& m, const SysReg& r) {
    auto s = m.cp15_script.find(r);
    if (s != m.cp15_script.end() && !s->second.empty()) {
        uint64_t v = s->second.front();
        s->second.pop_front();
        return v;
    }
    auto f = m.cp15.find(r);
    if (f != m.cp15.end()) return f->second;
    m.current->unknown_reads.push_back(r);
    return 0;
}

// The coprocessor and barrier instructions the harness stands in for.
// Returns true when insn was one of them (the pc is then stepped past it).
bool emulate(Machine& m, uint32_t pc, uint32_t insn) {
    uint32_t cond = insn >> 28;
    Result& run = *m.current;
    if (cond == 0xf) {
        OpKind kind;
        // The low four bits are the barrier option and are ignored, so 0xf57ff04f (dsb sy) matches
        // the dsb case.
        switch (insn & 0xfffffff0) {
        case 0xf57ff060: kind = OpKind::isb; break;
        case 0xf57ff040: kind = OpKind::dsb; break;
        case 0xf57ff050: kind = OpKind::dmb; break;
        default: return false;
        }
        run.ops.push_back({kind, {}, 0, pc});
        reg_write(m, UC_ARM_REG_PC, pc + 4);
        return true;
    }
    // Bit 4 tells MCR and MRC from CDP, which shares the rest of the pattern.
    bool mcr_mrc = (insn & 0x0f000010) == 0x0e000010;
    bool mcrr_mrrc = (insn & 0x0fe00000) == 0x0c400000;
    // Only coprocessor 15 is handled here; other coprocessor instructions are left to the engine.
    if ((!mcr_mrc && !mcrr_mrrc) || ((insn >> 8) & 0xf) != 15) return false;

    // When the condition fails nothing is read, written or recorded, but the pc still moves on
    // below, as for a skipped instruction.
    if (condition_passed(cond, reg_read(m, UC_ARM_REG_CPSR))) {
        bool is_read = insn >> 20 & 1;
        int rt = insn >> 12 & 0xf;
        SysReg r;
        if (mcr_mrc) {
            // For 0xee110f10 (mrc p15, 0, r0, c1, c0, 0) this gives opc1 0, crn 1, crm 0 and opc2
            // 0, with rt 0.
            r = {static_cast<uint8_t>(insn >> 21 & 7), static_cast<uint8_t>(insn >> 16 & 0xf),
                 static_cast<uint8_t>(insn & 0xf), static_cast<uint8_t>(insn >> 5 & 7), false};
        } else {
            // The 64-bit forms have no CRn or opc2, and their opc1 sits in bits 7:4. The wide flag
            // keeps them apart from 32-bit registers with the same numbers.
            r = {static_cast<uint8_t>(insn >> 4 & 0xf), 0, static_cast<uint8_t>(insn & 0xf), 0, true};
        }
        int rt2 = insn >> 16 & 0xf;
        if (is_read) {
            uint64_t v = next_read(m, r);
            if (r.wide) {
                reg_write(m, gpr(rt), static_cast<uint32_t>(v));
                reg_write(m, gpr(rt2), static_cast<uint32_t>(v >> 32));
            } else if (rt == 15) {
                // APSR_nzcv: the flags take bits 31:28 of the value.
                uint32_t cpsr = reg_read(m, UC_ARM_REG_CPSR);
                reg_write(m, UC_ARM_REG_CPSR, (cpsr & 0x0fffffff) | (static_cast<uint32_t>(v) & 0xf0000000));
            } else {
                reg_write(m, gpr(rt), static_cast<uint32_t>(v));
            }
            run.ops.push_back({OpKind::read, r, v, pc});
        } else {
            uint64_t v = reg_read(m, gpr(rt));
            if (r.wide) v |= static_cast<uint64_t>(reg_read(m, gpr(rt2))) << 32;
            // A later read returns this value, unless scripted values for the register are still
            // waiting; those go first.
            m.cp15[r] = v;
            run.ops.push_back({OpKind::write, r, v, pc});
        }
    }
    // Moving the pc from inside the hook keeps the engine from executing the instruction itself.
    reg_write(m, UC_ARM_REG_PC, pc + 4);
    return true;
}

// The order of the checks matters: the instruction is counted and traced first, so one that trips
// a limit is in the record as well. The two stops come before decoding, and on_insn comes before
// emulate so that a test can override the built-in handling.
void on_code(uc_engine*, uint64_t address, uint32_t, void* user) {
    Machine& m = *static_cast<Machine*>(user);
    if (!m.current) return;  // the engine driven directly, not through call()
    Result& run = *m.current;
    uint32_t pc = static_cast<uint32_t>(address);
    run.instructions++;
    if (m.trace) run.trace.push_back(pc);
    // With trap_at_zero set, offset 0 cannot be used as an entry point either.
    if (m.code && m.code->trap_at_zero && pc == m.base) {
        m.fault = "reached offset 0 of the code: a call to a symbol outside the linked assembly";
        uc_emu_stop(m.uc);
        return;
    }
    // Ends endless loops, since the engine is started without a limit of its own. Exactly
    // max_instructions may run; the next one stops the run.
    if (run.instructions > m.max_instructions) {
        m.fault = "more than " + std::to_string(m.max_instructions) + " instructions (at pc " + hex(pc) + ")";
        uc_emu_stop(m.uc);
        return;
    }
    if (reg_read(m, UC_ARM_REG_CPSR) & (1u << 5)) return;  // Thumb: not ours to decode
    uint32_t insn;
    if (uc_mem_read(m.uc, address, &insn, 4) != UC_ERR_OK) return;
    // True means the callback has dealt with the instruction, either by setting the pc or by
    // stopping the run.
    if (m.on_insn && m.on_insn(m, pc, insn)) return;
    emulate(m, pc, insn);
}

void on_write(uc_engine*, uc_mem_type, uint64_t address, int size, int64_t value, void* user) {
    Machine& m = *static_cast<Machine*>(user);
    if (!m.current) return;
    uint64_t v = static_cast<uint64_t>(value);
    // Drops sign extension above the stored width, so a byte store of -1 is recorded as 0xff.
    // Eight-byte stores skip the mask, because a shift by 64 is undefined.
    if (size < 8) v &= (1ull << (size * 8)) - 1;
    m.current->writes.push_back({static_cast<uint32_t>(address), static_cast<uint32_t>(size), v});
}

void on_read(uc_engine*, uc_mem_type, uint64_t address, int size, int64_t, void* user) {
    Machine& m = *static_cast<Machine*>(user);
    // The hook fires before the load takes place, so the value is not known yet and is recorded as
    // 0.
    if (m.current && m.record_reads)
        m.current->reads.push_back({static_cast<uint32_t>(address), static_cast<uint32_t>(size), 0});
}

bool on_unmapped(uc_engine*, uc_mem_type type, uint64_t address, int size, int64_t, void* user) {
    Machine& m = *static_cast<Machine*>(user);
    const char* what = type == UC_MEM_FETCH_UNMAPPED ? "fetch from"
                       : type == UC_MEM_WRITE_UNMAPPED ? "write to" : "read from";
    m.fault = std::string(what) + " unmapped " + hex(address) + " (" + std::to_string(size) + " bytes)";
    // False refuses the access, and Unicorn ends the run with an error. call reports the fault
    // text set here in preference to that error, as it names the address and size.
    return false;
}

std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) throw std::runtime_error("cannot read " + path);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

}  // namespace

// A nonzero opc1 goes in front: opc1 4, crn 12, crm 0, opc2 0 gives "4:c12,c0,0". A 64-bit
// register with opc1 1 and crm 2 gives "64:1:c2".
std::string to_string(const SysReg& r) {
    std::string s;
    if (r.wide) return "64:" + std::to_string(r.opc1) + ":c" + std::to_string(r.crm);
    if (r.opc1) s = std::to_string(r.opc1) + ":";
    return s + "c" + std::to_string(r.crn) + ",c" + std::to_string(r.crm) + "," + std::to_string(r.opc2);
}

std::string SysOp::str(bool with_value) const {
    switch (kind) {
    case OpKind::isb: return "isb";
    case OpKind::dsb: return "dsb";
    case OpKind::dmb: return "dmb";
    default: break;
    }
    std::string s = (kind == OpKind::read ? "R " : "W ") + to_string(reg);
    if (with_value) s += "=" + hex(value, reg.wide ? 16 : 8);
    return s;
}

std::vector<std::string> Result::op_strings(bool with_values) const {
    std::vector<std::string> out;
    for (const SysOp& op : ops) out.push_back(op.str(with_values));
    return out;
}

Regs default_regs() {
    Regs r{};
    // Each register gets a value that names it, r5 being 0x5a050005, so a register that was left
    // alone or copied is easy to recognise.
    for (uint32_t n = 0; n < 16; n++) r.r[n] = 0x5a000000u | n << 16 | n;
    // SVC mode in ARM state with aborts, IRQ and FIQ masked; the SPSR below has the same masks
    // with mode 0x1a.
    r.cpsr = 0x1d3;
    r.spsr = 0x1da;
    return r;
}

// A table is needed because Unicorn's register ids do not simply follow the register numbers. n
// must be 0 to 15.
int gpr(int n) {
    static const int ids[16] = {UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2, UC_ARM_REG_R3,
                                UC_ARM_REG_R4, UC_ARM_REG_R5, UC_ARM_REG_R6, UC_ARM_REG_R7,
                                UC_ARM_REG_R8, UC_ARM_REG_R9, UC_ARM_REG_R10, UC_ARM_REG_R11,
                                UC_ARM_REG_R12, UC_ARM_REG_SP, UC_ARM_REG_LR, UC_ARM_REG_PC};
    return ids[n];
}

uint32_t reg_read(Machine& m, int id) {
    uint32_t v = 0;
    check(uc_reg_read(m.uc, id, &v), "uc_reg_read");
    return v;
}

void reg_write(Machine& m, int id, uint32_t value) {
    check(uc_reg_write(m.uc, id, &value), "uc_reg_write");
}

const Code& loader_code() {
    // Read once, on first use, and kept until the program ends, so a Machine may hold a pointer to
    // it. If reading throws, the next call tries again.
    static const Code code = [] {
        Code c;
        c.trap_at_zero = true;
        std::string dir = ASM_CODE_DIR;
        c.bytes = read_file(dir + "/code.bin");
        std::ifstream syms(dir + "/code.syms");
        if (!syms) throw std::runtime_error("cannot read " + dir + "/code.syms");
        std::string line;
        while (std::getline(syms, line)) {
            std::istringstream ls(line);
            std::string addr, type, name;
            // A line with fewer than three fields adds no symbol, and a repeated name keeps its
            // last address.
            if (ls >> addr >> type >> name) c.syms[name] = static_cast<uint32_t>(std::stoul(addr, nullptr, 16));
        }
        return c;
    }();
    return code;
}

Machine::Machine(uc_cpu_arm cpu) : model(cpu) {
    check(uc_open(UC_ARCH_ARM, UC_MODE_ARM, &uc), "uc_open");
    // The model has to be chosen before the engine is initialised, so this comes ahead of the
    // hooks.
    check(uc_ctl_set_cpu_model(uc, model), "uc_ctl_set_cpu_model");
    uc_hook h;
    // A range that begins at 1 and ends at 0 means all addresses. The hooks keep this pointer, so
    // the Machine must stay where it was constructed.
    check(uc_hook_add(uc, &h, UC_HOOK_CODE, reinterpret_cast<void*>(on_code), this, 1, 0), "hook code");
    check(uc_hook_add(uc, &h, UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(on_write), this, 1, 0), "hook write");
    check(uc_hook_add(uc, &h, UC_HOOK_MEM_READ, reinterpret_cast<void*>(on_read), this, 1, 0), "hook read");
    check(uc_hook_add(uc, &h, UC_HOOK_MEM_UNMAPPED, reinterpret_cast<void*>(on_unmapped), this, 1, 0),
          "hook unmapped");
}

Machine::~Machine() {
    if (uc) uc_close(uc);
}

void Machine::map(uint32_t addr, uint32_t size) {
    uint64_t start = addr & ~(kPage - 1);
    // Computed in 64 bits so that a range may end at 4 GiB. Address 0x8ffc with size 8 covers the
    // pages from 0x8000 up to 0xa000.
    uint64_t end = (static_cast<uint64_t>(addr) + size + kPage - 1) & ~(kPage - 1);
    // Map runs of pages not yet mapped.
    uint64_t p = start;
    while (p < end) {
        // Unicorn refuses to map a page twice, so pages already mapped are passed over and keep
        // their contents.
        if (mapped_pages.count(p)) { p += kPage; continue; }
        uint64_t q = p;
        while (q < end && !mapped_pages.count(q)) q += kPage;
        check(uc_mem_map(uc, p, q - p, UC_PROT_ALL), "uc_mem_map");
        for (uint64_t a = p; a < q; a += kPage) mapped_pages[a] = true;
        p = q;
    }
}

uint32_t Machine::load(const Code& c, uint32_t at, uint32_t room) {
    if (at & 3) throw std::runtime_error("code base must be word aligned");
    uint64_t end = static_cast<uint64_t>(at) + c.bytes.size() + room;
    // Only the extra room is trimmed at the top of the address space; the code itself must fit. At
    // 0xfffff000, 0x800 bytes of code with 0x1000 of room end at 4 GiB.
    if (end > 0x100000000ull) end = 0x100000000ull;
    if (static_cast<uint64_t>(at) + c.bytes.size() > end) throw std::runtime_error("code does not fit");
    map(at, static_cast<uint32_t>(end - at - 1) + 1);
    check(uc_mem_write(uc, at, c.bytes.data(), c.bytes.size()), "uc_mem_write");
    // Only the pointer is kept, so c must outlive its use here. From now on sym() resolves against
    // this code and base.
    code = &c;
    base = at;
    return at;
}

uint32_t Machine::sym(const std::string& name) const {
    if (!code) throw std::runtime_error("no code loaded");
    auto it = code->syms.find(name);
    if (it == code->syms.end()) throw std::runtime_error("no symbol " + name);
    return base + it->second;
}

// Goes straight to memory without firing the hooks, so a test's own setup does not appear among
// the recorded writes.
void Machine::write32(uint32_t addr, uint32_t value) {
    check(uc_mem_write(uc, addr, &value, 4), "uc_mem_write");
}

uint32_t Machine::read32(uint32_t addr) {
    uint32_t v;
    check(uc_mem_read(uc, addr, &v, 4), "uc_mem_read");
    return v;
}

std::vector<uint32_t> Machine::read_words(uint32_t addr, size_t count) {
    std::vector<uint32_t> v(count);
    check(uc_mem_read(uc, addr, v.data(), count * 4), "uc_mem_read");
    return v;
}

Result Machine::call(uint32_t addr, const Regs& in) {
    Result run;
    current = &run;
    fault.clear();
    // The mode first: sp, lr and spsr are banked.
    reg_write(*this, UC_ARM_REG_CPSR, in.cpsr);
    // r15 is left out because the run starts at addr.
    for (int n = 0; n < 15; n++) reg_write(*this, gpr(n), in.r[n]);
    // Overrides the caller's lr, so that an ordinary return lands on the sentinel, where the
    // engine stops.
    reg_write(*this, UC_ARM_REG_LR, sentinel);
    reg_write(*this, UC_ARM_REG_SPSR, in.spsr);
    // An unsupported mode leaves the CPSR mode unchanged without an error, so it is read back
    // before any code runs in the wrong mode.
    uint32_t mode = reg_read(*this, UC_ARM_REG_CPSR) & 0x1f;
    if (mode != (in.cpsr & 0x1f)) {
        run.error = "the CPU model refused mode " + hex(in.cpsr & 0x1f, 2) + " (CPSR mode is " + hex(mode, 2) + ")";
        current = nullptr;
        return run;
    }
    uc_err err = uc_emu_start(uc, addr, sentinel, 0, 0);
    for (int n = 0; n < 16; n++) run.regs.r[n] = reg_read(*this, gpr(n));
    run.regs.cpsr = reg_read(*this, UC_ARM_REG_CPSR);
    run.regs.spsr = reg_read(*this, UC_ARM_REG_SPSR);
    // The fault comes first, because uc_emu_stop ends the run with no engine error. A stop away
    // from the sentinel with neither is reported by its pc.
    if (!fault.empty()) {
        run.error = fault;
    } else if (err != UC_ERR_OK) {
        run.error = std::string(uc_strerror(err)) + " at pc " + hex(run.regs.r[15]);
    } else if (run.regs.r[15] != sentinel) {
        run.error = "stopped at pc " + hex(run.regs.r[15]);
    } else {
        run.returned = true;
    }
    // run is local to this function, so the hooks must not keep a pointer to it once the call is
    // over.
    current = nullptr;
    return run;
}

}  // namespace asmtest
