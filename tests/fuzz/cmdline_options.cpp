// Fuzz target: arbitrary bytes as the kernel command line.  The parser must
// read nothing past its pool copy or past the line's first 1023 bytes,
// leave the line unchanged, give its copy back, and leave every option
// byte 0 or 1 and the threshold at one of its three values.

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "efi_stub/options.h"
#include "efi_stub/state.h"

namespace {

// The pool services the parser needs: exact-size allocations, so that the
// sanitizer sees any read past the copy.
void *live_copy;
size_t copy_size;
int frees;

efi_status fuzz_allocate_pool(efi_memory_type type, efi_uintn size, void **buffer)
{
    if (type != EfiLoaderData || live_copy)
        abort();
    live_copy = malloc(size);
    copy_size = size;
    *buffer = live_copy;
    return EFI_SUCCESS;
}

efi_status fuzz_free_pool(void *buffer)
{
    if (buffer != live_copy)
        abort();
    free(buffer);
    live_copy = nullptr;
    frees++;
    return EFI_SUCCESS;
}

EFI_BOOT_SERVICES fuzz_services;
EFI_SYSTEM_TABLE table;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_services.AllocatePool = fuzz_allocate_pool;
    fuzz_services.FreePool = fuzz_free_pool;
    table.BootServices = &fuzz_services;
    system_table = &table;
    stub_options = {7, 1, 0, 0, 0, 0, 0};
    efifb_request = {};
    frees = 0;

    // Lines of 1023 bytes or more come without a NUL, in a buffer that ends
    // at the 1023rd byte; shorter ones get their NUL.
    size_t len = size < 1023 ? size : 1023;
    size_t buf_size = size < 1023 ? size + 1 : 1023;
    char *line = static_cast<char *>(malloc(buf_size));
    memcpy(line, data, len);
    if (buf_size > len)
        line[len] = '\0';

    if (parse_cmdline_options(line) != EFI_SUCCESS)
        abort();

    if (memcmp(line, data, len) != 0 || (buf_size > len && line[len] != '\0'))
        abort();   // the line was changed
    if (frees != 1 || live_copy || copy_size != strnlen(line, len) + 1)
        abort();
    const stub_option_state &o = stub_options;
    if (o.log_threshold != 4 && o.log_threshold != 7 && o.log_threshold != 10)
        abort();
    const uint8_t bytes[] = {o.opt_nokaslr, o.opt_nosoftreserve, o.opt_noinitrd,
                             o.opt_nochunk, o.opt_novamap, o.opt_disable_pci_dma};
    for (uint8_t b : bytes)
        if (b > 1)
            abort();
    if (efifb_request.kind > efifb_list)
        abort();

    free(line);
    return 0;
}
