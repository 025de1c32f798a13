# Fixtures of the chain-loader cases (tests/e2e/cases_chain.py): the
# symbol table of the default boot image, from which the cases compute
# where the UEFI entry lies and where a relocated copy runs.  (Included
# before e2e.mk, so its directory is spelled out here.)
E2E_BOOT_ELF := $(BUILD)/wrap/armv7-a/$(subst /,_,$(abspath $(BUILD)/armv7-a/boot.img)).elf

$(BUILD)/e2e/boot.syms: $(BUILD)/armv7-a/boot.img
	@mkdir -p $(@D)
	$(CROSS)nm $(E2E_BOOT_ELF) > $@

E2E_FIXTURES += $(BUILD)/e2e/boot.syms
