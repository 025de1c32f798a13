// The TPM event log table: the firmware's TCG2 event log copied into a
// configuration table for the kernel, with the size that the final-events
// table's events take at the time of the copy.
//
// Log entries lie back to back with sizes of any value, so every field of
// an entry is read by a byte copy.  Addresses are 32-bit: nothing is read
// past the end of the 32-bit address space, and sizes are summed where
// they cannot wrap.

#include "efi_stub/tpm_log.h"

#include <string.h>

#include "efi_stub/console.h"
#include "efi_stub/memory.h"
#include "efi_stub/state.h"

namespace {

constexpr uint64_t four_gib = 1ull << 32;
constexpr uint8_t spec_id_signature[16] = "Spec ID Event03";

// True when bytes bytes from p lie below 4 GiB.
bool in_memory(const uint8_t *p, uint64_t bytes)
{
    return (uint64_t)(uintptr_t)p + bytes <= four_gib;
}

uint32_t read_u32(const uint8_t *p)
{
    uint32_t v;
    memcpy(&v, p, sizeof v);
    return v;
}

uint16_t read_u16(const uint8_t *p)
{
    uint16_t v;
    memcpy(&v, p, sizeof v);
    return v;
}

// The digest size that the Spec ID list gives for an algorithm (the first
// entry that names it); false when the list does not name it.
bool digest_size(const uint8_t *list, uint32_t algorithms, uint16_t id, uint16_t *size)
{
    for (uint32_t j = 0; j < algorithms; j++) {
        TCG_EfiSpecIdEventAlgorithmSize a;
        memcpy(&a, list + 4 * j, sizeof a);
        if (a.AlgorithmId == id) {
            *size = a.DigestSize;
            return true;
        }
    }
    return false;
}

// The number of algorithms of the Spec ID event that a crypto-agile log's
// first entry carries, or 0 when the entry is not one.
uint32_t spec_id_algorithms(const uint8_t *first)
{
    TCG_PCR_EVENT head;
    memcpy(&head, first, sizeof head);
    if (head.PCRIndex != 0 || head.EventType != EV_NO_ACTION)
        return 0;
    for (uint8_t b : head.Digest)
        if (b != 0)
            return 0;
    TCG_EfiSpecIDEventStruct spec;
    memcpy(&spec, first + sizeof head, sizeof spec);
    if (memcmp(spec.Signature, spec_id_signature, sizeof spec.Signature) != 0)
        return 0;
    uint64_t list = (uint64_t)spec.NumberOfAlgorithms * sizeof(TCG_EfiSpecIdEventAlgorithmSize);
    if (!in_memory(first, sizeof head + sizeof spec + list))
        return 0;
    return spec.NumberOfAlgorithms;
}

// The distance from the crypto-agile entry at e to the end of its event
// data, or 0 when it cannot be measured.  The digests are walked only
// while they lie below 4 GiB; the data size is taken as it stands, so the
// distance may pass 4 GiB.
uint64_t measure_event2(const uint8_t *e, const uint8_t *first)
{
    uint32_t algorithms = spec_id_algorithms(first);
    if (algorithms == 0 || !in_memory(e, sizeof(TCG_PCR_EVENT2_HEADER)))
        return 0;
    TCG_PCR_EVENT2_HEADER head;
    memcpy(&head, e, sizeof head);
    if (head.DigestCount != algorithms)
        return 0;

    const uint8_t *list = first + sizeof(TCG_PCR_EVENT) + sizeof(TCG_EfiSpecIDEventStruct);
    uint64_t at = sizeof head;
    for (uint32_t i = 0; i < head.DigestCount; i++) {
        uint16_t size;
        if (!in_memory(e, at + 2) || !digest_size(list, algorithms, read_u16(e + at), &size))
            return 0;
        at += 2 + size;
    }
    if (!in_memory(e, at + 4))
        return 0;
    uint32_t data_size = read_u32(e + at);
    if (head.EventType == 0 && data_size == 0)
        return 0;
    return at + 4 + data_size;
}

// The size of the log up to the end of its last entry, or false when it
// cannot be copied: the last entry lies before the first, or the log ends
// past 4 GiB or is too large for its record.  A crypto-agile last entry
// that cannot be measured is left out of the copy.
bool log_size(uint8_t version, uint64_t location, uint64_t last, uint32_t *size)
{
    if (last == 0) {
        *size = 0;
        return true;
    }
    if (last < location)
        return false;
    const uint8_t *entry = reinterpret_cast<const uint8_t *>((uintptr_t)last);
    uint64_t entry_size;
    if (version == 1) {
        if (!in_memory(entry, sizeof(TCG_PCR_EVENT)))
            return false;
        uint32_t data_size = read_u32(entry + offsetof(TCG_PCR_EVENT, EventSize));
        entry_size = sizeof(TCG_PCR_EVENT) + (uint64_t)data_size;
    } else {
        entry_size = measure_event2(entry, reinterpret_cast<const uint8_t *>((uintptr_t)location));
    }
    uint64_t total = last - location + entry_size;
    if (!in_memory(entry, entry_size) || total > 0xFFFFFFFFu - sizeof(tpm_log_record))
        return false;
    *size = (uint32_t)total;
    return true;
}

// The bytes the events of the final-events table take, measured against
// the log's first entry.  The walk stops at the first event that cannot be
// measured: the table's own count is not trusted to end it.
uint32_t final_events_size(const uint8_t *first)
{
    const uint8_t *table =
        static_cast<const uint8_t *>(find_config_table(EFI_TCG2_FINAL_EVENTS_TABLE_GUID));
    if (!table)
        return 0;
    EFI_TCG2_FINAL_EVENTS_TABLE head;
    memcpy(&head, table, sizeof head);
    uint32_t sum = 0;
    for (uint64_t i = 0; i < head.NumberOfEvents; i++) {
        // Each measured event ends below 4 GiB, so the sum cannot wrap.
        uint32_t size = event2_size(table + sizeof head + sum, first);
        if (size == 0)
            break;
        sum += size;
    }
    return sum;
}

}  // namespace

extern "C" {

uint32_t event2_size(const void *event, const void *first)
{
    const uint8_t *e = static_cast<const uint8_t *>(event);
    uint64_t size = measure_event2(e, static_cast<const uint8_t *>(first));
    return in_memory(e, size) ? (uint32_t)size : 0;
}

// GetEventLog(tcg2, format, &location, &last, &truncated): the log's first
// and last entry, tested for 0 over all 64 bits.  An address with a
// nonzero high word cannot be read here: such a log is skipped.
void install_tpm_event_log()
{
    EFI_BOOT_SERVICES *bs = system_table->BootServices;
    EFI_TCG2_PROTOCOL *tcg2;
    if (bs->LocateProtocol(&EFI_TCG2_PROTOCOL_GUID, nullptr, reinterpret_cast<void **>(&tcg2)) !=
        EFI_SUCCESS)
        return;

    efi_physical_address location = 0, last = 0;
    uint8_t truncated;
    uint8_t version = 2;
    if (tcg2->GetEventLog(tcg2, EFI_TCG2_EVENT_LOG_FORMAT_TCG_2, &location, &last, &truncated) !=
            EFI_SUCCESS ||
        location == 0) {
        if (tcg2->GetEventLog(tcg2, EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2, &location, &last,
                              &truncated) != EFI_SUCCESS ||
            location == 0)
            return;
        version = 1;
    }
    uint32_t size;
    if (location >= four_gib || last >= four_gib || !log_size(version, location, last, &size))
        return;
    const uint8_t *first = reinterpret_cast<const uint8_t *>((uintptr_t)location);

    tpm_log_record *record;
    if (bs->AllocatePool(EfiLoaderData, sizeof(tpm_log_record) + size,
                         reinterpret_cast<void **>(&record)) != EFI_SUCCESS) {
        stub_error("Unable to allocate memory for event log\n");
        return;
    }
    uint32_t final_size = version == 2 ? final_events_size(first) : 0;

    memset(record, 0, sizeof(tpm_log_record) + size);
    record->size = size;
    record->final_events_size = final_size;
    record->version = version;
    memcpy(record->log, first, size);
    if (bs->InstallConfigurationTable(&TOVAK_EFI_TPM_LOG_GUID, record) != EFI_SUCCESS)
        bs->FreePool(record);
}

}
