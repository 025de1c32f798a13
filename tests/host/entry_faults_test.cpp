// The whole boot against a firmware that offers everything, with each of
// its calls in turn made to fail, and then made to answer wrongly.  Where
// a call belongs is read from the stack at the call (support/call_sites.h):
// the function stub_entry called to make it.  A failure in an essential step
// must end the boot with that step's message and status, giving back
// everything but the published tables; any other failure must still reach
// the loader's door with a sound hand-off and nothing left allocated that
// the kernel does not keep.

#include <string>
#include <vector>

#include "efi_stub/efi/file.h"
#include "support/fake_internal.h"
#include "support/firmware_fixture.h"
#include "support/rich_firmware.h"

namespace {

// What stub_entry makes of a step that fails, by the function it calls
// for the step ("" with a service: the calls it makes itself).
struct step_rule {
    const char *step;
    const char *service;
    bool essential;
    const char *message;   // the entry's own error line; nullptr: only the step's lines
    efi_status status;     // returned; 0: the status the firmware gave
};

const step_rule step_rules[] = {
    {"check_cpu_support", nullptr, true, nullptr, 0},
    {"", "HandleProtocol", true, "Failed to get loaded image protocol", 0},
    {"load_options_to_cmdline", nullptr, true, "getting command line via LOADED_IMAGE_PROTOCOL",
     EFI_OUT_OF_RESOURCES},
    {"parse_cmdline_options", nullptr, true, "Failed to parse options", 0},
    {"", "LocateHandle", false, nullptr, 0},
    {"create_screen_info_table", nullptr, false, nullptr, 0},
    {"setup_graphics_output", nullptr, false, nullptr, 0},
    {"place_kernel_image", nullptr, true, "Failed to relocate kernel", 0},
    {"install_tpm_event_log", nullptr, false, nullptr, 0},
    {"read_secure_boot_state", nullptr, false, nullptr, 0},
    {"load_option_files", nullptr, true, "Failed to load device tree!", 0},
    {"fetch_initrd", nullptr, false, nullptr, 0},
    {"install_random_seed", nullptr, false, nullptr, 0},
    {"", "AllocatePool", false, nullptr, 0},                // the memory-reservation table
    {"", "InstallConfigurationTable", false, nullptr, 0},
    {"prepare_fdt_and_exit", nullptr, true, "Failed to update FDT and exit boot services",
     EFI_LOAD_ERROR},
};

// Failures that a step gets over itself, or answers with a status of its
// own (nullptr and 0 match anything).
struct inner_rule {
    const char *step;
    const char *via;       // what the step called for the call
    const char *through;   // a function anywhere on the way
    const char *service;
    efi_status when;
    bool step_fails;
    efi_status status;     // the step's status then; 0: the firmware's
};

const inner_rule inner_rules[] = {
    // Nobody acts on what a release or the console answers.
    {nullptr, nullptr, nullptr, "FreePool", 0, false, 0},
    {nullptr, nullptr, nullptr, "FreePages", 0, false, 0},
    {nullptr, nullptr, nullptr, "Close", 0, false, 0},
    {nullptr, nullptr, nullptr, "OutputString", 0, false, 0},
    // The PCI bus-master shutdown is optional, and so is the virtual map.
    {"prepare_fdt_and_exit", nullptr, "quiesce_pci_bridges", nullptr, 0, false, 0},
    {"prepare_fdt_and_exit", nullptr, nullptr, "SetVirtualAddressMap", 0, false, 0},
    // A stale map key: the map is read again and the exit tried once more.
    {"prepare_fdt_and_exit", nullptr, nullptr, "ExitBootServices", EFI_INVALID_PARAMETER, false, 0},
    // The first fit goes on to the next region, and no other has room.
    {"place_kernel_image", nullptr, "alloc_first_fit_above", "AllocatePages", 0, true, EFI_NOT_FOUND},
    // The tree step passes on the status of its first map read.
    {"prepare_fdt_and_exit", "fetch_memory_map", nullptr, nullptr, 0, true, 0},
};

bool matches(const char *want, const std::string &have)
{
    return !want || have == want;
}

struct outcome {
    bool known = false;
    bool fatal = false;
    const char *message = nullptr;
    efi_status status = 0;
};

outcome expected(const flow_call &c, efi_status injected)
{
    const std::string step = c.step();
    const std::string via = c.site.chain.size() > 1 ? c.site.chain[1] : "";
    const inner_rule *inner = nullptr;
    for (const inner_rule &i : inner_rules)
        if (matches(i.step, step) && matches(i.via, via) &&
            (!i.through || c.made_through(i.through)) && matches(i.service, c.service) &&
            (!i.when || i.when == injected)) {
            inner = &i;
            break;
        }
    const step_rule *rule = nullptr;
    for (const step_rule &s : step_rules)
        if (step == s.step && (step != "" || c.service == s.service))
            rule = &s;

    outcome o;
    if (inner && !inner->step_fails) {
        o.known = true;
        return o;
    }
    if (!rule)
        return o;
    o.known = true;
    o.fatal = rule->essential;
    o.message = rule->message;
    o.status = inner ? (inner->status ? inner->status : injected)
                     : (rule->status ? rule->status : injected);
    return o;
}

std::string where(const flow_call &c)
{
    std::string s = c.service + " from ";
    if (c.site.chain.empty())
        return s + "stub_entry";
    for (size_t i = 0; i < c.site.chain.size(); i++)
        s += (i ? " > " : "") + c.site.chain[i];
    return s;
}

std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> lines;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find("\r\n", at);
        end = end == std::string::npos ? text.size() : end + 2;
        lines.push_back(text.substr(at, end - at));
        at = end;
    }
    return lines;
}

// A clean run of the rich boot, the reference of the sweeps.
struct reference {
    std::vector<flow_call> calls;
    std::u16string console;
    unsigned exit_at = 0;
};

class entry_faults : public firmware_test {
protected:
    reference clean;

    void SetUp() override
    {
        firmware_test::SetUp();
        rich_firmware r;
        set_up_rich_firmware(*fw, r);
        flow_recorder rec(*fw);
        efi_status status = 0;
        ASSERT_TRUE(run_stub(r, rec, &status)) << std::hex << status;
        for (const std::string &p : hand_off_problems(r, rec, {}))
            ADD_FAILURE() << "clean run: " << p;
        for (const flow_call &c : rec.calls)
            ASSERT_TRUE(c.site.in_entry) << "call without stub_entry on its stack: " << c.service
                                         << " (is the test program linked with -rdynamic?)";
        clean = {rec.calls, fw->console, rec.first("ExitBootServices")};
        ASSERT_NE(clean.exit_at, 0u);
    }

    // The calls of a run are the clean run's up to call n.
    void expect_same_calls(const flow_recorder &rec, unsigned n, const std::string &label)
    {
        for (unsigned i = 0; i < n && i < rec.calls.size(); i++)
            if (rec.calls[i].service != clean.calls[i].service) {
                ADD_FAILURE() << label << ": call " << i + 1 << " is " << rec.calls[i].service
                              << ", in the clean run " << clean.calls[i].service;
                return;
            }
    }
};

TEST_F(entry_faults, EachFirmwareCallFailingInTurn)
{
    for (efi_status injected :
         {EFI_DEVICE_ERROR, EFI_INVALID_PARAMETER, EFI_NOT_FOUND, EFI_BUFFER_TOO_SMALL}) {
        for (unsigned n = 1; n <= clean.calls.size(); n++) {
            const flow_call &c = clean.calls[n - 1];
            std::string label = "call " + std::to_string(n) + " (" + where(c) + ") failing with " +
                                fake_hex(injected);
            outcome o = expected(c, injected);
            if (!o.known) {
                ADD_FAILURE() << label << ": no rule says what this failure must lead to";
                continue;
            }

            fake_firmware &f = start_case(label);
            rich_firmware r;
            set_up_rich_firmware(f, r);
            flow_recorder rec(f);
            f.fail_call(n, injected);
            efi_status status = 0;
            bool entered = run_stub(r, rec, &status);
            expect_same_calls(rec, n, label);

            flow_checks checks;
            checks.may_stay.insert(c.ended.begin(), c.ended.end());
            if (!o.fatal) {
                EXPECT_TRUE(entered) << label << ": ended with " << std::hex << status;
                for (const std::string &p : hand_off_problems(r, rec, checks))
                    ADD_FAILURE() << label << ": " << p;
                continue;
            }

            EXPECT_FALSE(entered) << label;
            EXPECT_EQ(status, o.status) << label;
            checks.cpu_table_withdrawn = c.step() == "check_cpu_support";
            checks.exit_tried = n >= clean.exit_at;
            for (const std::string &p : give_up_problems(r, rec, checks))
                ADD_FAILURE() << label << ": " << p;

            // What was printed before the failure, then only error lines,
            // the entry's own last; nothing at all once the exit was tried.
            EXPECT_EQ(f.console.substr(0, c.console_before), clean.console.substr(0, c.console_before))
                << label;
            std::vector<std::string> after = lines_of(console_from(f, c.console_before));
            if (n >= clean.exit_at) {
                EXPECT_TRUE(after.empty()) << label << ": printed after the exit was tried";
                continue;
            }
            for (const std::string &line : after)
                EXPECT_EQ(line.rfind("EFI stub: ERROR: ", 0), 0u) << label << ": " << line;
            if (o.message) {
                std::string last = std::string("EFI stub: ERROR: ") + o.message + "\r\n";
                EXPECT_EQ(after.empty() ? "" : after.back(), last) << label;
            } else {
                EXPECT_FALSE(after.empty()) << label << ": the step's own report is missing";
            }
        }
    }
}

// Wrong answers: after the planned call the fake's outputs are changed.
enum class wrong { zero, half, doubled, null };

const char *name_of(wrong w)
{
    switch (w) {
    case wrong::zero: return "0";
    case wrong::half: return "half";
    case wrong::doubled: return "twice";
    case wrong::null: return "NULL";
    }
    return "?";
}

struct wrong_answer {
    unsigned call = 0;
    int output = -1;
    wrong value = wrong::zero;
};
wrong_answer planned;

bool due(int output)
{
    return fake_fw().calls.size() == planned.call && planned.output == output;
}

void falsify(efi_handle *v)
{
    if (v)
        *v = nullptr;
}

template <typename T>
void falsify(T *v)
{
    if (!v)
        return;
    switch (planned.value) {
    case wrong::zero:
    case wrong::null: *v = 0; break;
    case wrong::half: *v = *v / 2; break;
    case wrong::doubled: *v = *v * 2; break;
    }
}

// The services as the fake answers them, and the wrong answerers in front.
struct {
    decltype(EFI_BOOT_SERVICES::GetMemoryMap) get_memory_map;
    decltype(EFI_BOOT_SERVICES::LocateHandle) locate_handle;
    decltype(EFI_BOOT_SERVICES::LocateDevicePath) locate_device_path;
    decltype(EFI_RUNTIME_SERVICES::GetVariable) get_variable;
    decltype(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL::OpenVolume) open_volume;
    decltype(EFI_FILE_PROTOCOL::Open) open;
    decltype(EFI_FILE_PROTOCOL::GetInfo) get_info;
    decltype(EFI_FILE_PROTOCOL::Read) read;
    decltype(EFI_LOAD_FILE2_PROTOCOL::LoadFile) load_file;
    decltype(EFI_GRAPHICS_OUTPUT_PROTOCOL::QueryMode) query_mode;
    decltype(EFI_TCG2_PROTOCOL::GetEventLog) get_event_log;
} real;

efi_status wrong_get_memory_map(efi_uintn *map_size, EFI_MEMORY_DESCRIPTOR *map, efi_uintn *key,
                                efi_uintn *desc_size, uint32_t *desc_ver)
{
    efi_status s = real.get_memory_map(map_size, map, key, desc_size, desc_ver);
    if (due(0))
        falsify(map_size);
    if (due(1))
        falsify(desc_size);
    if (due(2))
        falsify(key);
    if (due(3))
        falsify(desc_ver);
    return s;
}

// A larger size only in answer to a size query: a success reports what
// was written into the caller's buffer.
efi_status wrong_locate_handle(efi_locate_search_type type, const efi_guid *protocol, void *key,
                               efi_uintn *size, efi_handle *buffer)
{
    efi_status s = real.locate_handle(type, protocol, key, size, buffer);
    if (due(0) && (planned.value != wrong::doubled || s == EFI_BUFFER_TOO_SMALL))
        falsify(size);
    return s;
}

efi_status wrong_locate_device_path(const efi_guid *protocol, EFI_DEVICE_PATH_PROTOCOL **path,
                                    efi_handle *device)
{
    efi_status s = real.locate_device_path(protocol, path, device);
    if (due(0))
        falsify(device);
    return s;
}

efi_status wrong_get_variable(const efi_char16 *name, const efi_guid *vendor, uint32_t *attributes,
                              efi_uintn *size, void *data)
{
    efi_status s = real.get_variable(name, vendor, attributes, size, data);
    if (due(0))
        falsify(size);
    if (due(1))
        falsify(attributes);
    return s;
}

efi_status wrong_get_info(EFI_FILE_PROTOCOL *self, const efi_guid *type, efi_uintn *size,
                          void *buffer)
{
    efi_status s = real.get_info(self, type, size, buffer);
    if (due(0))
        falsify(size);
    if (due(1) && s == EFI_SUCCESS)
        falsify(&static_cast<EFI_FILE_INFO *>(buffer)->FileSize);
    return s;
}

efi_status wrong_read(EFI_FILE_PROTOCOL *self, efi_uintn *size, void *buffer)
{
    efi_status s = real.read(self, size, buffer);
    if (due(0))
        falsify(size);
    return s;
}

efi_status wrong_open(EFI_FILE_PROTOCOL *self, EFI_FILE_PROTOCOL **file, const efi_char16 *name,
                      uint64_t mode, uint64_t attributes)
{
    efi_status s = real.open(self, file, name, mode, attributes);
    if (s == EFI_SUCCESS) {
        real.get_info = (*file)->GetInfo;
        real.read = (*file)->Read;
        (*file)->GetInfo = wrong_get_info;
        (*file)->Read = wrong_read;
    }
    return s;
}

efi_status wrong_open_volume(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *self, EFI_FILE_PROTOCOL **root)
{
    efi_status s = real.open_volume(self, root);
    if (s == EFI_SUCCESS) {
        real.open = (*root)->Open;
        (*root)->Open = wrong_open;
    }
    return s;
}

efi_status wrong_load_file(EFI_LOAD_FILE2_PROTOCOL *self, EFI_DEVICE_PATH_PROTOCOL *path,
                           bool boot_policy, efi_uintn *size, void *buffer)
{
    efi_status s = real.load_file(self, path, boot_policy, size, buffer);
    if (due(0))
        falsify(size);
    return s;
}

efi_status wrong_query_mode(EFI_GRAPHICS_OUTPUT_PROTOCOL *self, uint32_t mode, efi_uintn *size,
                            EFI_GRAPHICS_OUTPUT_MODE_INFORMATION **info)
{
    efi_status s = real.query_mode(self, mode, size, info);
    if (due(0))
        falsify(size);
    return s;
}

efi_status wrong_get_event_log(EFI_TCG2_PROTOCOL *self, uint32_t format,
                               efi_physical_address *location, efi_physical_address *last,
                               uint8_t *truncated)
{
    efi_status s = real.get_event_log(self, format, location, last, truncated);
    if (due(0))
        falsify(location);
    if (due(1))
        falsify(last);
    return s;
}

void answer_wrongly(rich_firmware &r)
{
    fake_firmware &fw = *r.fw;
    real.get_memory_map = fw.bs.GetMemoryMap;
    real.locate_handle = fw.bs.LocateHandle;
    real.locate_device_path = fw.bs.LocateDevicePath;
    real.get_variable = fw.rs.GetVariable;
    real.open_volume = r.volume->fs.OpenVolume;
    real.load_file = r.initrd_device->protocol.LoadFile;
    real.query_mode = r.gop->protocol.QueryMode;
    real.get_event_log = r.tcg2->protocol.GetEventLog;
    fw.bs.GetMemoryMap = wrong_get_memory_map;
    fw.bs.LocateHandle = wrong_locate_handle;
    fw.bs.LocateDevicePath = wrong_locate_device_path;
    fw.rs.GetVariable = wrong_get_variable;
    r.volume->fs.OpenVolume = wrong_open_volume;
    r.initrd_device->protocol.LoadFile = wrong_load_file;
    r.gop->protocol.QueryMode = wrong_query_mode;
    r.tcg2->protocol.GetEventLog = wrong_get_event_log;
}

// The outputs the firmware writes, and wrong values it might plausibly
// give for them.  Interfaces are not among them: UEFI gives a NULL one
// only for protocols that are markers, which the stub never calls.
struct wrong_output {
    const char *service;
    int output;
    const char *name;
    std::vector<wrong> values;
};

const wrong_output wrong_outputs[] = {
    {"GetMemoryMap", 0, "MapSize", {wrong::zero, wrong::half, wrong::doubled}},
    {"GetMemoryMap", 1, "DescriptorSize", {wrong::zero, wrong::half, wrong::doubled}},
    {"GetMemoryMap", 2, "MapKey", {wrong::zero, wrong::doubled}},
    {"GetMemoryMap", 3, "DescriptorVersion", {wrong::zero}},
    {"LocateHandle", 0, "BufferSize", {wrong::zero, wrong::half, wrong::doubled}},
    {"LocateDevicePath", 0, "Device", {wrong::null}},
    {"GetVariable", 0, "DataSize", {wrong::zero, wrong::doubled}},
    {"GetVariable", 1, "Attributes", {wrong::zero}},
    {"GetInfo", 0, "BufferSize", {wrong::zero, wrong::half}},
    {"GetInfo", 1, "FileSize", {wrong::zero, wrong::half, wrong::doubled}},
    {"Read", 0, "BufferSize", {wrong::zero, wrong::half, wrong::doubled}},
    {"LoadFile", 0, "BufferSize", {wrong::zero, wrong::half, wrong::doubled}},
    {"QueryMode", 0, "SizeOfInfo", {wrong::zero, wrong::half}},
    {"GetEventLog", 0, "EventLogLocation", {wrong::null}},
    {"GetEventLog", 1, "EventLogLastEntry", {wrong::null}},
};

TEST_F(entry_faults, EachOutputAnsweredWrongly)
{
    unsigned cases = 0;
    for (unsigned n = 1; n <= clean.calls.size(); n++) {
        const flow_call &c = clean.calls[n - 1];
        for (const wrong_output &out : wrong_outputs) {
            if (c.service != out.service)
                continue;
            for (wrong value : out.values) {
                std::string label = "call " + std::to_string(n) + " (" + where(c) + ") giving " +
                                    name_of(value) + " for " + out.name;
                fake_firmware &f = start_case(label);
                rich_firmware r;
                set_up_rich_firmware(f, r);
                answer_wrongly(r);
                planned = {n, out.output, value};
                flow_recorder rec(f);
                efi_status status = 0;
                bool entered = run_stub(r, rec, &status);
                planned = {};
                cases++;

                flow_checks checks;
                checks.strict = false;
                if (entered) {
                    for (const std::string &p : hand_off_problems(r, rec, checks))
                        ADD_FAILURE() << label << ": " << p;
                    continue;
                }
                EXPECT_TRUE(status & 0x80000000) << label << ": returned " << std::hex << status;
                for (const std::string &p : give_up_problems(r, rec, checks))
                    ADD_FAILURE() << label << ": " << p;
            }
        }
    }
    EXPECT_GT(cases, 0u);
}

}  // namespace
