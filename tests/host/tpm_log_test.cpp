// The TPM event log table against the TCG2 fake: the record for each log
// the firmware reports, the size of the final events, logs that cannot be
// copied, and event2_size over entries that end at an inaccessible page.

#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "efi_stub/tpm_log.h"
#include "support/fake_tcg2.h"
#include "support/firmware_fixture.h"
#include "support/guard_page.h"

namespace {

using tpm_log = firmware_test;
using bytes = std::vector<uint8_t>;

constexpr uint16_t sha1 = 0x0004, sha256 = 0x000B;
const tcg_algorithms sha1_only = {{sha1, 20}};
const tcg_algorithms both = {{sha1, 20}, {sha256, 32}};

bytes with_byte(bytes b, size_t at, uint8_t v)
{
    b.at(at) = v;
    return b;
}

// The entry with its event data size word (the last four bytes before the
// data) replaced; the data itself is dropped.
bytes with_data_size(bytes b, uint32_t data_size, uint32_t old_data_size)
{
    b.resize(b.size() - old_data_size);
    std::memcpy(b.data() + b.size() - 4, &data_size, 4);
    return b;
}

// A crypto-agile event of the SHA-1-only log, of exactly size bytes.
bytes sha1_event(uint32_t size) { return tcg_event2(1, sha1_only, size - 38); }

// Entries back to back after one byte, so that they lie at odd addresses.
struct placed {
    bytes memory;
    std::vector<size_t> at;
    explicit placed(const std::vector<bytes> &entries, size_t pad = 1) : memory(pad, 0xCC)
    {
        for (const bytes &e : entries) {
            at.push_back(memory.size());
            memory.insert(memory.end(), e.begin(), e.end());
        }
    }
    uint64_t address(size_t i) const { return (uintptr_t)(memory.data() + at.at(i)); }
};

// A final-events table: version 1, the count, the events.
placed final_events(uint64_t count, const std::vector<bytes> &events)
{
    bytes head(16, 0);
    head[0] = 1;
    std::memcpy(head.data() + 8, &count, 8);
    std::vector<bytes> all = {head};
    all.insert(all.end(), events.begin(), events.end());
    all.push_back(bytes(64, 0));   // an unmeasurable event (no digests) after the last
    return placed(all);
}

const std::string no_memory = "EFI stub: ERROR: Unable to allocate memory for event log\r\n";

// The published record: its block, its fields, the log bytes and the
// three zero bytes after them.
void expect_record(const fake_firmware &f, const char *label, uint8_t version, const uint8_t *log,
                   uint32_t size, uint32_t final_size)
{
    auto *rec = static_cast<const uint8_t *>(f.config_table(TOVAK_EFI_TPM_LOG_GUID));
    ASSERT_NE(rec, nullptr) << label;
    ASSERT_EQ(f.pool.count((uint32_t)(uintptr_t)rec), 1u) << label;
    EXPECT_EQ(f.pool.at((uint32_t)(uintptr_t)rec).size, 12 + size) << label;
    EXPECT_EQ(f.pool.at((uint32_t)(uintptr_t)rec).type, EfiLoaderData) << label;
    uint32_t words[2];
    std::memcpy(words, rec, 8);
    EXPECT_EQ(words[0], size) << label;
    EXPECT_EQ(words[1], final_size) << label;
    EXPECT_EQ(rec[8], version) << label;
    EXPECT_EQ(std::memcmp(rec + 9, log, size), 0) << label;
    EXPECT_EQ(rec[9 + size], 0) << label;
    EXPECT_EQ(rec[10 + size], 0) << label;
    EXPECT_EQ(rec[11 + size], 0) << label;
}

TEST_F(tpm_log, CopiesTheLogTheFirmwareReports)
{
    enum copied { whole, without_last, none };
    const std::vector<bytes> three_finals = {sha1_event(40), sha1_event(50), sha1_event(60)};
    struct row {
        const char *label;
        efi_status v2;                 // GetEventLog's answer for each format...
        bool v2_at_0;                  // ...and whether it gives a location of 0
        efi_status v1;
        bool v1_at_0;
        bytes first;                   // the crypto-agile log's first entry
        bytes last;                    // its last entry ({}: last-entry address 0)
        bool final_table;
        uint64_t final_count;
        std::vector<bytes> finals;
        const char *failing;           // this call fails the first time
        efi_status fail_status;
        std::vector<uint32_t> formats; // asked for, in order
        uint8_t version;               // of the record (0: none installed)
        copied log;
        uint32_t final_size;
        std::string messages;
    };
    const bytes spec = tcg_spec_id_entry(sha1_only);
    const efi_status refused = EFI_INVALID_PARAMETER;
    const row rows[] = {
        {"crypto-agile log", EFI_SUCCESS, false, refused, false, spec, sha1_event(45), false, 0, {},
         nullptr, 0, {2}, 2, whole, 0, ""},
        {"final events of 40, 50 and 60 bytes", EFI_SUCCESS, false, refused, false, spec,
         sha1_event(45), true, 3, three_finals, nullptr, 0, {2}, 2, whole, 150, ""},
        {"the second final event measures 0", EFI_SUCCESS, false, refused, false, spec,
         sha1_event(45), true, 3, {sha1_event(40), tcg_event2(0, sha1_only, 0), sha1_event(60)},
         nullptr, 0, {2}, 2, whole, 40, ""},
        {"a final-events count of 0", EFI_SUCCESS, false, refused, false, spec, sha1_event(45),
         true, 0, three_finals, nullptr, 0, {2}, 2, whole, 0, ""},
        {"a corrupt final-events count stops at the first unmeasurable event", EFI_SUCCESS, false,
         refused, false, spec, sha1_event(45), true, ~0ull, {sha1_event(40)}, nullptr, 0, {2}, 2,
         whole, 40, ""},
        {"last-entry address 0: final events still summed", EFI_SUCCESS, false, refused, false,
         spec, {}, true, 3, three_finals, nullptr, 0, {2}, 2, none, 150, ""},
        {"last entry with an algorithm not listed", EFI_SUCCESS, false, refused, false, spec,
         tcg_event2(1, {{sha256, 32}}, 4), false, 0, {}, nullptr, 0, {2}, 2, without_last, 0, ""},
        {"last entry of type 0 without data", EFI_SUCCESS, false, refused, false, spec,
         tcg_event2(0, sha1_only, 0), false, 0, {}, nullptr, 0, {2}, 2, without_last, 0, ""},
        {"first entry not a Spec ID event", EFI_SUCCESS, false, refused, false,
         with_byte(spec, 0x2E, '4'), sha1_event(45), true, 3, three_finals, nullptr, 0, {2}, 2,
         without_last, 0, ""},
        {"format 2 refused: format 1, final events not summed", refused, false, EFI_SUCCESS, false,
         spec, sha1_event(45), true, 3, three_finals, nullptr, 0, {2, 1}, 1, whole, 0, ""},
        {"format 2 at location 0: format 1", EFI_SUCCESS, true, EFI_SUCCESS, false, spec,
         sha1_event(45), false, 0, {}, nullptr, 0, {2, 1}, 1, whole, 0, ""},
        {"neither format", refused, false, refused, false, spec, sha1_event(45), false, 0, {},
         nullptr, 0, {2, 1}, 0, none, 0, ""},
        {"format 1 at location 0 too", EFI_SUCCESS, true, EFI_SUCCESS, true, spec, sha1_event(45),
         false, 0, {}, nullptr, 0, {2, 1}, 0, none, 0, ""},
        {"no TCG2 protocol", EFI_SUCCESS, false, refused, false, spec, sha1_event(45), false, 0, {},
         "LocateProtocol", EFI_NOT_FOUND, {}, 0, none, 0, ""},
        {"pool allocation fails", EFI_SUCCESS, false, refused, false, spec, sha1_event(45), false,
         0, {}, "AllocatePool", EFI_OUT_OF_RESOURCES, {2}, 0, none, 0, no_memory},
        {"install fails: the record freed", EFI_SUCCESS, false, refused, false, spec,
         sha1_event(45), false, 0, {}, "InstallConfigurationTable", EFI_OUT_OF_RESOURCES, {2}, 0,
         none, 0, ""},
    };
    // A walk of the final events that trusted the corrupt count would not
    // end: the alarm ends the test program instead.
    alarm(60);
    for (const row &r : rows) {
        fake_firmware &f = fake_firmware_start();
        fake_tcg2 &tpm = fake_install_tcg2(f);
        std::vector<bytes> agile = {r.first, sha1_event(50), tcg_event2(6, sha1_only, 7)};
        if (!r.last.empty())
            agile.push_back(r.last);
        placed log2(agile);
        // A format-1 log may begin with an entry shaped like a Spec ID event
        // too: only the version decides whether final events are summed.
        placed log1({r.first, tcg_event1(1, 5), tcg_event1(4, 9)});
        tpm.logs[2] = {r.v2, r.v2_at_0 ? 0 : log2.address(0),
                       r.last.empty() ? 0 : log2.address(3)};
        tpm.logs[1] = {r.v1, r.v1_at_0 ? 0 : log1.address(0), log1.address(2)};
        placed finals = final_events(r.final_count, r.finals);
        if (r.final_table)
            f.add_config_table(EFI_TCG2_FINAL_EVENTS_TABLE_GUID,
                               finals.memory.data() + finals.at[0]);
        if (r.failing)
            f.fail(r.failing, 1, r.fail_status);

        install_tpm_event_log();
        EXPECT_EQ(tpm.formats_asked, r.formats) << r.label;
        EXPECT_EQ(f.console_text(), r.messages) << r.label;
        if (r.version == 0) {
            EXPECT_EQ(f.config_table(TOVAK_EFI_TPM_LOG_GUID), nullptr) << r.label;
            EXPECT_TRUE(f.pool.empty()) << r.label;
        } else {
            const placed &log = r.version == 2 ? log2 : log1;
            uint32_t last = r.version == 2 ? 3 : 2;
            uint32_t size = r.log == none           ? 0
                            : r.log == without_last ? (uint32_t)(log.address(last) - log.address(0))
                                                    : (uint32_t)(log.memory.size() - log.at[0]);
            expect_record(f, r.label, r.version, log.memory.data() + log.at[0], size, r.final_size);
        }
        for (const auto &fault : f.faults)
            ADD_FAILURE() << r.label << ": " << fault;
    }
    alarm(0);
    fw = &fake_firmware_start();
}

// Logs whose size cannot be computed in 32 bits, or whose addresses cannot
// be read here: nothing is allocated, installed or printed.
TEST_F(tpm_log, RefusesLogsItCannotCopy)
{
    const bytes spec = tcg_spec_id_entry(sha1_only);
    const bytes filler(512, 0);
    // Entries that claim more data than they hold: placed before the first
    // entry, they reach into the log.
    const bytes reaching1 = with_data_size(tcg_event1(4, 9), 400, 9);
    const bytes reaching2 = with_data_size(sha1_event(45), 400, 7);
    const bytes huge1 = with_data_size(tcg_event1(4, 9), 0xFFFFFFF0, 9);
    const bytes huge2 = with_data_size(sha1_event(45), 0xFFFFFFF0, 7);
    constexpr int no_last = -1;
    const uint64_t high = 1ull << 32;
    struct row {
        const char *label;
        uint32_t format;
        std::vector<bytes> entries;
        size_t first;            // the entry at the location...
        int last;                // ...and the last one (no_last: address 0)
        uint64_t location_add;   // added to the location's true address...
        uint64_t last_add;       // ...and the last entry's
        bool past_top;           // the last entry's data size set to end it 16 bytes past
                                 // 4 GiB, with a log size that would still fit 32 bits
    };
    const row rows[] = {
        {"a location above 4 GiB", 2, {spec, sha1_event(45)}, 0, no_last, high, 0, false},
        {"a last entry above 4 GiB", 2, {spec, sha1_event(45)}, 0, 1, 0, high, false},
        {"the last entry before the first", 2, {reaching2, spec, filler}, 1, 0, 0, 0, false},
        {"the last entry before the first, format 1", 1, {reaching1, tcg_event1(3, 8), filler}, 1,
         0, 0, 0, false},
        {"a crypto-agile last entry with a huge data size", 2, {spec, huge2}, 0, 1, 0, 0, false},
        {"a format-1 last entry with a huge data size", 1, {tcg_event1(3, 8), huge1}, 0, 1, 0, 0,
         false},
        {"a crypto-agile last entry ending past 4 GiB", 2, {spec, sha1_event(38)}, 0, 1, 0, 0,
         true},
        {"a format-1 last entry ending past 4 GiB", 1, {tcg_event1(3, 8), tcg_event1(4, 0)}, 0, 1,
         0, 0, true},
    };
    for (const row &r : rows) {
        fake_firmware &f = fake_firmware_start();
        fake_tcg2 &tpm = fake_install_tcg2(f);
        placed log(r.entries);
        if (r.past_top) {
            size_t end = log.memory.size();
            uint64_t room = (1ull << 32) - (uintptr_t)(log.memory.data() + end);
            uint32_t data_size = (uint32_t)(room + 16);
            std::memcpy(log.memory.data() + end - 4, &data_size, 4);
        }
        uint64_t location = log.address(r.first) + r.location_add;
        uint64_t last = r.last == no_last ? 0 : log.address(r.last) + r.last_add;
        tpm.logs[r.format] = {EFI_SUCCESS, location, last};

        install_tpm_event_log();
        EXPECT_EQ(f.count("AllocatePool"), 0u) << r.label;
        EXPECT_EQ(f.config_table(TOVAK_EFI_TPM_LOG_GUID), nullptr) << r.label;
        EXPECT_EQ(f.console_text(), "") << r.label;
        for (const auto &fault : f.faults)
            ADD_FAILURE() << r.label << ": " << fault;
    }
    fw = &fake_firmware_start();
}

// The first entry and the event each end at an inaccessible page, so that
// a read past either faults.
uint32_t guarded_event2_size(const bytes &event, const bytes &first)
{
    guarded_bytes e = guarded_copy(event.data(), event.size());
    guarded_bytes f = guarded_copy(first.data(), first.size());
    if (!e.data || !f.data)
        ADD_FAILURE() << "no guarded memory";
    uint32_t size = event2_size(e.data, f.data);
    guarded_free(e);
    guarded_free(f);
    return size;
}

TEST(tpm_event2_size, MeasuresAgainstTheSpecIdEvent)
{
    const bytes spec = tcg_spec_id_entry(both);
    struct row {
        const char *label;
        bytes first;
        bytes event;
        uint32_t expect;
    };
    const row rows[] = {
        {"two digests", spec, tcg_event2(1, both, 10), 12 + 22 + 34 + 4 + 10},
        {"digests in the other order", spec, tcg_event2(1, {{sha256, 32}, {sha1, 20}}, 0), 72},
        {"type 0 with data", spec, tcg_event2(0, both, 5), 77},
        {"type 0 without data", spec, tcg_event2(0, both, 0), 0},
        {"another type without data", spec, tcg_event2(1, both, 0), 72},
        {"fewer digests than algorithms", spec, tcg_event2(1, sha1_only, 4), 0},
        {"more digests than algorithms", spec,
         tcg_event2(1, {{sha1, 20}, {sha256, 32}, {sha1, 20}}, 4), 0},
        {"an algorithm not listed", spec, tcg_event2(1, {{sha1, 20}, {0x12, 48}}, 4), 0},
        {"the first listed size counts", tcg_spec_id_entry({{sha1, 20}, {sha1, 32}}),
         tcg_event2(1, {{sha1, 20}, {sha1, 20}}, 0), 12 + 22 + 22 + 4},
        {"first entry in PCR 1", with_byte(spec, 0, 1), tcg_event2(1, both, 10), 0},
        {"first entry not EV_NO_ACTION", with_byte(spec, 4, 4), tcg_event2(1, both, 10), 0},
        {"first entry with a digest byte set", with_byte(spec, 27, 1), tcg_event2(1, both, 10), 0},
        {"another signature", with_byte(spec, 0x2E, '4'), tcg_event2(1, both, 10), 0},
        {"signature without its NUL", with_byte(spec, 0x2F, ' '), tcg_event2(1, both, 10), 0},
        {"no algorithms", tcg_spec_id_entry({}), tcg_event2(1, {}, 4), 0},
        {"data past 4 GiB", spec, with_data_size(tcg_event2(1, both, 0), 0xFFFFFFF0, 0), 0},
    };
    for (const row &r : rows)
        EXPECT_EQ(guarded_event2_size(r.event, r.first), r.expect) << r.label;
}

// An event may end exactly at 4 GiB, not a byte later.
TEST(tpm_event2_size, EndsAtTheTopOfMemory)
{
    bytes spec = tcg_spec_id_entry(sha1_only);
    bytes event = tcg_event2(1, sha1_only, 0);
    for (uint64_t past : {0ull, 1ull}) {
        uint64_t room = (1ull << 32) - (uintptr_t)event.data();
        uint32_t data_size = (uint32_t)(room - event.size() + past);
        std::memcpy(event.data() + event.size() - 4, &data_size, 4);
        EXPECT_EQ(event2_size(event.data(), spec.data()), past ? 0 : (uint32_t)room) << past;
    }
}

}  // namespace
