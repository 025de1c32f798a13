// Device-path nodes.  A device path is a byte string of nodes of any
// length, so a node may start at any address: the records here are packed
// (alignment 1) and the length is two bytes, never read as one u16 through
// a pointer.
#ifndef EFI_STUB_EFI_DEVICE_PATH_H
#define EFI_STUB_EFI_DEVICE_PATH_H

#include "efi_stub/efi/efi.h"

// {09576E91-6D3F-11D2-8E39-00A0C969723B}
constexpr efi_guid EFI_DEVICE_PATH_PROTOCOL_GUID = {
    0x09576e91, 0x6d3f, 0x11d2, {0x8e, 0x39, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b}};

constexpr uint8_t MEDIA_DEVICE_PATH = 0x04;
constexpr uint8_t MEDIA_VENDOR_DP = 0x03;
constexpr uint8_t END_DEVICE_PATH_TYPE = 0x7f;
constexpr uint8_t END_ENTIRE_DEVICE_PATH_SUBTYPE = 0xff;

// The head of every node; Length (little-endian) counts the whole node.
struct EFI_DEVICE_PATH_PROTOCOL {
    uint8_t Type;
    uint8_t SubType;
    uint8_t Length[2];
};
static_assert(sizeof(EFI_DEVICE_PATH_PROTOCOL) == 4 && alignof(EFI_DEVICE_PATH_PROTOCOL) == 1);

// A vendor-defined node: the head and the vendor's GUID.
struct EFI_VENDOR_DEVICE_PATH {
    EFI_DEVICE_PATH_PROTOCOL Header;
    efi_guid Guid;
} __attribute__((packed));
static_assert(sizeof(EFI_VENDOR_DEVICE_PATH) == 20 && alignof(EFI_VENDOR_DEVICE_PATH) == 1);
static_assert(offsetof(EFI_VENDOR_DEVICE_PATH, Guid) == 4);

#endif
