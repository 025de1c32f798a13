/*
 * The test kernel's report: what it was handed (registers, processor
 * state, boot information), whether its own bytes arrived intact, and a
 * verdict, as lines "TK key=value" ending in "TK verdict=...", then the
 * exit code through semihosting (tk.h: TK_EXIT_*).
 *
 * A command line holding "tk.fault" makes it execute an undefined
 * instruction after the report, so that the harness can prove that faults
 * reach the vectors.
 */
#include "testkernel/tk.h"

namespace {

constexpr uint32_t PSR_MODE_MASK = 0x1f;
constexpr uint32_t MODE_SVC = 0x13;
constexpr uint32_t MODE_HYP = 0x1a;
// In the CPSR a set bit means masked, so "cpsr.i=1" in the report stands for interrupts off.
constexpr uint32_t PSR_A = 1 << 8, PSR_I = 1 << 7, PSR_F = 1 << 6;
constexpr uint32_t SCTLR_M = 1 << 0, SCTLR_C = 1 << 2, SCTLR_I = 1 << 12;

/* Machine types whose PL011 is known (for boot loaders that pass ATAGS). */
constexpr uint32_t MACH_VERSATILE_PB = 0x183;
constexpr uint32_t MACH_REALVIEW_EB = 0x33b;
constexpr uint32_t MACH_VEXPRESS = 0x8e0;

const char* mode_name(uint32_t mode)
{
    switch (mode) {
    case 0x10: return "usr";
    case 0x11: return "fiq";
    case 0x12: return "irq";
    case 0x13: return "svc";
    case 0x16: return "mon";
    case 0x17: return "abt";
    case 0x1a: return "hyp";
    case 0x1b: return "und";
    case 0x1f: return "sys";
    default: return "unknown";
    }
}

const char* vectors_name(uint32_t v)
{
    switch (v) {
    case TK_VEC_VBAR: return "vbar";
    case TK_VEC_LOW: return "low";
    case TK_VEC_HVBAR: return "hvbar";
    default: return "none";
    }
}

// The fallback when the device tree yields no UART. 0 means none known, and tk_main then selects
// no PL011. For MACH_VEXPRESS an entry at 0x80008000 gives 0x1c090000, one at 0x60008000 gives
// 0x10009000.
uint32_t machine_uart(uint32_t mach, uint32_t entry)
{
    switch (mach) {
    case MACH_VERSATILE_PB:
        return 0x101f1000;
    case MACH_REALVIEW_EB:
        return 0x10009000;
    case MACH_VEXPRESS:
        /* The Cortex-A15 daughterboard's memory map has RAM at 2 GiB. */
        return entry >= 0x80000000 ? 0x1c090000 : 0x10009000;
    default:
        return 0;
    }
}

void out_bit(const char* key, const char* bit, uint32_t v, uint32_t mask)
{
    out_line_begin(key, bit);
    out_str((v & mask) ? "1" : "0");
    out_line_end();
}

// Finds word as a plain substring, so "xtk.fault1" also holds "tk.fault". The search ends at len
// or at a NUL, whichever comes first, so s need not be terminated.
bool contains(const char* s, uint32_t len, const char* word)
{
    for (uint32_t i = 0; i < len && s[i]; i++) {
        uint32_t k = 0;
        while (word[k] && i + k < len && s[i + k] == word[k])
            k++;
        if (!word[k])
            return true;
    }
    return false;
}

void report_entry(const tk_entry_state* st, const tk_uart_hint& uart)
{
    out_kv_hex("r0", st->r0);
    out_kv_hex("r1", st->r1);
    out_kv_hex("r2", st->r2);
    out_kv_hex("cpsr", st->cpsr);
    out_kv_str("mode", mode_name(st->cpsr & PSR_MODE_MASK));
    out_bit("cpsr", ".a", st->cpsr, PSR_A);
    out_bit("cpsr", ".i", st->cpsr, PSR_I);
    out_bit("cpsr", ".f", st->cpsr, PSR_F);
    if (st->flags & TK_HAS_SPSR)
        out_kv_hex("spsr", st->spsr);
    else
        out_kv_str("spsr", "none");
    // The flag guards midr and hvbar as well as sctlr: without it none of the three is printed.
    if (st->flags & TK_HAS_SCTLR) {
        // The name also heads the bit lines, so in HYP mode they read "hsctlr.m", not "sctlr.m".
        const char* reg = (st->flags & TK_HYP) ? "hsctlr" : "sctlr";
        out_kv_hex("midr", st->midr);
        out_kv_hex(reg, st->sctlr);
        out_bit(reg, ".m", st->sctlr, SCTLR_M);
        out_bit(reg, ".c", st->sctlr, SCTLR_C);
        out_bit(reg, ".i", st->sctlr, SCTLR_I);
        if (st->flags & TK_HYP)
            out_kv_hex("hvbar", st->hvbar);
    } else {
        out_kv_str("sctlr", "unreadable");
    }
    out_kv_hex("entry", st->entry);
    out_kv_str("arch", (st->flags & TK_V7) ? "v7" : "pre-v7");
    out_kv_str("vectors", vectors_name(st->vectors));
    out_line_begin("uart");
    // Tests base and not how, which reads "machine" even when machine_uart knew no address.
    if (uart.base) {
        out_hex(uart.base);
        out_str(" ");
        out_str(uart.how);
    } else {
        out_str("none");
    }
    out_line_end();
}

}  // namespace

void tk_main(const tk_entry_state* st)
{
    /* What r2 points at.  A bad pointer may fault: the vectors report it. */
    const uint8_t* info = (const uint8_t*)st->r2;
    bool dtb = false, atags = false;
    // Both list formats start on a word boundary, and atags_look_valid loads whole words. A null
    // or misaligned r2 is reported as "none".
    if (st->r2 && !(st->r2 & 3)) {
        dtb = fdt_looks_valid(info);
        atags = !dtb && atags_look_valid((const uint32_t*)info);
    }

    // The UART must be settled before the first line of output. A base of 0 marks "not found yet"
    // and lets the machine type decide.
    tk_uart_hint uart = {0, "none"};
    if (dtb)
        fdt_find_uart(info, &uart);
    if (!uart.base)
        uart = {machine_uart(st->r1, st->entry), "machine"};
    if (uart.base)
        out_use_pl011(uart.base);

    out_kv_str("report", "begin");
    report_entry(st, uart);

    // Stays null when the boot information holds no command line, which is why the test for
    // "tk.fault" checks it first.
    const char* cmdline = nullptr;
    uint32_t cmdline_len = 0;
    out_kv_str("boot", dtb ? "dtb" : atags ? "atags" : "none");
    if (dtb) {
        fdt_report(info, &cmdline, &cmdline_len);
        uefi_report(info);
        pci_report(info);
    }
    else if (atags)
        atags_report((const uint32_t*)info, &cmdline, &cmdline_len);

    // The checksum runs up to the stored word but leaves it out, since the word cannot cover
    // itself: with the image at 0x80008000 and the word at 0x8000c000, 0x4000 bytes are covered.
    uint32_t covered = (uint32_t)((const uint8_t*)tk_crc_word - tk_image_start);
    uint32_t crc = tk_crc32(tk_image_start, covered), stored = tk_crc_word[0];
    out_kv_hex("crc.size", covered);
    out_kv_hex("crc", crc);
    out_kv_hex("crc.stored", stored);
    out_kv_str("crc.ok", crc == stored ? "1" : "0");

    // On a fault tk_fault prints its own verdict and exits, so the code below is then not reached.
    if (cmdline && contains(cmdline, cmdline_len, "tk.fault"))
        asm volatile(".word 0xe7f000f0");   /* permanently undefined */

    /* The verdict on the hand-off. */
    uint32_t code = TK_EXIT_SOUND;
    uint32_t mode = st->cpsr & PSR_MODE_MASK;
    char why[128];
    uint32_t n = 0;
    // Adds a bit to the exit code and a word to the verdict line. Each word brings its own leading
    // space, giving "unsound r0 crc". The longest possible set takes 50 of the 128 bytes; new
    // reasons must leave room for their spaces and the final NUL.
    auto reason = [&](uint32_t bit, const char* text) {
        code |= bit;
        why[n++] = ' ';
        while (*text && n < sizeof why - 1)
            why[n++] = *text++;
    };
    if (st->r0 != 0)
        reason(TK_EXIT_R0, "r0");
    // A register that cannot be read counts against the hand-off with the same bit as an enabled
    // MMU or data cache.
    if (!(st->flags & TK_HAS_SCTLR)) {
        reason(TK_EXIT_MMU_CACHE, "sctlr-unreadable");
    } else {
        // The instruction cache may be on: its bit is reported but gives no reason here.
        if (st->sctlr & SCTLR_M)
            reason(TK_EXIT_MMU_CACHE, "mmu-on");
        if (st->sctlr & SCTLR_C)
            reason(TK_EXIT_MMU_CACHE, "dcache-on");
    }
    if (crc != stored)
        reason(TK_EXIT_CRC, "crc");
    if (mode != MODE_SVC && mode != MODE_HYP)
        reason(TK_EXIT_MODE, "mode");
    // The masks are demanded in SVC mode only. A CPSR of 0x1d3 passes, 0x153 gives "irq-unmasked"
    // and 0x193 "fiq-unmasked".
    if (mode == MODE_SVC && !(st->cpsr & PSR_I))
        reason(TK_EXIT_MODE, "irq-unmasked");
    if (mode == MODE_SVC && !(st->cpsr & PSR_F))
        reason(TK_EXIT_MODE, "fiq-unmasked");
    why[n] = 0;
    out_line_begin("verdict");
    out_str(code == TK_EXIT_SOUND ? "sound" : "unsound");
    out_str(why);
    out_line_end();
    tk_exit(code);
}
