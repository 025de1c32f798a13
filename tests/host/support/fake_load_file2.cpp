// The load-file-2 protocol fake (see fake_load_file2.h).

#include "support/fake_load_file2.h"

#include <cstring>

#include "support/fake_internal.h"

namespace {

// Leads from the protocol pointer a caller passes in back to the fake_load_file2 that holds it.
fake_interfaces<fake_load_file2> offered;

// The vendor media node with the initrd's GUID and the end node, as the
// boot agent that offers the initrd installs it.
uint8_t initrd_path[24] = {0x04, 0x03, 0x14, 0x00, 0x27, 0xE4, 0x68, 0x55, 0xFC, 0x68, 0x3D, 0x4F,
                           0xAC, 0x74, 0xCA, 0x55, 0x52, 0x31, 0xCC, 0x68, 0x7F, 0xFF, 0x04, 0x00};

// The whole range must fit in one backed block; a range that runs across two neighbouring blocks
// is refused.
bool inside_allocated_pages(const void *buffer, uint64_t bytes)
{
    uint64_t start = (uintptr_t)buffer;
    for (const auto &[addr, b] : fake_current().pages)
        if (b.backed && addr <= start && start + bytes <= addr + (uint64_t)b.pages * EFI_PAGE_SIZE)
            return true;
    return false;
}

efi_status fake_load_file(EFI_LOAD_FILE2_PROTOCOL *self, EFI_DEVICE_PATH_PROTOCOL *file_path,
                          bool boot_policy, efi_uintn *buffer_size, void *buffer)
{
    fake_load_file2 *found = offered.of(self, "LoadFile");
    if (!found)
        return EFI_INVALID_PARAMETER;
    fake_load_file2 &lf = *found;
    // Logged before the failure injection and the argument checks, so rejected calls show up too;
    // a null buffer_size is logged as 0.
    lf.calls.push_back({file_path, boot_policy, buffer_size ? *buffer_size : 0, buffer});
    FAKE_ENTER("LoadFile");
    if (!buffer_size || !file_path)
        return EFI_INVALID_PARAMETER;
    if (boot_policy)
        return EFI_UNSUPPORTED;   // load-file-2 never boots
    efi_uintn need = (efi_uintn)lf.file.size();
    // This override comes before the empty-file case, so with query_size set even an empty file
    // answers a null buffer with EFI_BUFFER_TOO_SMALL.
    if (lf.query_size && !buffer) {
        *buffer_size = *lf.query_size;
        return EFI_BUFFER_TOO_SMALL;
    }
    if (need != 0 && (!buffer || *buffer_size < need)) {
        *buffer_size = need;
        return EFI_BUFFER_TOO_SMALL;
    }
    // With a 100-byte file, load_reports = 40 copies 40 bytes and reports 40, while load_reports =
    // 150 copies 100 and reports 150.
    efi_uintn copied = need;
    if (lf.load_reports && *lf.load_reports < copied)
        copied = *lf.load_reports;
    if (copied && !inside_allocated_pages(buffer, copied)) {
        fake_fault("LoadFile into memory that is not allocated pages");
        return EFI_INVALID_PARAMETER;
    }
    if (copied)
        std::memcpy(buffer, lf.file.data(), copied);
    *buffer_size = lf.load_reports ? *lf.load_reports : copied;
    return EFI_SUCCESS;
}

}  // namespace

// LoadFile reads the returned object at each call, so a test can change file, query_size or
// load_reports after the protocol is installed.
fake_load_file2 &fake_offer_initrd(fake_firmware &fw, const std::vector<uint8_t> &file)
{
    fake_load_file2 &lf = offered.make();
    lf.protocol.LoadFile = fake_load_file;
    lf.file = file;
    lf.handle = fw.new_handle();
    fw.install_protocol(lf.handle, EFI_DEVICE_PATH_PROTOCOL_GUID, initrd_path);
    fw.install_protocol(lf.handle, EFI_LOAD_FILE2_PROTOCOL_GUID, &lf.protocol);
    return lf;
}
