// Simple text input and output protocols.
#ifndef EFI_STUB_EFI_TEXT_H
#define EFI_STUB_EFI_TEXT_H

#include "efi_stub/efi/efi.h"

// Lets the stub print strings and read keys through the console pointers of the system table, with
// untyped pointers holding the place of output members it does not call.
struct EFI_INPUT_KEY {
    uint16_t ScanCode;
    efi_char16 UnicodeChar;
};
static_assert(sizeof(EFI_INPUT_KEY) == 4);

struct EFI_SIMPLE_TEXT_INPUT_PROTOCOL {
    efi_status (*Reset)(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *self, bool extended_verification);
    // Does not wait: it returns EFI_NOT_READY when no key is pending.
    efi_status (*ReadKeyStroke)(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *self, EFI_INPUT_KEY *key);
    efi_event WaitForKey;
};
static_assert(sizeof(EFI_SIMPLE_TEXT_INPUT_PROTOCOL) == 12);

struct EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL {
    void *Reset;
    // string must end in a NUL character.
    efi_status (*OutputString)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *self, const efi_char16 *string);
    void *TestString;
    void *QueryMode;
    void *SetMode;
    void *SetAttribute;
    void *ClearScreen;
    void *SetCursorPosition;
    void *EnableCursor;
    void *Mode;
};
static_assert(sizeof(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL) == 40);

#endif
