// The random-number protocol fake (see fake_rng.h).

#include "support/fake_rng.h"

#include <cstdlib>
#include <cstring>

#include "efi_stub/random_seed.h"
#include "support/fake_internal.h"

namespace {

// Finds the fake_rng behind the protocol pointer given to GetRNG.
fake_interfaces<fake_rng> installed;

// The whole pool block around the buffer is secret (the stub's seed record
// holds more than the fresh bytes); a buffer outside the pool, its bytes.
void mark_secret(const uint8_t *value, efi_uintn length)
{
    fake_firmware &fw = fake_current();
    uint32_t at = (uint32_t)(uintptr_t)value;
    for (const auto &[addr, b] : fw.pool) {
        // The first test keeps the subtraction from wrapping. A buffer 8 bytes into a 40-byte
        // block marks all 40 bytes.
        if (addr <= at && at - addr < b.size) {
            fw.must_wipe.push_back({addr, b.size});
            return;
        }
    }
    fw.must_wipe.push_back({at, length});
}

efi_status fake_get_rng(EFI_RNG_PROTOCOL *self, const efi_guid *algorithm, efi_uintn length,
                        uint8_t *value)
{
    fake_rng *rng = installed.of(self, "GetRNG");
    if (!rng)
        return EFI_INVALID_PARAMETER;
    fake_rng_algorithm which = fake_rng_algorithm::other;
    if (!algorithm)
        which = fake_rng_algorithm::by_default;
    else if (same_guid(*algorithm, EFI_RNG_ALGORITHM_RAW))
        which = fake_rng_algorithm::raw;
    // The call is logged and its buffer marked before the failure injection, so a buffer must be
    // wiped even when GetRNG fails.
    rng->calls.push_back({which, length, value});
    if (value)
        mark_secret(value, length);
    FAKE_ENTER("GetRNG");
    if (!value || length == 0)
        return EFI_INVALID_PARAMETER;
    if (which == fake_rng_algorithm::other ||
        (which == fake_rng_algorithm::raw && !rng->raw_offered))
        return EFI_UNSUPPORTED;
    // Zero is skipped because check_wiped takes it as the sign of a wiped byte. Starting from 254,
    // three bytes are 254, 255 and 1. The counter carries over between calls.
    for (efi_uintn i = 0; i < length; i++) {
        if (rng->next == 0)
            rng->next = 1;
        value[i] = rng->next++;
    }
    return EFI_SUCCESS;
}

}  // namespace

fake_rng &fake_install_rng(fake_firmware &fw)
{
    fake_rng &rng = installed.make();
    rng.protocol.GetRNG = fake_get_rng;
    fw.install_protocol(fw.new_handle(), EFI_RNG_PROTOCOL_GUID, &rng.protocol);
    return rng;
}

uint8_t *fake_earlier_seed(fake_firmware &fw, uint32_t size_word, uint32_t bytes)
{
    uint32_t size = 4 + bytes;
    // Comes from malloc because fake_free_pool hands pool blocks to std::free.
    uint8_t *table = static_cast<uint8_t *>(std::malloc(size));
    std::memcpy(table, &size_word, 4);
    // The count wraps to 0 at i = 128, where 0x7F is stored instead.
    for (uint32_t i = 0; i < bytes; i++)
        table[4 + i] = (uint8_t)(0x80 + i) ? (uint8_t)(0x80 + i) : 0x7F;
    // Entered directly, so neither the map key nor the request log changes.
    fw.pool[(uint32_t)(uintptr_t)table] = {EfiACPIReclaimMemory, size};
    // The size word is left out of the secret range and need not be wiped.
    if (bytes)
        fw.must_wipe.push_back({(uint32_t)(uintptr_t)table + 4, bytes});
    fw.add_config_table(TOVAK_EFI_RNG_SEED_GUID, table);
    return table;
}
