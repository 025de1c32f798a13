/*
 * Included first in every translation unit of the image (see mk/config.mk).
 *
 * The image is position independent and has no dynamic relocations, so every
 * symbol is hidden: the compiler then reaches code and data relative to the
 * running code.  The only exceptions are the loader's GOT symbols, declared
 * with GOT_SYMBOL: their addresses sit in the GOT, which the entry code
 * corrects once by the load offset.
 */
#ifndef TOOLCHAIN_H
#define TOOLCHAIN_H

#ifndef __ASSEMBLY__
#if !defined(HOST_BUILD)
#pragma GCC visibility push(hidden)
#endif
#define GOT_SYMBOL __attribute__((visibility("default")))
#endif

#endif
