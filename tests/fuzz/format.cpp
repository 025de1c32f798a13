// Fuzzes the formatter through a constrained format language: each input
// builds a directive (flags, width, precision, qualifier, conversion)
// between literal text, with an argument of the type the directive reads,
// or "%.*ls" over arbitrary UTF-16.  Every call is checked at several
// buffer sizes: the same result whatever the size, nothing written past
// size, always NUL-terminated, the stored text a prefix of the full text,
// and never a partial UTF-8 character.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "efi_stub/efi/efi.h"
#include "efi_stub/format.h"
#include "support/utf8_check.h"

namespace {

// Reads past the end give zeros and move nothing, so a directive can be built from input of any
// length, even when it runs out halfway.
struct input {
    const uint8_t *p;
    size_t n;
    uint8_t byte() { return n ? (n--, *p++) : 0; }
    // The first byte read becomes the highest: 01 02 03 04 gives 0x01020304, and a lone 01 gives
    // 0x01000000.
    uint32_t u32()
    {
        uint32_t v = 0;
        for (int i = 0; i < 4; i++)
            v = (v << 8) | byte();
        return v;
    }
};

enum arg_kind { arg_int, arg_ll, arg_ptr, arg_str, arg_wstr };

// One format string with its argument. kind names the member that run passes, and w and p are
// passed only when star_w or star_p put a '*' in fmt; the varargs call relies on these agreeing.
struct directive {
    std::string fmt;
    bool star_w = false, star_p = false;
    int w = 0, p = 0;
    arg_kind kind = arg_int;
    int i = 0;
    long long ll = 0;
    std::string str;
    bool null_str = false;
    std::vector<efi_char16> wstr;
    bool bare_ls = false;   // "%.*ls" between literals, nothing else
};

[[noreturn]] void fail(const directive &d, const char *why)
{
    std::fprintf(stderr, "format \"%s\": %s\n", d.fmt.c_str(), why);
    std::abort();
}

// The arguments follow the order in which a directive reads them: width, then precision, then the
// value.
template <class T>
int with_stars(const directive &d, char *b, size_t n, T v)
{
    const char *f = d.fmt.c_str();
    if (d.star_w && d.star_p)
        return stub_snprintf(b, n, f, d.w, d.p, v);
    if (d.star_w)
        return stub_snprintf(b, n, f, d.w, v);
    if (d.star_p)
        return stub_snprintf(b, n, f, d.p, v);
    return stub_snprintf(b, n, f, v);
}

int run(const directive &d, char *b, size_t n)
{
    switch (d.kind) {
    case arg_ll: return with_stars(d, b, n, d.ll);
    // Going through uint32_t keeps a negative i from being sign-extended: -1 becomes the pointer
    // 0xFFFFFFFF, also where pointers are 64 bits wide.
    case arg_ptr: return with_stars(d, b, n, (void *)(uintptr_t)(uint32_t)d.i);
    case arg_str: return with_stars(d, b, n, d.null_str ? nullptr : d.str.c_str());
    case arg_wstr: return with_stars(d, b, n, d.null_str ? nullptr : d.wstr.data());
    default: return with_stars(d, b, n, d.i);
    }
}

// Zero to five lowercase letters, so a literal never brings in a '%' of its own.
std::string literal(input &in)
{
    std::string s;
    for (int n = in.byte() % 6; n > 0; n--)
        s += (char)('a' + in.byte() % 26);
    return s;
}

std::vector<efi_char16> utf16(input &in)
{
    std::vector<efi_char16> w;
    for (int n = in.byte() % 24; n > 0; n--) {
        // Mostly the interesting ranges: ASCII, 2- and 3-byte, surrogates.
        static const uint16_t bases[] = {0x0041, 0x00E0, 0x07F0, 0x20A0, 0xD800, 0xDBF0, 0xDC00, 0xFFF0};
        uint8_t b = in.byte();
        // With the top bit set, the low three bits pick a base: 84 05 gives 0xD805, a surrogate
        // that may well stay unpaired. Otherwise the two bytes form the unit, low byte first.
        uint16_t u = b & 0x80 ? (uint16_t)(bases[b & 7] + in.byte() % 16) : (uint16_t)(b | (in.byte() << 8));
        // A zero unit would end the string early, so it is replaced; the only terminator is the
        // one pushed after the loop.
        w.push_back(u ? u : 'z');
    }
    w.push_back(0);
    return w;
}

directive build(input &in)
{
    directive d;
    d.fmt = literal(in) + "%";
    if (in.byte() % 8 == 0) {   // "%.*ls" over arbitrary UTF-16
        d.fmt += ".*ls";
        d.star_p = true;
        d.p = in.byte() % 48;
        d.kind = arg_wstr;
        d.wstr = utf16(in);
        d.bare_ls = true;
        d.fmt += literal(in);
        return d;
    }
    uint8_t flags = in.byte();
    // One bit for each flag, in the order of the string: 0x11 gives "-0".
    for (int i = 0; i < 5; i++)
        if (flags & (1 << i))
            d.fmt += "-+ #0"[i];
    switch (in.byte() % 3) {
    case 1: d.fmt += std::to_string(in.byte() % 40); break;
    // A width passed through '*' can be negative, from -39 to 39, which digits in the format
    // cannot express. The precision below does the same.
    case 2: d.fmt += '*'; d.star_w = true; d.w = (int8_t)in.byte() % 40; break;
    }
    switch (in.byte() % 4) {
    case 1: d.fmt += '.'; break;
    case 2: d.fmt += '.' + std::to_string(in.byte() % 40); break;
    case 3: d.fmt += ".*"; d.star_p = true; d.p = (int8_t)in.byte() % 40; break;
    }
    static const char *const quals[] = {"", "h", "hh", "l", "ll"};
    const char *q = quals[in.byte() % 5];
    d.fmt += q;
    // The qualifier is drawn independently of the conversion, so the conversion is tested first
    // below and "ll" widens the argument of integer conversions only.
    bool ll = std::strcmp(q, "ll") == 0, l = std::strcmp(q, "l") == 0;
    char conv = "diuoxXpcsy"[in.byte() % 10];
    d.fmt += conv;
    d.i = (int)in.u32();
    if (conv == 'p') {
        d.kind = arg_ptr;
    } else if (conv == 'c') {
        if (!l)
            d.i = (int)(0x20 + (uint32_t)d.i % 0x5F);   // ASCII, so that the output is UTF-8
    } else if (conv == 's') {
        d.null_str = in.byte() % 8 == 0;
        if (l) {
            d.kind = arg_wstr;
            d.wstr = utf16(in);
        } else {
            d.kind = arg_str;
            d.str = literal(in);
        }
    } else if (ll) {
        d.kind = arg_ll;
        d.ll = (long long)(((uint64_t)(uint32_t)d.i << 32) | in.u32());
    }
    d.fmt += literal(in);
    return d;
}

void check(const directive &d, uint8_t size_hint)
{
    // The call without a buffer sets the reference length that each later call must return.
    int full = run(d, nullptr, 0);
    if (full < 0 || full > 4096)
        fail(d, "implausible length");
    // The nonzero fill makes a missing NUL visible.
    std::vector<char> whole(full + 1, 0x5A);
    if (run(d, whole.data(), full + 1) != full || whole[full] != 0)
        fail(d, "a different length with a buffer, or no NUL");
    size_t whole_len = strnlen(whole.data(), full + 1);
    if (!whole_utf8_characters(whole.data(), whole_len))
        fail(d, "not UTF-8");
    if (d.bare_ls) {
        // The precision bounds the converted bytes.
        size_t lit = d.fmt.size() - 5;
        if ((size_t)full > lit + (size_t)d.p)
            fail(d, "more bytes than the precision");
    }
    // For a full length of 10 these are 1, 2, 3, 5, 10, 12 and something from 1 to 13; 10 is one
    // short of holding the NUL. Short outputs make some of them zero, and those are skipped.
    const size_t sizes[] = {1, 2, 3, (size_t)full / 2, (size_t)full, (size_t)full + 2,
                            (size_t)size_hint % (full + 3) + 1};
    for (size_t size : sizes) {
        if (size == 0)
            continue;
        // Eight filled bytes beyond size show a write past the end that still lands inside the
        // vector.
        std::vector<char> buf(size + 8, 0x5A);
        if (run(d, buf.data(), size) != full)
            fail(d, "the length depends on the size");
        for (size_t i = size; i < buf.size(); i++)
            if (buf[i] != 0x5A)
                fail(d, "written past size");
        size_t len = strnlen(buf.data(), size);
        if (len >= size)
            fail(d, "not NUL-terminated");
        if (std::memcmp(buf.data(), whole.data(), len) != 0)
            fail(d, "stored text is not a prefix of the whole");
        if (!whole_utf8_characters(buf.data(), len))
            fail(d, "a partial UTF-8 character stored");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    input in = {data, size};
    // Each round consumes at least one byte while any remain, and the cap of 32 bounds the work
    // for long inputs.
    for (int directives = 0; in.n > 0 && directives < 32; directives++)
        check(build(in), in.byte());
    return 0;
}
