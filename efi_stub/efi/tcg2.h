// EFI_TCG2_PROTOCOL, the TPM event-log records it reports and the
// firmware's final-events table.  The log's entries lie back to back with
// sizes of any value, so the event records are packed (alignment 1) and
// their fields are read by byte copies, never through a typed pointer.
#ifndef EFI_STUB_EFI_TCG2_H
#define EFI_STUB_EFI_TCG2_H

#include "efi_stub/efi/system_table.h"

// {607F766C-7455-42BE-930B-E4D76DB2720F}
constexpr efi_guid EFI_TCG2_PROTOCOL_GUID = {
    0x607f766c, 0x7455, 0x42be, {0x93, 0x0b, 0xe4, 0xd7, 0x6d, 0xb2, 0x72, 0x0f}};
// {1E2ED096-30E2-4254-BD89-863BBEF82325}
constexpr efi_guid EFI_TCG2_FINAL_EVENTS_TABLE_GUID = {
    0x1e2ed096, 0x30e2, 0x4254, {0xbd, 0x89, 0x86, 0x3b, 0xbe, 0xf8, 0x23, 0x25}};

// EFI_TCG2_EVENT_LOG_FORMAT
constexpr uint32_t EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2 = 1;
constexpr uint32_t EFI_TCG2_EVENT_LOG_FORMAT_TCG_2 = 2;

constexpr uint32_t EV_NO_ACTION = 3;

struct EFI_TCG2_PROTOCOL {
    efi_opaque_service GetCapability;
    // The log in the format asked for: the address of its first entry
    // (location) and of its last entry, each 0 when there is none, and
    // whether the firmware had to drop events.
    efi_status (*GetEventLog)(EFI_TCG2_PROTOCOL *self, uint32_t format,
                              efi_physical_address *location, efi_physical_address *last_entry,
                              uint8_t *truncated);
    efi_opaque_service HashLogExtendEvent;
    efi_opaque_service SubmitCommand;
    efi_opaque_service GetActivePcrBanks;
    efi_opaque_service SetActivePcrBanks;
    efi_opaque_service GetResultOfSetActivePcrBanks;
};
static_assert(sizeof(EFI_TCG2_PROTOCOL) == 28);
static_assert(offsetof(EFI_TCG2_PROTOCOL, GetEventLog) == 4);

// Every entry of a TCG 1.2 log and the first entry of a crypto-agile log;
// EventSize bytes of event data follow.
struct TCG_PCR_EVENT {
    uint32_t PCRIndex;
    uint32_t EventType;
    uint8_t Digest[20];
    uint32_t EventSize;
} __attribute__((packed));
static_assert(sizeof(TCG_PCR_EVENT) == 32 && alignof(TCG_PCR_EVENT) == 1);
static_assert(offsetof(TCG_PCR_EVENT, EventSize) == 0x1c);

// The event data of a crypto-agile log's first entry; NumberOfAlgorithms
// TCG_EfiSpecIdEventAlgorithmSize entries follow.
struct TCG_EfiSpecIDEventStruct {
    uint8_t Signature[16];   // "Spec ID Event03" and its NUL
    uint32_t PlatformClass;
    uint8_t SpecVersionMinor;
    uint8_t SpecVersionMajor;
    uint8_t SpecErrata;
    uint8_t UintnSize;
    uint32_t NumberOfAlgorithms;
} __attribute__((packed));
static_assert(sizeof(TCG_EfiSpecIDEventStruct) == 28 && alignof(TCG_EfiSpecIDEventStruct) == 1);
static_assert(offsetof(TCG_EfiSpecIDEventStruct, NumberOfAlgorithms) == 0x18);

struct TCG_EfiSpecIdEventAlgorithmSize {
    uint16_t AlgorithmId;
    uint16_t DigestSize;
} __attribute__((packed));
static_assert(sizeof(TCG_EfiSpecIdEventAlgorithmSize) == 4);

// The fixed head of a crypto-agile entry (TCG_PCR_EVENT2).  DigestCount
// digests follow, each a u16 algorithm identifier and the digest, then the
// u32 event data size and the event data.
struct TCG_PCR_EVENT2_HEADER {
    uint32_t PCRIndex;
    uint32_t EventType;
    uint32_t DigestCount;
} __attribute__((packed));
static_assert(sizeof(TCG_PCR_EVENT2_HEADER) == 12 && alignof(TCG_PCR_EVENT2_HEADER) == 1);

// The events the firmware logged after the log was first handed out;
// NumberOfEvents TCG_PCR_EVENT2 entries follow.
struct EFI_TCG2_FINAL_EVENTS_TABLE {
    efi_u64 Version;
    efi_u64 NumberOfEvents;
};
static_assert(sizeof(EFI_TCG2_FINAL_EVENTS_TABLE) == 16);

#endif
