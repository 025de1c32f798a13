/*
 * Answers PCI configuration reads, writes and location queries from in-memory functions.
 * fake_pci_add creates a function, fills its registers and installs its protocol on the running
 * firmware. Each service then finds the function again by its protocol pointer, and reads and
 * writes share one access check before they touch config. The list of functions is emptied when
 * the firmware stops, which ends the life of the references fake_pci_add returned.
 */
#include "support/fake_pci_io.h"

#include <cstring>
#include <memory>

#include "support/fake_internal.h"

namespace {

// Held by pointer so that a function keeps its address as the vector grows; the installed protocol
// and the references given to tests depend on that.
std::vector<std::unique_ptr<fake_pci_function>> functions;

// Compares addresses only, so an unknown pointer is never dereferenced; it is recorded as a fault
// and yields null.
fake_pci_function *function_of(EFI_PCI_IO_PROTOCOL *self)
{
    for (auto &f : functions)
        if (&f->protocol == self)
            return f.get();
    fake_fault("PCI I/O call on an interface the firmware never handed out");
    return nullptr;
}

// Configuration access: widths of 1 to 8 bytes, aligned, inside the 256
// bytes.
efi_status check_config_access(EFI_PCI_IO_PROTOCOL *self, efi_pci_io_width width,
                               uint32_t offset, efi_uintn count, void *buffer,
                               fake_pci_function **fn, uint32_t *bytes)
{
    *fn = function_of(self);
    if (!*fn || !buffer || width > EfiPciIoWidthUint64)
        return EFI_INVALID_PARAMETER;
    // Widths 0 to 3 stand for 1, 2, 4 and 8 bytes; the check above keeps larger values out of the
    // shift.
    uint32_t unit = 1u << width;
    if (offset % unit)
        return EFI_INVALID_PARAMETER;
    // Testing offset first keeps the subtraction from wrapping, and dividing avoids an overflow in
    // unit * count. At offset 0xFC with 4-byte units a count of 1 fits and 2 does not.
    if (offset >= sizeof((*fn)->config) || count > (sizeof((*fn)->config) - offset) / unit)
        return EFI_UNSUPPORTED;
    *bytes = unit * count;
    return EFI_SUCCESS;
}

efi_status fake_pci_read(EFI_PCI_IO_PROTOCOL *self, efi_pci_io_width width, uint32_t offset,
                         efi_uintn count, void *buffer)
{
    FAKE_ENTER("PciIo.Pci.Read");
    fake_pci_function *fn;
    uint32_t bytes;
    efi_status status = check_config_access(self, width, offset, count, buffer, &fn, &bytes);
    if (status == EFI_SUCCESS)
        std::memcpy(buffer, fn->config + offset, bytes);
    return status;
}

efi_status fake_pci_write_config(EFI_PCI_IO_PROTOCOL *self, efi_pci_io_width width,
                                 uint32_t offset, efi_uintn count, void *buffer)
{
    // Recorded before the failure injection: a failed write was still made.
    fake_pci_function *fn = function_of(self);
    // Writes that the alignment or range check later refuses are recorded too; only an unknown
    // interface, a null buffer or a bad width leaves no record.
    if (fn && buffer && width <= EfiPciIoWidthUint64) {
        const uint8_t *b = static_cast<const uint8_t *>(buffer);
        fn->writes.push_back({width, offset, count, {b, b + (count << width)}});
    }
    FAKE_ENTER("PciIo.Pci.Write");
    uint32_t bytes;
    efi_status status = check_config_access(self, width, offset, count, buffer, &fn, &bytes);
    if (status == EFI_SUCCESS)
        std::memcpy(fn->config + offset, buffer, bytes);
    return status;
}

efi_status fake_get_location(EFI_PCI_IO_PROTOCOL *self, efi_uintn *segment, efi_uintn *bus,
                             efi_uintn *device, efi_uintn *function)
{
    FAKE_ENTER("PciIo.GetLocation");
    fake_pci_function *fn = function_of(self);
    if (!fn || !segment || !bus || !device || !function)
        return EFI_INVALID_PARAMETER;
    *segment = fn->segment;
    *bus = fn->bus;
    *device = fn->device;
    *function = fn->function;
    return EFI_SUCCESS;
}

}  // namespace

uint16_t fake_pci_function::config16(uint32_t offset) const
{
    // Little-endian, as in PCI configuration space. The offset must be at most 254, since the next
    // byte is read as well.
    return (uint16_t)(config[offset] | config[offset + 1] << 8);
}

void fake_pci_function::set_config16(uint32_t offset, uint16_t value)
{
    config[offset] = (uint8_t)value;
    config[offset + 1] = (uint8_t)(value >> 8);
}

fake_pci_function &fake_pci_add(uint32_t bus, uint32_t device, uint32_t function,
                                uint16_t class_code, uint16_t command, uint32_t segment)
{
    fake_firmware &fw = fake_current();
    // The cleanup is registered with the first function only; once it has emptied the list, the
    // next function added registers it again.
    if (functions.empty())
        fake_at_stop([] { functions.clear(); });
    functions.push_back(std::make_unique<fake_pci_function>());
    fake_pci_function &fn = *functions.back();
    fn.protocol = {};
    fn.protocol.Pci.Read = fake_pci_read;
    fn.protocol.Pci.Write = fake_pci_write_config;
    fn.protocol.GetLocation = fake_get_location;
    fn.segment = segment;
    fn.bus = bus;
    fn.device = device;
    fn.function = function;
    std::memset(fn.config, 0, sizeof fn.config);
    // For 0x0604 this stores 0x04 at 0x0A and 0x06 at 0x0B.
    fn.set_config16(0x0A, class_code);
    fn.set_config16(0x04, command);
    fn.handle = fw.new_handle();
    fw.install_protocol(fn.handle, EFI_PCI_IO_PROTOCOL_GUID, &fn.protocol);
    return fn;
}
