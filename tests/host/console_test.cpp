// Console output, message levels and the key wait, against the fake
// firmware's console, keys and timers.

#include <string>
#include <vector>

#include "efi_stub/console.h"
#include "efi_stub/state.h"
#include "support/firmware_fixture.h"

namespace {

using console = firmware_test;

std::u16string units(std::initializer_list<char16_t> u) { return std::u16string(u); }

TEST_F(console, StateStartsWithTheImageDefaults)
{
    EXPECT_EQ(stub_options.log_threshold, 7);
    EXPECT_EQ(stub_options.opt_nokaslr, 1);
    // OR-ing the flags gives 0 only if each of them is 0.
    EXPECT_EQ(stub_options.opt_nosoftreserve | stub_options.opt_noinitrd |
                  stub_options.opt_nochunk | stub_options.opt_novamap |
                  stub_options.opt_disable_pci_dma,
              0);
    EXPECT_EQ(flat_runtime_mapping, 0);
}

// Each level against the thresholds that "quiet", the default and
// "efi=debug" give.  An empty expectation means nothing is printed and 0
// is returned.
TEST_F(console, LevelsAgainstThresholds)
{
    struct row {
        const char *label;
        const char *fmt;
        const char *shown;   // console text when printed
        // Counts the text after "EFI stub: ", with LF as one byte although the console shows CR
        // LF: "ERROR: e 42" and LF make 12.
        int len;             // formatted length when printed
        bool at4, at7, at10;
    };
    // A higher level needs a higher threshold: level 5 is silent at 4 and shown at 7. Unmarked and
    // continuation text gets no prefix and passes at each threshold here. With 8 after it, 0x01
    // makes no marker: both bytes are printed as text and add 2 to the 5 of the rest. A lone 0x01
    // is followed by the NUL, which must still end the format.
    const row rows[] = {
        {"error", MSG_ERROR "e %d\n", "EFI stub: ERROR: e 42\r\n", 12, true, true, true},
        {"warning", MSG_WARNING "w %d\n", "EFI stub: WARNING: w 42\r\n", 14, false, true, true},
        {"info", MSG_INFO "i %d\n", "EFI stub: i 42\r\n", 5, false, true, true},
        {"debug", MSG_DEBUG "d %d\n", "EFI stub: DEBUG: d 42\r\n", 12, false, false, true},
        {"unmarked", "u %d\n", "u 42\r\n", 5, true, true, true},
        {"continuation", MSG_CONT "c %d\n", "c 42\r\n", 5, true, true, true},
        {"level 0", "\x01" "0" "z %d\n", "EFI stub: z 42\r\n", 5, true, true, true},
        {"level 5", "\x01" "5" "f %d\n", "EFI stub: f 42\r\n", 5, false, true, true},
        {"no marker after 0x01", "\x01" "8" "x %d\n", "\x01" "8x 42\r\n", 7, true, true, true},
        {"0x01 then NUL", "\x01", "\x01", 1, true, true, true},
    };
    for (int threshold : {4, 7, 10}) {
        for (const row &r : rows) {
            stub_options.log_threshold = threshold;
            fw->console.clear();
            bool shown = threshold == 4 ? r.at4 : threshold == 7 ? r.at7 : r.at10;
            int ret = stub_printk(r.fmt, 42);
            EXPECT_EQ(ret, shown ? r.len : 0) << r.label << " at " << threshold;
            EXPECT_EQ(fw->console_text(), shown ? r.shown : "") << r.label << " at " << threshold;
        }
    }
    // Threshold 0 still lets a continuation through; 5 is the four letters and the LF.
    stub_options.log_threshold = 0;
    fw->console.clear();
    EXPECT_EQ(stub_printk(MSG_CONT "CONT\n"), 5);
    EXPECT_EQ(fw->console_text(), "CONT\r\n");
}

TEST_F(console, SuppressedMessageReadsNoArgument)
{
    // The string argument points at unmapped memory: reading it would fault.
    EXPECT_EQ(stub_printk(MSG_DEBUG "%s %ls\n", (const char *)16, (const efi_char16 *)16), 0);
    // Not even the prefix may reach the firmware when the message is held back.
    EXPECT_EQ(fw->count("OutputString"), 0u);
}

// The message buffer holds 255 bytes and the NUL.  A byte string is cut
// wherever byte 255 falls, and the console shows a partial UTF-8 sequence
// as Latin-1 characters; a UTF-16 character that does not fit is left out
// whole.
TEST_F(console, MessagesAreCutAt255Bytes)
{
    const std::string notice = "[Message truncated]\r\n";
    auto m = [](size_t n) { return std::string(n, 'm'); };
    struct row {
        const char *label;
        const char *fmt;       // takes a byte string, then a UTF-16 string
        std::string bytes;
        std::u16string wide;
        std::string shown;
        int ret;
    };
    // Z marks byte 255, so losing it shows. In the prefix row "ERROR: " takes 7 bytes and the e's
    // 248, which fills the 255; "EFI stub: " is not counted. U+20AC takes 3 bytes: after 252 it
    // just fits, after 253 it would need 256 and is dropped. As a byte string after 253 it keeps
    // E2 and 82 and loses AC. A cut returns -1 and adds the notice.
    const row rows[] = {
        {"255 bytes print whole", "%s%ls", m(254) + "Z", u"", m(254) + "Z", 255},
        {"256 bytes are cut", "%s%ls!", m(254) + "Z", u"", m(254) + "Z" + notice, -1},
        {"the prefix does not count", MSG_ERROR "%s%ls", std::string(248, 'e'), u"",
         "EFI stub: ERROR: " + std::string(248, 'e'), 255},
        {"byte string cut after a 2-byte lead", "%s%ls", m(254) + "\xC3\xA9", u"",
         m(254) + "\\u{00C3}" + notice, -1},
        {"byte string cut inside a 3-byte sequence", "%s%ls", m(253) + "\xE2\x82\xAC", u"",
         m(253) + "\\u{00E2}\\u{0082}" + notice, -1},
        {"UTF-16 character ending at byte 254 fits", "%s%ls", m(252), u"\u20AC",
         m(252) + "\\u{20AC}", 255},
        {"UTF-16 character across byte 255 left out", "%s%ls", m(253), u"\u20AC", m(253) + notice,
         -1},
        {"UTF-16 pair across byte 255 left out", "%s%ls", m(252), u"\U0001F600", m(252) + notice,
         -1},
    };
    for (const row &r : rows) {
        fw->console.clear();
        // Both arguments are passed for each format, so the UTF-16 string must be valid even where
        // it is empty.
        EXPECT_EQ(stub_printk(r.fmt, r.bytes.c_str(),
                              reinterpret_cast<const efi_char16 *>(r.wide.c_str())),
                  r.ret)
            << r.label;
        EXPECT_EQ(fw->console_text(), r.shown) << r.label;
    }
}

TEST_F(console, Utf8DecodesOrShowsEachBadByteAsLatin1)
{
    struct row {
        const char *bytes;
        std::u16string units;
    };
    // A well-formed sequence becomes one unit or a surrogate pair: U+1F600 less 0x10000 is 0xF600,
    // whose upper ten bits give D83D and lower ten DE00. In a refused sequence each byte stands
    // alone, so E0 80 80 gives three units. ED A0 80 is refused because it would decode to the
    // surrogate D800. LF gains a CR even after a CR, hence two in the last row.
    const row rows[] = {
        {"\xC3\xA9", units({0x00E9})},
        {"\xF0\x9F\x98\x80", units({0xD83D, 0xDE00})},
        {"\xF4\x8F\xBF\xBF", units({0xDBFF, 0xDFFF})},
        {"\xE2\x82\xAC", units({0x20AC})},
        {"\xDF\xBF|\xE0\xA0\x80|\xEF\xBF\xBF", units({0x07FF, '|', 0x0800, '|', 0xFFFF})},
        {"\xC0\x80", units({0x00C0, 0x0080})},                    // overlong
        {"\xE0\x80\x80", units({0x00E0, 0x0080, 0x0080})},        // overlong
        {"\xF0\x8F\xBF\xBF", units({0x00F0, 0x008F, 0x00BF, 0x00BF})},
        {"\xED\xA0\x80", units({0x00ED, 0x00A0, 0x0080})},        // a surrogate
        {"\xF4\x90\x80\x80", units({0x00F4, 0x0090, 0x0080, 0x0080})},   // above U+10FFFF
        {"\xE2\x82", units({0x00E2, 0x0082})},                    // cut by the end
        {"\xC3" "A", units({0x00C3, 'A'})},
        {"\x80\xBF", units({0x0080, 0x00BF})},                    // stray continuations
        {"\xF8\x88\x80\x80\x80\xFF", units({0xF8, 0x88, 0x80, 0x80, 0x80, 0xFF})},
        {"a\nb", units({'a', '\r', '\n', 'b'})},
        {"\r\n", units({'\r', '\r', '\n'})},
    };
    for (const row &r : rows) {
        fw->output_calls.clear();
        console_puts(r.bytes);
        ASSERT_EQ(fw->output_calls.size(), 1u) << r.bytes;
        EXPECT_EQ(fw->output_calls[0], r.units) << r.bytes;
    }
}

TEST_F(console, TextReachesTheFirmwareInChunks)
{
    struct row {
        const char *label;
        std::string text;
        std::vector<size_t> calls;   // units per OutputString call
    };
    // A chunk goes out once it holds at least 126 units, so a character that adds two is never
    // split: 125 and a pair, or 125 and CR LF, make 127. Text that ends just as a chunk fills must
    // not cause an empty extra call.
    const row rows[] = {
        {"300 ASCII", std::string(300, 'a'), {126, 126, 48}},
        {"125, LF, 10", std::string(125, 'a') + "\n" + std::string(10, 'b'), {127, 10}},
        {"125 and a pair", std::string(125, 'a') + "\xF0\x9F\x98\x80" + "z", {127, 1}},
        {"126 exactly", std::string(126, 'a'), {126}},
        {"empty", "", {}},
    };
    for (const row &r : rows) {
        fw->output_calls.clear();
        fw->console.clear();
        console_puts(r.text.c_str());
        std::vector<size_t> sizes;
        for (const auto &c : fw->output_calls)
            sizes.push_back(c.size());
        EXPECT_EQ(sizes, r.calls) << r.label;
    }
}

TEST_F(console, NoConsoleOutputIsSkipped)
{
    fw->st.ConOut = nullptr;
    const efi_char16 text[] = {'x', 0};
    EXPECT_EQ(console_write_utf16(text), EFI_UNSUPPORTED);
    // The formatted length comes back even though no console took the text: 7 for "ERROR: " and 17
    // for the rest.
    EXPECT_EQ(stub_printk(MSG_ERROR "nobody sees this\n"), 24);
    EXPECT_EQ(fw->count("OutputString"), 0u);
    EXPECT_TRUE(fw->console.empty());
}

TEST_F(console, WaitForKeyOrTimeout)
{
    struct row {
        const char *label;
        uint32_t usec;
        bool key;                // a key is scripted
        uint64_t key_at;         // when it is pressed (100 ns units)
        const char *failing;     // service that fails, or NULL
        efi_status expect;
        uint64_t now_after;      // fake time when it returns
    };
    // One microsecond is ten clock units: a timeout of 1000 ends at 10000, before the key at
    // 20000. The longest one times 10 does not fit in 32 bits, so the conversion needs 64. The
    // failing rows have a key ready at 0, so a timeout cannot hide the failure, and the service's
    // own status must come back.
    const row rows[] = {
        {"key waiting", 10000000, true, 0, nullptr, EFI_SUCCESS, 0},
        {"key after 3 s", 10000000, true, 30000000, nullptr, EFI_SUCCESS, 30000000},
        {"key after the timeout", 1000, true, 20000, nullptr, EFI_TIMEOUT, 10000},
        {"timeout", 10000000, false, 0, nullptr, EFI_TIMEOUT, 100000000},
        {"longest timeout", 0xFFFFFFFF, false, 0, nullptr, EFI_TIMEOUT, 0xFFFFFFFFull * 10},
        {"CreateEvent fails", 5, true, 0, "CreateEvent", EFI_OUT_OF_RESOURCES, 0},
        {"SetTimer fails", 5, true, 0, "SetTimer", EFI_INVALID_PARAMETER, 0},
        {"WaitForEvent fails", 5, true, 0, "WaitForEvent", EFI_UNSUPPORTED, 0},
        {"ReadKeyStroke fails", 5, true, 0, "ReadKeyStroke", EFI_DEVICE_ERROR, 0},
    };
    for (const row &r : rows) {
        // Each row starts the fake anew, so the clock and the call counts can be compared with
        // absolute values.
        fake_firmware &f = fake_firmware_start();
        if (r.key)
            f.keys.push_back({{0x17, u'q'}, r.key_at});
        if (r.failing) {
            efi_status st = r.expect;
            f.fail(r.failing, 1, st);
        }
        // Neither field holds an expected value beforehand, so on success both must have been
        // written.
        EFI_INPUT_KEY key = {0xAAAA, 0xAAAA};
        EXPECT_EQ(wait_key_or_timeout(r.usec, &key), r.expect) << r.label;
        EXPECT_TRUE(f.events.empty()) << r.label << ": an event stays open";
        EXPECT_EQ(f.now, r.now_after) << r.label;
        if (r.expect == EFI_SUCCESS) {
            EXPECT_EQ(key.ScanCode, 0x17) << r.label;
            EXPECT_EQ(key.UnicodeChar, u'q') << r.label;
        }
        // When CreateEvent fails there is no event to close. In the other rows it is closed
        // exactly once, also after a timeout or a failed SetTimer, WaitForEvent or ReadKeyStroke.
        if (r.failing && std::string(r.failing) == "CreateEvent")
            EXPECT_EQ(f.count("CloseEvent"), 0u);
        else
            EXPECT_EQ(f.count("CloseEvent"), 1u) << r.label;
        for (const auto &fault : f.faults)
            ADD_FAILURE() << r.label << ": " << fault;
    }
    // Starts without the failure scripted for the last row. With no console input the wait must
    // give up before it creates an event.
    fw = &fake_firmware_start();
    fw->st.ConIn = nullptr;
    EFI_INPUT_KEY key;
    EXPECT_EQ(wait_key_or_timeout(10, &key), EFI_UNSUPPORTED);
    EXPECT_EQ(fw->count("CreateEvent"), 0u);
}

}  // namespace
