// Graphics mode selection and the screen-information table, against the
// fake firmware's graphics outputs: which output and which mode are chosen,
// what the record says about them (read byte by byte at the kernel's
// offsets), the mode list and its wait, and that nothing allocated on the
// way outlives the call.

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "efi_stub/graphics.h"
#include "efi_stub/state.h"
#include "support/fake_gop.h"
#include "support/firmware_fixture.h"

namespace {

using graphics = firmware_test;

// One guid serves both the probing LocateHandle calls and setup_graphics_output, so the size
// probed is for the same handle list that the setup then fetches.
const efi_guid *gop_guid = &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID;

// A record's little-endian field at a byte offset, as the kernel reads it.
uint32_t field(const screen_info &si, unsigned offset, unsigned width)
{
    // The record is read as raw bytes and not through its members, so a member that moves within
    // the struct fails the checks even though code using its name would still agree with itself.
    const uint8_t *b = reinterpret_cast<const uint8_t *>(&si);
    uint32_t v = 0;
    // Lowest byte first: bytes 00 04 at offset 0x12 give 0x00 | 0x04 << 8 = 1024. A width above 4
    // would shift a 32-bit value by 32 or more, which is undefined, so callers pass 1, 2 or 4.
    for (unsigned i = 0; i < width; i++)
        v |= (uint32_t)b[offset + i] << (8 * i);
    return v;
}

// True for the gaps between the fields that TheRecordDescribesTheMode checks. Those fields cover
// 0x0F, 0x12 to 0x1F, 0x24 to 0x2D, 0x32 to 0x33 and 0x36 to 0x3D; the ranges here are half open
// and have to stay the exact complement. A field that is added to the record needs its bytes taken
// out of this list.
bool is_reserved_byte(unsigned offset)
{
    return offset < 0x0F || (offset >= 0x10 && offset < 0x12) || (offset >= 0x20 && offset < 0x24) ||
           (offset >= 0x2E && offset < 0x32) || (offset >= 0x34 && offset < 0x36) || offset >= 0x3E;
}

// Every byte that no field names still holds value.
void expect_reserved(const screen_info &si, uint8_t value, const std::string &label)
{
    const uint8_t *b = reinterpret_cast<const uint8_t *>(&si);
    // The loop runs to sizeof, so the tail from 0x3E on is covered too, and a failure names the
    // offset of the byte that changed.
    for (unsigned off = 0; off < sizeof si; off++) {
        if (is_reserved_byte(off)) {
            EXPECT_EQ(b[off], value) << label << ": reserved byte " << off;
        }
    }
}

// A record filled with 0xEE, a value that neither a zeroing nor a normal fill leaves behind. A
// width that still reads 0xEEEE shows that the setup never wrote the record, and a reserved byte
// that is no longer 0xEE shows that it wrote too much.
screen_info marked_record()
{
    screen_info si;
    std::memset(&si, 0xEE, sizeof si);
    return si;
}

// The handle list's byte count as the entry learns it: LocateHandle with
// no buffer.
efi_uintn probed_size(fake_firmware &f)
{
    // A size of 0 with no buffer makes the firmware answer EFI_BUFFER_TOO_SMALL and store the
    // bytes needed. With no output at all the status would differ and the expectation fail, so add
    // the outputs first. The probe also counts as a LocateHandle call, which matters to tests that
    // make a later call fail.
    efi_uintn size = 0;
    EXPECT_EQ(f.bs.LocateHandle(ByProtocol, gop_guid, nullptr, &size, nullptr), EFI_BUFFER_TOO_SMALL);
    return size;
}

// The graphics step in the entry's calling order.
screen_info *graphics_step(fake_firmware &f)
{
    // The probe comes before the table is made, so firmware without graphics outputs costs a
    // single LocateHandle call and allocates nothing.
    efi_uintn size = 0;
    if (f.bs.LocateHandle(ByProtocol, gop_guid, nullptr, &size, nullptr) != EFI_BUFFER_TOO_SMALL)
        return nullptr;
    screen_info *si = create_screen_info_table();
    // When the setup fails, the table is already installed and has to be withdrawn and freed here.
    // A non-null result is therefore a filled record that is still installed; it stays in the
    // pool, and the tests look it up there.
    if (si && setup_graphics_output(si, gop_guid, size) != EFI_SUCCESS) {
        drop_screen_info_table(si);
        si = nullptr;
    }
    return si;
}

// Turns what the fake recorded as misuse into test failures tagged with the row. Tests that loop
// over rows start a new fake for each one, so this has to run at the end of a row, while f still
// holds that row's faults.
void report_row_faults(const fake_firmware &f, const std::string &label)
{
    for (const auto &fault : f.faults)
        ADD_FAILURE() << label << ": " << fault;
}

// Modes told apart by their frame buffers: mode i at 0x80000000 + i MiB.
std::vector<fake_gop_mode> numbered(std::vector<fake_gop_mode> modes)
{
    // Mode 3, for example, gets 0x80300000. The list is taken by value, so the row's own modes
    // keep their original addresses and can be reused by other rows.
    for (size_t i = 0; i < modes.size(); i++)
        modes[i].frame_buffer_base = 0x80000000u + (uint32_t)i * 0x100000;
    return modes;
}

// The position is the lowest set bit and the size runs from there to the highest set bit, gaps
// included: 0x00100100 has bits 8 and 20 set, so it gives position 8 and size 20 - 8 + 1 = 13. A
// mask of 0 gives 0 and 0.
TEST_F(graphics, MaskShiftAndWidth)
{
    struct row {
        uint32_t mask;
        uint8_t pos, size;
    };
    const row rows[] = {
        {0, 0, 0},           {0x00FF0000, 16, 8}, {0x0F0F, 0, 12},   {0xF800, 11, 5},
        {0x07E0, 5, 6},      {0x001F, 0, 5},      {1, 0, 1},         {0x80000000, 31, 1},
        {0xFFFFFFFF, 0, 32}, {0x80000001, 0, 32}, {0x00100100, 8, 13},
    };
    for (const row &r : rows) {
        // Both outputs start at 0xEE, so the zero mask row passes only if the function really
        // stores its two zeros.
        uint8_t pos = 0xEE, size = 0xEE;
        mask_shift_and_width(r.mask, &pos, &size);
        EXPECT_EQ(pos, r.pos) << std::hex << r.mask;
        EXPECT_EQ(size, r.size) << std::hex << r.mask;
    }
}

// Only PixelBitMask looks at the masks; the other formats give 32 whatever the masks hold. For a
// bit mask the four masks are joined and the span from lowest to highest set bit is the result:
// 0x0F and 0xF000 join to 0xF00F, bits 0 to 15, hence 16, while three equal masks of 0xFF still
// give 8.
TEST_F(graphics, ModeBitsPerPixel)
{
    struct row {
        const char *label;
        uint32_t format, red, green, blue, reserved;
        uint8_t bits;
    };
    const row rows[] = {
        {"rgb ignores masks", PixelRedGreenBlueReserved8BitPerColor, 0xF800, 0x7E0, 0x1F, 0, 32},
        {"bgr", PixelBlueGreenRedReserved8BitPerColor, 0, 0, 0, 0, 32},
        {"blt", PixelBltOnly, 0, 0, 0, 0, 32},
        {"unknown format", 9, 0, 0, 0, 0, 32},
        {"565", PixelBitMask, 0xF800, 0x07E0, 0x001F, 0, 16},
        {"888 and a reserved byte", PixelBitMask, 0xFF0000, 0xFF00, 0xFF, 0xFF000000, 32},
        {"888", PixelBitMask, 0xFF, 0xFF00, 0xFF0000, 0, 24},
        {"no mask", PixelBitMask, 0, 0, 0, 0, 0},
        {"a gap counts", PixelBitMask, 0x0F, 0, 0xF000, 0, 16},
        {"overlap counts once", PixelBitMask, 0xFF, 0xFF, 0xFF, 0, 8},
        {"high bits only", PixelBitMask, 0, 0, 0, 0xC0000000, 2},
    };
    // The rows keep the format as a plain integer, so that values outside the enumeration, such as
    // 9, can be tried as firmware might report them.
    for (const row &r : rows)
        EXPECT_EQ(mode_bits_per_pixel((efi_graphics_pixel_format)r.format, r.red, r.green, r.blue,
                                      r.reserved),
                  r.bits)
            << r.label;
}

// Follows the record's whole life: allocated, zeroed and installed by create_screen_info_table,
// then withdrawn and freed by drop_screen_info_table.
TEST_F(graphics, TheTableIsInstalledZeroedInRuntimeData)
{
    screen_info *si = create_screen_info_table();
    ASSERT_NE(si, nullptr);
    EXPECT_EQ(fw->config_table(tovak_screen_info_guid), si);
    // The pool ledger is keyed by the block's address as 32 bits. The entry's presence is asserted
    // first, because at() throws on a missing key.
    ASSERT_EQ(fw->pool.count((uint32_t)(uintptr_t)si), 1u);
    EXPECT_EQ(fw->pool.at((uint32_t)(uintptr_t)si).type, EfiRuntimeServicesData);
    EXPECT_EQ(fw->pool.at((uint32_t)(uintptr_t)si).size, 64u);
    // The zeros matter because the later fill leaves the reserved bytes alone: whatever they hold
    // here is what the published record holds.
    const uint8_t *b = reinterpret_cast<const uint8_t *>(si);
    EXPECT_EQ(std::vector<uint8_t>(b, b + 64), std::vector<uint8_t>(64, 0));

    drop_screen_info_table(si);
    // The lookup and the list are checked separately, so an entry that stays behind with a null
    // pointer would be noticed too.
    EXPECT_EQ(fw->config_table(tovak_screen_info_guid), nullptr);
    EXPECT_TRUE(fw->config_tables.empty());
    EXPECT_TRUE(fw->pool.empty());
    EXPECT_EQ(fw->console, u"");
}

// The expected call lists fix the order of the clean-up: when the install fails, the block just
// allocated is given back, and when the allocation fails, there is nothing to install or free.
// Both failures come back as null.
TEST_F(graphics, TableFailuresLeaveNothingAndPrintNothing)
{
    struct row {
        const char *label;
        const char *failing;
        unsigned nth;
        std::vector<std::string> calls;
    };
    const row rows[] = {
        {"no pool", "AllocatePool", 1, {"AllocatePool"}},
        {"not installed", "InstallConfigurationTable", 1,
         {"AllocatePool", "InstallConfigurationTable", "FreePool"}},
    };
    for (const row &r : rows) {
        fake_firmware &f = fake_firmware_start();
        // fail() makes the nth call of the named service return the given status; it has to be set
        // up before the call under test.
        f.fail(r.failing, r.nth, EFI_OUT_OF_RESOURCES);
        EXPECT_EQ(create_screen_info_table(), nullptr) << r.label;
        EXPECT_EQ(f.calls, r.calls) << r.label;
        EXPECT_TRUE(f.pool.empty()) << r.label;
        EXPECT_TRUE(f.config_tables.empty()) << r.label;
        EXPECT_EQ(f.console, u"") << r.label;
        report_row_faults(f, r.label);
    }
    // The rows replaced the fake behind the fixture's back. Pointing fw at a fresh one keeps the
    // last row's state out of whatever the fixture does afterwards; the other tests that loop over
    // rows end the same way.
    fw = &fake_firmware_start();
}

// Dropping null is allowed and makes no firmware call, so callers need no check of their own. The
// block is freed whether or not the uninstall succeeds.
TEST_F(graphics, DropOfNothingCallsNothingAndAFailedUninstallStillFrees)
{
    drop_screen_info_table(nullptr);
    EXPECT_TRUE(fw->calls.empty());

    screen_info *si = create_screen_info_table();
    ASSERT_NE(si, nullptr);
    // Installing and withdrawing go through the same service. Call 1 was the install made by
    // create_screen_info_table, so call 2 is the withdrawal inside the drop.
    fw->fail("InstallConfigurationTable", 2, EFI_NOT_FOUND);
    drop_screen_info_table(si);
    EXPECT_TRUE(fw->pool.empty());
    EXPECT_EQ(fw->calls.back(), "FreePool");
}

// The whole step as the entry runs it: the published record describes the
// chosen output's current mode, every byte that no field names is 0, and a
// setup that finds no usable output withdraws the table.
TEST_F(graphics, TheEntrysStepPublishesOrWithdrawsTheTable)
{
    fake_gop_add({fake_gop::rgb(1024, 768)}, 0);
    screen_info *si = graphics_step(*fw);
    ASSERT_NE(si, nullptr);
    EXPECT_EQ(fw->config_table(tovak_screen_info_guid), si);
    EXPECT_EQ(field(*si, 0x12, 2), 1024u);
    EXPECT_EQ(field(*si, 0x14, 2), 768u);
    expect_reserved(*si, 0, "published");
    // The record is the one block left: handle buffer and mode information
    // are freed.
    EXPECT_EQ(fw->pool.size(), 1u);
    EXPECT_EQ(fw->count("SetMode"), 0u);

    fw = &fake_firmware_start();
    // The sole output is blt only, and being the console-out device does not make it usable, so
    // the setup fails after the table has been installed.
    fake_gop_add({fake_gop::blt(1024, 768)}, 0, true);
    EXPECT_EQ(graphics_step(*fw), nullptr);
    EXPECT_TRUE(fw->config_tables.empty());
    EXPECT_TRUE(fw->pool.empty());
    // One call installed the table and the second withdrew it.
    EXPECT_EQ(fw->count("InstallConfigurationTable"), 2u);

    // No graphics output at all: no table is ever made.
    fw = &fake_firmware_start();
    EXPECT_EQ(graphics_step(*fw), nullptr);
    EXPECT_EQ(fw->calls, std::vector<std::string>{"LocateHandle"});
}

// Which output is chosen: each output's current mode is 100 + its index
// pixels wide, so the record's width names it.
TEST_F(graphics, OutputChoice)
{
    struct output {
        uint32_t format;
        bool console_out;
    };
    struct row {
        const char *label;
        std::vector<output> outputs;
        int chosen;                    // -1: none (EFI_NOT_FOUND)
        unsigned failing_handle = 0;   // HandleProtocol fails at this call (0: none)
    };
    const uint32_t rgb = PixelRedGreenBlueReserved8BitPerColor, bgr = PixelBlueGreenRedReserved8BitPerColor,
                   mask = PixelBitMask, blt = PixelBltOnly;
    // The choice shown by the rows: the first usable console-out output, or else the first usable
    // output. Usable means a format below PixelBltOnly in a signed comparison, which is why
    // PixelFormatMax and 7 are refused while 0x80000000, negative when signed, passes.
    const row rows[] = {
        {"one output", {{rgb, false}}, 0},
        {"the first of two", {{rgb, false}, {bgr, false}}, 0},
        {"the console-out device wins", {{rgb, false}, {bgr, true}}, 1},
        {"the first console-out device wins", {{rgb, false}, {mask, true}, {rgb, true}}, 1},
        {"blt only is never chosen", {{blt, false}, {bgr, false}}, 1},
        {"not even as the console-out device", {{bgr, false}, {blt, true}}, 0},
        {"nothing usable", {{blt, true}, {PixelFormatMax, false}, {7, false}}, -1},
        {"a format read as negative counts as usable", {{0x80000000u, false}}, 0},
        {"an output that cannot be opened is passed over", {{rgb, true}, {bgr, false}}, 1, 1},
    };
    for (const row &r : rows) {
        fake_firmware &f = fake_firmware_start();
        // The outputs are added in row order and each has one mode. Output 1 is 101 pixels wide,
        // so a record width of 101 means that output 1 was chosen.
        for (size_t i = 0; i < r.outputs.size(); i++)
            fake_gop_add({fake_gop::with_format(100 + (uint32_t)i, 50, r.outputs[i].format)}, 0,
                         r.outputs[i].console_out);
        // The probe runs before the failure is armed, so the injected HandleProtocol error lands
        // inside setup_graphics_output.
        efi_uintn size = probed_size(f);
        if (r.failing_handle)
            f.fail("HandleProtocol", r.failing_handle, EFI_UNSUPPORTED);
        screen_info si = marked_record();
        efi_status st = setup_graphics_output(&si, gop_guid, size);
        if (r.chosen < 0) {
            EXPECT_EQ(st, EFI_NOT_FOUND) << r.label;
            EXPECT_EQ(field(si, 0x12, 2), 0xEEEEu) << r.label << ": record written";
        } else {
            EXPECT_EQ(st, EFI_SUCCESS) << r.label;
            EXPECT_EQ(field(si, 0x12, 2), 100u + r.chosen) << r.label;
        }
        // Choosing an output and describing its current mode needs neither call: the protocol
        // already carries the current mode's information.
        EXPECT_EQ(f.count("QueryMode") + f.count("SetMode"), 0u) << r.label;
        EXPECT_TRUE(f.pool.empty()) << r.label << ": handle buffer not freed";
        EXPECT_EQ(f.console, u"") << r.label;
        report_row_faults(f, r.label);
    }
    fw = &fake_firmware_start();
}

// When the handle list cannot be fetched, the setup passes on the status it got, opens no handle,
// leaves the record unwritten and keeps no buffer.
TEST_F(graphics, HandleListFailuresReturnTheirStatus)
{
    struct row {
        const char *label;
        const char *failing;
        efi_status expect;
        int handle_bytes;   // the size handed in; -1: the probed one
    };
    const row rows[] = {
        {"no pool for the handles", "AllocatePool", EFI_OUT_OF_RESOURCES, -1},
        {"LocateHandle fails", "LocateHandle", EFI_DEVICE_ERROR, -1},
        {"an output added after the probe", nullptr, EFI_BUFFER_TOO_SMALL, 4},
    };
    for (const row &r : rows) {
        fake_firmware &f = fake_firmware_start();
        fake_gop_add({fake_gop::rgb(800, 600)}, 0, true);
        fake_gop_add({fake_gop::rgb(800, 600)}, 0);
        // The literal 4 stands in for a stale probe: it is too small for the handles of the two
        // outputs added above, so LocateHandle itself answers EFI_BUFFER_TOO_SMALL and no failure
        // has to be injected.
        efi_uintn size = r.handle_bytes < 0 ? probed_size(f) : (efi_uintn)r.handle_bytes;
        // Calls are counted from the start of the fake, and the probe has already used one
        // LocateHandle. Adding 1 to the count so far hits the next call, the one made by the
        // setup.
        if (r.failing)
            f.fail(r.failing, f.count(r.failing) + 1, r.expect);
        screen_info si = marked_record();
        EXPECT_EQ(setup_graphics_output(&si, gop_guid, size), r.expect) << r.label;
        EXPECT_EQ(field(si, 0x12, 2), 0xEEEEu) << r.label << ": record written";
        EXPECT_EQ(f.count("HandleProtocol"), 0u) << r.label;
        EXPECT_TRUE(f.pool.empty()) << r.label;
        report_row_faults(f, r.label);
    }
    fw = &fake_firmware_start();
}

// These helpers fill the request by position: kind, then the mode number or the width, then
// height, format and depth. The mode number and the width share the second place, so the kind
// decides how it is read.
efifb_request_state mode_number(uint32_t n) { return {efifb_mode_number, {n}, 0, 0, 0}; }
// By default the format is -1 and the depth 0, and both mean that any value will do; format 0 asks
// for rgb and 1 for bgr.
efifb_request_state resolution(uint32_t w, uint32_t h, int32_t format = -1, uint8_t depth = 0)
{
    return {efifb_resolution, {w}, h, format, depth};
}
// For the kinds that take no size. The 1024 and 768 are there to be ignored: code that used them
// by mistake would pick another mode or print an error in several of the rows below.
efifb_request_state other(uint32_t kind) { return {kind, {1024}, 768, -1, 0}; }

// Each message is compared with the row's complete console output, line ending included. A row
// that expects an empty string thus also shows that nothing was printed.
const std::string invalid_mode = "EFI stub: ERROR: Requested mode is invalid\r\n";
const std::string no_information = "EFI stub: ERROR: Couldn't get mode information\r\n";
const std::string invalid_format = "EFI stub: ERROR: Invalid PixelFormat\r\n";
const std::string not_found = "EFI stub: ERROR: Couldn't find requested mode\r\n";
const std::string not_set = "EFI stub: ERROR: Failed to set requested mode\r\n";

// Mode number, resolution and auto requests: the mode set and the mode
// that the record then describes (told by its frame buffer).
TEST_F(graphics, ModeRequests)
{
    using g = fake_gop;
    const auto m565 = g::bitmask(1024, 768, 0xF800, 0x07E0, 0x001F, 0);
    const auto m888 = g::bitmask(1024, 768, 0xFF0000, 0xFF00, 0xFF, 0);
    // A row gives the request and the output's modes, then what should follow: the SetMode calls
    // in order, the index of the mode described at the end, and the console text. The fields with
    // defaults come last, so that most rows can leave them out.
    struct row {
        const char *label;
        efifb_request_state request;
        std::vector<fake_gop_mode> modes;
        uint32_t current;
        std::vector<uint32_t> set_mode_calls;
        uint32_t described;
        std::string console;
        int queries = -1;   // QueryMode calls (-1: not counted)
        std::vector<uint32_t> query_failing = {};
        efi_status set_mode_status = EFI_SUCCESS;
        // The mode the output reports after SetMode when it differs from what would normally
        // follow; -1 leaves the fake's usual behaviour.
        int32_t lands_on = -1;
    };
    const std::vector<fake_gop_mode> four = {g::rgb(800, 600), g::bgr(1024, 768),
                                             g::blt(640, 480), m565};
    // A request the current mode already meets costs no query and no SetMode. Otherwise a
    // resolution search takes the first match from mode 0, and auto ranks by area, then bits per
    // pixel, then the current mode, then the lowest number. The current mode is not queried again:
    // with four modes, a search without a match makes three queries. A depth of 24 matches the 888
    // masks, as these span 24 bits, but not rgb or bgr, which count as 32.
    const row rows[] = {
        {"no request", other(efifb_none), four, 0, {}, 0, "", 0},
        {"an unknown kind", other(5), four, 0, {}, 0, "", 0},

        {"mode: the current one", mode_number(3), four, 3, {}, 3, "", 0},
        {"mode: another", mode_number(1), four, 0, {1}, 1, "", 1},
        {"mode: a bit mask", mode_number(3), four, 0, {3}, 3, ""},
        {"mode: at MaxMode", mode_number(4), four, 0, {}, 0, invalid_mode, 0},
        {"mode: far above", mode_number(0xFFFFFFFF), four, 0, {}, 0, invalid_mode, 0},
        {"mode: not described", mode_number(1), four, 0, {}, 0, no_information, 1, {1}},
        {"mode: blt only", mode_number(2), four, 0, {}, 0, invalid_format, 1},

        {"resolution: the current mode, asked for no other", resolution(800, 600),
         {g::rgb(800, 600), g::rgb(800, 600)}, 1, {}, 1, "", 0},
        {"resolution: the first match", resolution(1024, 768), four, 0, {1}, 1, ""},
        {"resolution: counted from mode 0", resolution(800, 600),
         {g::rgb(800, 600), g::bgr(1024, 768), g::bgr(800, 600)}, 1, {0}, 0, ""},
        {"resolution: rgb only", resolution(1024, 768, 0),
         {g::bgr(800, 600), g::bgr(1024, 768), m565, g::rgb(1024, 768)}, 0, {3}, 3, ""},
        {"resolution: bgr only", resolution(1024, 768, 1),
         {g::rgb(1024, 768), g::rgb(800, 600), g::bgr(1024, 768)}, 1, {2}, 2, ""},
        {"resolution: depth 32 is every usable mode but a bit mask", resolution(1024, 768, -1, 32),
         {g::rgb(640, 480), m888, g::bgr(1024, 768)}, 0, {2}, 2, ""},
        {"resolution: depth 24 is a bit mask of 24 bits", resolution(1024, 768, -1, 24),
         {g::rgb(640, 480), g::bgr(1024, 768), m565, m888}, 0, {3}, 3, ""},
        {"resolution: depth 16", resolution(1024, 768, -1, 16),
         {g::rgb(640, 480), m888, m565}, 0, {2}, 2, ""},
        {"resolution: a blt-only mode is skipped", resolution(1024, 768),
         {g::rgb(640, 480), g::blt(1024, 768), g::rgb(1024, 768)}, 0, {2}, 2, ""},
        {"resolution: a mode not described is skipped", resolution(1024, 768),
         {g::rgb(640, 480), g::rgb(1024, 768), g::bgr(1024, 768)}, 0, {2}, 2, "", 2, {1}},
        {"resolution: no match", resolution(1920, 1080), four, 1, {}, 1, not_found, 3},
        {"resolution: the current mode of another depth", resolution(800, 600, -1, 16),
         {g::rgb(800, 600), g::bgr(800, 600)}, 0, {}, 0, not_found},

        {"auto: the largest area", other(efifb_auto),
         {g::rgb(640, 480), g::rgb(1024, 768), g::rgb(800, 600)}, 0, {1}, 1, "", 2},
        {"auto: same area, most bits", other(efifb_auto),
         {m565, m888, g::bgr(1024, 768), g::rgb(1024, 768)}, 0, {2}, 2, ""},
        {"auto: the current mode wins a tie", other(efifb_auto),
         {g::rgb(800, 600), g::bgr(1024, 768), g::rgb(1024, 768)}, 1, {}, 1, ""},
        {"auto: then the lowest number", other(efifb_auto),
         {g::rgb(640, 480), g::bgr(1024, 768), g::rgb(1024, 768)}, 0, {1}, 1, ""},
        {"auto: nothing beats the current mode", other(efifb_auto),
         {g::rgb(640, 480), g::rgb(1920, 1080), m888}, 1, {}, 1, ""},
        {"auto: more bits do not beat a larger area", other(efifb_auto),
         {m565, g::rgb(800, 600)}, 0, {}, 0, ""},
        {"auto: blt only and undescribed modes are skipped", other(efifb_auto),
         {g::rgb(640, 480), g::blt(1920, 1080), g::rgb(1600, 1200), g::rgb(800, 600)}, 0, {3}, 3,
         "", 3, {2}},

        {"SetMode fails", mode_number(1), four, 0, {1}, 0, not_set, -1, {}, EFI_DEVICE_ERROR},
        {"SetMode fails and leaves another mode", mode_number(1), four, 0, {1}, 3, not_set, -1, {},
         EFI_DEVICE_ERROR, 3},
    };
    for (const row &r : rows) {
        fake_firmware &f = fake_firmware_start();
        // The returned reference is the live output, so the answers set on it below take effect
        // for the setup. They have to be in place before setup_graphics_output runs.
        fake_gop &out = fake_gop_add(numbered(r.modes), r.current, true);
        out.query_failing = r.query_failing;
        out.set_mode_status = r.set_mode_status;
        out.set_mode_lands_on = r.lands_on;
        // The request reaches the setup through this global and not through a parameter, so it has
        // to be stored before the call.
        efifb_request = r.request;
        efi_uintn size = probed_size(f);

        screen_info *si = create_screen_info_table();
        ASSERT_NE(si, nullptr);
        // Success is expected even in the rows that print an error: a request that cannot be met
        // leaves a working output, and the record then describes the mode the output is in. After
        // a failed SetMode that is the mode the protocol now reports, which the last row moves to
        // 3.
        EXPECT_EQ(setup_graphics_output(si, gop_guid, size), EFI_SUCCESS) << r.label;
        EXPECT_EQ(out.set_mode_calls, r.set_mode_calls) << r.label;
        // Taken from the row's own list, whose sizes equal those of the numbered copy. The frame
        // buffer address is recomputed from the index instead, because only the copy has it: index
        // 2 gives 0x80200000.
        const fake_gop_mode &d = r.modes[r.described];
        EXPECT_EQ(field(*si, 0x18, 4), 0x80000000u + r.described * 0x100000) << r.label;
        EXPECT_EQ(field(*si, 0x12, 2), d.width) << r.label;
        EXPECT_EQ(field(*si, 0x14, 2), d.height) << r.label;
        EXPECT_EQ(f.console_text(), r.console) << r.label;
        if (r.queries >= 0) {
            EXPECT_EQ(f.count("QueryMode"), (unsigned)r.queries) << r.label;
        }
        // Every mode information and the handle buffer are freed: the
        // record is the one block left.
        EXPECT_EQ(f.pool.size(), 1u) << r.label;
        report_row_faults(f, r.label);
    }
    fw = &fake_firmware_start();
}

// The record for one output's current mode, field by field at the kernel's
// offsets.  The record starts marked, so that the bytes no field names
// show that the fill leaves them alone.
TEST_F(graphics, TheRecordDescribesTheMode)
{
    struct row {
        const char *label;
        fake_gop_mode mode;
        uint8_t sizes[4], positions[4];   // red, green, blue, reserved
        uint32_t width, height, depth, line_length, fb_size;
        uint32_t fb_base, fb_base_high, capabilities;
    };
    // Sets the line length in pixels and the frame buffer address separately from the visible
    // width, since firmware may pad its lines.
    auto at = [](fake_gop_mode m, uint32_t pixels_per_line, uint64_t base) {
        m.pixels_per_scan_line = pixels_per_line;
        m.frame_buffer_base = base;
        return m;
    };
    using g = fake_gop;
    // The line length is pixels per line times depth / 8, cut to 16 bits, and the size is that
    // stored length times the stored height. 1001 pixels of 12 bits make 1501.5, kept as 1501, and
    // ten lines make 15010; 16385 pixels of 32 bits make 65540, stored as 4. The depth adds up the
    // channel sizes, so masks 0x0F and 0xF000 give 4 + 4 = 8, where mode_bits_per_pixel gives 16.
    // An address of 0x123456000 splits into 0x23456000 and 1, and a nonzero high half turns
    // capabilities from 1 into 3.
    const row rows[] = {
        {"rgb, a line longer than the width", at(g::rgb(1800, 1000), 1920, 0x80000000),
         {8, 8, 8, 8}, {0, 8, 16, 24}, 1800, 1000, 32, 7680, 7680 * 1000, 0x80000000, 0, 1},
        {"bgr", at(g::bgr(1024, 768), 1024, 0x3F000000), {8, 8, 8, 8}, {16, 8, 0, 24}, 1024, 768,
         32, 4096, 4096 * 768, 0x3F000000, 0, 1},
        {"another format counts as bgr", at(g::with_format(640, 480, 0x80000000u), 640, 0x1000),
         {8, 8, 8, 8}, {16, 8, 0, 24}, 640, 480, 32, 2560, 2560 * 480, 0x1000, 0, 1},
        {"565", at(g::bitmask(1024, 768, 0xF800, 0x07E0, 0x001F, 0), 1024, 0x90000000),
         {5, 6, 5, 0}, {11, 5, 0, 0}, 1024, 768, 16, 2048, 2048 * 768, 0x90000000, 0, 1},
        {"888 with a reserved byte", at(g::bitmask(800, 600, 0xFF, 0xFF00, 0xFF0000, 0xFF000000), 800, 0x90000000),
         {8, 8, 8, 8}, {0, 8, 16, 24}, 800, 600, 32, 3200, 3200 * 600, 0x90000000, 0, 1},
        {"depth is the channels' sum, not the span", at(g::bitmask(1001, 10, 0x0F, 0, 0xF000, 0), 1001, 0x90000000),
         {4, 0, 4, 0}, {0, 0, 12, 0}, 1001, 10, 8, 1001, 10010, 0x90000000, 0, 1},
        {"a part byte of the line is dropped", at(g::bitmask(1001, 10, 0xF00, 0xF0, 0xF, 0), 1001, 0x90000000),
         {4, 4, 4, 0}, {8, 4, 0, 0}, 1001, 10, 12, 1501, 15010, 0x90000000, 0, 1},
        {"a line of 16384 pixels keeps 16 bits", at(g::rgb(16384, 100), 16384, 0x90000000),
         {8, 8, 8, 8}, {0, 8, 16, 24}, 16384, 100, 32, 0, 0, 0x90000000, 0, 1},
        {"a line of 16385 pixels", at(g::rgb(16385, 100), 16385, 0x90000000), {8, 8, 8, 8},
         {0, 8, 16, 24}, 16385, 100, 32, 4, 400, 0x90000000, 0, 1},
        {"sizes beyond 16 bits", at(g::rgb(70000, 65537), 4096, 0x90000000), {8, 8, 8, 8},
         {0, 8, 16, 24}, 70000 & 0xFFFF, 1, 32, 16384, 16384, 0x90000000, 0, 1},
        {"a frame buffer above 4 GiB", at(g::rgb(800, 600), 800, 0x123456000ull), {8, 8, 8, 8},
         {0, 8, 16, 24}, 800, 600, 32, 3200, 3200 * 600, 0x23456000, 1, 3},
        {"at 4 GiB exactly", at(g::rgb(800, 600), 800, 0x100000000ull), {8, 8, 8, 8},
         {0, 8, 16, 24}, 800, 600, 32, 3200, 3200 * 600, 0, 1, 3},
        {"just below 4 GiB", at(g::rgb(800, 600), 800, 0xFFF00000ull), {8, 8, 8, 8},
         {0, 8, 16, 24}, 800, 600, 32, 3200, 3200 * 600, 0xFFF00000, 0, 1},
        {"high bits only above bit 32", at(g::rgb(800, 600), 800, 0xABCD000000000000ull),
         {8, 8, 8, 8}, {0, 8, 16, 24}, 800, 600, 32, 3200, 3200 * 600, 0, 0xABCD0000, 3},
    };
    for (const row &r : rows) {
        fake_firmware &f = fake_firmware_start();
        fake_gop_add({r.mode}, 0);
        efi_uintn size = probed_size(f);
        screen_info si = marked_record();
        // An assertion and not an expectation: after a failed setup the record would still be 0xEE
        // throughout and each field check below would fail as well.
        ASSERT_EQ(setup_graphics_output(&si, gop_guid, size), EFI_SUCCESS) << r.label;
        EXPECT_EQ(field(si, 0x0F, 1), 0x70u) << r.label;
        EXPECT_EQ(field(si, 0x12, 2), r.width) << r.label;
        EXPECT_EQ(field(si, 0x14, 2), r.height) << r.label;
        EXPECT_EQ(field(si, 0x16, 2), r.depth) << r.label;
        EXPECT_EQ(field(si, 0x18, 4), r.fb_base) << r.label;
        EXPECT_EQ(field(si, 0x1C, 4), r.fb_size) << r.label;
        EXPECT_EQ(field(si, 0x24, 2), r.line_length) << r.label;
        // Each channel takes two bytes, size first and position second, in the order red, green,
        // blue, reserved. Channel 3 thus sits at 0x2C and 0x2D, the last two bytes before the next
        // gap.
        for (unsigned c = 0; c < 4; c++) {
            EXPECT_EQ(field(si, 0x26 + 2 * c, 1), r.sizes[c]) << r.label << ": channel " << c;
            EXPECT_EQ(field(si, 0x27 + 2 * c, 1), r.positions[c]) << r.label << ": channel " << c;
        }
        EXPECT_EQ(field(si, 0x32, 2), 1u) << r.label;
        EXPECT_EQ(field(si, 0x36, 4), r.capabilities) << r.label;
        EXPECT_EQ(field(si, 0x3A, 4), r.fb_base_high) << r.label;
        expect_reserved(si, 0xEE, r.label);
        // This record lives on the stack, so the pool has to be empty here, whereas ModeRequests,
        // which uses an installed table, expects one block to remain.
        EXPECT_TRUE(f.pool.empty()) << r.label;
        report_row_faults(f, r.label);
    }
    fw = &fake_firmware_start();
}

// The mode list: one line per mode the firmware describes, unmarked, so
// shown at every threshold.
TEST_F(graphics, TheModeListShowsEveryDescribedMode)
{
    using g = fake_gop;
    // Seven modes give the range 0-6. Mode 5 has no line because its query fails, yet mode 6 keeps
    // its number. Bit mask modes show their bits per pixel in place of a format name, and both blt
    // and the unknown format are marked unusable.
    const std::string expected =
        "Available graphics modes are 0-6\r\n"
        "  * = current mode\r\n"
        "  - = unusable mode\r\n"
        "Mode   0   : Resolution 640x480-rgb\r\n"
        "Mode   1 * : Resolution 800x600-bgr\r\n"
        "Mode   2   : Resolution 1024x768-16\r\n"
        "Mode   3  -: Resolution 1280x1024-blt\r\n"
        "Mode   4  -: Resolution 1920x1080-xxx\r\n"
        "Mode   6   : Resolution 320x200-24\r\n"
        "\r\n"
        "Press any key to continue (or wait 10 seconds)\r\n";
    // The same text is expected at both thresholds, so a line that went through the threshold
    // check could be lost at one of them and fail the comparison.
    for (int threshold : {4, 7}) {
        fake_firmware &f = fake_firmware_start();
        fake_gop &out = fake_gop_add(
            {g::rgb(640, 480), g::bgr(800, 600), g::bitmask(1024, 768, 0xF800, 0x07E0, 0x001F, 0),
             g::blt(1280, 1024), g::with_format(1920, 1080, 7), g::rgb(2560, 1440),
             g::bitmask(320, 200, 0xFF, 0xFF00, 0xFF0000, 0)},
            1);
        out.query_failing = {5};
        stub_options.log_threshold = threshold;
        efifb_request = other(efifb_list);
        // A key that is there from time 0 ends the wait after the list at once.
        f.keys.push_back({{0, 'x'}, 0});
        screen_info si = marked_record();
        ASSERT_EQ(setup_graphics_output(&si, gop_guid, probed_size(f)), EFI_SUCCESS);
        EXPECT_EQ(f.console_text(), expected) << "threshold " << threshold;
        // Listing changes nothing: the output stays in mode 1, whose height is 600, and the record
        // describes that mode.
        EXPECT_EQ(field(si, 0x14, 2), 600u);
        EXPECT_TRUE(out.set_mode_calls.empty());
        EXPECT_TRUE(f.pool.empty());
        report_row_faults(f, "threshold " + std::to_string(threshold));
    }
    fw = &fake_firmware_start();
}

// The wait after the list: a key or ten seconds; when no key can be read,
// a message and a stall of ten seconds instead.
TEST_F(graphics, TheModeListWaitsForAKeyOrTenSeconds)
{
    const std::string no_key = "EFI stub: ERROR: Unable to read key, continuing in 10 seconds\r\n";
    // Ten seconds are 10 * 10,000,000 units of 100 ns, the unit of the fake's clock and of the key
    // times in the rows.
    const uint64_t ten_seconds = 100000000;   // 100 ns units
    struct row {
        const char *label;
        std::function<void(fake_firmware &)> arrange;
        std::string after_list;
        // Tells the two ways of waiting ten seconds apart: the clock ends at the same value when
        // the timer runs out and when the fallback stalls, but only the fallback calls Stall.
        unsigned stalls;
        uint64_t now;
    };
    // A failed key read, a timer that cannot be created and a missing console input take the same
    // fallback. In the row with the unreadable key the key is there at time 0, so the full ten
    // seconds come from the stall.
    const row rows[] = {
        {"a key is waiting", [](fake_firmware &f) { f.keys.push_back({{0, 'x'}, 0}); }, "", 0, 0},
        {"a key after three seconds",
         [](fake_firmware &f) { f.keys.push_back({{0, 'x'}, 30000000}); }, "", 0, 30000000},
        {"no key", [](fake_firmware &) {}, "", 0, ten_seconds},
        {"the key cannot be read",
         [](fake_firmware &f) {
             f.keys.push_back({{0, 'x'}, 0});
             f.fail("ReadKeyStroke", 1, EFI_DEVICE_ERROR);
         },
         no_key, 1, ten_seconds},
        {"no timer", [](fake_firmware &f) { f.fail("CreateEvent", 1, EFI_OUT_OF_RESOURCES); },
         no_key, 1, ten_seconds},
        {"no console input", [](fake_firmware &f) { f.st.ConIn = nullptr; }, no_key, 1, ten_seconds},
    };
    const std::string list_end = "Press any key to continue (or wait 10 seconds)\r\n";
    for (const row &r : rows) {
        fake_firmware &f = fake_firmware_start();
        fake_gop_add({fake_gop::rgb(800, 600)}, 0);
        efifb_request = other(efifb_list);
        // Runs after the fake has been started and before the setup, so that injected failures and
        // queued keys apply to this row's wait.
        r.arrange(f);
        screen_info si = marked_record();
        EXPECT_EQ(setup_graphics_output(&si, gop_guid, probed_size(f)), EFI_SUCCESS) << r.label;
        std::string text = f.console_text();
        // The list itself is checked in the test above; here the text after its last line is what
        // counts, so everything up to the prompt is cut off.
        size_t end = text.find(list_end);
        ASSERT_NE(end, std::string::npos) << r.label;
        EXPECT_EQ(text.substr(end + list_end.size()), r.after_list) << r.label;
        EXPECT_EQ(f.count("Stall"), r.stalls) << r.label;
        EXPECT_EQ(f.now, r.now) << r.label;
        // The timer event has to be closed on each path, also when reading the key fails after the
        // event was created.
        EXPECT_TRUE(f.events.empty()) << r.label << ": an event stays open";
        // The outcome of the wait does not affect the setup: the record is filled even when no key
        // could be read.
        EXPECT_EQ(field(si, 0x12, 2), 800u) << r.label;
        report_row_faults(f, r.label);
    }
    fw = &fake_firmware_start();
}

// What makes the "every mode information freed" checks above count: the
// fake's answers are blocks in the pool ledger until freed.
TEST_F(graphics, FakeModeInformationIsPoolUntilFreed)
{
    fake_gop &out = fake_gop_add({fake_gop::rgb(800, 600), fake_gop::bgr(1024, 768)}, 0);
    efi_uintn size = 0;
    EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *info = nullptr;
    // Mode 1 is not the current one, so its width of 1024 shows that the answer belongs to the
    // mode asked for and not to the current mode of 800.
    ASSERT_EQ(out.protocol.QueryMode(&out.protocol, 1, &size, &info), EFI_SUCCESS);
    EXPECT_EQ(size, sizeof *info);
    EXPECT_EQ(info->HorizontalResolution, 1024u);
    EXPECT_EQ(fw->pool.count((uint32_t)(uintptr_t)info), 1u);
    EXPECT_EQ(fw->bs.FreePool(info), EFI_SUCCESS);
    EXPECT_TRUE(fw->pool.empty());
    // The current mode's Info is the protocol's own, not pool.
    EXPECT_EQ(fw->bs.FreePool(out.mode.Info), EFI_INVALID_PARAMETER);
    // The refused free above is recorded as a fault on purpose. Asserting that it is the only one
    // before clearing the list keeps an unexpected fault from being wiped along with it.
    ASSERT_EQ(fw->faults.size(), 1u);
    fw->faults.clear();
}

}  // namespace
