// The initial RAM disk through the load-file-2 fake: what comes back for
// each answer of the firmware, what stays allocated, and what LoadFile is
// given.

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "efi_stub/initrd.h"
#include "support/fake_load_file2.h"
#include "support/firmware_fixture.h"

namespace {

using initrd = firmware_test;

// Held whole, with its line end, because the console text of a successful load is compared with it
// for equality as well as searched for it.
const std::string loaded_message =
    "EFI stub: Loaded initrd from TOVAK_EFI_INITRD_MEDIA_GUID device path\r\n";

// Byte i is i * 7 + 3 modulo 256: 3, 10, 17, and at i = 37 the sum 262 wraps to 6. As 7 is odd,
// the sequence repeats after 256 bytes and not sooner, so a copy displaced by fewer than 256 bytes
// differs at each position.
std::vector<uint8_t> file_of(size_t n)
{
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i < n; i++)
        bytes[i] = (uint8_t)(i * 7 + 3);
    return bytes;
}

// The search resumes one character past the last match, not past its end, so overlapping matches
// count separately: "aa" occurs twice in "aaa".
size_t occurrences(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

TEST_F(initrd, MediaPathIsTheVendorNodeAndTheEndNode)
{
    const uint8_t expect[24] = {0x04, 0x03, 0x14, 0x00, 0x27, 0xE4, 0x68, 0x55,
                                0xFC, 0x68, 0x3D, 0x4F, 0xAC, 0x74, 0xCA, 0x55,
                                0x52, 0x31, 0xCC, 0x68, 0x7F, 0xFF, 0x04, 0x00};
    // An assertion, not an expectation: with unequal sizes the memcmp below could read past the
    // object. Equal sizes also mean that no padding has crept into the packed layout.
    ASSERT_EQ(sizeof initrd_media_path, sizeof expect);
    EXPECT_EQ(std::memcmp(&initrd_media_path, expect, sizeof expect), 0);
}

TEST_F(initrd, EveryAnswerOfTheFirmware)
{
    // The highest 32-bit address, which as a limit rules out no page below 4 GiB.
    constexpr uint32_t top = 0xFFFFFFFF;
    struct row {
        const char *label;
        bool offered;                           // a handle carries the path and the protocol
        size_t file_size;
        std::optional<efi_uintn> query_size;    // the size query's answer, if not the file's
        std::optional<efi_uintn> load_reports;  // the load's count, if not what it copied
        const char *failing;                    // this call fails...
        unsigned nth;                           // ...at this occurrence...
        efi_status fail_status;                 // ...with this status
        bool below_arena;                       // the limit lies below the fake's memory
        efi_status expect;
        bool loaded;                            // an initrd comes back
        uint32_t size;                          // with this size
        unsigned allocations;                   // AllocatePages calls
    };
    // In query_size and load_reports, {} leaves the fake to its own answer, while 0 is an answer
    // in itself. The count 10001 would still fit the three pages (12288 bytes) taken for 10000
    // bytes, so that row shows the count being held against the size asked for, not against the
    // page total.
    const row rows[] = {
        {"loaded", true, 10000, {}, {}, nullptr, 0, 0, false, EFI_SUCCESS, true, 10000, 1},
        {"a whole number of pages", true, 8192, {}, {}, nullptr, 0, 0, false, EFI_SUCCESS, true,
         8192, 1},
        {"no handle carries the path", false, 0, {}, {}, nullptr, 0, 0, false, EFI_SUCCESS, false,
         0, 0},
        {"device path lookup fails otherwise", true, 100, {}, {}, "LocateDevicePath", 1,
         EFI_DEVICE_ERROR, false, EFI_DEVICE_ERROR, false, 0, 0},
        {"protocol not found", true, 100, {}, {}, "HandleProtocol", 1, EFI_NOT_FOUND, false,
         EFI_SUCCESS, false, 0, 0},
        {"protocol lookup fails otherwise", true, 100, {}, {}, "HandleProtocol", 1,
         EFI_UNSUPPORTED, false, EFI_UNSUPPORTED, false, 0, 0},
        {"empty initrd: the query succeeds", true, 0, {}, {}, nullptr, 0, 0, false, EFI_LOAD_ERROR,
         false, 0, 0},
        {"size query fails", true, 100, {}, {}, "LoadFile", 1, EFI_DEVICE_ERROR, false,
         EFI_LOAD_ERROR, false, 0, 0},
        {"size query answers not found", true, 100, {}, {}, "LoadFile", 1, EFI_NOT_FOUND, false,
         EFI_LOAD_ERROR, false, 0, 0},
        {"size given as 0: nothing to load", true, 100, 0, {}, nullptr, 0, 0, false, EFI_SUCCESS,
         false, 0, 0},
        {"load fails: pages released", true, 10000, {}, {}, "LoadFile", 2, EFI_DEVICE_ERROR, false,
         EFI_LOAD_ERROR, false, 0, 1},
        {"short load: the count it reports, the pages past it released", true, 10000, {}, 6000,
         nullptr, 0, 0, false, EFI_SUCCESS, true, 6000, 1},
        {"load of 0 bytes: pages released, no initrd", true, 10000, {}, 0, nullptr, 0, 0, false,
         EFI_SUCCESS, false, 0, 1},
        {"load reports more than the buffer: pages released", true, 10000, {}, 10001, nullptr, 0, 0,
         false, EFI_LOAD_ERROR, false, 0, 1},
        {"no room below the limit (not found)", true, 10000, {}, {}, "AllocatePages", 1,
         EFI_NOT_FOUND, false, EFI_SUCCESS, false, 0, 1},
        {"allocation out of resources", true, 10000, {}, {}, "AllocatePages", 1,
         EFI_OUT_OF_RESOURCES, false, EFI_OUT_OF_RESOURCES, false, 0, 1},
        {"no room below a limit under the firmware's memory", true, 10000, {}, {}, nullptr, 0, 0,
         true, EFI_OUT_OF_RESOURCES, false, 0, 1},
    };
    for (const row &r : rows) {
        // A new fake for each row, since the allocation count, the live pages and the console text
        // below are all checked as totals from zero.
        fake_firmware &f = fake_firmware_start();
        std::vector<uint8_t> file = file_of(r.file_size);
        fake_load_file2 *lf = nullptr;
        // Without an offer lf stays null, which also skips the LoadFile checks at the end of the
        // row.
        if (r.offered) {
            lf = &fake_offer_initrd(f, file);
            lf->query_size = r.query_size;
            lf->load_reports = r.load_reports;
        }
        if (r.failing)
            f.fail(r.failing, r.nth, r.fail_status);
        // One byte below the arena, so the fake has no page it could give; the row expects its
        // refusal to come back as EFI_OUT_OF_RESOURCES.
        uint32_t max = r.below_arena ? f.arena_base() - 1 : top;

        // Markers that tell an output left alone from one set to 0; both outcomes occur in the
        // table.
        uint32_t addr = 0xDEAD, size = 0xDEAD;
        EXPECT_EQ(fetch_initrd(nullptr, &addr, &size, 0xFFFFFFFF, max), r.expect) << r.label;
        EXPECT_EQ(f.count("AllocatePages"), r.allocations) << r.label;
        std::string console = f.console_text();
        if (r.loaded) {
            EXPECT_EQ(size, r.size) << r.label;
            EXPECT_EQ(addr % EFI_PAGE_SIZE, 0u) << r.label;
            // The lines below dereference pages.begin(), so an empty map has to end the test here.
            ASSERT_EQ(f.pages.size(), 1u) << r.label;
            EXPECT_EQ(f.pages.begin()->first, addr) << r.label;
            // The pages kept follow the loaded size, not the size allocated: 10000 bytes take
            // three pages, and after a short load of 6000 just (6000 + 4095) / 4096 = 2 remain.
            EXPECT_EQ(f.pages.begin()->second.pages, (r.size + 4095) / 4096) << r.label;
            EXPECT_EQ(f.pages.begin()->second.type, EfiLoaderData) << r.label;
            // Addresses from the fake are real memory of this process, so the loaded bytes can be
            // read straight through addr.
            EXPECT_EQ(std::memcmp(reinterpret_cast<void *>((uintptr_t)addr), file.data(), size), 0)
                << r.label;
            EXPECT_EQ(occurrences(console, loaded_message), 1u) << r.label;
            EXPECT_EQ(console, loaded_message) << r.label;
        } else {
            EXPECT_TRUE(f.pages.empty()) << r.label << ": pages stay allocated";
            EXPECT_EQ(console, "") << r.label;
            // Having no initrd counts as success and sets both outputs to 0; an error leaves both
            // as the caller had them.
            uint32_t untouched = r.expect == EFI_SUCCESS ? 0 : 0xDEAD;
            EXPECT_EQ(addr, untouched) << r.label;
            EXPECT_EQ(size, untouched) << r.label;
        }
        // Both LoadFile calls get the rest of the path, past the vendor
        // node, and never ask to boot.
        if (lf) {
            for (const fake_load_file_call &c : lf->calls) {
                EXPECT_EQ(c.file_path, &initrd_media_path.end) << r.label;
                EXPECT_FALSE(c.boot_policy) << r.label;
            }
            if (!lf->calls.empty()) {
                // The first LoadFile is the size query: no buffer and a size of 0, to be answered
                // with the size needed.
                EXPECT_EQ(lf->calls[0].size, 0u) << r.label;
                EXPECT_EQ(lf->calls[0].buffer, nullptr) << r.label;
            }
            if (lf->calls.size() > 1) {
                // The second call offers exactly the size the query returned, not the page-rounded
                // size of the buffer.
                EXPECT_EQ(lf->calls[1].size, r.file_size) << r.label;
                EXPECT_NE(lf->calls[1].buffer, nullptr) << r.label;
            }
        }
        for (const auto &fault : f.faults)
            ADD_FAILURE() << r.label << ": " << fault;
    }
    // The loop started a new fake for each row, so the fixture's pointer is moved to a last,
    // unused one.
    fw = &fake_firmware_start();
}

// The calls in order for a load, and the limit handed on unchanged: the
// whole initrd lies at or below it.
TEST_F(initrd, LoadsBelowTheLimitInOrder)
{
    // 0x3001 bytes are one more than three pages hold, so a fourth page is needed.
    fake_load_file2 &lf = fake_offer_initrd(*fw, file_of(0x3001));
    uint32_t max = fw->arena_base() + 0x100123;
    uint32_t addr = 0, size = 0;
    ASSERT_EQ(fetch_initrd(nullptr, &addr, &size, 0xFFFFFFFF, max), EFI_SUCCESS);
    // Just the first five calls are pinned, in order; taking begin() + 5 needs at least that many
    // recorded, which a completed load provides.
    std::vector<std::string> services(fw->calls.begin(), fw->calls.begin() + 5);
    EXPECT_EQ(services, (std::vector<std::string>{"LocateDevicePath", "HandleProtocol", "LoadFile",
                                                  "AllocatePages", "LoadFile"}));
    ASSERT_EQ(fw->page_calls.size(), 1u);
    EXPECT_EQ(fw->page_calls[0].type, AllocateMaxAddress);
    EXPECT_EQ(fw->page_calls[0].pages, 4u);
    // The firmware sees the limit rounded down to the end of a whole page: max + 1 is the base
    // plus 0x100124, which rounds down to the base plus 0x100000, less 1 for the last usable
    // address.
    EXPECT_EQ(fw->page_calls[0].address, fw->arena_base() + 0x100000 - 1);
    // Widened to 64 bits so that a block near 4 GiB could not wrap to a small sum and pass.
    EXPECT_LE((uint64_t)addr + 4 * EFI_PAGE_SIZE - 1, max);
    EXPECT_EQ(size, 0x3001u);
    EXPECT_EQ(lf.calls.size(), 2u);
    // The load goes straight into the allocated pages, with no intermediate buffer.
    EXPECT_EQ(lf.calls[1].buffer, reinterpret_cast<void *>((uintptr_t)addr));
}

TEST_F(initrd, NullOutputsMakeNoFirmwareCall)
{
    // An initrd is on offer, so the empty call list below comes from the argument check and not
    // from having nothing to find.
    fake_offer_initrd(*fw, file_of(100));
    uint32_t v = 0xDEAD;
    EXPECT_EQ(fetch_initrd(nullptr, nullptr, &v, 0xFFFFFFFF, 0xFFFFFFFF), EFI_INVALID_PARAMETER);
    EXPECT_EQ(fetch_initrd(nullptr, &v, nullptr, 0xFFFFFFFF, 0xFFFFFFFF), EFI_INVALID_PARAMETER);
    EXPECT_EQ(v, 0xDEADu);
    EXPECT_TRUE(fw->calls.empty());
}

}  // namespace
