// The decompressor heap as one table: each case sets the bounds as the
// driver would, on a fresh heap (as after the BSS clear), then runs a
// sequence of requests and releases, checking every block handed out and
// where heap_next stands after each step.  The heap never touches the
// memory it hands out, so the bounds are plain numbers here.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "loader/heap.h"

namespace {

const int32_t kFree = INT32_MIN;   // a release, in place of a request size
const uint32_t kNull = 0;

struct step {
    int32_t size;     // a request, or kFree
    uint32_t block;   // the block expected (kNull: refused); unused for kFree
    uint32_t next;    // heap_next afterwards
};

struct heap_case {
    const char *name;
    uint32_t start, end;
    std::vector<step> steps;
    int32_t live;     // heap_live_count at the end
};

TEST(Heap, RequestsAndReleases)
{
    const heap_case cases[] = {
        {"first request aligned up from the start", 0x1001, 0x2000,
         {{8, 0x1004, 0x100c}}, 1},
        {"0 bytes with room left counts as a block", 0x1000, 0x2000,
         {{0, 0x1000, 0x1000}, {4, 0x1000, 0x1004}, {kFree, 0, 0x1004}, {kFree, 0, 0x1000}}, 0},
        {"1 then 4: the second starts 4 bytes on", 0x1000, 0x2000,
         {{1, 0x1000, 0x1001}, {4, 0x1004, 0x1008}}, 2},
        {"a block may not end at the bound", 0x1000, 0x1100,
         {{0x100, kNull, 0x1100}}, 0},
        {"one byte less fits", 0x1000, 0x1100,
         {{0xff, 0x1000, 0x10ff}}, 1},
        {"the last byte below the bound stays free", 0x1000, 0x1100,
         {{0xf0, 0x1000, 0x10f0}, {0xc, 0x10f0, 0x10fc}, {3, 0x10fc, 0x10ff}, {0, kNull, 0x1100}}, 3},
        {"a refusal poisons later requests until the count is 0", 0x1000, 0x1100,
         {{0x10, 0x1000, 0x1010}, {0x100, kNull, 0x1110}, {1, kNull, 0x1111},
          {kFree, 0, 0x1000}, {1, 0x1000, 0x1001}}, 1},
        {"three taken, three released: back to the start", 0x1000, 0x2000,
         {{4, 0x1000, 0x1004}, {5, 0x1004, 0x1009}, {6, 0x100c, 0x1012},
          {kFree, 0, 0x1012}, {kFree, 0, 0x1012}, {kFree, 0, 0x1000}, {4, 0x1000, 0x1004}}, 1},
        {"two taken, one released: nothing moves", 0x1000, 0x2000,
         {{4, 0x1000, 0x1004}, {4, 0x1004, 0x1008}, {kFree, 0, 0x1008}, {4, 0x1008, 0x100c}}, 2},
        {"bound 0 means none", 0x1000, 0,
         {{0x7fffffff, 0x1000, 0x80000fff}, {0x7fffe000, 0x80001000, 0xfffff000}}, 2},
        {"bound 0 still fits up to the last address", 0xfffff000, 0,
         {{0xfff, 0xfffff000, 0xffffffff}}, 1},
        {"size -1 is refused and changes nothing", 0x1000, 0x2000,
         {{-1, kNull, 0}, {-0x7fffffff, kNull, 0}, {4, 0x1000, 0x1004}}, 1},
        // A request passing 4 GiB leaves heap_next at the top, never wrapped
        // round to below a live block.
        {"a request wrapping past 4 GiB is refused", 0xfffff000, 0,
         {{0x1000, kNull, 0xffffffff}, {1, kNull, 0xffffffff}}, 0},
        {"a wrapping request does not reopen the heap below live blocks", 0x80000000, 0,
         {{0x7fffffff, 0x80000000, 0xffffffff}, {0x7fffffff, kNull, 0xffffffff},
          {1, kNull, 0xffffffff}, {kFree, 0, 0x80000000}, {4, 0x80000000, 0x80000004}}, 1},
        {"alignment wrapping past 4 GiB is refused", 0xfffffffd, 0,
         {{0, kNull, 0xffffffff}}, 0},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        heap_start = c.start;
        heap_end = c.end;
        heap_next = 0;
        heap_live_count = 0;
        int n = 0;
        for (const step &s : c.steps) {
            SCOPED_TRACE(testing::Message() << "step " << n++);
            if (s.size == kFree) {
                heap_free(nullptr);
            } else {
                uint32_t got = (uint32_t)(uintptr_t)heap_alloc(s.size);
                EXPECT_EQ(got, s.block) << std::hex << "got 0x" << got;
                EXPECT_EQ(got % 4, 0u);
            }
            EXPECT_EQ(heap_next, s.next) << std::hex << "heap_next 0x" << heap_next;
        }
        EXPECT_EQ(heap_live_count, c.live);
    }
}

}  // namespace
