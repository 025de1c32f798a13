# Fixtures for the boots by real boot loaders (tests/e2e/cases_bootloaders.py)
# and the halt on a spoilt payload or size trailer (tests/e2e/halt_probe.py).
#
# Included before tests/e2e/e2e.mk: names from there are not yet defined.
# `make run` is checked here too.

BL_BUILD := $(BUILD)/e2e

# An initrd of 300000 bytes (the cases' INITRD_SIZE): not a whole number of
# pages, so that QEMU's DTB after it lands on a rounded address.
$(BL_BUILD)/initrd.bin:
	@mkdir -p $(@D)
	$(PY) -c 'import sys; open(sys.argv[1], "wb").write(bytes(range(256)) * 1171 + bytes(224))' $@

# U-Boot's environment in a 64 MiB flash bank image.
$(BL_BUILD)/uboot-env.img: tests/e2e/fixtures/uboot.env | install-deps
	@mkdir -p $(@D)
	mkenvimage -s 0x40000 -o $@.tmp $<
	truncate -s 64M $@.tmp
	mv $@.tmp $@

E2E_FIXTURES += $(BL_BUILD)/initrd.bin $(BL_BUILD)/uboot-env.img

# Each boot image with one byte of its XZ stream inverted.  The symbols come
# from the image's ELF (mk/image.mk's image_tmp, for that architecture).
bl_elf = $(BUILD)/wrap/$(1)/$(subst /,_,$(abspath $(BUILD)/$(1)/boot.img)).elf
BL_BAD_IMAGES := $(BL_BUILD)/bad-payload-armv7-a.img $(BL_BUILD)/bad-payload-armv5te.img
$(BL_BUILD)/bad-payload-%.img: $(BUILD)/%/boot.img tests/e2e/imagesyms.py
	@mkdir -p $(@D)
	CROSS=$(CROSS) $(PY) tests/e2e/imagesyms.py flip-payload $(call bl_elf,$*) $< $@

# Each boot image with its size trailer 2 MiB below what its stream holds.
BL_SHORT_IMAGES := $(BL_BUILD)/short-trailer-armv7-a.img $(BL_BUILD)/short-trailer-armv5te.img
$(BL_BUILD)/short-trailer-%.img: $(BUILD)/%/boot.img tests/e2e/imagesyms.py
	@mkdir -p $(@D)
	CROSS=$(CROSS) $(PY) tests/e2e/imagesyms.py shrink-trailer $(call bl_elf,$*) $< $@

.PHONY: check-e2e-halt
check-e2e-halt: $(BL_BAD_IMAGES) $(BL_SHORT_IMAGES) | install-deps
	@mkdir -p $(RESULTS)
	CROSS=$(CROSS) $(PY) tests/e2e/halt_probe.py --build $(BUILD) --results $(RESULTS)/e2e-halt.res
	$(call suite_end,e2e-halt)

CHECK_SUITES += e2e-halt

# The front door: `make run` boots the default image through QEMU's boot
# loader, and the kernel must call the hand-off sound.
.PHONY: check-make-run
check-make-run: $(IMAGE_OUT) | install-deps
	@mkdir -p $(RESULTS) $(BL_BUILD)
	@if $(MAKE) --no-print-directory run </dev/null >$(BL_BUILD)/make-run.log 2>&1 \
	    && grep -q '^TK verdict=sound' $(BL_BUILD)/make-run.log; \
	then echo "PASS make-run"; else cat $(BL_BUILD)/make-run.log; echo "FAIL make-run"; fi \
	    | tee $(BL_BUILD)/make-run.out; tail -1 $(BL_BUILD)/make-run.out > $(RESULTS)/make-run.res
	$(call suite_end,make-run)

CHECK_SUITES += make-run
