// The simple file system protocol, the file protocol and the file
// information record, 32-bit layouts.
#ifndef EFI_STUB_EFI_FILE_H
#define EFI_STUB_EFI_FILE_H

#include "efi_stub/efi/system_table.h"

// {964E5B22-6459-11D2-8E39-00A0C969723B}
constexpr efi_guid EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID = {
    0x964e5b22, 0x6459, 0x11d2, {0x8e, 0x39, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b}};

// {09576E92-6D3F-11D2-8E39-00A0C969723B}: GetInfo's information type for
// EFI_FILE_INFO.
constexpr efi_guid EFI_FILE_INFO_ID = {
    0x09576e92, 0x6d3f, 0x11d2, {0x8e, 0x39, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b}};

constexpr uint64_t EFI_FILE_MODE_READ = 0x0000000000000001ull;

struct EFI_FILE_PROTOCOL {
    efi_u64 Revision;
    // Opens name relative to this file (a directory or the volume root).
    efi_status (*Open)(EFI_FILE_PROTOCOL *self, EFI_FILE_PROTOCOL **new_handle,
                       const efi_char16 *name, uint64_t open_mode, uint64_t attributes);
    efi_status (*Close)(EFI_FILE_PROTOCOL *self);
    efi_opaque_service Delete;
    // in: *size = bytes wanted; out: *size = bytes delivered (0 at the end).
    efi_status (*Read)(EFI_FILE_PROTOCOL *self, efi_uintn *size, void *buffer);
    efi_opaque_service Write;
    efi_opaque_service GetPosition;
    efi_opaque_service SetPosition;
    // EFI_BUFFER_TOO_SMALL (with *size the bytes needed) when the record
    // does not fit.
    efi_status (*GetInfo)(EFI_FILE_PROTOCOL *self, const efi_guid *type, efi_uintn *size,
                          void *buffer);
    efi_opaque_service SetInfo;
    efi_opaque_service Flush;
    // Revision 2 adds these; the stub does not use them.
    efi_opaque_service OpenEx;
    efi_opaque_service ReadEx;
    efi_opaque_service WriteEx;
    efi_opaque_service FlushEx;
};
static_assert(sizeof(EFI_FILE_PROTOCOL) == 64);
static_assert(offsetof(EFI_FILE_PROTOCOL, Open) == 8);
static_assert(offsetof(EFI_FILE_PROTOCOL, Close) == 12);
static_assert(offsetof(EFI_FILE_PROTOCOL, Read) == 20);
static_assert(offsetof(EFI_FILE_PROTOCOL, GetInfo) == 36);

struct EFI_SIMPLE_FILE_SYSTEM_PROTOCOL {
    efi_u64 Revision;
    efi_status (*OpenVolume)(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *self, EFI_FILE_PROTOCOL **root);
};
static_assert(sizeof(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL) == 16);
static_assert(offsetof(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL, OpenVolume) == 8);

struct EFI_TIME {
    uint16_t Year;
    uint8_t Month;
    uint8_t Day;
    uint8_t Hour;
    uint8_t Minute;
    uint8_t Second;
    uint8_t Pad1;
    uint32_t Nanosecond;
    int16_t TimeZone;
    uint8_t Daylight;
    uint8_t Pad2;
};
static_assert(sizeof(EFI_TIME) == 16);

// The fixed part of EFI_FILE_INFO (SIZE_OF_EFI_FILE_INFO, 80 bytes).  The
// file's NUL-terminated name follows it directly, in whatever room the
// caller's buffer has left: GetInfo is given the size of the whole buffer.
struct EFI_FILE_INFO {
    efi_u64 Size;
    efi_u64 FileSize;
    efi_u64 PhysicalSize;
    EFI_TIME CreateTime;
    EFI_TIME LastAccessTime;
    EFI_TIME ModificationTime;
    efi_u64 Attribute;
};
static_assert(sizeof(EFI_FILE_INFO) == 80);
static_assert(offsetof(EFI_FILE_INFO, FileSize) == 8);
static_assert(offsetof(EFI_FILE_INFO, CreateTime) == 24);
static_assert(offsetof(EFI_FILE_INFO, Attribute) == 72);

#endif
