# End-to-end boots of real images under QEMU (tests/e2e/run.py, its table of
# cases in tests/e2e/cases.py), with the fixtures the cases use.

E2E_BUILD := $(BUILD)/e2e
E2E_CHAIN := $(E2E_BUILD)/chain.bin
E2E_TK_CORRUPT := $(E2E_BUILD)/tk-corrupt.bin

$(E2E_BUILD)/chain.o: tests/e2e/chain.S loader/asm.h
	@mkdir -p $(@D)
	$(TCC) -marm -march=armv5te -I. -D__ASSEMBLY__ -DBUILD_ARCH=armv5te -c $< -o $@

$(E2E_CHAIN): $(E2E_BUILD)/chain.o
	$(TOBJCOPY) -O binary -j .text $< $@

# The test kernel with one byte of its filler changed, as a wrong
# decompression would leave it.
$(E2E_TK_CORRUPT): $(TESTKERNEL_BIN)
	@mkdir -p $(@D)
	$(PY) -c 'import sys; d = bytearray(open(sys.argv[1], "rb").read()); d[len(d) // 2] ^= 0x10; open(sys.argv[2], "wb").write(d)' $< $@

# Device trees for hand-offs placed by the chain loader.
E2E_DTBS := $(patsubst tests/e2e/fixtures/%.dts,$(E2E_BUILD)/%.dtb,$(wildcard tests/e2e/fixtures/*.dts))
$(E2E_BUILD)/%.dtb: tests/e2e/fixtures/%.dts | install-deps
	@mkdir -p $(@D)
	dtc -q -I dts -O dtb -o $@ $<

# That tree with its first property's length running past the structure
# block, as a tree overwritten in memory would look.
$(E2E_BUILD)/broken.dtb: $(E2E_BUILD)/alias-uart.dtb
	$(PY) -c 'import struct, sys; d = bytearray(open(sys.argv[1], "rb").read()); s = struct.unpack_from(">I", d, 8)[0]; assert struct.unpack_from(">I", d, s + 8)[0] == 3; struct.pack_into(">I", d, s + 12, 0x7fffff00); open(sys.argv[2], "wb").write(d)' $< $@

# The boot images the cases boot: the default one, and the ARMv5TE build.
# Each is built by a make of its own architecture level.
E2E_IMAGES := $(BUILD)/armv7-a/boot.img $(BUILD)/armv5te/boot.img
$(foreach a,armv7-a armv5te,$(if $(filter $(a),$(ARCH)),,$(eval \
$(BUILD)/$(a)/boot.img: FORCE ; @$$(MAKE) --no-print-directory ARCH=$(a) $$@)))


.PHONY: check-e2e
check-e2e: $(TESTKERNEL_BIN) $(E2E_CHAIN) $(E2E_TK_CORRUPT) $(E2E_DTBS) $(E2E_BUILD)/broken.dtb \
           $(E2E_IMAGES) | install-deps
	@mkdir -p $(RESULTS)
	$(PY) tests/e2e/run.py --build $(BUILD) --results $(RESULTS)/e2e.res
	$(call suite_end,e2e)

CHECK_SUITES += e2e
