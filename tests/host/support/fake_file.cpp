// The fake firmware's simple file system and file protocol: a flat volume
// of named files, the handles it gives out, file information and reads
// with scripted answers.

#include "support/fake_file.h"

#include <algorithm>
#include <cstring>

#include "support/fake_internal.h"

// One handle given out: the volume root or an open file.
struct fake_open_handle {
    // The address of this member is what callers hold, and it is also the key in the volume's open
    // map.
    EFI_FILE_PROTOCOL proto;
    fake_volume *volume;
    // Points at the key inside the volume's files map. Map nodes do not move, so adding further
    // files leaves it valid.
    const std::u16string *name;   // NULL for the root
    uint64_t position;
};

namespace {

// The volumes of the running firmware.
std::vector<fake_volume *> volumes;

std::u16string to_string(const efi_char16 *s)
{
    std::u16string out;
    while (*s)
        out.push_back((char16_t)*s++);
    return out;
}

std::string ascii(const std::u16string &s)
{
    std::string out;
    for (char16_t u : s)
        out.push_back(u < 0x80 ? (char)u : '?');
    return out;
}

// Searches the open handles of each volume for self. An unknown or already closed handle is
// recorded as a fault under the service's name, and callers only have to return an error on null.
fake_open_handle *handle_of(EFI_FILE_PROTOCOL *self, const char *service)
{
    for (fake_volume *v : volumes) {
        auto it = v->open.find(self);
        if (it != v->open.end())
            return it->second.get();
    }
    fake_fault(std::string(service) + " on a file handle that is not open");
    return nullptr;
}

// Declared ahead because give_handle stores these functions in each handle, while fake_open itself
// calls give_handle.
efi_status fake_open(EFI_FILE_PROTOCOL *self, EFI_FILE_PROTOCOL **new_handle,
                     const efi_char16 *name, uint64_t mode, uint64_t attributes);
efi_status fake_close(EFI_FILE_PROTOCOL *self);
efi_status fake_read(EFI_FILE_PROTOCOL *self, efi_uintn *size, void *buffer);
efi_status fake_get_info(EFI_FILE_PROTOCOL *self, const efi_guid *type, efi_uintn *size,
                         void *buffer);

EFI_FILE_PROTOCOL *give_handle(fake_volume *volume, const std::u16string *name)
{
    auto h = std::make_unique<fake_open_handle>();
    h->proto.Revision = 0x00010000;
    h->proto.Open = fake_open;
    h->proto.Close = fake_close;
    h->proto.Read = fake_read;
    h->proto.GetInfo = fake_get_info;
    h->volume = volume;
    h->name = name;
    h->position = 0;
    // Taken before the move below empties h. The handle stays at the same heap address when the
    // map takes ownership, so the pointer remains good until fake_close erases the entry.
    EFI_FILE_PROTOCOL *p = &h->proto;
    volume->open[p] = std::move(h);
    return p;
}

efi_status fake_open_volume(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *self, EFI_FILE_PROTOCOL **root)
{
    FAKE_ENTER("OpenVolume");
    for (fake_volume *v : volumes) {
        if (&v->fs == self && root) {
            *root = give_handle(v, nullptr);
            return EFI_SUCCESS;
        }
    }
    return EFI_INVALID_PARAMETER;
}

// Names are matched exactly, relative to the root only (the volume has no
// directories of its own: a name may hold '\').
efi_status fake_open(EFI_FILE_PROTOCOL *self, EFI_FILE_PROTOCOL **new_handle,
                     const efi_char16 *name, uint64_t mode, uint64_t attributes)
{
    FAKE_ENTER("Open");
    fake_open_handle *h = handle_of(self, "Open");
    if (!h || !new_handle || !name)
        return EFI_INVALID_PARAMETER;
    if (h->name) {
        fake_fault("Open relative to a file, not to the volume root");
        return EFI_NOT_FOUND;
    }
    fake_volume *v = h->volume;
    // Recorded before the lookup, so that opens also shows names that turn out not to exist, with
    // the mode and attributes asked for.
    v->opens.push_back({to_string(name), mode, attributes});
    auto it = v->files.find(v->opens.back().name);
    if (it == v->files.end())
        return EFI_NOT_FOUND;
    // Checked after the lookup: a missing file gives EFI_NOT_FOUND whatever the mode, and an
    // existing one opens for plain reading only.
    if (mode != EFI_FILE_MODE_READ)
        return EFI_WRITE_PROTECTED;
    *new_handle = give_handle(v, &it->first);
    return EFI_SUCCESS;
}

// A handle is closed whatever the call answers, as UEFI has it.
efi_status fake_close(EFI_FILE_PROTOCOL *self)
{
    // The handle is looked up and erased before FAKE_ENTER, because an injected failure returns
    // from there and would otherwise leave the handle open. After the erase h is only tested for
    // null.
    fake_open_handle *h = handle_of(self, "Close");
    if (h)
        h->volume->open.erase(self);
    FAKE_ENTER("Close");
    return h ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
}

efi_status fake_get_info(EFI_FILE_PROTOCOL *self, const efi_guid *type, efi_uintn *size,
                         void *buffer)
{
    FAKE_ENTER("GetInfo");
    fake_open_handle *h = handle_of(self, "GetInfo");
    if (!h || !type || !size)
        return EFI_INVALID_PARAMETER;
    if (!same_guid(*type, EFI_FILE_INFO_ID))
        return EFI_UNSUPPORTED;
    // FileName is the last part of the path; the root's is empty.
    std::u16string leaf;
    // For u"dir\\a.dtb" the backslash is at index 3, so the leaf starts at 4 and is "a.dtb". With
    // no backslash rfind gives npos, and adding 1 wraps to 0, which keeps the whole name.
    if (h->name)
        leaf = h->name->substr(h->name->rfind(u'\\') + 1);
    // The name follows the structure as 16-bit units with a terminator: "a.dtb" adds (5 + 1) * 2 =
    // 12 bytes.
    efi_uintn need = (efi_uintn)(sizeof(EFI_FILE_INFO) + (leaf.size() + 1) * 2);
    // Tested before the buffer pointer, so a caller may ask for the needed size with a size of 0
    // and a null buffer.
    if (*size < need) {
        *size = need;
        return EFI_BUFFER_TOO_SMALL;
    }
    if (!buffer)
        return EFI_INVALID_PARAMETER;
    EFI_FILE_INFO info = {};
    info.Size = need;
    if (h->name) {
        // file_size is separate from data, so a test can have GetInfo report a size that the
        // contents do not match.
        info.FileSize = h->volume->files[*h->name].file_size;
        // Rounds up to whole 512-byte blocks: 1000 becomes 1024, while 1024 stays as it is.
        info.PhysicalSize = (info.FileSize + 511) & ~511ull;
    } else {
        info.Attribute = 0x10;   // EFI_FILE_DIRECTORY
    }
    std::memcpy(buffer, &info, sizeof info);
    efi_char16 *out = reinterpret_cast<efi_char16 *>(static_cast<uint8_t *>(buffer) + sizeof info);
    for (size_t i = 0; i < leaf.size(); i++)
        out[i] = leaf[i];
    out[leaf.size()] = 0;
    *size = need;
    return EFI_SUCCESS;
}

efi_status fake_read(EFI_FILE_PROTOCOL *self, efi_uintn *size, void *buffer)
{
    FAKE_ENTER("Read");
    fake_open_handle *h = handle_of(self, "Read");
    if (!h || !size)
        return EFI_INVALID_PARAMETER;
    if (!h->name) {
        fake_fault("Read of the volume root");
        return EFI_UNSUPPORTED;
    }
    h->volume->read_sizes.push_back(*size);
    fake_file &f = h->volume->files[*h->name];
    fake_read_answer a;
    // Each Read uses up one scripted answer. Once none is left, the default answer applies:
    // success with as much as was asked for and is left.
    if (!f.reads.empty()) {
        a = f.reads.front();
        f.reads.pop_front();
    }
    if (a.status != EFI_SUCCESS)
        return a.status;
    // The comparison keeps the unsigned subtraction from wrapping if a test shortens data below
    // the current position.
    uint64_t left = f.data.size() > h->position ? f.data.size() - h->position : 0;
    uint64_t n = std::min<uint64_t>(*size, left);
    // With 10 bytes left and 8 asked for, deliver 3 copies 3 and reports 3, while deliver 20 still
    // copies 8 but reports 20. The position moves by the bytes really copied.
    if (a.deliver >= 0)
        n = std::min<uint64_t>(n, (uint64_t)a.deliver);
    if (n && !buffer)
        return EFI_INVALID_PARAMETER;
    std::memcpy(buffer, f.data.data() + h->position, n);
    h->position += n;
    *size = a.deliver >= 0 ? (efi_uintn)a.deliver : (efi_uintn)n;
    return EFI_SUCCESS;
}

}  // namespace

// Adding a name again replaces its contents and drops its scripted reads. The reference returned
// stays valid as more files are added, so a test can go on to set reads or file_size.
fake_file &fake_volume::add(const std::u16string &name, const std::vector<uint8_t> &data)
{
    fake_file &f = files[name];
    f.data = data;
    f.file_size = data.size();
    f.reads.clear();
    return f;
}

// Defined here because destroying the open map needs the complete fake_open_handle, which the
// header only declares.
fake_volume::~fake_volume() = default;

fake_volume &fake_add_volume(efi_handle handle)
{
    auto *v = new fake_volume();
    volumes.push_back(v);
    v->fs.Revision = 0x00010000;
    v->fs.OpenVolume = fake_open_volume;
    fake_current().install_protocol(handle, EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, &v->fs);
    // Runs from fake_firmware_finish, while the volume is still alive, and reports one fault for
    // each handle not closed.
    fake_at_finish([v] {
        for (const auto &[p, h] : v->open)
            fake_fault(h->name ? "file " + ascii(*h->name) + " left open" : "volume root left open");
    });
    // The volume leaves the list before it is deleted, so that a later firmware's handle lookups
    // do not walk into freed memory.
    fake_at_stop([v] {
        volumes.erase(std::find(volumes.begin(), volumes.end(), v));
        delete v;
    });
    return *v;
}
