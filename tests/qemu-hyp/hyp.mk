# The HYP stub and re-entry vectors under QEMU: a small bare-metal program
# (tests/qemu-hyp/hyp_test.S) linked with the loader's own hyp_stub.S
# object, started in HYP mode (virt with virtualization=on, with and without
# a GICv3 system-register interface) and outside it (virt in SVC, and an
# ARMv5 board, where only the stub's mode test may run).

QHYP       := $(BUILD)/qemu-hyp
QHYP_STUB  := $(TBUILD)/obj/loader/hyp_stub.S.o
QHYP_BIN   := $(QHYP)/hyp_test.bin

$(QHYP)/hyp_test.o: tests/qemu-hyp/hyp_test.S loader/asm.h
	@mkdir -p $(@D)
	$(TCC) -marm -march=armv7-a -I. -D__ASSEMBLY__ -c $< -o $@

$(QHYP)/hyp_test.elf: $(QHYP)/hyp_test.o $(QHYP_STUB) tests/qemu-hyp/hyp.ld
	$(TLD) -T tests/qemu-hyp/hyp.ld $(QHYP)/hyp_test.o $(QHYP_STUB) -o $@

$(QHYP_BIN): $(QHYP)/hyp_test.elf
	$(TOBJCOPY) -O binary $< $@

# Each run: its expected output lines ('|' between them) and QEMU's machine.
QHYP_NAMES := virt-hyp virt-hyp-gicv3 virt-svc armv5-svc
QHYP_EXPECT_virt-hyp       := hyp-stub: HYP tests passed|hyp-stub: no GIC system registers
QHYP_ARGS_virt-hyp         := -M virt,virtualization=on -cpu cortex-a15
QHYP_EXPECT_virt-hyp-gicv3 := hyp-stub: HYP tests passed|hyp-stub: GIC system registers enabled
QHYP_ARGS_virt-hyp-gicv3   := -M virt,virtualization=on,gic-version=3 -cpu max
QHYP_EXPECT_virt-svc       := hyp-stub: outside-HYP tests passed
QHYP_ARGS_virt-svc         := -M virt -cpu cortex-a15
QHYP_EXPECT_armv5-svc      := hyp-stub: outside-HYP tests passed
QHYP_ARGS_armv5-svc        := -M versatilepb -cpu arm926 -audiodev none,id=snd0

.PHONY: $(addprefix qemu-hyp-run-,$(QHYP_NAMES))
$(addprefix qemu-hyp-run-,$(QHYP_NAMES)): qemu-hyp-run-%: $(QHYP_BIN) tests/qemu-hyp/run.sh | install-deps
	@rm -f $(QHYP)/$*.res
	@tests/qemu-hyp/run.sh qemu-hyp-$* $(QHYP)/$*.res $(QHYP)/$*.log \
	    "$(QHYP_EXPECT_$*)" $(QHYP_ARGS_$*) -kernel $(QHYP_BIN)

.PHONY: check-qemu-hyp
check-qemu-hyp: $(addprefix qemu-hyp-run-,$(QHYP_NAMES))
	@mkdir -p $(RESULTS)
	@cat $(addprefix $(QHYP)/,$(addsuffix .res,$(QHYP_NAMES))) > $(RESULTS)/qemu-hyp.res
	@cat $(RESULTS)/qemu-hyp.res
	$(call suite_end,qemu-hyp)

CHECK_SUITES += qemu-hyp
