#!/usr/bin/env python3
"""Compare the record layouts of the ARM target and the 32-bit host.

  check_layout.py RECORDS_DEF ARM_OBJ ARM_OBJCOPY HOST_OBJ HOST_OBJCOPY HEADER...

Reads the layout table (section .rodata.layout_values) of both objects,
which layout.cpp builds from RECORDS_DEF, and prints one line per record:
"PASS layout-NAME", or "FAIL layout-NAME: ..." naming every size, alignment
or offset where the two builds differ or where a build differs from the
value that RECORDS_DEF fixes.  Every structure defined in the HEADERs must
be listed in RECORDS_DEF.
"""
import re
import struct
import subprocess
import sys
import tempfile

NONE = 0xFFFFFFFF   # -1 in the table: no value fixed


def entries(def_path):
    """(record, label) per table value pair, in table order."""
    out = []
    for line in open(def_path):
        line = line.split("//")[0].strip()
        m = re.match(r"RECORD\((\w+),", line)
        if m:
            out.append((m.group(1), "size"))
            out.append((m.group(1), "alignment"))
            continue
        m = re.match(r"FIELD\((\w+),\s*([\w.\[\]]+),", line)
        if m:
            out.append((m.group(1), "offset of " + m.group(2)))
    return out


def table(obj, objcopy):
    with tempfile.NamedTemporaryFile() as f:
        subprocess.run([objcopy, "-O", "binary", "--only-section=.rodata.layout_values",
                        obj, f.name], check=True)
        data = open(f.name, "rb").read()
    return struct.unpack("<%dI" % (len(data) // 4), data)


def main():
    def_path, arm_obj, arm_objcopy, host_obj, host_objcopy = sys.argv[1:6]
    headers = sys.argv[6:]
    labels = entries(def_path)
    arm = table(arm_obj, arm_objcopy)
    host = table(host_obj, host_objcopy)
    if not (len(arm) == len(host) == 2 * len(labels)):
        print("FAIL layout-table: %d ARM values, %d host values, %d entries"
              % (len(arm), len(host), len(labels)))
        return 1
    problems = {}
    order = []
    for i, (record, label) in enumerate(labels):
        if record not in problems:
            problems[record] = []
            order.append(record)
        a, fixed = arm[2 * i], arm[2 * i + 1]
        h = host[2 * i]
        if a != h:
            problems[record].append("%s is %d on ARM, %d on the host" % (label, a, h))
        if fixed != NONE:
            for build, v in (("ARM", a), ("host", h)):
                if v != fixed and not (build == "host" and a != h):
                    problems[record].append("%s is %d on %s, not %d" % (label, v, build, fixed))
    listed = set(order)
    for header in headers:
        for name in re.findall(r"^struct (\w+) \{", open(header).read(), re.M):
            if name not in listed:
                order.append(name)
                problems[name] = ["defined in %s but not in the layout table" % header]
    failed = False
    for record in order:
        if problems[record]:
            failed = True
            print("FAIL layout-%s: %s" % (record, "; ".join(problems[record])))
        else:
            print("PASS layout-%s" % record)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
