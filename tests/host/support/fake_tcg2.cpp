// The TCG2 protocol fake and the event-log builders (see fake_tcg2.h).

#include "support/fake_tcg2.h"

#include <cstring>

#include "support/fake_internal.h"

namespace {

// Finds the fake_tcg2 behind the protocol pointer given to GetEventLog.
fake_interfaces<fake_tcg2> installed;

efi_status fake_get_event_log(EFI_TCG2_PROTOCOL *self, uint32_t format,
                              efi_physical_address *location, efi_physical_address *last_entry,
                              uint8_t *truncated)
{
    fake_tcg2 *tpm = installed.of(self, "GetEventLog");
    if (!tpm)
        return EFI_INVALID_PARAMETER;
    // Logged before the checks, so formats that are refused or fail by injection are listed too.
    tpm->formats_asked.push_back(format);
    FAKE_ENTER("GetEventLog");
    if (!location || !last_entry || !truncated)
        return EFI_INVALID_PARAMETER;
    // Also keeps the index into logs within its three entries.
    if (format != EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2 && format != EFI_TCG2_EVENT_LOG_FORMAT_TCG_2)
        return EFI_INVALID_PARAMETER;
    const fake_event_log &log = tpm->logs[format];
    if (log.status == EFI_SUCCESS) {
        *location = log.location;
        *last_entry = log.last;
        *truncated = 0;
    }
    return log.status;
}

// Least significant byte first, as the event log stores its numbers: 0x01020304 becomes 04 03 02
// 01.
void put_u32(std::vector<uint8_t> &out, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        out.push_back((uint8_t)(v >> (8 * i)));
}

void put_u16(std::vector<uint8_t> &out, uint16_t v)
{
    out.push_back((uint8_t)v);
    out.push_back((uint8_t)(v >> 8));
}

}  // namespace

fake_tcg2 &fake_install_tcg2(fake_firmware &fw)
{
    fake_tcg2 &tpm = installed.make();
    tpm.protocol.GetEventLog = fake_get_event_log;
    fw.install_protocol(fw.new_handle(), EFI_TCG2_PROTOCOL_GUID, &tpm.protocol);
    return tpm;
}

std::vector<uint8_t> tcg_spec_id_entry(const tcg_algorithms &algorithms)
{
    std::vector<uint8_t> data;
    // The 15 characters and the terminating NUL fill the 16-byte field exactly.
    const char signature[16] = "Spec ID Event03";
    data.insert(data.end(), signature, signature + 16);
    put_u32(data, 0);                       // platform class
    data.insert(data.end(), {0, 2, 0, 2});  // spec version 2.0, errata 0, UINTN of 8 bytes
    put_u32(data, (uint32_t)algorithms.size());
    for (const auto &[id, size] : algorithms) {
        put_u16(data, id);
        put_u16(data, size);
    }
    data.push_back(0);                      // no vendor information

    // The event data is built first because its size goes in front of it. The header takes 32
    // bytes, so with one algorithm the data is 33 bytes and the entry 65.
    std::vector<uint8_t> entry;
    put_u32(entry, 0);                      // PCR 0
    put_u32(entry, EV_NO_ACTION);
    entry.insert(entry.end(), 20, 0);       // SHA-1 digest of zeros
    put_u32(entry, (uint32_t)data.size());
    entry.insert(entry.end(), data.begin(), data.end());
    return entry;
}

// No digest length is stored, so a reader needs the sizes from the Spec ID entry, and both
// builders should be given matching ones. One 32-byte digest makes an entry of 50 bytes plus the
// event data.
std::vector<uint8_t> tcg_event2(uint32_t type, const tcg_algorithms &digests, uint32_t data_size)
{
    std::vector<uint8_t> entry;
    put_u32(entry, 7);                      // PCR 7
    put_u32(entry, type);
    put_u32(entry, (uint32_t)digests.size());
    for (const auto &[id, size] : digests) {
        put_u16(entry, id);
        // Each digest repeats the low byte of its algorithm identifier, which tells the digests
        // apart in a dump.
        entry.insert(entry.end(), size, (uint8_t)id);
    }
    put_u32(entry, data_size);
    // The data counts up from 1 and wraps to 0 after 255.
    for (uint32_t i = 0; i < data_size; i++)
        entry.push_back((uint8_t)(i + 1));
    return entry;
}

// The layout has a single 20-byte digest and no algorithm list, so the entry is 32 bytes plus
// data_size: 36 for 4 bytes of data.
std::vector<uint8_t> tcg_event1(uint32_t type, uint32_t data_size)
{
    std::vector<uint8_t> entry;
    put_u32(entry, 0);
    put_u32(entry, type);
    entry.insert(entry.end(), 20, 0x11);
    put_u32(entry, data_size);
    for (uint32_t i = 0; i < data_size; i++)
        entry.push_back((uint8_t)(i + 1));
    return entry;
}
