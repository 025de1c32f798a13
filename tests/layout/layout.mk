# The layout check: the table of layout.cpp compiled for the ARM target and
# for the 32-bit host, compared record by record.  The table covers every
# tests/layout/*.def (but the fixture) over every header under efi_stub/.

LAYOUT_DIR     := $(BUILD)/layout
LAYOUT_HEADERS := $(sort $(wildcard efi_stub/efi/*.h efi_stub/*.h))
LAYOUT_DEFS    := $(filter-out tests/layout/fixture.def,$(sort $(wildcard tests/layout/*.def)))
LAYOUT_GEN     := $(LAYOUT_DIR)/layout_headers.h $(LAYOUT_DIR)/layout_records.def

# Rewritten only when the lists change, so that the objects rebuild then.
$(LAYOUT_DIR)/layout_headers.h: FORCE
	@mkdir -p $(@D)
	@printf '#include "%s"\n' $(LAYOUT_HEADERS) | cmp -s - $@ || \
	    printf '#include "%s"\n' $(LAYOUT_HEADERS) > $@

$(LAYOUT_DIR)/layout_records.def: FORCE
	@mkdir -p $(@D)
	@cat $(LAYOUT_DEFS) | cmp -s - $@ || cat $(LAYOUT_DEFS) > $@

$(LAYOUT_DIR)/arm.o: tests/layout/layout.cpp $(LAYOUT_GEN) | $(DEPS_STAMP)
	$(TCXX) $(T_CXXFLAGS) -Iinclude/freestanding -I$(LAYOUT_DIR) -MMD -MP -c $< -o $@

$(LAYOUT_DIR)/host.o: tests/layout/layout.cpp $(LAYOUT_GEN) | $(DEPS_STAMP)
	$(HCXX) $(H_CXXFLAGS) -include include/toolchain.h -I$(LAYOUT_DIR) -MMD -MP -c $< -o $@

# The same table over a fixture record that the two compilers lay out
# differently: the check must fail it.
LAYOUT_FIXTURE := -I$(LAYOUT_DIR) -include tests/layout/fixture.h \
                  -DLAYOUT_DEF='"tests/layout/fixture.def"'

$(LAYOUT_DIR)/fixture-arm.o: tests/layout/layout.cpp tests/layout/fixture.h tests/layout/fixture.def $(LAYOUT_GEN) | $(DEPS_STAMP)
	$(TCXX) $(T_CXXFLAGS) -Iinclude/freestanding $(LAYOUT_FIXTURE) -c $< -o $@

$(LAYOUT_DIR)/fixture-host.o: tests/layout/layout.cpp tests/layout/fixture.h tests/layout/fixture.def $(LAYOUT_GEN) | $(DEPS_STAMP)
	$(HCXX) $(H_CXXFLAGS) -include include/toolchain.h $(LAYOUT_FIXTURE) -c $< -o $@

-include $(LAYOUT_DIR)/arm.d $(LAYOUT_DIR)/host.d

.PHONY: check-layout
check-layout: $(addprefix $(LAYOUT_DIR)/,arm.o host.o fixture-arm.o fixture-host.o)
	@mkdir -p $(RESULTS)
	$(PY) tests/layout/check_layout.py $(LAYOUT_DIR)/layout_records.def \
	    $(LAYOUT_DIR)/arm.o $(TOBJCOPY) $(LAYOUT_DIR)/host.o objcopy \
	    $(wildcard efi_stub/efi/*.h) > $(RESULTS)/layout.res
	@if $(PY) tests/layout/check_layout.py tests/layout/fixture.def \
	        $(LAYOUT_DIR)/fixture-arm.o $(TOBJCOPY) $(LAYOUT_DIR)/fixture-host.o objcopy \
	        > $(LAYOUT_DIR)/fixture.log; then \
	    echo "FAIL layout-check-catches-host-alignment: accepted a record laid out differently"; \
	elif grep -q 'size is 32 on ARM, 28 on the host' $(LAYOUT_DIR)/fixture.log; then \
	    echo "PASS layout-check-catches-host-alignment"; \
	else echo "FAIL layout-check-catches-host-alignment: $$(cat $(LAYOUT_DIR)/fixture.log)"; \
	fi >> $(RESULTS)/layout.res
	@grep -v '^PASS' $(RESULTS)/layout.res || true
	$(call suite_end,layout)

CHECK_SUITES += layout
