#!/usr/bin/env python3
"""The checker of the summary's fixture suite (tests/tooling/summary.mk):
prints two PASS lines and then ends, or crashes as a checker with a bug
would.

  checker.py finishes|crashes
"""
import sys

print("PASS fixture-first")
print("PASS fixture-second")
sys.stdout.flush()
if sys.argv[1] == "crashes":
    raise RuntimeError("a checker that breaks after its first checks")
