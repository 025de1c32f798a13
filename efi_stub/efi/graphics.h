// EFI_GRAPHICS_OUTPUT_PROTOCOL, its mode records, and the console-out
// device marker.
#ifndef EFI_STUB_EFI_GRAPHICS_H
#define EFI_STUB_EFI_GRAPHICS_H

#include "efi_stub/efi/efi.h"

// {9042A9DE-23DC-4A38-96FB-7ADED080516A}
constexpr efi_guid EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID = {
    0x9042a9de, 0x23dc, 0x4a38, {0x96, 0xfb, 0x7a, 0xde, 0xd0, 0x80, 0x51, 0x6a}};

// {D3B36F2C-D551-11D4-9A46-0090273FC14D}: a protocol with no interface that
// the firmware installs on the handles of its console output devices.
constexpr efi_guid EFI_CONSOLE_OUT_DEVICE_GUID = {
    0xd3b36f2c, 0xd551, 0x11d4, {0x9a, 0x46, 0x00, 0x90, 0x27, 0x3f, 0xc1, 0x4d}};

// EFI_GRAPHICS_PIXEL_FORMAT (32 bits).
enum efi_graphics_pixel_format : uint32_t {
    PixelRedGreenBlueReserved8BitPerColor = 0,
    PixelBlueGreenRedReserved8BitPerColor = 1,
    PixelBitMask = 2,
    PixelBltOnly = 3,
    PixelFormatMax = 4,
};

struct EFI_PIXEL_BITMASK {
    uint32_t RedMask;
    uint32_t GreenMask;
    uint32_t BlueMask;
    uint32_t ReservedMask;
};
static_assert(sizeof(EFI_PIXEL_BITMASK) == 16);

struct EFI_GRAPHICS_OUTPUT_MODE_INFORMATION {
    uint32_t Version;
    uint32_t HorizontalResolution;
    uint32_t VerticalResolution;
    efi_graphics_pixel_format PixelFormat;
    EFI_PIXEL_BITMASK PixelInformation;   // PixelBitMask only
    uint32_t PixelsPerScanLine;
};
static_assert(sizeof(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION) == 36);
static_assert(offsetof(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION, PixelFormat) == 12);
static_assert(offsetof(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION, PixelsPerScanLine) == 32);

struct EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE {
    uint32_t MaxMode;
    uint32_t Mode;
    EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *Info;   // the current mode's; the protocol's own
    efi_uintn SizeOfInfo;
    efi_physical_address FrameBufferBase;
    efi_uintn FrameBufferSize;
};
static_assert(sizeof(EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE) == 32);
static_assert(offsetof(EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE, FrameBufferBase) == 16);
static_assert(offsetof(EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE, FrameBufferSize) == 24);

struct EFI_GRAPHICS_OUTPUT_PROTOCOL {
    // Describes mode_number in a new pool record that the caller frees.
    efi_status (*QueryMode)(EFI_GRAPHICS_OUTPUT_PROTOCOL *self, uint32_t mode_number,
                            efi_uintn *size_of_info, EFI_GRAPHICS_OUTPUT_MODE_INFORMATION **info);
    efi_status (*SetMode)(EFI_GRAPHICS_OUTPUT_PROTOCOL *self, uint32_t mode_number);
    void *Blt;
    EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE *Mode;
};
static_assert(sizeof(EFI_GRAPHICS_OUTPUT_PROTOCOL) == 16);
static_assert(offsetof(EFI_GRAPHICS_OUTPUT_PROTOCOL, Mode) == 12);

#endif
