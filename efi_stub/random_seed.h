// The random seed table: fresh bytes from the firmware's random-number
// generator, with an earlier boot loader's seed kept after them, for the
// kernel's random-number generator.
#ifndef EFI_STUB_RANDOM_SEED_H
#define EFI_STUB_RANDOM_SEED_H

#include "efi_stub/efi/rng.h"

// {1CE1E5BC-7CEB-42F2-81E5-8AADF180F57B}
constexpr efi_guid TOVAK_EFI_RNG_SEED_GUID = {
    0x1ce1e5bc, 0x7ceb, 0x42f2, {0x81, 0xe5, 0x8a, 0xad, 0xf1, 0x80, 0xf5, 0x7b}};

// The published record (and the layout of an earlier one): an
// EfiACPIReclaimMemory pool block of exactly 4 + size bytes.
struct random_seed_record {
    uint32_t size;     // seed bytes that follow
    uint8_t seed[];
};
static_assert(offsetof(random_seed_record, seed) == 4 && sizeof(random_seed_record) == 4);

extern "C" {
// Installs 32 fresh bytes and up to 512 bytes of the earlier table's seed
// under TOVAK_EFI_RNG_SEED_GUID.  EFI_SUCCESS or the failing step's status;
// on failure the earlier table stays installed and untouched.  Seed memory
// is wiped before it goes back to the firmware.
efi_status install_random_seed();

// size bytes from the generator's default algorithm; GetRNG's status, or
// the status of the failed protocol lookup.
efi_status read_firmware_random(uint32_t size, void *out);
}

#endif
