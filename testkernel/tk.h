/*
 * The test kernel: what the start code captured at entry, and the routines
 * the C++ part shares.  The record layout is fixed: start.S fills it by
 * offset (TK_OFF_*), before anything else runs.
 */
#ifndef TESTKERNEL_TK_H
#define TESTKERNEL_TK_H

/* Offsets in tk_entry_state, used by the assembly. */
#define TK_OFF_R0       0
#define TK_OFF_R1       4
#define TK_OFF_R2       8
#define TK_OFF_CPSR     12
#define TK_OFF_ENTRY    16
#define TK_OFF_SPSR     20
#define TK_OFF_SCTLR    24
#define TK_OFF_HVBAR    28
#define TK_OFF_MIDR     32
#define TK_OFF_FLAGS    36
#define TK_OFF_VECTORS  40

/* tk_entry_state.flags */
#define TK_HAS_SPSR     0x1     /* the entry mode has an SPSR: spsr is valid */
#define TK_HAS_SCTLR    0x2     /* privileged: sctlr (hsctlr in HYP) and midr are valid */
#define TK_HYP          0x4     /* entered in HYP: sctlr holds HSCTLR, hvbar is valid */
#define TK_V7           0x8     /* ARMv7 (VMSAv7) processor */

/* tk_entry_state.vectors: where the fault vectors went. */
#define TK_VEC_NONE     0       /* nowhere (user mode, or no RAM at address 0) */
#define TK_VEC_VBAR     1
#define TK_VEC_LOW      2       /* copied to address 0 */
#define TK_VEC_HVBAR    3

/* Exception kinds passed to tk_fault: the vector slot, plus TK_FAULT_HYP
   when taken to the HYP vectors. */
#define TK_FAULT_HYP    0x10

/* Exit codes through semihosting.  An unsound hand-off exits with the OR of
   its reasons; a fault with 0x80 + its kind. */
#define TK_EXIT_SOUND       0x00
#define TK_EXIT_R0          0x01
#define TK_EXIT_MMU_CACHE   0x02
#define TK_EXIT_CRC         0x04
#define TK_EXIT_MODE        0x08
#define TK_EXIT_FAULT       0x80
#define TK_EXIT_DOUBLE      0xFF    /* a fault while reporting a fault */

#ifndef __ASSEMBLY__
#include <stdint.h>

struct tk_entry_state {
    uint32_t r0, r1, r2, cpsr, entry, spsr, sctlr, hvbar, midr, flags, vectors;
};
static_assert(sizeof(tk_entry_state) == TK_OFF_VECTORS + 4, "entry record layout");

/* What the fault entry captured in the exception's own mode. */
struct tk_fault_record {
    uint32_t kind;      /* vector slot, | TK_FAULT_HYP */
    uint32_t lr;        /* lr of the exception mode (ELR_hyp in HYP) */
    uint32_t spsr;
    uint32_t fsr;       /* DFSR (HSR in HYP) */
    uint32_t far_;      /* DFAR (HDFAR in HYP) */
};

extern "C" {
void tk_main(const tk_entry_state* st);
void tk_fault(const tk_fault_record* f);

/* Semihosting: r0 = operation, r1 = argument block; returns r0. */
uint32_t tk_semihost(uint32_t op, const void* arg);

/* Linker-provided: the first byte of the image, and the word that holds the
   CRC-32 of every byte before it (stamped after the link). */
extern const uint8_t tk_image_start[];
extern const uint32_t tk_crc_word[];

void* memset(void* d, int c, unsigned n);
void* memcpy(void* d, const void* s, unsigned n);
}

/* Output (out.cpp): lines "TK key=value" on the serial port found at boot,
   or through semihosting until one is known. */
void out_use_pl011(uint32_t base);
void out_str(const char* s);
void out_hex(uint32_t v);
void out_hex64(uint64_t v);
void out_line_begin(const char* key, const char* key2 = "", const char* key3 = "");  /* "TK key=" */
void out_line_end();
void out_kv_hex(const char* key, uint32_t v);
void out_kv_str(const char* key, const char* v);
void out_quoted(const char* s, uint32_t max);  /* "..." with \xNN escapes */
[[noreturn]] void tk_exit(uint32_t code);

/* CRC-32 (IEEE, reflected, as zlib computes it). */
uint32_t tk_crc32(const uint8_t* p, uint32_t n);

/* Boot information (bootinfo.cpp, fdt.cpp, atags.cpp). */
struct tk_uart_hint {
    uint32_t base;      /* 0 when none was found */
    const char* how;    /* "stdout-path", "pl011", "machine", ... */
};
bool fdt_looks_valid(const uint8_t* fdt);
void fdt_find_uart(const uint8_t* fdt, tk_uart_hint* hint);
bool atags_look_valid(const uint32_t* tags);
/* Both report the boot information and return its command line (bootargs,
   ATAG_CMDLINE) in *cmdline, at most *len bytes, or leave them alone. */
void fdt_report(const uint8_t* fdt, const char** cmdline, uint32_t* len);
/* The first node with that compatible string whose first reg is a CPU
   address below 4 GiB: its address and size. */
bool fdt_find_compatible(const uint8_t* fdt, const char* compatible, uint32_t* addr,
                         uint32_t* size);
/* The property `name` of /chosen: its value and length, or false. */
bool fdt_chosen_prop(const uint8_t* fdt, const char* name, const uint8_t** val, uint32_t* len);
/* What a UEFI boot handed over beside the tree (uefi.cpp): the system
   table's configuration tables, the final memory map, the initrd's CRC.
   Says nothing when /chosen names no UEFI system table. */
void uefi_report(const uint8_t* fdt);
/* Every PCI function in the ECAM window of the tree's generic PCI host
   (pci.cpp): location, IDs, class and Command register. */
void pci_report(const uint8_t* fdt);
void atags_report(const uint32_t* tags, const char** cmdline, uint32_t* len);

static inline uint32_t be32(const uint8_t* p)
{
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}
#endif

#endif
