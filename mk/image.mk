# The boot image for the target.

T_CXX_SRCS := $(wildcard lib/*.cpp loader/*.cpp efi_stub/*.cpp)
T_ASM_SRCS := $(filter-out loader/payload.S,$(wildcard lib/*.S loader/*.S efi_stub/*.S))
T_OBJS     := $(patsubst %,$(TBUILD)/obj/%.o,$(T_CXX_SRCS) $(T_ASM_SRCS)) \
              $(patsubst $(DEPS)/%,$(TBUILD)/obj/deps/%.o,$(LIBFDT_SRCS) $(XZ_SRCS))

T_LDFLAGS_COMMON := -pie --no-dynamic-linker --gc-sections -z noexecstack \
                    --no-warn-rwx-segments
T_LDFLAGS  := $(T_LDFLAGS_COMMON) -T loader/image.ld -u stub_entry

$(TBUILD)/obj/%.cpp.o: %.cpp | $(DEPS_STAMP)
	@mkdir -p $(@D)
	$(TCXX) $(T_CXXFLAGS) -Iinclude/freestanding -MMD -MP -c $< -o $@

# The string routines must not be turned back into calls to themselves.
$(TBUILD)/obj/lib/%.cpp.o: T_CXXFLAGS += -fno-tree-loop-distribute-patterns

# The decoder is built for speed, everything else for size: the LZMA2
# decoder, most of a decode, at -O3, and the CRC-32 routines at -O2, where
# gcc keeps the table's address in a register (at -Os it reloads it
# through the GOT in every step).  The README ("Decoder speed") has the
# figures behind the choice; `make bench BUILD=<dir> LZMA2_OPT=-Os
# CRC32_OPT=-Os` measures another one in a build folder of its own.
LZMA2_OPT ?= -O3
CRC32_OPT ?= -O2
$(TBUILD)/obj/deps/xz/xz_dec_lzma2.c.o: T_CFLAGS += $(LZMA2_OPT)
$(TBUILD)/obj/loader/crc32.cpp.o: T_CXXFLAGS += $(CRC32_OPT)

$(TBUILD)/obj/%.S.o: %.S
	@mkdir -p $(@D)
	$(TCC) $(T_ASFLAGS) -MMD -MP -c $< -o $@

$(TBUILD)/obj/deps/libfdt/%.c.o: T_CFLAGS += $(LIBFDT_DEFS)
$(TBUILD)/obj/deps/%.c.o: $(DEPS)/%.c
	@mkdir -p $(@D)
	$(TCC) $(T_CFLAGS) -Iinclude/freestanding -Wno-implicit-fallthrough \
	    -Wno-sign-compare -Wno-unused-parameter -MMD -MP -c $< -o $@

-include $(T_OBJS:.o=.d)

# make image KERNEL=<file> [KERNEL_BSS=<bytes>] [OUT=<file>]
IMAGE_OUT := $(if $(OUT),$(OUT),$(TBUILD)/boot.img)
# Where the intermediate files of the image at path $(1) go (.xz, .elf, .map),
# for architecture level $(2) (default $(ARCH)).
image_tmp = $(BUILD)/wrap/$(or $(2),$(ARCH))/$(subst /,_,$(abspath $(1)))
IMAGE_TMP := $(call image_tmp,$(IMAGE_OUT))

.PHONY: FORCE
FORCE:

# The kernel's BSS size is part of the image: rebuild when it changes.
$(IMAGE_TMP).bss: FORCE
	@mkdir -p $(@D)
	@echo $(KERNEL_BSS) | cmp -s - $@ || echo $(KERNEL_BSS) > $@

# A kernel named by the user that does not exist gets a clear message, not
# make's "no rule"; the default one (our test kernel) is built first.
$(IMAGE_TMP).xz: $(if $(KERNEL),$(wildcard $(KERNEL_FILE)),$(KERNEL_FILE)) tools/compress-kernel.sh | install-deps
	@mkdir -p $(@D)
	@test -f "$(KERNEL_FILE)" || { echo "no kernel image: $(KERNEL_FILE)" >&2; exit 1; }
	tools/compress-kernel.sh $(KERNEL_FILE) $@

$(IMAGE_TMP).payload.o: loader/payload.S $(IMAGE_TMP).xz
	$(TCC) $(T_ASFLAGS) -DPAYLOAD_FILE='"$(IMAGE_TMP).xz"' -c $< -o $@

$(IMAGE_TMP).elf: $(T_OBJS) $(IMAGE_TMP).payload.o $(IMAGE_TMP).bss loader/image.ld loader/boot_offsets.ld
	$(TLD) $(T_LDFLAGS) --defsym=KERNEL_BSS_SIZE=$$(cat $(IMAGE_TMP).bss) -Map $(IMAGE_TMP).map $(T_OBJS) $(IMAGE_TMP).payload.o -o $@
	$(PY) tools/check-link.py $@ $(CROSS)

$(IMAGE_OUT): $(IMAGE_TMP).elf
	@mkdir -p $(@D)
	$(TOBJCOPY) -O binary -j .text -j .data $< $@
	@echo "image: $@ ($$(stat -c %s $@) bytes, kernel $(KERNEL_FILE))"
