# Fixtures of the decompression tests, made at test time with xz-utils from
# a slice of real ARM code: the image's own payload (stream and size word,
# made by the image's own tool) and streams with other checks and filters.
# The payload is also linked into the host test program under the image's
# names payload_start / payload_end (tests/host/support/payload_fixture.cpp).

XZ_FIX        := $(HBUILD)/fixtures/xz
XZ_FIX_KERNEL := /usr/arm-linux-gnueabihf/lib/libc.so.6
XZ_FIX_FLAGS  := -T1 --format=xz

# Streams that differ from the image's own payload in one setting each.
XZ_OPTS_crc64    := --check=crc64 --arm
XZ_OPTS_sha256   := --check=sha256 --arm
XZ_OPTS_none     := --check=none --arm
XZ_OPTS_x86      := --check=crc32 --x86
XZ_OPTS_armthumb := --check=crc32 --armthumb
XZ_OPTS_armstart := --check=crc32 --arm=start=16
XZ_OPTS_plain    := --check=crc32
XZ_FIX_VARIANTS  := crc64 sha256 none x86 armthumb armstart plain

$(XZ_FIX)/kernel.bin: | install-deps
	@mkdir -p $(@D)
	head -c 262144 $(XZ_FIX_KERNEL) > $@

$(XZ_FIX)/image.xz: $(XZ_FIX)/kernel.bin tools/compress-kernel.sh
	tools/compress-kernel.sh $< $@

$(addprefix $(XZ_FIX)/,$(addsuffix .xz,$(XZ_FIX_VARIANTS))): $(XZ_FIX)/%.xz: $(XZ_FIX)/kernel.bin
	xz $(XZ_FIX_FLAGS) $(XZ_OPTS_$*) --lzma2=dict=32MiB -c $< > $@.tmp && mv $@.tmp $@

XZ_FIX_FILES := $(XZ_FIX)/kernel.bin $(XZ_FIX)/image.xz \
                $(addprefix $(XZ_FIX)/,$(addsuffix .xz,$(XZ_FIX_VARIANTS)))
HOST_FIXTURES += $(XZ_FIX_FILES)

# The linked payload: the unit-test builds' and the fuzz build's fixture
# object.
XZ_FIX_LINKED := -DPAYLOAD_FIXTURE='"$(abspath $(XZ_FIX)/image.xz)"'
$(HBUILD)/obj/tests/host/support/payload_fixture.cpp.o: $(XZ_FIX)/image.xz
$(HBUILD)/obj/tests/host/support/payload_fixture.cpp.o: H_CXXFLAGS += $(XZ_FIX_LINKED)
$(HSBUILD)/obj/tests/host/support/payload_fixture.cpp.o: $(XZ_FIX)/image.xz
$(HSBUILD)/obj/tests/host/support/payload_fixture.cpp.o: H_CXXFLAGS += $(XZ_FIX_LINKED)
$(FBUILD)/obj/tests/host/support/payload_fixture.cpp.o: $(XZ_FIX)/image.xz
$(FBUILD)/obj/tests/host/support/payload_fixture.cpp.o: F_CXXFLAGS += $(XZ_FIX_LINKED)
