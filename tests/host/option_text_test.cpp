// The text routines under the option parsers: the parameter splitter and its
// quote rules, the list-element test, blank skipping and the number readers.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "efi_stub/options.h"

namespace {

// ---- split_next_param --------------------------------------------------

struct split_case {
    std::string text;
    std::string param;
    std::optional<std::string> value;   // nullopt: no value
    std::string rest;                   // the text at the returned position
};

const split_case kSplitCases[] = {
    {"a=b c", "a", "b", "c"},
    {"a==b", "a", "=b", ""},
    {"a=b=c", "a", "b=c", ""},
    {"=x y", "=x", std::nullopt, "y"},
    {"a", "a", std::nullopt, ""},
    {"a \t\n b", "a", std::nullopt, "b"},
    {"a= b", "a", "", "b"},
    {"a=\"b  c\" d", "a", "b  c", "d"},
    {"a=\"b\"c", "a", "b\"c", ""},               // the value's quote is dropped, not a middle one
    {"\"a=b c\"", "a", "b c", ""},               // a wholly quoted parameter
    {"\"a b\"=c", "a b\"", "c", ""},             // the name's closing quote stays
    {"x\"y z\"w v", "x\"y z\"w", std::nullopt, "v"},   // middle quotes protect the blank
    {"x\"y z\" v", "x\"y z\"", std::nullopt, "v"},   // only an opening quote's mate goes
    {"\"a b", "a b", std::nullopt, ""},          // an unclosed quote runs to the end
    {"\"quiet\" x", "quiet", std::nullopt, "x"},
    {"\"", "", std::nullopt, ""},
    {"a=\"", "a", "", ""},
    {"a=\" x", "a", " x", ""},
    // UTF-8 is classified byte by byte: the A0 of C3 A0 is a blank.
    {"x\xc3\xa0quiet", "x\xc3", std::nullopt, "quiet"},
    {"a\x85z b", "a\x85z", std::nullopt, "b"},  // 0x85 is no blank
};

TEST(SplitNextParam, ParameterValueAndNextPosition)
{
    for (const split_case &c : kSplitCases) {
        std::vector<char> buf(c.text.begin(), c.text.end());
        buf.push_back('\0');
        char *param = nullptr, *value = reinterpret_cast<char *>(1);
        char *next = split_next_param(buf.data(), &param, &value);

        ASSERT_TRUE(next >= buf.data() && next < buf.data() + buf.size()) << c.text;
        EXPECT_EQ(std::string(param), c.param) << c.text;
        if (c.value) {
            ASSERT_NE(value, nullptr) << c.text;
            EXPECT_EQ(std::string(value), *c.value) << c.text;
        } else {
            EXPECT_EQ(value, nullptr) << c.text;
        }
        EXPECT_EQ(std::string(next), c.rest) << c.text;
    }
}

// ---- option_list_contains ------------------------------------------------

struct contains_case {
    const char *list;
    const char *word;
    int want;
};

const contains_case kContainsCases[] = {
    {"novamap", "novamap", 1},
    {"novamapx,novamap", "novamap", 1},
    {"debug,novamap,nochunk", "novamap", 1},
    {",novamap", "novamap", 1},
    {"a,,novamap", "novamap", 1},
    {"xnovamap", "novamap", 0},
    {"nova", "novamap", 0},
    {"novamap ,x", "novamap", 0},   // blanks belong to the element
    {" novamap", "novamap", 0},
    {"NOVAMAP", "novamap", 0},
    {"no_disable_early_pci_dma", "disable_early_pci_dma", 0},
    {",,", "novamap", 0},
    {"", "novamap", 0},
};

TEST(OptionListContains, ExactElementsOnly)
{
    for (const contains_case &c : kContainsCases)
        EXPECT_EQ(option_list_contains(c.list, c.word), c.want)
            << "'" << c.list << "' contains '" << c.word << "'";
}

// ---- skip_blanks ----------------------------------------------------------

TEST(SkipBlanks, SkipsTheSpaceClassOnly)
{
    const char all[] = "\t\n\v\f\r \xa0x";
    EXPECT_EQ(skip_blanks(all), all + 7);
    const char empty[] = "";
    EXPECT_EQ(skip_blanks(empty), empty);
    const char nel[] = "  \x85 ";
    EXPECT_EQ(skip_blanks(nel), nel + 2);
}

// ---- parse_unsigned -------------------------------------------------------

struct unsigned_case {
    const char *text;
    unsigned base;
    uint64_t value;
    size_t end;   // offset of the first byte not read
};

const unsigned_case kUnsignedCases[] = {
    {"0x1f", 0, 31, 4},
    {"0X1F", 0, 31, 4},
    {"0x", 0, 0, 1},
    {"0xg", 0, 0, 1},
    {"012", 0, 10, 3},
    {"09", 0, 0, 1},
    {"0", 0, 0, 1},
    {"123,", 0, 123, 3},
    {" 12", 0, 0, 0},
    {"-5", 0, 0, 0},
    {"", 0, 0, 0},
    {"0x", 16, 0, 2},
    {"0xg", 16, 0, 2},
    {"0x1F", 16, 31, 4},
    {"ff", 16, 255, 2},
    {"x1", 16, 0, 0},
    {"12abc", 10, 12, 2},
    {"0x10", 10, 0, 1},
    {"1\xa0", 10, 1, 1},
    {"777", 8, 511, 3},
    {"8", 8, 0, 0},
    {"1a", 11, 21, 2},
    {"z", 36, 0, 0},   // letters after f are never digits
    {"18446744073709551615", 10, UINT64_MAX, 20},
    {"18446744073709551617", 10, 1, 20},   // 2^64 + 1 wraps
    {"fffffffffffffffff", 16, UINT64_MAX, 17},
};

TEST(ParseUnsigned, BasesPrefixesEndsAndWrap)
{
    for (const unsigned_case &c : kUnsignedCases) {
        const char *end = nullptr;
        EXPECT_EQ(parse_unsigned(c.text, &end, c.base), c.value) << c.text << " base " << c.base;
        EXPECT_EQ(end - c.text, (ptrdiff_t)c.end) << c.text << " base " << c.base;
        EXPECT_EQ(parse_unsigned(c.text, nullptr, c.base), c.value);
    }
}

// ---- the number readers the boot flow does not use ------------------------

TEST(ParseSigned, SignAndLow32Bits)
{
    struct {
        const char *text;
        unsigned base;
        int32_t value;
        size_t end;
    } cases[] = {
        {"5", 10, 5, 1},
        {"-5", 0, -5, 2},
        {"-0x10", 0, -16, 5},
        {"4294967297", 10, 1, 10},
        {"2147483648", 10, INT32_MIN, 10},
        {"-2147483648", 10, INT32_MIN, 11},
        {"--5", 0, 0, 1},
    };
    for (const auto &c : cases) {
        const char *end = nullptr;
        EXPECT_EQ(parse_signed(c.text, &end, c.base), c.value) << c.text;
        EXPECT_EQ(end - c.text, (ptrdiff_t)c.end) << c.text;
    }
}

TEST(ParseIntItem, ResultsAndPositions)
{
    struct {
        const char *text;
        int result;
        int32_t value;
        size_t pos;   // offset of the position afterwards
    } cases[] = {
        {"", 0, 0, 0},
        {"x", 0, 0, 0},
        {"-", 0, 0, 0},
        {"12", 1, 12, 2},
        {"12x", 1, 12, 2},
        {"-7", 1, -7, 2},
        {"12,3", 2, 12, 3},
        {"0x10,", 2, 16, 5},
        {"3-5", 3, 3, 1},
    };
    for (const auto &c : cases) {
        const char *pos = c.text;
        int32_t value = 99;
        EXPECT_EQ(parse_int_item(&pos, &value), c.result) << c.text;
        EXPECT_EQ(pos - c.text, (ptrdiff_t)c.pos) << c.text;
        if (c.result) {
            EXPECT_EQ(value, c.value) << c.text;
        }
    }

    const char *none = nullptr;
    EXPECT_EQ(parse_int_item(&none, nullptr), 0);
    const char *text = "4,";
    EXPECT_EQ(parse_int_item(&text, nullptr), 2);
}

TEST(ParseIntList, IntegersRangesRoomAndCounting)
{
    struct {
        const char *text;
        int32_t count;
        std::vector<int32_t> want;   // values[0] and the stored ones
        size_t stop;
    } cases[] = {
        {"1,3-5,9", 10, {5, 1, 3, 4, 5, 9}, 7},
        {"1,3-5,9", 3, {2, 1, 3}, 6},        // room for two
        {"-2-1", 8, {4, -2, -1, 0, 1}, 4},
        {"1,2,x", 8, {2, 1, 2}, 4},
        {"5-3,7", 8, {0}, 1},                // a falling range ends the list
        {"", 8, {0}, 0},
        {"7", 1, {0}, 0},
        {"1,2", -1, {0}, 0},                 // a negative count leaves no room
    };
    for (const auto &c : cases) {
        std::vector<int32_t> values(std::max(c.count, 1) + 1, 0x5a5a);
        const char *stop = parse_int_list(c.text, c.count, values.data());
        std::vector<int32_t> got(values.begin(), values.begin() + c.want.size());
        EXPECT_EQ(got, c.want) << c.text << " count " << c.count;
        EXPECT_EQ(values[c.want.size()], 0x5a5a) << c.text << ": written past the values";
        EXPECT_EQ(stop - c.text, (ptrdiff_t)c.stop) << c.text;
    }

    // count 0 only counts: a wide range is counted, nothing else is stored.
    int32_t counted[2] = {-1, 0x5a5a};
    parse_int_list("1,10-1000000,3", 0, counted);
    EXPECT_EQ(counted[0], 1 + 999991 + 1);
    EXPECT_EQ(counted[1], 0x5a5a);
}

TEST(ParseSizeSuffix, SuffixesInEitherCase)
{
    struct {
        const char *text;
        uint64_t value;
        size_t end;
    } cases[] = {
        {"3", 3, 1},
        {"4K", 4096, 2},
        {"4k", 4096, 2},
        {"1m", 1ull << 20, 2},
        {"1G", 1ull << 30, 2},
        {"2t", 2ull << 40, 2},
        {"3P", 3ull << 50, 2},
        {"1e", 1ull << 60, 2},
        {"16E", 0, 3},               // wraps modulo 2^64
        {"0x10G", 16ull << 30, 5},
        {"0x1f", 31, 4},             // f is a digit here, not a suffix
        {"10KB", 10240, 3},
        {"2X", 2, 1},
    };
    for (const auto &c : cases) {
        const char *end = nullptr;
        EXPECT_EQ(parse_size_suffix(c.text, &end), c.value) << c.text;
        EXPECT_EQ(end - c.text, (ptrdiff_t)c.end) << c.text;
    }
    EXPECT_EQ(parse_size_suffix("8M", nullptr), 8ull << 20);
}

}  // namespace
