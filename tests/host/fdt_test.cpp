// The kernel's device tree against the fake firmware: trees copied from
// sources that dtc made, or created empty, checked with libfdt and
// decompiled by dtc against the trees expected; the refusal of unsound
// sources with the buffer given back; the firmware's device-tree table.

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <libfdt.h>

#include "efi_stub/fdt.h"
#include "efi_stub/state.h"
#include "support/fdt_props.h"
#include "support/firmware_fixture.h"
#include "support/fixtures.h"
#include "support/guard_page.h"

namespace {

constexpr uint32_t tree_buffer = 0x200000;
const std::string exiting = "EFI stub: Exiting boot services...\r\n";
const std::string unable = "EFI stub: ERROR: Unable to construct new device tree.\r\n";
const std::string truncated = "EFI stub: ERROR: Truncated device tree! foo!\r\n";

// What the decompiled trees show for the two addresses that differ from
// run to run (each is checked on its own before).
constexpr uint64_t shown_system_table = 0x5157ab1e;
constexpr uint64_t shown_mmap_start = 0x3a9b0000;

uint8_t image_marker;
efi_handle const image = &image_marker;

// A source tree where libfdt takes it: 8-byte aligned.
struct source_tree {
    std::vector<uint64_t> words;
    uint32_t size = 0;

    source_tree() = default;
    explicit source_tree(const fdt_bytes &b) : words((b.size() + 7) / 8), size((uint32_t)b.size())
    {
        std::memcpy(words.data(), b.data(), b.size());
    }
    void *data() { return words.data(); }
    uint32_t addr() { return (uint32_t)(uintptr_t)words.data(); }
    uint32_t total() { return fdt_totalsize(data()); }
};

source_tree fixture_tree(const std::string &name)
{
    return source_tree(read_fixture("fdt/" + name + ".dtb"));
}

// A root with one property of len bytes: a source of any size.
source_tree tree_with_blob(uint32_t len)
{
    source_tree t;
    t.words.resize((len + 4096) / 8);
    void *fdt = t.data();
    fdt_bytes blob(len, 0xB1);
    if (fdt_create(fdt, (int)t.words.size() * 8) || fdt_finish_reservemap(fdt) ||
        fdt_begin_node(fdt, "") || fdt_property(fdt, "blob", blob.data(), (int)len) ||
        fdt_end_node(fdt) || fdt_finish(fdt))
        t.words.clear();
    else
        t.size = fdt_totalsize(fdt);
    return t;
}

std::string text_of(const fdt_bytes &b) { return std::string(b.begin(), b.end()); }

// The tree as dtc decompiles it, with the run-dependent addresses replaced
// by the values the expected trees show.
std::string decompiled(const void *fdt, const std::string &name)
{
    source_tree copy(fdt_bytes(static_cast<const uint8_t *>(fdt),
                               static_cast<const uint8_t *>(fdt) + fdt_totalsize(fdt)));
    int chosen = fdt_path_offset(copy.data(), "/chosen");
    fdt_setprop_inplace_u64(copy.data(), chosen, "tovak,uefi-system-table", shown_system_table);
    fdt_setprop_inplace_u64(copy.data(), chosen, "tovak,uefi-mmap-start", shown_mmap_start);
    std::string path = fixture_path("fdt/result-" + name + ".dtb");
    {
        std::ofstream out(path, std::ios::binary);
        out.write(static_cast<const char *>(copy.data()), copy.size);
    }
    FILE *p = popen(("dtc -q -I dtb -O dts " + path + " 2>&1").c_str(), "r");
    if (!p)
        return "cannot run dtc";
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        text.append(buf, n);
    pclose(p);
    return text;
}

class device_tree : public firmware_test {
protected:
    uint32_t new_fdt = 0;

    void SetUp() override
    {
        firmware_test::SetUp();
        set_map();
    }

    // Three descriptors: the final map of every case is 120 bytes.
    void set_map()
    {
        fw->memory_map = {
            fake_firmware::descriptor(EfiConventionalMemory, 0x40000000, 0x8000),
            fake_firmware::descriptor(EfiBootServicesData, 0x7c000000, 0x100),
            fake_firmware::descriptor(EfiRuntimeServicesCode, 0x7fe00000, 0x200, EFI_MEMORY_RUNTIME),
        };
    }

    // A fresh firmware for the next case; what the last one saw is reported.
    void restart(const std::string &label)
    {
        for (const auto &f : fw->faults)
            ADD_FAILURE() << label << ": firmware saw: " << f;
        fw = &fake_firmware_start();
        set_map();
        new_fdt = 0;
    }

    efi_status build(uint32_t src, uint32_t size, const char *cmdline, uint64_t initrd_addr = 0,
                     uint64_t initrd_size = 0)
    {
        return prepare_fdt_and_exit(image, &new_fdt, initrd_addr, initrd_size, cmdline, src, size);
    }

    const void *tree() const { return reinterpret_cast<const void *>((uintptr_t)new_fdt); }
};

TEST_F(device_tree, BuildsTheKernelsTreeFromEachSource)
{
    struct row {
        const char *label;
        const char *source;   // fixture name, or NULL for none
        const char *cmdline;
        uint64_t initrd_addr, initrd_size;
        const char *expect;
    };
    const row rows[] = {
        {"no source, no command line, no initrd", nullptr, nullptr, 0, 0, "empty"},
        {"a source without /chosen, with reservations", "plain", "console=ttyAMA0 root=/dev/vda",
         0x48000000, 0x200000, "plain"},
        {"/chosen kept: empty command line, no initrd", "chosen", "", 0, 0, "chosen-kept"},
        {"/chosen replaced", "chosen", "root=/dev/vda", 0x44000000, 0x300000, "chosen-replaced"},
    };
    for (const row &r : rows) {
        restart(r.label);
        source_tree src;
        if (r.source) {
            src = fixture_tree(r.source);
            ASSERT_GT(src.size, 0u) << r.label << ": no fixture";
        }
        ASSERT_EQ(build(r.source ? src.addr() : 0, src.size, r.cmdline, r.initrd_addr, r.initrd_size),
                  EFI_SUCCESS)
            << r.label;
        const void *fdt = tree();
        ASSERT_EQ(fdt_check_header(fdt), 0) << r.label;
        EXPECT_EQ(fdt_num_mem_rsv(fdt), 0) << r.label;

        // The addresses, before the decompiled tree hides them.
        EXPECT_EQ(chosen_prop(fdt, "tovak,uefi-system-table"),
                  be64((uint32_t)(uintptr_t)&fw->st))
            << r.label;
        auto start = chosen_prop(fdt, "tovak,uefi-mmap-start");
        ASSERT_TRUE(start && start->size() == 8) << r.label;
        EXPECT_EQ(fw->pool.count((uint32_t)fdt64_ld((const fdt64_t *)start->data())), 1u)
            << r.label << ": the final map is a live pool block";

        EXPECT_EQ(decompiled(fdt, r.expect), text_of(read_fixture("fdt/expect-" + std::string(r.expect) + ".dts")))
            << r.label;

        // Packed: the header's size is the content's (the strings come
        // last), not the buffer's, and packing again changes nothing.
        uint32_t total = fdt_totalsize(fdt);
        EXPECT_EQ(total, fdt_off_dt_strings(fdt) + fdt_size_dt_strings(fdt)) << r.label;
        EXPECT_LT(total, 4096u) << r.label;
        source_tree repacked{fdt_bytes(tree_buffer)};
        ASSERT_EQ(fdt_open_into(fdt, repacked.data(), tree_buffer), 0) << r.label;
        ASSERT_EQ(fdt_pack(repacked.data()), 0) << r.label;
        EXPECT_EQ(fdt_totalsize(repacked.data()), total) << r.label;

        EXPECT_EQ(fw->console_text(), exiting) << r.label;
        if (r.source) {
            EXPECT_EQ(src.total(), src.size) << r.label << ": the source changed";
        }
    }
}

// 2 MiB of EfiLoaderData pages at or below 0xFFFFFFFF, kept for the kernel.
TEST_F(device_tree, TheBufferIs2MiBBelow4GiB)
{
    ASSERT_EQ(build(0, 0, "x"), EFI_SUCCESS);
    ASSERT_EQ(fw->page_calls.size(), 1u);
    const fake_page_call &c = fw->page_calls[0];
    EXPECT_FALSE(c.free);
    EXPECT_EQ(c.type, AllocateMaxAddress);
    EXPECT_EQ(c.memory_type, EfiLoaderData);
    EXPECT_EQ(c.pages, 512u);
    EXPECT_EQ(c.address, 0xFFFFFFFFu);
    ASSERT_EQ(fw->pages.count(new_fdt), 1u);
    EXPECT_EQ(fw->pages[new_fdt].pages, 512u);
    EXPECT_LE((uint64_t)new_fdt + tree_buffer, 1ull << 32);
}

// Every refusal prints its lines, gives back the tree and the first map
// buffer, and never reaches the exit.
TEST_F(device_tree, RefusesUnsoundSourcesAndFailedAllocations)
{
    source_tree chosen = fixture_tree("chosen");
    ASSERT_GT(chosen.size, 0u);
    source_tree bad_magic = chosen;
    reinterpret_cast<uint8_t *>(bad_magic.data())[0] ^= 0xFF;
    source_tree too_large = tree_with_blob(tree_buffer);
    // Fits the buffer, but leaves no room for /chosen and its properties.
    source_tree nearly_full = tree_with_blob(tree_buffer - 160);
    ASSERT_GT(too_large.size, tree_buffer);
    ASSERT_LT(nearly_full.size, tree_buffer);
    // The first bytes of a header at the very end of readable memory: any
    // read of the header's later fields faults.
    guarded_bytes short8 = guarded_copy(chosen.data(), 8);
    guarded_bytes short32 = guarded_copy(chosen.data(), 32);
    ASSERT_TRUE(short8.data && short32.data);

    struct row {
        const char *label;
        uint32_t addr, size;
        const char *fail;   // this service fails at its first call
        efi_status expect;
        std::string console;
    };
    const row rows[] = {
        {"one byte short of its total size", chosen.addr(), chosen.size - 1, nullptr,
         EFI_LOAD_ERROR, exiting + truncated + unable},
        {"a file longer than its tree", chosen.addr(), chosen.size + 4096, nullptr, EFI_SUCCESS,
         exiting},
        {"bad magic", bad_magic.addr(), bad_magic.size, nullptr, EFI_LOAD_ERROR,
         exiting + "EFI stub: ERROR: Device Tree header not valid!\r\n" + unable},
        {"larger than 2 MiB", too_large.addr(), too_large.size, nullptr, EFI_LOAD_ERROR,
         exiting + unable},
        {"no room left for /chosen", nearly_full.addr(), 0, nullptr, EFI_LOAD_ERROR, exiting + unable},
        {"8 bytes: shorter than a header", (uint32_t)(uintptr_t)short8.data, 8, nullptr,
         EFI_LOAD_ERROR, exiting + truncated + unable},
        {"32 bytes: shorter than a header", (uint32_t)(uintptr_t)short32.data, 32, nullptr,
         EFI_LOAD_ERROR, exiting + truncated + unable},
        {"the first map fetch fails", 0, 0, "AllocatePool", EFI_OUT_OF_RESOURCES,
         "EFI stub: ERROR: Unable to retrieve UEFI memory map.\r\n"},
        {"the tree's pages are not there", 0, 0, "AllocatePages", EFI_LOAD_ERROR,
         exiting + "EFI stub: ERROR: Unable to allocate memory for new device tree.\r\n"},
    };
    for (const row &r : rows) {
        restart(r.label);
        if (r.fail)
            fw->fail(r.fail, 1, EFI_OUT_OF_RESOURCES);
        EXPECT_EQ(build(r.addr, r.size, "x"), r.expect) << r.label;
        EXPECT_EQ(fw->console_text(), r.console) << r.label;
        if (r.expect != EFI_SUCCESS) {
            EXPECT_TRUE(fw->pages.empty()) << r.label << ": the tree stays allocated";
            EXPECT_TRUE(fw->pool.empty()) << r.label << ": the map buffer stays allocated";
            EXPECT_EQ(fw->count("ExitBootServices"), 0u) << r.label;
        }
    }
    guarded_free(short8);
    guarded_free(short32);
}

TEST_F(device_tree, FirmwareTableWithASoundHeaderOnly)
{
    // {B1B621D5-F19C-41A5-830B-D9152C69AAE0}
    const efi_guid dtb_guid = {0xb1b621d5, 0xf19c, 0x41a5,
                               {0x83, 0x0b, 0xd9, 0x15, 0x2c, 0x69, 0xaa, 0xe0}};
    source_tree good = fixture_tree("plain");
    ASSERT_GT(good.size, 0u);
    source_tree bad = good;
    reinterpret_cast<uint8_t *>(bad.data())[3] ^= 1;

    uint32_t size = 0xDEAD;
    EXPECT_EQ(get_firmware_fdt(&size), nullptr) << "no table";
    EXPECT_EQ(size, 0xDEADu);
    EXPECT_EQ(fw->console_text(), "");

    fw->add_config_table(dtb_guid, bad.data());
    EXPECT_EQ(get_firmware_fdt(&size), nullptr) << "bad header";
    EXPECT_EQ(size, 0xDEADu);
    EXPECT_EQ(fw->console_text(),
              "EFI stub: ERROR: Invalid header detected on UEFI supplied FDT, ignoring ...\r\n");

    restart("good table");
    fw->add_config_table(dtb_guid, good.data());
    EXPECT_EQ(get_firmware_fdt(&size), good.data());
    EXPECT_EQ(size, good.size);
    EXPECT_EQ(fw->console_text(), "");
}

}  // namespace
