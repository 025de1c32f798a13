// Graphics mode selection and the screen-information table.

#include "efi_stub/graphics.h"

#include <string.h>

#include "efi_stub/console.h"
#include "efi_stub/state.h"

namespace {

typedef EFI_GRAPHICS_OUTPUT_PROTOCOL gop_protocol;
typedef EFI_GRAPHICS_OUTPUT_MODE_INFORMATION mode_info;

constexpr uint8_t video_type_efi = 0x70;   // a linear frame buffer described by UEFI graphics output
constexpr uint32_t capability_always = 1u << 0;
constexpr uint32_t capability_64bit_base = 1u << 1;   // fb_base_high holds address bits
constexpr uint32_t key_wait_usec = 10000000;

// The format words of the mode list, as the "efifb:" items write them
// (PixelBitMask shows its depth instead); the last serves every unknown
// format.
constexpr char format_words[PixelFormatMax + 1][4] = {"rgb", "bgr", "", "blt", "xxx"};

// A frame buffer can be drawn into in the three pixel layouts up to
// PixelBitMask; PixelBltOnly and anything above cannot.  The format is
// compared as a signed number.
bool usable(efi_graphics_pixel_format format)
{
    return (int32_t)format <= (int32_t)PixelBitMask;
}

uint8_t bits_per_pixel(const mode_info *info)
{
    const EFI_PIXEL_BITMASK &m = info->PixelInformation;
    return mode_bits_per_pixel(info->PixelFormat, m.RedMask, m.GreenMask, m.BlueMask,
                               m.ReservedMask);
}

// QueryMode:
//   out: EFI_SUCCESS with a pool record describing the mode, which the
//        caller frees; any other status describes nothing.
// The record is copied into *info and freed at once.
efi_status query_mode(gop_protocol *gop, uint32_t mode, mode_info *info)
{
    efi_uintn size;
    mode_info *record;
    efi_status status = gop->QueryMode(gop, mode, &size, &record);
    if (status != EFI_SUCCESS)
        return status;
    *info = *record;
    boot_services()->FreePool(record);
    return EFI_SUCCESS;
}

// The searches look at every mode but the current one: true, with *info,
// when mode is another mode that firmware describes and that is usable.
bool other_usable_mode(gop_protocol *gop, uint32_t cur, uint32_t mode, mode_info *info)
{
    return mode != cur && query_mode(gop, mode, info) == EFI_SUCCESS && usable(info->PixelFormat);
}

// The console-out device's output when it is usable, else the first usable
// one, else NULL.  An output is usable when its current mode is.
gop_protocol *choose_output(const efi_guid *protocol, const efi_handle *handles, uint32_t count)
{
    EFI_BOOT_SERVICES *bs = boot_services();
    gop_protocol *first = nullptr;
    for (uint32_t i = 0; i < count; i++) {
        void *interface;
        if (bs->HandleProtocol(handles[i], protocol, &interface) != EFI_SUCCESS)
            continue;
        gop_protocol *gop = static_cast<gop_protocol *>(interface);
        if (!usable(gop->Mode->Info->PixelFormat))
            continue;
        void *marker;
        if (bs->HandleProtocol(handles[i], &EFI_CONSOLE_OUT_DEVICE_GUID, &marker) == EFI_SUCCESS)
            return gop;
        if (!first)
            first = gop;
    }
    return first;
}

uint32_t requested_mode_number(gop_protocol *gop, uint32_t cur)
{
    uint32_t mode = efifb_request.mode;
    if (mode == cur)
        return cur;
    if (mode >= gop->Mode->MaxMode) {
        stub_error("Requested mode is invalid\n");
        return cur;
    }
    mode_info info;
    if (query_mode(gop, mode, &info) != EFI_SUCCESS) {
        stub_error("Couldn't get mode information\n");
        return cur;
    }
    if (!usable(info.PixelFormat)) {
        stub_error("Invalid PixelFormat\n");
        return cur;
    }
    return mode;
}

// Resolution, then the pixel order and the depth when they are asked for.
bool matches_resolution(const mode_info *info)
{
    const efifb_request_state &r = efifb_request;
    return info->HorizontalResolution == r.width && info->VerticalResolution == r.height &&
           (r.format < 0 || (int32_t)info->PixelFormat == r.format) &&
           (r.depth == 0 || r.depth == bits_per_pixel(info));
}

// The current mode when it matches, else the lowest matching mode.
uint32_t requested_resolution(gop_protocol *gop, uint32_t cur)
{
    if (matches_resolution(gop->Mode->Info))
        return cur;
    mode_info info;
    for (uint32_t mode = 0; mode < gop->Mode->MaxMode; mode++) {
        if (other_usable_mode(gop, cur, mode, &info) && matches_resolution(&info))
            return mode;
    }
    stub_error("Couldn't find requested mode\n");
    return cur;
}

// The largest area, then the most bits per pixel; on a full tie the
// current mode, then the lowest mode number.
uint32_t largest_mode(gop_protocol *gop, uint32_t cur)
{
    const mode_info *current = gop->Mode->Info;
    uint32_t best = cur;
    uint32_t best_area = current->HorizontalResolution * current->VerticalResolution;
    uint8_t best_bits = bits_per_pixel(current);
    mode_info info;
    for (uint32_t mode = 0; mode < gop->Mode->MaxMode; mode++) {
        if (!other_usable_mode(gop, cur, mode, &info))
            continue;
        uint32_t area = info.HorizontalResolution * info.VerticalResolution;
        uint8_t bits = bits_per_pixel(&info);
        if (area > best_area || (area == best_area && bits > best_bits)) {
            best = mode;
            best_area = area;
            best_bits = bits;
        }
    }
    return best;
}

// Every mode the firmware describes, one line each, then a wait of up to
// ten seconds for a key, so that the list can be read.
void list_modes(gop_protocol *gop, uint32_t cur)
{
    uint32_t max = gop->Mode->MaxMode;
    stub_printk("Available graphics modes are 0-%u\n", max - 1);
    console_puts("  * = current mode\n  - = unusable mode\n");
    mode_info info;
    for (uint32_t mode = 0; mode < max; mode++) {
        if (query_mode(gop, mode, &info) != EFI_SUCCESS)
            continue;
        uint32_t format = info.PixelFormat < PixelFormatMax ? info.PixelFormat : PixelFormatMax;
        uint8_t depth = format == PixelBitMask ? bits_per_pixel(&info) : 0;
        // "%.0hhu" prints nothing for 0: only PixelBitMask modes show a depth.
        stub_printk("Mode %3u %c%c: Resolution %ux%u-%s%.0hhu\n", mode, mode == cur ? '*' : ' ',
                    usable(info.PixelFormat) ? ' ' : '-', info.HorizontalResolution,
                    info.VerticalResolution, format_words[format], depth);
    }
    console_puts("\nPress any key to continue (or wait 10 seconds)\n");

    EFI_INPUT_KEY key;
    efi_status status = wait_key_or_timeout(key_wait_usec, &key);
    if (status != EFI_SUCCESS && status != EFI_TIMEOUT) {
        stub_error("Unable to read key, continuing in 10 seconds\n");
        boot_services()->Stall(key_wait_usec);
    }
}

// The mode that efifb_request asks for; the current one when it asks for
// none, or for one that cannot be had.
uint32_t target_mode(gop_protocol *gop)
{
    uint32_t cur = gop->Mode->Mode;
    switch (efifb_request.kind) {
    case efifb_mode_number:
        return requested_mode_number(gop, cur);
    case efifb_resolution:
        return requested_resolution(gop, cur);
    case efifb_auto:
        return largest_mode(gop, cur);
    case efifb_list:
        list_modes(gop, cur);
        return cur;
    default:
        return cur;
    }
}

// Writes the named fields only: the reserved bytes keep the zeros of the
// record's creation.
void fill_screen_info(screen_info *si, const EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE *mode)
{
    const mode_info *info = mode->Info;
    si->video_type = video_type_efi;
    si->width = (uint16_t)info->HorizontalResolution;
    si->height = (uint16_t)info->VerticalResolution;

    uint32_t line_length;
    if (info->PixelFormat == PixelBitMask) {
        const EFI_PIXEL_BITMASK &m = info->PixelInformation;
        mask_shift_and_width(m.RedMask, &si->red_pos, &si->red_size);
        mask_shift_and_width(m.GreenMask, &si->green_pos, &si->green_size);
        mask_shift_and_width(m.BlueMask, &si->blue_pos, &si->blue_size);
        mask_shift_and_width(m.ReservedMask, &si->rsvd_pos, &si->rsvd_size);
        // The sum of the channels, which differs from the span of the masks
        // when they overlap or leave gaps.
        si->depth = si->red_size + si->green_size + si->blue_size + si->rsvd_size;
        line_length = info->PixelsPerScanLine * si->depth / 8;
    } else {
        // Eight bits a channel; red lowest for PixelRedGreenBlue, else blue
        // lowest (PixelBlueGreenRed in practice).
        bool rgb = info->PixelFormat == PixelRedGreenBlueReserved8BitPerColor;
        si->red_size = si->green_size = si->blue_size = si->rsvd_size = 8;
        si->red_pos = rgb ? 0 : 16;
        si->green_pos = 8;
        si->blue_pos = rgb ? 16 : 0;
        si->rsvd_pos = 24;
        si->depth = 32;
        line_length = info->PixelsPerScanLine * 4;
    }
    si->line_length = (uint16_t)line_length;
    si->fb_size = (uint32_t)si->line_length * si->height;

    uint64_t base = mode->FrameBufferBase;
    si->fb_base = (uint32_t)base;
    si->fb_base_high = (uint32_t)(base >> 32);
    si->capabilities = capability_always | (si->fb_base_high ? capability_64bit_base : 0);
    si->pages = 1;
}

}  // namespace

extern "C" {

// InstallConfigurationTable: EFI_SUCCESS when the table is in the
// firmware's list (a NULL table removes the entry).
screen_info *create_screen_info_table(void)
{
    EFI_BOOT_SERVICES *bs = boot_services();
    void *record;
    // Runtime-services data: the record stays in place for the kernel after
    // the exit from boot services.
    if (bs->AllocatePool(EfiRuntimeServicesData, sizeof(screen_info), &record) != EFI_SUCCESS)
        return nullptr;
    memset(record, 0, sizeof(screen_info));
    if (bs->InstallConfigurationTable(&tovak_screen_info_guid, record) != EFI_SUCCESS) {
        bs->FreePool(record);
        return nullptr;
    }
    return static_cast<screen_info *>(record);
}

// LocateHandle(ByProtocol):
//   in:  *size = the buffer's size in bytes
//   out: EFI_SUCCESS with the handles and *size their bytes; any other
//        status fills nothing.
efi_status setup_graphics_output(screen_info *si, const efi_guid *protocol, efi_uintn size)
{
    EFI_BOOT_SERVICES *bs = boot_services();
    void *buffer;
    efi_status status = bs->AllocatePool(EfiLoaderData, size, &buffer);
    if (status != EFI_SUCCESS)
        return status;
    efi_handle *handles = static_cast<efi_handle *>(buffer);
    status = bs->LocateHandle(ByProtocol, protocol, nullptr, &size, handles);
    if (status != EFI_SUCCESS) {
        bs->FreePool(buffer);
        return status;
    }

    gop_protocol *gop = choose_output(protocol, handles, size / sizeof(efi_handle));
    if (!gop) {
        bs->FreePool(buffer);
        return EFI_NOT_FOUND;
    }
    uint32_t target = target_mode(gop);
    // A failed change leaves whatever mode the output then reports as
    // current, and the record describes that one.
    if (target != gop->Mode->Mode && gop->SetMode(gop, target) != EFI_SUCCESS)
        stub_error("Failed to set requested mode\n");
    fill_screen_info(si, gop->Mode);
    bs->FreePool(buffer);
    return EFI_SUCCESS;
}

void drop_screen_info_table(screen_info *si)
{
    if (!si)
        return;
    EFI_BOOT_SERVICES *bs = boot_services();
    bs->InstallConfigurationTable(&tovak_screen_info_guid, nullptr);
    bs->FreePool(si);
}

uint8_t mode_bits_per_pixel(efi_graphics_pixel_format format, uint32_t red, uint32_t green,
                            uint32_t blue, uint32_t reserved)
{
    if (format != PixelBitMask)
        return 32;
    uint8_t pos, size;
    mask_shift_and_width(red | green | blue | reserved, &pos, &size);
    return size;
}

void mask_shift_and_width(uint32_t mask, uint8_t *pos, uint8_t *size)
{
    if (mask == 0) {
        *pos = *size = 0;
        return;
    }
    uint8_t low = 0, high = 31;
    while (!(mask & (1u << low)))
        low++;
    while (!(mask & (1u << high)))
        high--;
    *pos = low;
    *size = high + 1 - low;
}

}
