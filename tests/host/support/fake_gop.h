// Graphics outputs for the fake firmware.  Each output sits on a handle of
// its own, optionally marked as the console-out device, with a list of
// modes.  QueryMode hands out its answer in a pool block that the caller
// must free, so the pool ledger shows a missing FreePool; SetMode switches
// the current mode (its Info and its frame buffer).  Both enter through the
// failure injector ("QueryMode", "SetMode"); a failing SetMode can also be
// scripted to leave another mode current, and single modes can refuse to
// be described.
//
//   fake_gop &g = fake_gop_add({fake_gop::rgb(800, 600), fake_gop::bgr(1024, 768)}, 0);
//   g.query_failing = {1};
#ifndef TESTS_HOST_FAKE_GOP_H
#define TESTS_HOST_FAKE_GOP_H

#include <vector>

#include "efi_stub/efi/graphics.h"
#include "support/fake_firmware.h"

struct fake_gop_mode {
    uint32_t width;
    uint32_t height;
    efi_graphics_pixel_format format;
    EFI_PIXEL_BITMASK masks;           // PixelBitMask only
    uint32_t pixels_per_scan_line;     // 0: the width
    uint64_t frame_buffer_base;
};

struct fake_gop {
    EFI_GRAPHICS_OUTPUT_PROTOCOL protocol;   // the interface handed out
    EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE mode;
    EFI_GRAPHICS_OUTPUT_MODE_INFORMATION info;   // the current mode's (mode.Info)
    std::vector<fake_gop_mode> modes;
    efi_handle handle;

    // Mode numbers whose QueryMode fails with EFI_DEVICE_ERROR.
    std::vector<uint32_t> query_failing;
    // Every SetMode's mode number, in order (failed ones included).
    std::vector<uint32_t> set_mode_calls;
    // A SetMode that fails with this status, leaving set_mode_lands_on
    // current (-1: the mode it had).
    efi_status set_mode_status = EFI_SUCCESS;
    int32_t set_mode_lands_on = -1;

    static constexpr uint64_t default_frame_buffer = 0x80000000;
    static fake_gop_mode rgb(uint32_t w, uint32_t h);
    static fake_gop_mode bgr(uint32_t w, uint32_t h);
    static fake_gop_mode blt(uint32_t w, uint32_t h);
    static fake_gop_mode bitmask(uint32_t w, uint32_t h, uint32_t red, uint32_t green,
                                 uint32_t blue, uint32_t reserved);
    static fake_gop_mode with_format(uint32_t w, uint32_t h, uint32_t format);
};

// A new output with these modes, current the one numbered current, on a
// new handle of the firmware started last.  It lives until the firmware
// stops.
fake_gop &fake_gop_add(const std::vector<fake_gop_mode> &modes, uint32_t current,
                       bool console_out = false);

#endif
