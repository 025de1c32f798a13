#!/usr/bin/env python3
"""libfdt's string-list functions take their string lengths through
checked_strnlen, the one path to report_buffer_overflow, and no code of
libfdt calls the plain strnlen.

  check_string_lists.py FDT_RO_OBJECT CROSS_PREFIX

Reads the relocations of the object as built for the image (one section
per function).  Prints "PASS name" or "FAIL name: why".
"""
import re
import subprocess
import sys

OBJ, CROSS = sys.argv[1:3]
STRING_LISTS = {"fdt_stringlist_count", "fdt_stringlist_search", "fdt_stringlist_get"}


def callers():
    """symbol -> the functions whose code refers to it"""
    out = subprocess.run([CROSS + "readelf", "-rW", OBJ], check=True,
                         capture_output=True, text=True).stdout
    refs, section = {}, None
    for line in out.splitlines():
        m = re.match(r"^Relocation section '\.rel\.text\.(\w+)'", line)
        if m:
            section = m.group(1)
            continue
        if line.startswith("Relocation section"):
            section = None
            continue
        f = line.split()
        if section and len(f) >= 5 and f[2].startswith("R_ARM_"):
            refs.setdefault(f[4], set()).add(section)
    return refs


refs = callers()
checked = refs.get("checked_strnlen", set())
plain = refs.get("strnlen", set())
if checked == STRING_LISTS and not plain:
    print("PASS image-libfdt-string-lists-checked")
else:
    print("FAIL image-libfdt-string-lists-checked: checked_strnlen from %s, strnlen from %s"
          % (sorted(checked) or "nowhere", sorted(plain) or "nowhere"))
