// The initial RAM disk, loaded through the load-file-2 protocol that an
// earlier boot agent installs on a fixed vendor media device path.
#ifndef EFI_STUB_INITRD_H
#define EFI_STUB_INITRD_H

#include "efi_stub/efi/load_file2.h"
#include "efi_stub/efi/loaded_image.h"

// {5568E427-68FC-4F3D-AC74-CA555231CC68}
constexpr efi_guid TOVAK_EFI_INITRD_MEDIA_GUID = {
    0x5568e427, 0x68fc, 0x4f3d, {0xac, 0x74, 0xca, 0x55, 0x52, 0x31, 0xcc, 0x68}};

// The device path an initrd is offered on: one vendor media node and the
// end node, 24 bytes.
struct initrd_device_path {
    EFI_VENDOR_DEVICE_PATH vendor;
    EFI_DEVICE_PATH_PROTOCOL end;
} __attribute__((packed));
static_assert(sizeof(initrd_device_path) == 24 && offsetof(initrd_device_path, end) == 20);

extern "C" {
extern const initrd_device_path initrd_media_path;

// Loads the initrd into EfiLoaderData pages at or below max.
//   EFI_SUCCESS: *initrd_addr and *initrd_size set (both 0 when nobody
//                offers an initrd, when its size is given as 0, or when no
//                free range below max holds it);
//   EFI_INVALID_PARAMETER: an output pointer is NULL (no firmware call);
//   EFI_LOAD_ERROR: the protocol did not give its size (an empty initrd
//                included), or the load failed or reported more bytes than
//                the buffer holds (the pages are released again);
//   any other status of the device-path lookup, the protocol lookup or the
//                allocation, unchanged.
// On failure both outputs are left alone.  image and reserved are not read.
efi_status fetch_initrd(EFI_LOADED_IMAGE_PROTOCOL *image, uint32_t *initrd_addr,
                        uint32_t *initrd_size, uint32_t reserved, uint32_t max);
}

#endif
