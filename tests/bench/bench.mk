# The benchmark (`make bench`): deterministic figures from QEMU's -icount,
# where one instruction is one tick of virt's generic timer, so that the
# virtual counter counts instructions.  tests/bench/bench.py runs it and
# prints the table, which it also writes to $(BENCH)/bench.txt:
#
# - the boot-loader path, image entry to kernel entry, with and without a
#   relocation, for a kernel of 3 MB of real ARM code and for a 4 KiB one;
# - the UEFI path under EDK2, stub entry to efi_enter_decompressor and from
#   there to the kernel, with the 3 MB kernel (a measurement image: the
#   image's objects with a shim of the benchmark's around the stub);
# - the floor: the same payload decoded by XZ Embedded called directly,
#   with the image's own objects (tests/bench/floor.cpp), and the road's
#   overhead over it; per output byte, decode and CRC-32;
# - the image's size without payload by part, from the link map, today and
#   with every object of the UEFI stub linked in;
# - the loader's and the UEFI stub's stack high-water and the decoder's
#   heap.
#
# A benchmark, not a timed test: check-bench runs it once to prove that it
# works and asserts no figure.

BENCH := $(BUILD)/bench/$(ARCH)

# The big kernel's filler: whole shared libraries of the armhf cross
# packages, about 3 MB of real ARM and Thumb-2 code with its data (the
# decode test's payload).  The small kernel's is 4 KiB of zeros, whose
# decode costs next to nothing: its boot shows the loader's fixed work.
BENCH_LIBS := $(addprefix /usr/arm-linux-gnueabihf/lib/,libc.so.6 libstdc++.so.6 libm.so.6 \
                libgcc_s.so.1 ld-linux-armhf.so.3)
BENCH_KERNELS := big small

$(BENCH)/filler-big.bin: | install-deps
	@mkdir -p $(@D)
	cat $(BENCH_LIBS) > $@

$(BENCH)/filler-small.bin:
	@mkdir -p $(@D)
	head -c 4096 /dev/zero > $@

# The benchmark kernel and the floor run on the Cortex-A15 (ARMv7 with the
# virtualization extensions: its counter, its divide instructions).  Both
# end the run and print through the decode harness's start code.
$(BENCH)/kernel.o $(BENCH)/report.o: $(BENCH)/%.o: tests/bench/%.cpp tests/bench/report.h | $(DEPS_STAMP)
	@mkdir -p $(@D)
	$(TCXX) $(T_CXXFLAGS) -march=armv7ve -Iinclude/freestanding -c $< -o $@

$(BENCH)/start.o: tests/qemu-decode/start.S loader/asm.h
	@mkdir -p $(@D)
	$(TCC) $(T_ASFLAGS) -march=armv7-a -c $< -o $@

$(BENCH)/entry-%.o: tests/bench/kernel.S $(BENCH)/filler-%.bin loader/asm.h
	$(TCC) $(T_ASFLAGS) -march=armv7-a -DBENCH_FILLER='"$(BENCH)/filler-$*.bin"' -c $< -o $@

$(BENCH)/kernel-%.elf: $(BENCH)/entry-%.o $(BENCH)/kernel.o $(BENCH)/report.o $(BENCH)/start.o \
                       tests/bench/kernel.ld
	$(TLD) -pie --no-dynamic-linker --gc-sections -z noexecstack --no-warn-rwx-segments \
	    -T tests/bench/kernel.ld $(filter %.o,$^) -o $@
	@if $(TREADELF) -W -r $@ | grep -q R_ARM_; then \
	    echo "bench: relocations left in $@" >&2; rm -f $@; exit 1; fi

$(BENCH)/kernel-%.bin: $(BENCH)/kernel-%.elf
	$(TOBJCOPY) -O binary $< $@

# The boot images around them, made as `make image` makes any (the
# objects first, here, so that the inner makes only link).
BENCH_IMAGES := $(foreach k,$(BENCH_KERNELS),$(BENCH)/boot-$(k).img)
$(BENCH)/boot-%.img: $(BENCH)/kernel-%.bin $(T_OBJS) FORCE | $(DEPS_STAMP)
	@$(MAKE) --no-print-directory image KERNEL=$< OUT=$@ > $(BENCH)/boot-$*.log
bench_elf = $(call image_tmp,$(BENCH)/boot-$(1).img).elf
bench_map = $(call image_tmp,$(BENCH)/boot-$(1).img).map

# A measurement link, not an image: the big image's objects with every
# global symbol of the UEFI stub's objects asked for (-u), so that all the
# stub's code built so far is linked as the whole boot flow will link it;
# and once more with all of libfdt as well, which the stub's device-tree
# step will use.  Only their link maps are read.
BENCH_STUB_OBJS := $(filter $(TBUILD)/obj/efi_stub/%,$(T_OBJS))
BENCH_FDT_OBJS  := $(filter $(TBUILD)/obj/deps/libfdt/%,$(T_OBJS))
bench_globals = $$($(TNM) -g --defined-only $(1) | awk 'NF == 3 { printf " -u %s", $$3 }')

$(BENCH)/stub-linked.map $(BENCH)/stub-fdt-linked.map: $(BENCH)/boot-big.img
	$(TLD) $(T_LDFLAGS) --defsym=KERNEL_BSS_SIZE=0 $(call bench_globals,$(BENCH_STUB_OBJS)) \
	    -Map $(BENCH)/stub-linked.map $(T_OBJS) $(call image_tmp,$<).payload.o -o $(BENCH)/stub-linked.elf
	$(TLD) $(T_LDFLAGS) --defsym=KERNEL_BSS_SIZE=0 \
	    $(call bench_globals,$(BENCH_STUB_OBJS) $(BENCH_FDT_OBJS)) \
	    -Map $(BENCH)/stub-fdt-linked.map $(T_OBJS) $(call image_tmp,$<).payload.o -o $(BENCH)/stub-fdt-linked.elf

# The UEFI measurement's image: the big image's objects and payload with
# the shim of tests/bench/uefi_shim.S as its PE entry and around the
# stub's call of efi_enter_decompressor, started by EDK2 as any image.
$(BENCH)/uefi_shim.o: tests/bench/uefi_shim.S loader/asm.h
	@mkdir -p $(@D)
	$(TCC) $(T_ASFLAGS) -march=armv7-a -c $< -o $@

$(BENCH)/uefi-big.elf: $(BENCH)/uefi_shim.o $(T_OBJS) $(BENCH)/boot-big.img tests/bench/uefi.ld loader/image.ld
	$(TLD) $(T_LDFLAGS_COMMON) -T tests/bench/uefi.ld -u stub_entry --wrap=efi_enter_decompressor \
	    --defsym=KERNEL_BSS_SIZE=0 -Map $(BENCH)/uefi-big.map $(T_OBJS) $(BENCH)/uefi_shim.o \
	    $(call image_tmp,$(BENCH)/boot-big.img).payload.o -o $@
	$(PY) tools/check-link.py $@ $(CROSS)

$(BENCH)/uefi-big.img: $(BENCH)/uefi-big.elf
	$(TOBJCOPY) -O binary -j .text -j .data $< $@

# The floor of each kernel: the decode test's start code and layout with
# floor.cpp, the image's objects that decode, check the start of RAM and
# build the translation table, and that kernel's image's own payload.
BENCH_FLOOR_OBJS := $(addprefix $(TBUILD)/obj/,loader/crc32.cpp.o loader/heap.cpp.o \
                      loader/halt.cpp.o loader/dt_mem.cpp.o lib/string.cpp.o lib/udiv.cpp.o \
                      loader/cache_on.S.o loader/cache_dispatch.S.o loader/cache_off.S.o \
                      loader/cache_clean.S.o) \
                    $(patsubst $(DEPS)/%,$(TBUILD)/obj/deps/%.o,$(XZ_SRCS) $(LIBFDT_SRCS))

$(BENCH)/floor_mmu.o: tests/bench/floor_mmu.S loader/asm.h
	@mkdir -p $(@D)
	$(TCC) $(T_ASFLAGS) -c $< -o $@

$(BENCH)/floor.o: tests/bench/floor.cpp | $(DEPS_STAMP)
	@mkdir -p $(@D)
	$(TCXX) $(T_CXXFLAGS) -Iinclude/freestanding -c $< -o $@

$(BENCH)/floor-payload-%.o: loader/payload.S $(BENCH)/boot-%.img
	$(TCC) $(T_ASFLAGS) -DPAYLOAD_FILE='"$(call image_tmp,$(BENCH)/boot-$*.img).xz"' -c $< -o $@

$(BENCH)/floor-%.elf: $(BENCH)/start.o $(BENCH)/floor.o $(BENCH)/report.o $(BENCH)/floor_mmu.o $(BENCH_FLOOR_OBJS) \
                      $(BENCH)/floor-payload-%.o tests/qemu-decode/decode.ld
	$(TLD) --gc-sections -z noexecstack --no-warn-rwx-segments -T tests/qemu-decode/decode.ld \
	    -Map $(BENCH)/floor-$*.map -o $@ $(filter %.o,$^)

$(BENCH)/floor-%.bin: $(BENCH)/floor-%.elf
	$(TOBJCOPY) -O binary $< $@

# The device tree QEMU's virt hands a kernel (256 MiB, no command line),
# which the boot runs get from our chain loader.
$(BENCH)/virt.dtb: | install-deps
	@mkdir -p $(@D)
	timeout 30 qemu-system-arm -M virt,dtb-randomness=off,dumpdtb=$@ -cpu cortex-a15 -m 256 \
	    -nographic -nic none </dev/null > /dev/null 2>&1

BENCH_INPUTS := $(BENCH_IMAGES) $(foreach k,$(BENCH_KERNELS),$(BENCH)/kernel-$(k).bin $(BENCH)/floor-$(k).bin) \
                $(BENCH)/virt.dtb $(BUILD)/e2e/chain.bin \
                $(BENCH)/stub-linked.map $(BENCH)/stub-fdt-linked.map \
                $(BENCH)/uefi-big.img

BENCH_RUN = $(PY) tests/bench/bench.py --dir $(BENCH) --chain $(BUILD)/e2e/chain.bin \
            $(foreach k,$(BENCH_KERNELS),--image $(k)=$(BENCH)/boot-$(k).img,$(call bench_elf,$(k)),$(call bench_map,$(k))) \
            --uefi $(BENCH)/uefi-big.img,$(BENCH)/uefi-big.elf --cross $(CROSS)

.PHONY: bench check-bench
bench: $(BENCH_INPUTS) | install-deps
	$(BENCH_RUN)

check-bench: $(BENCH_INPUTS) | install-deps
	@mkdir -p $(RESULTS)
	@rm -f $(RESULTS)/bench.res
	@if $(BENCH_RUN) > $(BENCH)/check.log 2>&1; then \
	    echo "PASS bench" > $(RESULTS)/bench.res; echo "bench: ran (figures in $(BENCH)/bench.txt)"; \
	else \
	    echo "FAIL bench" > $(RESULTS)/bench.res; echo "bench: FAILED"; cat $(BENCH)/check.log; \
	fi
	$(call suite_end,bench)

CHECK_SUITES += bench
