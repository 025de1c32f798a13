#!/usr/bin/env python3
"""Count the results of every test layer.

  summary.py RESULTS_DIR SUITE...

Reads RESULTS_DIR/SUITE.xml (GoogleTest) or RESULTS_DIR/SUITE.res (lines
"PASS name" / "FAIL name", and a last line "END" that the suite's recipe
writes when all its steps succeeded), prints the failures and a last line
"N passed, N failed", and exits 1 when anything failed.  A suite with no
results counts as one failure, and so does a .res file that does not end
in END while recording no failure: a step of that suite failed, or its
checker crashed, after the PASS lines it holds.
"""
import os
import sys
import xml.etree.ElementTree as ET


def main():
    results, suites = sys.argv[1], sys.argv[2:]
    passed = failed = 0
    failures = []
    for suite in suites:
        xml_path = os.path.join(results, suite + ".xml")
        res_path = os.path.join(results, suite + ".res")
        found = False
        if os.path.exists(xml_path):
            found = True
            try:
                root = ET.parse(xml_path).getroot()
            except ET.ParseError:
                failed += 1
                failures.append("%s: unreadable results" % suite)
                continue
            for case in root.iter("testcase"):
                if case.get("result", "completed") == "skipped" or case.get("status") == "notrun":
                    continue
                if case.find("failure") is not None:
                    failed += 1
                    failures.append("%s: %s.%s" % (suite, case.get("classname"), case.get("name")))
                else:
                    passed += 1
        if os.path.exists(res_path):
            found = True
            last = None
            suite_failed = False
            with open(res_path) as f:
                for line in f:
                    if not line.strip():
                        continue
                    last = line.strip()
                    word, _, name = last.partition(" ")
                    if word == "PASS":
                        passed += 1
                    elif word == "FAIL":
                        failed += 1
                        suite_failed = True
                        failures.append("%s: %s" % (suite, name))
            if last != "END" and not suite_failed:
                failed += 1
                failures.append("%s: stopped before its end (a step failed or a checker crashed)" % suite)
        if not found:
            failed += 1
            failures.append("%s: no results (build or run failed)" % suite)
    for f in failures:
        print("FAILED " + f)
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
