// The kernel command line from the load options.

#include "efi_stub/cmdline.h"

#include "efi_stub/char_class.h"
#include "efi_stub/console.h"
#include "efi_stub/format.h"
#include "efi_stub/state.h"

namespace {

bool is_high_surrogate(uint32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool is_low_surrogate(uint32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// The UTF-8 bytes of the line the units make, as the formatter will write
// them: it ends at a NUL or LF and before a high surrogate that is the last
// unit; at 1024 bytes it falls back to the last unquoted blank seen.
uint32_t count_line_bytes(const efi_char16 *units, uint32_t n)
{
    uint32_t count = 0, cut = 0;
    bool quoted = false;
    for (uint32_t i = 0; i < n; i++) {
        uint32_t u = units[i];
        if (u <= 0x7F) {
            if (u == 0 || u == '\n')
                break;
            if (u == '"')
                quoted = !quoted;
            else if (!quoted && is_blank((uint8_t)u))
                cut = count;
            count += 1;
        } else if (u <= 0x7FF) {
            count += 2;
        } else if (is_high_surrogate(u)) {
            if (i + 1 == n)
                break;
            if (is_low_surrogate(units[i + 1])) {
                count += 4;
                i++;
            } else {
                count += 3;
            }
        } else {
            count += 3;
        }
        if (count > cmdline_max_bytes) {
            stub_error("Command line is too long: truncated to %d bytes\n", (int)cut);
            return cut;
        }
    }
    return count;
}

}  // namespace

extern "C" {

char *load_options_to_cmdline(const EFI_LOADED_IMAGE_PROTOCOL *image, uint32_t *size_out)
{
    const efi_char16 *options = static_cast<const efi_char16 *>(image->LoadOptions);
    uint32_t units = image->LoadOptionsSize / 2;
    uint32_t count = options && units ? count_line_bytes(options, units) : 0;

    void *buf;
    if (system_table->BootServices->AllocatePool(EfiLoaderData, count + 1, &buf) != EFI_SUCCESS)
        return nullptr;
    // The precision is a budget of UTF-8 bytes that cuts only between whole
    // characters, so the conversion stops where the count stopped.  (A
    // lone high surrogate counted last does not fit its 3 bytes exactly into
    // the budget: the line then ends 3 bytes early.)
    char *line = static_cast<char *>(buf);
    stub_snprintf(line, count + 1, "%.*ls", (int)count, options);
    *size_out = count + 1;
    return line;
}

void load_options_hook(const efi_char16 **, uint32_t *)
{
}

}
