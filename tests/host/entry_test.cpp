// The image's entry point: the system table is the first thing it keeps.

#include "efi_stub/state.h"
#include "support/firmware_fixture.h"

extern "C" efi_status stub_entry(efi_handle image, EFI_SYSTEM_TABLE *table);

namespace {

using entry = firmware_test;

TEST_F(entry, StoresTheSystemTableAndRefuses)
{
    // A copy of the firmware's table: only the entry can make system_table
    // point at it.
    EFI_SYSTEM_TABLE table = fw->st;
    uint8_t image;
    EXPECT_EQ(stub_entry(&image, &table), EFI_UNSUPPORTED);
    EXPECT_EQ(system_table, &table);
}

}  // namespace
