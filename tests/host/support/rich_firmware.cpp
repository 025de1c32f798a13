/*
 * Fills a fake UEFI firmware for a whole boot, records what the boot does to it, and checks the
 * outcome. set_up_rich_firmware gives the firmware pointers into a rich_firmware; a flow_recorder
 * attached afterwards compares the fake's allocation ledgers at each firmware call, so that a live
 * block carries the number of the call that left it. run_stub boots the image and closes the
 * record. hand_off_problems or give_up_problems then reads the record, the configuration tables
 * and decompressor_entry, and returns a sentence for each problem found; an empty list means that
 * none was.
 */
#include "support/rich_firmware.h"

#include <cstdlib>
#include <cstring>

#include <libfdt.h>

#include "efi_stub/cpu.h"
#include "efi_stub/efi/variable.h"
#include "efi_stub/entry.h"
#include "efi_stub/graphics.h"
#include "efi_stub/random_seed.h"
#include "efi_stub/state.h"
#include "efi_stub/tpm_log.h"
#include "support/fake_internal.h"
#include "support/stub_seams.h"

// The name after "dtb=" must stay the one under which set_up_rich_firmware adds the file to the
// boot volume.
const char16_t rich_load_options[] =
    u"dtb=board.dtb root=/dev/vda ro video=efifb:auto efi=disable_early_pci_dma console=ttyAMA0";

namespace {

constexpr uint64_t RT = EFI_MEMORY_RUNTIME;
constexpr uint32_t volatile_variable = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

// The destination lies 0x8000 - 0x3000 = 0x5000 bytes into the reservation; hand_off_problems
// steps back by that much to find where the reservation starts.
constexpr uint32_t reserve_offset = 0x3000;   // from the kernel's 2 MiB base
constexpr uint32_t reserve_bytes = 0x2000000;
constexpr uint32_t dest_offset = 0x8000;
constexpr uint32_t tree_pages = 0x200000 / EFI_PAGE_SIZE;

// The 16 raw bytes of the GUID serve as an ordered set key. The length is passed because a GUID
// may hold zero bytes, which would end a C string early.
std::string guid_key(const efi_guid &g)
{
    return std::string(reinterpret_cast<const char *>(&g), sizeof g);
}

// A small tree: a memory node, the model naming the source, one memory
// reservation (the kernel's tree must lose it) and, optionally, /chosen.
std::vector<uint64_t> make_tree(const char *model, bool with_chosen)
{
    // 64-bit words give the buffer the 8-byte alignment that libfdt asks for; 1024 of them leave 8
    // KiB to build in.
    std::vector<uint64_t> words(1024);
    void *fdt = words.data();
    // Two address cells and two size cells, big-endian: 1 GiB of memory at 0x40000000.
    const uint8_t reg[16] = {0, 0, 0, 0, 0x40, 0, 0, 0, 0, 0, 0, 0, 0x40, 0, 0, 0};
    // libfdt's sequential writer takes these steps in this order alone: the reservations, then the
    // nodes with their properties ahead of any subnode. The && chain stops at the first step that
    // fails.
    bool ok = fdt_create(fdt, (int)(words.size() * 8)) == 0 &&
              fdt_add_reservemap_entry(fdt, 0x4f000000, 0x1000) == 0 &&
              fdt_finish_reservemap(fdt) == 0 && fdt_begin_node(fdt, "") == 0 &&
              fdt_property_u32(fdt, "#address-cells", 2) == 0 &&
              fdt_property_u32(fdt, "#size-cells", 2) == 0 &&
              fdt_property_string(fdt, "model", model) == 0 &&
              fdt_begin_node(fdt, "memory@40000000") == 0 &&
              fdt_property_string(fdt, "device_type", "memory") == 0 &&
              fdt_property(fdt, "reg", reg, sizeof reg) == 0 && fdt_end_node(fdt) == 0;
    if (with_chosen)
        ok = ok && fdt_begin_node(fdt, "chosen") == 0 &&
             fdt_property_string(fdt, "stdout-path", "/pl011@9000000") == 0 &&
             fdt_end_node(fdt) == 0;
    ok = ok && fdt_end_node(fdt) == 0 && fdt_finish(fdt) == 0;
    if (!ok)
        std::abort();
    // fdt_finish has set the final size, so the spare room can go; rounding up keeps whole words,
    // for example 301 bytes become 38 words.
    words.resize((fdt_totalsize(fdt) + 7) / 8);
    return words;
}

// The step of 7 is odd, so the bytes repeat only after 256 of them, and data copied from a
// slightly wrong offset does not compare equal.
std::vector<uint8_t> pattern(size_t n, uint8_t seed)
{
    std::vector<uint8_t> b(n);
    for (size_t i = 0; i < n; i++)
        b[i] = (uint8_t)(seed + i * 7);
    return b;
}

std::vector<uint8_t> bytes_of(const std::vector<uint64_t> &words)
{
    const uint8_t *p = reinterpret_cast<const uint8_t *>(words.data());
    // Takes the tree's own size, not the vector's, so the padding of the last word stays out of
    // the file.
    return std::vector<uint8_t>(p, p + fdt_totalsize(words.data()));
}

// The stub's own tables.
bool stub_table(const efi_guid &g)
{
    // Only these five count as the stub's. The checks for withdrawn tables and for leftover pool
    // records pass over whatever else the firmware has installed.
    for (const efi_guid *t : {&tovak_cpu_state_guid, &tovak_screen_info_guid, &TOVAK_EFI_TPM_LOG_GUID,
                              &TOVAK_EFI_RNG_SEED_GUID, &tovak_memreserve_guid})
        if (same_guid(g, *t))
            return true;
    return false;
}

std::string table_name(const std::string &key)
{
    // The key must be one that guid_key made, since its bytes are read back as a GUID.
    const efi_guid &g = *reinterpret_cast<const efi_guid *>(key.data());
    if (same_guid(g, tovak_cpu_state_guid))
        return "processor state";
    if (same_guid(g, tovak_screen_info_guid))
        return "screen information";
    if (same_guid(g, TOVAK_EFI_TPM_LOG_GUID))
        return "TPM log";
    if (same_guid(g, TOVAK_EFI_RNG_SEED_GUID))
        return "random seed";
    if (same_guid(g, tovak_memreserve_guid))
        return "memory reservations";
    return "firmware table";
}

// Matches only the address at which a pool block starts, not one inside it. The pointer lasts
// until the next sync, which replaces the map.
const flow_block *pool_at(const flow_recorder &rec, uint64_t addr)
{
    auto it = rec.live.find({false, addr});
    return it == rec.live.end() ? nullptr : &it->second;
}

// The live page block that holds [start, start + bytes).
const flow_block *pages_holding(const flow_recorder &rec, uint64_t start, uint64_t bytes)
{
    // The end may touch the block's end: 2 pages at 0x40000000 hold a range that stops at
    // 0x40002000, but not one a byte longer.
    for (const auto &[k, b] : rec.live)
        if (b.pages && b.address <= start && start + bytes <= b.address + (uint64_t)b.size * EFI_PAGE_SIZE)
            return &b;
    return nullptr;
}

std::string describe(const flow_recorder &rec, const flow_block &b)
{
    std::string s = (b.pages ? std::to_string(b.size) + " pages at " : std::to_string(b.size) +
                                                                          " bytes of pool at ") +
                    fake_hex(b.address);
    // A block from before the run has no maker, so its text ends after the address.
    const flow_call *m = rec.maker(b);
    if (m) {
        s += ", left by call " + std::to_string(b.made_by) + " (" + m->service + " from ";
        s += m->site.chain.empty() ? "stub_entry" : m->step();
        s += ")";
    }
    return s;
}

std::vector<uint8_t> prop(const void *fdt, int node, const char *name, bool *present)
{
    int len = 0;
    const uint8_t *p = static_cast<const uint8_t *>(fdt_getprop(fdt, node, name, &len));
    *present = p != nullptr;
    // A missing property and an empty one both give an empty vector; *present tells them apart.
    return p ? std::vector<uint8_t>(p, p + len) : std::vector<uint8_t>();
}

uint64_t be(const std::vector<uint8_t> &b)
{
    // Folds big-endian bytes of any length: 00 00 20 00 gives 0x2000. An absent property gives 0,
    // which callers rely on to make their comparisons fail.
    uint64_t v = 0;
    for (uint8_t x : b)
        v = v << 8 | x;
    return v;
}

// Checks shared by both outcomes: the published tables point at live
// records, the firmware's tree is as it was.
void check_tables(const rich_firmware &r, const flow_recorder &rec, bool gave_up, const flow_checks &c,
                  std::vector<std::string> &p)
{
    const fake_firmware &fw = *r.fw;
    // The stub's tables installed at the end of the run; compared with tables_ever below, they
    // show which ones were withdrawn on the way.
    std::set<std::string> now;
    for (const auto &t : fw.config_tables) {
        if (!stub_table(t.VendorGuid))
            continue;
        now.insert(guid_key(t.VendorGuid));
        const flow_block *b = pool_at(rec, (uintptr_t)t.VendorTable);
        if (!b)
            p.push_back("the " + table_name(guid_key(t.VendorGuid)) + " table points at freed memory");
    }
    for (const std::string &g : rec.tables_ever) {
        if (!stub_table(*reinterpret_cast<const efi_guid *>(g.data())) || now.count(g))
            continue;
        // The screen information may go in either outcome, the processor state only when the
        // caller says that its withdrawal was expected.
        bool may_go = same_guid(*reinterpret_cast<const efi_guid *>(g.data()), tovak_screen_info_guid) ||
                      (c.cpu_table_withdrawn &&
                       same_guid(*reinterpret_cast<const efi_guid *>(g.data()), tovak_cpu_state_guid));
        if (!may_go)
            p.push_back("the " + table_name(g) + " table was withdrawn");
    }
    if (gave_up && !c.exit_tried && now.count(guid_key(tovak_screen_info_guid)))
        p.push_back("the screen information table is still installed after the boot gave up");
    if (now.count(guid_key(tovak_screen_info_guid))) {
        const screen_info *si = static_cast<const screen_info *>(fw.config_table(tovak_screen_info_guid));
        if (si->video_type != 0x70)
            p.push_back("the screen information table is installed but does not describe a frame buffer");
    }
    if (!r.firmware_tree.empty()) {
        if (fw.config_table(dtb_table_guid) != r.firmware_tree.data())
            p.push_back("the firmware's device tree table is gone");
        // A whole-buffer comparison with the copy taken at set-up, so an edit made in place shows
        // even though the table still points at the same address.
        if (r.firmware_tree != r.firmware_tree_copy)
            p.push_back("the firmware's device tree was changed");
    }
}

}  // namespace

void rich_firmware::set_load_options(const std::u16string &text)
{
    // Assigning may move the buffer, so the pointer and size in loaded_image are set again below.
    // The size is in bytes and counts the NUL: u"ro" gives 3 units, 6 bytes.
    load_options.assign(text.begin(), text.end());
    if (!text.empty())
        load_options.push_back(0);
    loaded_image.LoadOptions = load_options.empty() ? nullptr : load_options.data();
    loaded_image.LoadOptionsSize = (uint32_t)load_options.size() * 2;
    command_line = fake_text(text);
}

void set_up_rich_firmware(fake_firmware &fw, rich_firmware &r, const rich_firmware_options &o)
{
    r.fw = &fw;

    // A small free block first, which cannot take the kernel, runtime code,
    // data and a device among the firmware's own memory, then the fake's
    // memory; descriptors of 48 bytes as EDK2 reports them.
    fw.desc_size = 48;
    // The free block at 1 MiB has 0x1f00 pages, which is 31 MiB, one short of the 32 MiB that the
    // kernel's reservation needs; that has to come from the arena.
    fw.memory_map = {
        fake_firmware::descriptor(EfiReservedMemoryType, 0x00000000, 0x10),
        fake_firmware::descriptor(EfiConventionalMemory, 0x00100000, 0x1f00),
        fake_firmware::descriptor(EfiRuntimeServicesCode, 0x02000000, 0x40, RT),
        fake_firmware::descriptor(EfiRuntimeServicesData, 0x02040000, 0x200, RT),
        fake_firmware::descriptor(EfiBootServicesData, 0x03000000, 0x100),
        fake_firmware::descriptor(EfiMemoryMappedIO, 0x09000000, 1, RT),
        fake_firmware::descriptor(EfiConventionalMemory, fw.arena_base(),
                                  fw.arena_size() / EFI_PAGE_SIZE),
    };

    // The image, loaded from the volume that holds the tree.
    efi_handle disk = fw.new_handle();
    // The volume sits on the same handle that loaded_image names as its DeviceHandle, which ties
    // the "dtb=" file to the device the image came from.
    r.volume = &fake_add_volume(disk);
    r.dtb_file = bytes_of(make_tree("dtb file", false));
    r.volume->add(u"board.dtb", r.dtb_file);
    r.loaded_image.Revision = 0x1000;
    r.loaded_image.SystemTable = &fw.st;
    r.loaded_image.DeviceHandle = disk;
    r.loaded_image.ImageCodeType = EfiLoaderCode;
    r.loaded_image.ImageDataType = EfiLoaderData;
    r.set_load_options(o.load_options);
    r.image = fw.new_handle();
    fw.install_protocol(r.image, EFI_LOADED_IMAGE_PROTOCOL_GUID, &r.loaded_image);

    if (o.graphics)
        r.gop = &fake_gop_add({fake_gop::rgb(800, 600), fake_gop::bgr(1024, 768)}, 0, true);
    r.rng = &fake_install_rng(fw);

    // A crypto-agile log of the Spec ID event and one measurement.
    const tcg_algorithms sha256 = {{0x000B, 32}};
    r.tpm_log = tcg_spec_id_entry(sha256);
    // The offset at which the second event will start: the log's last entry is reported by its
    // address, not by the end of the log.
    size_t last = r.tpm_log.size();
    std::vector<uint8_t> event = tcg_event2(13, sha256, 24);
    r.tpm_log.insert(r.tpm_log.end(), event.begin(), event.end());
    r.tcg2 = &fake_install_tcg2(fw);
    // The addresses are taken only after the insert above, which may have moved the vector's
    // storage.
    r.tcg2->logs[EFI_TCG2_EVENT_LOG_FORMAT_TCG_2] = {
        EFI_SUCCESS, (uintptr_t)r.tpm_log.data(), (uintptr_t)(r.tpm_log.data() + last)};

    // 6000 bytes fill one page and part of a second, so an end rounded up to whole pages would
    // differ from the true one and be caught by hand_off_problems.
    r.initrd = pattern(6000, 0x31);
    r.initrd_device = &fake_offer_initrd(fw, r.initrd);

    // A bridge that still lets its devices master the bus, and one device
    // behind it.
    r.bridge = &fake_pci_add(0, 1, 0, 0x0604, 0x0007);
    r.behind_bridge = &fake_pci_add(1, 0, 0, 0x0200, 0x0007);

    if (o.firmware_tree) {
        r.firmware_tree = make_tree("firmware", true);
        // Must be taken before the run, as the reference for check_tables.
        r.firmware_tree_copy = r.firmware_tree;
        fw.add_config_table(dtb_table_guid, r.firmware_tree.data());
    }
    r.properties = {0x00010000, sizeof(EFI_PROPERTIES_TABLE), 0};
    fw.add_config_table(EFI_PROPERTIES_TABLE_GUID, &r.properties);
    r.rt_properties = {1, sizeof(EFI_RT_PROPERTIES_TABLE), 0x3FFF};
    fw.add_config_table(EFI_RT_PROPERTIES_TABLE_GUID, &r.rt_properties);

    fw.set_variable(u"SecureBoot", EFI_GLOBAL_VARIABLE, volatile_variable, {1});
    fw.set_variable(u"SetupMode", EFI_GLOBAL_VARIABLE, volatile_variable, {0});
    fw.set_variable(u"MokSBStateRT", mok_variable_guid, volatile_variable, {1});
}

bool flow_call::made_through(const std::string &function) const
{
    // Looks at each level of the call chain, whereas step() gives only the outermost function.
    for (const std::string &f : site.chain)
        if (f == function)
            return true;
    return false;
}

flow_recorder::flow_recorder(fake_firmware &f) : fw(f)
{
    // Whatever is allocated now gets maker 0, so the checks do not blame the run for it.
    sync(0);
    fw.on_call = [this](const std::string &name) {
        // The ledgers are read before the new call is added, so a change seen here is put down to
        // the call recorded before it.
        sync((unsigned)calls.size());
        calls.push_back({name, stub_call_site_now(), fw.console.size(), {}});
        // Only the first match fails, because failed_at is then no longer 0. It holds this
        // record's own index, while fail_call is given the length of the fake's call log.
        if (fails_when && !failed_at && fails_when(calls.back())) {
            failed_at = (unsigned)calls.size();
            fw.fail_call((unsigned)fw.calls.size(), fail_status);
        }
    };
}

void flow_recorder::finish()
{
    // No further call follows the last one to trigger a sync, so its changes would otherwise be
    // missing from the record.
    sync((unsigned)calls.size());
}

// What changed in the ledgers since the last look is the work of call `by`.
void flow_recorder::sync(unsigned by)
{
    // Each block is first entered as the work of `by`; the loop below gives the unchanged ones
    // their earlier maker back.
    std::map<std::pair<bool, uint64_t>, flow_block> now;
    for (const auto &[a, b] : fw.pool)
        now[{false, a}] = {false, a, b.size, b.type, by};
    for (const auto &[a, b] : fw.pages)
        now[{true, a}] = {true, a, b.pages, b.type, by};
    for (const auto &[k, b] : live) {
        auto it = now.find(k);
        // A block that kept its address but not its size or type counts as new. If call 3 left 4
        // pages and call 7 frees the last 2, the remaining 2 belong to call 7, and 3 goes into
        // that call's `ended`.
        if (it != now.end() && it->second.size == b.size && it->second.type == b.type)
            it->second.made_by = b.made_by;
        else if (by)
            calls[by - 1].ended.push_back(b.made_by);
    }
    live = std::move(now);
    // This set only grows, which lets check_tables notice a table that was installed and later
    // withdrawn.
    for (const auto &t : fw.config_tables)
        tables_ever.insert(guid_key(t.VendorGuid));
}

const flow_call *flow_recorder::maker(const flow_block &b) const
{
    // Call numbers start at 1, hence the - 1. The pointer goes stale when another call is
    // recorded, as the vector may move.
    return b.made_by ? &calls[b.made_by - 1] : nullptr;
}

unsigned flow_recorder::first(const std::string &service) const
{
    for (size_t i = 0; i < calls.size(); i++)
        if (calls[i].service == service)
            return (unsigned)i + 1;
    return 0;
}

bool run_stub(rich_firmware &r, flow_recorder &rec, efi_status *status)
{
    bool entered = boots_into_decompressor(r.image, &r.fw->st, status);
    // Has to come before the checks, which read rec.live.
    rec.finish();
    return entered;
}

std::vector<std::string> hand_off_problems(const rich_firmware &r, const flow_recorder &rec,
                                           const flow_checks &c)
{
    // Most findings are collected so that one run shows them together. The early returns stand
    // where the later checks would have nothing valid to read, such as a tree that is not in live
    // memory.
    std::vector<std::string> p;
    const fake_firmware &fw = *r.fw;
    const decompressor_call &d = decompressor_entry;
    if (!d.entered)
        return {"the boot did not reach the loader's door"};
    if (fw.exit_state != fake_exit_state::exited)
        p.push_back("boot services were not left");

    // The kernel's reservation and destination.
    uint64_t reserve = (uint64_t)d.dest - (dest_offset - reserve_offset);
    // Stays null when either check below fails; the kernel's pages are then not in `kept` and can
    // also turn up as left allocated.
    const flow_block *reservation = nullptr;
    if (d.dest % 0x200000 != dest_offset)
        p.push_back("the destination " + fake_hex(d.dest) + " is not 0x8000 past a 2 MiB boundary");
    else if (!(reservation = pages_holding(rec, reserve, reserve_bytes)))
        p.push_back("the destination " + fake_hex(d.dest) + " is not inside a live 32 MiB reservation");

    // The tree: its own 2 MiB, sound, packed, its size handed on.
    auto tree_block = rec.live.find({true, d.fdt});
    // The address must be the block's very start and the size exactly 512 pages. Only after this
    // is the memory at d.fdt read.
    if (tree_block == rec.live.end() || tree_block->second.size != tree_pages) {
        p.push_back("the tree at " + fake_hex(d.fdt) + " is not a live block of 2 MiB");
        return p;
    }
    const void *fdt = reinterpret_cast<const void *>((uintptr_t)d.fdt);
    if (fdt_check_header(fdt) != 0) {
        p.push_back("the tree handed on has no sound header");
        return p;
    }
    if (d.fdt_size != fdt_totalsize(fdt))
        p.push_back("the size handed on, " + std::to_string(d.fdt_size) + ", is not the tree's " +
                    std::to_string(fdt_totalsize(fdt)));
    // In a packed tree the strings block comes last and ends at the total size; a gap means that
    // spare room was left in.
    if (fdt_totalsize(fdt) != fdt_off_dt_strings(fdt) + fdt_size_dt_strings(fdt))
        p.push_back("the tree handed on is not packed");
    if (fdt_num_mem_rsv(fdt) != 0)
        p.push_back("the tree handed on keeps memory reservations");
    int chosen = fdt_path_offset(fdt, "/chosen");
    if (chosen < 0) {
        p.push_back("the tree handed on has no /chosen");
        return p;
    }

    bool has;
    // An absent property reads as 0 and so cannot equal the system table's address.
    if (be(prop(fdt, chosen, "tovak,uefi-system-table", &has)) != (uintptr_t)&fw.st)
        p.push_back("/chosen does not name the system table");
    std::vector<uint8_t> args = prop(fdt, chosen, "bootargs", &has);
    // The property includes its closing NUL. With an empty command line it must be absent
    // altogether.
    if (r.command_line.empty() ? has : std::string(args.begin(), args.end()) != r.command_line + '\0')
        p.push_back("/chosen's bootargs are not the command line");

    // These four are not checked for presence: a missing start reads as address 0 and a missing
    // descriptor size as 0, and the checks below report both.
    uint64_t map = be(prop(fdt, chosen, "tovak,uefi-mmap-start", &has));
    uint64_t map_size = be(prop(fdt, chosen, "tovak,uefi-mmap-size", &has));
    uint64_t desc_size = be(prop(fdt, chosen, "tovak,uefi-mmap-desc-size", &has));
    uint64_t desc_ver = be(prop(fdt, chosen, "tovak,uefi-mmap-desc-ver", &has));
    const flow_block *map_block = pool_at(rec, map);
    if (!map_block)
        p.push_back("/chosen's memory map at " + fake_hex(map) + " is not a live pool block");
    else if (map_size > map_block->size)
        p.push_back("/chosen's memory map size is larger than its buffer");
    if (desc_size < sizeof(EFI_MEMORY_DESCRIPTOR))
        p.push_back("/chosen's descriptor size is below 40");
    // The size must be a whole number of descriptors: with 48-byte descriptors, 480 passes and 500
    // does not.
    if (c.strict && (desc_size != fw.desc_size || desc_ver != fw.desc_version ||
                     map_size % fw.desc_size != 0))
        p.push_back("/chosen's memory map does not have the firmware's shape");

    // The initrd: both ends or none, inside its pages, the offered bytes.
    bool has_start, has_end;
    uint64_t start = be(prop(fdt, chosen, "tovak,initrd-start", &has_start));
    uint64_t end = be(prop(fdt, chosen, "tovak,initrd-end", &has_end));
    const flow_block *initrd_block = nullptr;
    if (has_start != has_end) {
        p.push_back("/chosen has only one end of the initrd");
    } else if (has_start) {
        // The 1 keeps the unsigned difference from wrapping when the end is not past the start.
        // The order of the tests below matters: memcmp runs only once the range is known to be
        // live and no longer than the offered data.
        initrd_block = pages_holding(rec, start, end > start ? end - start : 1);
        if (end <= start || end - start > r.initrd.size() || !initrd_block ||
            std::memcmp(reinterpret_cast<const void *>((uintptr_t)start), r.initrd.data(), end - start))
            p.push_back("/chosen's initrd is not the offered one in live pages");
    }

    // The source: the console says which, the tree shows it.
    std::string console = console_from(fw, 0);
    // The model property marks the source: "dtb file" for the one from the volume, "firmware" for
    // the configuration table's, and none in a generated tree.
    std::vector<uint8_t> model = prop(fdt, 0, "model", &has);
    // The - 1 drops the string's closing NUL.
    std::string source = has ? std::string(model.begin(), model.end() - 1) : "";
    bool from_file = console.find("Using DTB from command line") != std::string::npos;
    bool from_table = console.find("Using DTB from configuration table") != std::string::npos;
    bool generated = console.find("Generating empty DTB") != std::string::npos;
    // (A failed console call may have lost the line.)
    if (from_file + from_table + generated > 1 || (from_file && source != "dtb file") ||
        (from_table && source != "firmware") || (generated && has))
        p.push_back("the tree handed on (model \"" + source + "\") is not the one the console names");

    // The processor-state table has its after-exit half.
    const cpu_state_record *cpu = static_cast<const cpu_state_record *>(cpu_entry_state);
    if (!cpu || fw.config_table(tovak_cpu_state_guid) != cpu)
        p.push_back("the processor-state table is not installed");
    else if (cpu->cpsr_after_exit != fake_cpu.cpsr)
        p.push_back("the processor state after the exit was not recorded");

    check_tables(r, rec, false, c, p);

    // Everything still allocated is the kernel's, or a refused free.
    std::set<const flow_block *> kept = {reservation, &tree_block->second, map_block, initrd_block};
    // Each flag lets one block of its kind stay; a second one is reported as left allocated.
    bool command_line = false, runtime_map = false, dtb_file = false;
    for (const auto &[k, b] : rec.live) {
        const flow_call *m = rec.maker(b);
        if (!m || kept.count(&b) || c.may_stay.count(b.made_by))
            continue;
        if (!b.pages) {
            bool table = false;
            // A pool block that one of the stub's installed tables points at is kept as that
            // table's record.
            for (const auto &t : fw.config_tables)
                table |= stub_table(t.VendorGuid) && (uintptr_t)t.VendorTable == b.address;
            if (table)
                continue;
            if (m->step() == "load_options_to_cmdline" && !command_line) {
                command_line = true;
                // One byte more than the text, for the NUL. Testing the size first keeps memcmp
                // within both buffers.
                if (b.size != r.command_line.size() + 1 ||
                    std::memcmp(reinterpret_cast<const void *>((uintptr_t)b.address),
                                r.command_line.c_str(), b.size))
                    p.push_back("the command line kept is not the load options'");
                continue;
            }
            // The map named in /chosen was already passed over through `kept`, so this is a
            // further buffer from fetch_memory_map. The chain's length is tested before its second
            // entry is read.
            if (m->step() == "prepare_fdt_and_exit" && m->site.chain.size() >= 2 &&
                m->site.chain[1] == "fetch_memory_map" && !runtime_map) {
                runtime_map = true;
                continue;
            }
        } else if (m->step() == "load_option_files" && !dtb_file) {
            dtb_file = true;
            continue;
        }
        p.push_back("left allocated: " + describe(rec, b));
    }
    return p;
}

std::vector<std::string> give_up_problems(const rich_firmware &r, const flow_recorder &rec,
                                          const flow_checks &c)
{
    std::vector<std::string> p;
    const fake_firmware &fw = *r.fw;
    if (decompressor_entry.entered)
        return {"the boot reached the loader's door"};
    check_tables(r, rec, true, c, p);
    for (const auto &[k, b] : rec.live) {
        // Blocks from before the run and those whose free was refused are passed over. Unlike
        // after a hand-off, no command line, map or tree may stay.
        if (!b.made_by || c.may_stay.count(b.made_by))
            continue;
        bool table = false;
        // Only pool can hold a table's record, so a page block left by the run is reported even if
        // a table points at it.
        for (const auto &t : fw.config_tables)
            table |= !b.pages && stub_table(t.VendorGuid) && (uintptr_t)t.VendorTable == b.address;
        if (!table)
            p.push_back("left allocated: " + describe(rec, b));
    }
    return p;
}

std::string console_from(const fake_firmware &fw, size_t from)
{
    // substr throws when `from` lies past the end, so that case gives an empty text instead.
    return fake_text(from < fw.console.size() ? fw.console.substr(from) : std::u16string());
}
