/*
 * An ATAGS list as handed over in r2: a run of tags (size in words, tag),
 * from ATAG_CORE to ATAG_NONE, walked within a fixed bound so that a broken
 * list is reported rather than followed through memory.
 */
#include "testkernel/tk.h"

namespace {

constexpr uint32_t ATAG_NONE = 0x00000000;
constexpr uint32_t ATAG_CORE = 0x54410001;
constexpr uint32_t ATAG_MEM = 0x54410002;
constexpr uint32_t ATAG_CMDLINE = 0x54410009;
constexpr uint32_t ATAG_INITRD2 = 0x54420005;
constexpr uint32_t MAX_WORDS = 16 * 1024;   /* 64 KiB of tags at most */

void out_range(const char* key, uint32_t start, uint32_t size)
{
    out_line_begin(key);
    out_hex(start);
    out_str("+");
    out_hex(size);
    out_line_end();
}

}  // namespace

bool atags_look_valid(const uint32_t* tags)
{
    return tags[1] == ATAG_CORE && (tags[0] == 2 || tags[0] == 5);
}

void atags_report(const uint32_t* tags, const char** cmdline, uint32_t* len)
{
    uint32_t i = 0;
    for (;;) {
        if (i + 2 > MAX_WORDS) {
            out_kv_str("atags.error", "unterminated");
            return;
        }
        uint32_t size = tags[i], tag = tags[i + 1];
        if (tag == ATAG_NONE) {
            out_kv_hex("atag", tag);
            return;
        }
        if (size < 2 || size > MAX_WORDS - i) {
            out_kv_str("atags.error", "size");
            return;
        }
        out_kv_hex("atag", tag);
        const uint32_t* body = tags + i + 2;
        if (tag == ATAG_MEM && size >= 4)
            out_range("mem", body[1], body[0]);
        else if (tag == ATAG_INITRD2 && size >= 4)
            out_range("atag.initrd2", body[0], body[1]);
        else if (tag == ATAG_CMDLINE) {
            out_line_begin("atag.cmdline");
            out_quoted((const char*)body, (size - 2) * 4);
            out_line_end();
            *cmdline = (const char*)body;
            *len = (size - 2) * 4;
        }
        i += size;
    }
}
