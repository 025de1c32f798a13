// Files named on the command line against the fake volume: which names the
// raw load options yield, how the one block grows and what it holds, and
// what every failure closes, releases and prints.  Every handle opened must
// be closed again (the fake reports one left open).

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "efi_stub/files.h"
#include "support/fake_file.h"
#include "support/firmware_fixture.h"

namespace {

const efi_char16 dtb_prefix[] = {'d', 't', 'b', '='};
constexpr uint32_t no_limit = 0xFFFFFFFF;

std::u16string rep(char16_t c, size_t n) { return std::u16string(n, c); }

// Contents that tell files and positions apart.
std::vector<uint8_t> contents(size_t n, uint8_t seed)
{
    std::vector<uint8_t> d(n);
    for (size_t i = 0; i < n; i++)
        d[i] = (uint8_t)(seed + i * 7 + (i >> 8));
    return d;
}

uint32_t pages_of(uint64_t bytes) { return (uint32_t)((bytes + 4095) / 4096); }

std::string error(const std::string &text) { return "EFI stub: ERROR: " + text + "\r\n"; }

class files : public firmware_test {
protected:
    fake_volume *vol = nullptr;
    std::vector<efi_char16> options;
    EFI_LOADED_IMAGE_PROTOCOL image = {};
    uint32_t addr = 0xDEAD, size = 0xBEEF;

    void SetUp() override
    {
        firmware_test::SetUp();
        start_volume();
    }

    void start_volume()
    {
        image = {};
        image.DeviceHandle = fw->new_handle();
        vol = &fake_add_volume(image.DeviceHandle);
        addr = 0xDEAD;
        size = 0xBEEF;
    }

    // Ends one row of a table: its faults (handles left open included) are
    // reported under its label, and the next row has a fresh firmware.
    void next_row(const std::string &label)
    {
        fake_firmware_finish();
        for (const auto &f : fw->faults)
            ADD_FAILURE() << label << ": " << f;
        fw = &fake_firmware_start();
        start_volume();
    }

    efi_status load(const std::u16string &text, uint32_t soft = no_limit, uint32_t hard = no_limit)
    {
        options.assign(text.begin(), text.end());
        image.LoadOptions = options.empty() ? nullptr : options.data();
        image.LoadOptionsSize = (uint32_t)text.size() * 2;
        fw->console.clear();
        return load_option_files(&image, dtb_prefix, sizeof dtb_prefix, soft, hard, &addr, &size);
    }

    std::vector<std::u16string> opened() const
    {
        std::vector<std::u16string> names;
        for (const auto &o : vol->opens)
            names.push_back(o.name);
        return names;
    }

    std::vector<uint8_t> block() const
    {
        const uint8_t *p = reinterpret_cast<const uint8_t *>((uintptr_t)addr);
        return std::vector<uint8_t>(p, p + size);
    }

    // After a success: the block is the one live page allocation, of
    // EfiLoaderData and of exactly the pages its size needs.
    void expect_one_block(const std::string &label)
    {
        if (size == 0) {
            EXPECT_EQ(addr, 0u) << label;
            EXPECT_TRUE(fw->pages.empty()) << label;
            return;
        }
        ASSERT_EQ(fw->pages.size(), 1u) << label;
        EXPECT_EQ(fw->pages.begin()->first, addr) << label;
        EXPECT_EQ(fw->pages.begin()->second.pages, pages_of(size)) << label;
        EXPECT_EQ(fw->pages.begin()->second.type, EfiLoaderData) << label;
    }
};

TEST_F(files, NamesTakenFromTheOptions)
{
    const std::u16string x255 = rep(u'x', 255);
    struct row {
        const char *label;
        std::u16string options;
        std::vector<std::u16string> names;   // opened in this order
    };
    const row rows[] = {
        {"no prefix", u"root=/dev/vda console=ttyAMA0 dtb", {}},
        {"no options", u"", {}},
        {"prefix at the very end", u"console=ttyAMA0 dtb=", {}},
        {"one name at the end", u"dtb=a.dtb", {u"a.dtb"}},
        {"two names, in order", u"dtb=b.dtb root=/dev/vda dtb=a.dtb", {u"b.dtb", u"a.dtb"}},
        {"prefix inside a word", u"xdtb=a.dtb", {u"a.dtb"}},
        {"prefix inside quotes: the quote is the name's", u"x=\"dtb=a.dtb\" y", {u"a.dtb\""}},
        {"leading '/' dropped, inner '/' as '\\'", u"dtb=/boot/dtbs/a.dtb", {u"boot\\dtbs\\a.dtb"}},
        {"leading run of '\\' dropped", u"dtb=\\\\\\a.dtb", {u"a.dtb"}},
        {"leading mixed separators dropped", u"dtb=/\\/d/a.dtb", {u"d\\a.dtb"}},
        {"ends at a space", u"dtb=a.dtb b.dtb", {u"a.dtb"}},
        {"ends at LF", u"dtb=a.dtb\nb.dtb", {u"a.dtb"}},
        {"ends at NUL, the search goes on behind it",
         std::u16string(u"dtb=a.dtb\0dtb=b.dtb", 19), {u"a.dtb", u"b.dtb"}},
        {"TAB, CR and quotes belong to the name", u"dtb=a\tb\r\"c d", {u"a\tb\r\"c"}},
        {"a name that is a prefix again", u"dtb=dtb=a.dtb", {u"dtb=a.dtb"}},
        {"300 units: 255 opened, the search goes on in the other 45",
         u"dtb=" + x255 + rep(u'y', 36) + u"dtb=b.dtb", {x255, u"b.dtb"}},
        {"past the 1023 bytes of the command line", rep(u'k', 1100) + u" dtb=a.dtb", {u"a.dtb"}},
    };
    for (const row &r : rows) {
        std::vector<uint8_t> expect;
        for (size_t i = 0; i < r.names.size(); i++) {
            std::vector<uint8_t> d = contents(100 + 50 * i, (uint8_t)(0x10 * (i + 1)));
            vol->add(r.names[i], d);
            expect.insert(expect.end(), d.begin(), d.end());
        }
        EXPECT_EQ(load(r.options), EFI_SUCCESS) << r.label;
        EXPECT_EQ(opened(), r.names) << r.label;
        for (const auto &o : vol->opens) {
            EXPECT_EQ(o.mode, EFI_FILE_MODE_READ) << r.label;
            EXPECT_EQ(o.attributes, 0u) << r.label;
        }
        EXPECT_EQ(size, expect.size()) << r.label;
        EXPECT_EQ(block(), expect) << r.label;
        expect_one_block(r.label);
        // The volume is opened once, and only when a name is found.
        unsigned opens = r.names.empty() ? 0 : 1;
        EXPECT_EQ(fw->count("HandleProtocol"), opens) << r.label;
        EXPECT_EQ(fw->count("OpenVolume"), opens) << r.label;
        EXPECT_EQ(fw->console_text(), "") << r.label;
        next_row(r.label);
    }
}

// The block grows only when a file does not fit the pages already held,
// to exactly the pages of the new total, keeping what it held.
TEST_F(files, OneBlockGrowsWithTheFiles)
{
    struct row {
        const char *label;
        std::vector<uint32_t> sizes;
        std::vector<uint32_t> allocations;   // pages of each AllocatePages
        unsigned reads;
    };
    const row rows[] = {
        {"one empty file: no pages, no Read", {0}, {}, 0},
        {"empty files only", {0, 0}, {}, 0},
        {"an empty file first", {0, 10}, {1}, 1},
        {"an empty file between", {10, 0, 20}, {1}, 2},
        {"second fits the first's last page", {100, 200}, {1}, 2},
        {"second fills the page exactly", {4000, 96}, {1}, 2},
        {"second needs one more page", {4000, 97}, {1, 2}, 2},
        {"whole pages", {4096, 8192, 0}, {1, 3}, 2},
        {"grow, fit, grow", {5000, 3000, 10000}, {2, 5}, 3},
    };
    for (const row &r : rows) {
        std::u16string text;
        std::vector<uint8_t> expect;
        for (size_t i = 0; i < r.sizes.size(); i++) {
            std::u16string name = u"f" + std::u16string(1, (char16_t)(u'0' + i));
            std::vector<uint8_t> d = contents(r.sizes[i], (uint8_t)(0x21 * (i + 1)));
            vol->add(name, d);
            expect.insert(expect.end(), d.begin(), d.end());
            text += u" dtb=" + name;
        }
        EXPECT_EQ(load(text), EFI_SUCCESS) << r.label;
        std::vector<uint32_t> allocations, frees;
        for (const auto &c : fw->page_calls) {
            (c.free ? frees : allocations).push_back(c.pages);
            if (!c.free) {
                EXPECT_EQ(c.type, AllocateMaxAddress) << r.label;
                EXPECT_EQ(c.memory_type, EfiLoaderData) << r.label;
                EXPECT_EQ(c.address, no_limit) << r.label;
            }
        }
        EXPECT_EQ(allocations, r.allocations) << r.label;
        // Each old block goes back whole once it has been copied.
        std::vector<uint32_t> old(r.allocations.begin(),
                                  r.allocations.end() - (r.allocations.empty() ? 0 : 1));
        EXPECT_EQ(frees, old) << r.label;
        EXPECT_EQ(fw->count("Read"), r.reads) << r.label;
        EXPECT_EQ(block(), expect) << r.label;
        expect_one_block(r.label);
        next_row(r.label);
    }
}

// The soft limit is tried first only when it is the lower one, and the
// hard limit after it only when it found no room.  Limits are offsets into
// the fake's memory, or none (0xFFFFFFFF).
TEST_F(files, SoftLimitBeforeHardLimit)
{
    constexpr uint32_t none = no_limit;
    struct row {
        const char *label;
        uint32_t soft, hard;
        efi_status soft_answer;   // EFI_SUCCESS: the first attempt is not failed
        std::vector<uint32_t> limits_passed;
        efi_status expect;
    };
    const row rows[] = {
        {"soft below hard", 0x1FFFFFF, none, EFI_SUCCESS, {0x1FFFFFF}, EFI_SUCCESS},
        {"no room below soft", 0x1FFFFFF, none, EFI_OUT_OF_RESOURCES, {0x1FFFFFF, none},
         EFI_SUCCESS},
        {"another failure below soft ends it", 0x1FFFFFF, none, EFI_NOT_FOUND, {0x1FFFFFF},
         EFI_NOT_FOUND},
        {"equal limits: hard only", 0x1FFFFFF, 0x1FFFFFF, EFI_SUCCESS, {0x1FFFFFF}, EFI_SUCCESS},
        {"soft above hard: hard only", none, 0x2FFFFFF, EFI_SUCCESS, {0x2FFFFFF}, EFI_SUCCESS},
    };
    for (const row &r : rows) {
        auto limit = [&](uint32_t v) { return v == none ? none : fw->arena_base() + v; };
        vol->add(u"a.dtb", contents(300, 1));
        if (r.soft_answer != EFI_SUCCESS)
            fw->fail("AllocatePages", 1, r.soft_answer);
        EXPECT_EQ(load(u"dtb=a.dtb", limit(r.soft), limit(r.hard)), r.expect) << r.label;
        std::vector<uint64_t> passed, expect_passed;
        for (const auto &c : fw->page_calls)
            passed.push_back(c.address);
        for (uint32_t v : r.limits_passed)
            expect_passed.push_back(limit(v));
        EXPECT_EQ(passed, expect_passed) << r.label;
        if (r.expect == EFI_SUCCESS) {
            EXPECT_LE(addr + size - 1, expect_passed.back()) << r.label;
            expect_one_block(r.label);
        } else {
            EXPECT_EQ(fw->console_text(), error("Failed to allocate memory for files")) << r.label;
        }
        next_row(r.label);
    }
}

// Every failure closes what was opened, releases the whole block, prints
// its line and leaves the out-variables alone.  a.dtb needs two pages and
// b.dtb a third, so that a failure on b.dtb finds a block of a's own.
TEST_F(files, FailuresReleaseEverything)
{
    struct row {
        const char *label;
        const char *failing;   // service failed at its failing_nth call
        unsigned failing_nth;
        efi_status injected;
        std::vector<fake_read_answer> b_reads;   // scripted answers of b.dtb's Read
        uint64_t b_file_size;                    // 0: its contents' size
        efi_status expect;
        std::string message;
        unsigned reads;                          // Read calls made
    };
    const row rows[] = {
        {"HandleProtocol", "HandleProtocol", 1, EFI_UNSUPPORTED, {}, 0, EFI_UNSUPPORTED,
         error("Failed to handle fs_proto"), 0},
        {"OpenVolume", "OpenVolume", 1, EFI_MEDIA_CHANGED, {}, 0, EFI_MEDIA_CHANGED,
         error("Failed to open volume"), 0},
        {"Open of the first file", "Open", 1, EFI_NOT_FOUND, {}, 0, EFI_NOT_FOUND,
         error("Failed to open file: a.dtb"), 0},
        {"Open of the second file", "Open", 2, EFI_ACCESS_DENIED, {}, 0, EFI_ACCESS_DENIED,
         error("Failed to open file: dir\\b.dtb"), 1},
        {"GetInfo of the second file", "GetInfo", 2, EFI_DEVICE_ERROR, {}, 0, EFI_DEVICE_ERROR,
         error("Failed to get file info"), 1},
        {"pages for the second file", "AllocatePages", 2, EFI_OUT_OF_RESOURCES, {}, 0,
         EFI_OUT_OF_RESOURCES, error("Failed to allocate memory for files"), 1},
        {"Read of the first file", "Read", 1, EFI_DEVICE_ERROR, {}, 0, EFI_DEVICE_ERROR,
         error("Failed to read file"), 1},
        {"Read of the second file", nullptr, 0, 0, {{EFI_VOLUME_CORRUPTED, 0}}, 0,
         EFI_VOLUME_CORRUPTED, error("Failed to read file"), 2},
        {"Read delivers nothing while bytes are missing", nullptr, 0, 0, {{EFI_SUCCESS, 0}}, 0,
         EFI_DEVICE_ERROR, error("Failed to read file"), 2},
        {"a short Read, then nothing", nullptr, 0, 0, {{EFI_SUCCESS, 10}, {EFI_SUCCESS, 0}}, 0,
         EFI_DEVICE_ERROR, error("Failed to read file"), 3},
        {"Read delivers more than it was asked", nullptr, 0, 0, {{EFI_SUCCESS, 1501}}, 0,
         EFI_DEVICE_ERROR, error("Failed to read file"), 2},
        // 0x2000 + 0xFFFFE800 wraps to 0x800, which would fit a's pages.
        {"a total that wraps is refused before any Read", nullptr, 0, 0, {}, 0xFFFFE800ull,
         EFI_OUT_OF_RESOURCES, error("Failed to allocate memory for files"), 1},
        // The low word alone would be 16 bytes.
        {"a size with a high word is refused", nullptr, 0, 0, {}, 0x100000010ull,
         EFI_OUT_OF_RESOURCES, error("Failed to allocate memory for files"), 1},
        // 0x2000 + 0xFFFFD001 is one byte past the last whole page.
        {"a total past 4 GiB minus a page is refused", nullptr, 0, 0, {}, 0xFFFFD001ull,
         EFI_OUT_OF_RESOURCES, error("Failed to allocate memory for files"), 1},
    };
    for (const row &r : rows) {
        vol->add(u"a.dtb", contents(0x2000, 3));
        fake_file &b = vol->add(u"dir\\b.dtb", contents(1500, 5));
        b.reads.assign(r.b_reads.begin(), r.b_reads.end());
        if (r.b_file_size)
            b.file_size = r.b_file_size;
        if (r.failing)
            fw->fail(r.failing, r.failing_nth, r.injected);

        EXPECT_EQ(load(u"dtb=a.dtb dtb=/dir/b.dtb"), r.expect) << r.label;
        EXPECT_EQ(fw->console_text(), r.message) << r.label;
        EXPECT_EQ(addr, 0xDEADu) << r.label;
        EXPECT_EQ(size, 0xBEEFu) << r.label;
        EXPECT_TRUE(fw->pages.empty()) << r.label << ": pages left allocated";
        EXPECT_EQ(fw->count("Read"), r.reads) << r.label;
        next_row(r.label);
    }
}

// The largest total that whole 32-bit pages can hold is still asked for.
TEST_F(files, TotalOfFourGibMinusAPageIsAskedFor)
{
    fake_file &f = vol->add(u"big", {});
    f.file_size = 0xFFFFF000;
    EXPECT_EQ(load(u"dtb=big"), EFI_OUT_OF_RESOURCES);   // more than the fake has
    ASSERT_EQ(fw->page_calls.size(), 1u);
    EXPECT_EQ(fw->page_calls[0].pages, 0xFFFFFu);
    EXPECT_EQ(fw->console_text(), error("Failed to allocate memory for files"));
    EXPECT_EQ(fw->count("Read"), 0u);
}

// Short reads go on from where they stopped, each asking for all the
// bytes still missing.
TEST_F(files, ShortReadsAskForTheRest)
{
    std::vector<uint8_t> d = contents(5000, 9);
    vol->add(u"a.dtb", d).reads = {{EFI_SUCCESS, 1}, {EFI_SUCCESS, 4000}};
    ASSERT_EQ(load(u"dtb=a.dtb"), EFI_SUCCESS);
    EXPECT_EQ(vol->read_sizes, (std::vector<uint32_t>{5000, 4999, 999}));
    EXPECT_EQ(block(), d);
    expect_one_block("short reads");
}

// An empty name goes to Open as it is; what the firmware makes of it is
// its own matter (this volume has no such file).
TEST_F(files, EmptyNameIsHandedToOpen)
{
    vol->add(u"a.dtb", contents(10, 1));
    EXPECT_EQ(load(u"dtb= dtb=a.dtb"), EFI_NOT_FOUND);
    EXPECT_EQ(opened(), std::vector<std::u16string>{u""});
    EXPECT_EQ(fw->console_text(), error("Failed to open file: "));
}

TEST_F(files, MissingOutVariablesCallNothing)
{
    vol->add(u"a.dtb", contents(10, 1));
    options = {'d', 't', 'b', '=', 'a'};
    image.LoadOptions = options.data();
    image.LoadOptionsSize = 10;
    EXPECT_EQ(load_option_files(&image, dtb_prefix, 8, no_limit, no_limit, nullptr, &size),
              EFI_INVALID_PARAMETER);
    EXPECT_EQ(load_option_files(&image, dtb_prefix, 8, no_limit, no_limit, &addr, nullptr),
              EFI_INVALID_PARAMETER);
    EXPECT_TRUE(fw->calls.empty());
}

// The fake's own guard, which every test above relies on: a handle still
// open at the end is a fault.
TEST_F(files, FakeReportsHandlesLeftOpen)
{
    const efi_char16 name[] = {'a', '.', 'd', 't', 'b', 0};
    vol->add(u"a.dtb", contents(10, 1));
    EFI_FILE_PROTOCOL *root, *file;
    ASSERT_EQ(vol->fs.OpenVolume(&vol->fs, &root), EFI_SUCCESS);
    ASSERT_EQ(root->Open(root, &file, name, EFI_FILE_MODE_READ, 0), EFI_SUCCESS);
    fake_firmware_finish();
    std::vector<std::string> faults = fw->faults;
    std::sort(faults.begin(), faults.end());
    EXPECT_EQ(faults, (std::vector<std::string>{"file a.dtb left open", "volume root left open"}));
    fw->faults.clear();
    root->Close(root);
    file->Close(file);
    fake_firmware_finish();
    EXPECT_TRUE(fw->faults.empty());
}

}  // namespace
