// The whole UEFI boot against a fake firmware that offers everything a real
// one does: a memory map with room and runtime regions, a loaded image with
// load options and a boot volume that holds the "dtb=" file, a graphics
// output, an RNG, a TCG2 event log, the initrd's load-file-2 device, PCI
// functions, the firmware's device tree, both properties tables and the
// Secure Boot variables.  With it: a record of every firmware call of a
// run (where it came from, what it left allocated or freed), and the checks
// that a run handed the loader a consistent boot or gave up cleanly.
//
//   rich_firmware r;
//   set_up_rich_firmware(fw, r);
//   flow_recorder rec(fw);
//   efi_status status;
//   bool entered = run_stub(r, rec, &status);
//   for (auto &p : hand_off_problems(r, rec, {})) ADD_FAILURE() << p;
//
// No GoogleTest here: fuzz targets link the support files too.
#ifndef TESTS_HOST_RICH_FIRMWARE_H
#define TESTS_HOST_RICH_FIRMWARE_H

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "efi_stub/efi/loaded_image.h"
#include "efi_stub/efi/properties.h"
#include "support/call_sites.h"
#include "support/fake_file.h"
#include "support/fake_firmware.h"
#include "support/fake_gop.h"
#include "support/fake_load_file2.h"
#include "support/fake_pci_io.h"
#include "support/fake_rng.h"
#include "support/fake_tcg2.h"

// {B1B621D5-F19C-41A5-830B-D9152C69AAE0}: the firmware's device tree.
constexpr efi_guid dtb_table_guid = {
    0xb1b621d5, 0xf19c, 0x41a5, {0x83, 0x0b, 0xd9, 0x15, 0x2c, 0x69, 0xaa, 0xe0}};
// {605DAB50-E046-4300-ABB6-3DD810DD8B23}: the outside boot loader's variables.
constexpr efi_guid mok_variable_guid = {
    0x605dab50, 0xe046, 0x4300, {0xab, 0xb6, 0x3d, 0xd8, 0x10, 0xdd, 0x8b, 0x23}};

// The load options of a rich boot: a "dtb=" file, a graphics request,
// the PCI bus-master shutdown and options for the kernel alone.
extern const char16_t rich_load_options[];

struct rich_firmware_options {
    std::u16string load_options = rich_load_options;
    bool graphics = true;
    bool firmware_tree = true;
};

struct rich_firmware {
    fake_firmware *fw = nullptr;
    efi_handle image = nullptr;
    EFI_LOADED_IMAGE_PROTOCOL loaded_image = {};
    std::vector<efi_char16> load_options;
    std::string command_line;             // the load options as UTF-8 (ASCII here)

    std::vector<uint8_t> dtb_file;        // "board.dtb" on the boot volume, /model "dtb file"
    std::vector<uint64_t> firmware_tree;  // the configuration table, /model "firmware"
    std::vector<uint64_t> firmware_tree_copy;
    std::vector<uint8_t> initrd;
    std::vector<uint8_t> tpm_log;
    EFI_PROPERTIES_TABLE properties = {};
    EFI_RT_PROPERTIES_TABLE rt_properties = {};

    fake_volume *volume = nullptr;
    fake_gop *gop = nullptr;              // NULL without graphics
    fake_rng *rng = nullptr;
    fake_tcg2 *tcg2 = nullptr;
    fake_load_file2 *initrd_device = nullptr;
    fake_pci_function *bridge = nullptr;
    fake_pci_function *behind_bridge = nullptr;

    // Replaces the load options (UTF-16 units, ended by a NUL unit that
    // LoadOptionsSize counts; no units at all for an empty u"").
    void set_load_options(const std::u16string &text);
};

// Fills a fresh firmware.  The record must stay where it is while the
// firmware runs: the firmware points into it.  Secure Boot is on in the
// variables but turned off by the outside loader's volatile MokSBStateRT,
// so the "dtb=" file is taken.
void set_up_rich_firmware(fake_firmware &fw, rich_firmware &r, const rich_firmware_options &o = {});

// A firmware call of one run.
struct flow_call {
    std::string service;
    stub_call_site site;
    size_t console_before;          // console units written before the call
    std::vector<unsigned> ended;    // makers of the blocks this call freed or split

    // What stub_entry called to make the call; "" for the calls it makes
    // itself (or through its own helpers).
    std::string step() const { return site.chain.empty() ? std::string() : site.chain[0]; }
    bool made_through(const std::string &function) const;
};

// A live allocation and the call that left it (0: there before the run).
struct flow_block {
    bool pages;
    uint64_t address;
    uint32_t size;   // bytes of pool, or pages
    efi_memory_type type;
    unsigned made_by;
};

// Records every call of the firmware it is given from now on.  It must stay
// where it is while the firmware runs.
struct flow_recorder {
    fake_firmware &fw;
    std::vector<flow_call> calls;
    std::map<std::pair<bool, uint64_t>, flow_block> live;
    std::set<std::string> tables_ever;   // GUIDs of every table installed at some time
    // The first call that `fails_when` picks (seen from where it came)
    // fails with fail_status; failed_at is then its index.
    std::function<bool(const flow_call &)> fails_when;
    efi_status fail_status = EFI_DEVICE_ERROR;
    unsigned failed_at = 0;

    explicit flow_recorder(fake_firmware &f);
    flow_recorder(const flow_recorder &) = delete;
    ~flow_recorder() { fw.on_call = nullptr; }
    // Takes in what the last call changed; run_stub calls it.
    void finish();
    const flow_call *maker(const flow_block &b) const;
    // The index (1-based) of the first call of the service, 0 when none.
    unsigned first(const std::string &service) const;
    // Takes in the ledgers' changes since the last look as the work of
    // call `by` (0: before the first call).
    void sync(unsigned by);
};

// Runs stub_entry on the firmware: true when it reached the loader's door.
bool run_stub(rich_firmware &r, flow_recorder &rec, efi_status *status);

struct flow_checks {
    // Also compare the map's descriptor size and version with the firmware's
    // (not when its answers were tampered with).
    bool strict = true;
    // Blocks left by these calls may stay: their free was refused.
    std::set<unsigned> may_stay;
    // check_cpu_support failed: it withdrew its own table.
    bool cpu_table_withdrawn = false;
    // The exit from boot services was tried: only the memory services were
    // left, so the screen information stays published.
    bool exit_tried = false;
};

// What is wrong with a boot that reached the loader's door: the
// destination outside a live reservation, an unsound or unpacked tree, a
// /chosen that misdescribes the boot, a table withdrawn, the firmware's
// tree changed, or an allocation left that nobody keeps.  Empty when the
// boot is sound.
std::vector<std::string> hand_off_problems(const rich_firmware &r, const flow_recorder &rec,
                                           const flow_checks &c);

// What is wrong with a boot that gave up: anything still allocated but the
// published tables, a published table withdrawn, the screen information
// still published (unless the exit was tried), the firmware's tree changed.
std::vector<std::string> give_up_problems(const rich_firmware &r, const flow_recorder &rec,
                                          const flow_checks &c);

// The console text from unit `from` on, non-ASCII units as "\u{XXXX}".
std::string console_from(const fake_firmware &fw, size_t from);

#endif
