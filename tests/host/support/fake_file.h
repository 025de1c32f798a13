// The fake firmware's simple file system: a volume of named files with
// their contents, installed on a handle.  Every handle that OpenVolume or
// Open gives out must be closed again: one still open when the test ends
// is a contract breach.  Services enter through FAKE_ENTER under the names
// "OpenVolume", "Open", "Close", "GetInfo" and "Read", so that any of
// their calls can be failed by occurrence.
//
//   fake_volume &vol = fake_add_volume(fw->new_handle());
//   vol.add(u"a.dtb", bytes).reads = {{EFI_SUCCESS, 3}};   // a short read
#ifndef TESTS_HOST_FAKE_FILE_H
#define TESTS_HOST_FAKE_FILE_H

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "efi_stub/efi/file.h"

// One scripted answer of Read.  A success reports deliver bytes delivered
// (-1: all that was asked, up to the end of the file); the fake never
// writes more than was asked, even when it reports more.
struct fake_read_answer {
    efi_status status = EFI_SUCCESS;
    int64_t deliver = -1;
};

struct fake_file {
    std::vector<uint8_t> data;
    uint64_t file_size;                   // what GetInfo reports (data's size)
    std::deque<fake_read_answer> reads;   // used first, then plain reads
};

struct fake_open_call {
    std::u16string name;
    uint64_t mode;
    uint64_t attributes;
};

struct fake_open_handle;

struct fake_volume {
    EFI_SIMPLE_FILE_SYSTEM_PROTOCOL fs;
    // Files by the name Open must be given, e.g. u"dir\\a.dtb".
    std::map<std::u16string, fake_file> files;
    // Every Open and the size every Read asked for, in order.
    std::vector<fake_open_call> opens;
    std::vector<uint32_t> read_sizes;
    // Handles given out and not closed yet.
    std::map<EFI_FILE_PROTOCOL *, std::unique_ptr<fake_open_handle>> open;

    fake_file &add(const std::u16string &name, const std::vector<uint8_t> &data);
    ~fake_volume();
};

// A new volume on handle, under the simple-file-system GUID.  It lives
// until the firmware stops.
fake_volume &fake_add_volume(efi_handle handle);

#endif
