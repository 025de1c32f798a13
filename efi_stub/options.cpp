// The kernel command-line options the stub obeys, and the text routines
// under them.  Nothing here prints: unknown keys, unused values and unknown
// list elements are ignored silently.

#include "efi_stub/options.h"

#include <string.h>

#include "efi_stub/char_class.h"
#include "efi_stub/efifb_options.h"
#include "efi_stub/state.h"

namespace {

// The longest command line the stub looks at, without its NUL.
constexpr size_t max_cmdline = 1023;

void apply_efi_list(const char *list)
{
    stub_options.opt_nochunk = option_list_contains(list, "nochunk");
    stub_options.opt_novamap = option_list_contains(list, "novamap");
    stub_options.opt_nosoftreserve = 0;
    // "no_disable_early_pci_dma" is a different element, so it does not
    // count as "disable_early_pci_dma"; when both are given, "no_" wins.
    if (option_list_contains(list, "disable_early_pci_dma"))
        stub_options.opt_disable_pci_dma = 1;
    if (option_list_contains(list, "no_disable_early_pci_dma"))
        stub_options.opt_disable_pci_dma = 0;
    if (option_list_contains(list, "debug"))
        stub_options.log_threshold = 10;
}

// Acts on one parameter; false when parsing must stop.
bool apply_param(const char *param, const char *value)
{
    if (strcmp(param, "--") == 0) {
        // A bare "--" hands the rest of the line to the kernel alone.
        return value != nullptr;
    }
    if (strcmp(param, "nokaslr") == 0)
        stub_options.opt_nokaslr = 1;
    else if (strcmp(param, "quiet") == 0)
        stub_options.log_threshold = 4;
    else if (strcmp(param, "noinitrd") == 0)
        stub_options.opt_noinitrd = 1;
    else if (strcmp(param, "efi") == 0) {
        if (value)
            apply_efi_list(value);
    } else if (strcmp(param, "video") == 0) {
        if (value && strncmp(value, "efifb:", 6) == 0)
            parse_efifb_options(value + 6);
    }
    return true;
}

unsigned digit_value(uint8_t c)
{
    if (c <= '9')
        return c - '0';
    return (c | 0x20) - 'a' + 10;
}

bool is_hex_prefix(const char *text)
{
    return text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
}

}  // namespace

extern "C" {

efi_status parse_cmdline_options(const char *line)
{
    if (!line)
        return EFI_SUCCESS;

    // The splitter writes NULs into the text, and the line goes to the
    // kernel whole later: parse a private copy.
    size_t n = strnlen(line, max_cmdline);
    char *copy;
    efi_status status = system_table->BootServices->AllocatePool(EfiLoaderData, n + 1,
                                                                 (void **)&copy);
    if (status != EFI_SUCCESS)
        return status;
    memcpy(copy, line, n);
    copy[n] = '\0';

    char *pos = skip_blanks(copy);
    while (*pos) {
        char *param, *value;
        pos = split_next_param(pos, &param, &value);
        if (!apply_param(param, value))
            break;
    }

    system_table->BootServices->FreePool(copy);
    return EFI_SUCCESS;
}

char *split_next_param(char *args, char **param_out, char **value_out)
{
    bool quoted = false;
    bool began_quoted = false;
    if (*args == '"') {
        args++;
        quoted = true;
        began_quoted = true;
    }

    // One pass: find the end of the parameter (a NUL, or a blank outside
    // quotes) and the first '=' past its first byte, which splits it.
    size_t split = 0;   // 0: none (an '=' at position 0 never splits)
    size_t n;
    for (n = 0; args[n]; n++) {
        if (!quoted && is_blank((uint8_t)args[n]))
            break;
        if (!split && n > 0 && args[n] == '=')
            split = n;
        else if (args[n] == '"')
            quoted = !quoted;
    }

    *param_out = args;
    *value_out = nullptr;
    if (split) {
        args[split] = '\0';
        char *value = args + split + 1;
        if (*value == '"') {
            value++;
            if (args[n - 1] == '"')
                args[n - 1] = '\0';
        }
        *value_out = value;
    }
    if (began_quoted && n > 0 && args[n - 1] == '"')
        args[n - 1] = '\0';

    char *next = args + n;
    if (*next) {
        *next = '\0';
        next++;
    }
    return skip_blanks(next);
}

int option_list_contains(const char *list, const char *word)
{
    size_t len = strlen(word);
    while (*list) {
        if (strncmp(list, word, len) == 0 && (list[len] == ',' || list[len] == '\0'))
            return 1;
        while (*list && *list != ',')
            list++;
        if (*list == ',')
            list++;
    }
    return 0;
}

char *skip_blanks(const char *text)
{
    while (is_blank((uint8_t)*text))
        text++;
    return const_cast<char *>(text);
}

uint64_t parse_unsigned(const char *text, const char **end_out, unsigned base)
{
    if (base == 0) {
        if (is_hex_prefix(text) && is_hex_digit((uint8_t)text[2])) {
            base = 16;
            text += 2;
        } else if (text[0] == '0') {
            base = 8;
        } else {
            base = 10;
        }
    } else if (base == 16 && is_hex_prefix(text)) {
        text += 2;
    }

    uint64_t value = 0;
    for (;; text++) {
        uint8_t c = (uint8_t)*text;
        if (!is_hex_digit(c) || digit_value(c) >= base)
            break;
        value = value * base + digit_value(c);
    }
    if (end_out)
        *end_out = text;
    return value;
}

int32_t parse_signed(const char *text, const char **end_out, unsigned base)
{
    if (*text == '-')
        return (int32_t)(uint32_t)-parse_unsigned(text + 1, end_out, base);
    return (int32_t)(uint32_t)parse_unsigned(text, end_out, base);
}

int parse_int_item(const char **position_ptr, int32_t *value_out)
{
    const char *pos = *position_ptr;
    if (!pos || !*pos)
        return 0;

    const char *digits = pos + (*pos == '-');
    const char *end;
    int32_t value = parse_signed(pos, &end, 0);
    if (value_out)
        *value_out = value;
    if (end == digits)
        return 0;

    if (*end == ',') {
        *position_ptr = end + 1;
        return 2;
    }
    *position_ptr = end;
    return *end == '-' ? 3 : 1;
}

const char *parse_int_list(const char *text, int32_t count, int32_t *values)
{
    // count 0 only counts, so nothing limits the number read; a negative
    // count leaves no room at all.
    int32_t room = count > 0 ? count - 1 : count == 0 ? INT32_MAX : 0;
    int32_t read = 0;
    const char *pos = text;

    while (read < room) {
        int32_t first;
        int item = parse_int_item(&pos, &first);
        if (item == 0)
            break;
        if (item != 3) {
            if (count > 0)
                values[1 + read] = first;
            read++;
            if (item == 1)
                break;
            continue;
        }

        // A range: pos is on its '-'.
        const char *after_dash = pos + 1;
        int32_t last;
        int end_item = parse_int_item(&after_dash, &last);
        if (end_item == 0 || last < first)
            break;
        pos = after_dash;
        int64_t span = (int64_t)last - first + 1;
        if (span > room - read)
            span = room - read;
        if (count > 0)
            for (int64_t i = 0; i < span; i++)
                values[1 + read + i] = (int32_t)(first + i);
        read += (int32_t)span;
        if (end_item != 2)
            break;
    }
    values[0] = read;
    return pos;
}

uint64_t parse_size_suffix(const char *text, const char **end_out)
{
    const char *end;
    uint64_t value = parse_unsigned(text, &end, 0);

    static const char suffixes[] = "KMGTPE";
    uint8_t upper = (uint8_t)*end & ~0x20u;
    for (unsigned i = 0; i < sizeof suffixes - 1; i++) {
        if (upper == (uint8_t)suffixes[i]) {
            // Constant shifts: a shift by a variable count would need a
            // libgcc helper on the target.
            for (unsigned k = 0; k <= i; k++)
                value <<= 10;
            end++;
            break;
        }
    }
    if (end_out)
        *end_out = end;
    return value;
}

}
