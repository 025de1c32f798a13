// The processor check and the processor-state table against the fake
// firmware and the stand-in registers: the mode report, which control
// register is read in which mode, the published record, the LPAE refusal
// and the firmware failures.

#include <string>

#include "efi_stub/cpu.h"
#include "efi_stub/state.h"
#include "support/firmware_fixture.h"
#include "support/stub_seams.h"

namespace {

using cpu = firmware_test;

constexpr uint32_t sctlr_on = 0x30c50879, sctlr_off = 0x30c50878;
constexpr uint32_t hsctlr_on = 0x30c5183d, hsctlr_off = 0x30c5183c;

const cpu_state_record *published(const fake_firmware &f)
{
    return static_cast<const cpu_state_record *>(f.config_table(tovak_cpu_state_guid));
}

// Started in HYP the control value is HSCTLR, in every other mode SCTLR;
// the other register is set the other way round, so that a wrong pick
// shows in the report and in the record.  The stand-in HSCTLR reports a
// read outside HYP as a fault.
TEST_F(cpu, ReportsTheModeAndPublishesTheEntryState)
{
    struct row {
        const char *label;
        uint32_t cpsr, sctlr, hsctlr;
        const char *report;
        uint32_t control;   // expected in sctlr_at_entry
    };
    const row rows[] = {
        {"HYP, its MMU on", 0x600001da, sctlr_off, hsctlr_on, "HYP mode with MMU enabled", hsctlr_on},
        {"HYP, its MMU off", 0x000001da, sctlr_on, hsctlr_off, "HYP mode with MMU disabled",
         hsctlr_off},
        {"SVC, MMU off", 0x000001d3, sctlr_off, hsctlr_on, "SVC mode with MMU disabled", sctlr_off},
        {"SVC, MMU on", 0x800000d3, sctlr_on, hsctlr_off, "SVC mode with MMU enabled", sctlr_on},
        {"System mode", 0x000001df, sctlr_on, hsctlr_off, "SVC mode with MMU enabled", sctlr_on},
        {"User mode", 0x00000010, sctlr_off, hsctlr_on, "SVC mode with MMU disabled", sctlr_off},
    };
    for (const row &r : rows) {
        fake_firmware &f = start_case(r.label);
        fake_cpu.cpsr = r.cpsr;
        fake_cpu.sctlr = r.sctlr;
        fake_cpu.hsctlr = r.hsctlr;

        // Before the command line is parsed: the default threshold, so the
        // report shows even when the command line says "quiet".
        ASSERT_EQ(stub_options.log_threshold, 7);
        EXPECT_EQ(check_cpu_support(), EFI_SUCCESS) << r.label;
        EXPECT_EQ(f.console_text(), std::string("EFI stub: Entering in ") + r.report + "\r\n")
            << r.label;

        const cpu_state_record *t = published(f);
        ASSERT_NE(t, nullptr) << r.label;
        EXPECT_EQ(t, cpu_entry_state) << r.label;
        EXPECT_EQ(t->cpsr_at_entry, r.cpsr) << r.label;
        EXPECT_EQ(t->sctlr_at_entry, r.control) << r.label;
        // One read of the control register, the one of the mode.
        bool hyp = (r.cpsr & 0x1f) == 0x1a;
        EXPECT_EQ(fake_cpu.hsctlr_reads, hyp ? 1u : 0u) << r.label;
        EXPECT_EQ(fake_cpu.sctlr_reads, hyp ? 0u : 1u) << r.label;
        // The record is the one live allocation: 16 bytes of loader data.
        ASSERT_EQ(f.pool.size(), 1u) << r.label;
        EXPECT_EQ(f.pool.begin()->first, (uint32_t)(uintptr_t)t) << r.label;
        EXPECT_EQ(f.pool.begin()->second.type, EfiLoaderData) << r.label;
        EXPECT_EQ(f.pool.begin()->second.size, 16u) << r.label;
    }
}

// Only VMSA 5 to 7 include LPAE.  A refusal withdraws the table and frees
// the record, after the report and then the error.
TEST_F(cpu, RefusesAProcessorWithoutLpae)
{
    for (uint32_t vmsa = 0; vmsa < 16; vmsa++) {
        fake_firmware &f = start_case(std::to_string(vmsa));
        fake_cpu.id_mmfr0 = 0x10201100 | vmsa;
        bool lpae = vmsa >= 5 && vmsa <= 7;
        std::string report = "EFI stub: Entering in SVC mode with MMU enabled\r\n";

        EXPECT_EQ(check_cpu_support(), lpae ? EFI_SUCCESS : EFI_UNSUPPORTED) << vmsa;
        if (lpae) {
            EXPECT_EQ(f.console_text(), report) << vmsa;
            EXPECT_NE(published(f), nullptr) << vmsa;
            EXPECT_EQ(f.pool.size(), 1u) << vmsa;
        } else {
            EXPECT_EQ(f.console_text(),
                      report + "EFI stub: ERROR: This LPAE kernel is not supported by your CPU\r\n")
                << vmsa;
            EXPECT_EQ(published(f), nullptr) << vmsa;
            EXPECT_TRUE(f.config_tables.empty()) << vmsa;
            EXPECT_EQ(f.count("InstallConfigurationTable"), 2u) << vmsa;
            EXPECT_TRUE(f.pool.empty()) << vmsa << ": the record stays allocated";
            EXPECT_EQ(cpu_entry_state, nullptr) << vmsa;
        }
    }
}

TEST_F(cpu, FirmwareFailuresLeaveNothingBehind)
{
    struct row {
        const char *service;
        efi_status status;
        const char *error;
        unsigned installs;   // InstallConfigurationTable calls made
    };
    const row rows[] = {
        {"AllocatePool", EFI_OUT_OF_RESOURCES, "allocate_pool() failed", 0},
        {"InstallConfigurationTable", EFI_OUT_OF_RESOURCES, "install_configuration_table() failed",
         1},
        {"InstallConfigurationTable", EFI_INVALID_PARAMETER,
         "install_configuration_table() failed", 1},
    };
    for (const row &r : rows) {
        fake_firmware &f = start_case(r.service);
        f.fail(r.service, 1, r.status);
        EXPECT_EQ(check_cpu_support(), r.status) << r.service;
        EXPECT_EQ(f.console_text(), std::string("EFI stub: Entering in SVC mode with MMU enabled\r\n"
                                                "EFI stub: ERROR: ") +
                                        r.error + "\r\n")
            << r.service;
        EXPECT_TRUE(f.pool.empty()) << r.service;
        EXPECT_TRUE(f.config_tables.empty()) << r.service;
        EXPECT_EQ(cpu_entry_state, nullptr) << r.service;
        // No withdrawal of a table that was never installed.
        EXPECT_EQ(f.count("InstallConfigurationTable"), r.installs) << r.service;
    }
}

// After the exit from boot services: the second half of the same record,
// with the control register of the mode at that moment, and no firmware
// call (the fake reports any).
TEST_F(cpu, RecordsTheStateAfterTheExit)
{
    fake_cpu.cpsr = 0x600001da;
    fake_cpu.hsctlr = hsctlr_on;
    fake_cpu.sctlr = sctlr_off;
    ASSERT_EQ(check_cpu_support(), EFI_SUCCESS);
    const cpu_state_record *t = published(*fw);
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(fw->bs.ExitBootServices(fw, fw->map_key), EFI_SUCCESS);
    size_t calls = fw->calls.size();

    struct row {
        uint32_t cpsr;
        uint32_t control;
    };
    // Still in HYP; then in SVC (the firmware's HYP MMU was off and the
    // mode dropped) with SCTLR, HSCTLR no longer readable.
    for (row r : {row{0x000001da, hsctlr_off}, row{0x000001d3, sctlr_on}}) {
        fake_cpu.cpsr = r.cpsr;
        fake_cpu.hsctlr = hsctlr_off;
        fake_cpu.sctlr = sctlr_on;
        record_cpu_state_after_exit();
        EXPECT_EQ(t->cpsr_after_exit, r.cpsr);
        EXPECT_EQ(t->sctlr_after_exit, r.control);
        EXPECT_EQ(t->cpsr_at_entry, 0x600001dau);
        EXPECT_EQ(t->sctlr_at_entry, hsctlr_on);
    }
    EXPECT_EQ(fw->calls.size(), calls);
    EXPECT_EQ(fw->console_text(), "EFI stub: Entering in HYP mode with MMU enabled\r\n");
}

}  // namespace
