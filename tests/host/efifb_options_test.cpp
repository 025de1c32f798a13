// The graphics items after "efifb:", judged by the request that the graphics
// setup would obey.  Every case starts from a record with a mark in each
// field, so that the fields an item must leave alone are seen to stay.

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "efi_stub/efifb_options.h"
#include "efi_stub/state.h"

namespace {

const efifb_request_state kMarked = {0, {111}, 222, 7, 33};

std::string show(const efifb_request_state &r)
{
    std::ostringstream s;
    s << "kind " << r.kind << ", mode/width " << r.mode << ", height " << r.height
      << ", format " << r.format << ", depth " << +r.depth;
    return s.str();
}

struct efifb_case {
    const char *text;
    efifb_request_state want;
};

constexpr efifb_request_state mode(uint32_t n) { return {1, {n}, 222, 7, 33}; }
constexpr efifb_request_state res(uint32_t w, uint32_t h, int32_t format, uint8_t depth)
{
    return {2, {w}, h, format, depth};
}
constexpr efifb_request_state kind_only(uint32_t kind) { return {kind, {111}, 222, 7, 33}; }

const efifb_case kCases[] = {
    {"", kMarked},
    {",,", kMarked},
    {"auto", kind_only(3)},
    {"list", kind_only(4)},
    {"auto,list", kind_only(4)},
    {"list,auto", kind_only(3)},
    {",,auto,", kind_only(3)},
    {"auto,,list,x", kind_only(4)},
    // Mode numbers in any base; the item must end at ',' or the end.
    {"mode=3", mode(3)},
    {"mode=", mode(0)},
    {"mode=,", mode(0)},
    {"mode=0x10", mode(16)},
    {"mode=010", mode(8)},
    {"mode=4294967298", mode(2)},   // low 32 bits
    {"mode=08", kMarked},
    {"mode=3x", kMarked},
    {"mode=-1", kMarked},
    {"Mode=1", kMarked},
    // Resolutions, with pixel order or depth.
    {"1024x768", res(1024, 768, -1, 0)},
    {"1024x768,foo", res(1024, 768, -1, 0)},
    {"800x600-rgb", res(800, 600, 0, 0)},
    {"800x600-bgr", res(800, 600, 1, 0)},
    {"800x600-24", res(800, 600, -1, 24)},
    {"800x600-0", res(800, 600, -1, 0)},
    {"800x600-256", res(800, 600, -1, 0)},    // depth keeps its low 8 bits
    {"800x600-280", res(800, 600, -1, 24)},
    {"0x0", res(0, 0, -1, 0)},
    {"010x020", res(10, 20, -1, 0)},          // decimal, not octal
    {"4294967297x2", res(1, 2, -1, 0)},
    {"800x600-", kMarked},
    {"800x600-rgbx", kMarked},
    {"800x600-RGB", kMarked},
    {"800x600-32x", kMarked},
    {"800x600-rgb-24", kMarked},
    {"800X600", kMarked},
    {"x600", kMarked},
    {"800x", kMarked},
    {"800x-600", kMarked},
    {"+800x600", kMarked},
    {"800x600 ", kMarked},
    // Words only in lower case, only whole.
    {" auto", kMarked},
    {"autox", kMarked},
    {"list2", kMarked},
    {"AUTO", kMarked},
    // The last accepted item wins; it writes only its own fields.
    {"800x600-16,mode=2", {1, {2}, 600, -1, 16}},
    {"mode=5,list", {4, {5}, 222, 7, 33}},
    {"bad,mode=1,worse", mode(1)},
    {"mode=1,800x600-bgr,junk", res(800, 600, 1, 0)},
};

TEST(EfifbOptions, RequestAfterTheItems)
{
    for (const efifb_case &c : kCases) {
        std::string text = c.text, before = text;
        efifb_request = kMarked;
        parse_efifb_options(text.c_str());
        EXPECT_EQ(show(efifb_request), show(c.want)) << "efifb:" << c.text;
        EXPECT_EQ(text, before) << "the parser changed its input";
    }
    efifb_request = {};
}

// The record is never reset between options: the second option's items
// build on what the first left.
TEST(EfifbOptions, LaterOptionsBuildOnTheRecord)
{
    efifb_request = {};
    parse_efifb_options("800x600-16");
    parse_efifb_options("nonsense");
    EXPECT_EQ(show(efifb_request), show(res(800, 600, -1, 16)));
    parse_efifb_options("mode=7");
    EXPECT_EQ(show(efifb_request), show({1, {7}, 600, -1, 16}));
    efifb_request = {};
}

TEST(HasPrefix, CaseSensitiveWholePrefix)
{
    struct {
        const char *s, *prefix;
        int want;
    } cases[] = {
        {"abc", "ab", 1}, {"ab", "ab", 1}, {"ab", "abc", 0},
        {"Abc", "ab", 0}, {"x", "", 1},    {"", "", 1},
        {"", "a", 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(has_prefix(c.s, c.prefix), c.want) << c.s << " / " << c.prefix;
}

}  // namespace
