// Turning off PCI bus mastering before the exit from boot services.
#ifndef EFI_STUB_PCI_H
#define EFI_STUB_PCI_H

extern "C" {
// Disconnects the drivers of every PCI function outside bus 0 but VGA
// display controllers, then clears Bus Master Enable on every PCI-to-PCI
// bridge.  Allocates and frees pool memory, so it runs before the final
// memory map is read.  Every outcome is silent or reported; nothing is
// fatal.
void quiesce_pci_bridges(void);
}

#endif
