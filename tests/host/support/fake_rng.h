// The random-number protocol fake, and an earlier boot loader's seed
// table.  Every buffer handed to GetRNG, and the seed bytes of an earlier
// table, count as secret memory: freeing them unwiped is a fault.
//
//   fake_rng &rng = fake_install_rng(fw);
//   rng.raw_offered = false;                  // RAW answers EFI_UNSUPPORTED
//   fw.fail("GetRNG", 1, EFI_DEVICE_ERROR);
#ifndef TESTS_HOST_FAKE_RNG_H
#define TESTS_HOST_FAKE_RNG_H

#include <vector>

#include "efi_stub/efi/rng.h"
#include "support/fake_firmware.h"

enum class fake_rng_algorithm { raw, by_default, other };

struct fake_rng_call {
    fake_rng_algorithm algorithm;
    efi_uintn length;
    uint8_t *value;
};

struct fake_rng {
    EFI_RNG_PROTOCOL protocol;   // the interface handed out
    bool raw_offered = true;
    uint8_t next = 1;            // the bytes given count up from here, skipping 0
    std::vector<fake_rng_call> calls;
};

fake_rng &fake_install_rng(fake_firmware &fw);

// An earlier seed table: a pool block (not counted as a call) of 4 + bytes
// whose size word says size_word and whose seed bytes count 0x80, 0x81...
// skipping 0, installed under the seed GUID.  Its seed bytes are secret.
uint8_t *fake_earlier_seed(fake_firmware &fw, uint32_t size_word, uint32_t bytes);

#endif
