// Console output, message levels and the key wait.

#include "efi_stub/console.h"

#include "efi_stub/format.h"
#include "efi_stub/state.h"

namespace {

constexpr int default_level = -1;
constexpr uint32_t message_size = 256;

// Decodes the UTF-8 sequence that b leads (n = its count of leading one
// bits, 2 to 4).  The scan stops at the first byte that is not a
// continuation, so it never passes the text's NUL.  Returns the code point,
// or -1 when the sequence is incomplete, overlong, a surrogate or above
// U+10FFFF.
int32_t decode_sequence(const uint8_t *s, int n)
{
    uint32_t cp = s[0] & (0xFFu >> n);
    for (int i = 1; i < n; i++) {
        if ((s[i] & 0xC0) != 0x80)
            return -1;
        cp = (cp << 6) | (s[i] & 0x3F);
    }
    static const uint32_t shortest[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < shortest[n] || cp >= 0x110000 || (cp >= 0xD800 && cp <= 0xDFFF))
        return -1;
    return (int32_t)cp;
}

int leading_ones(uint8_t b)
{
    int n = 0;
    while (n < 8 && (b & (0x80 >> n)))
        n++;
    return n;
}

}  // namespace

extern "C" {

efi_status console_write_utf16(const efi_char16 *text)
{
    EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *out = system_table->ConOut;
    // No console, or none that may still be called once the exit from
    // boot services has been tried: the text is lost.
    if (!out || exit_boot_services_tried)
        return EFI_UNSUPPORTED;
    return out->OutputString(out, text);
}

void console_puts(const char *text)
{
    efi_char16 chunk[128];   // at most 127 units and the 0
    uint32_t n = 0;
    const uint8_t *s = reinterpret_cast<const uint8_t *>(text);

    while (*s) {
        uint8_t b = *s;
        int ones = leading_ones(b);
        int32_t cp = ones >= 2 && ones <= 4 ? decode_sequence(s, ones) : -1;
        if (b == '\n') {
            chunk[n++] = '\r';
            chunk[n++] = '\n';
            s++;
        } else if (cp < 0) {
            chunk[n++] = b;   // ASCII, or shown as its Latin-1 character
            s++;
        } else if (cp < 0x10000) {
            chunk[n++] = (efi_char16)cp;
            s += ones;
        } else {
            chunk[n++] = (efi_char16)(0xD800 + ((cp - 0x10000) >> 10));
            chunk[n++] = (efi_char16)(0xDC00 + (cp & 0x3FF));
            s += ones;
        }
        // A character adds at most two units, so a chunk holds at most 127.
        if (n > 125 || *s == 0) {
            chunk[n] = 0;
            console_write_utf16(chunk);
            n = 0;
        }
    }
}

int stub_printk(const char *fmt, ...)
{
    int level = default_level;
    bool marked = false;
    if (fmt[0] == '\x01') {
        if (fmt[1] >= '0' && fmt[1] <= '7') {
            level = fmt[1] - '0';
            marked = true;
            fmt += 2;
        } else if (fmt[1] == 'c') {
            fmt += 2;
        }
    }
    if (level >= stub_options.log_threshold)
        return 0;

    if (marked)
        console_puts("EFI stub: ");
    char buf[message_size];
    va_list ap;
    va_start(ap, fmt);
    int len = stub_vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    console_puts(buf);
    if ((uint32_t)len >= message_size) {
        console_puts("[Message truncated]\n");
        return -1;
    }
    return len;
}

efi_status wait_key_or_timeout(uint32_t usec, EFI_INPUT_KEY *key)
{
    EFI_SIMPLE_TEXT_INPUT_PROTOCOL *in = system_table->ConIn;
    EFI_BOOT_SERVICES *bs = system_table->BootServices;
    if (!in)
        return EFI_UNSUPPORTED;

    efi_event timer;
    efi_status status = bs->CreateEvent(EVT_TIMER, 0, nullptr, nullptr, &timer);
    if (status != EFI_SUCCESS)
        return status;
    // The trigger time counts 100 ns units.
    status = bs->SetTimer(timer, TimerRelative, (uint64_t)usec * 10);
    if (status != EFI_SUCCESS) {
        bs->CloseEvent(timer);
        return status;
    }

    efi_event events[2] = {in->WaitForKey, timer};
    efi_uintn index;
    status = bs->WaitForEvent(2, events, &index);
    if (status == EFI_SUCCESS)
        status = index == 0 ? in->ReadKeyStroke(in, key) : EFI_TIMEOUT;
    bs->CloseEvent(timer);
    return status;
}

}
