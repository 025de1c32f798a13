#ifndef LOADER_OUTPUT_H
#define LOADER_OUTPUT_H

extern "C" {
// Walks text to its NUL, handing each byte to loader_sink.
void loader_puts(const char *text);
// The character sink: drives no device.
void loader_sink(char c);
// Spins forever in place; interrupts, caches and mode stay as they are.
[[noreturn]] void halt_spin(void);
}

#endif
