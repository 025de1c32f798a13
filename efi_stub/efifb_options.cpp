// The graphics items after "efifb:":
//     mode=N           a mode by number (N in any base)
//     WxH[-rgb|-bgr|-D] a resolution, optionally with pixel order or depth
//     auto             the largest mode
//     list             list the modes and wait for a key
// An item is accepted only when it ends at a ',' or at the end of the text.

#include "efi_stub/efifb_options.h"

#include <string.h>

#include "efi_stub/char_class.h"
#include "efi_stub/options.h"
#include "efi_stub/state.h"

namespace {

bool is_decimal(char c) { return (char_class_table[(uint8_t)c] & cc_digit) != 0; }
bool ends_item(const char *p) { return *p == ',' || *p == '\0'; }

// The position after an accepted item ending at end.
const char *after_item(const char *end) { return *end == ',' ? end + 1 : end; }

bool try_mode(const char *item, const char **end)
{
    if (!has_prefix(item, "mode="))
        return false;
    uint64_t n = parse_unsigned(item + 5, end, 0);
    if (!ends_item(*end))
        return false;
    efifb_request.kind = efifb_mode_number;
    efifb_request.mode = (uint32_t)n;
    return true;
}

bool try_resolution(const char *item, const char **end)
{
    if (!is_decimal(*item))
        return false;
    const char *p;
    uint64_t w = parse_unsigned(item, &p, 10);
    if (p[0] != 'x' || !is_decimal(p[1]))
        return false;
    uint64_t h = parse_unsigned(p + 1, &p, 10);

    int32_t format = -1;
    uint8_t depth = 0;
    if (*p == '-') {
        p++;
        if (has_prefix(p, "rgb")) {
            format = 0;   // PixelRedGreenBlueReserved8BitPerColor
            p += 3;
        } else if (has_prefix(p, "bgr")) {
            format = 1;   // PixelBlueGreenRedReserved8BitPerColor
            p += 3;
        } else if (is_decimal(*p)) {
            depth = (uint8_t)parse_unsigned(p, &p, 10);
        } else {
            return false;
        }
    }
    if (!ends_item(p))
        return false;

    efifb_request.kind = efifb_resolution;
    efifb_request.width = (uint32_t)w;
    efifb_request.height = (uint32_t)h;
    efifb_request.format = format;
    efifb_request.depth = depth;
    *end = p;
    return true;
}

bool try_word(const char *item, const char *word, efifb_kind kind, const char **end)
{
    size_t len = strlen(word);
    if (!has_prefix(item, word) || !ends_item(item + len))
        return false;
    efifb_request.kind = kind;
    *end = item + len;
    return true;
}

}  // namespace

extern "C" {

void parse_efifb_options(const char *text)
{
    const char *p = text;
    while (*p) {
        const char *end;
        if (try_mode(p, &end) || try_resolution(p, &end) ||
            try_word(p, "auto", efifb_auto, &end) || try_word(p, "list", efifb_list, &end)) {
            p = after_item(end);
            continue;
        }
        // Malformed: skip to the next item.
        while (*p && *p != ',')
            p++;
        if (*p == ',')
            p++;
    }
}

int has_prefix(const char *s, const char *prefix)
{
    return strncmp(s, prefix, strlen(prefix)) == 0;
}

}
