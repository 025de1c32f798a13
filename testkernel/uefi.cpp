/*
 * What a UEFI boot handed over beside the device tree, as /chosen names it:
 * the system table and its configuration tables (each table's GUID, address
 * and first bytes), the final memory map (every descriptor), and the CRC of
 * the initial RAM disk.  The harness decodes the tables it knows by GUID.
 * Everything is read where the firmware left it, with the MMU off: after
 * SetVirtualAddressMap the system table's own pointers hold the virtual
 * addresses of runtime memory, which the final map turns back into
 * physical ones.
 */
#include "testkernel/tk.h"

namespace {

constexpr uint32_t MAX_TABLES = 64;
constexpr uint32_t MAX_DESCRIPTORS = 512;
constexpr uint32_t TABLE_BYTES = 64;      /* of each configuration table */

uint32_t le32(const uint8_t* p)
{
    return p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

uint64_t le64(const uint8_t* p)
{
    return le32(p) | (uint64_t)le32(p + 4) << 32;
}

/* A big-endian /chosen number of 4 or 8 bytes. */
bool chosen_number(const uint8_t* fdt, const char* name, uint64_t* v)
{
    const uint8_t* val;
    uint32_t len;
    if (!fdt_chosen_prop(fdt, name, &val, &len))
        return false;
    if (len == 4)
        *v = be32(val);
    else if (len == 8)
        *v = (uint64_t)be32(val) << 32 | be32(val + 4);
    else
        return false;
    return true;
}

void out_bytes(const uint8_t* p, uint32_t n)
{
    for (uint32_t i = 0; i < n; i++) {
        char two[3] = {"0123456789abcdef"[p[i] >> 4], "0123456789abcdef"[p[i] & 0xf], 0};
        out_str(two);
    }
}

/* A GUID in its registry form, e.g. b1b621d5-f19c-41a5-830b-d9152c69aae0. */
void out_guid(const uint8_t* g)
{
    static const uint8_t order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
    for (uint32_t i = 0; i < 16; i++) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            out_str("-");
        out_bytes(g + order[i], 1);
    }
}

/* The final memory map, once read: what turns a runtime region's virtual
   address back into its physical one. */
const uint8_t* map_start;
uint32_t map_size, map_desc_size;

uint32_t to_physical(uint32_t addr)
{
    for (uint32_t off = 0; map_start && off + map_desc_size <= map_size; off += map_desc_size) {
        const uint8_t* d = map_start + off;
        uint64_t phys = le64(d + 8), virt = le64(d + 16), bytes = le64(d + 24) * 4096;
        if (!(le64(d + 32) >> 63) || virt == phys)
            continue;
        if (virt <= addr && addr - virt < bytes)
            return (uint32_t)(phys + (addr - virt));
    }
    return addr;
}

void report_system_table(uint32_t st)
{
    const uint8_t* t = (const uint8_t*)st;
    out_kv_str("uefi.systab.signature", le64(t) == 0x5453595320494249ull ? "ok" : "bad");
    if (le64(t) != 0x5453595320494249ull)
        return;
    out_kv_hex("uefi.systab.revision", le32(t + 8));
    uint32_t n = le32(t + 64), tables = to_physical(le32(t + 68));
    out_kv_hex("uefi.systab.tables", n);
    for (uint32_t i = 0; i < n && i < MAX_TABLES; i++) {
        const uint8_t* e = (const uint8_t*)(tables + 20 * i);
        uint32_t addr = le32(e + 16);
        out_line_begin("uefi.table");
        out_guid(e);
        out_str(" ");
        out_hex(addr);
        out_str(" ");
        if (addr)
            out_bytes((const uint8_t*)to_physical(addr), TABLE_BYTES);
        out_line_end();
    }
}

void report_memory_map(uint64_t start, uint64_t size, uint64_t desc_size, uint64_t desc_ver)
{
    out_kv_hex("uefi.mmap.start", (uint32_t)start);
    out_kv_hex("uefi.mmap.size", (uint32_t)size);
    out_kv_hex("uefi.mmap.desc-size", (uint32_t)desc_size);
    out_kv_hex("uefi.mmap.desc-ver", (uint32_t)desc_ver);
    if (start >> 32 || desc_size < 40 || size > MAX_DESCRIPTORS * desc_size)
        return;
    map_start = (const uint8_t*)(uint32_t)start;
    map_size = (uint32_t)size;
    map_desc_size = (uint32_t)desc_size;
    for (uint32_t off = 0; off + desc_size <= size; off += (uint32_t)desc_size) {
        const uint8_t* d = (const uint8_t*)(uint32_t)start + off;
        /* type physical virtual pages attribute */
        out_line_begin("uefi.mmap");
        out_hex(le32(d));
        out_str(" ");
        out_hex64(le64(d + 8));
        out_str(" ");
        out_hex64(le64(d + 16));
        out_str(" ");
        out_hex64(le64(d + 24));
        out_str(" ");
        out_hex64(le64(d + 32));
        out_line_end();
    }
}

}  // namespace

void uefi_report(const uint8_t* fdt)
{
    uint64_t st;
    if (!chosen_number(fdt, "tovak,uefi-system-table", &st))
        return;

    uint64_t start, size, desc_size, desc_ver;
    if (chosen_number(fdt, "tovak,uefi-mmap-start", &start) &&
        chosen_number(fdt, "tovak,uefi-mmap-size", &size) &&
        chosen_number(fdt, "tovak,uefi-mmap-desc-size", &desc_size) &&
        chosen_number(fdt, "tovak,uefi-mmap-desc-ver", &desc_ver))
        report_memory_map(start, size, desc_size, desc_ver);

    out_kv_hex("uefi.systab", (uint32_t)st);
    if (!(st >> 32) && st)
        report_system_table((uint32_t)st);

    uint64_t initrd_start, initrd_end;
    if (chosen_number(fdt, "tovak,initrd-start", &initrd_start) &&
        chosen_number(fdt, "tovak,initrd-end", &initrd_end) && !(initrd_end >> 32) &&
        initrd_start <= initrd_end)
        out_kv_hex("uefi.initrd.crc", tk_crc32((const uint8_t*)(uint32_t)initrd_start,
                                               (uint32_t)(initrd_end - initrd_start)));
}
