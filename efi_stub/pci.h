// PCI bus-master shutdown before the exit from boot services.
#ifndef EFI_STUB_PCI_H
#define EFI_STUB_PCI_H

// Disconnects the drivers of PCI functions outside bus 0 (display
// controllers excepted) and clears Bus Master Enable on every PCI-to-PCI
// bridge.  Reports its own failures; the exit goes on whatever happens.
extern "C" void quiesce_pci_bridges(void);

#endif
