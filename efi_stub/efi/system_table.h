// The system table and the boot and runtime services, 32-bit layouts.
// Services the stub calls are typed; the others are opaque slots, so that
// every offset stays exact.
#ifndef EFI_STUB_EFI_SYSTEM_TABLE_H
#define EFI_STUB_EFI_SYSTEM_TABLE_H

#include "efi_stub/efi/efi.h"

// Gives binary access to the firmware through pointer tables laid out for 32-bit ARM. Control
// starts at EFI_SYSTEM_TABLE, whose pointers lead to the boot services, the runtime services and
// an array of GUID-tagged configuration tables. A service is called through its slot, so position
// alone decides which firmware function runs, and the size and offset assertions stop the build
// when a slot moves. Boot services work only until ExitBootServices succeeds; SetVirtualAddressMap
// is called after that.
struct EFI_SIMPLE_TEXT_INPUT_PROTOCOL;
struct EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL;
struct EFI_DEVICE_PATH_PROTOCOL;

// One pointer wide, like a typed slot, so a service can be given its real signature without moving
// its neighbours.
typedef void *efi_opaque_service;

struct EFI_TABLE_HEADER {
    efi_u64 Signature;
    uint32_t Revision;
    // Counts the whole table that starts with this header, not just these 24 bytes.
    uint32_t HeaderSize;
    uint32_t CRC32;
    uint32_t Reserved;
};
static_assert(sizeof(EFI_TABLE_HEADER) == 24);

// Stored little-endian, the low byte 0x49 ('I') comes first, so memory reads as the text from left
// to right.
constexpr uint64_t EFI_SYSTEM_TABLE_SIGNATURE = 0x5453595320494249ull;   // "IBI SYST"

// The fixed uint32_t base keeps the argument at the 32-bit width the firmware expects.
enum efi_timer_delay : uint32_t {
    TimerCancel = 0,
    TimerPeriodic = 1,
    TimerRelative = 2,
};

enum efi_locate_search_type : uint32_t {
    AllHandles = 0,
    ByRegisterNotify = 1,
    ByProtocol = 2,
};

constexpr uint32_t EVT_TIMER = 0x80000000u;

typedef void (*efi_event_notify)(efi_event event, void *context);

struct EFI_BOOT_SERVICES {
    EFI_TABLE_HEADER Hdr;
    efi_opaque_service RaiseTPL;
    efi_opaque_service RestoreTPL;
    efi_status (*AllocatePages)(efi_allocate_type type, efi_memory_type memory_type,
                                efi_uintn pages, efi_physical_address *memory);
    efi_status (*FreePages)(efi_physical_address memory, efi_uintn pages);
    // map_size is in and out: buffer bytes going in, map bytes coming out, so it must be reset to
    // the buffer size before a retry. Step through the map by descriptor_size, not by sizeof, as
    // the firmware's descriptors may be longer.
    efi_status (*GetMemoryMap)(efi_uintn *map_size, EFI_MEMORY_DESCRIPTOR *map,
                               efi_uintn *map_key, efi_uintn *descriptor_size,
                               uint32_t *descriptor_version);
    efi_status (*AllocatePool)(efi_memory_type pool_type, efi_uintn size, void **buffer);
    efi_status (*FreePool)(void *buffer);
    efi_status (*CreateEvent)(uint32_t type, efi_uintn notify_tpl, efi_event_notify notify,
                              void *context, efi_event *event);
    // trigger_time counts units of 100 ns, so one second is 10,000,000.
    efi_status (*SetTimer)(efi_event event, efi_timer_delay type, uint64_t trigger_time);
    efi_status (*WaitForEvent)(efi_uintn number_of_events, efi_event *events, efi_uintn *index);
    efi_opaque_service SignalEvent;
    efi_status (*CloseEvent)(efi_event event);
    efi_opaque_service CheckEvent;
    efi_opaque_service InstallProtocolInterface;
    efi_opaque_service ReinstallProtocolInterface;
    efi_opaque_service UninstallProtocolInterface;
    efi_status (*HandleProtocol)(efi_handle handle, const efi_guid *protocol, void **interface);
    void *Reserved;
    efi_opaque_service RegisterProtocolNotify;
    // buffer_size is in bytes, not handles. A call with size 0 and no buffer returns
    // EFI_BUFFER_TOO_SMALL and the size needed when handles match.
    efi_status (*LocateHandle)(efi_locate_search_type search_type, const efi_guid *protocol,
                               void *search_key, efi_uintn *buffer_size, efi_handle *buffer);
    efi_status (*LocateDevicePath)(const efi_guid *protocol, EFI_DEVICE_PATH_PROTOCOL **device_path,
                                   efi_handle *device);
    // The firmware keeps the pointer, not a copy, so the memory must stay allocated while the
    // table is published.
    efi_status (*InstallConfigurationTable)(const efi_guid *guid, void *table);
    efi_opaque_service LoadImage;
    efi_opaque_service StartImage;
    efi_opaque_service Exit;
    efi_opaque_service UnloadImage;
    // map_key must come from the latest GetMemoryMap; any allocation in between can make it stale
    // and the call then fails with EFI_INVALID_PARAMETER.
    efi_status (*ExitBootServices)(efi_handle image_handle, efi_uintn map_key);
    efi_opaque_service GetNextMonotonicCount;
    efi_status (*Stall)(efi_uintn microseconds);
    efi_opaque_service SetWatchdogTimer;
    efi_opaque_service ConnectController;
    efi_status (*DisconnectController)(efi_handle controller, efi_handle driver, efi_handle child);
    efi_opaque_service OpenProtocol;
    efi_opaque_service CloseProtocol;
    efi_opaque_service OpenProtocolInformation;
    efi_opaque_service ProtocolsPerHandle;
    efi_opaque_service LocateHandleBuffer;
    efi_status (*LocateProtocol)(const efi_guid *protocol, void *registration, void **interface);
    efi_opaque_service InstallMultipleProtocolInterfaces;
    efi_opaque_service UninstallMultipleProtocolInterfaces;
    efi_opaque_service CalculateCrc32;
    efi_opaque_service CopyMem;
    efi_opaque_service SetMem;
    efi_opaque_service CreateEventEx;
};
static_assert(sizeof(EFI_BOOT_SERVICES) == 24 + 44 * 4);
// Two slots precede it: 24 + 2 * 4 = 32.
static_assert(offsetof(EFI_BOOT_SERVICES, AllocatePages) == 32);
static_assert(offsetof(EFI_BOOT_SERVICES, HandleProtocol) == 88);
static_assert(offsetof(EFI_BOOT_SERVICES, ExitBootServices) == 128);
static_assert(offsetof(EFI_BOOT_SERVICES, LocateProtocol) == 172);

struct EFI_RUNTIME_SERVICES {
    EFI_TABLE_HEADER Hdr;
    efi_opaque_service GetTime;
    efi_opaque_service SetTime;
    efi_opaque_service GetWakeupTime;
    efi_opaque_service SetWakeupTime;
    // memory_map_size is in bytes: three descriptors of 40 bytes give 120.
    efi_status (*SetVirtualAddressMap)(efi_uintn memory_map_size, efi_uintn descriptor_size,
                                       uint32_t descriptor_version,
                                       EFI_MEMORY_DESCRIPTOR *virtual_map);
    efi_opaque_service ConvertPointer;
    // data_size is in and out: the buffer's size going in, the variable's size coming out.
    efi_status (*GetVariable)(const efi_char16 *name, const efi_guid *vendor,
                              uint32_t *attributes, efi_uintn *data_size, void *data);
    efi_opaque_service GetNextVariableName;
    efi_opaque_service SetVariable;
    efi_opaque_service GetNextHighMonotonicCount;
    efi_opaque_service ResetSystem;
    efi_opaque_service UpdateCapsule;
    efi_opaque_service QueryCapsuleCapabilities;
    efi_opaque_service QueryVariableInfo;
};
static_assert(sizeof(EFI_RUNTIME_SERVICES) == 24 + 14 * 4);
static_assert(offsetof(EFI_RUNTIME_SERVICES, SetVirtualAddressMap) == 40);
static_assert(offsetof(EFI_RUNTIME_SERVICES, GetVariable) == 48);

struct EFI_CONFIGURATION_TABLE {
    efi_guid VendorGuid;
    void *VendorTable;
};
static_assert(sizeof(EFI_CONFIGURATION_TABLE) == 20);

struct EFI_SYSTEM_TABLE {
    EFI_TABLE_HEADER Hdr;
    efi_char16 *FirmwareVendor;
    uint32_t FirmwareRevision;
    efi_handle ConsoleInHandle;
    EFI_SIMPLE_TEXT_INPUT_PROTOCOL *ConIn;
    efi_handle ConsoleOutHandle;
    EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ConOut;
    efi_handle StandardErrorHandle;
    EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *StdErr;
    EFI_RUNTIME_SERVICES *RuntimeServices;
    EFI_BOOT_SERVICES *BootServices;
    // Bounds the ConfigurationTable array, and changes as tables are installed or removed.
    efi_uintn NumberOfTableEntries;
    EFI_CONFIGURATION_TABLE *ConfigurationTable;
};
static_assert(sizeof(EFI_SYSTEM_TABLE) == 72);
static_assert(offsetof(EFI_SYSTEM_TABLE, ConOut) == 44);
static_assert(offsetof(EFI_SYSTEM_TABLE, BootServices) == 60);
static_assert(offsetof(EFI_SYSTEM_TABLE, ConfigurationTable) == 68);

#endif
