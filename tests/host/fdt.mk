# Fixtures of the device-tree tests, made at test time with dtc: the source
# trees the stub copies (tests/host/fdt/*.dts as blobs), and the trees it
# must build (tests/host/fdt/expect-*.dts), compiled and decompiled again so
# that they read exactly as dtc decompiles the stub's result.

FDT_FIX        := $(HBUILD)/fixtures/fdt
FDT_FIX_SRCS   := $(filter-out tests/host/fdt/expect-%,$(wildcard tests/host/fdt/*.dts))
FDT_FIX_EXPECT := $(wildcard tests/host/fdt/expect-*.dts)

$(FDT_FIX)/%.dtb: tests/host/fdt/%.dts | install-deps
	@mkdir -p $(@D)
	dtc -q -I dts -O dtb -o $@ $<

$(FDT_FIX)/expect-%.dts: tests/host/fdt/expect-%.dts | install-deps
	@mkdir -p $(@D)
	dtc -q -I dts -O dtb -o $@.dtb $< && dtc -q -I dtb -O dts -o $@ $@.dtb && rm -f $@.dtb

HOST_FIXTURES += $(patsubst tests/host/fdt/%.dts,$(FDT_FIX)/%.dtb,$(FDT_FIX_SRCS)) \
                 $(patsubst tests/host/fdt/%,$(FDT_FIX)/%,$(FDT_FIX_EXPECT))
