# Fixtures for the UEFI boots (tests/e2e/cases_uefi.py): disks for EDK2's
# shell and for U-Boot's bootefi, and U-Boot's environment for bootefi.

UEFI_BUILD := $(BUILD)/e2e

# The boot volume EDK2's shell starts the image from: startup.nsh names the
# image with a "dtb=" file on the same volume.
$(UEFI_BUILD)/startup.nsh:
	@mkdir -p $(@D)
	printf 'fs0:\r\n\\tovak.efi dtb=\\test.dtb\r\n' > $@

$(UEFI_BUILD)/uefi-shell-disk.img: $(BUILD)/armv7-a/boot.img $(UEFI_BUILD)/uefi-file.dtb \
                                   $(UEFI_BUILD)/startup.nsh tests/e2e/make_disk.py | install-deps
	$(PY) tests/e2e/make_disk.py $@ tovak.efi=$< test.dtb=$(UEFI_BUILD)/uefi-file.dtb \
	    startup.nsh=$(UEFI_BUILD)/startup.nsh

# U-Boot loads the image from the first partition of a disk and starts it
# with its own tree; the environment sits in the second flash bank.
$(UEFI_BUILD)/uboot-efi-disk.img: $(BUILD)/armv7-a/boot.img tests/e2e/make_disk.py | install-deps
	$(PY) tests/e2e/make_disk.py $@ tovak.efi=$<

$(UEFI_BUILD)/uboot-efi-env.img: tests/e2e/fixtures/uboot-efi.env | install-deps
	@mkdir -p $(@D)
	mkenvimage -s 0x40000 -o $@.tmp $<
	truncate -s 64M $@.tmp
	mv $@.tmp $@

E2E_FIXTURES += $(UEFI_BUILD)/uefi-shell-disk.img $(UEFI_BUILD)/uboot-efi-disk.img \
                $(UEFI_BUILD)/uboot-efi-env.img
