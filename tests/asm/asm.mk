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
ASM_TEST_BIN  := $(ABUILD)/asm_tests

$(ABUILD)/code.elf: $(ASM_CODE_OBJS) tests/asm/code.ld loader/boot_offsets.ld
	@mkdir -p $(@D)
	$(TLD) -T tests/asm/code.ld --unresolved-symbols=ignore-all $(ASM_CODE_OBJS) -o $@

$(ABUILD)/code.bin: $(ABUILD)/code.elf
	$(TOBJCOPY) -O binary -j .text $< $@

$(ABUILD)/code.syms: $(ABUILD)/code.elf
	$(TNM) $< > $@

# The test program, built twice: with gcc (suite asm), and with clang,
# AddressSanitizer and UBSan, every finding ending the run (suite asm-san;
# H_SAN, mk/host.mk).  Both run the same code blob.  $(1) the build
# folder, $(2) the compiler, $(3) the flags it adds, $(4) the program.
# GoogleTest is built for a 64-bit program here (the host unit tests' copy
# is -m32).
define asm_build
$(1)/gtest/libgtest.a: | install-deps
	@mkdir -p $$(@D)
	$(2) -O1 -std=c++17 $(3) -I$(GTEST_SRC)/include -I$(GTEST_SRC) \
	    -c $(GTEST_SRC)/src/gtest-all.cc -o $(1)/gtest/gtest-all.o
	$(2) -O1 -std=c++17 $(3) -I$(GTEST_SRC)/include -I$(GTEST_SRC) \
	    -c $(GTEST_SRC)/src/gtest_main.cc -o $(1)/gtest/gtest_main.o
	ar rcs $$@ $(1)/gtest/gtest-all.o $(1)/gtest/gtest_main.o

$(1)/obj/%.cpp.o: %.cpp | install-deps
	@mkdir -p $$(@D)
	$(2) -std=c++20 -O1 -g -Wall -Wextra $(3) -isystem $(GTEST_SRC)/include \
	    -DASM_CODE_DIR='"$(abspath $(ABUILD))"' -MMD -MP -c $$< -o $$@

-include $(patsubst %,$(1)/obj/%.d,$(ASM_TEST_SRCS))

$(4): $(patsubst %,$(1)/obj/%.o,$(ASM_TEST_SRCS)) $(1)/gtest/libgtest.a
	$(2) $(3) -o $$@ $$^ -lunicorn -lpthread
endef

ASBUILD          := $(BUILD)/asm-san
ASM_SAN_TEST_BIN := $(ASBUILD)/asm_tests
$(eval $(call asm_build,$(ABUILD),$(HCXX),,$(ASM_TEST_BIN)))
$(eval $(call asm_build,$(ASBUILD),clang++,$(H_SAN),$(ASM_SAN_TEST_BIN)))

ASM_CODE := $(ABUILD)/code.bin $(ABUILD)/code.syms

.PHONY: check-asm check-asm-san
check-asm: $(ASM_TEST_BIN) $(ASM_CODE)
	@mkdir -p $(RESULTS)
	$(ASM_TEST_BIN) --gtest_brief=1 --gtest_output=xml:$(RESULTS)/asm.xml

# A finding stops the program before it writes its results, and the
# summary counts a suite without results as failed.
check-asm-san: $(ASM_SAN_TEST_BIN) $(ASM_CODE)
	@mkdir -p $(RESULTS)
	@rm -f $(RESULTS)/asm-san.xml
	$(ASM_SAN_TEST_BIN) --gtest_brief=1 --gtest_output=xml:$(RESULTS)/asm-san.xml

CHECK_SUITES += asm asm-san
