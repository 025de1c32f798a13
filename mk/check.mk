# make check: every test layer.  Each layer's target writes its results to
# $(RESULTS) (GoogleTest XML, or lines "PASS name" / "FAIL name" in a .res
# file); the summary counts them, and a layer that produced nothing counts
# as a failure.  What the suites' own makes share (the dependencies, the
# test kernel, the image objects of both architecture levels) is made
# first, so that no two makes write one file at once.

RESULTS := $(BUILD)/results

# The last step of a suite that writes $(RESULTS)/<suite>.res: the line END.
# The suites run with -k and their exit status is not looked at, so a step
# that failed or a checker that crashed part way would leave only the PASS
# lines written before it; make runs no step after a failed one, and the
# summary counts a .res file that does not end in END as a failure.
suite_end = @echo END >> $(RESULTS)/$(1).res

.PHONY: check check-suites
check: | install-deps
	@rm -rf $(RESULTS)
	@mkdir -p $(RESULTS)
	@$(MAKE) --no-print-directory deps $(TESTKERNEL_BIN)
	@$(MAKE) --no-print-directory ARCH=armv7-a all
	@$(MAKE) --no-print-directory ARCH=armv5te all
	-@$(MAKE) --no-print-directory -k check-suites
	@$(PY) tools/summary.py $(RESULTS) $(CHECK_SUITES)

check-suites: $(addprefix check-,$(CHECK_SUITES))

# Fixtures for the host and end-to-end tests, appended to by the tests' own
# fragments (whatever their order).
check-host check-host-san: $(HOST_FIXTURES)
check-e2e: $(E2E_FIXTURES)
