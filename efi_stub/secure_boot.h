// Whether UEFI Secure Boot is in force, judged from the firmware's
// variables.
#ifndef EFI_STUB_SECURE_BOOT_H
#define EFI_STUB_SECURE_BOOT_H

#include <stdint.h>

// The answer of read_secure_boot_state (0 is never returned).
enum secure_boot_state : uint32_t {
    secure_boot_unknown = 1,    // "SecureBoot" could not be read
    secure_boot_disabled = 2,
    secure_boot_enabled = 3,
};

extern "C" {
// Reads "SecureBoot", "SetupMode" and the outside boot loader's
// "MokSBStateRT".  Only the unknown and the enabled answers print a
// message.
secure_boot_state read_secure_boot_state();
}

#endif
