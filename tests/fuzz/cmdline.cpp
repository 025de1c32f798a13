// Fuzzes load_options_to_cmdline with arbitrary UTF-16 load options of any
// byte size (odd ones included) in a buffer of exactly that size, so that
// a read past the options is caught.  The line must come back NUL-
// terminated within the reported size, which lies between 1 and 1024 and
// is the pool block's size, as valid UTF-8 without a line feed; and the
// too-long message appears exactly when the text was cut.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "efi_stub/cmdline.h"
#include "support/fake_firmware.h"
#include "support/utf8_check.h"

namespace {

[[noreturn]] void fail(const char *why)
{
    std::fprintf(stderr, "load_options_to_cmdline: %s\n", why);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > 8192)
        return 0;
    // The first byte picks how the options are given; the rest are the
    // options' bytes.  Short texts are stretched by repetition so that the
    // 1024-byte limit is reached often.
    uint8_t mode = data[0];
    std::vector<uint8_t> bytes(data + 1, data + size);
    if ((mode & 3) == 1 && !bytes.empty())
        while (bytes.size() < 2100)
            bytes.insert(bytes.end(), data + 1, data + size);
    bool null_options = (mode & 0x1C) == 0x1C;

    fake_firmware &fw = fake_firmware_start();
    uint8_t *options = bytes.empty() ? nullptr : static_cast<uint8_t *>(std::malloc(bytes.size()));
    if (options)
        std::memcpy(options, bytes.data(), bytes.size());
    EFI_LOADED_IMAGE_PROTOCOL image = {};
    image.LoadOptions = null_options ? nullptr : options;
    image.LoadOptionsSize = (uint32_t)bytes.size();

    uint32_t line_size = 0;
    char *line = load_options_to_cmdline(&image, &line_size);
    if (!line)
        fail("no line without a pool failure");
    if (line_size < 1 || line_size > 1024)
        fail("size out of range");
    if (fw.pool.size() != 1 || fw.pool.begin()->second.size != line_size)
        fail("the buffer is not one pool block of the reported size");
    size_t len = strnlen(line, line_size);
    if (len >= line_size)
        fail("not NUL-terminated within the size");
    if (len != line_size - 1 && len != line_size - 4)
        fail("the line is neither the counted size nor 3 bytes short of it");
    if (!whole_utf8_characters(line, len) || std::memchr(line, '\n', len))
        fail("not UTF-8, or a line feed kept");
    bool cut = fw.console_text().find("Command line is too long: truncated to ") != std::string::npos;
    if (cut != (fw.output_calls.size() > 0))
        fail("unexpected output");
    if (!cut) {
        // Uncut: the line is the text up to its NUL or LF (lone surrogates as
        // U+FFFD, a final lone high surrogate dropped), so it is no longer
        // than 3 bytes per unit.
        if (len > 3 * (bytes.size() / 2))
            fail("longer than the text can give");
    }
    fw.bs.FreePool(line);
    std::free(options);
    if (!fw.faults.empty())
        fail(fw.faults[0].c_str());
    fake_firmware_stop();
    return 0;
}
