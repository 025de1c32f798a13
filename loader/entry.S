/*
 * The loader's entry road: from the branch at the end of image_start to the
 * jump into the decompressed kernel.
 *
 * It runs with the MMU off, at first without a stack, and keeps its state in
 * fixed registers from the point where they are set to the hand-off:
 *
 *   r4   the destination; bit 0 is the caches-not-on flag
 *   r7   the machine type
 *   r8   the boot information (device tree or tagged list)
 *   sp   the loader's stack top at the running position, once set
 *   SPSR the boot-mode record: the CPSR at entry (only its mode field is
 *        read; 0x1a there means the loader was entered in HYP mode)
 *   r5   the CPSR at entry, until it is stored in the SPSR (not r9: r8-r12
 *        are banked in FIQ mode, and the switch to SVC would lose it)
 *   r6   the boot information until the switch to SVC (for the same
 *        reason); during a relocation, the relocation offset
 *
 * Every routine called after they are set keeps r4-r8 and sp: the cache
 * routines and hyp_set_vectors by their contracts, dt_mem_start and
 * decompress_image as ordinary procedures.
 *
 * All addresses are formed relative to the running code: the image runs at
 * any address, and a second time in its moved copy.  The link-time values
 * come from boot_offsets (laid down by the linker script right after this
 * section), read relative to its own running address.
 */
#include "loader/asm.h"

/* Offsets of the words of boot_offsets. */
#define BO_SELF         0       /* its own link address */
#define BO_BSS_START    4
#define BO_BSS_END      8
#define BO_GOT_START    12
#define BO_GOT_END      16
#define BO_STACK_TOP    20
#define BO_IMAGE_END    24      /* end of the initialised data */
#define BO_HEADROOM     28      /* BSS end + 0x103ff8 */
#define BO_TRAILER      32      /* payload_size_trailer */

#define TEXT_OFFSET     0x8000
#define HEAP_SIZE       0x10000
#define RAM_START_MASK  0xf8000000
#define RELOC_MARGIN    0x900

/* For the linker script's check that the code still run at its first place
   after the relocation copy ends below the copy. */
    .globl  boot_relocation_margin
    .set    boot_relocation_margin, RELOC_MARGIN

/* base = running address of boot_offsets, off = load offset (running
   address minus link address). */
.macro load_offsets base, off
    adr_rel \base, boot_offsets
    ldr     \off, [\base, #BO_SELF]
    sub     \off, \base, \off
.endm

/* reg = the running address of the boot_offsets word at index. */
.macro running reg, base, off, index
    ldr     \reg, [\base, #\index]
    add     \reg, \reg, \off
.endm

/* dst = payload_size_trailer read byte by byte (it may be unaligned);
   clobbers t1, t2. */
.macro read_size dst, base, off, t1, t2
    running \t1, \base, \off, BO_TRAILER
    ldrb    \dst, [\t1]
    ldrb    \t2, [\t1, #1]
    orr     \dst, \dst, \t2, lsl #8
    ldrb    \t2, [\t1, #2]
    orr     \dst, \dst, \t2, lsl #16
    ldrb    \t2, [\t1, #3]
    orr     \dst, \dst, \t2, lsl #24
.endm

/*
 * boot_entry: mode handling, start of RAM, destination, early cache
 * decision; falls through into boot_restart.
 *
 * in:  r1 machine type, r2 boot information, MMU off, any mode
 * out: (boot_restart) r4 destination [| caches-not-on], r7, r8, SPSR set
 *
 * The CPSR, the machine type and the boot information stay in r5, r7 and
 * r6 until the processor is in SVC: entered in FIQ mode, r8-r12 are the
 * FIQ bank's, which SVC does not see; and the semihosting request keeps
 * only what it does not use (it may change r0-r3, r12 and lr).
 */
func boot_entry, .text.order.00_boot
    mrs     r5, cpsr
    bl      hyp_stub_install            @ HYP only; changes r4 and r7 alone
    mov     r7, r1
    mov     r6, r2

    /* User mode (mode bits 1:0 both 0): ask the debug monitor for SVC. */
    mrs     r0, cpsr
    tst     r0, #3
    bne     1f
    mov     r0, #0x17                   @ semihosting: enter supervisor mode
    svc     0x123456
1:
    /* Switch to SVC with IRQ and FIQ masked; from HYP mask A too, through
       an exception return.  Elsewhere only the control field is written,
       so A keeps its state. */
    mrs     r0, cpsr
    bic     r1, r0, #MODE_MASK
    orr     r1, r1, #(MODE_SVC | PSR_I | PSR_F)
    and     r0, r0, #MODE_MASK
    teq     r0, #MODE_HYP
    bne     2f
    orr     r1, r1, #PSR_A
    adr     r3, 3f
    armv7_virt_begin
    msr     spsr_cxsf, r1               @ SPSR_hyp: we are in HYP
    msr     elr_hyp, r3
    eret
    armv7_virt_end
2:  msr     cpsr_c, r1
3:  msr     spsr_cxsf, r5               @ the boot-mode record
    mov     r8, r6

    /* Start of RAM: the running address rounded down to 128 MiB, checked
       against the boot loader's device tree. */
    load_offsets r10, r11
    running sp, r10, r11, BO_STACK_TOP
    adr     r0, boot_entry
    and     r0, r0, #RAM_START_MASK
    mov     r1, r8
    bl      dt_mem_start                @ keeps r4-r11
    add     r4, r0, #TEXT_OFFSET

    /* Early cache decision: cache_on builds its table in the 16 KiB below
       the destination, which must not land on the image, its stack or its
       heap.  Postpone it when the destination lies above the running code
       and below the headroom bound. */
    adr     r0, boot_entry
    cmp     r0, r4
    bhs     4f                          @ destination below the code: now
    running r1, r10, r11, BO_HEADROOM
    cmp     r4, r1
    orrlo   r4, r4, #1                  @ in the band: caches-not-on
    blo     boot_restart
4:  bl      cache_on
endfunc boot_entry

/*
 * boot_restart: overlap test and self-relocation.  Entered by falling
 * through from boot_entry, or a second time in the moved copy, where the
 * test sends it straight on (the copy's boot_in_place lies above the
 * kernel's end), so a relocation never repeats.
 *
 * in:  r4 destination [| flag], r7, r8, SPSR; sets its own stack
 */
    .balign 32
func boot_restart, .text.order.00_boot
    load_offsets r10, r11
    running sp, r10, r11, BO_STACK_TOP
    read_size r1, r10, r11, r2, r3      @ r1 = decompressed size
    bic     r3, r4, #1                  @ r3 = destination without the flag

    /* The kernel lies wholly above the heap, with 16 KiB to spare. */
    add     r2, sp, #(HEAP_SIZE + 0x4000)
    cmp     r3, r2
    bhs     boot_in_place

    /* The kernel ends below the code that still has to run. */
    add     r2, r3, r1
    adr     r0, boot_in_place
    cmp     r2, r0
    bls     boot_in_place

    /* Relocate: T = a 256-byte boundary 0x801-0x900 bytes past the
       kernel's end; S = boot_restart rounded down to 32 bytes; copy up to
       the end of the initialised data, rounded up to 32 bytes. */
    add     r2, r2, #RELOC_MARGIN
    bic     r2, r2, #0xff               @ r2 = T
    adr     r5, boot_restart
    bic     r5, r5, #0x1f               @ r5 = S
    running r9, r10, r11, BO_IMAGE_END
    sub     r9, r9, r5
    add     r9, r9, #31
    bic     r9, r9, #31                 @ r9 = L
    sub     r6, r2, r5                  @ r6 = offset, kept across the clean
    add     r10, r2, r9                 @ r10 = T + L
    add     r9, r5, r9                  @ r9 = S + L

    /* In HYP, point HVBAR at the copy's stub vectors before the copy: the
       kernel may overwrite the ones here. */
    mrs     r0, spsr
    and     r0, r0, #MODE_MASK
    teq     r0, #MODE_HYP
    bne     5f
    adr_rel r0, hyp_stub_vectors
    add     r0, r0, r6
    bl      hyp_set_vectors             @ changes r0 and r1 only
5:
    /* Top down, 32 bytes a step: T lies above S, so this is safe although
       the ranges may overlap. */
relocate_copy:
    ldmdb   r9!, {r0-r3}
    stmdb   r10!, {r0-r3}
    ldmdb   r9!, {r0-r3}
    stmdb   r10!, {r0-r3}
    cmp     r9, r5
    bhi     relocate_copy

    /* Clean the copy and the moved BSS and stack region, then restart in
       the copy. */
    mov     r0, r10                     @ T
    add     r1, sp, r6                  @ the copy's stack top
    bl      cache_clean_flush           @ keeps r4-r8
    adr     r0, boot_restart
    add     r0, r0, r6
    mov     pc, r0
endfunc boot_restart

/*
 * boot_in_place: GOT fix-up, BSS clear, late cache turn-on, decompression,
 * clean, caches off and hand-off.  The UEFI entry joins the road here.
 *
 * in:  r4 destination [| flag], r7 machine type, r8 boot information,
 *      sp stack top, SPSR boot-mode record, the GOT as linked
 */
func boot_in_place, .text.order.00_boot
    load_offsets r10, r11

    /* Correct the GOT by the load offset, once: the file and a relocated
       copy hold link-time values, and nothing else changes them. */
    cmp     r11, #0
    beq     2f
    running r0, r10, r11, BO_GOT_START
    running r1, r10, r11, BO_GOT_END
1:  cmp     r0, r1
    ldrlo   r2, [r0]
    addlo   r2, r2, r11
    strlo   r2, [r0], #4
    blo     1b
2:
    /* Clear the BSS; both bounds are multiples of 8, and the stack follows
       directly, so nothing past the end is written. */
    running r0, r10, r11, BO_BSS_START
    running r1, r10, r11, BO_BSS_END
    mov     r2, #0
    mov     r3, #0
3:  cmp     r0, r1
    stmloia r0!, {r2, r3}
    blo     3b

    /* The postponed cache turn-on. */
    tst     r4, #1
    bicne   r4, r4, #1
    blne    cache_on

    /* Decompress with the 64 KiB heap after the stack top. */
    load_offsets r10, r11
    running r1, r10, r11, BO_STACK_TOP
    mov     r0, r4
    add     r2, r1, #HEAP_SIZE
    mov     r3, r7
    bl      decompress_image            @ returns only on success

    /* Clean the kernel's bytes; the caches go off in boot_hand_off. */
    load_offsets r10, r11
    read_size r1, r10, r11, r2, r3
    mov     r0, r4
    add     r1, r4, r1
    bl      cache_clean_flush
    b       boot_hand_off
endfunc boot_in_place

/*
 * boot_hand_off: caches off, then into the kernel.  From the return of
 * cache_off on this runs with the MMU off, so it lies in the stretch that
 * the UEFI entry cleans (the firmware may have left this code dirty in
 * its caches), not in boot_in_place.
 *
 * in:  r4 destination (flag clear), r7 machine type, r8 boot information,
 *      SPSR boot-mode record
 */
func boot_hand_off, .text.order.65_hand_off
    bl      cache_off

    /* Entered in HYP: leave through the re-entry vectors, so that the
       kernel starts in HYP mode.  From SVC the HVC inside hyp_set_vectors
       reaches the stub and the next one the trap slot; still in HYP (UEFI
       with the HYP MMU on) the first is taken to the call slot at once. */
    mrs     r0, spsr
    and     r0, r0, #MODE_MASK
    teq     r0, #MODE_HYP
    bne     enter_kernel
    adr_rel r0, hyp_reentry_vectors
    bl      hyp_set_vectors
    armv7_virt_begin
    hvc     #0
    armv7_virt_end
1:  b       1b
endfunc boot_hand_off

/*
 * enter_kernel: the jump into the kernel.  Reached by a plain branch from
 * boot_in_place or from the slots of hyp_reentry_vectors.
 *
 * in:  r4 destination (flag clear), r7 machine type, r8 boot information
 * out: r0 = 0, r1 = machine type, r2 = boot information, pc = destination
 */
func enter_kernel, .text.order.60_enter_kernel
    mov     r0, #0
    mov     r1, r7
    mov     r2, r8
    mov     pc, r4
endfunc enter_kernel

/*
 * efi_enter_decompressor: the UEFI stub's door into the road, called once
 * after ExitBootServices.  Skips the start-of-RAM check, the overlap test
 * and the relocation; keeps the firmware's MMU and caches when its MMU is
 * on (HYP with its HYP MMU on stays in HYP), and continues at
 * boot_in_place.  Never returns.
 *
 * in:  r0 destination (bit 0 clear), r1 device tree, r2 its total size;
 *      the firmware's mode, stack, MMU and cache state
 * out: (boot_in_place) r4 destination [| caches-not-on when the MMU was
 *      off], r7 = 0xffffffff, r8 device tree, sp the loader's stack top,
 *      SPSR the CPSR at the call, or 0x1a alone after a drop from HYP
 */
func efi_enter_decompressor, .text.order.80_efi_enter
    mov     r4, r0
    mov     r8, r1
    mov     r5, r2                      @ the cache routines keep r5

    /* Clean the stretch of the loader that may run with the MMU off.  The
       flag is clear here, so the data cache is cleaned. */
    adr_rel r0, cache_dispatch
    adr     r1, efi_enter_decompressor_end
    bl      cache_clean_flush

    mrs     r0, cpsr
    msr     spsr_cxsf, r0
    and     r1, r0, #MODE_MASK
    teq     r1, #MODE_HYP
    bne     3f

    armv7_virt_begin
    mrc     CP15_REG(HSCTLR, r1)
    tst     r1, #1
    beq     1f
    /* HYP with the firmware's HYP MMU on: stay, take exceptions in ARM
       state, and point HVBAR at the re-entry vectors now. */
    bic     r1, r1, #(1 << 30)          @ HSCTLR.TE
    mcr     CP15_REG(HSCTLR, r1)
    adr_rel r1, hyp_reentry_vectors
    mcr     CP15_REG(HVBAR, r1)
    isb
    b       4f

    /* HYP with the HYP MMU off: install the stub and drop to SVC as
       boot_entry does, with A, I and F masked. */
1:  mov     r6, r4                      @ hyp_stub_install uses r4 and r7
    bl      hyp_stub_install
    mrs     r0, cpsr
    bic     r0, r0, #MODE_MASK
    orr     r0, r0, #(MODE_SVC | PSR_I | PSR_F)
    orr     r0, r0, #PSR_A
    adr     r1, 2f
    msr     spsr_cxsf, r0               @ SPSR_hyp: we are in HYP
    msr     elr_hyp, r1
    eret
    armv7_virt_end
2:  mov     r0, #MODE_HYP
    msr     spsr_cxsf, r0               @ the record: HYP, nothing else
    orr     r4, r6, #1                  @ MMU off: caches-not-on
    b       4f

    /* Any other mode: the firmware's mode and masks stay. */
3:  mrc     CP15_REG(SCTLR, r1)
    tst     r1, #1
    orreq   r4, r4, #1

    /* Clean the whole tree as packed (skipped while the flag is set). */
4:  mov     r0, r8
    add     r1, r8, r5
    bl      cache_clean_flush

    load_offsets r10, r11
    running sp, r10, r11, BO_STACK_TOP
    mvn     r7, #0                      @ machine type 0xffffffff
    b       boot_in_place
efi_enter_decompressor_end:
endfunc efi_enter_decompressor
