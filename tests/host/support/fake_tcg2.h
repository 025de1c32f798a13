// The TCG2 protocol fake, and builders of TPM event-log entries.
//
//   fake_tcg2 &tpm = fake_install_tcg2(fw);
//   tpm.logs[2] = {EFI_SUCCESS, location, last};   // the crypto-agile log
//   fw.fail("GetEventLog", 1, EFI_DEVICE_ERROR);
#ifndef TESTS_HOST_FAKE_TCG2_H
#define TESTS_HOST_FAKE_TCG2_H

#include <utility>
#include <vector>

#include "efi_stub/efi/tcg2.h"
#include "support/fake_firmware.h"

// What GetEventLog answers for one format.
struct fake_event_log {
    efi_status status = EFI_INVALID_PARAMETER;   // the format is not offered
    uint64_t location = 0;
    uint64_t last = 0;
};

struct fake_tcg2 {
    EFI_TCG2_PROTOCOL protocol;   // the interface handed out
    fake_event_log logs[3];       // by format: [1] TCG 1.2, [2] crypto-agile
    std::vector<uint32_t> formats_asked;
};

// On success GetEventLog writes the location, the last entry and a
// truncation flag of 0; otherwise it writes nothing.
fake_tcg2 &fake_install_tcg2(fake_firmware &fw);

// (algorithm identifier, digest size)
typedef std::vector<std::pair<uint16_t, uint16_t>> tcg_algorithms;

// A crypto-agile log's first entry: a TCG_PCR_EVENT in PCR 0 of type
// EV_NO_ACTION with a zero digest whose event data is a Spec ID event
// listing the algorithms.
std::vector<uint8_t> tcg_spec_id_entry(const tcg_algorithms &algorithms);

// A TCG_PCR_EVENT2 of the type, with one digest per entry of digests (the
// algorithm and as many bytes as its size says), then data_size bytes of
// event data.
std::vector<uint8_t> tcg_event2(uint32_t type, const tcg_algorithms &digests, uint32_t data_size);

// A TCG 1.2 entry (TCG_PCR_EVENT) with data_size bytes of event data.
std::vector<uint8_t> tcg_event1(uint32_t type, uint32_t data_size);

#endif
