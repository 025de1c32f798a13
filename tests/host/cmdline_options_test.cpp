// parse_cmdline_options as the stub and the kernel see it: the option state
// after a whole line, in the order of the line; the graphics request it
// hands on; the pool copy (one allocation, freed, never past 1023 bytes);
// the failed allocation; and a line that is never changed.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <sstream>
#include <string>

#include "efi_stub/options.h"
#include "efi_stub/state.h"
#include "support/guard_page.h"

namespace {

// A minimal boot-services table: AllocatePool over malloc, with a switch to
// fail it, and FreePool that checks and counts what comes back.
struct pool_log {
    efi_status fail_with = EFI_SUCCESS;
    int allocations = 0;
    int frees = 0;
    int bad_frees = 0;
    efi_memory_type last_type = EfiReservedMemoryType;
    size_t last_size = 0;
    std::set<void *> live;
};
pool_log pool;

// A warning (top bit clear) comes with a buffer all the same: a stub that
// took it for success would parse into it.
efi_status test_allocate_pool(efi_memory_type type, efi_uintn size, void **buffer)
{
    if (pool.fail_with & 0x80000000u)
        return pool.fail_with;
    pool.allocations++;
    pool.last_type = type;
    pool.last_size = size;
    *buffer = malloc(size);
    pool.live.insert(*buffer);
    return pool.fail_with;
}

efi_status test_free_pool(void *buffer)
{
    pool.frees++;
    if (!pool.live.erase(buffer)) {
        pool.bad_frees++;
        return EFI_INVALID_PARAMETER;
    }
    free(buffer);
    return EFI_SUCCESS;
}

const stub_option_state kDefaults = {7, 1, 0, 0, 0, 0, 0};

std::string show(const stub_option_state &o)
{
    std::ostringstream s;
    s << "log_threshold " << o.log_threshold << ", nokaslr " << +o.opt_nokaslr
      << ", nosoftreserve " << +o.opt_nosoftreserve << ", noinitrd " << +o.opt_noinitrd
      << ", nochunk " << +o.opt_nochunk << ", novamap " << +o.opt_novamap
      << ", disable_pci_dma " << +o.opt_disable_pci_dma;
    return s.str();
}

std::string show(const efifb_request_state &r)
{
    std::ostringstream s;
    s << "kind " << r.kind << ", mode/width " << r.mode << ", height " << r.height
      << ", format " << r.format << ", depth " << +r.depth;
    return s.str();
}

class CmdlineOptions : public ::testing::Test {
protected:
    void SetUp() override
    {
        pool = pool_log{};
        boot_services = {};
        boot_services.AllocatePool = test_allocate_pool;
        boot_services.FreePool = test_free_pool;
        table = {};
        table.BootServices = &boot_services;
        saved_table = system_table;
        system_table = &table;
        stub_options = kDefaults;
        efifb_request = {};
    }
    void TearDown() override
    {
        system_table = saved_table;
        stub_options = kDefaults;
        efifb_request = {};
        for (void *p : pool.live)
            free(p);
    }

    // Parses line and checks the part every successful parse shares: the
    // line unchanged, one pool copy of the right size, given back.
    void parse_ok(const std::string &line)
    {
        std::string before = line;
        EXPECT_EQ(parse_cmdline_options(line.c_str()), EFI_SUCCESS) << line;
        EXPECT_EQ(line, before) << "the parser changed its input";
        EXPECT_EQ(pool.allocations, 1) << line;
        EXPECT_EQ(pool.last_type, EfiLoaderData);
        EXPECT_EQ(pool.last_size, std::min<size_t>(line.size(), 1023) + 1) << line;
        EXPECT_EQ(pool.frees, 1) << line;
        EXPECT_EQ(pool.bad_frees, 0) << line;
        EXPECT_TRUE(pool.live.empty()) << line;
    }

    EFI_BOOT_SERVICES boot_services;
    EFI_SYSTEM_TABLE table;
    EFI_SYSTEM_TABLE *saved_table = nullptr;
};

bool same(const stub_option_state &a, const stub_option_state &b)
{
    return show(a) == show(b);
}

// Every option byte set, so that clearing shows.
const stub_option_state kAllSet = {7, 1, 1, 1, 1, 1, 1};

struct options_case {
    std::string line;
    stub_option_state want;
    stub_option_state start = kDefaults;
};

// A filler parameter of n bytes, to push an option across the 1023rd byte.
std::string filler(size_t n) { return std::string(n, 'a'); }

const options_case kOptionCases[] = {
    {"", kDefaults},
    {" \t\n\v\f\r\xa0 ", kDefaults},
    {"root=/dev/vda console=ttyAMA0", kDefaults},
    {"quiet", {4, 1, 0, 0, 0, 0, 0}},
    {"  quiet  ", {4, 1, 0, 0, 0, 0, 0}},
    {"noinitrd", {7, 1, 0, 1, 0, 0, 0}},
    {"nokaslr", {7, 1, 0, 0, 0, 0, 0}, {7, 0, 0, 0, 0, 0, 0}},
    {"quiet\tnoinitrd\nefi=novamap", {4, 1, 0, 1, 0, 1, 0}},
    // A later option overrides an earlier one.
    {"quiet efi=debug", {10, 1, 0, 0, 0, 0, 0}},
    {"efi=debug quiet", {4, 1, 0, 0, 0, 0, 0}},
    {"efi=novamap efi=nochunk", {7, 1, 0, 0, 1, 0, 0}},
    {"efi=novamap,nochunk,debug", {10, 1, 0, 0, 1, 1, 0}},
    // Every "efi" with a value clears nochunk, novamap and nosoftreserve.
    {"efi=", {7, 1, 0, 1, 0, 0, 1}, kAllSet},
    {"efi=unknown,DEBUG", {7, 1, 0, 1, 0, 0, 1}, kAllSet},
    {"efi", kAllSet, kAllSet},
    {"efi=novamap, debug", {7, 1, 0, 0, 0, 1, 0}},   // " debug" is not "debug"
    // The two PCI DMA elements.
    {"efi=disable_early_pci_dma", {7, 1, 0, 0, 0, 0, 1}},
    {"efi=xdisable_early_pci_dma,disable_early_pci_dmax", kDefaults},
    {"efi=no_disable_early_pci_dma", {7, 1, 0, 0, 0, 0, 0}, {7, 1, 0, 0, 0, 0, 1}},
    {"efi=disable_early_pci_dma,no_disable_early_pci_dma", kDefaults},
    {"efi=no_disable_early_pci_dma,disable_early_pci_dma", kDefaults},
    {"efi=no_disable_early_pci_dma efi=disable_early_pci_dma", {7, 1, 0, 0, 0, 0, 1}},
    // "--" alone stops parsing; with a value it is an ordinary unknown key.
    {"foo -- quiet", kDefaults},
    {"noinitrd -- quiet efi=debug", {7, 1, 0, 1, 0, 0, 0}},
    {"--=1 quiet", {4, 1, 0, 0, 0, 0, 0}},
    {"\"--\" quiet", kDefaults},
    // Keys are case-sensitive; values of the plain keys are ignored.
    {"QUIET Quiet NOINITRD Efi=debug", kDefaults},
    {"nokaslr=0 quiet=no noinitrd=0", {4, 1, 0, 1, 0, 0, 0}, {7, 0, 0, 0, 0, 0, 0}},
    // Quotes.
    {"\"quiet\"", {4, 1, 0, 0, 0, 0, 0}},
    {"efi=\"novamap,nochunk\"", {7, 1, 0, 0, 1, 1, 0}},
    {"\"efi=debug\"", {10, 1, 0, 0, 0, 0, 0}},
    {"x=\"a quiet\"", kDefaults},   // quiet inside a quoted value is not an option
    // The line is classified byte by byte: the A0 of U+00E0 (C3 A0) is a
    // blank, while 0x85 is not.
    {"x\xc3\xa0quiet", {4, 1, 0, 0, 0, 0, 0}},
    {"x\x85quiet", kDefaults},
    // Only the first 1023 bytes are parsed.
    {filler(1017) + " quiet", {4, 1, 0, 0, 0, 0, 0}},   // ends at byte 1023
    {filler(1018) + " quiet", kDefaults},              // cut to "quie"
    {filler(1100) + " quiet noinitrd", kDefaults},
};

TEST_F(CmdlineOptions, OptionStateAfterTheLine)
{
    for (const options_case &c : kOptionCases) {
        SCOPED_TRACE(c.line.size() > 80 ? c.line.substr(c.line.size() - 40) : c.line);
        SetUp();
        stub_options = c.start;
        parse_ok(c.line);
        EXPECT_TRUE(same(stub_options, c.want))
            << "got  " << show(stub_options) << "\nwant " << show(c.want);
        EXPECT_EQ(efifb_request.kind, efifb_none);
    }
}

struct video_case {
    std::string line;
    efifb_request_state want;
};

const video_case kVideoCases[] = {
    {"video=efifb:mode=3", {1, {3}, 0, 0, 0}},
    {"video=efifb:800x600-rgb", {2, {800}, 600, 0, 0}},
    {"video=\"efifb:list\"", {4, {0}, 0, 0, 0}},
    {"\"video=efifb:auto\"", {3, {0}, 0, 0, 0}},
    {"video=efifb:auto video=efifb:mode=1", {1, {1}, 0, 0, 0}},
    {"video=efifb:1024x768 video=efifb:bogus", {2, {1024}, 768, -1, 0}},
    {"video=efifb:list -- video=efifb:auto", {4, {0}, 0, 0, 0}},
    {"video=efifb:", {0, {0}, 0, 0, 0}},
    {"video=efifb", {0, {0}, 0, 0, 0}},
    {"video", {0, {0}, 0, 0, 0}},
    {"video=vesafb:list", {0, {0}, 0, 0, 0}},
    {"video=EFIFB:list", {0, {0}, 0, 0, 0}},
    {"VIDEO=efifb:list", {0, {0}, 0, 0, 0}},
};

TEST_F(CmdlineOptions, VideoOptionsReachTheGraphicsRequest)
{
    for (const video_case &c : kVideoCases) {
        SCOPED_TRACE(c.line);
        SetUp();
        parse_ok(c.line);
        EXPECT_EQ(show(efifb_request), show(c.want));
        EXPECT_TRUE(same(stub_options, kDefaults));
    }
}

TEST_F(CmdlineOptions, NullLineIsNoOptions)
{
    EXPECT_EQ(parse_cmdline_options(nullptr), EFI_SUCCESS);
    EXPECT_EQ(pool.allocations, 0);
    EXPECT_TRUE(same(stub_options, kDefaults));
}

TEST_F(CmdlineOptions, FailedAllocationReturnsItsStatusAndAppliesNothing)
{
    const stub_option_state start = {7, 0, 1, 0, 1, 1, 0};
    const efi_status warn_buffer_too_small = 4;   // a warning status
    for (efi_status failure : {EFI_OUT_OF_RESOURCES, EFI_INVALID_PARAMETER, warn_buffer_too_small}) {
        stub_options = start;
        pool.fail_with = failure;
        std::string line = "quiet noinitrd nokaslr efi=debug,disable_early_pci_dma video=efifb:list";
        EXPECT_EQ(parse_cmdline_options(line.c_str()), failure);
        EXPECT_TRUE(same(stub_options, start)) << show(stub_options);
        EXPECT_EQ(efifb_request.kind, efifb_none);
        EXPECT_EQ(pool.frees, 0);
    }
}

// Bytes past the 1023rd are never looked at: a line without a NUL in its
// first 1023 bytes, right before an inaccessible page, parses without a
// fault.
TEST_F(CmdlineOptions, ReadsNoFurtherThan1023Bytes)
{
    std::string text = "quiet " + filler(1017);
    guarded_bytes g = guarded_copy(text.data(), 1023);
    ASSERT_NE(g.data, nullptr);
    const char *line = reinterpret_cast<const char *>(g.data);

    EXPECT_EQ(parse_cmdline_options(line), EFI_SUCCESS);
    EXPECT_EQ(pool.last_size, 1024u);
    EXPECT_EQ(stub_options.log_threshold, 4);
    EXPECT_EQ(memcmp(line, text.data(), 1023), 0);
    guarded_free(g);
}

}  // namespace
