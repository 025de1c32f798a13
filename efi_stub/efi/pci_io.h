// EFI_PCI_IO_PROTOCOL: one PCI function's configuration space and
// location.  Only configuration access and GetLocation are typed; every
// other slot is opaque, so that the offsets stay exact.
#ifndef EFI_STUB_EFI_PCI_IO_H
#define EFI_STUB_EFI_PCI_IO_H

#include "efi_stub/efi/system_table.h"

// {4CF5B200-68B8-4CA5-9EEC-B23E3F50029A}
constexpr efi_guid EFI_PCI_IO_PROTOCOL_GUID = {
    0x4cf5b200, 0x68b8, 0x4ca5, {0x9e, 0xec, 0xb2, 0x3e, 0x3f, 0x50, 0x02, 0x9a}};

// EFI_PCI_IO_PROTOCOL_WIDTH.
enum efi_pci_io_width : uint32_t {
    EfiPciIoWidthUint8 = 0,
    EfiPciIoWidthUint16 = 1,
    EfiPciIoWidthUint32 = 2,
    EfiPciIoWidthUint64 = 3,
};

struct EFI_PCI_IO_PROTOCOL;

// Memory and I/O space access (Mem, Io): not used.
struct EFI_PCI_IO_PROTOCOL_ACCESS {
    efi_opaque_service Read;
    efi_opaque_service Write;
};
static_assert(sizeof(EFI_PCI_IO_PROTOCOL_ACCESS) == 8);

// Configuration space access (Pci): count items of the width at offset,
// from or into buffer.
typedef efi_status (*efi_pci_io_config)(EFI_PCI_IO_PROTOCOL *self, efi_pci_io_width width,
                                        uint32_t offset, efi_uintn count, void *buffer);

struct EFI_PCI_IO_PROTOCOL_CONFIG_ACCESS {
    efi_pci_io_config Read;
    efi_pci_io_config Write;
};
static_assert(sizeof(EFI_PCI_IO_PROTOCOL_CONFIG_ACCESS) == 8);

struct EFI_PCI_IO_PROTOCOL {
    efi_opaque_service PollMem;
    efi_opaque_service PollIo;
    EFI_PCI_IO_PROTOCOL_ACCESS Mem;
    EFI_PCI_IO_PROTOCOL_ACCESS Io;
    EFI_PCI_IO_PROTOCOL_CONFIG_ACCESS Pci;
    efi_opaque_service CopyMem;
    efi_opaque_service Map;
    efi_opaque_service Unmap;
    efi_opaque_service AllocateBuffer;
    efi_opaque_service FreeBuffer;
    efi_opaque_service Flush;
    efi_status (*GetLocation)(EFI_PCI_IO_PROTOCOL *self, efi_uintn *segment, efi_uintn *bus,
                              efi_uintn *device, efi_uintn *function);
    efi_opaque_service Attributes;
    efi_opaque_service GetBarAttributes;
    efi_opaque_service SetBarAttributes;
    efi_u64 RomSize;
    void *RomImage;
};
static_assert(offsetof(EFI_PCI_IO_PROTOCOL, Mem) == 8);
static_assert(offsetof(EFI_PCI_IO_PROTOCOL, Pci) == 24);
static_assert(offsetof(EFI_PCI_IO_PROTOCOL, GetLocation) == 56);
static_assert(offsetof(EFI_PCI_IO_PROTOCOL, RomSize) == 72);
static_assert(offsetof(EFI_PCI_IO_PROTOCOL, RomImage) == 80);
static_assert(sizeof(EFI_PCI_IO_PROTOCOL) == 88);

#endif
