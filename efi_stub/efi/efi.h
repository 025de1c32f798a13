// Base types of the UEFI ABI on 32-bit ARM: UINTN and pointers are 32 bits,
// 64-bit fields are 8-byte aligned (stated explicitly, since the 32-bit host
// build aligns them to 4 by default), enums are 32 bits.
#ifndef EFI_STUB_EFI_EFI_H
#define EFI_STUB_EFI_EFI_H

#include <stddef.h>
#include <stdint.h>

typedef uint32_t efi_status;   // UINTN; errors have the top bit set
typedef uint32_t efi_uintn;
typedef void *efi_handle;
typedef void *efi_event;
typedef uint16_t efi_char16;
// Every 64-bit UEFI type is 8-byte aligned, inside records and out.
typedef uint64_t efi_u64 __attribute__((aligned(8)));
typedef efi_u64 efi_physical_address;
typedef efi_u64 efi_virtual_address;

static_assert(sizeof(void *) == 4, "the UEFI records here are the 32-bit layouts");
static_assert(alignof(efi_physical_address) == 8 && alignof(efi_virtual_address) == 8);

constexpr efi_status EFI_SUCCESS = 0;
constexpr efi_status efi_error(uint32_t code) { return 0x80000000u | code; }
constexpr efi_status EFI_LOAD_ERROR = efi_error(1);
constexpr efi_status EFI_INVALID_PARAMETER = efi_error(2);
constexpr efi_status EFI_UNSUPPORTED = efi_error(3);
constexpr efi_status EFI_BAD_BUFFER_SIZE = efi_error(4);
constexpr efi_status EFI_BUFFER_TOO_SMALL = efi_error(5);
constexpr efi_status EFI_NOT_READY = efi_error(6);
constexpr efi_status EFI_DEVICE_ERROR = efi_error(7);
constexpr efi_status EFI_WRITE_PROTECTED = efi_error(8);
constexpr efi_status EFI_OUT_OF_RESOURCES = efi_error(9);
constexpr efi_status EFI_VOLUME_CORRUPTED = efi_error(10);
constexpr efi_status EFI_VOLUME_FULL = efi_error(11);
constexpr efi_status EFI_NO_MEDIA = efi_error(12);
constexpr efi_status EFI_MEDIA_CHANGED = efi_error(13);
constexpr efi_status EFI_NOT_FOUND = efi_error(14);
constexpr efi_status EFI_ACCESS_DENIED = efi_error(15);
constexpr efi_status EFI_NO_RESPONSE = efi_error(16);
constexpr efi_status EFI_NO_MAPPING = efi_error(17);
constexpr efi_status EFI_TIMEOUT = efi_error(18);
constexpr efi_status EFI_NOT_STARTED = efi_error(19);
constexpr efi_status EFI_ALREADY_STARTED = efi_error(20);
constexpr efi_status EFI_ABORTED = efi_error(21);
constexpr efi_status EFI_SECURITY_VIOLATION = efi_error(26);

// A call succeeded only when it returned EFI_SUCCESS: the outputs of the
// services the stub calls are defined for EFI_SUCCESS alone, so a warning
// (top bit clear, not 0) is a failure like an error.  Every test of a
// status is written against EFI_SUCCESS.

struct efi_guid {
    uint32_t data1;
    uint16_t data2;
    uint16_t data3;
    uint8_t data4[8];
};
static_assert(sizeof(efi_guid) == 16);

// Memory types (EFI_MEMORY_TYPE).
enum efi_memory_type : uint32_t {
    EfiReservedMemoryType = 0,
    EfiLoaderCode = 1,
    EfiLoaderData = 2,
    EfiBootServicesCode = 3,
    EfiBootServicesData = 4,
    EfiRuntimeServicesCode = 5,
    EfiRuntimeServicesData = 6,
    EfiConventionalMemory = 7,
    EfiUnusableMemory = 8,
    EfiACPIReclaimMemory = 9,
    EfiACPIMemoryNVS = 10,
    EfiMemoryMappedIO = 11,
    EfiMemoryMappedIOPortSpace = 12,
    EfiPalCode = 13,
    EfiPersistentMemory = 14,
};

// How AllocatePages chooses the address (EFI_ALLOCATE_TYPE).
enum efi_allocate_type : uint32_t {
    AllocateAnyPages = 0,
    AllocateMaxAddress = 1,
    AllocateAddress = 2,
};

constexpr uint64_t EFI_MEMORY_RUNTIME = 1ull << 63;

// One memory-map entry: 40 bytes in this layout.  Firmware may report a
// larger descriptor size; maps are always walked with the reported size.
struct EFI_MEMORY_DESCRIPTOR {
    uint32_t Type;
    uint32_t Pad;
    efi_u64 PhysicalStart;
    efi_u64 VirtualStart;
    efi_u64 NumberOfPages;
    efi_u64 Attribute;
};
static_assert(sizeof(EFI_MEMORY_DESCRIPTOR) == 40);
static_assert(offsetof(EFI_MEMORY_DESCRIPTOR, PhysicalStart) == 8);
static_assert(offsetof(EFI_MEMORY_DESCRIPTOR, Attribute) == 32);

constexpr uint32_t EFI_PAGE_SIZE = 4096;

#endif
