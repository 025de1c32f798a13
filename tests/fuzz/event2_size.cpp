// event2_size over damaged TPM event-log entries, in bounded buffers.
//
// The input gives a crypto-agile log's first entry and one entry to
// measure.  Byte 0: the number of algorithms k (0 to 4) in its low bits,
// and whether the first entry keeps a valid Spec ID head (bit 3) and the
// entry's digest count is made k (bit 4), so that the digest walk is
// reached often.  Then k list entries of three bytes (an algorithm
// identifier 0 to 3 and a digest size 0 to 255), 60 bytes that replace the
// first entry's head when it is not kept, and the entry's bytes.
//
// The first entry lies in a buffer of exactly 0x3C + 4k bytes, its Spec ID
// list included, with k written at 0x38, and the entry in a buffer that
// holds its bytes and then zeros up to the most any k digests of these
// sizes and the data size can take (12 + k * 257 + 4 bytes); both end
// where the allocation ends and start at odd addresses.  So a read that
// the measurement never needs is caught, and so is a word read at an
// unaligned address.  A result is 0 or at least 16, and when the entry
// fits the buffer, measuring a copy of exactly its size gives the same
// result: nothing past the entry is read.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "efi_stub/tpm_log.h"

namespace {

[[noreturn]] void fail(const char *why)
{
    std::fprintf(stderr, "event2_size: %s\n", why);
    std::abort();
}

// size bytes at an odd address that ends the allocation.
struct odd_buffer {
    uint8_t *block;
    uint8_t *data;
    explicit odd_buffer(const std::vector<uint8_t> &bytes)
    {
        block = static_cast<uint8_t *>(std::malloc(bytes.size() + 1));
        data = block + 1;
        std::memcpy(data, bytes.data(), bytes.size());
    }
    ~odd_buffer() { std::free(block); }
};

const uint8_t spec_head[0x30] = {
    0, 0, 0, 0, 3, 0, 0, 0,                                     // PCR 0, EV_NO_ACTION
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, // zero SHA-1
    0, 0, 0, 0,                                                 // event data size
    'S', 'p', 'e', 'c', ' ', 'I', 'D', ' ', 'E', 'v', 'e', 'n', 't', '0', '3', 0,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > 4096)
        return 0;
    const uint8_t *end = data + size;
    uint8_t mode = *data++;
    uint32_t k = mode & 7;
    if (k > 4)
        return 0;

    std::vector<uint8_t> first(0x3C + 4 * k, 0);
    for (uint32_t j = 0; j < k; j++) {
        uint8_t id = data < end ? *data++ & 3 : 0;
        uint8_t digest = data < end ? *data++ : 0;
        first[0x3C + 4 * j] = id;
        first[0x3C + 4 * j + 2] = digest;
        if (data < end)
            data++;
    }
    if (mode & 8) {
        std::memcpy(first.data(), spec_head, sizeof spec_head);
    } else {
        for (size_t i = 0; i < 0x3C && data < end; i++)
            first[i] = *data++;
    }
    std::memcpy(first.data() + 0x38, &k, 4);

    std::vector<uint8_t> event(data, end);
    size_t bound = 12 + k * 257 + 4;
    if (event.size() < bound)
        event.resize(bound, 0);
    if (mode & 16)
        std::memcpy(event.data() + 8, &k, 4);

    odd_buffer f(first), e(event);
    uint32_t result = event2_size(e.data, f.data);
    if (result != 0 && result < 16)
        fail("a size shorter than an entry's head and data size");
    if (result != 0 && result <= event.size()) {
        std::vector<uint8_t> exact(event.begin(), event.begin() + result);
        odd_buffer x(exact);
        if (event2_size(x.data, f.data) != result)
            fail("the entry measures differently in a buffer of exactly its size");
    }
    return 0;
}
