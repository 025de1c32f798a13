/*
 * The PCI functions behind the tree's generic ECAM host bridge, as the
 * firmware left them: for each one its location, vendor and device IDs,
 * class and Command register (whose bit 2 is Bus Master Enable).  Only
 * configuration space is read.
 */
#include "testkernel/tk.h"

namespace {

constexpr uint32_t MAX_BUSES = 16;

uint32_t config_read32(uint32_t ecam, uint32_t bus, uint32_t dev, uint32_t fn, uint32_t off)
{
    return *(volatile uint32_t*)(ecam + (bus << 20 | dev << 15 | fn << 12 | off));
}

/* Two hexadecimal digits, as PCI locations are written. */
void out_hex2(uint32_t v)
{
    char s[3] = {"0123456789abcdef"[v >> 4 & 0xf], "0123456789abcdef"[v & 0xf], 0};
    out_str(s);
}

}  // namespace

void pci_report(const uint8_t* fdt)
{
    uint32_t ecam, size;
    if (!fdt_find_compatible(fdt, "pci-host-ecam-generic", &ecam, &size))
        return;
    out_kv_hex("pci.ecam", ecam);
    uint32_t buses = size >> 20;
    for (uint32_t bus = 0; bus < buses && bus < MAX_BUSES; bus++) {
        for (uint32_t dev = 0; dev < 32; dev++) {
            for (uint32_t fn = 0; fn < 8; fn++) {
                uint32_t id = config_read32(ecam, bus, dev, fn, 0);
                if ((id & 0xffff) == 0xffff) {
                    if (fn == 0)
                        break;
                    continue;
                }
                uint32_t cmd = config_read32(ecam, bus, dev, fn, 4) & 0xffff;
                uint32_t cls = config_read32(ecam, bus, dev, fn, 8) >> 16;
                /* pci=BB:DD.F id class command */
                out_line_begin("pci");
                out_hex2(bus);
                out_str(":");
                out_hex2(dev);
                out_str(".");
                char f[2] = {(char)('0' + fn), 0};
                out_str(f);
                out_str(" ");
                out_hex(id);
                out_str(" ");
                out_hex(cls);
                out_str(" ");
                out_hex(cmd);
                out_line_end();
                uint32_t header = config_read32(ecam, bus, dev, fn, 12) >> 16 & 0xff;
                if (fn == 0 && !(header & 0x80))
                    break;   /* a single-function device */
            }
        }
    }
}
