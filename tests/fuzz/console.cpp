// Fuzzes console_puts with arbitrary bytes against the fake console.  What
// reaches the firmware must be well-formed chunks (1 to 127 units, no 0
// inside, all but the last at least 126 units), every LF after an added
// CR, surrogates only in pairs, and it must give back the input exactly:
// each unit re-encodes to the UTF-8 sequence it came from, or is the
// Latin-1 value of a byte that was not valid UTF-8.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "efi_stub/console.h"
#include "support/fake_firmware.h"

namespace {

[[noreturn]] void fail(const char *why)
{
    std::fprintf(stderr, "console_puts: %s\n", why);
    std::abort();
}

std::string utf8(uint32_t cp)
{
    std::string s;
    if (cp < 0x80) {
        s += (char)cp;
    } else if (cp < 0x800) {
        s += (char)(0xC0 | (cp >> 6));
        s += (char)(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        s += (char)(0xE0 | (cp >> 12));
        s += (char)(0x80 | ((cp >> 6) & 0x3F));
        s += (char)(0x80 | (cp & 0x3F));
    } else {
        s += (char)(0xF0 | (cp >> 18));
        s += (char)(0x80 | ((cp >> 12) & 0x3F));
        s += (char)(0x80 | ((cp >> 6) & 0x3F));
        s += (char)(0x80 | (cp & 0x3F));
    }
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string text(reinterpret_cast<const char *>(data), size);
    text = text.c_str();   // up to the first NUL

    fake_firmware &fw = fake_firmware_start();
    console_puts(text.c_str());

    for (size_t i = 0; i < fw.output_calls.size(); i++) {
        const std::u16string &c = fw.output_calls[i];
        if (c.empty() || c.size() > 127)
            fail("a chunk of 0 or more than 127 units");
        if (i + 1 < fw.output_calls.size() && c.size() < 126)
            fail("a chunk other than the last under 126 units");
        if (c.find(u'\0') != std::u16string::npos)
            fail("a 0 unit inside a chunk");
    }
    if (text.empty() != fw.output_calls.empty())
        fail("output without text, or text without output");

    const std::u16string &u = fw.console;
    size_t in = 0;
    for (size_t k = 0; k < u.size(); k++) {
        uint32_t cp = u[k];
        if (cp == '\r' && k + 1 < u.size() && u[k + 1] == '\n' && text[in] == '\n') {
            continue;   // the CR put before a line feed
        }
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (k + 1 >= u.size() || u[k + 1] < 0xDC00 || u[k + 1] > 0xDFFF)
                fail("a high surrogate without its low one");
            cp = 0x10000 + ((cp - 0xD800) << 10) + (u[++k] - 0xDC00);
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            fail("a lone low surrogate");
        }
        std::string seq = utf8(cp);
        if (cp >= 0x80 && text.compare(in, seq.size(), seq) == 0) {
            in += seq.size();   // a valid sequence
        } else if (cp <= 0xFF && in < text.size() && (uint8_t)text[in] == cp) {
            in += 1;            // a byte shown as itself
        } else {
            fail("a unit that is not what the input held");
        }
    }
    if (in != text.size())
        fail("input left over");
    if (!fw.faults.empty())
        fail(fw.faults[0].c_str());
    fake_firmware_stop();
    return 0;
}
