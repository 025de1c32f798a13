# Post-link check of the image's GOT: which symbols its ten words point to.
# Builds its own image around a small slice of real ARM code.

GOTT     := $(BUILD)/image-got
GOTT_IMG := $(GOTT)/boot.img
GOTT_ELF := $(BUILD)/wrap/$(ARCH)/$(subst /,_,$(abspath $(GOTT_IMG))).elf

$(GOTT)/kernel.bin: | install-deps
	@mkdir -p $(@D)
	head -c 65536 /usr/arm-linux-gnueabihf/lib/libc.so.6 > $@

.PHONY: check-image-got
# The image's objects are built here first, so that the inner make finds
# them made and builds nothing that a parallel check builds too.
check-image-got: $(GOTT)/kernel.bin $(T_OBJS) | $(DEPS_STAMP)
	@mkdir -p $(RESULTS)
	@rm -f $(RESULTS)/image-got.res
	@if $(MAKE) --no-print-directory image KERNEL=$(GOTT)/kernel.bin OUT=$(GOTT_IMG) > $(GOTT)/build.log 2>&1 \
	    && $(PY) tests/image/check-got.py $(GOTT_ELF) $(CROSS) > $(GOTT)/check.log 2>&1; then \
	    echo "PASS image-got" > $(RESULTS)/image-got.res; echo "image-got: ten GOT words as expected"; \
	else \
	    echo "FAIL image-got" > $(RESULTS)/image-got.res; echo "image-got: FAILED"; \
	    tail -20 $(GOTT)/build.log; cat $(GOTT)/check.log; \
	fi
	$(call suite_end,image-got)

CHECK_SUITES += image-got
