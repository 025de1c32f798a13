# Host unit tests: the image's C and C++ sources built as a 32-bit host
# program together with GoogleTest.

GTEST_SRC  := /usr/src/googletest/googletest
GTEST_LIB  := $(HBUILD)/gtest/libgtest.a

$(GTEST_LIB): | install-deps
	@mkdir -p $(@D)
	$(HCXX) -m32 -O1 -std=c++17 -I$(GTEST_SRC)/include -I$(GTEST_SRC) \
	    -c $(GTEST_SRC)/src/gtest-all.cc -o $(HBUILD)/gtest/gtest-all.o
	$(HCXX) -m32 -O1 -std=c++17 -I$(GTEST_SRC)/include -I$(GTEST_SRC) \
	    -c $(GTEST_SRC)/src/gtest_main.cc -o $(HBUILD)/gtest/gtest_main.o
	ar rcs $@ $(HBUILD)/gtest/gtest-all.o $(HBUILD)/gtest/gtest_main.o

# Product sources: every C++ file of lib/, loader/ and efi_stub/ builds for
# the host too (target-only code is assembly).  lib/ is built under other
# names (tests/host/support/lib_names.h) so that it does not replace the
# host C library's routines inside the test program.
H_PROD_SRCS := $(wildcard lib/*.cpp loader/*.cpp efi_stub/*.cpp)
H_TEST_SRCS := $(sort $(wildcard tests/host/*.cpp tests/host/support/*.cpp))
H_OBJS      := $(patsubst %,$(HBUILD)/obj/%.o,$(H_PROD_SRCS) $(H_TEST_SRCS)) \
               $(patsubst $(DEPS)/%,$(HBUILD)/obj/deps/%.o,$(LIBFDT_SRCS) $(XZ_SRCS))

H_GTEST_INC := -isystem $(GTEST_SRC)/include

$(HBUILD)/obj/%.cpp.o: %.cpp | $(DEPS_STAMP)
	@mkdir -p $(@D)
	$(HCXX) $(H_CXXFLAGS) -include include/toolchain.h $(H_GTEST_INC) -MMD -MP -c $< -o $@

$(HBUILD)/obj/lib/%.cpp.o: lib/%.cpp | $(DEPS_STAMP)
	@mkdir -p $(@D)
	$(HCXX) $(H_CXXFLAGS) -include include/toolchain.h -include tests/host/support/lib_names.h \
	    -Iinclude/freestanding -fno-builtin -fno-tree-loop-distribute-patterns -MMD -MP -c $< -o $@

$(HBUILD)/obj/deps/libfdt/%.c.o: H_CFLAGS += $(LIBFDT_DEFS)
$(HBUILD)/obj/deps/%.c.o: $(DEPS)/%.c
	@mkdir -p $(@D)
	$(HCC) $(H_CFLAGS) -include include/toolchain.h -Wno-implicit-fallthrough \
	    -Wno-sign-compare -Wno-unused-parameter -MMD -MP -c $< -o $@

-include $(H_OBJS:.o=.d)

HOST_UNIT := $(HBUILD)/unit_tests

# -rdynamic: the fake firmware names the stub's functions on the stack of a
# call (tests/host/support/call_sites.h) through the dynamic symbol table.
$(HOST_UNIT): $(H_OBJS) $(GTEST_LIB)
	$(HCXX) -m32 -rdynamic -o $@ $(H_OBJS) $(GTEST_LIB) -lpthread

# Host tests may need fixtures made at test time (payloads, trees).
HOST_FIXTURES ?=

.PHONY: check-host
check-host: $(HOST_UNIT)
	@mkdir -p $(RESULTS)
	BUILD=$(BUILD) $(HOST_UNIT) --gtest_brief=1 --gtest_output=xml:$(RESULTS)/host.xml

CHECK_SUITES += host
