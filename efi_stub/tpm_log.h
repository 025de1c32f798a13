// The TPM event log table: a copy of the firmware's TCG2 event log that the
// kernel finds after boot services have ended.
#ifndef EFI_STUB_TPM_LOG_H
#define EFI_STUB_TPM_LOG_H

#include "efi_stub/efi/tcg2.h"

// {B7799CB0-ECA2-4943-9667-1FAE07B747FA}
constexpr efi_guid TOVAK_EFI_TPM_LOG_GUID = {
    0xb7799cb0, 0xeca2, 0x4943, {0x96, 0x67, 0x1f, 0xae, 0x07, 0xb7, 0x47, 0xfa}};

// The published record, read by the kernel: an EfiLoaderData pool block of
// sizeof(tpm_log_record) + size bytes, so that the log is followed by three
// zero bytes.
struct tpm_log_record {
    uint32_t size;                // bytes of log copied
    uint32_t final_events_size;   // bytes the final-events table's events took at the copy
    uint8_t version;              // the log format copied: 1 TCG 1.2, 2 crypto-agile
    uint8_t log[];                // the firmware's log from its first entry
};
static_assert(offsetof(tpm_log_record, log) == 9 && sizeof(tpm_log_record) == 12);

extern "C" {
// Publishes the firmware's event log under TOVAK_EFI_TPM_LOG_GUID.  No TPM,
// no log or a log that cannot be copied is not an error; only a failed
// allocation prints.
void install_tpm_event_log();

// The size in bytes of the crypto-agile entry at event, whose digest sizes
// the Spec ID event of the log's first entry gives; 0 when it cannot be
// measured (no valid Spec ID event, a digest count other than its number of
// algorithms, an algorithm it does not list, an empty entry of type 0, or
// an entry that would reach past the end of the 32-bit address space).
// Reads nothing past the end of the entry it measures.
uint32_t event2_size(const void *event, const void *first);
}

#endif
