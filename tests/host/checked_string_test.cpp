// The checked string length behind libfdt's string-list functions: a
// string that runs past an object whose size is known ends in the buffer
// overflow report, having read nothing past the object; every other call
// answers as strnlen does.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "loader/checked_string.h"
#include "support/guard_page.h"
#include "support/loader_seams.h"

// Last: this file takes strnlen as libfdt's own sources do.
#define LIBFDT_CHECKED_STRNLEN
#include <libfdt.h>

namespace {

const std::string kOverflow = "\n\ndetected buffer overflow\n\n -- System halted";
constexpr size_t kUnknown = SIZE_MAX;

TEST(CheckedStrnlen, AnswersAsStrnlenOrReportsAStringPastItsObject)
{
    const struct {
        const char *what;
        std::string bytes;   // the object, ending at an inaccessible page
        size_t maxlen;
        size_t object_size;
        long expect;         // -1: the overflow report
    } cases[] = {
        {"ends inside the object", std::string("abc\0xyz", 7), 16, 7, 3},
        {"ends at the object's last byte", std::string("abcdef\0", 7), 16, 7, 6},
        {"maxlen reached inside the object", "abcdefgh", 4, 8, 4},
        {"maxlen equal to the object, no end", "abcd", 4, 4, 4},
        {"object size unknown", std::string("ab\0", 3), 100, kUnknown, 2},
        {"maxlen 0", "abcd", 0, 2, 0},
        {"no end inside the object, maxlen beyond it", "abcd", 8, 4, -1},
        {"empty object, maxlen 1", "", 1, 0, -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        guarded_bytes g = guarded_copy(c.bytes.data(), c.bytes.size());
        ASSERT_NE(g.data, nullptr);
        size_t n = 0;
        bool halted = runs_into_halt([&] {
            n = checked_strnlen(reinterpret_cast<const char *>(g.data), c.maxlen, c.object_size);
        });
        if (c.expect < 0) {
            EXPECT_TRUE(halted);
            EXPECT_EQ(sink_output, kOverflow);
        } else {
            EXPECT_FALSE(halted) << sink_output;
            EXPECT_EQ(n, (size_t)c.expect);
        }
        guarded_free(g);
    }
}

// The route libfdt's sources take: strnlen with the object size the
// compiler knows.
TEST(CheckedStrnlen, TheLibfdtRouteReportsAStringPastAKnownObject)
{
    static char four[4] = {'a', 'b', 'c', 'd'};
    static char terminated[8] = "abc";
    size_t n = 0;
    EXPECT_TRUE(runs_into_halt([&] { n = strnlen(four, 8); }));
    EXPECT_EQ(sink_output, kOverflow);
    EXPECT_FALSE(runs_into_halt([&] { n = strnlen(terminated, 100); }));
    EXPECT_EQ(n, 3u);
}

// libfdt's string-list functions through it, over a list whose last string
// is terminated and over one whose last string runs to the property's end:
// the property length bounds every length, so nothing is reported.
TEST(CheckedStrnlen, LibfdtStringListsStillWork)
{
    std::vector<uint64_t> buf(256);
    void *fdt = buf.data();
    const char good[] = "first\0second\0third";   // sizeof: ends in its NUL
    const char bad[] = {'o', 'n', 'e', '\0', 't', 'w', 'o'};
    ASSERT_EQ(fdt_create(fdt, (int)(buf.size() * 8)), 0);
    ASSERT_EQ(fdt_finish_reservemap(fdt), 0);
    ASSERT_EQ(fdt_begin_node(fdt, ""), 0);
    ASSERT_EQ(fdt_property(fdt, "good", good, sizeof good), 0);
    ASSERT_EQ(fdt_property(fdt, "bad", bad, sizeof bad), 0);
    ASSERT_EQ(fdt_end_node(fdt), 0);
    ASSERT_EQ(fdt_finish(fdt), 0);

    int len = 0, count = 0, idx = 0;
    const char *s = nullptr;
    EXPECT_FALSE(runs_into_halt([&] {
        count = fdt_stringlist_count(fdt, 0, "good");
        idx = fdt_stringlist_search(fdt, 0, "good", "third");
        s = fdt_stringlist_get(fdt, 0, "good", 1, &len);
    })) << sink_output;
    EXPECT_EQ(count, 3);
    EXPECT_EQ(idx, 2);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(std::string(s, len), "second");

    EXPECT_FALSE(runs_into_halt([&] {
        count = fdt_stringlist_count(fdt, 0, "bad");
        idx = fdt_stringlist_search(fdt, 0, "bad", "two");
        s = fdt_stringlist_get(fdt, 0, "bad", 1, &len);
    })) << sink_output;
    EXPECT_EQ(count, -FDT_ERR_BADVALUE);
    EXPECT_EQ(idx, -FDT_ERR_BADVALUE);
    EXPECT_EQ(s, nullptr);
    EXPECT_EQ(len, -FDT_ERR_BADVALUE);
}

}  // namespace
