// The graphics step: the screen-information table that the kernel reads,
// the choice of the graphics output and of its mode, and the mode list.
#ifndef EFI_STUB_GRAPHICS_H
#define EFI_STUB_GRAPHICS_H

#include "efi_stub/efi/graphics.h"

// What the kernel learns of the frame buffer: 64 bytes, little-endian, in
// EfiRuntimeServicesData pool under tovak_screen_info_guid.  Packed: the
// two 32-bit fields at 0x36 and 0x3A are not 4-byte aligned, so every
// access goes byte by byte (no unaligned word access on ARM).  The bytes
// not named here stay 0.
struct __attribute__((packed)) screen_info {
    uint8_t reserved_00[15];
    uint8_t video_type;          // 0x0F
    uint8_t reserved_10[2];
    uint16_t width;              // 0x12
    uint16_t height;             // 0x14
    uint16_t depth;              // 0x16: bits per pixel
    uint32_t fb_base;            // 0x18: bits 0-31 of the frame buffer's address
    uint32_t fb_size;            // 0x1C: line_length x height
    uint8_t reserved_20[4];
    uint16_t line_length;        // 0x24: bytes per scan line
    uint8_t red_size;            // 0x26
    uint8_t red_pos;
    uint8_t green_size;
    uint8_t green_pos;
    uint8_t blue_size;
    uint8_t blue_pos;
    uint8_t rsvd_size;
    uint8_t rsvd_pos;            // 0x2D
    uint8_t reserved_2e[4];
    uint16_t pages;              // 0x32
    uint8_t reserved_34[2];
    uint32_t capabilities;       // 0x36: bit 0 always, bit 1 with fb_base_high
    uint32_t fb_base_high;       // 0x3A: bits 32-63 of the frame buffer's address
    uint8_t reserved_3e[2];
};
static_assert(sizeof(screen_info) == 64);
static_assert(offsetof(screen_info, capabilities) == 0x36);
static_assert(offsetof(screen_info, fb_base_high) == 0x3A);

extern "C" {
// A zeroed record installed as the screen-information table, or NULL when
// the allocation or the installation fails (silently; nothing is held).
screen_info *create_screen_info_table(void);

// Chooses a graphics output among the handles of protocol (the console-out
// device first, else the first usable one), sets the mode that
// efifb_request asks for and fills the record from the mode then current.
// size is the byte count of the handle list that LocateHandle reported.
// EFI_SUCCESS (also when SetMode failed), EFI_NOT_FOUND without a usable
// output, or the failing AllocatePool's or LocateHandle's status; the record
// is written only on success.  Nothing it allocates outlives the call.
efi_status setup_graphics_output(screen_info *si, const efi_guid *protocol, efi_uintn size);

// Uninstalls the table and frees the record; NULL does nothing.
void drop_screen_info_table(screen_info *si);

// 32, but for PixelBitMask the span from the lowest to the highest bit set
// in any of the four masks (0 when none is set).
uint8_t mode_bits_per_pixel(efi_graphics_pixel_format format, uint32_t red, uint32_t green,
                            uint32_t blue, uint32_t reserved);

// The lowest set bit of mask and the span up to its highest set bit; both 0
// for mask 0.
void mask_shift_and_width(uint32_t mask, uint8_t *pos, uint8_t *size);
}

#endif
