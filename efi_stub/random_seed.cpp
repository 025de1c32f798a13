// The random seed table: 32 fresh bytes from EFI_RNG_PROTOCOL, followed by
// the seed that an earlier boot loader published under the same GUID.

#include "efi_stub/random_seed.h"

#include <string.h>

#include "efi_stub/console.h"
#include "efi_stub/memory.h"
#include "efi_stub/state.h"

namespace {

constexpr uint32_t fresh_bytes = 32;
constexpr uint32_t max_retained = 512;

EFI_RNG_PROTOCOL *locate_rng(efi_status *status)
{
    EFI_RNG_PROTOCOL *rng = nullptr;
    *status = system_table->BootServices->LocateProtocol(&EFI_RNG_PROTOCOL_GUID, nullptr,
                                                         reinterpret_cast<void **>(&rng));
    return rng;
}

void retaining_earlier_seed(const random_seed_record *earlier)
{
    if (earlier)
        stub_warning("Retaining bootloader-supplied seed only");
}

}  // namespace

extern "C" {

// GetRNG(rng, algorithm, 32, record + 4): the raw source first; only a
// generator that does not offer it is asked for its default algorithm.
efi_status install_random_seed()
{
    efi_status status;
    EFI_RNG_PROTOCOL *rng = locate_rng(&status);
    if (status != EFI_SUCCESS)
        return status;

    EFI_BOOT_SERVICES *bs = system_table->BootServices;
    random_seed_record *earlier =
        static_cast<random_seed_record *>(find_config_table(TOVAK_EFI_RNG_SEED_GUID));
    // The earlier table is a boot loader's: its size word is read by bytes.
    uint32_t retained = 0;
    if (earlier) {
        memcpy(&retained, &earlier->size, sizeof retained);
        if (retained > max_retained)
            retained = 0;
    }
    uint32_t size = fresh_bytes + retained;

    random_seed_record *seed;
    status = bs->AllocatePool(EfiACPIReclaimMemory, sizeof(random_seed_record) + size,
                              reinterpret_cast<void **>(&seed));
    if (status != EFI_SUCCESS) {
        stub_warning("Failed to allocate memory for RNG seed.\n");
        retaining_earlier_seed(earlier);
        return status;
    }

    status = rng->GetRNG(rng, &EFI_RNG_ALGORITHM_RAW, fresh_bytes, seed->seed);
    if (status == EFI_UNSUPPORTED)
        status = rng->GetRNG(rng, nullptr, fresh_bytes, seed->seed);
    if (status == EFI_SUCCESS) {
        seed->size = size;
        if (retained)
            memcpy(seed->seed + fresh_bytes, earlier->seed, retained);
        status = bs->InstallConfigurationTable(&TOVAK_EFI_RNG_SEED_GUID, seed);
    }
    if (status != EFI_SUCCESS) {
        memset(seed, 0, sizeof(random_seed_record) + size);
        bs->FreePool(seed);
        stub_warning("Failed to obtain seed from EFI_RNG_PROTOCOL\n");
        retaining_earlier_seed(earlier);
        return status;
    }

    // The earlier seed now lives on in the new record only.  An earlier
    // table whose seed was not taken over is only replaced in the
    // configuration table; its memory is left as it was.
    if (retained) {
        memset(earlier->seed, 0, retained);
        bs->FreePool(earlier);
    }
    return EFI_SUCCESS;
}

efi_status read_firmware_random(uint32_t size, void *out)
{
    efi_status status;
    EFI_RNG_PROTOCOL *rng = locate_rng(&status);
    if (status != EFI_SUCCESS)
        return status;
    return rng->GetRNG(rng, nullptr, size, static_cast<uint8_t *>(out));
}

}
