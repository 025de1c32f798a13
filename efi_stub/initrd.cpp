// The initial RAM disk from the load-file-2 protocol on the initrd's vendor
// media device path.

#include "efi_stub/initrd.h"

#include "efi_stub/console.h"
#include "efi_stub/memory.h"
#include "efi_stub/state.h"

namespace {

// Nobody offers an initrd, or it has no bytes, or it does not fit below
// the limit: the boot goes on without one.
efi_status no_initrd(uint32_t *initrd_addr, uint32_t *initrd_size)
{
    *initrd_addr = 0;
    *initrd_size = 0;
    return EFI_SUCCESS;
}

}  // namespace

extern "C" {

// Word-aligned, so that firmware that reads the node's GUID as a record
// finds it aligned.
__attribute__((aligned(4))) const initrd_device_path initrd_media_path = {
    {{MEDIA_DEVICE_PATH, MEDIA_VENDOR_DP, {sizeof(EFI_VENDOR_DEVICE_PATH), 0}},
     TOVAK_EFI_INITRD_MEDIA_GUID},
    {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {sizeof(EFI_DEVICE_PATH_PROTOCOL), 0}},
};

// LocateDevicePath(protocol, &path, &handle): the handle with the protocol
// whose device path matches the longest head of path, and path advanced
// past the matched nodes; EFI_NOT_FOUND when no handle matches.  The rest
// of the path (here the end node) is the file path LoadFile is given.
efi_status fetch_initrd(EFI_LOADED_IMAGE_PROTOCOL *image, uint32_t *initrd_addr,
                        uint32_t *initrd_size, uint32_t reserved, uint32_t max)
{
    (void)image;
    (void)reserved;
    if (!initrd_size || !initrd_addr)
        return EFI_INVALID_PARAMETER;

    EFI_BOOT_SERVICES *bs = system_table->BootServices;
    // The firmware only reads the path; the service's type is not const.
    EFI_DEVICE_PATH_PROTOCOL *remaining =
        const_cast<EFI_DEVICE_PATH_PROTOCOL *>(&initrd_media_path.vendor.Header);
    efi_handle handle;
    EFI_LOAD_FILE2_PROTOCOL *lf2;
    efi_status status = bs->LocateDevicePath(&EFI_LOAD_FILE2_PROTOCOL_GUID, &remaining, &handle);
    if (status == EFI_SUCCESS)
        status = bs->HandleProtocol(handle, &EFI_LOAD_FILE2_PROTOCOL_GUID,
                                    reinterpret_cast<void **>(&lf2));
    if (status != EFI_SUCCESS)
        return status == EFI_NOT_FOUND ? no_initrd(initrd_addr, initrd_size) : status;

    efi_uintn size = 0;
    if (lf2->LoadFile(lf2, remaining, false, &size, nullptr) != EFI_BUFFER_TOO_SMALL)
        return EFI_LOAD_ERROR;
    // A size of 0 would ask for no pages at all: there is nothing to load.
    if (size == 0)
        return no_initrd(initrd_addr, initrd_size);

    uint32_t addr;
    status = allocate_pages_below(size, &addr, max);
    if (status != EFI_SUCCESS)
        return status == EFI_NOT_FOUND ? no_initrd(initrd_addr, initrd_size) : status;

    // A protocol that claims more bytes than the buffer holds has written
    // past it or misreports what it wrote: either way there is no initrd.
    efi_uintn loaded = size;
    if (lf2->LoadFile(lf2, remaining, false, &loaded, reinterpret_cast<void *>((uintptr_t)addr)) !=
            EFI_SUCCESS ||
        loaded > size) {
        release_pages(size, addr);
        return EFI_LOAD_ERROR;
    }
    // The pages past what was loaded would belong to nobody the kernel
    // knows of: give them back, and all of them when nothing came.
    uint32_t kept = pages_for(loaded) * EFI_PAGE_SIZE;
    release_pages((pages_for(size) - pages_for(loaded)) * EFI_PAGE_SIZE, addr + kept);
    if (loaded == 0)
        return no_initrd(initrd_addr, initrd_size);
    *initrd_addr = addr;
    *initrd_size = loaded;
    stub_info("Loaded initrd from TOVAK_EFI_INITRD_MEDIA_GUID device path\n");
    return EFI_SUCCESS;
}

}
