# The test kernel: the default payload of `make image`, a small bare-metal
# program of ours that reports what it was handed (see main.cpp).  One build
# for every board: ARMv5TE ARM state, position independent, no BSS beyond
# its file, with filler of real ARM code from installed library packages and
# a CRC-32 of its own bytes stamped after the link.

TK_BUILD       := $(BUILD)/testkernel
TESTKERNEL_BIN := $(TK_BUILD)/testkernel.bin
TESTKERNEL_ELF := $(TK_BUILD)/testkernel.elf

# Whole shared libraries of the armel and armhf cross packages (real ARM and
# Thumb-2 code with its data), about 6.5 MiB together.
TK_FILLER_LIBS := $(addprefix /usr/arm-linux-gnueabi/lib/,libc.so.6 libstdc++.so.6 libm.so.6 ld-linux.so.3 libgcc_s.so.1) \
                  $(addprefix /usr/arm-linux-gnueabihf/lib/,libc.so.6 libstdc++.so.6)
TK_FILLER      := $(TK_BUILD)/filler.bin

TK_SRCS   := $(wildcard testkernel/*.cpp testkernel/*.S)
TK_OBJS   := $(patsubst testkernel/%,$(TK_BUILD)/obj/%.o,$(TK_SRCS))
TK_ARCH   := -marm -march=armv5te -mfloat-abi=soft
# No jump tables or switch lookup tables: they would be tables of addresses.
TK_CXXFLAGS := $(TK_ARCH) -mgeneral-regs-only -mno-unaligned-access -Os -g \
               -std=c++20 -ffreestanding -fno-builtin -fno-exceptions -fno-rtti \
               -fno-threadsafe-statics -fno-use-cxa-atexit -fno-stack-protector \
               -ffunction-sections -fdata-sections -fno-short-enums -fno-common \
               -fPIC -fno-plt -fno-jump-tables -fno-tree-switch-conversion \
               -fno-unwind-tables -fno-asynchronous-unwind-tables \
               -nostdinc $(T_ISYS) -I. -include include/toolchain.h -Wall -Wextra
TK_ASFLAGS  := $(TK_ARCH) -g -I. -D__ASSEMBLY__
TK_LDFLAGS  := -pie --no-dynamic-linker --gc-sections -z noexecstack \
               --no-warn-rwx-segments -T testkernel/testkernel.ld

$(TK_BUILD)/obj/%.cpp.o: testkernel/%.cpp
	@mkdir -p $(@D)
	$(TCXX) $(TK_CXXFLAGS) -MMD -MP -c $< -o $@

$(TK_BUILD)/obj/%.S.o: testkernel/%.S
	@mkdir -p $(@D)
	$(TCC) $(TK_ASFLAGS) -MMD -MP -c $< -o $@

$(TK_BUILD)/obj/filler.S.o: TK_ASFLAGS += -DTK_FILLER_FILE='"$(TK_FILLER)"'
$(TK_BUILD)/obj/filler.S.o: $(TK_FILLER)

$(TK_FILLER): | install-deps
	@mkdir -p $(@D)
	cat $(TK_FILLER_LIBS) > $@.tmp
	mv $@.tmp $@

-include $(TK_OBJS:.o=.d)

# Position independent means no relocation at all is left after the link.
$(TESTKERNEL_ELF): $(TK_OBJS) testkernel/testkernel.ld
	$(TLD) $(TK_LDFLAGS) -Map $(TK_BUILD)/testkernel.map $(TK_OBJS) -o $@
	@if $(TREADELF) -W -r $@ | grep -q R_ARM_; then \
	    echo "testkernel: relocations left in $@:" >&2; $(TREADELF) -W -r $@ >&2; rm -f $@; exit 1; fi

$(TESTKERNEL_BIN): $(TESTKERNEL_ELF) testkernel/stamp-crc.py
	$(TOBJCOPY) -O binary -j .text -j .data $< $@.tmp
	$(PY) testkernel/stamp-crc.py $@.tmp $$($(TNM) $< | awk '$$3 == "tk_crc_word" { print $$1 }')
	mv $@.tmp $@

.PHONY: testkernel
testkernel: $(TESTKERNEL_BIN)
