// The loader's entry road, instruction by instruction: boot_entry,
// boot_restart and boot_in_place from a boot loader's jump to the kernel's
// first byte, and efi_enter_decompressor's four ways into it.
//
// Every routine the road calls is a stand-in (fakes.h) that records its
// registers and scrambles those its contract lets it change; HYP mode and
// the exceptions are faked.  hyp_set_vectors, the stub's trap handler and
// the re-entry vectors run for real, so a HYP boot ends in the kernel only
// if the HVC chain is right.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "fakes.h"
#include "harness.h"

using namespace asmtest;

namespace {

constexpr uint32_t kRam = 0x40000000;        // QEMU virt's RAM and image address
constexpr uint32_t kRamSize = 0x00800000;
constexpr uint32_t kBase = 0x40010000;
constexpr uint32_t kMachineType = 0x000008e0;
constexpr uint32_t kBootInfo = 0x40000100;
constexpr uint32_t kTextOffset = 0x8000;
constexpr uint32_t kMovPcR4 = 0xe1a0f004;    // enter_kernel's jump, the road's only one

// boot_offsets words, by index.
constexpr uint32_t kBoTrailer = 8;

std::string hex(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08x", v);
    return buf;
}

uint32_t link(const char* name) { return loader_code().syms.at(name); }

// A machine with the blob loaded in RAM, the road's callees replaced, HYP
// faked, and the jump into the kernel (enter_kernel's mov pc, r4) caught.
struct Road {
    Machine m;
    ExceptionModel hyp;
    StandIns fake;
    uint32_t ram_start = 0;          // dt_mem_start's answer
    uint32_t reloc_offset = 0;       // set by the relocation's clean
    std::vector<uint8_t> copy_at_clean;   // [T, T + L) when it is cleaned

    bool entered = false;            // the kernel's first byte was reached
    Regs kernel{};
    bool kernel_in_hyp = false;
    uint32_t kernel_hvbar = 0;

    explicit Road(uint32_t base = kBase, uint32_t ram = kRam, uint32_t ram_size = kRamSize) {
        m.map(ram, ram_size);
        m.load(loader_code(), base);
        m.trace = true;
        fake.model = &hyp;
        fake.replace(m, "hyp_stub_install", kHypInstallScratch, [this](Machine& mm, const Regs&) {
            if (hyp.in_hyp) mm.cp15[reg::HVBAR] = mm.sym("hyp_stub_vectors");
        });
        fake.replace(m, "dt_mem_start", kProcedureScratch,
                     [this](Machine& mm, const Regs&) { reg_write(mm, UC_ARM_REG_R0, ram_start); });
        fake.replace(m, "cache_on", kCacheOnScratch);
        fake.replace(m, "cache_off", kCacheScratch);
        fake.replace(m, "cache_clean_flush", kCacheScratch,
                     [this](Machine& mm, const Regs& r) { on_clean(mm, r); });
        fake.replace(m, "decompress_image", {0, 1, 2, 3, 12, 14});
        fake.watch(m, "hyp_set_vectors");
        fake.watch(m, "boot_restart");
        m.on_insn = [this](Machine& mm, uint32_t pc, uint32_t insn) {
            if (insn == kMovPcR4) {
                entered = true;
                kernel = regs_now(mm);
                kernel.r[15] = kernel.r[4];
                kernel_in_hyp = hyp.in_hyp;
                kernel_hvbar = static_cast<uint32_t>(mm.cp15[reg::HVBAR]);
                reg_write(mm, UC_ARM_REG_PC, mm.sentinel);
                return true;
            }
            return fake.handle(mm, pc) || hyp.handle(mm, pc, insn);
        };
    }

    uint32_t sym(const char* name) const { return m.sym(name); }
    uint32_t stack_top() const { return sym("__stack_top"); }
    uint32_t headroom() const { return sym("__bss_end") + 0x103ff8; }
    uint32_t copy_start() const { return sym("boot_restart") & ~0x1fu; }                 // S
    uint32_t copy_length() const { return (sym("__data_end") - copy_start() + 31) & ~31u; }  // L

    bool in(uint32_t addr, const char* from, const char* to, uint32_t delta = 0) const {
        return addr >= sym(from) + delta && addr < sym(to) + delta;
    }

    // The relocation's clean (called from the original boot_restart):
    // from now on the callees stand in inside the copy.
    void on_clean(Machine& mm, const Regs& r) {
        if (!in(r.r[14] - 4, "boot_restart", "boot_in_place")) return;
        reloc_offset = r.r[0] - copy_start();
        fake.moved_by(reloc_offset);
        copy_at_clean.resize(copy_length());
        uc_mem_read(mm.uc, r.r[0], copy_at_clean.data(), copy_at_clean.size());
    }

    void set_size(uint32_t size) {
        uint32_t at = sym("boot_offsets") + 4 * kBoTrailer;
        uint32_t trailer = m.base + m.read32(at);
        uc_mem_write(m.uc, trailer, &size, 4);
    }

    // A boot loader's jump to boot_entry in the mode of cpsr (HYP faked)
    // with the kernel going to dest.
    Result boot(uint32_t cpsr, uint32_t dest, uint32_t size) {
        ram_start = dest - kTextOffset;
        set_size(size);
        Regs in = default_regs();
        in.r[1] = kMachineType;
        in.r[2] = kBootInfo;
        in.cpsr = cpsr;
        if ((cpsr & 0x1f) == kModeHyp) {
            hyp.in_hyp = true;
            in.cpsr = (cpsr & ~0x1fu) | kModeSvc;
        }
        return m.call("boot_entry", in);
    }

    std::vector<const StandIns::Call*> calls(const char* name) const { return fake.of(name); }
};

constexpr uint32_t kSvc = 0x000001d3;

// The boot registers the kernel was entered with: r0 = 0, the machine type
// and the boot information as the boot loader passed them, pc = dest.
void expect_kernel_entered(const Road& road, uint32_t dest)
{
    EXPECT_EQ(road.kernel.r[0], 0u);
    EXPECT_EQ(road.kernel.r[1], kMachineType);
    EXPECT_EQ(road.kernel.r[2], kBootInfo);
    EXPECT_EQ(road.kernel.r[15], dest);
}

// ---------------------------------------------------------------------------
// Early cache decision: cache_on at once, or postponed (flag in r4) to
// boot_in_place, where the flag is cleared before the call.

TEST(EntryRoad, EarlyCacheDecisionAtItsBoundaries) {
    struct Case {
        const char* what;
        uint32_t (*dest)(const Road&);
        uint32_t size;
        bool now;
    } cases[] = {
        {"at the headroom bound", [](const Road& r) { return r.headroom(); }, 0x1000, true},
        {"one byte below the headroom bound", [](const Road& r) { return r.headroom() - 1; }, 0x1000, false},
        {"eight bytes below the headroom bound", [](const Road& r) { return r.headroom() - 8; }, 0x1000, false},
        {"at the running entry code", [](const Road& r) { return r.sym("boot_entry"); }, 0x100, true},
        {"one byte above the running entry code", [](const Road& r) { return r.sym("boot_entry") + 1; }, 0x100,
         false},
        {"below the running code", [](const Road&) { return kRam + kTextOffset; }, 0x8000, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Road road;
        uint32_t dest = c.dest(road);
        Result run = road.boot(kSvc, dest, c.size);
        ASSERT_TRUE(run.returned) << run.error;
        ASSERT_TRUE(road.entered);

        auto restart = road.calls("boot_restart");
        ASSERT_EQ(restart.size(), 1u) << "relocated";
        EXPECT_EQ(restart[0]->regs.r[4], c.now ? dest : dest | 1) << "r4 at boot_restart";

        auto on = road.calls("cache_on");
        ASSERT_EQ(on.size(), 1u);
        uint32_t site = on[0]->regs.r[14] - 4;
        if (c.now) {
            EXPECT_TRUE(road.in(site, "boot_entry", "boot_restart")) << "cache_on from " << hex(site);
        } else {
            EXPECT_TRUE(road.in(site, "boot_in_place", "boot_offsets")) << "cache_on from " << hex(site);
        }
        EXPECT_EQ(on[0]->regs.r[4], dest & ~1u) << "the flag is cleared before cache_on";

        auto dec = road.calls("decompress_image");
        ASSERT_EQ(dec.size(), 1u);
        EXPECT_EQ(dec[0]->regs.r[0], dest & ~1u);
        EXPECT_EQ(road.kernel.r[15], dest & ~1u);
    }
}

// ---------------------------------------------------------------------------
// Overlap test: relocation only when the kernel reaches both the heap's
// margin and the running boot_in_place.

TEST(EntryRoad, OverlapTestAtItsBoundaries) {
    struct Case {
        const char* what;
        uint32_t (*dest)(const Road&, uint32_t size);
        uint32_t size;
        bool relocates;
    } cases[] = {
        {"destination at stack top + 0x14000", [](const Road& r, uint32_t) { return r.stack_top() + 0x14000; },
         0x01000000, false},
        {"destination 8 bytes below it", [](const Road& r, uint32_t) { return r.stack_top() + 0x14000 - 8; },
         0x1000, true},
        {"kernel ends at the running boot_in_place",
         [](const Road& r, uint32_t size) { return r.sym("boot_in_place") - size; }, 0x8000, false},
        {"kernel ends one byte past it",
         [](const Road& r, uint32_t size) { return r.sym("boot_in_place") + 1 - size; }, 0x8001, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Road road;
        uint32_t dest = c.dest(road, c.size);
        Result run = road.boot(kSvc, dest, c.size);
        ASSERT_TRUE(run.returned) << run.error;
        ASSERT_TRUE(road.entered);
        EXPECT_EQ(road.calls("cache_clean_flush").size(), c.relocates ? 2u : 1u);
        auto dec = road.calls("decompress_image");
        ASSERT_EQ(dec.size(), 1u);
        uint32_t site = dec[0]->regs.r[14] - 4;
        EXPECT_EQ(road.in(site, "boot_in_place", "boot_offsets"), !c.relocates)
            << "decompress_image from " << hex(site);
    }
}

// ---------------------------------------------------------------------------
// Relocation: target, copy, clean, restart in the copy, fix-up there, and
// in HYP the stub's vectors moved before the copy.

TEST(EntryRoad, RelocationMovesTheCodeAboveTheKernelOnce) {
    struct Case {
        const char* what;
        uint32_t dest;
        uint32_t size;
    } cases[] = {
        {"kernel ends on a 256-byte boundary", kRam + kTextOffset, 0x20000},
        {"kernel ends one byte before one", kRam + kTextOffset, 0x200ff},
        {"kernel ends one byte past one", kRam + kTextOffset, 0x20001},
        {"copy overlaps the code it copies", 0, 0},   // dest + size = boot_in_place + 1
    };
    for (const Case& c : cases) {
        for (uint32_t cpsr : {kSvc, 0x6000001au}) {
            bool hyp = (cpsr & 0x1f) == kModeHyp;
            SCOPED_TRACE(std::string(c.what) + (hyp ? " in HYP" : " in SVC"));
            Road road;
            uint32_t dest = c.dest, size = c.size;
            if (!size) {
                size = 0x4001;
                dest = road.sym("boot_in_place") + 1 - size;   // ends one byte past it
            }
            const uint32_t S = road.copy_start(), L = road.copy_length();
            const uint32_t T = (dest + size + 0x900) & ~0xffu;
            const uint32_t off = T - S;
            ASSERT_GT(T - (dest + size), 0x800u);
            ASSERT_LE(T - (dest + size), 0x900u);
            road.set_size(size);
            std::vector<uint8_t> source(L);
            uc_mem_read(road.m.uc, S, source.data(), L);

            Result run = road.boot(cpsr, dest, size);
            ASSERT_TRUE(run.returned) << run.error;
            ASSERT_TRUE(road.entered);

            // The copy: cleaned over [T, the copy's stack top), every byte of
            // [S, S + L) at T by then.
            auto clean = road.calls("cache_clean_flush");
            ASSERT_EQ(clean.size(), 2u) << "relocated twice, or not at all";
            EXPECT_EQ(clean[0]->regs.r[0], T);
            EXPECT_EQ(clean[0]->regs.r[1], road.stack_top() + off);
            EXPECT_EQ(road.reloc_offset, off);
            EXPECT_TRUE(road.copy_at_clean == source) << "the copy differs from the source";

            // Nothing written outside [T, T + L) before the clean, each
            // word once, from the top down.
            size_t n = clean[0]->writes_before;
            std::set<uint32_t> words;
            uint32_t prev_block = T + L;
            for (size_t i = 0; i < n; i++) {
                const Access& w = run.writes[i];
                ASSERT_TRUE(w.addr >= T && w.addr + w.size <= T + L) << "write at " << hex(w.addr);
                EXPECT_TRUE(words.insert(w.addr).second) << "written twice: " << hex(w.addr);
                uint32_t block = w.addr & ~15u;
                EXPECT_LE(block, prev_block) << "not top down at " << hex(w.addr);
                prev_block = block;
            }
            EXPECT_EQ(words.size(), L / 4);

            // Restart in the copy, and from there straight on.
            auto restart = road.calls("boot_restart");
            ASSERT_EQ(restart.size(), 2u);
            EXPECT_EQ(restart[1]->regs.r[15], road.sym("boot_restart") + off);
            auto dec = road.calls("decompress_image");
            ASSERT_EQ(dec.size(), 1u);
            EXPECT_TRUE(road.in(dec[0]->regs.r[14] - 4, "boot_in_place", "boot_offsets", off));
            EXPECT_EQ(dec[0]->regs.r[0], dest);
            EXPECT_EQ(dec[0]->regs.r[1], road.stack_top() + off);
            EXPECT_EQ(dec[0]->regs.r[2], road.stack_top() + off + 0x10000);
            EXPECT_EQ(clean[1]->regs.r[0], dest);
            EXPECT_EQ(clean[1]->regs.r[1], dest + size);

            // The copy's GOT corrected once, by its own load offset; the
            // original's left as linked.
            uint32_t got = road.sym("__got_start");
            std::vector<uint32_t> linked = road.m.read_words(got, 10);
            std::vector<uint32_t> moved = road.m.read_words(got + off, 10);
            for (int i = 0; i < 10; i++) {
                uint32_t file;
                std::memcpy(&file, &loader_code().bytes[link("__got_start") + 4 * i], 4);
                EXPECT_EQ(moved[i], file + road.m.base + off) << "GOT word " << i;
                if (got + 4 * i + 4 <= T) {
                    EXPECT_EQ(linked[i], file) << "original GOT word " << i;
                }
            }

            auto vectors = road.calls("hyp_set_vectors");
            if (hyp) {
                ASSERT_EQ(vectors.size(), 2u);
                EXPECT_EQ(vectors[0]->regs.r[0], road.sym("hyp_stub_vectors") + off);
                EXPECT_EQ(vectors[0]->writes_before, 0u) << "HVBAR moved after the copy began";
                EXPECT_EQ(vectors[1]->regs.r[0], road.sym("hyp_reentry_vectors") + off);
                EXPECT_TRUE(road.kernel_in_hyp);
                EXPECT_EQ(road.kernel_hvbar, road.sym("hyp_reentry_vectors") + off);
            } else {
                EXPECT_TRUE(vectors.empty());
                EXPECT_FALSE(road.kernel_in_hyp);
            }
            expect_kernel_entered(road, dest);
        }
    }
}

// ---------------------------------------------------------------------------
// The least room a relocation leaves: the kernel ends one byte past the
// running boot_in_place, which a word-aligned load puts at 0xfc mod 256 at
// worst, so that T lies only 0x804 bytes past it.  After the copy the
// original cache_clean_flush, the dispatcher, the table and the clean
// routine still run, here for real and with the caches on (so each routine
// runs in full): every instruction from the copy loop to the restart in the
// copy must lie below T, where the copy has not overwritten it.

TEST(EntryRoad, RelocationAtTheLeastMarginCleansWithCodeBelowTheCopy) {
    const struct {
        const char* routine;
        uint32_t midr;
    } cases[] = {
        {"cache_flush_mpu_v4", 0x41059461},     {"cache_flush_v4_whole", 0x66015261},
        {"cache_flush_mmu_v6", 0x4107b362},     {"cache_flush_mmu_v7", 0x410fc075},
        {"cache_flush_test_clean", 0x41069265}, {"cache_flush_v4_by_reading", 0x4401a11f},
        {"cache_flush_v3", 0x41207401},
    };
    const uint32_t base = kBase + ((0xfc - link("boot_in_place")) & 0xff);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.routine);
        Road road(base);
        road.fake.watch(road.m, "cache_clean_flush", [&road](Machine& mm, const Regs& r) { road.on_clean(mm, r); });
        road.m.cp15[reg::MIDR] = c.midr;
        road.m.cp15[reg::SCTLR] = 0x00c50078;
        road.m.cp15[reg::ID_MMFR1] = 0x20000000;   // ARMv7: clean by address
        road.m.cp15[reg::CTR] = 0x8444c004;
        road.m.cp15[{0, 7, 14, 3}] = 0x40000000;    // test-clean: clean (Z)

        const uint32_t bip = road.sym("boot_in_place");
        const uint32_t dest = kRam + kTextOffset;   // below the code: caches on at once
        const uint32_t size = bip + 1 - dest;
        const uint32_t T = (dest + size + 0x900) & ~0xffu;
        ASSERT_EQ(bip & 0xff, 0xfcu);
        ASSERT_EQ(T - bip, 0x804u);
        const uint32_t off = T - road.copy_start();

        Result run = road.boot(kSvc, dest, size);
        ASSERT_TRUE(run.returned) << run.error;
        ASSERT_TRUE(road.entered);
        auto clean = road.calls("cache_clean_flush");
        ASSERT_EQ(clean.size(), 2u);
        EXPECT_EQ(clean[0]->regs.r[0], T);
        EXPECT_EQ(clean[0]->regs.r[4], dest) << "caches-not-on set: the routine would return at once";
        EXPECT_EQ(road.reloc_offset, off);

        size_t from = run.trace.size(), to = run.trace.size();
        for (size_t i = 0; i < run.trace.size() && to == run.trace.size(); i++) {
            if (from == run.trace.size() && run.trace[i] == road.sym("relocate_copy")) from = i;
            if (run.trace[i] == road.sym("boot_restart") + off) to = i;
        }
        ASSERT_LT(from, to) << "no copy, or no restart in the copy";
        bool ran = false;
        for (size_t i = from; i < to; i++) {
            ASSERT_LT(run.trace[i], T) << "ran code the copy had overwritten";
            ran = ran || run.trace[i] == road.sym(c.routine);
        }
        EXPECT_TRUE(ran) << "the clean routine did not run at its first place";
        EXPECT_GT(clean[1]->ops_before, clean[0]->ops_before) << "the clean routine did nothing";

        expect_kernel_entered(road, dest);
    }
}

// ---------------------------------------------------------------------------
// Entry modes: the semihosting request only from user mode, SVC with IRQ
// and FIQ masked afterwards (A kept, or set from HYP), the boot-mode record
// in the SPSR, and the kernel entered in SVC, or in HYP through the HVC.

TEST(EntryRoad, EveryEntryModeEndsInSvcOrBackInHyp) {
    struct Case {
        const char* what;
        uint32_t cpsr;
    } cases[] = {
        {"user", 0x00000010},    {"FIQ", 0x000001d1},    {"IRQ", 0x00000092},
        {"SVC, A set", 0x00000153}, {"SVC", 0x800000d3}, {"abort", 0x00000017},
        {"undefined", 0x0000019b},  {"system", 0x0000001f}, {"HYP", 0x6000001a},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Road road;
        bool hyp = (c.cpsr & 0x1f) == kModeHyp;
        Result run = road.boot(c.cpsr, road.headroom(), 0x1000);
        ASSERT_TRUE(run.returned) << run.error;
        ASSERT_TRUE(road.entered);

        if ((c.cpsr & 0x1f) == 0x10) {
            ASSERT_EQ(road.hyp.svcs.size(), 1u);
            EXPECT_EQ(road.hyp.svcs[0].imm, 0x123456u);
            EXPECT_EQ(road.hyp.svcs[0].r0, 0x17u);
            EXPECT_EQ(road.hyp.svcs[0].mode, 0x10u);
        } else {
            EXPECT_TRUE(road.hyp.svcs.empty()) << "SVC issued";
        }

        uint32_t masks = 0xc0 | (hyp ? 0x100 : c.cpsr & 0x100);
        auto dec = road.calls("decompress_image");
        ASSERT_EQ(dec.size(), 1u);
        EXPECT_FALSE(dec[0]->in_hyp);
        EXPECT_EQ(dec[0]->regs.cpsr & 0x1ff, masks | kModeSvc) << hex(dec[0]->regs.cpsr);
        EXPECT_EQ(dec[0]->regs.spsr, c.cpsr) << "boot-mode record";

        if (hyp) {
            // The drop: mode replaced by SVC, A, I and F set, flags kept,
            // returning within boot_entry past the ERET.
            ASSERT_FALSE(road.hyp.erets.empty());
            const ExceptionModel::Eret& drop = road.hyp.erets[0];
            EXPECT_EQ(drop.spsr & 0x0fffffff, (c.cpsr & 0x0fffffe0) | 0x1d3);
            EXPECT_GT(drop.elr, drop.pc);
            EXPECT_TRUE(road.in(drop.elr, "boot_entry", "boot_restart"));
            EXPECT_EQ(road.calls("hyp_stub_install").size(), 1u);
            EXPECT_TRUE(road.kernel_in_hyp);
            EXPECT_EQ(road.kernel_hvbar, road.sym("hyp_reentry_vectors"));
        } else {
            EXPECT_TRUE(road.hyp.erets.empty());
            EXPECT_FALSE(road.kernel_in_hyp);
            EXPECT_EQ(road.kernel.cpsr & 0x1ff, masks | kModeSvc);
        }
        expect_kernel_entered(road, road.headroom());
    }
}

// ---------------------------------------------------------------------------
// GOT fix-up and BSS clear, at the link address and elsewhere.

TEST(EntryRoad, FixesTheGotByTheLoadOffsetAndClearsExactlyTheBss) {
    for (uint32_t base : {0u, kBase}) {
        SCOPED_TRACE("loaded at " + hex(base));
        uint32_t ram = base & 0xf8000000;
        Road road(base, ram, kRamSize);
        uint32_t bss = road.sym("__bss_start"), bss_end = road.sym("__bss_end");
        for (uint32_t a = bss; a < bss_end; a += 4) road.m.write32(a, 0xa5a5a5a5);
        road.m.write32(bss_end, 0x5ee0cafe);
        uint32_t got = road.sym("__got_start");
        std::vector<uint32_t> file = road.m.read_words(got, 10);

        Result run = road.boot(kSvc, ram + 0x400000, 0x1000);
        ASSERT_TRUE(run.returned) << run.error;
        ASSERT_TRUE(road.entered);

        std::vector<uint32_t> fixed = road.m.read_words(got, 10);
        for (int i = 0; i < 10; i++) EXPECT_EQ(fixed[i], file[i] + base) << "GOT word " << i;
        for (uint32_t a = bss; a < bss_end; a += 4) ASSERT_EQ(road.m.read32(a), 0u) << "BSS at " << hex(a);
        EXPECT_EQ(road.m.read32(bss_end), 0x5ee0cafeu) << "the word after the BSS";
        for (const Access& w : run.writes) {
            bool in_got = w.addr >= got && w.addr < road.sym("__got_end");
            bool in_bss = w.addr >= bss && w.addr + w.size <= bss_end;
            EXPECT_TRUE(in_got || in_bss) << "write at " << hex(w.addr);
        }
        auto dec = road.calls("decompress_image");
        ASSERT_EQ(dec.size(), 1u);
        EXPECT_EQ(dec[0]->regs.r[0], ram + 0x400000);
        EXPECT_EQ(dec[0]->regs.r[1], road.stack_top());
        EXPECT_EQ(dec[0]->regs.r[2], road.stack_top() + 0x10000);
        EXPECT_EQ(dec[0]->regs.r[3], kMachineType);
        EXPECT_EQ(dec[0]->regs.r[13], road.stack_top());
    }
}

// ---------------------------------------------------------------------------
// The size word at each alignment: read byte by byte, and used both by the
// overlap test and for the kernel's clean.

TEST(EntryRoad, ReadsTheSizeWordAtAnyAlignment) {
    const uint32_t size = 0x0a0b0c0e;   // four distinct bytes; even, so dest stays even
    for (uint32_t k = 0; k < 4; k++) {
        SCOPED_TRACE("size word at " + std::to_string(k) + " mod 4");
        Road road;
        uint32_t word = link("trailer_room") + 4 + k;
        road.m.write32(road.sym("boot_offsets") + 4 * kBoTrailer, word);
        // The kernel ends exactly at boot_in_place: a size read too large
        // would relocate.
        uint32_t dest = road.sym("boot_in_place") - size;
        Result run = road.boot(kSvc, dest, size);
        ASSERT_TRUE(run.returned) << run.error;
        ASSERT_TRUE(road.entered);
        auto clean = road.calls("cache_clean_flush");
        ASSERT_EQ(clean.size(), 1u) << "relocated";
        EXPECT_EQ(clean[0]->regs.r[0], dest);
        EXPECT_EQ(clean[0]->regs.r[1] - clean[0]->regs.r[0], size);
        uint32_t at = road.m.base + word;
        for (const Access& r : run.reads)
            if (r.addr < at + 4 && r.addr + r.size > at) {
                EXPECT_EQ(r.size, 1u) << "read at " << hex(r.addr);
            }
    }
}

// ---------------------------------------------------------------------------
// efi_enter_decompressor: the four ways by mode and MMU, the two cleans,
// and the state handed to boot_in_place.

TEST(EfiEnterDecompressor, TheFourWaysIntoTheRoad) {
    constexpr uint32_t kDest = 0x40208000, kTree = 0x40400000, kTreeSize = 0x1235;
    struct Case {
        const char* what;
        uint32_t cpsr;       // mode 0x1a: faked HYP
        uint32_t sctlr, hsctlr;
        bool flag;           // caches-not-on: the MMU was off
        bool installs;       // hyp_stub_install and the drop to SVC
    } cases[] = {
        {"SVC, MMU off", 0x00000153, 0x00c50078, 0, true, false},
        {"SVC, MMU on", 0x20000113, 0x00c5187d, 0, false, false},
        {"HYP, HYP MMU on", 0x6000001a, 0x00c50078, 0x40c5187d, false, false},
        {"HYP, HYP MMU off", 0x6000001a, 0x00c50078, 0x40c50830, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        bool hyp = (c.cpsr & 0x1f) == kModeHyp;
        Road road;
        road.m.cp15[reg::SCTLR] = c.sctlr;
        road.m.cp15[reg::HSCTLR] = c.hsctlr;
        road.m.cp15[reg::HVBAR] = 0x5f000000;   // the firmware's
        Regs in = default_regs();
        in.r[0] = kDest;
        in.r[1] = kTree;
        in.r[2] = kTreeSize;
        in.r[13] = kRam + 0x700000;             // the firmware's stack
        in.cpsr = c.cpsr;
        if (hyp) {
            road.hyp.in_hyp = true;
            in.cpsr = (c.cpsr & ~0x1fu) | kModeSvc;
        }
        Result run = road.m.call("efi_enter_decompressor", in);
        ASSERT_TRUE(run.returned) << run.error;
        ASSERT_TRUE(road.entered);

        // First clean: [cache_dispatch, end of efi_enter_decompressor) with
        // the flag clear; the routine ends with its branch to boot_in_place.
        auto clean = road.calls("cache_clean_flush");
        ASSERT_EQ(clean.size(), 3u);
        uint32_t last = 0;
        for (size_t i = 1; i < run.trace.size(); i++)
            if (run.trace[i] == road.sym("boot_in_place")) { last = run.trace[i - 1]; break; }
        ASSERT_TRUE(road.in(last, "efi_enter_decompressor", "efi_enter_decompressor_end"));
        EXPECT_EQ(clean[0]->regs.r[0], road.sym("cache_dispatch"));
        EXPECT_EQ(clean[0]->regs.r[1], last + 4);
        EXPECT_EQ(clean[0]->regs.r[4], kDest);
        // Second: the tree as packed, with the flag as the MMU left it.
        EXPECT_EQ(clean[1]->regs.r[0], kTree);
        EXPECT_EQ(clean[1]->regs.r[1], kTree + kTreeSize);
        EXPECT_EQ(clean[1]->regs.r[4], kDest | (c.flag ? 1 : 0));
        EXPECT_EQ(clean[2]->regs.r[0], kDest);
        EXPECT_EQ(clean[2]->regs.r[1], kDest + 0x1000);

        EXPECT_EQ(road.calls("cache_on").size(), c.flag ? 1u : 0u);
        EXPECT_EQ(road.calls("hyp_stub_install").size(), c.installs ? 1u : 0u);

        // From cache_off on the MMU is off: outside HYP every instruction up
        // to the kernel lies in the stretch that the first clean covered
        // (in HYP the HYP MMU stays on, or the firmware never cached this
        // code).
        if (!hyp) {
            size_t off = run.trace.size();
            for (size_t i = 0; i < run.trace.size(); i++)
                if (run.trace[i] == road.sym("cache_off")) off = i;
            ASSERT_LT(off, run.trace.size()) << "cache_off never ran";
            for (size_t i = off + 1; i < run.trace.size(); i++)
                ASSERT_TRUE(road.in(run.trace[i], "cache_dispatch", "efi_enter_decompressor_end"))
                    << "ran outside the cleaned stretch with the MMU off: " << hex(run.trace[i]);
        }

        auto dec = road.calls("decompress_image");
        ASSERT_EQ(dec.size(), 1u);
        EXPECT_EQ(dec[0]->regs.r[0], kDest);
        EXPECT_EQ(dec[0]->regs.r[1], road.stack_top());
        EXPECT_EQ(dec[0]->regs.r[2], road.stack_top() + 0x10000);
        EXPECT_EQ(dec[0]->regs.r[3], 0xffffffffu);
        EXPECT_EQ(dec[0]->regs.r[13], road.stack_top());

        std::vector<std::string> writes;
        for (const SysOp& op : run.ops)
            if (op.kind == OpKind::write) writes.push_back(op.str());
        if (hyp && !c.installs) {
            // Stays in HYP on the firmware's mapping: TE cleared, HVBAR at
            // the re-entry vectors before the tree's clean; the HVC from
            // HYP turns the HYP MMU and data cache off on the way out.
            uint32_t vectors = road.sym("hyp_reentry_vectors");
            ASSERT_GE(writes.size(), 3u);
            EXPECT_EQ(writes[0], SysOp({OpKind::write, reg::HSCTLR, c.hsctlr & ~(1u << 30), 0}).str());
            EXPECT_EQ(writes[1], SysOp({OpKind::write, reg::HVBAR, vectors, 0}).str());
            EXPECT_EQ(run.ops[clean[1]->ops_before - 1].kind, OpKind::isb) << "HVBAR not synchronised before";
            EXPECT_EQ(writes.back(), SysOp({OpKind::write, reg::HSCTLR, (c.hsctlr & ~(1u << 30)) & ~5u, 0}).str());
            EXPECT_TRUE(dec[0]->in_hyp);
            EXPECT_EQ(dec[0]->regs.spsr & 0x1f, kModeHyp);
            EXPECT_TRUE(road.hyp.erets.empty());
            ASSERT_FALSE(road.hyp.hvcs.empty());
            EXPECT_TRUE(road.hyp.hvcs.back().from_hyp);
        } else if (hyp) {
            // The stub installed and the drop to SVC with A, I and F set;
            // the record is the HYP mode value alone.
            ASSERT_FALSE(road.hyp.erets.empty());
            EXPECT_EQ(road.hyp.erets[0].spsr & 0x0fffffff, (c.cpsr & 0x0fffffe0) | 0x1d3);
            EXPECT_TRUE(road.in(road.hyp.erets[0].elr, "efi_enter_decompressor", "efi_enter_decompressor_end"));
            EXPECT_FALSE(dec[0]->in_hyp);
            EXPECT_EQ(dec[0]->regs.cpsr & 0x1ff, 0x1d3u);
            EXPECT_EQ(dec[0]->regs.spsr, kModeHyp);
            EXPECT_EQ(road.kernel_hvbar, road.sym("hyp_reentry_vectors"));
        } else {
            EXPECT_TRUE(writes.empty()) << writes[0];
            EXPECT_EQ(dec[0]->regs.spsr, c.cpsr);
            EXPECT_EQ(road.kernel.cpsr & 0x1ff, c.cpsr & 0x1ff) << "the firmware's mode and masks";
        }
        EXPECT_EQ(road.kernel_in_hyp, hyp);
        EXPECT_EQ(road.kernel.r[0], 0u);
        EXPECT_EQ(road.kernel.r[1], 0xffffffffu);
        EXPECT_EQ(road.kernel.r[2], kTree);
        EXPECT_EQ(road.kernel.r[15], kDest);
    }
}

}  // namespace
