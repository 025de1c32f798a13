# Build configuration shared by every part of the build.

BUILD      ?= build
ARCH       ?= armv7-a
CROSS      ?= arm-none-eabi-

# One build tree per architecture level; the host tests have their own.
TBUILD     := $(BUILD)/$(ARCH)
HBUILD     := $(BUILD)/host
DEPS       := $(BUILD)/deps

TCC        := $(CROSS)gcc
TCXX       := $(CROSS)g++
TLD        := $(CROSS)ld
TOBJCOPY   := $(CROSS)objcopy
TOBJDUMP   := $(CROSS)objdump
TNM        := $(CROSS)nm
TREADELF   := $(CROSS)readelf

# The target: ARM state, no floating point registers, no unaligned access,
# 32-bit enums (UEFI records and the host tests need them), freestanding,
# position independent.  Every symbol is hidden (include/toolchain.h) so that
# code addresses its data relative to itself; only the loader's few globals
# that it reaches through the GOT are marked visible.
#
# -nostdinc keeps the C library's headers out; the compiler's own (stddef.h,
# stdint.h, ...) come back through -iwithprefix, which names folders of the
# compiler's own directory: no need to ask the compiler where that is before
# it may even be installed.
T_ISYS     := -iwithprefix include -iwithprefix include-fixed
T_INC      := -Iinclude -I. -I$(DEPS)/libfdt -I$(DEPS)/xz
T_COMMON   := -marm -march=$(ARCH) -mfloat-abi=soft -mgeneral-regs-only \
              -mno-unaligned-access -Os -g \
              -ffreestanding -fno-builtin -fno-stack-protector \
              -ffunction-sections -fdata-sections -fno-short-enums -fno-common \
              -fPIC -fno-plt -fno-unwind-tables -fno-asynchronous-unwind-tables \
              -nostdinc $(T_ISYS) $(T_INC) -include include/toolchain.h \
              -Wall -Wextra
T_CFLAGS   := $(T_COMMON) -std=gnu11
T_CXXFLAGS := $(T_COMMON) -std=c++20 -fno-exceptions -fno-rtti \
              -fno-threadsafe-statics -fno-use-cxa-atexit
T_ASFLAGS  := -marm -march=$(ARCH) -mfloat-abi=soft -g $(T_INC) -D__ASSEMBLY__ -DBUILD_ARCH=$(ARCH)

# The host build of the same C and C++ sources: a 32-bit program, so that
# pointers, UINTN and addresses are 32 bits wide as on the target.
HCC        := gcc
HCXX       := g++
H_INC      := -Iinclude -I. -I$(DEPS)/libfdt -I$(DEPS)/xz -Itests/host
H_COMMON   := -m32 -O1 -g -fno-short-enums -fno-common -Wall -Wextra \
              -DHOST_BUILD $(H_INC)
H_CFLAGS   := $(H_COMMON) -std=gnu11
H_CXXFLAGS := $(H_COMMON) -std=c++20

# Kernel wrapped by `make image`; default is our test kernel.
KERNEL_BSS ?= 0
