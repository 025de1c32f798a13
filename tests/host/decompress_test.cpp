// The decompression driver and its XZ wrapper over real streams made by
// xz-utils at test time (tests/host/decompress.mk): the image's own payload,
// damaged copies of it, and streams with a setting the decoder lacks.  Every
// failure must end in the halt with its own message, with the decoder's
// state already back in the heap.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "loader/crc32.h"
#include "loader/decompress.h"
#include "loader/halt.h"
#include "loader/heap.h"
#include "support/fixtures.h"
#include "support/loader_seams.h"
#include "xz.h"

namespace {

using bytes = std::vector<uint8_t>;

const char *const kOutOfMemory = "XZ decompressor ran out of memory";
const char *const kBadMagic = "Input is not in the XZ format (wrong magic bytes)";
const char *const kUnsupported =
    "Input was encoded with settings that are not supported by this XZ decoder";
const char *const kCorrupt = "XZ-compressed data is corrupt";
const char *const kBug = "Bug in the XZ decompressor";

const uint8_t kCanary = 0xa5;

std::string halted_with(const std::string &message)
{
    return "\n\n" + message + "\n\n -- System halted";
}

uint32_t addr(const void *p)
{
    return (uint32_t)(uintptr_t)p;
}

uint32_t le32(const uint8_t *p)
{
    return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24;
}

// A heap of `size` bytes at a 4-byte aligned start, fresh as after the BSS
// clear, and an output buffer filled with a canary well past the kernel's
// size, so that a write beyond the decoded length shows.
struct decode_bench {
    bytes kernel = read_fixture("xz/kernel.bin");
    std::vector<uint32_t> heap_words;
    bytes out;

    explicit decode_bench(uint32_t heap_size = 0x10000)
        : heap_words(heap_size / 4 + 1), out(kernel.size() + 4096, kCanary)
    {
        heap_start = addr(heap_words.data());
        heap_end = heap_start + heap_size;
        heap_next = 0;
        heap_live_count = 0;
    }

    bool output_untouched() const
    {
        for (uint8_t b : out)
            if (b != kCanary)
                return false;
        return true;
    }

    bool output_is_kernel() const
    {
        if (std::memcmp(out.data(), kernel.data(), kernel.size()) != 0)
            return false;
        for (size_t i = kernel.size(); i < out.size(); i++)
            if (out[i] != kCanary)
                return false;
        return true;
    }

    bool heap_back_at_start() const
    {
        return heap_live_count == 0 && heap_next == heap_start;
    }
};

// The image's own payload: stream and size word.
bytes image_payload()
{
    return read_fixture("xz/image.xz");
}

bytes image_stream()
{
    bytes b = image_payload();
    b.resize(b.size() - 4);
    return b;
}

// Offset of the CRC-32 check of the stream's single block: it lies just
// before the index, whose size the stream footer gives.
size_t check_offset(const bytes &stream)
{
    const uint8_t *footer = stream.data() + stream.size() - 12;
    size_t index_size = (le32(footer + 4) + 1) * 4;
    return stream.size() - 12 - index_size - 4;
}

bytes flipped(bytes b, size_t at)
{
    b.at(at) ^= 0x40;
    return b;
}

TEST(Decompress, FixturesAreThere)
{
    ASSERT_EQ(read_fixture("xz/kernel.bin").size(), 262144u) << "fixtures missing: run via make check-host";
    bytes p = image_payload();
    ASSERT_GT(p.size(), 16u);
    EXPECT_EQ(le32(p.data() + p.size() - 4), 262144u);
}

struct unpack_case {
    const char *name;
    std::function<bytes()> input;
    const char *message;   // null: decodes to the kernel
    int32_t bound = 0;     // the output bound, relative to the kernel's size
};

TEST(Decompress, XzUnpackOverATableOfStreams)
{
    const unpack_case cases[] = {
        {"image payload with size word", image_payload, nullptr},
        {"stream alone", image_stream, nullptr},
        {"size word replaced by a new magic",
         [] {
             bytes b = image_stream();
             b.insert(b.end(), {0xfd, '7', 'z', 'X'});
             return b;
         },
         nullptr},
        {"no integrity check", [] { return read_fixture("xz/none.xz"); }, nullptr},
        {"LZMA2 without the branch filter", [] { return read_fixture("xz/plain.xz"); }, nullptr},
        {"first magic byte", [] { return flipped(image_payload(), 0); }, kBadMagic},
        {"last magic byte", [] { return flipped(image_payload(), 5); }, kBadMagic},
        // No byte, but at an address, as the payload always has one: XZ
        // Embedded adds its position to the input pointer, which for a null
        // pointer is undefined.
        {"empty input",
         [] {
             bytes b;
             b.reserve(1);
             return b;
         },
         kCorrupt},
        {"CRC64 check", [] { return read_fixture("xz/crc64.xz"); }, kUnsupported},
        {"SHA-256 check", [] { return read_fixture("xz/sha256.xz"); }, kUnsupported},
        {"x86 filter", [] { return read_fixture("xz/x86.xz"); }, kUnsupported},
        {"Thumb filter", [] { return read_fixture("xz/armthumb.xz"); }, kUnsupported},
        {"ARM filter with a start offset", [] { return read_fixture("xz/armstart.xz"); }, kUnsupported},
        {"truncated in the middle",
         [] {
             bytes b = image_stream();
             b.resize(b.size() / 2);
             return b;
         },
         kCorrupt},
        {"truncated before the footer",
         [] {
             bytes b = image_stream();
             b.resize(b.size() - 12);
             return b;
         },
         kCorrupt},
        {"one byte flipped in the data", [] { return flipped(image_payload(), image_stream().size() / 2); }, kCorrupt},
        {"one byte flipped in the check",
         [] {
             bytes s = image_stream();
             return flipped(image_payload(), check_offset(s) + 1);
         },
         kCorrupt},
        // A size word smaller than what the stream decodes to: the decoder
        // stops at the bound (XZ_BUF_ERROR) instead of writing past it.
        {"output bound one byte short", image_payload, kCorrupt, -1},
        {"output bound half the kernel", image_payload, kCorrupt, -131072},
        {"output bound beyond the kernel", image_payload, nullptr, 4096},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        decode_bench bench;
        bytes in = c.input();
        uint32_t bound = (uint32_t)bench.kernel.size() + c.bound;
        ASSERT_LE(bound, bench.out.size());
        int32_t r = 1;
        bool halted = runs_into_halt([&] {
            r = xz_unpack(in.data(), (uint32_t)in.size(), bench.out.data(), bound, halt_with_error);
        });
        if (!c.message) {
            EXPECT_FALSE(halted) << sink_output;
            EXPECT_EQ(r, 0);
            EXPECT_EQ(sink_output, "");
            EXPECT_TRUE(bench.output_is_kernel());
        } else {
            EXPECT_TRUE(halted);
            EXPECT_EQ(sink_output, halted_with(c.message));
        }
        size_t past = bound;
        while (past < bench.out.size() && bench.out[past] == kCanary)
            past++;
        EXPECT_EQ(past, bench.out.size()) << "written past the bound at +" << past - bound;
        // The state went back before the result was looked at.
        EXPECT_TRUE(bench.heap_back_at_start())
            << "live " << heap_live_count << ", next at +" << heap_next - heap_start;
    }
}

// What the decoder itself makes of an output bound below the stream's
// content: the single call ends in XZ_BUF_ERROR, with the output full and
// input left (the mapping calls it corrupt data).
TEST(Decompress, ShortOutputBoundEndsInBufError)
{
    decode_bench bench;
    bytes in = image_payload();
    struct xz_dec *s = xz_dec_init(XZ_SINGLE, 0);
    ASSERT_NE(s, nullptr);
    struct xz_buf b = {in.data(), 0, in.size(), bench.out.data(), 0, bench.kernel.size() - 1};
    EXPECT_EQ(xz_dec_run(s, &b), XZ_BUF_ERROR);
    xz_dec_end(s);
    EXPECT_STREQ(xz_result_message(XZ_BUF_ERROR), kCorrupt);
}

// With an error routine that returns, the wrapper still fails: -1, after
// exactly one report.
std::vector<std::string> reports;
void record_report(const char *message)
{
    reports.push_back(message);
}

TEST(Decompress, XzUnpackReturnsMinusOneWhenTheErrorRoutineReturns)
{
    decode_bench bench;
    bytes in = flipped(image_payload(), 0);
    reports.clear();
    EXPECT_EQ(xz_unpack(in.data(), (uint32_t)in.size(), bench.out.data(), (uint32_t)bench.out.size(), record_report),
              -1);
    EXPECT_EQ(reports, std::vector<std::string>{kBadMagic});

    decode_bench tiny(64);
    reports.clear();
    EXPECT_EQ(xz_unpack(in.data(), (uint32_t)in.size(), tiny.out.data(), (uint32_t)tiny.out.size(), record_report),
              -1);
    EXPECT_EQ(reports, std::vector<std::string>{kOutOfMemory});
}

// xz_dec_run in single-call mode never returns XZ_OK (it turns an unfinished
// decode into XZ_DATA_ERROR or XZ_BUF_ERROR), nor XZ_MEM_ERROR (the state is
// taken in xz_dec_init) nor XZ_UNSUPPORTED_CHECK or XZ_MEMLIMIT_ERROR in this
// configuration.  Those results are checked on the mapping itself.
TEST(Decompress, ResultMapping)
{
    const struct {
        int result;
        const char *message;
    } cases[] = {
        {XZ_OK, kBug},
        {XZ_STREAM_END, nullptr},
        {XZ_UNSUPPORTED_CHECK, kBug},
        {XZ_MEM_ERROR, kOutOfMemory},
        {XZ_MEMLIMIT_ERROR, kBug},
        {XZ_FORMAT_ERROR, kBadMagic},
        {XZ_OPTIONS_ERROR, kUnsupported},
        {XZ_DATA_ERROR, kCorrupt},
        {XZ_BUF_ERROR, kCorrupt},
        {9, kBug},
        {-1, kBug},
    };
    for (const auto &c : cases) {
        const char *m = xz_result_message(c.result);
        if (!c.message)
            EXPECT_EQ(m, nullptr) << c.result;
        else
            EXPECT_STREQ(m, c.message) << c.result;
    }
}

// The decoder's state in this build, measured through the heap: three blocks
// (the ARM build's are 1,208 + 56 + 28,456 = 29,720 bytes; a 32-bit x86
// build packs 64-bit members tighter).  A heap of exactly that size is too
// small, since no block may end at the heap's end; one byte more is enough.
TEST(Decompress, DecoderStateFromTheHeap)
{
    decode_bench bench;
    struct xz_dec *s = xz_dec_init(XZ_SINGLE, 0);
    ASSERT_NE(s, nullptr);
    uint32_t state = heap_next - heap_start;
    EXPECT_EQ(heap_live_count, 3);
    std::printf("decoder state: %d blocks, %u bytes\n", heap_live_count, state);
    RecordProperty("decoder_state_bytes", (int)state);
    xz_dec_end(s);
    EXPECT_TRUE(bench.heap_back_at_start());

    bytes in = image_payload();
    decode_bench exact(state);
    EXPECT_TRUE(runs_into_halt([&] {
        xz_unpack(in.data(), (uint32_t)in.size(), exact.out.data(), (uint32_t)exact.out.size(), halt_with_error);
    }));
    EXPECT_EQ(sink_output, halted_with(kOutOfMemory));
    EXPECT_TRUE(exact.output_untouched());

    decode_bench enough(state + 1);
    int32_t r = 1;
    EXPECT_FALSE(runs_into_halt([&] {
        r = xz_unpack(in.data(), (uint32_t)in.size(), enough.out.data(), (uint32_t)enough.out.size(),
                      halt_with_error);
    })) << sink_output;
    EXPECT_EQ(r, 0);
    EXPECT_TRUE(enough.output_is_kernel());
    EXPECT_TRUE(enough.heap_back_at_start());
}

// decompress_image over the payload linked into this program under the
// image's names (tests/host/support/payload_fixture.cpp).
TEST(Decompress, DriverDecodesTheLinkedPayload)
{
    decode_bench bench;
    std::vector<uint32_t> heap(0x10000 / 4);
    uint32_t start = addr(heap.data());
    heap_start = heap_end = 0;
    EXPECT_FALSE(runs_into_halt([&] {
        decompress_image(addr(bench.out.data()), start, start + 0x10000, 0xffffffff);
    }));
    EXPECT_EQ(sink_output, "Uncompressing Tovak... done, booting the kernel.\n");
    EXPECT_TRUE(bench.output_is_kernel());
    EXPECT_EQ(output_base, addr(bench.out.data()));
    EXPECT_EQ(machine_type, 0xffffffffu);
    EXPECT_EQ(heap_start, start);
    EXPECT_EQ(heap_end, start + 0x10000);
    EXPECT_EQ(heap_live_count, 0);
    EXPECT_EQ(heap_next, start);
}

TEST(Decompress, DriverHaltsBeforeWritingWhenTheHeapIsTooSmall)
{
    decode_bench bench;
    std::vector<uint32_t> heap(1024);
    uint32_t start = addr(heap.data());
    EXPECT_TRUE(runs_into_halt([&] {
        decompress_image(addr(bench.out.data()), start, start + 4096, 0x8e0);
    }));
    EXPECT_EQ(sink_output, "Uncompressing Tovak..." + halted_with(kOutOfMemory));
    EXPECT_TRUE(bench.output_untouched());
    EXPECT_EQ(output_base, addr(bench.out.data()));
    EXPECT_EQ(machine_type, 0x8e0u);
    EXPECT_EQ(heap_end, start + 4096);
}

TEST(Decompress, Crc32)
{
    xz_crc32_init();
    EXPECT_EQ(crc32_table[0], 0u);
    EXPECT_EQ(crc32_table[1], 0x77073096u);
    EXPECT_EQ(crc32_table[128], 0xedb88320u);
    EXPECT_EQ(crc32_table[255], 0x2d02ef8du);
    const uint8_t check[] = "123456789";
    EXPECT_EQ(xz_crc32(check, 9, 0), 0xcbf43926u);
    // Continued over two pieces as the decoder does.
    EXPECT_EQ(xz_crc32(check + 4, 5, xz_crc32(check, 4, 0)), 0xcbf43926u);
    EXPECT_EQ(xz_crc32(check, 0, 0x12345678), 0x12345678u);
}

}  // namespace
