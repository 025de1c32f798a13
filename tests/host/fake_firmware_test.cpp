// The fake firmware's own guards: the tests of the exit from boot services
// rely on it to catch a call that UEFI no longer allows.

#include <gtest/gtest.h>

#include "support/fake_firmware.h"

namespace {

// Every test gets a firmware started afresh, so keys, faults and scripted answers don't carry over
// from one test to the next.
struct fake_exit : ::testing::Test {
    fake_firmware *fw = nullptr;
    void SetUp() override { fw = &fake_firmware_start(); }
    void TearDown() override { fake_firmware_stop(); }

    efi_uintn current_key() { return fw->map_key; }
};

TEST_F(fake_exit, EveryAllocationAndFreeChangesTheMapKey)
{
    // The key is saved again after each call, so each comparison covers that one call; a free that
    // merely restored an earlier key would still pass.
    efi_uintn key = fw->map_key;
    void *p = nullptr;
    ASSERT_EQ(fw->bs.AllocatePool(EfiLoaderData, 16, &p), EFI_SUCCESS);
    EXPECT_NE(fw->map_key, key);
    key = fw->map_key;
    ASSERT_EQ(fw->bs.FreePool(p), EFI_SUCCESS);
    EXPECT_NE(fw->map_key, key);
    key = fw->map_key;
    // On input the highest address allowed, on output the address of the page, which FreePages
    // needs.
    efi_physical_address a = 0xFFFFFFFF;
    ASSERT_EQ(fw->bs.AllocatePages(AllocateMaxAddress, EfiLoaderData, 1, &a), EFI_SUCCESS);
    EXPECT_NE(fw->map_key, key);
    key = fw->map_key;
    ASSERT_EQ(fw->bs.FreePages(a, 1), EFI_SUCCESS);
    EXPECT_NE(fw->map_key, key);
    EXPECT_TRUE(fw->faults.empty());
}

TEST_F(fake_exit, AStaleKeyFailsAndOnlyMemoryServicesRemain)
{
    // Taken before the allocation, which makes it stale; the same block later shows that freeing
    // is still allowed after the failed exit.
    efi_uintn stale = current_key();
    void *p = nullptr;
    ASSERT_EQ(fw->bs.AllocatePool(EfiLoaderData, 16, &p), EFI_SUCCESS);
    EXPECT_EQ(fw->bs.ExitBootServices(nullptr, stale), EFI_INVALID_PARAMETER);
    EXPECT_EQ(fw->exit_state, fake_exit_state::exit_failed);
    EXPECT_EQ(fw->bs.FreePool(p), EFI_SUCCESS);
    EXPECT_TRUE(fw->faults.empty());
    const efi_char16 text[] = {'x', 0};
    fw->con_out.OutputString(&fw->con_out, text);
    ASSERT_EQ(fw->faults.size(), 1u);
    EXPECT_EQ(fw->faults[0], "OutputString after a failed ExitBootServices");
}

TEST_F(fake_exit, AfterTheExitOnlyOneVirtualMapCall)
{
    EXPECT_EQ(fw->bs.ExitBootServices(nullptr, current_key()), EFI_SUCCESS);
    EXPECT_EQ(fw->exit_state, fake_exit_state::exited);
    // A map of one 40-byte descriptor: map size and descriptor size are both 40.
    EFI_MEMORY_DESCRIPTOR d = fake_firmware::descriptor(EfiRuntimeServicesData, 0x1000, 1);
    EXPECT_EQ(fw->rs.SetVirtualAddressMap(40, 40, 1, &d), EFI_SUCCESS);
    EXPECT_TRUE(fw->faults.empty());
    EXPECT_TRUE(fw->virtual_map.called);
    EXPECT_EQ(fw->virtual_map.bytes.size(), 40u);
    // The results are ignored because the faults are what counts, recorded in the order of the
    // calls.
    fw->rs.SetVirtualAddressMap(40, 40, 1, &d);
    void *p = nullptr;
    fw->bs.AllocatePool(EfiLoaderData, 16, &p);
    ASSERT_EQ(fw->faults.size(), 2u);
    EXPECT_EQ(fw->faults[0], "SetVirtualAddressMap called again");
    EXPECT_EQ(fw->faults[1], "AllocatePool after ExitBootServices succeeded");
    // Freed only after the checks, so that a fault from this call can't upset the count of two.
    if (p)
        fw->bs.FreePool(p);
}

TEST_F(fake_exit, ScriptedAnswersGrowTheMap)
{
    fw->memory_map = {fake_firmware::descriptor(EfiConventionalMemory, 0x100000, 16)};
    fw->exit_answers = {{EFI_INVALID_PARAMETER, 3}};
    // This key is current, so the refusal comes from the scripted answer, which also adds 3
    // descriptors to the 1 there.
    efi_uintn key = current_key();
    EXPECT_EQ(fw->bs.ExitBootServices(nullptr, key), EFI_INVALID_PARAMETER);
    EXPECT_EQ(fw->memory_map.size(), 4u);
    EXPECT_NE(fw->map_key, key);
    // The only scripted answer is used up; the key is read anew because the growth changed it.
    EXPECT_EQ(fw->bs.ExitBootServices(nullptr, current_key()), EFI_SUCCESS);
    EXPECT_EQ(fw->exit_keys.size(), 2u);
}

}  // namespace
