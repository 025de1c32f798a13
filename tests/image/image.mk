# Checks of the built image's layout, read with independent tools (pefile,
# lzma, Unicorn).  The image wraps a fixture kernel of real ARM code whose
# size puts the size trailer at an offset that is not a multiple of 4.

IMG_DIR     := $(BUILD)/image-test
IMG_KERNEL  := $(IMG_DIR)/kernel.bin
IMG_OUT     := $(IMG_DIR)/boot.img
IMG_BSS     := 0x38F50
IMG_V5_OUT  := $(IMG_DIR)/boot-armv5te.img

$(IMG_KERNEL): | install-deps
	@mkdir -p $(@D)
	head -c 1500001 /usr/arm-linux-gnueabihf/lib/libc.so.6 > $@

.PHONY: check-image
check-image: | install-deps
	@$(MAKE) --no-print-directory $(IMG_KERNEL)
	@$(MAKE) --no-print-directory image KERNEL=$(IMG_KERNEL) KERNEL_BSS=$(IMG_BSS) OUT=$(IMG_OUT)
	@mkdir -p $(RESULTS)
	$(PY) tests/image/check_image.py $(IMG_OUT) \
	    $(call image_tmp,$(IMG_OUT)).elf \
	    $(IMG_KERNEL) $(IMG_BSS) $(CROSS) > $(RESULTS)/image.res
	$(PY) tests/image/check_string_lists.py $(TBUILD)/obj/deps/libfdt/fdt_ro.c.o $(CROSS) >> $(RESULTS)/image.res
	@$(MAKE) --no-print-directory check-link-catches >> $(RESULTS)/image.res
	@$(MAKE) --no-print-directory check-boot-offsets-catches >> $(RESULTS)/image.res
	@$(MAKE) --no-print-directory ARCH=armv5te image KERNEL=$(IMG_KERNEL) OUT=$(IMG_V5_OUT)
	$(PY) tests/image/check_arch.py $(call image_tmp,$(IMG_V5_OUT),armv5te).elf $(CROSS) >> $(RESULTS)/image.res
	@grep -v '^PASS' $(RESULTS)/image.res || true
	$(call suite_end,image)

# The link check must reject what would break a position-independent image:
# an absolute address in data and a floating-point instruction.
IMG_BAD_OBJ := $(IMG_DIR)/bad_link.o
$(IMG_BAD_OBJ): tests/image/bad_link.S
	@mkdir -p $(@D)
	$(TCC) $(T_ASFLAGS) -c $< -o $@

.PHONY: check-link-catches
check-link-catches: $(IMG_BAD_OBJ)
	@$(TLD) $(T_LDFLAGS) -u bad_link_code --defsym=KERNEL_BSS_SIZE=0 $(T_OBJS) \
	    $(call image_tmp,$(IMG_OUT)).payload.o $(IMG_BAD_OBJ) -o $(IMG_DIR)/bad.elf
	@if $(PY) tools/check-link.py $(IMG_DIR)/bad.elf $(CROSS) 2> $(IMG_DIR)/bad.log; then \
	    echo "FAIL image-link-check-catches-faults: accepted a bad link"; \
	elif grep -q 'dynamic relocation R_ARM_RELATIVE' $(IMG_DIR)/bad.log && \
	     grep -q 'floating-point instruction' $(IMG_DIR)/bad.log; then \
	    echo "PASS image-link-check-catches-faults"; \
	else echo "FAIL image-link-check-catches-faults: $$(cat $(IMG_DIR)/bad.log)"; fi

# The boot-offsets check must see a word the linker script gets wrong: the
# same image linked with the headroom bound at BSS end + 0x104000.
IMG_MUTANT := $(IMG_DIR)/headroom-mutant

.PHONY: check-boot-offsets-catches
check-boot-offsets-catches:
	@mkdir -p $(IMG_MUTANT)
	@sed 's/__bss_end + 0x103FF8/__bss_end + 0x104000/' loader/boot_offsets.ld > $(IMG_MUTANT)/boot_offsets.ld
	@sed 's|INCLUDE loader/boot_offsets.ld|INCLUDE $(IMG_MUTANT)/boot_offsets.ld|' loader/image.ld > $(IMG_MUTANT)/image.ld
	@$(TLD) $(T_LDFLAGS_COMMON) -T $(IMG_MUTANT)/image.ld -u stub_entry --defsym=KERNEL_BSS_SIZE=$(IMG_BSS) \
	    $(T_OBJS) $(call image_tmp,$(IMG_OUT)).payload.o -o $(IMG_MUTANT)/boot.elf
	@$(TOBJCOPY) -O binary -j .text -j .data $(IMG_MUTANT)/boot.elf $(IMG_MUTANT)/boot.img
	@$(PY) tests/image/check_image.py $(IMG_MUTANT)/boot.img $(IMG_MUTANT)/boot.elf \
	    $(IMG_KERNEL) $(IMG_BSS) $(CROSS) > $(IMG_MUTANT)/check.res
	@if grep -q '^FAIL image-boot-offsets: .*headroom bound' $(IMG_MUTANT)/check.res; then \
	    echo "PASS image-boot-offsets-check-catches-a-changed-word"; \
	else echo "FAIL image-boot-offsets-check-catches-a-changed-word: $$(grep boot-offsets $(IMG_MUTANT)/check.res)"; fi

CHECK_SUITES += image
