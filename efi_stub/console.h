// The stub's console: UTF-8 text to the firmware's text output, the
// levelled logger every step prints through, and the bounded wait for a
// key.  Only while boot services run.
#ifndef EFI_STUB_CONSOLE_H
#define EFI_STUB_CONSOLE_H

#include "efi_stub/efi/text.h"

// Level markers at the start of a stub_printk format: the byte 0x01 and a
// digit.  A marked message prints only below stub_options.log_threshold and
// then after "EFI stub: "; unmarked text always prints, without the prefix.
// MSG_CONT continues a line: default level, no prefix.
#define MSG_ERROR "\x01" "3" "ERROR: "
#define MSG_WARNING "\x01" "4" "WARNING: "
#define MSG_INFO "\x01" "6"
#define MSG_DEBUG "\x01" "7" "DEBUG: "
#define MSG_CONT "\x01" "c"

// stub_error("text %d\n", n) and friends: a message of that level.
#define stub_error(fmt, ...) stub_printk(MSG_ERROR fmt __VA_OPT__(, ) __VA_ARGS__)
#define stub_warning(fmt, ...) stub_printk(MSG_WARNING fmt __VA_OPT__(, ) __VA_ARGS__)
#define stub_info(fmt, ...) stub_printk(MSG_INFO fmt __VA_OPT__(, ) __VA_ARGS__)
#define stub_debug(fmt, ...) stub_printk(MSG_DEBUG fmt __VA_OPT__(, ) __VA_ARGS__)

extern "C" {
// OutputString of ConOut; its status (nobody looks at it).  Makes no call
// once exit_boot_services_tried is set.
efi_status console_write_utf16(const efi_char16 *text);

// UTF-8 to the console in chunks of at most 127 units, LF as CR LF.  A byte
// that is not part of valid UTF-8 shows as the Latin-1 character of its
// value.  An empty text makes no call.
void console_puts(const char *text);

// Formats a message (level marker optional) into 256 bytes and prints it.
// Returns 0 when its level is not below the threshold (no argument is
// read), -1 when it was cut to 255 bytes (the notice follows), else the
// formatted length.
int stub_printk(const char *fmt, ...);

// Waits for a key or for usec microseconds.  EFI_SUCCESS with *key filled,
// EFI_TIMEOUT, EFI_UNSUPPORTED without ConIn, or a failing call's status.
// The timer event is closed on every path after it was created.
efi_status wait_key_or_timeout(uint32_t usec, EFI_INPUT_KEY *key);
}

#endif
