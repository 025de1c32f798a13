// The start-of-RAM check over device trees built here with libfdt's
// sequential-write functions, and over boot information that is no tree.

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include <libfdt.h>

#include "loader/dt_mem.h"
#include "support/guard_page.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The value is kept as raw bytes, not as cells, so that a case can give a property a length that
// is no whole number of cells, such as the two-byte "#address-cells" {0, 0}.
struct Prop {
    std::string name;
    Bytes value;
};

// One node with its whole subtree, held by value. The order of props and of children is the order
// in which emit writes them, so a case decides what a reader of the tree meets first.
struct Node {
    std::string name;
    std::vector<Prop> props;
    std::vector<Node> children;
};

// Writes each number high byte first, as device trees store cells, whatever the host's byte order:
// 0x40000000 becomes 40 00 00 00. The result is four bytes per number.
Bytes cells(std::initializer_list<uint32_t> list)
{
    Bytes b;
    for (uint32_t v : list)
        for (int shift = 24; shift >= 0; shift -= 8)
            b.push_back(uint8_t(v >> shift));
    return b;
}

// Drops bytes from the end of a copy, so the caller's bytes stay whole. The drop must not exceed
// the length, or the unsigned subtraction wraps. Four cells less 1 byte are 15 bytes: with 1
// address and 1 size cell, that is one full 8-byte entry and 7 bytes of a second.
Bytes chopped(Bytes b, size_t drop)
{
    b.resize(b.size() - drop);
    return b;
}

// A string property counts its terminating zero in its length: "memory" gives 7 bytes, and 6 with
// terminated false. An empty string still gives one zero byte, which is not the same as an empty
// value.
Bytes text(const char *s, bool terminated = true)
{
    return Bytes(s, s + strlen(s) + (terminated ? 1 : 0));
}

Prop address_cells(uint32_t n) { return {"#address-cells", cells({n})}; }
Prop size_cells(uint32_t n) { return {"#size-cells", cells({n})}; }
Prop memory_type() { return {"device_type", text("memory")}; }
Prop reg(Bytes b) { return {"reg", b}; }
Prop usable(Bytes b) { return {"tovak,usable-memory", b}; }

// A memory node with the given properties after its device_type.
Node memory(std::vector<Prop> props, std::vector<Node> children = {})
{
    // The properties arrive by value, so inserting at the front changes only this copy. Those
    // given keep their order after device_type, which lets a case put usable memory before or
    // after reg.
    props.insert(props.begin(), memory_type());
    return {"memory", props, children};
}

// Writes the node depth first, with its properties ahead of its children as the flattened format
// requires. It returns void because ASSERT_EQ needs that. A failed assertion leaves only the
// current call, so the callers up the recursion go on, but the test is marked as failed.
void emit(void *fdt, const Node &n)
{
    ASSERT_EQ(fdt_begin_node(fdt, n.name.c_str()), 0);
    for (const Prop &p : n.props)
        ASSERT_EQ(fdt_property(fdt, p.name.c_str(), p.value.data(), p.value.size()), 0);
    for (const Node &c : n.children)
        emit(fdt, c);
    ASSERT_EQ(fdt_end_node(fdt), 0);
}

// The tree as a blob in 8-byte aligned storage.
std::vector<uint64_t> build(const Node &root)
{
    // 2048 elements of 8 bytes are 16384 bytes, the limit for one tree. A tree that outgrows this
    // makes a libfdt call return an error, which the checks below report. The whole buffer is
    // returned, and the tree's own length is in its header.
    std::vector<uint64_t> buf(2048);
    void *fdt = buf.data();
    // EXPECT_EQ here and below, as ASSERT_EQ cannot be used in a function that returns a value.
    EXPECT_EQ(fdt_create(fdt, buf.size() * 8), 0);
    // The sequential writer needs the reservation map closed, here with no entries, before the
    // first node may begin.
    EXPECT_EQ(fdt_finish_reservemap(fdt), 0);
    emit(fdt, root);
    // Only this call puts the strings block in its final place and completes the header, so the
    // blob cannot be read as a tree before it.
    EXPECT_EQ(fdt_finish(fdt), 0);
    EXPECT_EQ(fdt_check_header(fdt), 0);
    return buf;
}

struct Case {
    const char *what;
    Node root;
    // Passed to dt_mem_start as its first argument. Where the guess equals expect, the case shows
    // that the guess was handed back or lay in a range. Where a start of 0 is expected from the
    // tree, the guess is 0x40000000, so that the two can be told apart.
    uint32_t guess;
    uint32_t expect;
};

// Root with 1 address cell and 1 size cell around the given nodes.
Node root11(std::vector<Node> children)
{
    // The root's name is the empty string. With these counts each range is two cells, or 8 bytes:
    // a start and then a size.
    return {"", {address_cells(1), size_cells(1)}, children};
}

// The table is built at the first call and lives until the program ends, so the reference stays
// valid.
const std::vector<Case> &cases()
{
    // Some sums behind the table: 0x80000000 + 0x40000000 ends at 0xC0000000, so 0xBFFFFFFF is the
    // last address inside. 0xF0000000 + 0x20000000 is 0x110000000; cut to 32 bits it would be
    // 0x10000000, and 0xFF000000 would seem to lie outside. The address cells {1, 0x10000000} mean
    // 0x110000000, though the low cell alone equals the guess. Rounding applies to a start taken
    // from the tree, not to a guess that is kept: 0xBFFFFFFF comes back as it is.
    static const std::vector<Case> table = {
        {"root without cell counts: entries are one start and one size cell",
         {"", {}, {memory({reg(cells({0x40000000, 0x100000, 0x90000000, 0x1000}))})}},
         0, 0x40000000},
        {"three address cells: no node is read",
         {"", {address_cells(3), size_cells(1)},
          {memory({reg(cells({0, 0, 0x40000000, 0x1000, 0, 0, 0x50000000, 0x1000}))})}},
         0, 0},
        {"zero size cells: no node is read",
         {"", {address_cells(1), size_cells(0)}, {memory({reg(cells({0x40000000, 0x1000}))})}},
         0, 0},
        {"zero address cells: no node is read",
         {"", {address_cells(0), size_cells(1)}, {memory({reg(cells({0x40000000, 0x1000}))})}},
         0, 0},
        {"three size cells: no node is read",
         {"", {address_cells(1), size_cells(3)},
          {memory({reg(cells({0x40000000, 1, 0, 0x1000, 0x50000000, 1, 0, 0x1000}))})}},
         0, 0},
        {"a cell count shorter than a cell counts as 1",
         {"", {{"#address-cells", {0, 0}}, size_cells(1)},
          {memory({reg(cells({0x40000000, 0x1000}))})}},
         0, 0x40000000},

        {"guess at a range's start is kept, though a lower range exists",
         root11({memory({reg(cells({0x80000000, 0x40000000, 0x10000000, 0x1000}))})}),
         0x80000000, 0x80000000},
        {"guess at a range's last byte is kept",
         root11({memory({reg(cells({0x80000000, 0x40000000, 0x10000000, 0x1000}))})}),
         0xBFFFFFFF, 0xBFFFFFFF},
        {"a range's end is exclusive: the lowest start comes back",
         root11({memory({reg(cells({0x80000000, 0x40000000, 0x10000000, 0x1000}))})}),
         0xC0000000, 0x10000000},
        {"the first containing range ends the search",
         root11({memory({reg(cells({0x80000000, 0x1000}))}),
                 memory({reg(cells({0x70000000, 0x1000}))})}),
         0x80000000, 0x80000000},
        {"a range below the guess lowers the minimum too",
         root11({memory({reg(cells({0x90000000, 0x1000}))}),
                 memory({reg(cells({0x20000000, 0x1000}))})}),
         0x40000000, 0x20000000},
        {"start 32-bit sum would wrap: end is taken in 64 bits",
         root11({memory({reg(cells({0xF0000000, 0x20000000}))})}),
         0xFF000000, 0xFF000000},
        {"end beyond 4 GiB does not contain a guess below the start",
         root11({memory({reg(cells({0xF0000000, 0x20000000}))})}),
         0x00100000, 0xF0000000},

        {"lowest start rounded up to 2 MiB",
         root11({memory({reg(cells({0x80100000, 0x10000000}))})}), 0, 0x80200000},
        {"lowest start 1 rounds up to 2 MiB",
         root11({memory({reg(cells({0x1, 0x1000}))})}), 0x40000000, 0x200000},
        {"lowest start 0 stays 0",
         root11({memory({reg(cells({0x0, 0x1000}))})}), 0x40000000, 0},
        {"lowest start 0xFFFFFFFF counts as no range",
         root11({memory({reg(cells({0xFFFFFFFF, 0x1}))})}), 0x40000000, 0x40000000},

        {"usable memory is preferred to reg",
         root11({memory({reg(cells({0x40000000, 0x10000000})),
                         usable(cells({0x48000000, 0x1000000}))})}),
         0x40000000, 0x48000000},
        {"a 4-byte usable memory hides a good reg",
         root11({memory({usable(cells({0x40000000})), reg(cells({0x40000000, 0x1000}))}),
                 memory({reg(cells({0x80000000, 0x1000}))})}),
         0, 0x80000000},
        {"an entry cut short by one byte is not used",
         root11({memory({reg(chopped(cells({0x80000000, 0x1000, 0x40000000, 0x10000000}), 1))})}),
         0x40000000, 0x80000000},
        {"a node with neither property is skipped",
         root11({memory({}), memory({reg(cells({0x80000000, 0x1000}))})}), 0, 0x80000000},

        {"two address cells: a range above 4 GiB is ignored",
         {"", {address_cells(2), size_cells(2)},
          {memory({reg(cells({1, 0, 0, 0x40000000, 0, 0x80000000, 0, 0x1000}))})}},
         0x10000000, 0x80000000},
        {"two address cells: a range above 4 GiB does not contain the guess",
         {"", {address_cells(2), size_cells(1)},
          {memory({reg(cells({1, 0x10000000, 0x1000, 0, 0x80000000, 0x1000}))})}},
         0x10000000, 0x80000000},
        {"only ranges above 4 GiB: the guess stands",
         {"", {address_cells(2), size_cells(2)},
          {memory({reg(cells({1, 0, 0, 0x40000000}))})}},
         0x10000000, 0x10000000},
        {"size 0 neither contains the guess nor lowers the minimum",
         root11({memory({reg(cells({0x10000000, 0, 0x80000000, 0x1000}))})}),
         0x10000000, 0x80000000},
        {"two size cells: a 4 GiB size with low cell 0 is not size 0",
         {"", {address_cells(1), size_cells(2)},
          {memory({reg(cells({0x80000000, 1, 0, 0x10000000, 0, 0x1000}))})}},
         0xF0000000, 0xF0000000},
        {"two size cells: the high cell lengthens the range",
         {"", {address_cells(2), size_cells(2)},
          {memory({reg(cells({0, 0x40000000, 1, 0x1000}))})}},
         0x50000000, 0x50000000},

        {"memory nodes nested below other nodes are found",
         root11({{"soc", {}, {{"bus", {}, {memory({reg(cells({0x80100000, 0x1000}))})}}}}}),
         0, 0x80200000},
        {"memory below a memory node is found",
         root11({memory({reg(cells({0x90000000, 0x1000}))},
                        {memory({reg(cells({0x60000000, 0x1000}))})})}),
         0, 0x60000000},
        {"the root node itself can be the memory node",
         {"", {address_cells(1), size_cells(1), memory_type(), reg(cells({0x60000000, 0x1000}))}, {}},
         0, 0x60000000},
        {"other device types are ignored",
         root11({{"m1", {{"device_type", text("memoryx")}, reg(cells({0x10000000, 0x1000}))}, {}},
                 {"m2", {{"device_type", text("mem")}, reg(cells({0x20000000, 0x1000}))}, {}},
                 {"m3", {{"device_type", text("")}, reg(cells({0x30000000, 0x1000}))}, {}},
                 {"m4", {reg(cells({0x30000000, 0x1000}))}, {}},
                 memory({reg(cells({0x80000000, 0x1000}))})}),
         0, 0x80000000},
        {"an unterminated device_type is no string",
         root11({{"m1", {{"device_type", text("memory", false)}, reg(cells({0x10000000, 0x1000}))}, {}}}),
         0, 0},
        {"no memory node: the guess stands",
         root11({{"cpus", {}, {}}}), 0x40000000, 0x40000000},
    };
    return table;
}

TEST(DtMemStart, TreeCases)
{
    for (const Case &c : cases()) {
        // Names the case in each failure below, including those reported from within build and
        // emit.
        SCOPED_TRACE(c.what);
        std::vector<uint64_t> tree = build(c.root);
        EXPECT_EQ(dt_mem_start(c.guess, tree.data()), c.expect) << std::hex << c.guess;
    }
}

// QEMU's virt tree shape: 2 address and 2 size cells, /memory@40000000.
TEST(DtMemStart, QemuVirtShape)
{
    // Here reg comes before device_type, the reverse of what memory() makes, and the node's name
    // has a unit address. The node must be found by its type whatever the order of its properties.
    Node root{"", {address_cells(2), size_cells(2)},
              {{"memory@40000000", {reg(cells({0, 0x40000000, 0, 0x10000000})), memory_type()}, {}}}};
    std::vector<uint64_t> tree = build(root);
    EXPECT_EQ(dt_mem_start(0x40000000, tree.data()), 0x40000000u);
    // The range ends at 0x40000000 + 0x10000000 = 0x50000000, so this guess is just outside. The
    // lowest start comes back, already a multiple of 2 MiB.
    EXPECT_EQ(dt_mem_start(0x50000000, tree.data()), 0x40000000u);
}

TEST(DtMemStart, NoTreeKeepsTheGuess)
{
    // An ATAG_CORE list as a boot loader passes it instead of a tree.
    const uint32_t atags[] = {5, 0x54410001, 0, 4096, 0, 4, 0x54410002, 0x10000000, 0x40000000, 0, 0};
    // The good tree answers 0x80000000 for the guess used below, so a guess that comes back shows
    // that no tree was read.
    std::vector<uint64_t> tree = build(root11({memory({reg(cells({0x80000000, 0x1000}))})}));
    std::vector<uint64_t> bad_magic = tree;
    // The magic is stored as d0 0d fe ed; this turns its last byte into ec and leaves the rest of
    // the tree intact.
    reinterpret_cast<uint8_t *>(bad_magic.data())[3] ^= 1;

    EXPECT_EQ(dt_mem_start(0x40000000, nullptr), 0x40000000u);
    EXPECT_EQ(dt_mem_start(0x40000000, atags), 0x40000000u);
    EXPECT_EQ(dt_mem_start(0x40000000, bad_magic.data()), 0x40000000u);
    // The control: the same tree with its magic unharmed does move the guess.
    EXPECT_EQ(dt_mem_start(0x40000000, tree.data()), 0x80000000u);
}

// Trees that libfdt would walk with misaligned word loads.
TEST(DtMemStart, MisalignedTreeKeepsTheGuess)
{
    std::vector<uint64_t> tree = build(root11({memory({reg(cells({0x80000000, 0x1000}))})}));
    const uint8_t *blob = reinterpret_cast<const uint8_t *>(tree.data());
    uint32_t size = fdt_totalsize(blob), at = fdt_off_dt_struct(blob);
    // Without this answer from the aligned blob, a kept guess further down would prove nothing
    // about alignment.
    ASSERT_EQ(dt_mem_start(0x40000000, blob), 0x80000000u);

    // The whole tree at 4 mod 8.
    std::vector<uint64_t> space(tree.size() + 1);
    // The vector's storage is 8-byte aligned, so 4 bytes in is 4 mod 8. The extra element makes
    // room for the shift.
    uint8_t *moved = reinterpret_cast<uint8_t *>(space.data()) + 4;
    memcpy(moved, blob, size);
    EXPECT_EQ(dt_mem_start(0x40000000, moved), 0x40000000u);

    // A consistent tree whose structure block starts one byte late.
    std::vector<uint64_t> shifted_space(tree.size() + 1);
    uint8_t *shifted = reinterpret_cast<uint8_t *>(shifted_space.data());
    // What lies before the structure block stays in place, and all from there on moves up by one
    // byte. The strings block follows the structure block, so both offsets and the total size must
    // grow by 1 to keep the header true.
    memcpy(shifted, blob, at);
    memcpy(shifted + at + 1, blob + at, size - at);
    fdt_set_totalsize(shifted, size + 1);
    fdt_set_off_dt_struct(shifted, at + 1);
    fdt_set_off_dt_strings(shifted, fdt_off_dt_strings(blob) + 1);
    EXPECT_EQ(dt_mem_start(0x40000000, shifted), 0x40000000u);
}

// A blob that is only the magic and a total size too small for a header,
// right before an inaccessible page: nothing past those eight bytes is read.
TEST(DtMemStart, BlobShorterThanAHeaderKeepsTheGuess)
{
    const uint8_t bytes[8] = {0xd0, 0x0d, 0xfe, 0xed, 0, 0, 0, 8};
    guarded_bytes g = guarded_copy(bytes, sizeof bytes);
    // A null pointer would also give the guess back, so the test must stop here or it could pass
    // without reading the blob.
    ASSERT_NE(g.data, nullptr);
    EXPECT_EQ(dt_mem_start(0x40000000, g.data), 0x40000000u);
    guarded_free(g);
}

// A version 17 header cut to a total size of 28 bytes (a version 1 header,
// which the first test lets through), 32 bytes before an inaccessible page:
// the walk would read the structure block's size at byte 36.  The fuzzer's
// case.
TEST(DtMemStart, TotalSizeBelowItsVersionsHeaderKeepsTheGuess)
{
    // Header fields are big-endian words, so setting a field's last byte is enough for a small
    // value: byte 19 ends the word at 16, byte 23 the one at 20 and byte 27 the one at 24. The
    // bytes left zero put the structure block's offset, the word at 8, at 0.
    uint8_t bytes[32] = {0xd0, 0x0d, 0xfe, 0xed, 0, 0, 0, 28};
    // The structure block at 0: its first tag lies inside the total size.
    bytes[19] = 24;   // reservations
    bytes[23] = 17;   // version 17
    bytes[27] = 16;   // last compatible version
    guarded_bytes g = guarded_copy(bytes, sizeof bytes);
    ASSERT_NE(g.data, nullptr);
    EXPECT_EQ(dt_mem_start(0x40000000, g.data), 0x40000000u);
    guarded_free(g);
}

TEST(DtRootCells, FirstCellOrOne)
{
    // One property for each length that matters: exactly one cell, two cells of which the first
    // counts, and three bytes, which are too few for a cell.
    std::vector<uint64_t> tree = build({"", {address_cells(2), {"#size-cells", cells({3, 7})},
                                             {"short", {1, 2, 3}}}, {}});
    EXPECT_EQ(dt_root_cells(tree.data(), "#address-cells"), 2u);
    EXPECT_EQ(dt_root_cells(tree.data(), "#size-cells"), 3u);
    EXPECT_EQ(dt_root_cells(tree.data(), "short"), 1u);
    EXPECT_EQ(dt_root_cells(tree.data(), "missing"), 1u);

    std::vector<uint64_t> broken = tree;
    reinterpret_cast<uint8_t *>(broken.data())[0] = 0;   // no root to find
    // The intact tree gives 2 for this name, so 1 can only be the fallback.
    EXPECT_EQ(dt_root_cells(broken.data(), "#address-cells"), 1u);
}

}  // namespace
