// Files named on the command line: the raw load options searched for an
// option prefix, each name opened on the image's volume, and every file
// read back to back into one block of pages.

#include "efi_stub/files.h"

#include <string.h>

#include "efi_stub/cmdline.h"
#include "efi_stub/console.h"
#include "efi_stub/memory.h"
#include "efi_stub/state.h"

namespace {

// The largest total whose whole pages still end within 32 bits.
constexpr uint64_t max_total = (1ull << 32) - EFI_PAGE_SIZE;


uint8_t *at(uint32_t addr) { return reinterpret_cast<uint8_t *>((uintptr_t)addr); }

// The part of the load options not yet searched: little-endian UTF-16 at
// whatever address the firmware chose, so units are read byte by byte.
struct option_text {
    const uint8_t *bytes;
    uint32_t units;
};

uint16_t unit_at(const option_text &t, uint32_t i)
{
    return (uint16_t)(t.bytes[2 * i] | t.bytes[2 * i + 1] << 8);
}

// Finds the prefix anywhere in the text (inside a word or quotes too) and
// copies the name after it into name: leading '/' and '\' dropped, '/' as
// '\', at most file_name_max_units units, ended by a NUL, LF or space
// (consumed, not copied) or by the end of the text; always NUL-terminated.
// The text then starts after what the name consumed.  False when the
// prefix does not occur with at least one unit after it.
bool next_name(option_text *t, const efi_char16 *prefix, uint32_t prefix_bytes, efi_char16 *name)
{
    uint32_t p = prefix_bytes / 2;
    uint32_t i = p;
    while (i < t->units && memcmp(t->bytes + 2 * (i - p), prefix, prefix_bytes) != 0)
        i++;
    if (i >= t->units)
        return false;
    while (i < t->units && (unit_at(*t, i) == '/' || unit_at(*t, i) == '\\'))
        i++;
    uint32_t n = 0;
    while (n < file_name_max_units && i < t->units) {
        uint16_t u = unit_at(*t, i++);
        if (u == 0 || u == '\n' || u == ' ')
            break;
        name[n++] = u == '/' ? '\\' : u;
    }
    name[n] = 0;
    t->bytes += 2 * i;
    t->units -= i;
    return true;
}

// The root of the volume the image was loaded from.
efi_status open_volume(efi_handle device, EFI_FILE_PROTOCOL **volume)
{
    EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *fs;
    efi_status status = system_table->BootServices->HandleProtocol(
        device, &EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, reinterpret_cast<void **>(&fs));
    if (status != EFI_SUCCESS) {
        stub_error("Failed to handle fs_proto\n");
        return status;
    }
    status = fs->OpenVolume(fs, volume);
    if (status != EFI_SUCCESS)
        stub_error("Failed to open volume\n");
    return status;
}

// The block of the files read so far: its address and the bytes it holds,
// which its page count always matches (both 0 while there is none).
struct file_block {
    uint32_t addr;
    uint32_t total;
};

// Moves the block into new pages for new_total bytes: below soft_limit
// first when that is the lower limit and, only when that finds no room,
// below hard_limit.
efi_status grow_block(file_block *block, uint32_t new_total, uint32_t soft_limit,
                      uint32_t hard_limit)
{
    uint32_t addr;
    efi_status status = EFI_OUT_OF_RESOURCES;
    if (soft_limit < hard_limit)
        status = allocate_pages_below(new_total, &addr, soft_limit);
    if (status == EFI_OUT_OF_RESOURCES)
        status = allocate_pages_below(new_total, &addr, hard_limit);
    if (status != EFI_SUCCESS)
        return status;
    if (block->total) {
        memcpy(at(addr), at(block->addr), block->total);
        release_pages(block->total, block->addr);
    }
    block->addr = addr;
    return EFI_SUCCESS;
}

// Read:
//   in:  *size = the bytes wanted
//   out: EFI_SUCCESS with *size = the bytes delivered
// Every call asks for all the bytes still missing.  Nothing delivered
// while bytes are missing, or more than was asked, is not the file its
// information described.
efi_status read_all(EFI_FILE_PROTOCOL *file, uint8_t *dest, uint32_t missing)
{
    while (missing) {
        efi_uintn got = missing;
        efi_status status = file->Read(file, &got, dest);
        if (status != EFI_SUCCESS)
            return status;
        if (got == 0 || got > missing)
            return EFI_DEVICE_ERROR;
        dest += got;
        missing -= got;
    }
    return EFI_SUCCESS;
}

// Opens name on the volume and appends the whole file to the block.  The
// file is closed again on every path; after a failure the block is as the
// release must find it.
efi_status append_file(EFI_FILE_PROTOCOL *volume, const efi_char16 *name, file_block *block,
                       uint32_t soft_limit, uint32_t hard_limit)
{
    EFI_FILE_PROTOCOL *file;
    efi_status status = volume->Open(volume, &file, name, EFI_FILE_MODE_READ, 0);
    if (status != EFI_SUCCESS) {
        stub_error("Failed to open file: %ls\n", name);
        return status;
    }

    file_info_buffer info;
    efi_uintn info_size = sizeof info;
    status = file->GetInfo(file, &EFI_FILE_INFO_ID, &info_size, &info);
    if (status != EFI_SUCCESS) {
        stub_error("Failed to get file info\n");
        file->Close(file);
        return status;
    }

    // Counted in 64 bits: a size with a high word, or a total whose whole
    // pages would pass 4 GiB, cannot be placed in a 32-bit block.
    uint64_t new_total = block->total + info.info.FileSize;
    if (new_total > max_total)
        status = EFI_OUT_OF_RESOURCES;
    else if (pages_for((uint32_t)new_total) > pages_for(block->total))
        status = grow_block(block, (uint32_t)new_total, soft_limit, hard_limit);
    if (status != EFI_SUCCESS) {
        stub_error("Failed to allocate memory for files\n");
        file->Close(file);
        return status;
    }

    uint8_t *dest = at(block->addr + block->total);
    block->total = (uint32_t)new_total;
    status = read_all(file, dest, (uint32_t)info.info.FileSize);
    if (status != EFI_SUCCESS)
        stub_error("Failed to read file\n");
    file->Close(file);
    return status;
}

}  // namespace

extern "C" {

efi_status load_option_files(const EFI_LOADED_IMAGE_PROTOCOL *image, const efi_char16 *prefix,
                             uint32_t prefix_bytes, uint32_t soft_limit, uint32_t hard_limit,
                             uint32_t *addr_out, uint32_t *size_out)
{
    if (!addr_out || !size_out)
        return EFI_INVALID_PARAMETER;

    const efi_char16 *options = static_cast<const efi_char16 *>(image->LoadOptions);
    uint32_t options_bytes = image->LoadOptionsSize;
    load_options_hook(&options, &options_bytes);
    option_text text = {reinterpret_cast<const uint8_t *>(options), options ? options_bytes / 2 : 0};

    file_block block = {0, 0};
    EFI_FILE_PROTOCOL *volume = nullptr;
    efi_char16 name[file_name_max_units + 1];
    while (next_name(&text, prefix, prefix_bytes, name)) {
        if (!volume) {
            efi_status status = open_volume(image->DeviceHandle, &volume);
            if (status != EFI_SUCCESS)
                return status;
        }
        efi_status status = append_file(volume, name, &block, soft_limit, hard_limit);
        if (status != EFI_SUCCESS) {
            volume->Close(volume);
            release_pages(block.total, block.addr);
            return status;
        }
    }

    *addr_out = block.addr;
    *size_out = block.total;
    if (volume)
        volume->Close(volume);
    return EFI_SUCCESS;
}

}
