# Third-party libraries, fetched from Debian's source packages at build time.

DEPS_STAMP := $(DEPS)/.fetched

$(DEPS_STAMP): deps/fetch.sh | install-deps
	deps/fetch.sh $(BUILD)

.PHONY: install-deps deps
# The packages are installed before this make started (the Makefile's front
# door); rules name install-deps to say that they need them.
install-deps:

deps: $(DEPS_STAMP)

LIBFDT_SRCS := $(addprefix $(DEPS)/libfdt/,fdt.c fdt_ro.c fdt_rw.c fdt_sw.c fdt_wip.c fdt_empty_tree.c)
# libfdt's string-list functions take their string lengths through the
# checked strnlen (include/libfdt_env.h).
LIBFDT_DEFS := -DLIBFDT_CHECKED_STRNLEN
XZ_SRCS     := $(addprefix $(DEPS)/xz/,xz_dec_stream.c xz_dec_lzma2.c xz_dec_bcj.c)
$(LIBFDT_SRCS) $(XZ_SRCS): $(DEPS_STAMP)
