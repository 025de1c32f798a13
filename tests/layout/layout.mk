# The layout check: the table of layout.cpp compiled for the ARM target and
# for the 32-bit host, compared record by record.

LAYOUT_DIR     := $(BUILD)/layout
LAYOUT_HEADERS := $(wildcard efi_stub/efi/*.h)

$(LAYOUT_DIR)/arm.o: tests/layout/layout.cpp | $(DEPS_STAMP)
	@mkdir -p $(@D)
	$(TCXX) $(T_CXXFLAGS) -Iinclude/freestanding -MMD -MP -c $< -o $@

$(LAYOUT_DIR)/host.o: tests/layout/layout.cpp | $(DEPS_STAMP)
	@mkdir -p $(@D)
	$(HCXX) $(H_CXXFLAGS) -include include/toolchain.h -MMD -MP -c $< -o $@

# The same table over a fixture record that the two compilers lay out
# differently: the check must fail it.
LAYOUT_FIXTURE := -include tests/layout/fixture.h -DLAYOUT_DEF='"tests/layout/fixture.def"'

$(LAYOUT_DIR)/fixture-arm.o: tests/layout/layout.cpp tests/layout/fixture.h tests/layout/fixture.def | $(DEPS_STAMP)
	@mkdir -p $(@D)
	$(TCXX) $(T_CXXFLAGS) -Iinclude/freestanding $(LAYOUT_FIXTURE) -c $< -o $@

$(LAYOUT_DIR)/fixture-host.o: tests/layout/layout.cpp tests/layout/fixture.h tests/layout/fixture.def | $(DEPS_STAMP)
	@mkdir -p $(@D)
	$(HCXX) $(H_CXXFLAGS) -include include/toolchain.h $(LAYOUT_FIXTURE) -c $< -o $@

-include $(LAYOUT_DIR)/arm.d $(LAYOUT_DIR)/host.d

.PHONY: check-layout
check-layout: $(addprefix $(LAYOUT_DIR)/,arm.o host.o fixture-arm.o fixture-host.o)
	@mkdir -p $(RESULTS)
	$(PY) tests/layout/check_layout.py tests/layout/records.def \
	    $(LAYOUT_DIR)/arm.o $(TOBJCOPY) $(LAYOUT_DIR)/host.o objcopy $(LAYOUT_HEADERS) \
	    > $(RESULTS)/layout.res || true
	@if $(PY) tests/layout/check_layout.py tests/layout/fixture.def \
	        $(LAYOUT_DIR)/fixture-arm.o $(TOBJCOPY) $(LAYOUT_DIR)/fixture-host.o objcopy \
	        > $(LAYOUT_DIR)/fixture.log; then \
	    echo "FAIL layout-check-catches-host-alignment: accepted a record laid out differently"; \
	elif grep -q 'size is 32 on ARM, 28 on the host' $(LAYOUT_DIR)/fixture.log; then \
	    echo "PASS layout-check-catches-host-alignment"; \
	else echo "FAIL layout-check-catches-host-alignment: $$(cat $(LAYOUT_DIR)/fixture.log)"; \
	fi >> $(RESULTS)/layout.res
	@grep -v '^PASS' $(RESULTS)/layout.res || true

CHECK_SUITES += layout
