// PCI bus-master shutdown: no device may keep writing into memory that the
// kernel is about to own.

#include "efi_stub/pci.h"

#include "efi_stub/console.h"
#include "efi_stub/efi/pci_io.h"
#include "efi_stub/state.h"

namespace {

constexpr uint32_t pci_command = 0x04;
constexpr uint32_t pci_class_code = 0x0A;   // base class << 8 | sub-class
constexpr uint16_t class_display_vga = 0x0300;
constexpr uint16_t class_bridge_pci = 0x0604;
constexpr uint16_t command_bus_master = 1u << 2;

// The handle's PCI I/O interface, or NULL.
EFI_PCI_IO_PROTOCOL *pci_io_of(efi_handle handle)
{
    void *pci = nullptr;
    if (boot_services()->HandleProtocol(handle, &EFI_PCI_IO_PROTOCOL_GUID, &pci) != EFI_SUCCESS)
        return nullptr;
    return static_cast<EFI_PCI_IO_PROTOCOL *>(pci);
}

bool read_config16(EFI_PCI_IO_PROTOCOL *pci, uint32_t offset, uint16_t *value)
{
    return pci->Pci.Read(pci, EfiPciIoWidthUint16, offset, 1, value) == EFI_SUCCESS;
}

// Functions outside bus 0 lose their drivers, so that none of them starts
// a transfer again; the display stays, the console may be on it.
void disconnect_function(efi_handle handle)
{
    EFI_PCI_IO_PROTOCOL *pci = pci_io_of(handle);
    if (!pci)
        return;
    efi_uintn segment, bus, device, function;
    if (pci->GetLocation(pci, &segment, &bus, &device, &function) != EFI_SUCCESS || bus == 0)
        return;
    uint16_t class_code;
    if (!read_config16(pci, pci_class_code, &class_code) || class_code == class_display_vga)
        return;
    boot_services()->DisconnectController(handle, nullptr, nullptr);   // nothing to do if it fails
}

// A bridge without Bus Master Enable forwards no transfer from behind it.
void stop_bridge(efi_handle handle)
{
    EFI_PCI_IO_PROTOCOL *pci = pci_io_of(handle);
    if (!pci)
        return;
    uint16_t class_code, command;
    if (!read_config16(pci, pci_class_code, &class_code) || class_code != class_bridge_pci)
        return;
    if (!read_config16(pci, pci_command, &command) || !(command & command_bus_master))
        return;
    command &= (uint16_t)~command_bus_master;
    if (pci->Pci.Write(pci, EfiPciIoWidthUint16, pci_command, 1, &command) != EFI_SUCCESS)
        stub_error("Failed to disable PCI busmastering\n");
}

}  // namespace

extern "C" {

// LocateHandle(ByProtocol):
//   EFI_BUFFER_TOO_SMALL with the bytes needed when the buffer is short;
//   EFI_NOT_FOUND (or, from some firmware, EFI_SUCCESS on a size query)
//   when no handle carries the protocol.
void quiesce_pci_bridges(void)
{
    EFI_BOOT_SERVICES *bs = boot_services();
    efi_uintn size = 0;
    efi_status status = bs->LocateHandle(ByProtocol, &EFI_PCI_IO_PROTOCOL_GUID, nullptr, &size,
                                         nullptr);
    if (status == EFI_SUCCESS || status == EFI_NOT_FOUND)
        return;
    if (status != EFI_BUFFER_TOO_SMALL) {
        stub_error("Failed to locate PCI I/O handles'\n");
        return;
    }

    void *buffer;
    if (bs->AllocatePool(EfiLoaderData, size, &buffer) != EFI_SUCCESS) {
        stub_error("Failed to allocate memory for 'pci_handle'\n");
        return;
    }
    efi_handle *pci_handle = static_cast<efi_handle *>(buffer);
    if (bs->LocateHandle(ByProtocol, &EFI_PCI_IO_PROTOCOL_GUID, nullptr, &size, pci_handle) !=
        EFI_SUCCESS) {
        stub_error("Failed to locate PCI I/O handles'\n");
        bs->FreePool(buffer);
        return;
    }

    uint32_t count = size / sizeof(efi_handle);
    for (uint32_t i = 0; i < count; i++)
        disconnect_function(pci_handle[i]);
    for (uint32_t i = 0; i < count; i++)
        stop_bridge(pci_handle[i]);
    bs->FreePool(buffer);
}

}
