// The fake firmware's PCI I/O protocol: PCI functions, each on a handle of
// its own, with a 256-byte configuration space and a segment/bus/device/
// function location.  Its services enter through FAKE_ENTER as
// "PciIo.Pci.Read", "PciIo.Pci.Write" and "PciIo.GetLocation", so that any
// call can fail by occurrence; every write is recorded.
//
//   fake_pci_function &bridge = fake_pci_add(0, 1, 0, 0x0604, 0x0007);
//   quiesce_pci_bridges();
//   bridge.writes  ->  {{EfiPciIoWidthUint16, 0x04, 1, {0x03, 0x00}}}
#ifndef TESTS_HOST_FAKE_PCI_IO_H
#define TESTS_HOST_FAKE_PCI_IO_H

#include <cstdint>
#include <vector>

#include "efi_stub/efi/pci_io.h"

struct fake_pci_write {
    uint32_t width;
    uint32_t offset;
    uint32_t count;
    std::vector<uint8_t> bytes;
    bool operator==(const fake_pci_write &) const = default;
};

struct fake_pci_function {
    EFI_PCI_IO_PROTOCOL protocol;   // what HandleProtocol hands out
    efi_handle handle;
    uint32_t segment, bus, device, function;
    uint8_t config[256];
    std::vector<fake_pci_write> writes;   // successful and failed alike

    uint16_t config16(uint32_t offset) const;
    void set_config16(uint32_t offset, uint16_t value);
};

// A new function of the started firmware on a new handle carrying the
// protocol: the class code (base class << 8 | sub-class) at 0x0A, the
// Command register at 0x04, the rest of its configuration space zero.  It
// lives until the firmware stops.
fake_pci_function &fake_pci_add(uint32_t bus, uint32_t device, uint32_t function,
                                uint16_t class_code, uint16_t command, uint32_t segment = 0);

#endif
