// The command line from the load options: the 1023-byte limit and its
// quote-aware cut, the byte count of every kind of UTF-16 unit, where the
// line ends, and the pool buffer it lives in.

#include <string>
#include <vector>

#include "efi_stub/cmdline.h"
#include "support/firmware_fixture.h"

namespace {

using cmdline = firmware_test;

std::u16string ascii(const std::string &s) { return std::u16string(s.begin(), s.end()); }
std::u16string rep(char16_t c, size_t n) { return std::u16string(n, c); }

// "a a a ..." of n units.
std::u16string words(size_t n)
{
    std::u16string s;
    // Even positions hold 'a' and odd ones a blank, so words(1500) has a blank at index 1023, the
    // 1024th byte, and words(1023) ends in 'a'.
    for (size_t i = 0; i < n; i++)
        s.push_back(i % 2 ? u' ' : u'a');
    return s;
}

std::string words_ascii(size_t n)
{
    std::u16string w = words(n);
    return std::string(w.begin(), w.end());
}

// What one conversion left behind. The line is still a pool allocation that the caller must free,
// null after a failure; text and console are copies that outlive it. The size counts the NUL, so
// an empty line has size 1.
struct result {
    char *line;
    uint32_t size;
    std::string text;      // the line up to its NUL
    std::string console;
};

// Converts units given as LoadOptions of exactly option_bytes bytes (the
// units' own size unless given), from a buffer of exactly that size.
result convert(fake_firmware &fw, const std::u16string &units, int option_bytes = -1)
{
    uint32_t bytes = option_bytes < 0 ? (uint32_t)units.size() * 2 : (uint32_t)option_bytes;
    std::vector<efi_char16> options(units.begin(), units.end());
    EFI_LOADED_IMAGE_PROTOCOL image = {};
    image.LoadOptions = options.empty() ? nullptr : options.data();
    image.LoadOptionsSize = bytes;
    fw.console.clear();
    result r = {};
    // A value no row expects, so a size the converter did not write shows; PoolFailureGivesNull
    // relies on finding it unchanged.
    r.size = 0xDEAD;
    r.line = load_options_to_cmdline(&image, &r.size);
    if (r.line)
        r.text = r.line;
    r.console = fw.console_text();
    return r;
}

std::string too_long(int cut)
{
    return "EFI stub: ERROR: Command line is too long: truncated to " + std::to_string(cut) +
           " bytes\r\n";
}

TEST_F(cmdline, LinesFromTheLoadOptions)
{
    struct row {
        const char *label;
        std::u16string units;
        int option_bytes;   // -1: all the units
        std::string line;
        uint32_t size;
        int cut_message;    // -1: no message
    };
    const std::string a1023(1023, 'a');
    // Size is the UTF-8 length plus the NUL: a pair takes 4 bytes, so 5. The limit applies to
    // bytes, not units: 1022 of 'a' and U+00E9 make 1024 bytes, too many. The cut goes back to the
    // last blank outside quotes, which is dropped too; with none, nothing is kept. In the no-break
    // space row 2 + 1019 + 2 bytes reach 1023 and the b exceeds them; taking U+00A0 for a blank
    // would cut at 1021 instead of 1.
    const row rows[] = {
        {"size 0", u"abc", 0, "", 1, -1},
        {"size 1", u"abc", 1, "", 1, -1},
        {"odd size: last byte ignored", u"abc", 5, "ab", 3, -1},
        {"ends at NUL", std::u16string(u"abc\0def", 7), -1, "abc", 4, -1},
        {"ends at LF", u"abc\ndef", -1, "abc", 4, -1},
        {"ends with the options", u"abc", -1, "abc", 4, -1},
        {"CR before LF stays", u"ab\r\n", -1, "ab\r", 4, -1},
        {"quotes kept", u"\"a b\" c", -1, "\"a b\" c", 8, -1},
        {"U+00E9 is 2 bytes", u"\u00e9", -1, "\xC3\xA9", 3, -1},
        {"U+20AC is 3 bytes", u"\u20ac", -1, "\xE2\x82\xAC", 4, -1},
        {"a pair is 4 bytes", u"\U0001F600", -1, "\xF0\x9F\x98\x80", 5, -1},
        {"lone low surrogate", {0xDC00}, -1, "\xEF\xBF\xBD", 4, -1},
        {"high surrogate then a", {0xD800, 'a'}, -1, "\xEF\xBF\xBD" "a", 5, -1},
        {"high surrogate last", {0xD800}, -1, "", 1, -1},
        {"a, high surrogate last", {'a', 0xD800}, -1, "a", 2, -1},
        {"1023 bytes kept whole", ascii(a1023), -1, a1023, 1024, -1},
        {"1021 + U+00E9: 1023 kept", rep('a', 1021) + u"\u00e9", -1, std::string(1021, 'a') + "\xC3\xA9",
         1024, -1},
        {"1024 without a blank: empty", rep('a', 1024), -1, "", 1, 0},
        {"1022 + U+00E9 without a blank", rep('a', 1022) + u"\u00e9", -1, "", 1, 0},
        {"1020 + a pair", rep('a', 1020) + u"\U0001F600", -1, "", 1, 0},
        {"cut at the blank that is byte 1024", words(1500), -1, words_ascii(1023),
         1024, 1023},
        {"opening quote: every later blank quoted", u"\"" + words(1500), -1, "", 1, 0},
        {"closed quote: the blank after it cuts", u"\"x y\" " + rep('a', 1100), -1, "\"x y\"", 6, 5},
        {"euro reaches 1023, the space cuts",
         rep('a', 1020) + u"\u20ac b", -1, std::string(1020, 'a') + "\xE2\x82\xAC", 1024, 1023},
        {"no-break space is no blank", u"x " + rep('a', 1019) + u"\u00a0b", -1, "x", 2, 1},
        {"lone high surrogate before the cut blank", std::u16string({'a', 0xD800, ' '}) +
         rep('b', 1100), -1, "a", 5, 4},
    };
    for (const row &r : rows) {
        result res = convert(*fw, r.units, r.option_bytes);
        ASSERT_NE(res.line, nullptr) << r.label;
        EXPECT_EQ(res.text, r.line) << r.label;
        EXPECT_EQ(res.size, r.size) << r.label;
        EXPECT_EQ(res.console, r.cut_message < 0 ? "" : too_long(r.cut_message)) << r.label;
        // One live block, the returned line, with no slack beyond the reported size. The begin()
        // calls below need this entry, and the next row needs the FreePool at the end to count 1
        // again.
        ASSERT_EQ(fw->pool.size(), 1u) << r.label;
        EXPECT_EQ(fw->pool.begin()->first, (uint32_t)(uintptr_t)res.line) << r.label;
        EXPECT_EQ(fw->pool.begin()->second.size, r.size) << r.label;
        EXPECT_EQ(fw->pool.begin()->second.type, EfiLoaderData) << r.label;
        fw->bs.FreePool(res.line);
    }
}

TEST_F(cmdline, EveryBlankCanCut)
{
    // LF is not in the list because it ends the line before any cut. Each input has 1102 bytes and
    // its one blank at index 1, so the cut keeps 1 byte.
    for (char16_t blank : {u'\t', u'\v', u'\f', u'\r', u' '}) {
        result res = convert(*fw, u"x" + std::u16string(1, blank) + rep('a', 1100));
        EXPECT_EQ(res.text, "x") << (int)blank;
        EXPECT_EQ(res.console, too_long(1)) << (int)blank;
        fw->bs.FreePool(res.line);
    }
}

TEST_F(cmdline, NoOptionsGiveAnEmptyLine)
{
    EFI_LOADED_IMAGE_PROTOCOL image = {};
    // The size alone must not make the converter read: a NULL pointer counts as no options, and
    // the result is still an allocated line.
    image.LoadOptionsSize = 20;   // with a NULL pointer
    uint32_t size = 0;
    char *line = load_options_to_cmdline(&image, &size);
    ASSERT_NE(line, nullptr);
    EXPECT_STREQ(line, "");
    EXPECT_EQ(size, 1u);
    fw->bs.FreePool(line);
}

TEST_F(cmdline, HighSurrogateBeforeNulEndsTheLineEarly)
{
    // Counted as 4 bytes, but the formatter stops before the lone high
    // surrogate: the NUL stands at 1 and the last 3 bytes keep the pool's.
    result res = convert(*fw, std::u16string({'a', 0xD800, 0}));
    ASSERT_NE(res.line, nullptr);
    // 1 for 'a', 3 for the surrogate and 1 for the NUL. The table has the same units without the
    // NUL, where the surrogate at the very end counts nothing and the size is 2.
    EXPECT_EQ(res.size, 5u);
    EXPECT_EQ(res.text, "a");
    for (int i = 2; i < 5; i++)
        EXPECT_EQ((uint8_t)res.line[i], fake_firmware::pool_fill) << i;
    fw->bs.FreePool(res.line);
}

TEST_F(cmdline, PoolFailureGivesNull)
{
    fw->fail("AllocatePool", 1, EFI_OUT_OF_RESOURCES);
    result res = convert(*fw, u"abc");
    EXPECT_EQ(res.line, nullptr);
    EXPECT_EQ(res.size, 0xDEADu);
    // The length is known before the allocation: 3 bytes and the NUL are asked for in a single
    // request.
    EXPECT_EQ(fw->pool_requests, std::vector<uint32_t>{4});
    EXPECT_TRUE(fw->pool.empty());
    EXPECT_EQ(res.console, "");
}

}  // namespace
