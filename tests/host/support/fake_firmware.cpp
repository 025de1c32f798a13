/*
 * Simulates UEFI boot and runtime services for tests that run on the host. fake_firmware_start
 * builds one firmware, fills its tables with the fake services and restores the stub's globals;
 * the services then work on that firmware through current. Calls pass through fake_injected, which
 * logs and counts them, checks them against the ExitBootServices state and may answer with a
 * scripted failure. Contract breaches are gathered in faults rather than stopping the run.
 * fake_firmware_finish runs the closing checks and must come before fake_firmware_stop, which
 * discards those checks and frees everything.
 */
#include "support/fake_firmware.h"

#include <sys/mman.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "efi_stub/efi/device_path.h"
#include "efi_stub/state.h"
#include "support/fake_internal.h"
#include "support/stub_seams.h"

namespace {

// The one running firmware, or null between tests. The services have UEFI's own signatures, with
// no room for a context argument, so this is how they reach their state.
fake_firmware *current;
std::vector<std::function<void()>> at_stop;
std::vector<std::function<void()>> at_finish;

// The stub's shared variables as the image holds them before any code runs
// (they are constant-initialised, so this copy sees their initial values).
const stub_option_state initial_options = stub_options;
const uint8_t initial_flat_runtime_mapping = flat_runtime_mapping;
const efifb_request_state initial_efifb_request = efifb_request;
const uint64_t initial_runtime_virt_base = runtime_virt_base;
const uint8_t initial_exit_boot_services_tried = exit_boot_services_tried;

// The memory behind backed page allocations: one reservation for the whole
// test program, handed out afresh by each firmware.  Its base is 2 MiB
// aligned, so that tests can place aligned blocks in it.
constexpr uint32_t arena_bytes = fake_firmware::arena_bytes;
constexpr uint32_t arena_align = 2u << 20;
uint8_t *arena;

const efi_char16 vendor_name[] = {'F', 'a', 'k', 'e', 0};

// The raw bytes of the GUID as a string, which gives the variables map a key it can order. The
// explicit length keeps zero bytes inside the GUID from cutting it short.
std::string guid_key(const efi_guid &g)
{
    return std::string(reinterpret_cast<const char *>(&g), sizeof g);
}

// What UEFI still allows once ExitBootServices has been called and failed:
// the memory services, the map and the exit itself.
bool allowed_after_failed_exit(const std::string &name)
{
    static const char *const allowed[] = {"AllocatePages", "FreePages",   "AllocatePool",
                                          "FreePool",      "GetMemoryMap", "ExitBootServices"};
    for (const char *a : allowed)
        if (name == a)
            return true;
    return false;
}

// fake_injected calls this after counting the call, so a first SetVirtualAddressMap already has a
// count of 1 and only a second one is reported as repeated. A breach is only recorded; the service
// still runs.
void check_exit_state(const std::string &name)
{
    fake_firmware &fw = *current;
    switch (fw.exit_state) {
    case fake_exit_state::running:
        if (name == "SetVirtualAddressMap")
            fake_fault("SetVirtualAddressMap before ExitBootServices succeeded");
        break;
    case fake_exit_state::exit_failed:
        if (!allowed_after_failed_exit(name))
            fake_fault(name + " after a failed ExitBootServices");
        break;
    case fake_exit_state::exited:
        if (name != "SetVirtualAddressMap")
            fake_fault(name + " after ExitBootServices succeeded");
        else if (fw.count("SetVirtualAddressMap") > 1)
            fake_fault("SetVirtualAddressMap called again");
        break;
    }
}
void publish_config_tables()
{
    // Has to run after each change to config_tables: growing the vector can move its storage, and
    // the system table would keep the old address and count.
    fake_firmware &fw = *current;
    fw.st.NumberOfTableEntries = (efi_uintn)fw.config_tables.size();
    fw.st.ConfigurationTable = fw.config_tables.empty() ? nullptr : fw.config_tables.data();
}

efi_status fake_install_configuration_table(const efi_guid *guid, void *table)
{
    FAKE_ENTER("InstallConfigurationTable");
    if (!guid)
        return EFI_INVALID_PARAMETER;
    auto &all = current->config_tables;
    for (auto it = all.begin(); it != all.end(); ++it) {
        // A known GUID has its table replaced, or its entry removed when table is null. Returning
        // straight away matters, since erase invalidates the iterator.
        if (same_guid(it->VendorGuid, *guid)) {
            if (table)
                it->VendorTable = table;
            else
                all.erase(it);
            publish_config_tables();
            return EFI_SUCCESS;
        }
    }
    // A null table means removal, and here there was no entry to remove.
    if (!table)
        return EFI_NOT_FOUND;
    all.push_back({*guid, table});
    publish_config_tables();
    return EFI_SUCCESS;
}

efi_status fake_get_variable(const efi_char16 *name, const efi_guid *vendor, uint32_t *attributes,
                             efi_uintn *data_size, void *data)
{
    FAKE_ENTER("GetVariable");
    if (!name || !vendor || !data_size)
        return EFI_INVALID_PARAMETER;
    std::u16string n;
    while (*name)
        n.push_back((char16_t)*name++);
    // The key is name plus vendor, so the same name under another GUID is not found.
    auto it = current->variables.find({n, guid_key(*vendor)});
    if (it == current->variables.end())
        return EFI_NOT_FOUND;
    const fake_variable &v = it->second;
    // Reports the size needed and leaves data and attributes alone: a 2-byte variable read into 1
    // byte sets *data_size to 2. Coming before the null check on data, it lets a caller ask for
    // the size first.
    if (*data_size < v.data.size()) {
        *data_size = (efi_uintn)v.data.size();
        return EFI_BUFFER_TOO_SMALL;
    }
    if (!data)
        return EFI_INVALID_PARAMETER;
    if (!v.data.empty())   // an empty vector's data() may be null
        std::memcpy(data, v.data.data(), v.data.size());
    *data_size = (efi_uintn)v.data.size();
    if (attributes)
        *attributes = v.attributes;
    return EFI_SUCCESS;
}

// Null means an unknown handle, which differs from a known handle with an empty list. The pointer
// goes into the handles vector, so it is stale once a handle is added.
std::vector<std::pair<efi_guid, void *>> *protocols_of(efi_handle handle)
{
    for (auto &h : current->handles)
        if (h.first == handle)
            return &h.second;
    return nullptr;
}

// found is reported apart from the result because a protocol may be installed with a null
// interface. If a GUID was installed twice on a handle, the first one wins.
void *find_protocol(std::vector<std::pair<efi_guid, void *>> &list, const efi_guid &guid, bool *found)
{
    for (auto &p : list) {
        if (same_guid(p.first, guid)) {
            *found = true;
            return p.second;
        }
    }
    *found = false;
    return nullptr;
}

efi_status fake_handle_protocol(efi_handle handle, const efi_guid *protocol, void **interface)
{
    FAKE_ENTER("HandleProtocol");
    if (!protocol || !interface)
        return EFI_INVALID_PARAMETER;
    // An unknown handle is an invalid parameter, while a known handle without the protocol answers
    // EFI_UNSUPPORTED.
    auto *list = protocols_of(handle);
    if (!list)
        return EFI_INVALID_PARAMETER;
    bool found;
    void *p = find_protocol(*list, *protocol, &found);
    if (!found)
        return EFI_UNSUPPORTED;
    *interface = p;
    return EFI_SUCCESS;
}

efi_status fake_locate_handle(efi_locate_search_type search_type, const efi_guid *protocol, void *,
                              efi_uintn *buffer_size, efi_handle *buffer)
{
    FAKE_ENTER("LocateHandle");
    if (!buffer_size || (search_type == ByProtocol && !protocol) ||
        (search_type != ByProtocol && search_type != AllHandles))
        return EFI_INVALID_PARAMETER;
    std::vector<efi_handle> found;
    for (auto &h : current->handles) {
        // For AllHandles each handle qualifies at once and protocol, which may then be null, is
        // not looked at.
        bool has = search_type == AllHandles;
        if (!has)
            find_protocol(h.second, *protocol, &has);
        if (has)
            found.push_back(h.first);
    }
    // No match is reported before the buffer size is considered, so EFI_BUFFER_TOO_SMALL always
    // means that there is at least one handle to fetch.
    if (found.empty())
        return EFI_NOT_FOUND;
    efi_uintn need = (efi_uintn)(found.size() * sizeof(efi_handle));
    if (*buffer_size < need) {
        *buffer_size = need;
        return EFI_BUFFER_TOO_SMALL;
    }
    if (!buffer)
        return EFI_INVALID_PARAMETER;
    std::memcpy(buffer, found.data(), need);
    *buffer_size = need;
    return EFI_SUCCESS;
}

efi_status fake_locate_protocol(const efi_guid *protocol, void *, void **interface)
{
    FAKE_ENTER("LocateProtocol");
    if (!protocol || !interface)
        return EFI_INVALID_PARAMETER;
    // Handles are tried in the order they were added, so the first one with the protocol answers.
    for (auto &h : current->handles) {
        bool found;
        void *p = find_protocol(h.second, *protocol, &found);
        if (found) {
            *interface = p;
            return EFI_SUCCESS;
        }
    }
    return EFI_NOT_FOUND;
}



// The bytes of path that a handle's device path matches node for node (all
// its nodes before its end node), or -1.
long device_path_match(const EFI_DEVICE_PATH_PROTOCOL *handle_path,
                       const EFI_DEVICE_PATH_PROTOCOL *path)
{
    const uint8_t *h = reinterpret_cast<const uint8_t *>(handle_path);
    const uint8_t *p = reinterpret_cast<const uint8_t *>(path);
    long matched = 0;
    while (h[0] != END_DEVICE_PATH_TYPE) {
        // Bytes 2 and 3 of a node hold its length, low byte first: 0x04, 0x01 is 260. The length
        // includes the node's 4-byte header.
        uint32_t len = h[2] | h[3] << 8;
        // The lengths are compared before the contents, so memcmp does not read past a shorter
        // node in path. A path that ends first is no match, because all the handle's nodes must be
        // found in it.
        if (p[0] == END_DEVICE_PATH_TYPE || (uint32_t)(p[2] | p[3] << 8) != len ||
            std::memcmp(h, p, len) != 0)
            return -1;
        h += len;
        p += len;
        matched += len;
    }
    return matched;
}

// The handle with the protocol whose device path matches the longest head
// of *path; *path advances past the matched nodes.
efi_status fake_locate_device_path(const efi_guid *protocol, EFI_DEVICE_PATH_PROTOCOL **path,
                                   efi_handle *device)
{
    FAKE_ENTER("LocateDevicePath");
    if (!protocol || !path || !*path || !device)
        return EFI_INVALID_PARAMETER;
    // Starts below 0 so that a match of 0 bytes, from a handle path that is only an end node,
    // still counts. The strict comparison below gives ties to the handle added first.
    long best = -1;
    efi_handle found = nullptr;
    for (auto &h : current->handles) {
        bool has_protocol, has_path;
        find_protocol(h.second, *protocol, &has_protocol);
        auto *own = static_cast<const EFI_DEVICE_PATH_PROTOCOL *>(
            find_protocol(h.second, EFI_DEVICE_PATH_PROTOCOL_GUID, &has_path));
        long n = has_protocol && has_path ? device_path_match(own, *path) : -1;
        if (n > best) {
            best = n;
            found = h.first;
        }
    }
    if (best < 0)
        return EFI_NOT_FOUND;
    *path = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(reinterpret_cast<uint8_t *>(*path) + best);
    *device = found;
    return EFI_SUCCESS;
}

efi_status fake_disconnect_controller(efi_handle controller, efi_handle driver, efi_handle child)
{
    FAKE_ENTER("DisconnectController");
    current->disconnects.push_back({controller, driver, child});
    return EFI_SUCCESS;
}

// Appends n boot-services descriptors past the highest address of the map:
// the map grew while nobody looked.
void grow_map(uint32_t n)
{
    fake_firmware &fw = *current;
    // Finds the end of the highest region, so the new one-page descriptors cannot overlap the old
    // ones. With the top at 0x5000 and n of 2, they start at 0x5000 and 0x6000.
    uint64_t top = 0;
    for (const auto &d : fw.memory_map)
        if (d.PhysicalStart + d.NumberOfPages * EFI_PAGE_SIZE > top)
            top = d.PhysicalStart + d.NumberOfPages * EFI_PAGE_SIZE;
    for (uint32_t i = 0; i < n; i++)
        fw.memory_map.push_back(
            fake_firmware::descriptor(EfiBootServicesData, top + (uint64_t)i * EFI_PAGE_SIZE, 1));
    // One step however many descriptors were added, which is enough to make a key fetched earlier
    // stale.
    if (n)
        fw.map_key++;
}

efi_status fake_exit_boot_services(efi_handle image, efi_uintn map_key)
{
    // A failure, injected or not, leaves boot services half torn down: from
    // then on only the memory services may be called.
    fake_firmware &fw = *current;
    // Calls fake_injected directly, because an injected failure also has to change exit_state
    // before returning.
    efi_status injected;
    if (fake_injected("ExitBootServices", &injected)) {
        fw.exit_state = fake_exit_state::exit_failed;
        return injected;
    }
    fw.exit_keys.push_back(map_key);
    fw.exit_images.push_back(image);
    // The key is compared before a scripted answer can grow the map. Such an answer then overrides
    // the result, so a test can fail a call whose key was right and leave the caller with a stale
    // key for the next try.
    efi_status status = map_key == fw.map_key ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
    if (!fw.exit_answers.empty()) {
        fake_exit_answer a = fw.exit_answers.front();
        fw.exit_answers.pop_front();
        grow_map(a.grow);
        // A negative size leaves the descriptor size unchanged.
        if (a.desc_size >= 0)
            fw.desc_size = (uint32_t)a.desc_size;
        status = a.status;
    }
    fw.exit_state = status == EFI_SUCCESS ? fake_exit_state::exited : fake_exit_state::exit_failed;
    return status;
}

efi_status fake_set_virtual_address_map(efi_uintn map_size, efi_uintn desc_size, uint32_t desc_ver,
                                        EFI_MEMORY_DESCRIPTOR *map)
{
    FAKE_ENTER("SetVirtualAddressMap");
    fake_firmware &fw = *current;
    fw.virtual_map.called = true;
    fw.virtual_map.map_size = map_size;
    fw.virtual_map.desc_size = desc_size;
    fw.virtual_map.desc_version = desc_ver;
    fw.virtual_map.map = map;
    // Copies the map as it was at the call, so a test can still inspect it after the caller's
    // memory has changed. A null map gives an empty copy, whatever map_size says.
    fw.virtual_map.bytes.assign(reinterpret_cast<const uint8_t *>(map),
                                reinterpret_cast<const uint8_t *>(map) + (map ? map_size : 0));
    return EFI_SUCCESS;
}

}  // namespace

// Aborts when no firmware is running, as there is no state to work on and no way to report the
// mistake.
fake_firmware &fake_current()
{
    if (!current)
        std::abort();
    return *current;
}

// True means that the service must return *status without doing its work. The call is logged and
// counted first, so count() includes failed calls as well.
bool fake_injected(const char *name, efi_status *status)
{
    fake_firmware &fw = *current;
    fw.calls.push_back(name);
    unsigned n = ++fw.counters[name];
    unsigned overall = (unsigned)fw.calls.size();
    check_exit_state(name);
    // Runs before the rules are searched, so a hook can still add a rule that fails this very
    // call.
    if (fw.on_call)
        fw.on_call(name);
    // The first matching rule decides. A named rule counts calls of its own service, and one with
    // an empty name counts all calls: {"GetVariable", 2} hits the second GetVariable, {"", 2} the
    // second call of any kind. With every_later the rule also holds for the calls after that.
    for (const auto &r : fw.rules) {
        unsigned at = r.name.empty() ? overall : n;
        if ((r.name.empty() || r.name == name) && (at == r.nth || (r.every_later && at > r.nth))) {
            *status = r.status;
            return true;
        }
    }
    return false;
}

void fake_fault(const std::string &what)
{
    current->faults.push_back(what);
}

std::string fake_hex(uint64_t v)
{
    char b[24];
    std::snprintf(b, sizeof b, "0x%llx", (unsigned long long)v);
    return b;
}

// Releases run in reverse order of registration when the firmware stops, and are used once.
void fake_at_stop(std::function<void()> release)
{
    at_stop.push_back(std::move(release));
}

// Checks run in order of registration, and only if fake_firmware_finish is called.
void fake_at_finish(std::function<void()> check)
{
    at_finish.push_back(std::move(check));
}

uint8_t *fake_arena()
{
    return arena;
}


bool same_guid(const efi_guid &a, const efi_guid &b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

void fake_firmware::fail(const std::string &name, unsigned nth, efi_status status, bool every_later)
{
    rules.push_back({name, nth, status, every_later});
}

void fake_firmware::fail_call(unsigned nth, efi_status status)
{
    // The empty name is what makes fake_injected compare nth with the overall call number.
    rules.push_back({"", nth, status, false});
}

unsigned fake_firmware::count(const std::string &name) const
{
    auto it = counters.find(name);
    return it == counters.end() ? 0 : it->second;
}

std::string fake_firmware::console_text() const
{
    return fake_text(console);
}

std::string fake_text(const std::u16string &units)
{
    std::string s;
    for (char16_t u : units) {
        if (u < 0x80) {
            s.push_back((char)u);
        } else {
            char b[16];
            std::snprintf(b, sizeof b, "\\u{%04X}", (unsigned)u);
            s += b;
        }
    }
    return s;
}

uint32_t fake_firmware::arena_base() const { return (uint32_t)(uintptr_t)arena; }

void fake_firmware::add_config_table(const efi_guid &guid, void *table)
{
    config_tables.push_back({guid, table});
    publish_config_tables();
}

void *fake_firmware::config_table(const efi_guid &guid) const
{
    for (const auto &t : config_tables)
        if (same_guid(t.VendorGuid, guid))
            return t.VendorTable;
    return nullptr;
}

void fake_firmware::set_variable(const std::u16string &name, const efi_guid &vendor,
                                 uint32_t attributes, const std::vector<uint8_t> &data)
{
    // Replaces a variable of the same name and vendor as a whole, attributes included.
    variables[{name, guid_key(vendor)}] = {attributes, data};
}

efi_handle fake_firmware::new_handle()
{
    // Distinct, never dereferenced: addresses inside the fake itself.
    efi_handle h = reinterpret_cast<uint8_t *>(this) + 1 + handles.size();
    handles.push_back({h, {}});
    return h;
}

void fake_firmware::install_protocol(efi_handle handle, const efi_guid &guid, void *interface)
{
    auto *list = protocols_of(handle);
    if (!list) {
        handles.push_back({handle, {}});
        // Fetched again after the push, as protocols_of gave null for a handle not seen before.
        // Any handle value can therefore be used here without new_handle.
        list = &handles.back().second;
    }
    list->push_back({guid, interface});
}

EFI_MEMORY_DESCRIPTOR fake_firmware::descriptor(uint32_t type, uint64_t start, uint64_t pages,
                                                uint64_t attribute)
{
    EFI_MEMORY_DESCRIPTOR d = {};
    d.Type = type;
    d.PhysicalStart = start;
    d.NumberOfPages = pages;
    d.Attribute = attribute;
    return d;
}

fake_firmware &fake_firmware_start()
{
    // Stops a firmware that is still running, but does not run its closing checks; a caller who
    // wants those calls fake_firmware_finish first.
    if (current)
        fake_firmware_stop();
    if (!arena) {
        // Reserves one alignment unit more than needed, so that an aligned block of arena_bytes
        // fits wherever the mapping lands. It is made once and kept for the firmwares that follow.
        void *p = mmap(nullptr, arena_bytes + arena_align, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (p == MAP_FAILED)
            std::abort();
        // Rounds up to the next 2 MiB boundary: 0x30100000 becomes 0x30200000, and an address
        // already aligned stays.
        uintptr_t base = ((uintptr_t)p + arena_align - 1) & ~(uintptr_t)(arena_align - 1);
        arena = reinterpret_cast<uint8_t *>(base);
    }
    current = new fake_firmware();
    fake_firmware &fw = *current;

    fw.st.Hdr.Signature = EFI_SYSTEM_TABLE_SIGNATURE;
    fw.st.Hdr.Revision = (2 << 16) | 70;
    fw.st.Hdr.HeaderSize = sizeof fw.st;
    fw.st.FirmwareVendor = const_cast<efi_char16 *>(vendor_name);
    fw.st.ConIn = &fw.con_in;
    fw.st.ConOut = &fw.con_out;
    // Shares the console with ConOut, so text sent to either one ends up in the same console
    // string.
    fw.st.StdErr = &fw.con_out;
    fw.st.BootServices = &fw.bs;
    fw.st.RuntimeServices = &fw.rs;

    fw.bs.Hdr.Signature = 0x56524553544f4f42ull;   // "BOOTSERV"
    fw.bs.Hdr.HeaderSize = sizeof fw.bs;
    fw.bs.HandleProtocol = fake_handle_protocol;
    fw.bs.LocateHandle = fake_locate_handle;
    fw.bs.LocateDevicePath = fake_locate_device_path;
    fw.bs.InstallConfigurationTable = fake_install_configuration_table;
    fw.bs.ExitBootServices = fake_exit_boot_services;
    fw.bs.DisconnectController = fake_disconnect_controller;
    fw.bs.LocateProtocol = fake_locate_protocol;
    fake_wire_memory(fw);
    fake_wire_console(fw);

    fw.rs.Hdr.Signature = 0x56524553544e5552ull;   // "RUNTSERV"
    fw.rs.Hdr.HeaderSize = sizeof fw.rs;
    fw.rs.GetVariable = fake_get_variable;
    fw.rs.SetVirtualAddressMap = fake_set_virtual_address_map;

    // From here on the stub's own globals are put back to their initial values. They outlive a
    // firmware, so without this the options or the exit flag of one test would carry over into the
    // next.
    system_table = &fw.st;
    stub_options = initial_options;
    flat_runtime_mapping = initial_flat_runtime_mapping;
    efifb_request = initial_efifb_request;
    runtime_virt_base = initial_runtime_virt_base;
    exit_boot_services_tried = initial_exit_boot_services_tried;
    cpu_entry_state = nullptr;
    stub_seams_reset();
    return fw;
}

void fake_firmware_finish()
{
    for (auto &check : at_finish)
        check();
}

void fake_firmware_stop()
{
    if (!current)
        return;
    // Dropped before the releases run, because the checks may refer to objects, such as fake
    // volumes, that the releases delete.
    at_finish.clear();
    // Newest first, so that something registered later is released before what it may rest on.
    // current is still set, so a release can use the firmware.
    for (auto it = at_stop.rbegin(); it != at_stop.rend(); ++it)
        (*it)();
    at_stop.clear();
    // Frees the pool blocks that were never given back; the map's keys are their addresses.
    for (auto &[addr, b] : current->pool)
        std::free(reinterpret_cast<void *>((uintptr_t)addr));
    // Events still open hold the byte that CreateEvent allocated as their handle.
    for (auto &[e, ev] : current->events)
        delete static_cast<uint8_t *>(e);
    delete current;
    current = nullptr;
    // It pointed into the firmware just deleted, so it must not keep that address until the next
    // start.
    system_table = nullptr;
}

fake_firmware &fake_fw()
{
    return fake_current();
}
