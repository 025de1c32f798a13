// A stand-in for the PCI bus-master shutdown while the stub has none of its
// own: a weak definition, so that the real routine takes its place once it
// is linked.  Like the real one's first step it asks the firmware for the
// handles of the PCI I/O protocol, so that tests see the shutdown in the
// firmware's call log whichever of the two runs: on a firmware without PCI
// I/O handles both make that one call and nothing else.

#include "efi_stub/pci.h"
#include "efi_stub/state.h"

extern "C" __attribute__((weak)) void quiesce_pci_bridges(void)
{
    // {4CF5B200-68B8-4CA5-9EEC-B23E3F50029A}
    static const efi_guid pci_io = {
        0x4cf5b200, 0x68b8, 0x4ca5, {0x9e, 0xec, 0xb2, 0x3e, 0x3f, 0x50, 0x02, 0x9a}};
    efi_uintn size = 0;
    system_table->BootServices->LocateHandle(ByProtocol, &pci_io, nullptr, &size, nullptr);
}
