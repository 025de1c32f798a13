# The first `make run` on a machine without the cross compiler
# (tests/tooling/fresh_machine.sh), in a copy of the tree under
# $(BUILD)/fresh-machine that gets this build's fetched libraries.

FRESH_DIR := $(BUILD)/fresh-machine

.PHONY: check-fresh-machine
check-fresh-machine: $(DEPS_STAMP)
	@MAKE=$(MAKE) tests/tooling/fresh_machine.sh $(FRESH_DIR) $(RESULTS)/fresh-machine.res $(DEPS)
	$(call suite_end,fresh-machine)

CHECK_SUITES += fresh-machine
