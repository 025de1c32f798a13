// The Secure Boot state from "SecureBoot", "SetupMode" and "MokSBStateRT":
// every combination that decides the answer, the variables read on the
// way, and the only two outcomes that print.

#include <string>
#include <vector>

#include "efi_stub/efi/variable.h"
#include "efi_stub/secure_boot.h"
#include "support/firmware_fixture.h"

namespace {

using secure_boot = firmware_test;

// {605DAB50-E046-4300-ABB6-3DD810DD8B23}
constexpr efi_guid mok_guid = {
    0x605dab50, 0xe046, 0x4300, {0xab, 0xb6, 0x3d, 0xd8, 0x10, 0xdd, 0x8b, 0x23}};

// Boot-services and runtime access without the non-volatile bit. The rows set MokSBStateRT to 1
// with both attribute sets: with this one the answer is disabled, with stored_attrs it stays
// enabled.
constexpr uint32_t volatile_attrs = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
constexpr uint32_t stored_attrs = EFI_VARIABLE_NON_VOLATILE | volatile_attrs;

// One variable as a row wants it. With present false the variable is never set, so GetVariable
// answers EFI_NOT_FOUND; present with empty data is a different case, a successful read that
// reports a size of 0.
struct var {
    bool present;
    std::vector<uint8_t> data;
    uint32_t attributes;
};
const var absent = {false, {}, 0};
var byte(uint8_t b, uint32_t attributes = volatile_attrs) { return {true, {b}, attributes}; }
// Two bytes, such as {1, 0}, make the fake answer EFI_BUFFER_TOO_SMALL to a caller that offers
// room for one, even though the first byte alone would look like a valid 1.
var bytes(std::vector<uint8_t> d, uint32_t attributes = volatile_attrs)
{
    return {true, d, attributes};
}

const std::string enabled_message = "EFI stub: UEFI Secure Boot is enabled.\r\n";
const std::string unknown_message = "EFI stub: ERROR: Could not determine UEFI Secure Boot status.\r\n";

TEST_F(secure_boot, StateFromTheVariables)
{
    struct row {
        const char *label;
        var secure_boot, setup_mode, mok;
        // Counted from 1 in the order the variables are read: 1 is SecureBoot, 2 is SetupMode, 3
        // is MokSBStateRT.
        unsigned failing_read;   // this GetVariable call fails with EFI_DEVICE_ERROR (0: none)
        secure_boot_state expect;
        std::string message;
        // Pins where the decision stops: 1 read when SecureBoot is missing or unusable, 2 when it
        // is 0 or SetupMode is 1, and 3 once MokSBStateRT has to be asked as well.
        unsigned reads;          // GetVariable calls made
    };
    // SetupMode and MokSBStateRT can turn the answer to disabled only with a clean one-byte 1; a
    // failed read, a wrong size or another value leaves it enabled. SecureBoot is stricter: if
    // present but unreadable, the state is unknown.
    const row rows[] = {
        {"no SecureBoot", absent, byte(1), byte(1), 0, secure_boot_disabled, "", 1},
        {"SecureBoot 0", byte(0), byte(0), absent, 0, secure_boot_disabled, "", 2},
        {"SecureBoot 1, SetupMode 1", byte(1), byte(1), absent, 0, secure_boot_disabled, "", 2},
        {"SecureBoot 1, SetupMode 0, no MokSBStateRT", byte(1), byte(0), absent, 0,
         secure_boot_enabled, enabled_message, 3},
        {"SecureBoot 1, no SetupMode", byte(1), absent, absent, 0, secure_boot_enabled,
         enabled_message, 3},
        {"SetupMode 2 is not setup mode", byte(1), byte(2), absent, 0, secure_boot_enabled,
         enabled_message, 3},
        {"SetupMode 1 but its read fails: as 0", byte(1), byte(1), absent, 2,
         secure_boot_enabled, enabled_message, 3},
        {"SetupMode of 2 bytes does not fit: as 0", byte(1), bytes({1, 0}), absent, 0,
         secure_boot_enabled, enabled_message, 3},
        {"SetupMode of 0 bytes: as 0", byte(1), bytes({}), absent, 0, secure_boot_enabled,
         enabled_message, 3},
        {"SecureBoot 2 is on", byte(2), byte(0), absent, 0, secure_boot_enabled,
         enabled_message, 3},
        {"SecureBoot 0x80 is on", byte(0x80), byte(0), absent, 0, secure_boot_enabled,
         enabled_message, 3},
        {"MokSBStateRT 1, volatile", byte(1), byte(0), byte(1), 0, secure_boot_disabled, "", 3},
        {"MokSBStateRT 1, stored", byte(1), byte(0), byte(1, stored_attrs), 0,
         secure_boot_enabled, enabled_message, 3},
        {"MokSBStateRT 0, volatile", byte(1), byte(0), byte(0), 0, secure_boot_enabled,
         enabled_message, 3},
        {"MokSBStateRT 2, volatile", byte(1), byte(0), byte(2), 0, secure_boot_enabled,
         enabled_message, 3},
        {"MokSBStateRT of 2 bytes", byte(1), byte(0), bytes({1, 0}), 0, secure_boot_enabled,
         enabled_message, 3},
        {"MokSBStateRT of 0 bytes", byte(1), byte(0), bytes({}), 0, secure_boot_enabled,
         enabled_message, 3},
        {"MokSBStateRT read fails", byte(1), byte(0), byte(1), 3, secure_boot_enabled,
         enabled_message, 3},
        {"SecureBoot read fails", byte(0), byte(0), byte(1), 1, secure_boot_unknown,
         unknown_message, 1},
        {"SecureBoot of 2 bytes does not fit", bytes({0, 0}), byte(0), absent, 0,
         secure_boot_unknown, unknown_message, 1},
        {"SecureBoot of 0 bytes holds no value", bytes({}), byte(0), absent, 0,
         secure_boot_unknown, unknown_message, 1},
    };
    for (const row &r : rows) {
        // A fresh firmware for each row, so that variables, failure rules, call counts and console
        // text of one row cannot leak into the next.
        fake_firmware &f = fake_firmware_start();
        if (r.secure_boot.present)
            f.set_variable(u"SecureBoot", EFI_GLOBAL_VARIABLE, r.secure_boot.attributes,
                           r.secure_boot.data);
        if (r.setup_mode.present)
            f.set_variable(u"SetupMode", EFI_GLOBAL_VARIABLE, r.setup_mode.attributes,
                           r.setup_mode.data);
        if (r.mok.present)
            f.set_variable(u"MokSBStateRT", mok_guid, r.mok.attributes, r.mok.data);
        // The rule counts GetVariable calls alone, so other services called on the way do not
        // shift the number. A 0 adds no rule.
        if (r.failing_read)
            f.fail("GetVariable", r.failing_read, EFI_DEVICE_ERROR);

        // This call has to come first, since the checks after it look at the console text and the
        // call count it left behind.
        EXPECT_EQ(read_secure_boot_state(), r.expect) << r.label;
        EXPECT_EQ(f.console_text(), r.message) << r.label;
        EXPECT_EQ(f.count("GetVariable"), r.reads) << r.label;
        // The fake only records contract breaches, and the next start deletes this firmware with
        // its list, so they are reported here under the row's label.
        for (const auto &fault : f.faults)
            ADD_FAILURE() << r.label << ": " << fault;
    }
    // Each start in the loop deleted the firmware before it, so a pointer from before the loop is
    // stale. A new start leaves fw pointing at a live one after the test body.
    fw = &fake_firmware_start();
}

// The variables of the outside boot loader are its own: a "MokSBStateRT"
// under the global vendor GUID says nothing.
TEST_F(secure_boot, MokStateCountsOnlyUnderItsOwnVendor)
{
    fw->set_variable(u"SecureBoot", EFI_GLOBAL_VARIABLE, volatile_attrs, {1});
    fw->set_variable(u"SetupMode", EFI_GLOBAL_VARIABLE, volatile_attrs, {0});
    // The same value and attributes under mok_guid give disabled in the table above, so only the
    // vendor GUID can account for the enabled state expected here.
    fw->set_variable(u"MokSBStateRT", EFI_GLOBAL_VARIABLE, volatile_attrs, {1});
    EXPECT_EQ(read_secure_boot_state(), secure_boot_enabled);
}

}  // namespace
