# The summary's own test: a fixture suite written as the real ones are,
# whose checker prints two PASS lines and then ends or crashes
# (tests/tooling/checker.py), run by a make of its own as `make check`
# runs the suites; the summary of its results must be green or red.

SUM_DIR   := $(BUILD)/summary-test
SUM_CASES := finishes crashes

# Each case: the summary's exit status and its last line.
SUM_STATUS_finishes := 0
SUM_LAST_finishes   := 2 passed, 0 failed
SUM_STATUS_crashes  := 1
SUM_LAST_crashes    := 2 passed, 1 failed

# The fixture suite; RESULTS is the case's own folder.
.PHONY: $(addprefix summary-fixture-,$(SUM_CASES))
$(addprefix summary-fixture-,$(SUM_CASES)): summary-fixture-%:
	@mkdir -p $(RESULTS)
	@$(PY) tests/tooling/checker.py $* > $(RESULTS)/fixture.res
	$(call suite_end,fixture)

.PHONY: $(addprefix summary-case-,$(SUM_CASES))
$(addprefix summary-case-,$(SUM_CASES)): summary-case-%:
	@rm -rf $(SUM_DIR)/$* && mkdir -p $(SUM_DIR)/$*
	@$(MAKE) --no-print-directory -k RESULTS=$(SUM_DIR)/$* summary-fixture-$* > $(SUM_DIR)/$*.log 2>&1; \
	rc=0; $(PY) tools/summary.py $(SUM_DIR)/$* fixture > $(SUM_DIR)/$*.out || rc=$$?; \
	if [ $$rc = $(SUM_STATUS_$*) ] && [ "$$(tail -1 $(SUM_DIR)/$*.out)" = "$(SUM_LAST_$*)" ]; then \
	    echo "PASS summary-checker-$*" > $(SUM_DIR)/$*.res; \
	else \
	    echo "FAIL summary-checker-$*" > $(SUM_DIR)/$*.res; \
	    echo "summary-checker-$*: summary exited $$rc, expected $(SUM_STATUS_$*) and \"$(SUM_LAST_$*)\":"; \
	    cat $(SUM_DIR)/$*.out $(SUM_DIR)/$*.log; \
	fi

.PHONY: check-summary
check-summary: $(addprefix summary-case-,$(SUM_CASES))
	@mkdir -p $(RESULTS)
	@cat $(addprefix $(SUM_DIR)/,$(addsuffix .res,$(SUM_CASES))) > $(RESULTS)/summary.res
	@cat $(RESULTS)/summary.res
	$(call suite_end,summary)

CHECK_SUITES += summary
