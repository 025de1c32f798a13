#include "support/fake_firmware.h"

#include <sys/mman.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "efi_stub/state.h"

namespace {

fake_firmware *current;

// The stub's shared variables as the image holds them before any code runs
// (they are constant-initialised, so this copy sees their initial values).
const stub_option_state initial_options = stub_options;
const uint8_t initial_flat_runtime_mapping = flat_runtime_mapping;
const efifb_request_state initial_efifb_request = efifb_request;
const uint64_t initial_runtime_virt_base = runtime_virt_base;

// The memory behind backed page allocations: one reservation for the whole
// test program, handed out afresh by each firmware.  Its base is 2 MiB
// aligned, so that tests can place aligned blocks in it.
constexpr uint32_t arena_bytes = 64u << 20;
constexpr uint32_t arena_align = 2u << 20;
uint8_t *arena;

uint8_t wait_for_key_event;   // ConIn's WaitForKey: its address is the event

constexpr uint64_t never = ~0ull;

std::string hex(uint64_t v)
{
    char b[24];
    std::snprintf(b, sizeof b, "0x%llx", (unsigned long long)v);
    return b;
}

std::string guid_key(const efi_guid &g)
{
    return std::string(reinterpret_cast<const char *>(&g), sizeof g);
}

// Counts and logs the call; true (with *status) when a rule makes it fail.
bool injected(const char *name, efi_status *status)
{
    fake_firmware &fw = *current;
    fw.calls.push_back(name);
    unsigned n = ++fw.counters[name];
    for (const auto &r : fw.rules) {
        if (r.name == name && (n == r.nth || (r.every_later && n > r.nth))) {
            *status = r.status;
            return true;
        }
    }
    return false;
}

#define FAKE_ENTER(name)                      \
    do {                                      \
        efi_status injected_status;           \
        if (injected(name, &injected_status)) \
            return injected_status;           \
    } while (0)

void fault(const std::string &what)
{
    current->faults.push_back(what);
}

// --- memory -----------------------------------------------------------------

bool overlaps_pages(uint64_t start, uint64_t bytes, uint64_t *block_start)
{
    for (const auto &[addr, b] : current->pages) {
        if (addr < start + bytes && start < addr + (uint64_t)b.pages * EFI_PAGE_SIZE) {
            *block_start = addr;
            return true;
        }
    }
    return false;
}

bool inside_conventional_memory(uint64_t start, uint64_t bytes)
{
    if (current->memory_map.empty())
        return true;
    for (const auto &d : current->memory_map) {
        if (d.Type == EfiConventionalMemory && d.PhysicalStart <= start &&
            start + bytes <= d.PhysicalStart + d.NumberOfPages * EFI_PAGE_SIZE)
            return true;
    }
    return false;
}

void record_pages(uint64_t start, uint32_t pages, efi_memory_type type)
{
    uint64_t bytes = (uint64_t)pages * EFI_PAGE_SIZE;
    uint64_t base = (uintptr_t)arena;
    bool backed = start >= base && start + bytes <= base + arena_bytes;
    if (backed)
        std::memset(arena + (start - base), fake_firmware::page_fill, bytes);
    current->pages[start] = {type, pages, backed};
}

efi_status fake_allocate_pages(efi_allocate_type type, efi_memory_type memory_type, efi_uintn pages,
                               efi_physical_address *memory)
{
    current->page_calls.push_back({false, type, memory_type, pages, memory ? *memory : 0});
    FAKE_ENTER("AllocatePages");
    if (!memory || pages == 0) {
        fault("AllocatePages with no address pointer or 0 pages");
        return EFI_INVALID_PARAMETER;
    }
    uint64_t bytes = (uint64_t)pages * EFI_PAGE_SIZE;
    uint64_t block;
    if (type == AllocateAddress) {
        uint64_t start = *memory;
        if (start % EFI_PAGE_SIZE || overlaps_pages(start, bytes, &block) ||
            !inside_conventional_memory(start, bytes) || start + bytes > (1ull << 32))
            return EFI_NOT_FOUND;
        record_pages(start, pages, memory_type);
        return EFI_SUCCESS;
    }
    if (type != AllocateAnyPages && type != AllocateMaxAddress)
        return EFI_INVALID_PARAMETER;
    // Top down through the fake's memory, below the limit.
    uint64_t base = (uintptr_t)arena;
    uint64_t top = base + arena_bytes;
    if (type == AllocateMaxAddress && *memory < top - 1)
        top = (*memory + 1) & ~(uint64_t)(EFI_PAGE_SIZE - 1);
    while (top >= base + bytes) {
        if (!overlaps_pages(top - bytes, bytes, &block)) {
            *memory = top - bytes;
            record_pages(*memory, pages, memory_type);
            return EFI_SUCCESS;
        }
        top = block;
    }
    return EFI_OUT_OF_RESOURCES;
}

// Frees whole allocations or any page range inside one.
efi_status fake_free_pages(efi_physical_address memory, efi_uintn pages)
{
    current->page_calls.push_back({true, AllocateAnyPages, EfiReservedMemoryType, pages, memory});
    FAKE_ENTER("FreePages");
    uint64_t bytes = (uint64_t)pages * EFI_PAGE_SIZE;
    auto &all = current->pages;
    for (auto it = all.begin(); it != all.end(); ++it) {
        uint64_t start = it->first;
        uint64_t end = start + (uint64_t)it->second.pages * EFI_PAGE_SIZE;
        if (memory % EFI_PAGE_SIZE == 0 && pages != 0 && start <= memory && memory + bytes <= end) {
            fake_page_block b = it->second;
            all.erase(it);
            if (memory > start)
                all[start] = {b.type, (uint32_t)((memory - start) / EFI_PAGE_SIZE), b.backed};
            if (memory + bytes < end)
                all[memory + bytes] = {b.type, (uint32_t)((end - memory - bytes) / EFI_PAGE_SIZE),
                                       b.backed};
            return EFI_SUCCESS;
        }
    }
    fault("FreePages of " + std::to_string(pages) + " pages at " + hex(memory) +
          ", not allocated");
    return EFI_NOT_FOUND;
}

efi_status fake_allocate_pool(efi_memory_type type, efi_uintn size, void **buffer)
{
    current->pool_requests.push_back(size);
    FAKE_ENTER("AllocatePool");
    if (!buffer) {
        fault("AllocatePool with no buffer pointer");
        return EFI_INVALID_PARAMETER;
    }
    void *p = std::malloc(size ? size : 1);
    if (!p)
        return EFI_OUT_OF_RESOURCES;
    std::memset(p, fake_firmware::pool_fill, size);
    current->pool[(uint32_t)(uintptr_t)p] = {type, size};
    *buffer = p;
    return EFI_SUCCESS;
}

efi_status fake_free_pool(void *buffer)
{
    FAKE_ENTER("FreePool");
    auto it = current->pool.find((uint32_t)(uintptr_t)buffer);
    if (it == current->pool.end()) {
        fault("FreePool of " + hex((uintptr_t)buffer) + ", not allocated");
        return EFI_INVALID_PARAMETER;
    }
    current->pool.erase(it);
    std::free(buffer);
    return EFI_SUCCESS;
}

efi_status fake_get_memory_map(efi_uintn *map_size, EFI_MEMORY_DESCRIPTOR *map, efi_uintn *map_key,
                               efi_uintn *descriptor_size, uint32_t *descriptor_version)
{
    FAKE_ENTER("GetMemoryMap");
    fake_firmware &fw = *current;
    if (!map_size || !descriptor_size || !map_key || !descriptor_version) {
        fault("GetMemoryMap with a NULL output pointer");
        return EFI_INVALID_PARAMETER;
    }
    if (!fw.map_answers.empty()) {
        fake_map_answer a = fw.map_answers.front();
        fw.map_answers.pop_front();
        *map_size = a.map_size;
        *descriptor_size = a.desc_size;
        if (a.status == EFI_SUCCESS) {
            *map_key = fw.map_key;
            *descriptor_version = fw.desc_version;
        }
        return a.status;
    }
    uint32_t need = (uint32_t)fw.memory_map.size() * fw.desc_size;
    *descriptor_size = fw.desc_size;
    if (*map_size < need) {
        *map_size = need;
        return EFI_BUFFER_TOO_SMALL;
    }
    if (!map) {
        fault("GetMemoryMap with no buffer");
        return EFI_INVALID_PARAMETER;
    }
    uint8_t *out = reinterpret_cast<uint8_t *>(map);
    for (const auto &d : fw.memory_map) {
        std::memset(out, 0xEE, fw.desc_size);
        std::memcpy(out, &d, fw.desc_size < sizeof d ? fw.desc_size : sizeof d);
        out += fw.desc_size;
    }
    *map_size = need;
    *map_key = fw.map_key;
    *descriptor_version = fw.desc_version;
    return EFI_SUCCESS;
}

// --- events and keys --------------------------------------------------------

efi_status fake_create_event(uint32_t type, efi_uintn, efi_event_notify, void *, efi_event *event)
{
    FAKE_ENTER("CreateEvent");
    if (!event)
        return EFI_INVALID_PARAMETER;
    efi_event e = new uint8_t;
    current->events[e] = {type, false, 0};
    *event = e;
    return EFI_SUCCESS;
}

efi_status fake_set_timer(efi_event event, efi_timer_delay type, uint64_t trigger_time)
{
    FAKE_ENTER("SetTimer");
    auto it = current->events.find(event);
    if (it == current->events.end() || !(it->second.type & EVT_TIMER)) {
        fault("SetTimer on an event that is not an open timer");
        return EFI_INVALID_PARAMETER;
    }
    it->second.armed = type != TimerCancel;
    it->second.deadline = current->now + trigger_time;
    return EFI_SUCCESS;
}

// Waits in fake time: the earliest of the events becomes signalled (a key
// press for WaitForKey, the deadline of an armed timer); ties go to the
// lower index.
efi_status fake_wait_for_event(efi_uintn number, efi_event *events, efi_uintn *index)
{
    FAKE_ENTER("WaitForEvent");
    fake_firmware &fw = *current;
    if (number == 0 || !events || !index)
        return EFI_INVALID_PARAMETER;
    uint64_t best = never;
    efi_uintn which = 0;
    for (efi_uintn i = 0; i < number; i++) {
        uint64_t t = never;
        if (events[i] == &wait_for_key_event) {
            if (!fw.keys.empty())
                t = fw.keys.front().at > fw.now ? fw.keys.front().at : fw.now;
        } else {
            auto it = fw.events.find(events[i]);
            if (it == fw.events.end()) {
                fault("WaitForEvent on an event that is not open");
                return EFI_INVALID_PARAMETER;
            }
            if (it->second.armed)
                t = it->second.deadline > fw.now ? it->second.deadline : fw.now;
        }
        if (t < best) {
            best = t;
            which = i;
        }
    }
    if (best == never) {
        fault("WaitForEvent would wait forever");
        return EFI_UNSUPPORTED;
    }
    fw.now = best;
    auto it = fw.events.find(events[which]);
    if (it != fw.events.end())
        it->second.armed = false;
    *index = which;
    return EFI_SUCCESS;
}

efi_status fake_close_event(efi_event event)
{
    FAKE_ENTER("CloseEvent");
    auto it = current->events.find(event);
    if (it == current->events.end()) {
        fault("CloseEvent of an event that is not open");
        return EFI_INVALID_PARAMETER;
    }
    delete static_cast<uint8_t *>(it->first);
    current->events.erase(it);
    return EFI_SUCCESS;
}

efi_status fake_stall(efi_uintn microseconds)
{
    FAKE_ENTER("Stall");
    current->now += (uint64_t)microseconds * 10;
    return EFI_SUCCESS;
}

efi_status fake_read_key_stroke(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *self, EFI_INPUT_KEY *key)
{
    FAKE_ENTER("ReadKeyStroke");
    fake_firmware &fw = *current;
    if (self != &fw.con_in || !key)
        return EFI_INVALID_PARAMETER;
    if (fw.keys.empty() || fw.keys.front().at > fw.now)
        return EFI_NOT_READY;
    *key = fw.keys.front().key;
    fw.keys.pop_front();
    return EFI_SUCCESS;
}

efi_status fake_output_string(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *self, const efi_char16 *string)
{
    FAKE_ENTER("OutputString");
    fake_firmware &fw = *current;
    if (self != &fw.con_out || !string)
        return EFI_INVALID_PARAMETER;
    std::u16string text;
    while (*string)
        text.push_back((char16_t)*string++);
    fw.console += text;
    fw.output_calls.push_back(text);
    return EFI_SUCCESS;
}

// --- tables, variables, protocols --------------------------------------------

void publish_config_tables()
{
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
        if (same_guid(it->VendorGuid, *guid)) {
            if (table)
                it->VendorTable = table;
            else
                all.erase(it);
            publish_config_tables();
            return EFI_SUCCESS;
        }
    }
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
    auto it = current->variables.find({n, guid_key(*vendor)});
    if (it == current->variables.end())
        return EFI_NOT_FOUND;
    const fake_variable &v = it->second;
    if (*data_size < v.data.size()) {
        *data_size = (efi_uintn)v.data.size();
        return EFI_BUFFER_TOO_SMALL;
    }
    if (!data)
        return EFI_INVALID_PARAMETER;
    std::memcpy(data, v.data.data(), v.data.size());
    *data_size = (efi_uintn)v.data.size();
    if (attributes)
        *attributes = v.attributes;
    return EFI_SUCCESS;
}

std::vector<std::pair<efi_guid, void *>> *protocols_of(efi_handle handle)
{
    for (auto &h : current->handles)
        if (h.first == handle)
            return &h.second;
    return nullptr;
}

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
        bool has = search_type == AllHandles;
        if (!has)
            find_protocol(h.second, *protocol, &has);
        if (has)
            found.push_back(h.first);
    }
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

const efi_char16 vendor_name[] = {'F', 'a', 'k', 'e', 0};

}  // namespace

bool same_guid(const efi_guid &a, const efi_guid &b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

void fake_firmware::fail(const std::string &name, unsigned nth, efi_status status, bool every_later)
{
    rules.push_back({name, nth, status, every_later});
}

unsigned fake_firmware::count(const std::string &name) const
{
    auto it = counters.find(name);
    return it == counters.end() ? 0 : it->second;
}

std::string fake_firmware::console_text() const
{
    std::string s;
    for (char16_t u : console) {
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
uint32_t fake_firmware::arena_size() const { return arena_bytes; }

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
    if (current)
        fake_firmware_stop();
    if (!arena) {
        void *p = mmap(nullptr, arena_bytes + arena_align, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (p == MAP_FAILED)
            std::abort();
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
    fw.st.StdErr = &fw.con_out;
    fw.st.BootServices = &fw.bs;
    fw.st.RuntimeServices = &fw.rs;

    fw.bs.Hdr.Signature = 0x56524553544f4f42ull;   // "BOOTSERV"
    fw.bs.Hdr.HeaderSize = sizeof fw.bs;
    fw.bs.AllocatePages = fake_allocate_pages;
    fw.bs.FreePages = fake_free_pages;
    fw.bs.GetMemoryMap = fake_get_memory_map;
    fw.bs.AllocatePool = fake_allocate_pool;
    fw.bs.FreePool = fake_free_pool;
    fw.bs.CreateEvent = fake_create_event;
    fw.bs.SetTimer = fake_set_timer;
    fw.bs.WaitForEvent = fake_wait_for_event;
    fw.bs.CloseEvent = fake_close_event;
    fw.bs.HandleProtocol = fake_handle_protocol;
    fw.bs.LocateHandle = fake_locate_handle;
    fw.bs.InstallConfigurationTable = fake_install_configuration_table;
    fw.bs.Stall = fake_stall;
    fw.bs.LocateProtocol = fake_locate_protocol;

    fw.rs.Hdr.Signature = 0x56524553544e5552ull;   // "RUNTSERV"
    fw.rs.Hdr.HeaderSize = sizeof fw.rs;
    fw.rs.GetVariable = fake_get_variable;

    fw.con_out.OutputString = fake_output_string;
    fw.con_in.ReadKeyStroke = fake_read_key_stroke;
    fw.con_in.WaitForKey = &wait_for_key_event;

    system_table = &fw.st;
    stub_options = initial_options;
    flat_runtime_mapping = initial_flat_runtime_mapping;
    efifb_request = initial_efifb_request;
    runtime_virt_base = initial_runtime_virt_base;
    return fw;
}

void fake_firmware_stop()
{
    if (!current)
        return;
    for (auto &[addr, b] : current->pool)
        std::free(reinterpret_cast<void *>((uintptr_t)addr));
    for (auto &[e, ev] : current->events)
        delete static_cast<uint8_t *>(e);
    delete current;
    current = nullptr;
    system_table = nullptr;
}

fake_firmware &fake_fw()
{
    if (!current)
        std::abort();
    return *current;
}
