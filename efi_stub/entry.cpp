// The PE/COFF entry point of the image.  (The UEFI boot flow comes with the
// stub; until then the entry records the system table and refuses.)

#include "efi_stub/state.h"

extern "C" efi_status stub_entry(efi_handle image, EFI_SYSTEM_TABLE *table)
{
    (void)image;
    system_table = table;
    return EFI_UNSUPPORTED;
}
