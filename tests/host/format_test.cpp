// The stub's formatter: a table of edge cases with the exact bytes stored,
// the exact decimal helpers, and integer conversions against the host's
// snprintf where the two agree.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "efi_stub/efi/efi.h"
#include "efi_stub/format.h"

namespace {

// No row expects this value as output. It appears in expected bytes only where a position inside
// the buffer must stay untouched.
constexpr char fill = 0x5A;   // what the buffer holds before the call

// One call: buffer size, the exact bytes expected at the start of the
// buffer (every byte after them must still hold the fill), the result.
struct format_case {
    // Source text of the call's arguments, used to name the row when a check fails.
    const char *call;
    // Takes the buffer and its size; the format and its arguments are already fixed inside, so
    // rows with different argument types share one table.
    int (*run)(char *, size_t);
    // The size passed to the formatter, which may be smaller than the real buffer but must not
    // exceed it.
    size_t size;
    // Held with its length because NULs can occur before the end: "%c" of 0 stores two NULs and
    // returns 1.
    std::string stored;
    // The full output length without the terminator, even when the buffer cuts it: "abcdef" with
    // size 4 stores "abc" and returns 6.
    int ret;
};

// The stored bytes of a literal, its terminating NUL included.
#define STORED(lit) std::string(lit, sizeof(lit))
// Fills two members of a row, the text and the function. The lambda captures nothing so that it
// converts to a plain function pointer, hence arguments must be literals or namespace-scope
// objects like those below.
#define FMT(...) #__VA_ARGS__, [](char *b, size_t n) { return stub_snprintf(b, n, __VA_ARGS__); }

// A high surrogate before a letter, a low one on its own, and a high one cut off by the
// terminator. Three replacements of 3 bytes plus two letters make the 11 bytes expected.
const efi_char16 w_mixed[] = {0xD800, 'A', 0xDC00, 'B', 0xD83D, 0};
// A valid pair, 4 bytes in UTF-8. A precision of 3 must therefore yield nothing rather than part
// of the character.
const efi_char16 w_pair[] = {0xD83D, 0xDE00, 0};
const efi_char16 w_high_a[] = {0xD800, 'A', 0};
// One byte, then a two-byte character: a precision of 2 leaves one byte after 'h', too few for the
// second character, so only 'h' comes out.
const efi_char16 w_h_eacute[] = {'h', 0xE9, 0};
const efi_char16 w_euro[] = {0x20AC, 0};
const efi_char16 w_ab_euro_c[] = {'a', 'b', 0x20AC, 'c', 0};
const efi_char16 w_a_pair[] = {'a', 0xD83D, 0xDE00, 0};
const efi_char16 w_eacute[] = {0xE9, 0};
// Typed null pointers, so the variadic call gets a pointer of the kind that the conversion reads.
const efi_char16 *const w_null = nullptr;
const char *const s_null = nullptr;

// Narrowing happens before printing: "%hu" of 0x12345 keeps 0x2345, which is 9029, and "%hhd" of
// 0x180 keeps 0x80, which is -128. A precision switches off zero padding, so "%05.3d" of 7 gives
// two spaces and 007, but a negative '*' precision counts as none and the zeros return. Where a
// second conversion follows, as in "%llp|%d", it also shows that the first took the right amount
// from the argument list.
const format_case cases[] = {
    // Integers, flags, width and precision.
    {FMT("%5d|%-5d|%05d|%+d|% d", 42, 42, -42, 42, 42), 64, STORED("   42|42   |-0042|+42| 42"), 25},
    {FMT("% +d", 1), 64, STORED("+1"), 2},
    {FMT("%+u|% u|%#u|%#d", 5, 5, 5, 5), 64, STORED("5|5|5|5"), 7},
    {FMT("%-+5d|", 3), 64, STORED("+3   |"), 6},
    {FMT("%.0d", 0), 64, STORED(""), 0},
    {FMT("%5.0d", 0), 64, STORED("     "), 5},
    {FMT("%05.0d", 0), 64, STORED("     "), 5},
    {FMT("%05.3d", 7), 64, STORED("  007"), 5},
    {FMT("%#x", 0), 64, STORED("0x0"), 3},
    {FMT("%#.0x", 0), 64, STORED(""), 0},
    {FMT("%#08x", 31), 64, STORED("0x00001f"), 8},
    {FMT("%#X", 2748), 64, STORED("0XABC"), 5},
    {FMT("%#o", 8), 64, STORED("010"), 3},
    {FMT("%#.3o", 8), 64, STORED("010"), 3},
    {FMT("%#o", 0), 64, STORED("0"), 1},
    {FMT("%#.0o", 0), 64, STORED("0"), 1},
    {FMT("%p", (void *)0x1234), 64, STORED("00001234"), 8},
    {FMT("%#p", (void *)0x1234), 64, STORED("0x00001234"), 10},
    {FMT("%010p", (void *)0xab), 64, STORED("00000000ab"), 10},
    {FMT("%.4p", (void *)0x12345), 64, STORED("12345"), 5},
    {FMT("%llp|%d", (void *)0xffffffff, 7), 64, STORED("ffffffff|7"), 10},
    {FMT("%lld", (long long)INT64_MIN), 64, STORED("-9223372036854775808"), 20},
    {FMT("%llu", (unsigned long long)UINT64_MAX), 64, STORED("18446744073709551615"), 20},
    {FMT("%#llo", (unsigned long long)UINT64_MAX), 64, STORED("01777777777777777777777"), 23},
    {FMT("%llx|%d", 0x123456789abcdef0ull, 9), 64, STORED("123456789abcdef0|9"), 18},
    {FMT("%hd", 0xFFFF), 64, STORED("-1"), 2},
    {FMT("%hhd", 0x180), 64, STORED("-128"), 4},
    {FMT("%.0hhu", 0), 64, STORED(""), 0},
    {FMT("%.0hhu", 0x105), 64, STORED("5"), 1},
    {FMT("%hu|%lu", 0x12345, 0xFFFFFFFFu), 64, STORED("9029|4294967295"), 15},
    {FMT("%*d|", -5, 3), 64, STORED("3    |"), 6},
    {FMT("%05.*d", -1, 7), 64, STORED("00007"), 5},
    {FMT("%-05d|", 7), 64, STORED("7    |"), 6},

    // Byte strings and NULL.
    {FMT("%s", s_null), 64, STORED("(null)"), 6},
    {FMT("%.6s", s_null), 64, STORED("(null)"), 6},
    {FMT("%.7s", s_null), 64, STORED("(null)"), 6},
    {FMT("%ls", w_null), 64, STORED("(null)"), 6},
    {FMT("%.5s", s_null), 64, STORED(""), 0},
    {FMT("%.0s", s_null), 64, STORED(""), 0},
    {FMT("%.3ls", w_null), 64, STORED(""), 0},
    {FMT("%10s", s_null), 64, STORED("    (null)"), 10},
    {FMT("%-4s|%04s|%.2s", "ab", "cd", "xyz"), 64, STORED("ab  |  cd|xy"), 12},
    {FMT("%hs|%lls", "ab", "cd"), 64, STORED("ab|cd"), 5},
    {FMT("%s", "\xC3\xA9\xFF"), 64, STORED("\xC3\xA9\xFF"), 3},

    // Characters.
    {FMT("%c", 0x142), 64, STORED("B"), 1},
    {FMT("%c", 0), 64, STORED("\0"), 1},
    {FMT("%lc", 0), 64, STORED(""), 0},
    {FMT("%lc", 0xD800), 64, STORED("\xEF\xBF\xBD"), 3},
    {FMT("%lc", 0x100E9), 64, STORED("\xC3\xA9"), 2},
    {FMT("%05c", 65), 64, STORED("    A"), 5},
    {FMT("%-3c|%.0c", 'x', 'y'), 64, STORED("x  |y"), 5},

    // UTF-16 strings: lone surrogates, the byte budget, the width in bytes.
    {FMT("%ls", w_mixed), 64, STORED("\xEF\xBF\xBD" "A" "\xEF\xBF\xBD" "B" "\xEF\xBF\xBD"), 11},
    {FMT("%.3ls", w_pair), 64, STORED(""), 0},
    {FMT("%.4ls", w_pair), 64, STORED("\xF0\x9F\x98\x80"), 4},
    {FMT("%.3ls", w_high_a), 64, STORED(""), 0},
    {FMT("%.4ls", w_high_a), 64, STORED("\xEF\xBF\xBD" "A"), 4},
    {FMT("%.2ls", w_h_eacute), 64, STORED("h"), 1},
    {FMT("%6ls", w_euro), 64, STORED("   \xE2\x82\xAC"), 6},
    {FMT("%-4ls|", w_eacute), 64, STORED("\xC3\xA9  |"), 5},

    // The buffer size: counted in full, stored up to size - 1, and a
    // multi-byte character stored whole or replaced by one 0.
    {FMT("abcdef"), 4, STORED("abc"), 6},
    {FMT("abcdef"), 1, STORED(""), 6},
    {FMT("abcdef"), 0, "", 6},
    {FMT("%d", 12345), 3, STORED("12"), 5},
    {FMT("%ls", w_ab_euro_c), 5, STORED("ab\0\x5A"), 6},
    {FMT("%ls", w_a_pair), 5, STORED("a\0\x5A\x5A"), 5},
    {FMT("%ls", w_a_pair), 6, STORED("a\xF0\x9F\x98\x80"), 5},
    {FMT("%s", "\xE2\x82\xAC"), 3, STORED("\xE2\x82"), 3},

    // Unrecognised conversions end the output.
    {FMT("a%yb"), 64, STORED("a"), 1},
    {FMT("abc%"), 64, STORED("abc"), 3},
    {FMT("x%zuy", 1), 64, STORED("x"), 1},
    {FMT("x%LLdy", 1), 64, STORED("x"), 1},
    {FMT("x%hhhdy", 1), 64, STORED("x"), 1},
    {FMT("x%5%y"), 64, STORED("x"), 1},
    {FMT("x%2$sy", "s"), 64, STORED("x"), 1},
    {FMT("%%|%d%%", 5), 64, STORED("%|5%"), 4},
};

TEST(Formatter, EdgeCasesStoreExactlyTheseBytes)
{
    for (const format_case &c : cases) {
        // Larger than the biggest size in the table, so a write past the size given lands in bytes
        // that are checked.
        char buf[80];
        std::memset(buf, fill, sizeof buf);
        int ret = c.run(buf, c.size);
        EXPECT_EQ(ret, c.ret) << c.call;
        // Compares by length, not up to the first NUL, so the terminator and embedded zeros count
        // too.
        EXPECT_EQ(std::string(buf, c.stored.size()), c.stored) << c.call;
        // For size 0 the expected bytes are empty, so this covers the whole buffer and proves that
        // nothing was written.
        for (size_t i = c.stored.size(); i < sizeof buf; i++) {
            if (buf[i] != fill) {
                ADD_FAILURE() << c.call << ": byte " << i << " written";
                // One stray byte is enough to fail the row; the rest would repeat the report.
                break;
            }
        }
    }
}

TEST(Formatter, DecimalHelpersDivideExactly)
{
    // The helpers get a pointer just past the digits and fill the four places before it. The fifth
    // byte stays 0 and ends the string.
    char four[5] = {};
    write_dec4(four + 4, 7);
    EXPECT_STREQ(four, "0007");
    write_dec4(four + 4, 9999);
    EXPECT_STREQ(four, "9999");

    // The multiply-and-shift quotient is exact over the whole range that
    // the group sums reach (the largest is 1,125,520,955).
    for (uint64_t x = 0; x < 1128869999u; x += 1129) {
        // Besides x itself, both ends of its block of ten thousand are tried, where a slightly
        // wrong quotient would show first: 11290 also gives 10000 and 19999.
        for (uint32_t v : {(uint32_t)x, (uint32_t)(x / 10000 * 10000), (uint32_t)(x / 10000 * 10000 + 9999)}) {
            // The end of the topmost block is 1128869999, the excluded bound itself.
            if (v >= 1128869999u)
                continue;
            // One call does both jobs: it returns the quotient and writes the remainder as four
            // digits.
            uint32_t q = write_dec4_mod(four + 4, v);
            char expect[5];
            std::snprintf(expect, sizeof expect, "%04u", v % 10000);
            ASSERT_EQ(q, v / 10000) << v;
            ASSERT_STREQ(four, expect) << v;
        }
    }
    // The largest value in range, which the steps of 1129 do not reach.
    EXPECT_EQ(write_dec4_mod(four + 4, 1128869998u), 112886u);
    EXPECT_STREQ(four, "9998");
}

TEST(Formatter, ReadWidthArgTakesDigitsStarOrNothing)
{
    // A variadic wrapper, because the function under test takes a pointer to a va_list and has to
    // draw the '*' value from it.
    auto read = [](const char *text, std::ptrdiff_t *advanced, ...) {
        va_list ap;
        va_start(ap, advanced);
        const char *cursor = text;
        int v = read_width_arg(&cursor, &ap);
        va_end(ap);
        *advanced = cursor - text;
        return v;
    };
    std::ptrdiff_t moved;
    EXPECT_EQ(read("120d", &moved), 120);
    EXPECT_EQ(moved, 3);
    // The star takes its int from the arguments with the sign kept and moves the cursor by one
    // character.
    EXPECT_EQ(read("*d", &moved, -7), -7);
    EXPECT_EQ(moved, 1);
    // No argument is passed here, so the function must not fetch one.
    EXPECT_EQ(read("d", &moved), 0);
    EXPECT_EQ(moved, 0);
}

// Integer conversions where the stub's formatter and the C library agree
// (everything except '#' on a zero in hex, where C prints no prefix).
TEST(Formatter, IntegersMatchTheHostSnprintf)
{
    // The fixed seed makes a failing combination come up again on the next run.
    std::mt19937_64 rng(20240101);
    auto pick = [&](int n) { return (int)(rng() % (uint64_t)n); };
    const char *conversions = "diuoxX";
    const char *qualifiers[] = {"", "hh", "h", "l", "ll"};

    // Values lie around the powers of ten and of two, where digit counts and carries change,
    // together with their negatives modulo 2^64. The twentieth power, 10^19, still fits in 64
    // bits.
    std::vector<uint64_t> values;
    for (uint64_t p = 1, k = 0; k < 20; k++, p *= 10)
        for (uint64_t v : {p, p - 1, p + 1, 0 - p, 0 - p + 1})
            values.push_back(v);
    for (int bit = 0; bit < 64; bit++)
        for (uint64_t v : {1ull << bit, (1ull << bit) - 1, 0 - (1ull << bit)})
            values.push_back(v);
    // The random shift of 0 to 63 bits spreads the values over all lengths; unshifted ones would
    // nearly all be long.
    for (int i = 0; i < 30000; i++)
        values.push_back(rng() >> pick(64));

    for (size_t i = 0; i < values.size(); i++) {
        uint64_t v = values[i];
        char conv = conversions[pick(6)];
        const char *qual = qualifiers[pick(5)];
        // The angle brackets make padding at either end visible in a failure message.
        std::string fmt = "<%";
        for (char f : std::string("-+ #0"))
            if (pick(4) == 0 && !(f == '#' && (conv == 'd' || conv == 'i' || conv == 'u')))
                fmt += f;
        bool star_width = false, star_prec = false;
        // Case 0 adds no width. A literal width of 0 reads as the '0' flag, which both formatters
        // must take alike.
        switch (pick(3)) {
        case 1: fmt += std::to_string(pick(30)); break;
        case 2: fmt += '*'; star_width = true; break;
        }
        switch (pick(4)) {
        // A bare point means precision 0.
        case 1: fmt += '.'; break;
        case 2: fmt += '.' + std::to_string(pick(25)); break;
        case 3: fmt += ".*"; star_prec = true; break;
        }
        fmt += qual;
        fmt += conv;
        fmt += '>';
        bool ll = std::strcmp(qual, "ll") == 0;
        if (fmt.find('#') != std::string::npos && (conv == 'x' || conv == 'X')) {
            // The value as the conversion sees it after narrowing: 0x100 with "hh" is zero and
            // must be skipped, though v is not.
            uint64_t seen = ll ? v : std::strcmp(qual, "h") == 0 ? (uint16_t)v
                              : std::strcmp(qual, "hh") == 0    ? (uint8_t)v
                                                                : (uint32_t)v;
            if (seen == 0)
                continue;
        }
        // Widths run from -30 to 30, a negative one meaning left-justified, and precisions from -5
        // to 25, a negative one meaning none given.
        int w = pick(61) - 30, p = pick(31) - 5;

        char ours[160], theirs[160];
        int r1, r2;
        auto both = [&](auto... args) {
            r1 = stub_snprintf(ours, sizeof ours, fmt.c_str(), args...);
            r2 = std::snprintf(theirs, sizeof theirs, fmt.c_str(), args...);
        };
        // Width, then precision, then value is the order in which the stars and the conversion
        // consume arguments.
        auto with_value = [&](auto value) {
            if (star_width && star_prec) both(w, p, value);
            else if (star_width) both(w, value);
            else if (star_prec) both(p, value);
            else both(value);
        };
        // Only "ll" gets 64 bits. The other qualifiers get an int, so "l" relies on a host long as
        // wide as int; "h" and "hh" are narrowed by the formatters.
        if (ll)
            with_value((long long)v);
        else
            with_value((int)(uint32_t)v);
        ASSERT_EQ(r1, r2) << fmt << " " << v << " w=" << w << " p=" << p;
        ASSERT_STREQ(ours, theirs) << fmt << " " << v << " w=" << w << " p=" << p;
    }
}

}  // namespace
