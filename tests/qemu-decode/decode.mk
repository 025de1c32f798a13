# The target build of the decompression driver, decoding a real payload on
# an emulated Cortex-A15: a bare-metal harness of ours linked with the
# image's own ARM objects (driver, heap, CRC-32, fatal errors, string
# routines, XZ Embedded) and loader/payload.S around a few MiB of real ARM
# code.  The size and CRC-32 it checks against are computed when the
# payload is made.

QD        := $(BUILD)/qemu-decode/$(ARCH)
QD_CODE   := $(addprefix /usr/arm-linux-gnueabihf/lib/,libc.so.6 libstdc++.so.6 libm.so.6 \
               libgcc_s.so.1 ld-linux-armhf.so.3)
QD_OBJS   := $(addprefix $(TBUILD)/obj/,loader/decompress.cpp.o loader/heap.cpp.o \
               loader/crc32.cpp.o loader/halt.cpp.o lib/string.cpp.o lib/udiv.cpp.o) \
             $(patsubst $(DEPS)/%,$(TBUILD)/obj/deps/%.o,$(XZ_SRCS))

$(QD)/kernel.bin: | install-deps
	@mkdir -p $(@D)
	cat $(QD_CODE) > $@

$(QD)/payload.xz: $(QD)/kernel.bin tools/compress-kernel.sh
	tools/compress-kernel.sh $< $@

$(QD)/expected.h: $(QD)/kernel.bin tests/qemu-decode/decode.mk
	$(PY) -c 'import sys, zlib; d = open(sys.argv[1], "rb").read(); \
	    print("#define EXPECTED_SIZE %du\n#define EXPECTED_CRC 0x%08xu" % (len(d), zlib.crc32(d)))' $< > $@

$(QD)/payload.o: loader/payload.S $(QD)/payload.xz
	$(TCC) $(T_ASFLAGS) -DPAYLOAD_FILE='"$(QD)/payload.xz"' -c $< -o $@

# The start code is ARMv7 (it runs on the Cortex-A15) whatever ARCH the
# objects under test are built for.
$(QD)/start.o: tests/qemu-decode/start.S loader/asm.h
	@mkdir -p $(@D)
	$(TCC) $(T_ASFLAGS) -march=armv7-a -c $< -o $@

$(QD)/harness.o: tests/qemu-decode/harness.cpp $(QD)/expected.h | $(DEPS_STAMP)
	$(TCXX) $(T_CXXFLAGS) -Iinclude/freestanding -include $(QD)/expected.h -c $< -o $@

$(QD)/decode.elf: $(QD)/start.o $(QD)/harness.o $(QD_OBJS) $(QD)/payload.o tests/qemu-decode/decode.ld
	$(TLD) --gc-sections -z noexecstack --no-warn-rwx-segments -T tests/qemu-decode/decode.ld \
	    -Map $(QD)/decode.map -o $@ $(filter %.o,$^)

$(QD)/decode.bin: $(QD)/decode.elf
	$(TOBJCOPY) -O binary $< $@

# -icount shift=4,sleep=off: the virtual counter then counts instructions.
QD_QEMU := timeout 30 qemu-system-arm -M virt,dtb-randomness=off -cpu cortex-a15 -m 256 \
           -nographic -nic none -semihosting -icount shift=4,sleep=off

.PHONY: check-qemu-decode
check-qemu-decode: $(QD)/decode.bin
	@mkdir -p $(RESULTS)
	@rm -f $(RESULTS)/qemu-decode.res
	@rc=0; $(QD_QEMU) -kernel $< </dev/null > $(QD)/run.log 2>&1 || rc=$$?; \
	if [ $$rc = 0 ]; then \
	    echo "PASS qemu-decode" > $(RESULTS)/qemu-decode.res; \
	    echo "qemu-decode: $$(grep decoded $(QD)/run.log)"; \
	else \
	    echo "FAIL qemu-decode" > $(RESULTS)/qemu-decode.res; \
	    echo "qemu-decode: FAILED with exit code $$rc (see tests/qemu-decode/harness.cpp)"; \
	    cat $(QD)/run.log; \
	fi
	$(call suite_end,qemu-decode)

CHECK_SUITES += qemu-decode
