// The random seed table against the RNG fake: the record installed for
// each earlier table and each answer of the generator, the earlier table's
// fate, the warnings, and seed memory wiped before every release (the fake
// firmware faults a free of seed memory that is not zero).

#include <cstring>
#include <string>
#include <vector>

#include "efi_stub/random_seed.h"
#include "support/fake_rng.h"
#include "support/firmware_fixture.h"

namespace {

using random_seed = firmware_test;
using alg = fake_rng_algorithm;

const std::string warn_alloc = "EFI stub: WARNING: Failed to allocate memory for RNG seed.\r\n";
const std::string warn_rng = "EFI stub: WARNING: Failed to obtain seed from EFI_RNG_PROTOCOL\r\n";
const std::string retaining = "EFI stub: WARNING: Retaining bootloader-supplied seed only";

// No earlier table, or one whose size word is the given value (and which
// holds that many seed bytes).
constexpr int64_t no_earlier = -1;

TEST_F(random_seed, InstallsFreshAndRetainedBytes)
{
    struct row {
        const char *label;
        int64_t earlier;           // the earlier table's size, or no_earlier
        bool raw_offered;
        const char *failing;       // this call fails...
        unsigned nth;              // ...at this occurrence...
        efi_status fail_status;    // ...with this status
        efi_status expect;
        std::vector<alg> rng_calls;
        uint32_t retained;         // seed bytes taken over (when installed)
        bool earlier_freed;
        std::string messages;
    };
    const std::vector<alg> raw = {alg::raw};
    const std::vector<alg> raw_then_default = {alg::raw, alg::by_default};
    const row rows[] = {
        {"no earlier table", no_earlier, true, nullptr, 0, 0, EFI_SUCCESS, raw, 0, false, ""},
        {"earlier table of 0 bytes", 0, true, nullptr, 0, 0, EFI_SUCCESS, raw, 0, false, ""},
        {"earlier table of 512 bytes", 512, true, nullptr, 0, 0, EFI_SUCCESS, raw, 512, true, ""},
        {"earlier table of 513 bytes", 513, true, nullptr, 0, 0, EFI_SUCCESS, raw, 0, false, ""},
        {"RAW unsupported, the default succeeds", 512, false, nullptr, 0, 0, EFI_SUCCESS,
         raw_then_default, 512, true, ""},
        {"RAW unsupported, the default fails", no_earlier, false, "GetRNG", 2, EFI_DEVICE_ERROR,
         EFI_DEVICE_ERROR, raw_then_default, 0, false, warn_rng},
        {"another GetRNG error: no second call", no_earlier, true, "GetRNG", 1, EFI_DEVICE_ERROR,
         EFI_DEVICE_ERROR, raw, 0, false, warn_rng},
        {"another GetRNG error with an earlier table", 512, true, "GetRNG", 1, EFI_DEVICE_ERROR,
         EFI_DEVICE_ERROR, raw, 0, false, warn_rng + retaining},
        {"install fails", no_earlier, true, "InstallConfigurationTable", 1, EFI_OUT_OF_RESOURCES,
         EFI_OUT_OF_RESOURCES, raw, 0, false, warn_rng},
        {"install fails with an earlier table", 512, true, "InstallConfigurationTable", 1,
         EFI_OUT_OF_RESOURCES, EFI_OUT_OF_RESOURCES, raw, 0, false, warn_rng + retaining},
        {"pool fails", no_earlier, true, "AllocatePool", 1, EFI_OUT_OF_RESOURCES,
         EFI_OUT_OF_RESOURCES, {}, 0, false, warn_alloc},
        {"pool fails with an earlier table", 100, true, "AllocatePool", 1, EFI_OUT_OF_RESOURCES,
         EFI_OUT_OF_RESOURCES, {}, 0, false, warn_alloc + retaining},
        {"no generator", 512, true, "LocateProtocol", 1, EFI_NOT_FOUND, EFI_NOT_FOUND, {}, 0,
         false, ""},
    };
    for (const row &r : rows) {
        fake_firmware &f = fake_firmware_start();
        fake_rng &rng = fake_install_rng(f);
        rng.raw_offered = r.raw_offered;
        uint8_t *earlier = nullptr;
        std::vector<uint8_t> earlier_bytes;
        if (r.earlier != no_earlier) {
            earlier = fake_earlier_seed(f, (uint32_t)r.earlier, (uint32_t)r.earlier);
            earlier_bytes.assign(earlier, earlier + 4 + r.earlier);
        }
        if (r.failing)
            f.fail(r.failing, r.nth, r.fail_status);

        EXPECT_EQ(install_random_seed(), r.expect) << r.label;
        EXPECT_EQ(f.console_text(), r.messages) << r.label;
        std::vector<alg> algorithms;
        for (const fake_rng_call &c : rng.calls) {
            algorithms.push_back(c.algorithm);
            EXPECT_EQ(c.length, 32u) << r.label;
        }
        EXPECT_EQ(algorithms, r.rng_calls) << r.label;

        auto *table = static_cast<uint8_t *>(f.config_table(TOVAK_EFI_RNG_SEED_GUID));
        if (r.expect == EFI_SUCCESS) {
            ASSERT_NE(table, nullptr) << r.label;
            ASSERT_NE(table, earlier) << r.label;
            uint32_t size = 32 + r.retained;
            ASSERT_EQ(f.pool.count((uint32_t)(uintptr_t)table), 1u) << r.label;
            EXPECT_EQ(f.pool.at((uint32_t)(uintptr_t)table).size, 4 + size) << r.label;
            EXPECT_EQ(f.pool.at((uint32_t)(uintptr_t)table).type, EfiACPIReclaimMemory) << r.label;
            uint32_t word;
            std::memcpy(&word, table, 4);
            EXPECT_EQ(word, size) << r.label;
            for (uint32_t i = 0; i < 32; i++)
                EXPECT_EQ(table[4 + i], i + 1) << r.label << ": fresh byte " << i;
            if (r.retained)
                EXPECT_EQ(std::memcmp(table + 36, earlier_bytes.data() + 4, r.retained), 0)
                    << r.label;
        } else {
            // Nothing new: the earlier table (if any) stays installed, and
            // the only pool block left is that table.
            EXPECT_EQ(table, earlier) << r.label;
            EXPECT_EQ(f.pool.size(), earlier ? 1u : 0u) << r.label;
        }
        if (earlier) {
            EXPECT_EQ(f.pool.count((uint32_t)(uintptr_t)earlier), r.earlier_freed ? 0u : 1u)
                << r.label;
            if (!r.earlier_freed) {
                EXPECT_EQ(std::memcmp(earlier, earlier_bytes.data(), earlier_bytes.size()), 0)
                    << r.label << ": the earlier table changed";
            }
        }
        for (const auto &fault : f.faults)
            ADD_FAILURE() << r.label << ": " << fault;
    }
    fw = &fake_firmware_start();
}

// What the rows rely on: the fake faults a free of seed memory that still
// holds a nonzero byte, and accepts it wiped.
TEST_F(random_seed, TheFakeFaultsSeedMemoryFreedUnwiped)
{
    fake_rng &rng = fake_install_rng(*fw);
    void *a, *b;
    ASSERT_EQ(fw->bs.AllocatePool(EfiLoaderData, 40, &a), EFI_SUCCESS);
    ASSERT_EQ(fw->bs.AllocatePool(EfiLoaderData, 40, &b), EFI_SUCCESS);
    uint8_t *pa = static_cast<uint8_t *>(a), *pb = static_cast<uint8_t *>(b);
    ASSERT_EQ(rng.protocol.GetRNG(&rng.protocol, nullptr, 8, pa + 4), EFI_SUCCESS);
    ASSERT_EQ(rng.protocol.GetRNG(&rng.protocol, nullptr, 8, pb + 4), EFI_SUCCESS);
    std::memset(pa, 0, 40);
    std::memset(pb, 0, 39);   // the last byte of the record is left
    fw->bs.FreePool(a);
    EXPECT_TRUE(fw->faults.empty());
    fw->bs.FreePool(b);
    ASSERT_EQ(fw->faults.size(), 1u);
    EXPECT_NE(fw->faults[0].find("not wiped"), std::string::npos);
    fw->faults.clear();

    uint8_t *earlier = fake_earlier_seed(*fw, 16, 16);
    std::memset(earlier + 4, 0, 15);
    fw->bs.FreePool(earlier);
    EXPECT_EQ(fw->faults.size(), 1u);
    fw->faults.clear();
}

TEST_F(random_seed, ReadFirmwareRandomUsesTheDefaultAlgorithm)
{
    uint8_t out[5] = {};
    EXPECT_EQ(read_firmware_random(sizeof out, out), EFI_NOT_FOUND);
    EXPECT_EQ(out[0], 0);

    fake_rng &rng = fake_install_rng(*fw);
    EXPECT_EQ(read_firmware_random(sizeof out, out), EFI_SUCCESS);
    ASSERT_EQ(rng.calls.size(), 1u);
    EXPECT_EQ(rng.calls[0].algorithm, alg::by_default);
    EXPECT_EQ(rng.calls[0].length, 5u);
    EXPECT_EQ(rng.calls[0].value, out);
    EXPECT_EQ(out[4], 5);

    fw->fail("GetRNG", 2, EFI_NOT_READY);
    EXPECT_EQ(read_firmware_random(sizeof out, out), EFI_NOT_READY);
    fw->must_wipe.clear();   // the test's own buffer, never freed
}

}  // namespace
