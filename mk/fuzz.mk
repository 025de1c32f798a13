# Fuzz targets: each tests/fuzz/<name>.cpp is a libFuzzer target, built with
# clang as a 32-bit program with AddressSanitizer and UBSan, linked with the
# product's C++ sources and the host test support (which must not use
# GoogleTest).  `make check` runs each for FUZZ_SECONDS; `make fuzz
# FUZZ_SECONDS=600` runs them longer.

FUZZ_SECONDS ?= 10
FBUILD       := $(BUILD)/fuzz
FCXX         := clang++
F_CXXFLAGS   := -m32 -g -O1 -std=c++20 -fno-short-enums -fno-common \
                -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined \
                -DHOST_BUILD -Iinclude -I. -I$(DEPS)/libfdt -I$(DEPS)/xz -Itests/host \
                -include include/toolchain.h
F_CFLAGS     := $(filter-out -std=c++20,$(F_CXXFLAGS)) -std=gnu11 -Wno-implicit-fallthrough

FUZZ_TARGETS := $(patsubst tests/fuzz/%.cpp,%,$(wildcard tests/fuzz/*.cpp))
F_PROD_SRCS  := $(filter-out lib/%,$(wildcard loader/*.cpp efi_stub/*.cpp)) \
                $(filter-out %gtest%,$(wildcard tests/host/support/*.cpp))
F_OBJS       := $(patsubst %,$(FBUILD)/obj/%.o,$(F_PROD_SRCS)) \
                $(patsubst $(DEPS)/%,$(FBUILD)/obj/deps/%.o,$(LIBFDT_SRCS) $(XZ_SRCS))

$(FBUILD)/obj/%.cpp.o: %.cpp | $(DEPS_STAMP)
	@mkdir -p $(@D)
	$(FCXX) $(F_CXXFLAGS) -MMD -MP -c $< -o $@

$(FBUILD)/obj/deps/libfdt/%.c.o: F_CFLAGS += $(LIBFDT_DEFS)
$(FBUILD)/obj/deps/%.c.o: $(DEPS)/%.c
	@mkdir -p $(@D)
	clang $(F_CFLAGS) -MMD -MP -c $< -o $@

# The targets' own objects too: a header they include may change.
-include $(F_OBJS:.o=.d) $(patsubst %,$(FBUILD)/obj/tests/fuzz/%.cpp.d,$(FUZZ_TARGETS))

$(FBUILD)/%: $(FBUILD)/obj/tests/fuzz/%.cpp.o $(F_OBJS)
	$(FCXX) -m32 -fsanitize=fuzzer,address,undefined -o $@ $^

.PHONY: check-fuzz fuzz
check-fuzz fuzz: $(addprefix $(FBUILD)/,$(FUZZ_TARGETS))
	@mkdir -p $(RESULTS) $(FBUILD)/corpus
	@rm -f $(RESULTS)/fuzz.res
	@for t in $(FUZZ_TARGETS); do \
	    mkdir -p $(FBUILD)/corpus/$$t; \
	    if $(FBUILD)/$$t -max_total_time=$(FUZZ_SECONDS) -print_final_stats=0 \
	        -artifact_prefix=$(FBUILD)/$$t- $(FBUILD)/corpus/$$t \
	        > $(FBUILD)/$$t.log 2>&1; then \
	        echo "PASS fuzz-$$t" >> $(RESULTS)/fuzz.res; echo "fuzz $$t: no finding"; \
	    else \
	        echo "FAIL fuzz-$$t" >> $(RESULTS)/fuzz.res; echo "fuzz $$t: FINDING, see $(FBUILD)/$$t.log"; \
	        tail -30 $(FBUILD)/$$t.log; \
	    fi; \
	done
	$(call suite_end,fuzz)

ifneq ($(FUZZ_TARGETS),)
CHECK_SUITES += fuzz
endif
