// Memory-map, page and configuration-table helpers against the fake
// firmware: exact buffer sizes asked for, what stays allocated, and the
// first-fit walk over scripted maps.

#include <cstdlib>
#include <cstring>
#include <vector>

#include "efi_stub/memory.h"
#include "support/firmware_fixture.h"

namespace {

using memory = firmware_test;

// Conventional memory is the type the first-fit walk may allocate from, so this builds its
// candidates.
EFI_MEMORY_DESCRIPTOR conv(uint64_t start, uint64_t pages)
{
    return fake_firmware::descriptor(EfiConventionalMemory, start, pages);
}

std::vector<EFI_MEMORY_DESCRIPTOR> descriptors(size_t n)
{
    std::vector<EFI_MEMORY_DESCRIPTOR> map;
    // Each region is 0x100 pages, exactly the 1 MiB step to the next, so they adjoin without
    // overlapping, and each start is unique enough to identify its entry.
    for (size_t i = 0; i < n; i++)
        map.push_back(conv(0x10000000 + i * 0x100000, 0x100));
    return map;
}

// The variables a request points to, filled with a marker first.
struct request_vars {
    // The marker shows which variables a fetch wrote, as 0xDEAD is no value the tables expect.
    EFI_MEMORY_DESCRIPTOR *map = nullptr;
    efi_uintn map_size = 0xDEAD, desc_size = 0xDEAD, buffer_size = 0xDEAD, key = 0xDEAD;
    uint32_t version = 0xDEAD;
    // The request holds pointers into this object, which must outlive it. The initializers are
    // positional and have to follow the field order of memory_map_request.
    memory_map_request req() { return {&map, &map_size, &desc_size, &version, &key, &buffer_size}; }
};

TEST_F(memory, FetchMemoryMapSizesItsBuffers)
{
    struct row {
        const char *label;
        size_t descriptors;
        uint32_t desc_size;
        std::vector<fake_map_answer> answers;   // before the real map
        const char *failing;                    // AllocatePool fails at this occurrence
        unsigned failing_nth;
        efi_status expect;
        std::vector<uint32_t> pool_requests;
    };
    // The first buffer is 1280 bytes, 32 descriptors of 40. Later ones are the reported size plus
    // eight descriptors: 30 * 40 = 1200 leaves two spare, so 1200 + 320 = 1520 is asked for, and
    // 4000 + 8 * 48 gives 4384. A reported descriptor size of 0 adds nothing, hence exactly 2000.
    // An answer of too small with a size below the current buffer ends the fetch, as a retry would
    // not grow it.
    const row rows[] = {
        {"fits with 12 spare", 20, 40, {}, nullptr, 0, EFI_SUCCESS, {1280}},
        {"30 descriptors leave 2 spare: regrown", 30, 40, {}, nullptr, 0, EFI_SUCCESS, {1280, 1520}},
        {"too small, 4000 bytes of 48", 83, 48, {{EFI_BUFFER_TOO_SMALL, 4000, 48}}, nullptr, 0,
         EFI_SUCCESS, {1280, 4384}},
        {"too small twice", 40, 40,
         {{EFI_BUFFER_TOO_SMALL, 1400, 40}, {EFI_BUFFER_TOO_SMALL, 1600, 40}}, nullptr, 0,
         EFI_SUCCESS, {1280, 1720, 1920}},
        {"too small, no descriptor size: the reported size exactly", 10, 40,
         {{EFI_BUFFER_TOO_SMALL, 2000, 0}}, nullptr, 0, EFI_SUCCESS, {1280, 2000}},
        {"other error: at once", 10, 40, {{EFI_INVALID_PARAMETER, 0, 0}}, nullptr, 0,
         EFI_INVALID_PARAMETER, {1280}},
        {"first pool fails", 10, 40, {}, "AllocatePool", 1, EFI_OUT_OF_RESOURCES, {1280}},
        {"second pool fails", 30, 40, {}, "AllocatePool", 2, EFI_OUT_OF_RESOURCES, {1280, 1520}},
        {"success with descriptor size 0", 10, 40, {{EFI_SUCCESS, 400, 0}}, nullptr, 0,
         EFI_UNSUPPORTED, {1280}},
        {"too small but asking for less than offered", 10, 40, {{EFI_BUFFER_TOO_SMALL, 1000, 0}},
         nullptr, 0, EFI_BUFFER_TOO_SMALL, {1280}},
        // Answers that would have the map read past its buffer or its
        // descriptors read into the next one.
        {"success with a map larger than the buffer", 10, 40, {{EFI_SUCCESS, 2000, 40}}, nullptr, 0,
         EFI_UNSUPPORTED, {1280}},
        {"success with the map filling the buffer: regrown", 10, 40, {{EFI_SUCCESS, 1280, 40}},
         nullptr, 0, EFI_SUCCESS, {1280, 1600}},
        {"success with descriptor size 1", 10, 40, {{EFI_SUCCESS, 400, 1}}, nullptr, 0,
         EFI_UNSUPPORTED, {1280}},
        {"success with descriptor size 39", 10, 40, {{EFI_SUCCESS, 390, 39}}, nullptr, 0,
         EFI_UNSUPPORTED, {1280}},
    };
    for (const row &r : rows) {
        fake_firmware &f = fake_firmware_start();
        f.memory_map = descriptors(r.descriptors);
        f.desc_size = r.desc_size;
        f.desc_version = 7;
        f.map_key = 0x1234;
        // The scripted answers are used up first, one for each read of the map; the reads after
        // them see the real map.
        f.map_answers.assign(r.answers.begin(), r.answers.end());
        if (r.failing)
            f.fail(r.failing, r.failing_nth, EFI_OUT_OF_RESOURCES);

        request_vars v;
        memory_map_request req = v.req();
        EXPECT_EQ(fetch_memory_map(&req), r.expect) << r.label;
        // The full list is compared, so an extra retry or a differently sized buffer fails the row
        // even if the final map is right.
        EXPECT_EQ(f.pool_requests, r.pool_requests) << r.label;
        if (r.expect == EFI_SUCCESS) {
            // The size reported must be that of the map itself, without the spare room.
            uint32_t used = (uint32_t)r.descriptors * r.desc_size;
            EXPECT_EQ(v.map_size, used) << r.label;
            EXPECT_EQ(v.desc_size, r.desc_size) << r.label;
            EXPECT_EQ(v.buffer_size, r.pool_requests.back()) << r.label;
            // Eight spare descriptors are the least a successful fetch leaves. Forty entries in
            // 1920 bytes meet this exactly: 1920 - 1600 = 320 = 8 * 40.
            EXPECT_GE(v.buffer_size - v.map_size, 8 * v.desc_size) << r.label;
            // The key of the last read, after the buffer's own allocation.
            EXPECT_EQ(v.key, f.map_key) << r.label;
            EXPECT_EQ(v.version, 7u) << r.label;
            // The map buffer is the one live block, and it holds the map.
            ASSERT_EQ(f.pool.size(), 1u) << r.label;
            EXPECT_EQ(f.pool.begin()->first, (uint32_t)(uintptr_t)v.map) << r.label;
            EXPECT_EQ(f.pool.begin()->second.type, EfiLoaderData) << r.label;
            // Stepping by the firmware's descriptor size and not by sizeof matters for the 48-byte
            // row, where entries are longer than the structure. Checking the last entry shows that
            // the map is complete.
            auto *last = reinterpret_cast<EFI_MEMORY_DESCRIPTOR *>(
                reinterpret_cast<uint8_t *>(v.map) + (r.descriptors - 1) * r.desc_size);
            EXPECT_EQ(last->PhysicalStart, f.memory_map.back().PhysicalStart) << r.label;
        } else {
            EXPECT_TRUE(f.pool.empty()) << r.label << ": a buffer stays allocated";
            // Key and version are written on success alone; the size fields are not checked here,
            // since a failed attempt may change them.
            EXPECT_EQ(v.key, 0xDEADu) << r.label;
            EXPECT_EQ(v.version, 0xDEADu) << r.label;
        }
        for (const auto &fault : f.faults)
            ADD_FAILURE() << r.label << ": " << fault;
    }
    fw = &fake_firmware_start();
}

// Each optional field on its own, so that a field written under the other
// one's test shows.  A write through a NULL field would end the process:
// the fetch runs in a child first, where that shows as this row's failure.
TEST_F(memory, FetchMemoryMapWritesOnlyTheOptionalFieldsGiven)
{
    struct row {
        const char *label;
        bool key, version;
    };
    const row rows[] = {
        {"key only", true, false},
        {"version only", false, true},
        {"neither", false, false},
    };
    for (const row &r : rows) {
        fake_firmware &f = fake_firmware_start();
        f.memory_map = descriptors(3);
        f.desc_version = 7;
        f.map_key = 0x1234;
        request_vars v;
        memory_map_request req = v.req();
        // The marker stays in the variable that loses its pointer, so a write to it by another
        // route would still show.
        if (!r.key)
            req.map_key = nullptr;
        if (!r.version)
            req.desc_ver = nullptr;

        // The child's changes to memory are lost when it exits, so it reports just success or
        // failure through its exit code.
        EXPECT_EXIT(std::_Exit(fetch_memory_map(&req) == EFI_SUCCESS ? 0 : 1),
                    ::testing::ExitedWithCode(0), "")
            << r.label << ": the fetch failed or wrote through a NULL field";
        // A fetch that crashed in the child would crash here too and take the whole test program
        // with it.
        if (HasFailure())
            break;
        // Run again in this process, where the values written can be inspected.
        ASSERT_EQ(fetch_memory_map(&req), EFI_SUCCESS) << r.label;
        EXPECT_EQ(v.key, r.key ? f.map_key : 0xDEADu) << r.label;
        EXPECT_EQ(v.version, r.version ? 7u : 0xDEADu) << r.label;
        // Three descriptors of 40 bytes. They leave far more than eight spare in the first
        // 1280-byte buffer, so it is not regrown.
        EXPECT_EQ(v.map_size, 120u) << r.label;
        EXPECT_EQ(v.buffer_size, 1280u) << r.label;
        // A successful fetch hands the map buffer to the caller, who has to free it.
        f.bs.FreePool(v.map);
        for (const auto &fault : f.faults)
            ADD_FAILURE() << r.label << ": " << fault;
    }
    fw = &fake_firmware_start();
}

TEST_F(memory, AllocatePagesBelowRoundsSizeAndLimit)
{
    struct row {
        uint32_t size, highest;
        uint32_t pages, max_passed;
    };
    // Sizes round up to pages and the limit rounds down to the last byte of a whole page:
    // 0x12345678 + 1 rounds down to 0x12345000, less 1 gives 0x12344FFF. The top limit stays as it
    // is. Size 0xFFFFFFFF needs 2^20 pages, though adding 4095 in 32 bits would wrap and give 0.
    const row rows[] = {
        {0x200000, 0xFFFFFFFF, 512, 0xFFFFFFFF},
        {1, 0x20000000, 1, 0x1FFFFFFF},
        {4097, 0x12345678, 2, 0x12344FFF},
        {4096, 0x1FFE, 1, 0x0FFF},
        {1, 0xFFF, 1, 0x0FFF},                            // the first page is whole
        {0xFFFFFFFF, 0xFFFFFFFF, 0x100000, 0xFFFFFFFF},   // no wrap to 0 pages
    };
    for (const row &r : rows) {
        fw->page_calls.clear();
        uint32_t addr = 0xDEAD;
        // The status is left open, because the result depends on whether the fake's memory lies
        // below the row's limit. What was asked of the firmware is checked either way.
        efi_status st = allocate_pages_below(r.size, &addr, r.highest);
        ASSERT_EQ(fw->page_calls.size(), 1u);
        const fake_page_call &c = fw->page_calls[0];
        EXPECT_EQ(c.type, AllocateMaxAddress);
        EXPECT_EQ(c.memory_type, EfiLoaderData);
        EXPECT_EQ(c.pages, r.pages) << r.size;
        EXPECT_EQ(c.address, r.max_passed) << r.size;
        // The address must name a block that is really live, and releasing it with the original
        // size keeps the rows independent.
        if (st == EFI_SUCCESS) {
            EXPECT_EQ(fw->pages.count(addr), 1u);
            release_pages(r.size, addr);
        } else {
            EXPECT_EQ(addr, 0xDEADu) << r.size;
        }
    }
    EXPECT_TRUE(fw->pages.empty());

    // A limit inside the first page leaves no page to give (the rounded
    // limit would wrap to 0xFFFFFFFF).
    uint32_t addr = 0xDEAD;
    // For 0xFFE, adding 1 and rounding down gives 0, and subtracting 1 then gives the top address,
    // turning the tightest limit into none. These must be turned away without a firmware call.
    for (uint32_t highest : {0u, 0x800u, 0xFFEu}) {
        fw->page_calls.clear();
        EXPECT_EQ(allocate_pages_below(1, &addr, highest), EFI_NOT_FOUND) << highest;
        EXPECT_TRUE(fw->page_calls.empty()) << highest;
        EXPECT_EQ(addr, 0xDEADu) << highest;
    }

    // Success in the fake's memory: the block ends at or below the limit.
    uint32_t limit = fw->arena_base() + 0x10123;
    ASSERT_EQ(allocate_pages_below(0x3000, &addr, limit), EFI_SUCCESS);
    EXPECT_LE(addr + 0x3000 - 1, limit);
    EXPECT_EQ(addr % 4096, 0u);
    EXPECT_EQ(fw->pages.at(addr).pages, 3u);
    EXPECT_EQ(fw->pages.at(addr).type, EfiLoaderData);

    // The firmware's failure comes back unchanged, the address untouched.
    fw->fail("AllocatePages", fw->count("AllocatePages") + 1, EFI_NOT_FOUND);
    // A fresh marker, since addr still holds the live block that the last line releases.
    uint32_t untouched = 0xDEAD;
    EXPECT_EQ(allocate_pages_below(1, &untouched, 0xFFFFFFFF), EFI_NOT_FOUND);
    EXPECT_EQ(untouched, 0xDEADu);
    release_pages(0x3000, addr);
}

TEST_F(memory, ReleasePagesRoundsUpAndSkipsSizeZero)
{
    struct row {
        uint32_t size, pages;   // pages 0: no call
    };
    // A size of 0xFFFFF001 needs one byte of a further page; adding 4095 in 32 bits would wrap to
    // 0 and free nothing.
    const row rows[] = {
        {0, 0},
        {1, 1},
        {4096, 1},
        {4097, 2},
        {0xFFFFF000, 0xFFFFF},
        {0xFFFFF001, 0x100000},   // no wrap to 0 pages
        {0xFFFFFFFF, 0x100000},
    };
    for (const row &r : rows) {
        // The pages that end at 4 GiB (only recorded, never touched).
        efi_physical_address at = (1ull << 32) - (uint64_t)r.pages * 4096;
        // The release needs a live block of exactly this size and place. One page sits at
        // 0xFFFFF000, while 0x100000 pages start at address 0. Size 0 has nothing to allocate.
        if (r.pages) {
            ASSERT_EQ(fw->bs.AllocatePages(AllocateAddress, EfiLoaderData, r.pages, &at),
                      EFI_SUCCESS)
                << r.size;
        }
        // Clears the record of the setup's own allocation, so that the single call expected below
        // is the release.
        fw->page_calls.clear();
        release_pages(r.size, (uint32_t)at);
        if (r.pages == 0) {
            EXPECT_TRUE(fw->page_calls.empty()) << r.size;
            continue;
        }
        ASSERT_EQ(fw->page_calls.size(), 1u) << r.size;
        EXPECT_TRUE(fw->page_calls[0].free) << r.size;
        EXPECT_EQ(fw->page_calls[0].pages, r.pages) << r.size;
        EXPECT_EQ(fw->page_calls[0].address, at) << r.size;
        EXPECT_TRUE(fw->pages.empty()) << r.size;
    }
}

TEST_F(memory, FirstFitWalksTheMapInFirmwareOrder)
{
    // Large enough and first in its map, so only its type can keep the walk from choosing it.
    const EFI_MEMORY_DESCRIPTOR loader_data =
        fake_firmware::descriptor(EfiLoaderData, 0x10000000, 0x1000);
    struct row {
        const char *label;
        std::vector<EFI_MEMORY_DESCRIPTOR> map;
        uint32_t size, align, lowest;
        unsigned failing_nth;   // AllocatePages fails at this call (0: none)
        efi_status expect;
        uint32_t addr;
    };
    // A candidate is the higher of the descriptor's start and lowest, rounded up to the alignment,
    // and the whole block must fit behind it. Lowest 0x10234567 with 1 MiB alignment gives
    // 0x10300000. That is already the end of a 0x300-page region, so the walk moves on, whereas
    // 0x400 pages end at 0x10400000 and fit the 1 MiB block exactly.
    const row rows[] = {
        {"first fitting, not lowest", {conv(0x80000000, 100), conv(0x40000000, 100)}, 0x10000,
         0x1000, 0, 0, EFI_SUCCESS, 0x80000000},
        {"only conventional memory", {loader_data, conv(0x20000000, 100)}, 0x1000, 0, 0, 0,
         EFI_SUCCESS, 0x20000000},
        {"too few pages skipped", {conv(0x10000000, 15), conv(0x30000000, 16)}, 0x10000, 0, 0, 0,
         EFI_SUCCESS, 0x30000000},
        {"size rounded up to pages", {conv(0x10000000, 16), conv(0x20000000, 17)}, 0x10001, 0, 0, 0,
         EFI_SUCCESS, 0x20000000},
        {"lowest inside, rounded to the alignment", {conv(0x10000000, 0x1000)}, 0x100000,
         0x100000, 0x10234567, 0, EFI_SUCCESS, 0x10300000},
        {"aligned block would pass the end", {conv(0x10000000, 0x300), conv(0x50000000, 0x300)},
         0x100000, 0x100000, 0x10234567, 0, EFI_SUCCESS, 0x50000000},
        {"aligned block ends exactly at the end", {conv(0x10000000, 0x400)}, 0x100000, 0x100000,
         0x10234567, 0, EFI_SUCCESS, 0x10300000},
        {"alignment 0 counts as a page", {conv(0x10000000, 16)}, 0x1000, 0, 0x10000001, 0,
         EFI_SUCCESS, 0x10001000},
        {"alignment below a page counts as a page", {conv(0x10000000, 16)}, 0x1000, 0x800,
         0x10000001, 0, EFI_SUCCESS, 0x10001000},
        {"descriptor start aligned up", {conv(0x10001000, 32)}, 0x1000, 0x10000, 0, 0,
         EFI_SUCCESS, 0x10010000},
        {"start 0 stays 0", {conv(0, 16)}, 0x1000, 0x1000, 0, 0, EFI_SUCCESS, 0},
        {"failure at the only fit", {conv(0x10000000, 16)}, 0x1000, 0, 0, 1, EFI_NOT_FOUND, 0},
        {"failure at the first, the next taken", {conv(0x10000000, 16), conv(0x20000000, 16)},
         0x1000, 0, 0, 1, EFI_SUCCESS, 0x20000000},
        {"nothing fits", {conv(0x10000000, 1), loader_data}, 0x2000, 0, 0, 0, EFI_NOT_FOUND, 0},
        {"above 4 GiB skipped", {conv(0x100000000ull, 0x1000), conv(0x20000000, 16)}, 0x1000, 0,
         0, 0, EFI_SUCCESS, 0x20000000},
        {"block across 4 GiB skipped", {conv(0xFFFF0000, 0x100)}, 0x20000, 0, 0, 0, EFI_NOT_FOUND,
         0},
        {"block ending at 4 GiB taken", {conv(0xFFFF0000, 0x100)}, 0x10000, 0, 0, 0, EFI_SUCCESS,
         0xFFFF0000},
        {"start rounded up to 4 GiB skipped", {conv(0xFFFF0000, 0x20)}, 0x1000, 0x10000,
         0xFFFF0001, 0, EFI_NOT_FOUND, 0},
        {"start that rounding would wrap to 0 skipped", {conv(0xFFFFFFFFFFFF0000ull, 0x100)},
         0x1000, 0x100000, 0, 0, EFI_NOT_FOUND, 0},
        {"size within a page of 4 GiB is 2^20 pages", {conv(0x10000000, 16), conv(0, 0x100000)},
         0xFFFFF001, 0, 0, 0, EFI_SUCCESS, 0},
    };
    // With 48-byte descriptors a walk stepping by the structure's 40 bytes would read the second
    // entry from the wrong place, so each map is walked with both sizes.
    for (uint32_t desc_size : {40u, 48u}) {
        for (const row &r : rows) {
            fake_firmware &f = fake_firmware_start();
            f.memory_map = r.map;
            f.desc_size = desc_size;
            // The firmware may refuse a block that the map shows as free. The walk then tries the
            // next descriptor and reports EFI_NOT_FOUND once none is left, not the firmware's own
            // status.
            if (r.failing_nth)
                f.fail("AllocatePages", r.failing_nth, EFI_OUT_OF_RESOURCES);
            uint32_t addr = 0xDEAD;
            EXPECT_EQ(alloc_first_fit_above(r.size, r.align, &addr, r.lowest), r.expect) << r.label;
            // The map fetched for the walk is temporary and has to be freed on success and failure
            // alike.
            EXPECT_TRUE(f.pool.empty()) << r.label << ": the map stays allocated";
            if (r.expect == EFI_SUCCESS) {
                EXPECT_EQ(addr, r.addr) << r.label;
                ASSERT_EQ(f.pages.size(), 1u) << r.label;
                EXPECT_EQ(f.pages.begin()->first, r.addr) << r.label;
                // Computed in 64 bits because 0xFFFFF001 + 4095 does not fit in 32.
                EXPECT_EQ(f.pages.begin()->second.pages, ((uint64_t)r.size + 4095) / 4096)
                    << r.label;
                EXPECT_EQ(f.pages.begin()->second.type, EfiLoaderData) << r.label;
                EXPECT_EQ(f.page_calls.back().type, AllocateAddress) << r.label;
            } else {
                EXPECT_EQ(addr, 0xDEADu) << r.label;
                EXPECT_TRUE(f.pages.empty()) << r.label;
            }
            // Whatever the result, every block asked for lay inside one
            // free descriptor and below 4 GiB.
            for (const fake_page_call &c : f.page_calls) {
                // Widened first, as 0x100000 pages make 2^32 bytes, which would be 0 in 32 bits.
                uint64_t bytes = (uint64_t)c.pages * EFI_PAGE_SIZE;
                bool inside = false;
                // The fit is tested on the offset into the descriptor, after checking that the
                // address is not below its start, so the subtraction cannot wrap.
                for (const EFI_MEMORY_DESCRIPTOR &d : r.map)
                    inside |= d.Type == EfiConventionalMemory && c.address >= d.PhysicalStart &&
                              c.address - d.PhysicalStart + bytes <= d.NumberOfPages * EFI_PAGE_SIZE;
                EXPECT_TRUE(inside && c.address + bytes <= (1ull << 32))
                    << r.label << ": asked for " << c.pages << " pages at 0x" << std::hex
                    << c.address << std::dec;
            }
            for (const auto &fault : f.faults)
                ADD_FAILURE() << r.label << ": " << fault;
        }
    }
    fw = &fake_firmware_start();
}

TEST_F(memory, FirstFitReturnsAFailedFetch)
{
    fw->memory_map = {conv(0x10000000, 16)};
    // The map holds a region that would fit, but this scripted answer comes first, so the error
    // can come from the fetch alone.
    fw->map_answers.push_back({EFI_DEVICE_ERROR, 0, 0});
    uint32_t addr = 0xDEAD;
    EXPECT_EQ(alloc_first_fit_above(0x1000, 0, &addr, 0), EFI_DEVICE_ERROR);
    // Without a map there is nothing to choose from, so no pages may be requested.
    EXPECT_EQ(fw->count("AllocatePages"), 0u);
    EXPECT_TRUE(fw->pool.empty());
    EXPECT_EQ(addr, 0xDEADu);
}

TEST_F(memory, ConfigTableLookupTakesTheFirstMatch)
{
    const efi_guid a = {0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 8}};
    // Differs from a in one bit of the last byte, so a lookup that compares less than the whole
    // GUID confuses the two.
    efi_guid a_but_last = a;
    a_but_last.data4[7] ^= 1;
    // Just their addresses matter, as three distinct table pointers.
    int first, second, other;

    EXPECT_EQ(find_config_table(a), nullptr);   // no entries at all
    fw->add_config_table(a_but_last, &other);
    fw->add_config_table(a, &first);
    fw->add_config_table(a, &second);
    // The near match stands before it and a duplicate after it: the lookup has to pass over the
    // one and stop before the other.
    EXPECT_EQ(find_config_table(a), &first);
    EXPECT_EQ(find_config_table(a_but_last), &other);

    // Read afresh each time: a table withdrawn is gone at once.
    EXPECT_EQ(fw->bs.InstallConfigurationTable(&a_but_last, nullptr), EFI_SUCCESS);
    // Installing a null table for a GUID removes its entry, so a lookup working from remembered
    // entries would still find it here.
    EXPECT_EQ(find_config_table(a_but_last), nullptr);
    EXPECT_EQ(fw->st.NumberOfTableEntries, 2u);
}

TEST_F(memory, CopyImageLow)
{
    uint32_t arena = fw->arena_base();
    // The one free region is 1 MiB of the fake's own memory, because the copies below really write
    // to the address chosen.
    fw->memory_map = {conv(arena, 0x100)};
    std::vector<uint8_t> image(5000);
    for (size_t i = 0; i < image.size(); i++)
        image[i] = (uint8_t)(i * 7);
    // Image addresses are 32 bits wide here, so the vector has to lie below 4 GiB for the cast to
    // keep its address.
    uint32_t old_addr = (uint32_t)(uintptr_t)image.data();

    struct bad_args {
        uint32_t image_size, alloc_size;
    };
    // An empty image, an empty allocation, and an image one byte larger than its allocation.
    for (bad_args b : {bad_args{0, 8192}, bad_args{5000, 0}, bad_args{8193, 8192}}) {
        uint32_t addr = old_addr;
        EXPECT_EQ(copy_image_low(&addr, b.image_size, b.alloc_size, arena, 0, 0),
                  EFI_INVALID_PARAMETER);
        EXPECT_EQ(addr, old_addr);
    }
    EXPECT_EQ(copy_image_low(nullptr, 5000, 8192, arena, 0, 0), EFI_INVALID_PARAMETER);
    // Bad arguments are rejected before the firmware is asked for anything.
    EXPECT_TRUE(fw->calls.empty());

    // At the preferred address.
    uint32_t addr = old_addr;
    // The same variable passes the old address in and the new one out. The 8192 bytes allocated,
    // not the 5000 copied, decide the page count of 2.
    ASSERT_EQ(copy_image_low(&addr, 5000, 8192, arena + 0x4000, 0, 0), EFI_SUCCESS);
    EXPECT_EQ(addr, arena + 0x4000);
    EXPECT_EQ(std::memcmp((void *)(uintptr_t)addr, image.data(), 5000), 0);
    EXPECT_EQ(fw->pages.at(addr).pages, 2u);

    // Preferred address taken: the first fit above the lowest address.
    uint32_t addr2 = old_addr;
    // The first copy still occupies the preferred address. The fallback starts from arena + 1 and
    // rounds up to the 64 KiB alignment, which gives arena + 0x10000.
    ASSERT_EQ(copy_image_low(&addr2, 5000, 8192, arena + 0x4000, 0x10000, arena + 1), EFI_SUCCESS);
    EXPECT_EQ(addr2, arena + 0x10000);
    EXPECT_EQ(std::memcmp((void *)(uintptr_t)addr2, image.data(), 5000), 0);

    // Nowhere to go: the error message, the address kept.
    fw->console.clear();
    uint32_t addr3 = old_addr;
    // 0x200000 bytes are 512 pages and the map has 256, so the preferred address and the walk both
    // fail.
    EXPECT_EQ(copy_image_low(&addr3, 5000, 0x200000, arena, 0, 0), EFI_NOT_FOUND);
    EXPECT_EQ(addr3, old_addr);
    EXPECT_EQ(fw->console_text(), "EFI stub: ERROR: Failed to allocate usable memory for kernel.\r\n");
    // Released with the allocation size, not the image size, and needed before the checks that
    // nothing stays allocated.
    release_pages(8192, addr);
    release_pages(8192, addr2);
    EXPECT_TRUE(fw->pages.empty());
    EXPECT_TRUE(fw->pool.empty());
}

}  // namespace
