// dt_mem_start over damaged boot information.  The first input byte picks
// how the rest becomes the blob (its value mod 3) and how far the blob lies
// from an 8-byte boundary (the rest of it, mod 8: boot information need not
// be aligned), the next four are the guess:
//   0: the bytes as they are;
//   1: the bytes as structure and strings blocks behind a valid header;
//   2: a tree written with libfdt from a small op list in the bytes, then a
//      few of its bytes overwritten.
// The blob ends where its buffer ends, so that any read past it is caught,
// and UBSan catches a misaligned access.  The one thing a caller vouches for is that the header's total
// size does not exceed the memory the blob lies in: it is clipped to the
// buffer.  Whatever the input, the result is the guess or a multiple of
// 2 MiB.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <libfdt.h>

#include "loader/dt_mem.h"

namespace {

struct Input {
    const uint8_t *p;
    size_t n;

    bool empty() const { return n == 0; }
    uint8_t byte()
    {
        if (!n)
            return 0;
        n--;
        return *p++;
    }
    uint32_t word()
    {
        uint32_t v = 0;
        for (int i = 0; i < 4; i++)
            v = (v << 8) | byte();
        return v;
    }
};

void put_be32(uint8_t *p, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        p[i] = uint8_t(v >> (24 - 8 * i));
}

uint32_t get_be32(const uint8_t *p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// Mode 1: a header that passes fdt_check_header around arbitrary blocks.
std::vector<uint8_t> behind_valid_header(Input in)
{
    const uint32_t header = 40, rsvmap = 16;
    uint32_t split = (uint32_t(in.byte()) << 8 | in.byte());
    uint32_t rest = uint32_t(in.n);
    split = rest ? (split % (rest + 1)) & ~3u : 0;
    std::vector<uint8_t> blob(header + rsvmap + rest, 0);
    uint8_t *h = blob.data();
    put_be32(h + 0, FDT_MAGIC);
    put_be32(h + 4, uint32_t(blob.size()));
    put_be32(h + 8, header + rsvmap);            // off_dt_struct
    put_be32(h + 12, header + rsvmap + split);   // off_dt_strings
    put_be32(h + 16, header);                    // off_mem_rsvmap
    put_be32(h + 20, 17);                        // version
    put_be32(h + 24, 16);                        // last_comp_version
    put_be32(h + 32, rest - split);              // size_dt_strings
    put_be32(h + 36, split);                     // size_dt_struct
    if (rest)
        memcpy(h + header + rsvmap, in.p, rest);
    return blob;
}

// Mode 2: nodes and properties from ops, then damage.
std::vector<uint8_t> written_then_damaged(Input in)
{
    static const char *const names[] = {
        "device_type", "reg", "tovak,usable-memory", "#address-cells", "#size-cells", "x",
    };
    static const char *const node_names[] = {"", "memory", "memory@80000000", "soc"};
    std::vector<uint64_t> space(1024);
    void *fdt = space.data();
    if (fdt_create(fdt, int(space.size() * 8)) || fdt_finish_reservemap(fdt) ||
        fdt_begin_node(fdt, ""))
        return {};
    int depth = 1;
    uint8_t damage = 0;
    while (!in.empty()) {
        uint8_t op = in.byte();
        if (op == 0xFF) {   // the rest of the input is damage
            damage = in.byte();
            break;
        }
        int err = 0;
        switch (op % 4) {
        case 0:
            err = fdt_begin_node(fdt, node_names[(op >> 2) % 4]);
            depth += !err;
            break;
        case 1:
            if (depth > 1) {
                err = fdt_end_node(fdt);
                depth -= !err;
            }
            break;
        case 2:
            err = fdt_property_string(fdt, "device_type", (op & 4) ? "memory" : "memoryx");
            break;
        case 3: {
            uint8_t len = in.byte() % 64;
            std::vector<uint8_t> value(len + 1);   // never empty: data() stays non-null
            for (auto &b : value)
                b = in.byte();
            err = fdt_property(fdt, names[(op >> 2) % 6], value.data(), len);
            break;
        }
        }
        if (err)
            break;
    }
    while (depth-- > 0)
        if (fdt_end_node(fdt))
            return {};
    if (fdt_finish(fdt))
        return {};
    std::vector<uint8_t> blob((uint8_t *)fdt, (uint8_t *)fdt + fdt_totalsize(fdt));
    for (int i = 0; i < damage % 8 && in.n >= 3; i++) {
        uint32_t at = (uint32_t(in.byte()) << 8 | in.byte()) % blob.size();
        blob[at] = in.byte();
    }
    return blob;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Input in{data, size};
    uint8_t first = in.byte();
    uint8_t mode = first % 3;
    size_t misalign = first / 3 % 8;
    uint32_t guess = in.word();

    std::vector<uint8_t> blob;
    if (mode == 0)
        blob.assign(in.p, in.p + in.n);
    else if (mode == 1)
        blob = behind_valid_header(in);
    else
        blob = written_then_damaged(in);

    // The magic and the total size are read before anything else: a blob
    // shorter than both is padded with zeros.
    size_t n = blob.size() < 8 ? 8 : blob.size();
    uint8_t *mem = static_cast<uint8_t *>(calloc(misalign + n, 1));   // 8-byte aligned
    uint8_t *buf = mem + misalign;
    if (!blob.empty())
        memcpy(buf, blob.data(), blob.size());
    if (get_be32(buf) == FDT_MAGIC && get_be32(buf + 4) > n)
        put_be32(buf + 4, uint32_t(n));

    uint32_t start = dt_mem_start(guess, blob.empty() ? nullptr : buf);
    if (start != guess && (start & 0x1FFFFF) != 0)
        abort();

    free(mem);
    return 0;
}
