// The load-file-2 protocol fake: an initial RAM disk that an earlier boot
// agent offers on the initrd's vendor media device path.
//
//   fake_load_file2 &lf = fake_offer_initrd(fw, bytes);
//   fw.fail("LoadFile", 2, EFI_DEVICE_ERROR);   // the second call (the load) fails
#ifndef TESTS_HOST_FAKE_LOAD_FILE2_H
#define TESTS_HOST_FAKE_LOAD_FILE2_H

#include <optional>
#include <vector>

#include "efi_stub/efi/load_file2.h"
#include "support/fake_firmware.h"

struct fake_load_file_call {
    EFI_DEVICE_PATH_PROTOCOL *file_path;
    bool boot_policy;
    efi_uintn size;   // *buffer_size as passed in
    void *buffer;
};

struct fake_load_file2 {
    EFI_LOAD_FILE2_PROTOCOL protocol;   // the interface handed out
    efi_handle handle;
    std::vector<uint8_t> file;
    // When set, the size query answers EFI_BUFFER_TOO_SMALL with this size
    // instead of the file's.
    std::optional<efi_uintn> query_size;
    // When set, a load transfers at most this many bytes and reports this
    // count (even one larger than the buffer; it never writes past it).
    std::optional<efi_uintn> load_reports;
    std::vector<fake_load_file_call> calls;   // every LoadFile call, failed ones included
};

// Installs the protocol and the initrd's device path on a new handle.
// Without a buffer, or with one smaller than the file, LoadFile answers
// EFI_BUFFER_TOO_SMALL with the file's size; an empty file answers
// EFI_SUCCESS; otherwise the file is copied.  The buffer must lie in pages
// the caller allocated.
fake_load_file2 &fake_offer_initrd(fake_firmware &fw, const std::vector<uint8_t> &file);

#endif
