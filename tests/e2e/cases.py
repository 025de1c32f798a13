"""The end-to-end cases: one boot() per line (fields in run.py's boot()).

sound(board, ...) gives the report of a sound hand-off by QEMU's own boot
loader on that board; keywords replace single expectations, and expect=
dicts can be merged with it: {**sound("virt"), "key": value}.
"""
from run import boot, sound, span

# The test kernel booted directly by QEMU's boot loader (-kernel).
boot("direct-virt-a15", "virt", sound("virt", append="console=ttyAMA0 tk e2e"), append="console=ttyAMA0 tk e2e")
boot("direct-virt-a7", "virt-a7", sound("virt-a7"))
boot("direct-virt-hyp", "virt-hyp", sound("virt-hyp", hvbar=0))
boot("direct-virt-512m", "virt", sound("virt", ram_mib=512), mem=512)
boot("direct-vexpress-a9", "vexpress-a9", sound("vexpress-a9", append="root=/dev/x quiet"), append="root=/dev/x quiet")
boot("direct-vexpress-a15", "vexpress-a15", sound("vexpress-a15"))
boot("direct-versatilepb-arm926", "versatilepb", sound("versatilepb", midr=0x41069265, vectors="low"))
boot("direct-versatilepb-arm1136", "versatilepb-1136", sound("versatilepb-1136", vectors="low"))
boot("direct-versatilepb-arm1176", "versatilepb-1176", sound("versatilepb-1176", midr=0x410FB767, vectors="low"))
boot("direct-realview-eb", "realview-eb", sound("realview-eb"))

# Placed by QEMU's loader device: no boot information, no UART known, so the
# report comes through semihosting.
boot("placed-virt-no-bootinfo", "virt", sound("virt", entry=0x40200000, r1=0, r2=0, boot="none", uart="none"), place=0x40200000)

# Faults reach the vectors (VBAR, low vectors, HVBAR) and exit at once.
boot("fault-virt-vbar", "virt", {"fault": "undef", "verdict": "fault", "vectors": "vbar"}, append="tk.fault", exit=0x81)
boot("fault-versatilepb-low", "versatilepb", {"fault": "undef", "verdict": "fault", "vectors": "low"}, append="tk.fault", exit=0x81)
boot("fault-virt-hyp-hvbar", "virt-hyp", {"fault": "hyp-undef", "verdict": "fault", "vectors": "hvbar"}, append="tk.fault", exit=0x91)

# Unsound hand-offs are called so, with their reasons and exit codes.
boot("unsound-crc", "virt", {"crc.ok": "0", "verdict": "unsound crc"}, image="tk-corrupt", exit=0x04)
boot("unsound-r0", "virt", {"r0": 1, "verdict": "unsound r0"}, place=0x40200000, chain={"r0": 1}, exit=0x01)
boot("unsound-irq-fiq-unmasked", "virt", {"cpsr.i": "0", "verdict": "unsound irq-unmasked fiq-unmasked"}, place=0x40200000, chain={"cpsr": 0x113}, exit=0x08)
boot("unsound-sys-mode", "virt", {"mode": "sys", "spsr": "none", "verdict": "unsound mode"}, place=0x40200000, chain={"cpsr": 0x1DF}, exit=0x08)
boot("unsound-pre-v7-abt-mode", "versatilepb", {"mode": "abt", "uart": "0x101f1000 machine", "verdict": "unsound mode"}, place=0x100000, chain={"r1": 0x183, "cpsr": 0x1D7}, exit=0x08)

# Device trees the kernel must read the long way, or survive: placed at
# 0x48100000 and handed over in r2 by the chain loader.
DTB_AT = 0x48100000
boot("dtb-alias-uart", "virt", {**sound("virt", entry=0x40200000, r2=DTB_AT), "uart": "0x09000000 stdout-path", "dtb.rsv": [span(DTB_AT, 0x2000)], "mem": [span(0x40000000, 0x8000000), span(0x50000000, 0x1000000)], "chosen.bootargs": '"from \\x22alias\\x22 tree"', "chosen.tovak,initrd-start": "0x0000000044000000", "chosen.tovak,uefi-mmap-desc-size": 0x30}, place=0x40200000, chain={"r1": 0xFFFFFFFF, "r2": DTB_AT}, qemu=["-device", "loader,file={build}/e2e/alias-uart.dtb,addr=0x48100000,force-raw=on"])
boot("dtb-broken", "virt", {"boot": "dtb", "dtb.error": "prop", "uart": "none", "verdict": "sound"}, place=0x40200000, chain={"r1": 0xFFFFFFFF, "r2": DTB_AT}, qemu=["-device", "loader,file={build}/e2e/broken.dtb,addr=0x48100000,force-raw=on"])
