/*
 * The report's output: one line "TK key=value" at a time, on a PL011 once
 * the boot information or the machine type has named one, else through
 * semihosting SYS_WRITE0 (a line per call), and the exit through
 * semihosting SYS_EXIT_EXTENDED.
 */
#include "testkernel/tk.h"

namespace {

// Builds the report lines and ends the run. Text passes through raw_putc, which either waits for
// the UART and writes the byte or stores it in the line buffer, depending on whether uart_base is
// zero. flush_line hands the buffer to the host, so without a UART nothing appears until
// out_line_end, out_use_pl011 or tk_exit calls it.
constexpr uint32_t SYS_WRITE0 = 0x04;
constexpr uint32_t SYS_EXIT_EXTENDED = 0x20;
constexpr uint32_t ADP_STOPPED_APPLICATION_EXIT = 0x20026;

constexpr uint32_t PL011_DR = 0x00;
constexpr uint32_t PL011_FR = 0x18;
constexpr uint32_t PL011_FR_TXFF = 1 << 5;

uint32_t uart_base;

/* The line being built, for semihosting; long values are cut. */
char line[512];
uint32_t line_len;

void raw_putc(char c)
{
    if (uart_base) {
        volatile uint32_t* fr = (volatile uint32_t*)(uart_base + PL011_FR);
        volatile uint32_t* dr = (volatile uint32_t*)(uart_base + PL011_DR);
        while (*fr & PL011_FR_TXFF) {
        }
        *dr = (uint8_t)c;
        return;
    }
    // Stops at 510 characters, which leaves room for the zero that flush_line stores at line_len.
    if (line_len < sizeof line - 2)
        line[line_len++] = c;
}

void flush_line()
{
    if (uart_base || line_len == 0)
        return;
    line[line_len] = 0;
    tk_semihost(SYS_WRITE0, line);
    line_len = 0;
}

}  // namespace

void out_use_pl011(uint32_t base)
{
    // Must come before uart_base is set: afterwards flush_line returns at once and buffered text
    // would stay unsent.
    flush_line();
    uart_base = base;
}

void out_str(const char* s)
{
    while (*s)
        raw_putc(*s++);
}

void out_hex(uint32_t v)
{
    out_str("0x");
    for (int shift = 28; shift >= 0; shift -= 4)
        raw_putc("0123456789abcdef"[(v >> shift) & 0xf]);
}

void out_hex64(uint64_t v)
{
    out_hex((uint32_t)(v >> 32));
    // The low word goes without a second prefix: 0x100000002 prints as 0x0000000100000002.
    for (int shift = 28; shift >= 0; shift -= 4)
        raw_putc("0123456789abcdef"[((uint32_t)v >> shift) & 0xf]);
}

void out_line_begin(const char* key, const char* key2, const char* key3)
{
    out_str("TK ");
    out_str(key);
    out_str(key2);
    out_str(key3);
    raw_putc('=');
}

void out_line_end()
{
    if (uart_base)
        raw_putc('\r');
    raw_putc('\n');
    flush_line();
}

void out_kv_hex(const char* key, uint32_t v)
{
    out_line_begin(key);
    out_hex(v);
    out_line_end();
}

void out_kv_str(const char* key, const char* v)
{
    out_line_begin(key);
    out_str(v);
    out_line_end();
}

void out_quoted(const char* s, uint32_t max)
{
    raw_putc('"');
    // max counts input bytes, not printed ones; a zero byte ends the text earlier. A quote comes
    // out as \x22, so a bare one can only be a delimiter.
    for (uint32_t i = 0; i < max && s[i]; i++) {
        uint8_t c = (uint8_t)s[i];
        if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') {
            raw_putc((char)c);
        } else {
            raw_putc('\\');
            raw_putc('x');
            raw_putc("0123456789abcdef"[c >> 4]);
            raw_putc("0123456789abcdef"[c & 0xf]);
        }
    }
    raw_putc('"');
}

void tk_exit(uint32_t code)
{
    flush_line();
    static uint32_t block[2];
    block[0] = ADP_STOPPED_APPLICATION_EXIT;
    block[1] = code;
    tk_semihost(SYS_EXIT_EXTENDED, block);
    for (;;) {
    }
}
