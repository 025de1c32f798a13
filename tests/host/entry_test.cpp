// The image's entry point: the system table is the first thing it keeps,
// a table that is not one ends the boot at once and silently, and a boot on
// a firmware with nothing optional reaches the loader's door.

#include <cstring>

#include "efi_stub/efi/loaded_image.h"
#include "efi_stub/entry.h"
#include "efi_stub/state.h"
#include "support/firmware_fixture.h"
#include "support/stub_seams.h"

namespace {

using entry = firmware_test;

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

}  // namespace
