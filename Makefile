# The front door.
#
#   make                         the boot image around our test kernel
#   make image KERNEL=<file> [KERNEL_BSS=<bytes>] [OUT=<file>]
#                                the boot image around any kernel image
#   make run                     boot the default image in QEMU and show
#                                what the kernel received
#   make run-uefi                the same image started by UEFI firmware
#                                (EDK2), with an initrd and a command line
#   make check                   every test layer
#
# ARCH=armv5te builds the same sources for ARMv5TE (default armv7-a).
# Everything generated goes to build/.

# Every make first installs what the build needs (tools/install-deps.sh;
# INSTALL_DEPS names another command) and only then reads the build's
# rules, in a make of its own: nothing in them runs, or asks a tool
# anything, before the packages are there, however many jobs run at once.
# `make clean` alone needs no packages.
INSTALL_DEPS ?= tools/install-deps.sh
GOALS        := $(or $(MAKECMDGOALS),all)

ifeq ($(DEPS_INSTALLED)$(if $(filter-out clean,$(GOALS)),,clean),)

.PHONY: $(GOALS) install-first
$(GOALS): install-first
install-first:
	@$(INSTALL_DEPS)
	@$(MAKE) --no-print-directory DEPS_INSTALLED=1 $(MAKECMDGOALS)

else

PY := /usr/bin/python3

.DEFAULT_GOAL := all
# Keep every intermediate file (objects made through pattern chains).
.SECONDARY:

include mk/config.mk
include mk/deps.mk
include $(sort $(wildcard testkernel/rules.mk))

KERNEL_FILE := $(if $(KERNEL),$(KERNEL),$(TESTKERNEL_BIN))

include mk/image.mk
include mk/host.mk
include mk/fuzz.mk
# Each test layer's rules (and host-test fixtures) live beside its tests.
include $(sort $(wildcard tests/*/*.mk))
include mk/check.mk

.PHONY: all image run run-uefi clean

all: $(IMAGE_OUT)

image: $(if $(KERNEL),$(IMAGE_OUT),image-usage)

.PHONY: image-usage
image-usage:
	@echo "usage: make image KERNEL=<file> [KERNEL_BSS=<bytes>] [OUT=<file>]" >&2; exit 2

run: $(IMAGE_OUT) | install-deps
	tools/run-qemu.sh $(IMAGE_OUT)

# EDK2 starts the image as a UEFI application (QEMU's -kernel), with an
# initrd, a random-number device and a frame buffer: the stub's messages,
# then what the kernel received.  RUN_APPEND is the command line.
RUN_APPEND ?= console=ttyAMA0 efi=debug
RUN_INITRD := $(BUILD)/e2e/initrd.bin
run-uefi: $(IMAGE_OUT) $(RUN_INITRD) | install-deps
	tools/run-qemu.sh $(IMAGE_OUT) -b edk2 -m 1024 -t 60 -a "$(RUN_APPEND)" -i $(RUN_INITRD) \
	    -- -device virtio-rng-device -device ramfb

clean:
	rm -rf $(BUILD)

endif
