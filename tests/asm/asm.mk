# Instruction-level tests of the loader's assembly: a 64-bit GoogleTest
# program (tests/asm/*.cpp) runs the ARM build's own object code in the
# Unicorn engine (harness.h).
#
# The blob under test links every assembly object of the image except the
# header (which needs the image's link-time values); a test file for more
# assembly needs no rule of its own.  Calls out of the assembly (into C++)
# stay unresolved and land on a trap at offset 0.

ABUILD        := $(BUILD)/asm
ASM_CODE_OBJS := $(patsubst %,$(TBUILD)/obj/%.o,$(filter-out loader/header.S,$(T_ASM_SRCS)))
ASM_TEST_SRCS := $(sort $(wildcard tests/asm/*.cpp))
ASM_TEST_OBJS := $(patsubst %,$(ABUILD)/obj/%.o,$(ASM_TEST_SRCS))
ASM_TEST_BIN  := $(ABUILD)/asm_tests
ASM_GTEST_LIB := $(ABUILD)/gtest/libgtest.a

$(ABUILD)/code.elf: $(ASM_CODE_OBJS) tests/asm/code.ld loader/boot_offsets.ld
	@mkdir -p $(@D)
	$(TLD) -T tests/asm/code.ld --unresolved-symbols=ignore-all $(ASM_CODE_OBJS) -o $@

$(ABUILD)/code.bin: $(ABUILD)/code.elf
	$(TOBJCOPY) -O binary -j .text $< $@

$(ABUILD)/code.syms: $(ABUILD)/code.elf
	$(TNM) $< > $@

# GoogleTest for a 64-bit host program (the host unit tests' copy is -m32).
$(ASM_GTEST_LIB): | install-deps
	@mkdir -p $(@D)
	$(HCXX) -O1 -std=c++17 -I$(GTEST_SRC)/include -I$(GTEST_SRC) \
	    -c $(GTEST_SRC)/src/gtest-all.cc -o $(ABUILD)/gtest/gtest-all.o
	$(HCXX) -O1 -std=c++17 -I$(GTEST_SRC)/include -I$(GTEST_SRC) \
	    -c $(GTEST_SRC)/src/gtest_main.cc -o $(ABUILD)/gtest/gtest_main.o
	ar rcs $@ $(ABUILD)/gtest/gtest-all.o $(ABUILD)/gtest/gtest_main.o

$(ABUILD)/obj/%.cpp.o: %.cpp | install-deps
	@mkdir -p $(@D)
	$(HCXX) -std=c++20 -O1 -g -Wall -Wextra -isystem $(GTEST_SRC)/include \
	    -DASM_CODE_DIR='"$(abspath $(ABUILD))"' -MMD -MP -c $< -o $@

-include $(ASM_TEST_OBJS:.o=.d)

$(ASM_TEST_BIN): $(ASM_TEST_OBJS) $(ASM_GTEST_LIB)
	$(HCXX) -o $@ $(ASM_TEST_OBJS) $(ASM_GTEST_LIB) -lunicorn -lpthread

.PHONY: check-asm
check-asm: $(ASM_TEST_BIN) $(ABUILD)/code.bin $(ABUILD)/code.syms
	@mkdir -p $(RESULTS)
	$(ASM_TEST_BIN) --gtest_brief=1 --gtest_output=xml:$(RESULTS)/asm.xml

CHECK_SUITES += asm
