# Host unit tests: the image's C and C++ sources built as a 32-bit host
# program together with GoogleTest, twice: with gcc (suite host), and with
# clang, AddressSanitizer and UBSan, its alignment check included, every
# finding ending the run (suite host-san).

GTEST_SRC  := /usr/src/googletest/googletest

# Product sources: every C++ file of lib/, loader/ and efi_stub/ builds for
# the host too (target-only code is assembly).  lib/ is built under other
# names (tests/host/support/lib_names.h) so that it does not replace the
# host C library's routines inside the test program.
H_PROD_SRCS := $(wildcard lib/*.cpp loader/*.cpp efi_stub/*.cpp)
H_TEST_SRCS := $(sort $(wildcard tests/host/*.cpp tests/host/support/*.cpp))
host_objs    = $(patsubst %,$(1)/obj/%.o,$(H_PROD_SRCS) $(H_TEST_SRCS)) \
               $(patsubst $(DEPS)/%,$(1)/obj/deps/%.o,$(LIBFDT_SRCS) $(XZ_SRCS))

H_GTEST_INC := -isystem $(GTEST_SRC)/include

H_SAN       := -fsanitize=address,undefined,alignment -fno-sanitize-recover=all \
               -fno-omit-frame-pointer

# One build of the host tests.  $(1) the build folder, $(2) the C++ and
# $(3) the C compiler, $(4) the flags both builds add, $(5) the flags for
# lib/ (besides its other names), $(6) the test program.
define host_build
$(1)/gtest/libgtest.a: | install-deps
	@mkdir -p $$(@D)
	$(2) -m32 -O1 -std=c++17 $(4) -I$(GTEST_SRC)/include -I$(GTEST_SRC) \
	    -c $(GTEST_SRC)/src/gtest-all.cc -o $(1)/gtest/gtest-all.o
	$(2) -m32 -O1 -std=c++17 $(4) -I$(GTEST_SRC)/include -I$(GTEST_SRC) \
	    -c $(GTEST_SRC)/src/gtest_main.cc -o $(1)/gtest/gtest_main.o
	ar rcs $$@ $(1)/gtest/gtest-all.o $(1)/gtest/gtest_main.o

$(1)/obj/%.cpp.o: %.cpp | $$(DEPS_STAMP)
	@mkdir -p $$(@D)
	$(2) $$(H_CXXFLAGS) $(4) -include include/toolchain.h $$(H_GTEST_INC) -MMD -MP -c $$< -o $$@

$(1)/obj/lib/%.cpp.o: lib/%.cpp | $$(DEPS_STAMP)
	@mkdir -p $$(@D)
	$(2) $$(H_CXXFLAGS) $(4) -include include/toolchain.h -include tests/host/support/lib_names.h \
	    -Iinclude/freestanding -fno-builtin $(5) -MMD -MP -c $$< -o $$@

$(1)/obj/deps/libfdt/%.c.o: H_CFLAGS += $$(LIBFDT_DEFS)
$(1)/obj/deps/%.c.o: $$(DEPS)/%.c
	@mkdir -p $$(@D)
	$(3) $$(H_CFLAGS) $(4) -include include/toolchain.h -Wno-implicit-fallthrough \
	    -Wno-sign-compare -Wno-unused-parameter -MMD -MP -c $$< -o $$@

-include $$(patsubst %.o,%.d,$$(call host_objs,$(1)))

# -rdynamic: the fake firmware names the stub's functions on the stack of a
# call (tests/host/support/call_sites.h) through the dynamic symbol table.
$(6): $$(call host_objs,$(1)) $(1)/gtest/libgtest.a
	$(2) -m32 -rdynamic $(4) -o $$@ $$(call host_objs,$(1)) $(1)/gtest/libgtest.a -lpthread
endef

HOST_UNIT     := $(HBUILD)/unit_tests
HSBUILD       := $(BUILD)/host-san
HOST_SAN_UNIT := $(HSBUILD)/unit_tests

# gcc could turn the string routines' loops back into calls to themselves.
$(eval $(call host_build,$(HBUILD),$(HCXX),$(HCC),,-fno-tree-loop-distribute-patterns,$(HOST_UNIT)))
$(eval $(call host_build,$(HSBUILD),clang++,clang,$(H_SAN),,$(HOST_SAN_UNIT)))

# Host tests may need fixtures made at test time (payloads, trees).
HOST_FIXTURES ?=

.PHONY: check-host check-host-san
check-host: $(HOST_UNIT)
	@mkdir -p $(RESULTS)
	BUILD=$(BUILD) $(HOST_UNIT) --gtest_brief=1 --gtest_output=xml:$(RESULTS)/host.xml

# A finding stops the program before it writes its results, and the
# summary counts a suite without results as failed.
check-host-san: $(HOST_SAN_UNIT)
	@mkdir -p $(RESULTS)
	@rm -f $(RESULTS)/host-san.xml
	BUILD=$(BUILD) $(HOST_SAN_UNIT) --gtest_brief=1 --gtest_output=xml:$(RESULTS)/host-san.xml

CHECK_SUITES += host host-san
