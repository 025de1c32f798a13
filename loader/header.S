/*
 * The first page of the image: the 64-byte boot image header that boot
 * loaders read, and the PE32 headers that UEFI firmware reads.  Every
 * field that depends on the build is a link-time value (image base 0);
 * none needs a relocation.
 */
#include "loader/asm.h"


    .section .text.header, "ax"
    .arm

/*
 * image_start: eight instructions that together change nothing, then the
 * branch to the entry road.  The first word, eor r5, r5, #0x4d000, is
 * encoded as the bytes "MZ", 0x25, 0xe2: the DOS signature the PE loader
 * looks for.  The second undoes the first.
 */
    .globl image_start
image_start:
    .long 0xe2255a4d            @ eor r5, r5, #0x4d000  ("MZ")
    .long 0xe2255a4d            @ eor r5, r5, #0x4d000
    .rept 6
    .long 0xe1a00000            @ mov r0, r0
    .endr
    b   boot_entry
    .long 0x016f2818            @ magic of this boot image layout
    .long 0                     @ start address: position independent
    .long LINK_IMAGE_END - image_start        @ end address = file size
    .long 0x04030201            @ endianness marker
    .long 0x45454545            @ "EEEE": an extension table follows the code
    .long LINK_EXT_TABLE - image_start        @ its file offset
    .long pe_header - image_start   @ DOS header's pointer to the PE header

pe_header:
    .ascii "PE\0\0"
    .short 0x01c2               @ Machine: ARM/Thumb interworking
    .short 2                    @ NumberOfSections
    .long 0                     @ TimeDateStamp
    .long 0                     @ PointerToSymbolTable
    .long 0                     @ NumberOfSymbols
    .short section_table - optional_header  @ SizeOfOptionalHeader
    .short 0x0306               @ executable, no line numbers, 32-bit, no debug info

optional_header:
    .short 0x010b               @ PE32
    .byte 2, 0x14               @ linker version
    .long LINK_TEXT_SIZE - image_start        @ SizeOfCode
    .long LINK_DATA_VSIZE - image_start       @ SizeOfInitializedData
    .long 0                     @ SizeOfUninitializedData
    .long LINK_STUB_ENTRY - image_start       @ AddressOfEntryPoint
    .long 0x1000                @ BaseOfCode
    .long LINK_DATA_START - image_start       @ BaseOfData
    .long 0                     @ ImageBase
    .long 0x1000                @ SectionAlignment
    .long 0x200                 @ FileAlignment
    .short 0, 0                 @ operating system version
    .short 1, 0                 @ image version
    .short 0, 0                 @ subsystem version
    .long 0                     @ Win32VersionValue
    .long LINK_SIZE_OF_IMAGE - image_start    @ SizeOfImage
    .long 0x1000                @ SizeOfHeaders
    .long 0                     @ CheckSum
    .short 10                   @ Subsystem: EFI application
    .short 0                    @ DllCharacteristics
    .long 0, 0, 0, 0            @ stack and heap reserve and commit
    .long 0                     @ LoaderFlags
    .long 6                     @ NumberOfRvaAndSizes (U-Boot wants six)
    .rept 6                     @ export, import, resource, exception,
    .long 0, 0                  @ certificate, base relocation: none used
    .endr

section_table:
    .ascii ".text\0\0\0"
    .long LINK_TEXT_SIZE - image_start        @ VirtualSize
    .long 0x1000                @ VirtualAddress
    .long LINK_TEXT_SIZE - image_start        @ SizeOfRawData
    .long 0x1000                @ PointerToRawData
    .long 0, 0                  @ relocations, line numbers
    .short 0, 0
    .long 0x60000020            @ code, execute, read

    .ascii ".data\0\0\0"
    .long LINK_DATA_VSIZE - image_start       @ VirtualSize: up to SizeOfImage
    .long LINK_DATA_START - image_start       @ VirtualAddress
    .long LINK_DATA_FILE_SIZE - image_start   @ SizeOfRawData
    .long LINK_DATA_START - image_start       @ PointerToRawData
    .long 0, 0
    .short 0, 0
    .long 0xc0000040            @ initialised data, read, write

    .long 0xe320f000, 0xe320f000    @ nop, nop (never run)
