// The image's string routines against the host C library, over a table of
// buffers and lengths that covers the edges: empty, one byte, unaligned
// starts and ends, overlapping moves both ways, bytes above 0x7f, bounds
// exactly at n.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

extern "C" {
// The lib_ prefix keeps these names apart from the host's, so both sets link into one program. C
// linkage carries no parameter types: a declaration that disagrees with its definition would still
// link, so the two must be kept in step by hand.
size_t lib_strlen(const char *);
size_t lib_strnlen(const char *, size_t);
void *lib_memset(void *, int, size_t);
void *lib_memcpy(void *, const void *, size_t);
void *lib_memmove(void *, const void *, size_t);
int lib_memcmp(const void *, const void *, size_t);
void *lib_memchr(const void *, int, size_t);
int lib_strcmp(const char *, const char *);
int lib_strncmp(const char *, const char *, size_t);
char *lib_strrchr(const char *, int);
char *lib_strstr(const char *, const char *);
// Unlike the C forms, these return nothing, and memset takes the length before the fill value.
void lib___aeabi_memset(void *, size_t, int);
void lib___aeabi_memclr(void *, size_t);
void lib___aeabi_memcpy(void *, const void *, size_t);
void lib___aeabi_memmove(void *, const void *, size_t);
}

namespace {

// The C library promises just the sign of a comparison, not its size, so results are reduced to
// -1, 0 or 1 before they are compared.
int sign(int v) { return (v > 0) - (v < 0); }

// A pattern with bytes on both sides of 0x7f.
std::vector<unsigned char> pattern(size_t n, unsigned seed)
{
    std::vector<unsigned char> v(n);
    // The i >> 3 term shifts the sequence every eight bytes. With seed 1 the first bytes are 37
    // and 138, one on each side of 0x7f.
    for (size_t i = 0; i < n; i++)
        v[i] = (unsigned char)(seed * 37 + i * 101 + (i >> 3));
    return v;
}

// Lengths on and around multiples of 4, 8 and 16, where a routine working in words changes over to
// single bytes; the offsets cover each position within a 4-byte word.
const size_t kLengths[] = {0, 1, 2, 3, 4, 5, 7, 8, 15, 16, 31, 64, 255};
const size_t kOffsets[] = {0, 1, 2, 3};

TEST(LibString, MemsetMemcpyMatchHostAtEveryAlignment)
{
    // The fill value 0x1234 checks that memset stores the low byte alone, 0x34.
    for (size_t off : kOffsets)
        for (size_t n : kLengths)
            for (int c : {0x00, 0x41, 0x80, 0xff, 0x1234}) {
                // At least five spare bytes follow the range, and off bytes precede it. Comparing
                // whole vectors makes a write outside the range show.
                std::vector<unsigned char> a(n + 8, 0xee), b(n + 8, 0xee);
                EXPECT_EQ(lib_memset(a.data() + off, c, n), a.data() + off);
                memset(b.data() + off, c, n);
                EXPECT_EQ(a, b) << "memset off " << off << " n " << n;

                // Source offset 3 - off pairs destination 0 with source 3, 1 with 2 and so on; the
                // four extra bytes keep the read in bounds.
                auto src = pattern(n + 4, (unsigned)n);
                std::vector<unsigned char> d1(n + 8, 0x55), d2(n + 8, 0x55);
                EXPECT_EQ(lib_memcpy(d1.data() + off, src.data() + (3 - off), n), d1.data() + off);
                memcpy(d2.data() + off, src.data() + (3 - off), n);
                EXPECT_EQ(d1, d2) << "memcpy off " << off << " n " << n;
            }
}

TEST(LibString, MemmoveOverlapsBothWays)
{
    for (size_t n : kLengths)
        for (int shift : {-9, -4, -1, 0, 1, 3, 4, 9}) {
            auto a = pattern(n + 40, 7), b = a;
            // Twenty bytes of margin on each side hold shifts of up to 9. Moving down needs a copy
            // from the front, moving up one from the back, or source bytes are overwritten before
            // they are read.
            unsigned char *src = a.data() + 20;
            EXPECT_EQ(lib_memmove(src + shift, src, n), src + shift);
            memmove(b.data() + 20 + shift, b.data() + 20, n);
            EXPECT_EQ(a, b) << "n " << n << " shift " << shift;
        }
}

TEST(LibString, MemcmpAndMemchrSeeBytesAsUnsigned)
{
    for (size_t n : kLengths) {
        // A byte more than compared, so that even with n = 0 the C library's
        // routines get real addresses (a null pointer is undefined for them).
        auto a = pattern(n + 1, 1);
        // The last round, i = n, changes nothing and so compares equal buffers.
        for (size_t i = 0; i <= n; i++) {
            auto b = a;
            if (i < n)
                b[i] ^= 0x80;   // differ at i, across the sign bit
            // Flipping the top bit turns 37 into 165. Unsigned, 37 is the smaller; read as signed,
            // 165 is -91 and the order would reverse.
            EXPECT_EQ(sign(lib_memcmp(a.data(), b.data(), n)), sign(memcmp(a.data(), b.data(), n)));
            EXPECT_EQ(sign(lib_memcmp(b.data(), a.data(), n)), sign(memcmp(b.data(), a.data(), n)));
            if (i < n) {
                // Bound exactly at the difference: equal.
                EXPECT_EQ(lib_memcmp(a.data(), b.data(), i), 0);
                EXPECT_EQ(lib_memchr(a.data(), a[i], n), memchr(a.data(), a[i], n));
                // The bound stops just short of position i, so the byte is found only if it also
                // occurs earlier.
                EXPECT_EQ(lib_memchr(a.data(), a[i], i), memchr(a.data(), a[i], i));
                // The searched value is converted to unsigned char, so the added 0x100 must make
                // no difference.
                EXPECT_EQ(lib_memchr(a.data(), a[i] | 0x100, n), memchr(a.data(), a[i] | 0x100, n));
            }
        }
    }
}

struct StrCase {
    const char *a, *b;
};

// Pairs such as "\x80" and "\x7f" change order if char is compared as signed.
const StrCase kStrCases[] = {
    {"", ""}, {"", "a"}, {"a", ""}, {"a", "a"}, {"abc", "abd"}, {"abc", "ab"},
    {"\x80", "\x7f"}, {"\xff", "\x01"}, {"h\xc3\xa9llo", "h\xc3\xa9llo"},
    {"abcdef", "abcdefg"}, {"same prefix, longer", "same prefix"},
};

TEST(LibString, StringComparesMatchHost)
{
    for (const auto &c : kStrCases) {
        EXPECT_EQ(sign(lib_strcmp(c.a, c.b)), sign(strcmp(c.a, c.b))) << c.a << " / " << c.b;
        // The bound runs across the first difference: "abc" and "abd" are equal up to n = 2 and
        // differ from 3. Bounds past the terminator must not read on.
        for (size_t n = 0; n <= 8; n++)
            EXPECT_EQ(sign(lib_strncmp(c.a, c.b, n)), sign(strncmp(c.a, c.b, n))) << c.a << " / " << c.b << " n " << n;
        EXPECT_EQ(lib_strlen(c.a), strlen(c.a));
        for (size_t n = 0; n <= 8; n++)
            EXPECT_EQ(lib_strnlen(c.a, n), strnlen(c.a, n));
    }
}

TEST(LibString, StrrchrAndStrstrMatchHost)
{
    // "aab" in "aaab" fails at position 0 after two matching characters and must be retried from
    // position 1, not from where it failed.
    const char *hay[] = {"", "a", "abcabc", "\xe9x\xe9", "aaab", "needle in a needle"};
    const char *needles[] = {"", "a", "bc", "abc", "ab", "aab", "\xe9", "needle", "zz", "abcabcd"};
    for (const char *h : hay) {
        // Searching for 0 must return the terminator's address, not null, and 0xe9 must match even
        // where plain char is signed.
        for (int c : {int('a'), int('b'), 0, 0xe9, int('z')})
            EXPECT_EQ(lib_strrchr(h, c), strrchr(h, c)) << h << " " << c;
        for (const char *n : needles)
            EXPECT_EQ(lib_strstr(h, n), strstr(h, n)) << h << " / " << n;
    }
}

TEST(LibString, AeabiFormsTakeTheirOwnArgumentOrder)
{
    unsigned char a[16], b[16];
    memset(a, 1, sizeof a);
    memset(b, 1, sizeof b);
    // With the last two arguments exchanged this would write 126 bytes of value 5.
    lib___aeabi_memset(a + 1, 5, 0x7e);   // (dest, n, c)
    memset(b + 1, 0x7e, 5);
    EXPECT_EQ(0, memcmp(a, b, sizeof a));
    lib___aeabi_memclr(a + 3, 4);
    memset(b + 3, 0, 4);
    EXPECT_EQ(0, memcmp(a, b, sizeof a));
    lib___aeabi_memcpy(a, "xyz", 3);
    // Source and destination overlap: "xyz" must become "xxyz", where a plain forward byte copy
    // would give "xxxx".
    lib___aeabi_memmove(a + 1, a, 3);
    memcpy(b, "xyz", 3);
    memmove(b + 1, b, 3);
    EXPECT_EQ(0, memcmp(a, b, sizeof a));
}

}  // namespace
