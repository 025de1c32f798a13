// The Secure Boot state from three firmware variables of one byte each.

#include "efi_stub/secure_boot.h"

#include "efi_stub/console.h"
#include "efi_stub/efi/variable.h"
#include "efi_stub/state.h"

namespace {

// {605DAB50-E046-4300-ABB6-3DD810DD8B23}: the vendor of the variables of
// the outside boot loader (the machine-owner-key shim) that may have
// started the stub.
constexpr efi_guid mok_variable_guid = {
    0x605dab50, 0xe046, 0x4300, {0xab, 0xb6, 0x3d, 0xd8, 0x10, 0xdd, 0x8b, 0x23}};

const efi_char16 secure_boot_name[] = {'S', 'e', 'c', 'u', 'r', 'e', 'B', 'o', 'o', 't', 0};
const efi_char16 setup_mode_name[] = {'S', 'e', 't', 'u', 'p', 'M', 'o', 'd', 'e', 0};
const efi_char16 mok_sb_state_name[] = {'M', 'o', 'k', 'S', 'B', 'S', 't', 'a', 't', 'e',
                                        'R', 'T', 0};

// GetVariable into one byte:
//   in:  the data size 1
//   out: EFI_SUCCESS with the byte and the data size the variable's own;
//        EFI_BUFFER_TOO_SMALL for a longer variable, EFI_NOT_FOUND without
//        one.
// A success that delivers no byte (a variable of 0 bytes) counts as a
// failed read, so that the byte is never taken from what the buffer held.
efi_status read_byte_variable(const efi_char16 *name, const efi_guid *vendor, uint32_t *attributes,
                              uint8_t *value)
{
    efi_uintn size = 1;
    efi_status status =
        system_table->RuntimeServices->GetVariable(name, vendor, attributes, &size, value);
    if (status == EFI_SUCCESS && size != 1)
        return EFI_BAD_BUFFER_SIZE;
    return status;
}

}  // namespace

extern "C" {

secure_boot_state read_secure_boot_state()
{
    uint8_t secure_boot;
    efi_status status = read_byte_variable(secure_boot_name, &EFI_GLOBAL_VARIABLE, nullptr,
                                           &secure_boot);
    if (status == EFI_NOT_FOUND)
        return secure_boot_disabled;
    if (status != EFI_SUCCESS) {
        stub_error("Could not determine UEFI Secure Boot status.\n");
        return secure_boot_unknown;
    }

    // Its status is not looked at: after a failed read the 0 stands.
    uint8_t setup_mode = 0;
    read_byte_variable(setup_mode_name, &EFI_GLOBAL_VARIABLE, nullptr, &setup_mode);

    if (secure_boot == 0 || setup_mode == 1)
        return secure_boot_disabled;

    // The outside boot loader turns its validation off only through a
    // volatile variable; a stored one does not count.  Attributes that the
    // firmware does not report count as stored.
    uint32_t attributes = EFI_VARIABLE_NON_VOLATILE;
    uint8_t mok_state;
    if (read_byte_variable(mok_sb_state_name, &mok_variable_guid, &attributes, &mok_state) ==
            EFI_SUCCESS &&
        !(attributes & EFI_VARIABLE_NON_VOLATILE) && mok_state == 1)
        return secure_boot_disabled;

    stub_info("UEFI Secure Boot is enabled.\n");
    return secure_boot_enabled;
}

}
