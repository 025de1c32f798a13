// A fake UEFI firmware for host tests and fuzz targets: a real
// EFI_SYSTEM_TABLE whose boot and runtime services land here.  It tracks
// every pool and page allocation (type, address, size), catches frees of
// memory it never handed out, records the console, scripts the memory map,
// keys, timers, variables, configuration tables, protocols and the exit
// from boot services, and can make any call fail on demand by name and
// occurrence.  After a successful ExitBootServices any call but
// SetVirtualAddressMap is a contract breach; after a failed one, any call
// but the memory services, GetMemoryMap and ExitBootServices.
//
// The services live in files by area (fake_memory.cpp, fake_console.cpp,
// and one file per protocol fake); they share fake_internal.h.
//
//   fake_firmware &fw = fake_firmware_start();   // system_table points at it
//   fw.fail("AllocatePool", 2, EFI_OUT_OF_RESOURCES);
//   ... run stub code ...
//   EXPECT_TRUE(fw.pool.empty()); EXPECT_TRUE(fw.faults.empty());
//   fake_firmware_stop();
//
// No GoogleTest here: fuzz targets link it too.  One firmware exists at a
// time; services it does not fake are NULL in the tables.
#ifndef TESTS_HOST_FAKE_FIRMWARE_H
#define TESTS_HOST_FAKE_FIRMWARE_H

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "efi_stub/efi/system_table.h"
#include "efi_stub/efi/text.h"

struct fake_pool_block {
    efi_memory_type type;
    uint32_t size;
};

struct fake_page_block {
    efi_memory_type type;
    uint32_t pages;
    bool backed;   // inside the fake's own memory, so code may touch it
};

// One scripted answer of GetMemoryMap, used before the real map logic.
struct fake_map_answer {
    efi_status status;
    uint32_t map_size;    // written through the size pointer
    uint32_t desc_size;   // written through the descriptor size pointer
};

// One AllocatePages or FreePages call as the stub made it.
struct fake_page_call {
    bool free;
    efi_allocate_type type;        // AllocatePages only
    efi_memory_type memory_type;   // AllocatePages only
    uint32_t pages;
    uint64_t address;              // the address argument as passed in
};

// One scripted answer of ExitBootServices: its status, how many
// descriptors the map gains as it is given (a map that grew meanwhile), and
// a descriptor size that the map's later reads report.
// Without scripted answers the exit succeeds exactly when the key matches.
struct fake_exit_answer {
    efi_status status;
    uint32_t grow = 0;
    int64_t desc_size = -1;   // 0 or more: the map's descriptor size from then on
};

enum class fake_exit_state { running, exit_failed, exited };

// The one SetVirtualAddressMap call, as the stub made it (the map's bytes
// copied at the call).
struct fake_virtual_map_call {
    bool called = false;
    uint32_t map_size = 0;
    uint32_t desc_size = 0;
    uint32_t desc_version = 0;
    const EFI_MEMORY_DESCRIPTOR *map = nullptr;
    std::vector<uint8_t> bytes;
};

struct fake_disconnect {
    efi_handle controller;
    efi_handle driver;
    efi_handle child;
};

struct fake_key {
    EFI_INPUT_KEY key;
    uint64_t at;   // fake time (100 ns units) at which it is pressed; 0: waiting already
};

struct fake_event {
    uint32_t type;
    bool armed;
    uint64_t deadline;   // fake time at which an armed timer fires
};

struct fake_variable {
    uint32_t attributes;
    std::vector<uint8_t> data;
};

struct fake_firmware {
    EFI_SYSTEM_TABLE st;
    EFI_BOOT_SERVICES bs;
    EFI_RUNTIME_SERVICES rs;
    EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL con_out;
    EFI_SIMPLE_TEXT_INPUT_PROTOCOL con_in;

    // Every service call by name, in order (failed ones included).
    std::vector<std::string> calls;
    // Contract breaches seen: frees of unknown memory, closes of unknown
    // events, overlapping page requests...  A clean run leaves it empty.
    std::vector<std::string> faults;

    // Live allocations.  Pool blocks are fresh host memory filled with
    // pool_fill; pages come from the fake's memory (fill page_fill) or, for
    // AllocateAddress outside it, are only recorded.
    std::map<uint32_t, fake_pool_block> pool;
    std::map<uint64_t, fake_page_block> pages;
    // The byte sizes AllocatePool was asked for and the page calls, in
    // order, failed calls included.
    std::vector<uint32_t> pool_requests;
    std::vector<fake_page_call> page_calls;
    static constexpr uint8_t pool_fill = 0xA5;
    static constexpr uint8_t page_fill = 0x5A;
    // Secret memory (random seeds): byte ranges (address, length) that
    // must read as zero when the pool block holding them is freed.
    std::vector<std::pair<uint32_t, uint32_t>> must_wipe;

    // The memory map GetMemoryMap returns, written with desc_size as the
    // stride (bytes past the 40 of a descriptor are 0xEE).  When it is not
    // empty, AllocateAddress must fall inside one conventional descriptor.
    // The key changes with every allocation and free.
    std::vector<EFI_MEMORY_DESCRIPTOR> memory_map;
    uint32_t desc_size = 40;
    uint32_t desc_version = 1;
    efi_uintn map_key = 0x4b4559;
    std::deque<fake_map_answer> map_answers;

    // The exit from boot services: scripted answers, each call's key and
    // image handle, the state it left, and the virtual-map call after it.
    std::deque<fake_exit_answer> exit_answers;
    std::vector<efi_uintn> exit_keys;
    std::vector<efi_handle> exit_images;
    fake_exit_state exit_state = fake_exit_state::running;
    fake_virtual_map_call virtual_map;

    // DisconnectController calls, in order.
    std::vector<fake_disconnect> disconnects;

    // Console: every unit written, and each OutputString call's text.
    std::u16string console;
    std::vector<std::u16string> output_calls;

    // Keys, events and the fake clock (100 ns units).
    std::deque<fake_key> keys;
    std::map<efi_event, fake_event> events;   // open events
    uint64_t now = 0;

    // Configuration tables, kept in st.ConfigurationTable in install order.
    std::vector<EFI_CONFIGURATION_TABLE> config_tables;

    // Variables by name and vendor GUID.
    std::map<std::pair<std::u16string, std::string>, fake_variable> variables;

    // Protocol interfaces by handle, in install order.
    std::vector<std::pair<efi_handle, std::vector<std::pair<efi_guid, void *>>>> handles;

    // Failure injection: the nth call (counting from 1 since start) of the
    // named service returns status without doing anything; with every_later
    // every call from the nth on fails.
    void fail(const std::string &name, unsigned nth, efi_status status, bool every_later = false);
    // The nth call of any service (counting every call from 1 since start)
    // returns status without doing anything.
    void fail_call(unsigned nth, efi_status status);

    // Runs at the start of every call, once it is logged in calls and
    // before it is answered (tests note there where the call came from).
    std::function<void(const std::string &name)> on_call;

    unsigned count(const std::string &name) const;

    // The console as text: units below 0x80 as themselves, others as
    // "\u{XXXX}".
    std::string console_text() const;

    // The fake's own memory, from which backed pages come.
    static constexpr uint32_t arena_bytes = 64u << 20;
    uint32_t arena_base() const;
    uint32_t arena_size() const { return arena_bytes; }

    void add_config_table(const efi_guid &guid, void *table);   // no call counted
    void *config_table(const efi_guid &guid) const;
    void set_variable(const std::u16string &name, const efi_guid &vendor, uint32_t attributes,
                      const std::vector<uint8_t> &data);
    efi_handle new_handle();
    void install_protocol(efi_handle handle, const efi_guid &guid, void *interface);

    // A descriptor for the map.
    static EFI_MEMORY_DESCRIPTOR descriptor(uint32_t type, uint64_t start, uint64_t pages,
                                            uint64_t attribute = 0);

    struct failure_rule {
        std::string name;   // empty: any service, nth counted over all calls
        unsigned nth;
        efi_status status;
        bool every_later;
    };
    std::vector<failure_rule> rules;
    std::map<std::string, unsigned> counters;
};

// A fresh firmware, with system_table pointing at it.  The stub's other
// shared variables get back their initial values too, so that every test
// starts from the state the firmware loads.
fake_firmware &fake_firmware_start();

// The end-of-test checks of the protocol fakes: whatever is still open
// becomes a fault.  The fixture runs them before it reads the faults.
void fake_firmware_finish();

// Frees what is still allocated and clears system_table.
void fake_firmware_stop();

// The firmware started last.
fake_firmware &fake_fw();

bool same_guid(const efi_guid &a, const efi_guid &b);

// UTF-16 units as text, as console_text shows them.
std::string fake_text(const std::u16string &units);

#endif
