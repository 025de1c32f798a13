// The fake firmware's graphics outputs.

#include "support/fake_gop.h"

#include <algorithm>

#include "support/fake_internal.h"

namespace {

// The outputs of the running firmware, so that a call through a protocol
// that is not one of them is caught.
std::vector<fake_gop *> outputs;

// Matches by the address of the record's own protocol member, so a copy of the interface counts as
// unknown. A miss is already recorded as a fault here; callers only have to return an error.
fake_gop *output_of(EFI_GRAPHICS_OUTPUT_PROTOCOL *self)
{
    for (fake_gop *g : outputs)
        if (&g->protocol == self)
            return g;
    fake_fault("graphics output call through an unknown protocol");
    return nullptr;
}

EFI_GRAPHICS_OUTPUT_MODE_INFORMATION info_of(const fake_gop_mode &m)
{
    EFI_GRAPHICS_OUTPUT_MODE_INFORMATION info = {};
    info.Version = 0;
    info.HorizontalResolution = m.width;
    info.VerticalResolution = m.height;
    info.PixelFormat = m.format;
    info.PixelInformation = m.masks;
    info.PixelsPerScanLine = m.pixels_per_scan_line ? m.pixels_per_scan_line : m.width;
    return info;
}

// Describes mode n in g.info, which g.mode.Info points at, so stub code holding that pointer sees
// the new mode at once. n must index g.modes: it is not checked here.
void make_current(fake_gop &g, uint32_t n)
{
    const fake_gop_mode &m = g.modes[n];
    g.info = info_of(m);
    g.mode.Mode = n;
    g.mode.FrameBufferBase = m.frame_buffer_base;
    // Whole scan lines at 4 bytes a pixel, padding included: 800x600 with pixels_per_scan_line 0
    // gives 800 * 600 * 4 = 1920000.
    g.mode.FrameBufferSize = g.info.PixelsPerScanLine * m.height * 4;
}

efi_status fake_query_mode(EFI_GRAPHICS_OUTPUT_PROTOCOL *self, uint32_t mode_number,
                           efi_uintn *size_of_info, EFI_GRAPHICS_OUTPUT_MODE_INFORMATION **info)
{
    FAKE_ENTER("QueryMode");
    fake_gop *g = output_of(self);
    if (!g)
        return EFI_INVALID_PARAMETER;
    if (!size_of_info || !info) {
        fake_fault("QueryMode with no place for its answer");
        return EFI_INVALID_PARAMETER;
    }
    if (mode_number >= g->mode.MaxMode)
        return EFI_INVALID_PARAMETER;
    // Tested after the range check, so a listed number past the last mode still answers
    // EFI_INVALID_PARAMETER.
    if (std::count(g->query_failing.begin(), g->query_failing.end(), mode_number))
        return EFI_DEVICE_ERROR;
    // The caller's pointers are written only once the block exists, so a failed call leaves them
    // as they were.
    void *p = fake_pool_block_new(EfiBootServicesData, sizeof **info);
    if (!p)
        return EFI_OUT_OF_RESOURCES;
    auto *record = static_cast<EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *>(p);
    *record = info_of(g->modes[mode_number]);
    *size_of_info = sizeof *record;
    *info = record;
    return EFI_SUCCESS;
}

efi_status fake_set_mode(EFI_GRAPHICS_OUTPUT_PROTOCOL *self, uint32_t mode_number)
{
    FAKE_ENTER("SetMode");
    fake_gop *g = output_of(self);
    if (!g)
        return EFI_INVALID_PARAMETER;
    // Noted before the range check, so refused numbers show up too; a call failed by a failure
    // rule has already returned in FAKE_ENTER and does not.
    g->set_mode_calls.push_back(mode_number);
    if (mode_number >= g->mode.MaxMode)
        return EFI_UNSUPPORTED;
    // With set_mode_lands_on = 2 the call returns the error yet mode 2 is current afterwards; the
    // number must index modes.
    if (g->set_mode_status != EFI_SUCCESS) {
        if (g->set_mode_lands_on >= 0)
            make_current(*g, (uint32_t)g->set_mode_lands_on);
        return g->set_mode_status;
    }
    make_current(*g, mode_number);
    return EFI_SUCCESS;
}

fake_gop_mode mode_of(uint32_t w, uint32_t h, uint32_t format)
{
    // No masks, and a scan line of 0, which info_of turns into the width.
    return {w, h, (efi_graphics_pixel_format)format, {}, 0, fake_gop::default_frame_buffer};
}

}  // namespace

fake_gop_mode fake_gop::rgb(uint32_t w, uint32_t h)
{
    return mode_of(w, h, PixelRedGreenBlueReserved8BitPerColor);
}

fake_gop_mode fake_gop::bgr(uint32_t w, uint32_t h)
{
    return mode_of(w, h, PixelBlueGreenRedReserved8BitPerColor);
}

fake_gop_mode fake_gop::blt(uint32_t w, uint32_t h) { return mode_of(w, h, PixelBltOnly); }

fake_gop_mode fake_gop::with_format(uint32_t w, uint32_t h, uint32_t format)
{
    return mode_of(w, h, format);
}

fake_gop_mode fake_gop::bitmask(uint32_t w, uint32_t h, uint32_t red, uint32_t green,
                                uint32_t blue, uint32_t reserved)
{
    fake_gop_mode m = mode_of(w, h, PixelBitMask);
    m.masks = {red, green, blue, reserved};
    return m;
}

// current must index modes, so the list cannot be empty.
fake_gop &fake_gop_add(const std::vector<fake_gop_mode> &modes, uint32_t current, bool console_out)
{
    fake_firmware &fw = fake_current();
    // On the heap because the protocol, mode and info addresses handed out must stay put while
    // outputs grows.
    fake_gop *g = new fake_gop();
    g->modes = modes;
    g->protocol.QueryMode = fake_query_mode;
    g->protocol.SetMode = fake_set_mode;
    g->protocol.Mode = &g->mode;
    g->mode.MaxMode = (uint32_t)modes.size();
    g->mode.Info = &g->info;
    g->mode.SizeOfInfo = sizeof g->info;
    make_current(*g, current);

    g->handle = fw.new_handle();
    fw.install_protocol(g->handle, EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, &g->protocol);
    if (console_out)
        fw.install_protocol(g->handle, EFI_CONSOLE_OUT_DEVICE_GUID, nullptr);

    // Registered with the first output only; the release empties the list, so the next firmware's
    // first output registers it again.
    if (outputs.empty())
        fake_at_stop([] {
            for (fake_gop *o : outputs)
                delete o;
            outputs.clear();
        });
    outputs.push_back(g);
    return *g;
}
