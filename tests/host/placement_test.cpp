// Kernel placement against scripted memory maps: the base chosen for each
// offset of the free block within its 2 MiB granule, the exact pages given
// back and kept, the refusal of a kernel larger than its reservation, and
// the failures.

#include <string>
#include <vector>

#include "efi_stub/placement.h"
#include "efi_stub/state.h"
#include "support/firmware_fixture.h"
#include "support/stub_seams.h"

namespace {

using placement = firmware_test;

constexpr uint32_t B = 0x40000000;   // 2 MiB aligned
constexpr uint32_t block_pages = 0x2200;   // 34 MiB
constexpr uint32_t unset = 0xDEADBEEF;

EFI_MEMORY_DESCRIPTOR conv(uint64_t start, uint64_t pages)
{
    return fake_firmware::descriptor(EfiConventionalMemory, start, pages);
}

struct outputs {
    uint32_t image_addr = unset, image_size = unset, reserve_addr = unset, reserve_size = unset;
    efi_status place() { return place_kernel_image(&image_addr, &image_size, &reserve_addr, &reserve_size); }
    bool untouched() const
    {
        return image_addr == unset && image_size == unset && reserve_addr == unset &&
               reserve_size == unset;
    }
};

struct freed {
    uint64_t address;
    uint32_t pages;
};

std::vector<freed> frees(const fake_firmware &f)
{
    std::vector<freed> out;
    for (const auto &c : f.page_calls)
        if (c.free)
            out.push_back({c.address, c.pages});
    return out;
}

// The block is the first 34 MiB of a free region that starts at
// B + offset; what is given back around the 32 MiB kept follows from the
// base.
TEST_F(placement, BaseHeadAndTailForEachOffset)
{
    struct row {
        uint32_t offset;
        uint32_t base;
        std::vector<freed> released;   // head (when any), then tail
        const char *info;              // console text, "" for none
    };
    const row rows[] = {
        {0, B, {{B, 3}, {B + 0x2003000, 509}}, ""},
        {0x1000, B, {{B + 0x1000, 2}, {B + 0x2003000, 510}}, ""},
        {0x3000, B, {{B + 0x2003000, 512}}, ""},
        {0x4000, B + 0x200000, {{B + 0x4000, 511}, {B + 0x2203000, 1}},
         "EFI stub: Free memory starts at 0x40004000, setting kernel_base to 0x40200000\r\n"},
        {0x1FF000, B + 0x200000, {{B + 0x1FF000, 4}, {B + 0x2203000, 508}},
         "EFI stub: Free memory starts at 0x401ff000, setting kernel_base to 0x40200000\r\n"},
    };
    for (const row &r : rows) {
        fake_firmware &f = start_case(std::to_string(r.offset));
        uint32_t block = B + r.offset;
        // A boot-services region first: the walk takes the first free one.
        f.memory_map = {fake_firmware::descriptor(EfiBootServicesData, 0x30000000, 0x4000),
                        conv(block, block_pages + 0x100)};
        outputs o;
        ASSERT_EQ(o.place(), EFI_SUCCESS) << r.offset;
        EXPECT_EQ(o.image_addr, r.base + 0x8000) << r.offset;
        EXPECT_EQ(o.image_size, 0u) << r.offset;
        EXPECT_EQ(o.reserve_addr, r.base + 0x3000) << r.offset;
        EXPECT_EQ(o.reserve_size, 0x2000000u) << r.offset;

        // 34 MiB taken at the block, then exactly the head and the tail
        // given back.
        ASSERT_FALSE(f.page_calls.empty()) << r.offset;
        EXPECT_FALSE(f.page_calls[0].free);
        EXPECT_EQ(f.page_calls[0].type, AllocateAddress) << r.offset;
        EXPECT_EQ(f.page_calls[0].address, block) << r.offset;
        EXPECT_EQ(f.page_calls[0].pages, block_pages) << r.offset;
        std::vector<freed> got = frees(f);
        ASSERT_EQ(got.size(), r.released.size()) << r.offset;
        for (size_t i = 0; i < got.size(); i++) {
            EXPECT_EQ(got[i].address, r.released[i].address) << r.offset << " free " << i;
            EXPECT_EQ(got[i].pages, r.released[i].pages) << r.offset << " free " << i;
        }
        // What stays: the reservation alone, as loader data, inside the
        // block; the memory map was returned.
        ASSERT_EQ(f.pages.size(), 1u) << r.offset;
        EXPECT_EQ(f.pages.begin()->first, r.base + 0x3000) << r.offset;
        EXPECT_EQ(f.pages.begin()->second.pages, 0x2000u) << r.offset;
        EXPECT_EQ(f.pages.begin()->second.type, EfiLoaderData) << r.offset;
        EXPECT_TRUE(f.pool.empty()) << r.offset;
        EXPECT_EQ(f.console_text(), r.info) << r.offset;
    }
}

TEST_F(placement, DebugLineAfterEfiDebug)
{
    fw->memory_map = {conv(B, block_pages)};
    stub_options.log_threshold = 10;
    outputs o;
    ASSERT_EQ(o.place(), EFI_SUCCESS);
    EXPECT_EQ(fw->console_text(),
              "EFI stub: DEBUG: image addr == 0x40008000, reserve_addr == 0x40003000\r\n");
}

// The decompressed image and its BSS must end inside the reservation:
// from base + 0x8000 to base + 0x3000 + 32 MiB, 0x1FFB000 bytes.  A kernel
// that does not fit is refused before anything is asked of the firmware.
TEST_F(placement, KernelMustFitItsReservation)
{
    struct row {
        uint32_t image, bss;
        bool fits;
    };
    const row rows[] = {
        {fake_kernel_image_bytes, fake_kernel_bss_bytes, true},
        {0x1F00000, 0xFB000, true},   // exactly
        {0x1FFB000, 0, true},
        {0x1F00000, 0xFB001, false},
        {0x1FFB001, 0, false},
        {0, 0x1FFB001, false},
        {0xFFFFF000, 0x2000, false},   // the sum wraps to 0x1000 in 32 bits
        {0xFFFFFFFF, 0xFFFFFFFF, false},
    };
    for (const row &r : rows) {
        char label[40];
        snprintf(label, sizeof label, "0x%x + 0x%x", r.image, r.bss);
        fake_firmware &f = start_case(label);
        f.memory_map = {conv(B + 0x1000, block_pages)};
        set_kernel_sizes(r.image, r.bss);
        outputs o;
        if (r.fits) {
            EXPECT_EQ(o.place(), EFI_SUCCESS) << label;
            EXPECT_LE((uint64_t)o.image_addr + r.image + r.bss,
                      (uint64_t)o.reserve_addr + o.reserve_size)
                << label;
            EXPECT_EQ(f.console_text(), "") << label;
        } else {
            EXPECT_EQ(o.place(), EFI_LOAD_ERROR) << label;
            char expect[160];
            snprintf(expect, sizeof expect,
                     "EFI stub: ERROR: Kernel of 0x%x bytes with 0x%x bytes of BSS does not fit "
                     "in the 0x1ffb000 bytes reserved for it\r\n",
                     r.image, r.bss);
            EXPECT_EQ(f.console_text(), expect) << label;
            // The console is all the firmware was asked for.
            for (const std::string &c : f.calls)
                EXPECT_EQ(c, "OutputString") << label;
            EXPECT_TRUE(o.untouched()) << label;
        }
    }
}

TEST_F(placement, NoBlockOf34MiB)
{
    struct row {
        const char *label;
        std::vector<EFI_MEMORY_DESCRIPTOR> map;
        std::vector<fake_map_answer> answers;
        efi_status expect;
    };
    const row rows[] = {
        {"one page short", {conv(B, block_pages - 1), conv(B + 0x4000000, 0x1000)}, {}, EFI_NOT_FOUND},
        {"34 MiB only as loader data", {fake_firmware::descriptor(EfiLoaderData, B, block_pages)}, {},
         EFI_NOT_FOUND},
        {"the map cannot be read", {conv(B, block_pages)}, {{EFI_DEVICE_ERROR, 0, 0}},
         EFI_DEVICE_ERROR},
    };
    for (const row &r : rows) {
        fake_firmware &f = start_case(r.label);
        f.memory_map = r.map;
        f.map_answers.assign(r.answers.begin(), r.answers.end());
        outputs o;
        EXPECT_EQ(o.place(), r.expect) << r.label;
        EXPECT_EQ(f.console_text(),
                  "EFI stub: ERROR: Unable to allocate memory for uncompressed kernel.\r\n")
            << r.label;
        EXPECT_TRUE(o.untouched()) << r.label;
        EXPECT_TRUE(f.pages.empty()) << r.label;
        EXPECT_TRUE(f.pool.empty()) << r.label;
    }
}

// A head or tail that cannot be given back stays allocated; the
// placement still succeeds.
TEST_F(placement, FailedReleasesAreIgnored)
{
    for (unsigned nth : {1u, 2u}) {
        fake_firmware &f = start_case("FreePages " + std::to_string(nth));
        f.memory_map = {conv(B + 0x1000, block_pages)};
        f.fail("FreePages", nth, EFI_INVALID_PARAMETER);
        outputs o;
        ASSERT_EQ(o.place(), EFI_SUCCESS) << nth;
        EXPECT_EQ(o.reserve_addr, B + 0x3000);
        std::map<uint64_t, uint32_t> kept;
        for (const auto &[addr, b] : f.pages)
            kept[addr] = b.pages;
        if (nth == 1)   // the head: one block from the block's start
            EXPECT_EQ(kept, (std::map<uint64_t, uint32_t>{{B + 0x1000, 2 + 0x2000}}));
        else            // the tail
            EXPECT_EQ(kept, (std::map<uint64_t, uint32_t>{{B + 0x3000, 0x2000 + 510}}));
        EXPECT_EQ(f.console_text(), "");
    }
}

TEST_F(placement, SoftReserveAllowedInvertsTheOption)
{
    EXPECT_EQ(soft_reserve_allowed(), 1);
    stub_options.opt_nosoftreserve = 1;
    EXPECT_EQ(soft_reserve_allowed(), 0);
}

}  // namespace
