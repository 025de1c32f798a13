// The image's entry point: the system table is the first thing it keeps,
// a table that is not one ends the boot at once and silently, and the boot
// on a minimal and on a rich firmware reaches the loader's door.  Then the
// decisions the entry makes itself: the device tree's source, the initrd
// and its highest address, the properties tables, "quiet", and what a
// failed last step gives back (in which order), and what it leaves alone.

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <libfdt.h>

#include "efi_stub/cpu.h"
#include "efi_stub/efi/loaded_image.h"
#include "efi_stub/efi/variable.h"
#include "efi_stub/entry.h"
#include "efi_stub/graphics.h"
#include "efi_stub/random_seed.h"
#include "efi_stub/state.h"
#include "efi_stub/tpm_log.h"
#include "support/fdt_props.h"
#include "support/firmware_fixture.h"
#include "support/rich_firmware.h"
#include "support/stub_seams.h"

namespace {

constexpr uint32_t volatile_variable = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
const std::string entering = "EFI stub: Entering in SVC mode with MMU enabled\r\n";

uint64_t be64_of(const fdt_bytes &b)
{
    uint64_t v = 0;
    for (uint8_t x : b)
        v = v << 8 | x;
    return v;
}

// A u32 property of the root, or 0 without it.
uint32_t root_u32(const void *fdt, const char *name)
{
    int len = 0;
    const void *p = fdt_getprop(fdt, 0, name, &len);
    return p && len == 4 ? fdt32_ld(static_cast<const fdt32_t *>(p)) : 0;
}

// The rich load options without their "dtb=" option.
const std::u16string without_dtb = std::u16string(rich_load_options).substr(14);

class entry : public firmware_test {
protected:
    rich_firmware r;
    std::unique_ptr<flow_recorder> rec;
    efi_status status = 0;

    void TearDown() override
    {
        rec.reset();
        firmware_test::TearDown();
    }

    // A fresh rich firmware for the case named label.
    void rich_case(const std::string &label, const rich_firmware_options &o = {})
    {
        rec.reset();
        start_case(label);
        r = rich_firmware();
        set_up_rich_firmware(*fw, r, o);
        rec = std::make_unique<flow_recorder>(*fw);
    }

    bool boot() { return run_stub(r, *rec, &status); }

    void expect_sound_hand_off(const std::string &label, const flow_checks &c = {})
    {
        for (const std::string &p : hand_off_problems(r, *rec, c))
            ADD_FAILURE() << label << ": " << p;
    }

    void expect_clean_give_up(const std::string &label, const flow_checks &c = {})
    {
        for (const std::string &p : give_up_problems(r, *rec, c))
            ADD_FAILURE() << label << ": " << p;
    }

    const void *tree() const
    {
        return reinterpret_cast<const void *>((uintptr_t)decompressor_entry.fdt);
    }

    // Whether some call of the run came from the step.
    bool step_ran(const std::string &step) const
    {
        for (const flow_call &c : rec->calls)
            if (c.step() == step)
                return true;
        return false;
    }

    // What stub_entry gave back itself after call `from` (0: in the whole
    // run), in order, named by the step that had acquired it.
    std::vector<std::string> released_after(unsigned from) const
    {
        std::vector<std::string> roles;
        for (unsigned i = from; i < rec->calls.size(); i++) {
            const flow_call &c = rec->calls[i];
            std::string step = c.step();
            if (step != "" && step != "release_pages" && step != "drop_screen_info_table")
                continue;
            for (unsigned maker : c.ended)
                roles.push_back(maker ? rec->calls[maker - 1].step() : "the firmware's");
        }
        return roles;
    }
};

// The console holds these lines (each after "EFI stub: "), in this order.
::testing::AssertionResult prints_in_order(const std::string &console,
                                           const std::vector<std::string> &lines)
{
    size_t at = 0;
    for (const std::string &l : lines) {
        size_t found = console.find("EFI stub: " + l + "\r\n", at);
        if (found == std::string::npos)
            return ::testing::AssertionFailure() << "no \"" << l << "\" (in order) in:\n" << console;
        at = found + l.size();
    }
    return ::testing::AssertionSuccess();
}

TEST_F(entry, ABadSignatureEndsTheBootSilentlyAfterTheTableIsKept)
{
    // A copy of the firmware's table: only the entry can make system_table
    // point at it.
    EFI_SYSTEM_TABLE table = fw->st;
    table.Hdr.Signature ^= 1ull << 32;   // the second word differs
    uint8_t image;
    efi_status status;
    EXPECT_FALSE(boots_into_decompressor(&image, &table, &status));
    EXPECT_EQ(status, EFI_INVALID_PARAMETER);
    EXPECT_EQ(system_table, &table);
    EXPECT_TRUE(fw->calls.empty());
    EXPECT_EQ(fw->console, u"");
}

TEST_F(entry, AMinimalFirmwareBootsIntoTheLoader)
{
    // 64 MiB of conventional memory, a loaded image with no load options,
    // and nothing else: no graphics, no tree, no initrd, no generator.
    fw->memory_map = {fake_firmware::descriptor(EfiConventionalMemory, fw->arena_base(),
                                                fw->arena_size() / EFI_PAGE_SIZE)};
    EFI_LOADED_IMAGE_PROTOCOL li = {};
    efi_handle image = fw->new_handle();
    fw->install_protocol(image, EFI_LOADED_IMAGE_PROTOCOL_GUID, &li);

    efi_status status = 0;
    ASSERT_TRUE(boots_into_decompressor(image, &fw->st, &status)) << std::hex << status;
    EXPECT_EQ(fw->exit_state, fake_exit_state::exited);
    const decompressor_call &d = decompressor_entry;
    EXPECT_EQ(d.dest % 0x200000, 0x8000u);
    const uint8_t *tree = reinterpret_cast<const uint8_t *>((uintptr_t)d.fdt);
    EXPECT_EQ(tree[0], 0xd0);
    EXPECT_EQ(d.fdt_size, (uint32_t)tree[4] << 24 | tree[5] << 16 | tree[6] << 8 | tree[7]);
    EXPECT_LT(d.fdt_size, 0x1000u);
    EXPECT_EQ(fw->console_text(),
              "EFI stub: Entering in SVC mode with MMU enabled\r\n"
              "EFI stub: Booting Tovak Kernel...\r\n"
              "EFI stub: Generating empty DTB\r\n"
              "EFI stub: Exiting boot services...\r\n");
}

TEST_F(entry, ARichFirmwareBootsIntoTheLoaderAndIsLeftAlone)
{
    rich_case("rich");
    ASSERT_TRUE(boot()) << std::hex << status;
    expect_sound_hand_off("rich");
    EXPECT_EQ(fw->console_text(),
              entering + "EFI stub: Booting Tovak Kernel...\r\n"
                         "EFI stub: Using DTB from command line\r\n"
                         "EFI stub: Loaded initrd from TOVAK_EFI_INITRD_MEDIA_GUID device path\r\n"
                         "EFI stub: Exiting boot services...\r\n");

    // The tree is the "dtb=" file's, packed far below its 2 MiB.
    EXPECT_EQ(chosen_prop(tree(), "bootargs"), std::optional<fdt_bytes>(fdt_bytes(
                  r.command_line.c_str(), r.command_line.c_str() + r.command_line.size() + 1)));
    EXPECT_STREQ(static_cast<const char *>(fdt_getprop(tree(), 0, "model", nullptr)), "dtb file");
    EXPECT_LT(decompressor_entry.fdt_size, 0x1000u);

    // Every table is published: the screen in its largest mode, the empty
    // memory-reservation head of 16 zero bytes.
    auto *si = static_cast<const screen_info *>(fw->config_table(tovak_screen_info_guid));
    ASSERT_NE(si, nullptr);
    EXPECT_EQ(si->width, 1024);
    EXPECT_EQ(si->height, 768);
    EXPECT_NE(fw->config_table(TOVAK_EFI_TPM_LOG_GUID), nullptr);
    EXPECT_NE(fw->config_table(TOVAK_EFI_RNG_SEED_GUID), nullptr);
    auto *cpu = static_cast<const cpu_state_record *>(fw->config_table(tovak_cpu_state_guid));
    ASSERT_NE(cpu, nullptr);
    EXPECT_EQ(cpu->cpsr_at_entry, fake_cpu.cpsr);
    void *memreserve = fw->config_table(tovak_memreserve_guid);
    ASSERT_NE(memreserve, nullptr);
    auto block = fw->pool.find((uint32_t)(uintptr_t)memreserve);
    ASSERT_NE(block, fw->pool.end());
    EXPECT_EQ(block->second.type, EfiLoaderData);
    EXPECT_EQ(block->second.size, 16u);
    EXPECT_EQ(std::vector<uint8_t>(static_cast<uint8_t *>(memreserve),
                                   static_cast<uint8_t *>(memreserve) + 16),
              std::vector<uint8_t>(16, 0));

    // The bridge stops mastering, the device behind it loses its driver,
    // the runtime regions get their virtual map.
    EXPECT_EQ(r.bridge->config16(0x04), 0x0003);
    ASSERT_EQ(fw->disconnects.size(), 1u);
    EXPECT_EQ(fw->disconnects[0].controller, r.behind_bridge->handle);
    EXPECT_EQ(fw->virtual_map.map_size, 3 * fw->desc_size);

    // Once boot services are gone: the virtual map and nothing else, no
    // output.
    unsigned exit_at = rec->first("ExitBootServices");
    ASSERT_NE(exit_at, 0u);
    EXPECT_EQ(std::vector<std::string>(fw->calls.begin() + exit_at, fw->calls.end()),
              std::vector<std::string>{"SetVirtualAddressMap"});
    EXPECT_EQ(rec->calls[exit_at - 1].console_before, fw->console.size());
    EXPECT_EQ(cpu->cpsr_after_exit, fake_cpu.cpsr);
}

TEST_F(entry, EmptyLoadOptionsGiveAOneByteCommandLineThatIsParsed)
{
    for (bool lone_nul : {false, true}) {
        std::string label = lone_nul ? "options of one NUL unit" : "no options";
        rich_firmware_options o;
        o.load_options = u"";
        rich_case(label, o);
        if (lone_nul) {
            r.load_options = {0};
            r.loaded_image.LoadOptions = r.load_options.data();
            r.loaded_image.LoadOptionsSize = 2;
        }
        ASSERT_TRUE(boot()) << label << ": " << std::hex << status;
        // The sound hand-off includes the kept command line of one byte and
        // a tree without "bootargs".
        expect_sound_hand_off(label);
        EXPECT_FALSE(chosen_prop(tree(), "bootargs")) << label;
        EXPECT_TRUE(step_ran("parse_cmdline_options")) << label;
        EXPECT_TRUE(prints_in_order(fw->console_text(), {"Using DTB from configuration table"}))
            << label;
    }
}

TEST_F(entry, NoGraphicsOutputNoScreenInformation)
{
    rich_firmware_options o;
    o.graphics = false;
    rich_case("no graphics", o);
    ASSERT_TRUE(boot()) << std::hex << status;
    expect_sound_hand_off("no graphics");
    EXPECT_FALSE(rec->tables_ever.count(std::string(
        reinterpret_cast<const char *>(&tovak_screen_info_guid), sizeof(efi_guid))));
    // The size query was made (and answered EFI_NOT_FOUND), nothing after it.
    bool asked = false;
    for (const flow_call &c : rec->calls)
        asked |= c.service == "LocateHandle" && c.site.chain.empty();
    EXPECT_TRUE(asked);
    EXPECT_FALSE(step_ran("create_screen_info_table"));
    EXPECT_FALSE(step_ran("setup_graphics_output"));
}

TEST_F(entry, TheDeviceTreeSource)
{
    enum secure_boot { off, on, unknown };
    struct row {
        const char *label;
        secure_boot sb;
        std::u16string options;
        bool firmware_tree;
        std::vector<std::string> lines;   // printed in this order
        const char *model;                // of the tree handed on; "" for an empty tree
        efi_status fails;                 // the boot ends with this status (0: it does not)
    };
    const row rows[] = {
        {"Secure Boot off: the \"dtb=\" file", off, rich_load_options, true,
         {"Using DTB from command line"}, "dtb file", 0},
        {"Secure Boot on: \"dtb=\" ignored, the firmware's tree", on, u"root=/dev/vda dtb=board.dtb",
         true,
         {"UEFI Secure Boot is enabled.", "ERROR: Ignoring DTB from command line.",
          "Using DTB from configuration table"},
         "firmware", 0},
        {"Secure Boot unknown: \"dtb=\" inside another option's value", unknown,
         u"root=/dev/disk/by-label/dtb=x", true,
         {"ERROR: Could not determine UEFI Secure Boot status.",
          "ERROR: Ignoring DTB from command line.", "Using DTB from configuration table"},
         "firmware", 0},
        {"Secure Boot on: \"dtb=\" inside an option's name, no firmware tree", on, u"xdtb=1", false,
         {"ERROR: Ignoring DTB from command line.", "Generating empty DTB"}, "", 0},
        {"Secure Boot off, no \"dtb=\": the firmware's tree", off, without_dtb, true,
         {"Using DTB from configuration table"}, "firmware", 0},
        {"Secure Boot off, no \"dtb=\", no firmware tree: an empty one", off, without_dtb, false,
         {"Generating empty DTB"}, "", 0},
        {"Secure Boot off, a \"dtb=\" file that is not there", off, u"dtb=missing.dtb", true,
         {"ERROR: Failed to open file: missing.dtb", "ERROR: Failed to load device tree!"}, nullptr,
         EFI_NOT_FOUND},
    };
    for (const row &row : rows) {
        rich_firmware_options o;
        o.load_options = row.options;
        o.firmware_tree = row.firmware_tree;
        rich_case(row.label, o);
        if (row.sb == on)   // the outside loader's state as a stored variable does not count
            fw->set_variable(u"MokSBStateRT", mok_variable_guid,
                             EFI_VARIABLE_NON_VOLATILE | volatile_variable, {1});
        if (row.sb == unknown)
            fw->fail("GetVariable", 1, EFI_DEVICE_ERROR);
        bool entered = boot();
        EXPECT_TRUE(prints_in_order(fw->console_text(), row.lines)) << row.label;
        if (row.sb != off) {
            EXPECT_TRUE(r.volume->opens.empty()) << row.label;
        }

        if (row.fails) {
            EXPECT_FALSE(entered) << row.label;
            EXPECT_EQ(status, row.fails) << row.label;
            expect_clean_give_up(row.label);
            EXPECT_EQ(released_after(0),
                      (std::vector<std::string>{"place_kernel_image", "create_screen_info_table",
                                                "load_options_to_cmdline"}))
                << row.label;
            continue;
        }
        ASSERT_TRUE(entered) << row.label << ": " << std::hex << status;
        expect_sound_hand_off(row.label);
        const char *model = static_cast<const char *>(fdt_getprop(tree(), 0, "model", nullptr));
        EXPECT_STREQ(model ? model : "", row.model) << row.label;
        if (!*row.model) {
            EXPECT_EQ(root_u32(tree(), "#address-cells"), 2u) << row.label;
            EXPECT_EQ(root_u32(tree(), "#size-cells"), 2u) << row.label;
        }
    }
}

TEST_F(entry, NoinitrdLeavesTheInitrdDeviceAlone)
{
    rich_firmware_options o;
    o.load_options = std::u16string(rich_load_options) + u" noinitrd";
    rich_case("noinitrd", o);
    ASSERT_TRUE(boot()) << std::hex << status;
    expect_sound_hand_off("noinitrd");
    EXPECT_FALSE(step_ran("fetch_initrd"));
    EXPECT_TRUE(r.initrd_device->calls.empty());
    EXPECT_FALSE(chosen_prop(tree(), "tovak,initrd-start"));
    EXPECT_FALSE(chosen_prop(tree(), "tovak,initrd-end"));
}

// The highest address the initrd may end at is 512 MiB past the kernel's
// destination rounded down to 4 MiB; a kernel so high that the sum passes
// 4 GiB gets the top of the 32-bit space, not an address that wrapped.
TEST_F(entry, TheInitrdsHighestAddress)
{
    struct row {
        const char *label;
        uint64_t kernel_region;   // the first free 34 MiB
        uint64_t highest;         // the limit of the initrd's AllocatePages
    };
    const row rows[] = {
        {"kernel at 1 GiB", 0x40000000, 0x5FFFFFFF},
        {"kernel 4 MiB past a 4 MiB boundary", 0x40400000, 0x603FFFFF},
        {"kernel 512 MiB + 4 MiB below 4 GiB", 0xDFC00000, 0xFFBFFFFF},
        {"kernel at 0xE0000000: the sum is 4 GiB", 0xE0000000, 0xFFFFFFFF},
        {"kernel at 0xFC000000", 0xFC000000, 0xFFFFFFFF},
    };
    for (const row &row : rows) {
        rich_case(row.label);
        fw->memory_map.insert(fw->memory_map.begin(),
                              fake_firmware::descriptor(EfiConventionalMemory, row.kernel_region,
                                                        0x2200000 / EFI_PAGE_SIZE));
        ASSERT_TRUE(boot()) << row.label << ": " << std::hex << status;
        EXPECT_EQ(decompressor_entry.dest, row.kernel_region + 0x8000) << row.label;

        // The initrd's AllocatePages among the page calls, which the fake
        // records in order.
        unsigned page_call = 0;
        bool found = false;
        for (const flow_call &c : rec->calls) {
            if (c.service != "AllocatePages" && c.service != "FreePages")
                continue;
            if (c.step() == "fetch_initrd" && c.service == "AllocatePages") {
                found = true;
                break;
            }
            page_call++;
        }
        ASSERT_TRUE(found) << row.label;
        const fake_page_call &p = fw->page_calls.at(page_call);
        EXPECT_EQ(p.type, AllocateMaxAddress) << row.label;
        EXPECT_EQ(p.address, row.highest) << std::hex << row.label;
    }
}

// A properties table is read only where its Length covers the field;
// shorter, it counts as absent.  Without SetVirtualAddressMap among the
// runtime services the boot goes on exactly as with "efi=novamap".
TEST_F(entry, ThePropertiesTables)
{
    struct row {
        const char *label;
        uint32_t length, attributes;             // EFI_PROPERTIES_TABLE
        bool rt_table;
        uint16_t rt_length;
        uint32_t supported;                      // EFI_RT_PROPERTIES_TABLE
        const char16_t *option;
        bool virtual_map, flat;
    };
    const row rows[] = {
        {"as EDK2 gives them", 16, 0, true, 8, 0x3FFF, u"", true, false},
        {"no runtime-properties table", 16, 0, false, 8, 0, u"", true, false},
        {"SetVirtualAddressMap not supported", 16, 0, true, 8, 0x3F7F, u"", false, false},
        {"efi=novamap", 16, 0, true, 8, 0x3FFF, u" efi=novamap", false, false},
        {"runtime-properties table too short for its field", 16, 0, true, 6, 0, u"", true, false},
        {"runtime data not executable: mapped 1:1", 16, 1, true, 8, 0x3FFF, u"", true, true},
        {"properties table too short for its field", 12, 1, true, 8, 0x3FFF, u"", true, false},
        {"1:1 and no virtual map", 16, 1, true, 8, 0x3F7F, u"", false, true},
    };
    for (const row &row : rows) {
        rich_firmware_options o;
        o.load_options = std::u16string(rich_load_options) + row.option;
        rich_case(row.label, o);
        r.properties.Length = row.length;
        r.properties.MemoryProtectionAttribute = row.attributes;
        r.rt_properties.Length = row.rt_length;
        r.rt_properties.RuntimeServicesSupported = row.supported;
        if (!row.rt_table)
            fw->config_tables.erase(fw->config_tables.end() - 1);   // installed last
        fw->st.NumberOfTableEntries = (efi_uintn)fw->config_tables.size();
        ASSERT_TRUE(boot()) << row.label << ": " << std::hex << status;
        expect_sound_hand_off(row.label);
        EXPECT_EQ(fw->count("SetVirtualAddressMap"), row.virtual_map ? 1u : 0u) << row.label;

        // The final map's runtime regions, as the kernel sees them: at
        // their physical addresses unless they were given virtual ones.
        uint64_t map = be64_of(*chosen_prop(tree(), "tovak,uefi-mmap-start"));
        uint32_t size = (uint32_t)be64_of(*chosen_prop(tree(), "tovak,uefi-mmap-size"));
        std::vector<uint64_t> virt, phys;
        for (uint32_t off = 0; off + fw->desc_size <= size; off += fw->desc_size) {
            auto *d = reinterpret_cast<const EFI_MEMORY_DESCRIPTOR *>((uintptr_t)map + off);
            if (d->Attribute & EFI_MEMORY_RUNTIME) {
                virt.push_back(d->VirtualStart);
                phys.push_back(d->PhysicalStart);
            }
        }
        bool one_to_one = row.flat || !row.virtual_map;
        EXPECT_EQ(virt, one_to_one ? phys : (std::vector<uint64_t>{0x20000000, 0x20040000, 0x20240000}))
            << row.label;
    }
}

TEST_F(entry, QuietHidesTheInfoLinesButNotTheProcessorReport)
{
    struct row {
        const char *label;
        std::u16string options;
        bool secure_boot;
        std::string console;
    };
    const row rows[] = {
        {"quiet", std::u16string(rich_load_options) + u" quiet", false, entering},
        {"quiet, and an error on the way", u"quiet dtb=board.dtb", true,
         entering + "EFI stub: ERROR: Ignoring DTB from command line.\r\n"},
    };
    for (const row &row : rows) {
        rich_firmware_options o;
        o.load_options = row.options;
        rich_case(row.label, o);
        if (row.secure_boot)
            fw->set_variable(u"MokSBStateRT", mok_variable_guid,
                             EFI_VARIABLE_NON_VOLATILE | volatile_variable, {1});
        ASSERT_TRUE(boot()) << row.label << ": " << std::hex << status;
        expect_sound_hand_off(row.label);
        EXPECT_EQ(fw->console_text(), row.console) << row.label;
    }
}

// The last step fails: what the boot holds goes back newest first (the
// initrd, a "dtb=" file, the reservation, the screen information, the
// command line), the firmware's tree is left alone, and once the exit was
// tried only memory services are called and nothing is printed.
TEST_F(entry, AFailedLastStepGivesBackWhatTheBootHolds)
{
    struct row {
        const char *label;
        std::u16string options;
        const char *service;   // the call of prepare_fdt_and_exit that fails
        std::string printed;   // after the failing call
        std::vector<std::string> released;
    };
    const std::string no_tree = "EFI stub: ERROR: Unable to allocate memory for new device tree.\r\n"
                                "EFI stub: ERROR: Failed to update FDT and exit boot services\r\n";
    const row rows[] = {
        {"no room for the tree, the firmware's tree as the source", without_dtb, "AllocatePages",
         no_tree,
         {"fetch_initrd", "place_kernel_image", "create_screen_info_table",
          "load_options_to_cmdline"}},
        {"no room for the tree, a \"dtb=\" file as the source", rich_load_options, "AllocatePages",
         no_tree,
         {"fetch_initrd", "load_option_files", "place_kernel_image", "create_screen_info_table",
          "load_options_to_cmdline"}},
        {"the exit refused: the screen information stays published", rich_load_options,
         "ExitBootServices", "",
         {"fetch_initrd", "load_option_files", "place_kernel_image", "load_options_to_cmdline"}},
    };
    for (const row &row : rows) {
        rich_firmware_options o;
        o.load_options = row.options;
        rich_case(row.label, o);
        const std::string service = row.service;
        rec->fails_when = [service](const flow_call &c) {
            return c.step() == "prepare_fdt_and_exit" && c.service == service;
        };
        EXPECT_FALSE(boot()) << row.label;
        ASSERT_NE(rec->failed_at, 0u) << row.label;
        EXPECT_EQ(status, EFI_LOAD_ERROR) << row.label;
        flow_checks checks;
        checks.exit_tried = service == "ExitBootServices";
        expect_clean_give_up(row.label, checks);
        EXPECT_EQ(console_from(*fw, rec->calls[rec->failed_at - 1].console_before), row.printed)
            << row.label;
        EXPECT_EQ(released_after(rec->failed_at), row.released) << row.label;
    }
}

}  // namespace
