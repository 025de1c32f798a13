#ifndef LOADER_HEAP_H
#define LOADER_HEAP_H

#include <stdint.h>

// The decompressor heap: a bump allocator over one region whose bounds the
// decompression driver records.  Blocks carry no header; the whole heap is
// free again once every block handed out has been released.
extern "C" {
extern uint32_t heap_start GOT_SYMBOL;       // first byte
extern uint32_t heap_end GOT_SYMBOL;         // exclusive end; 0: no limit
extern uint32_t heap_next GOT_SYMBOL;        // next free byte; 0: unused yet
extern int32_t heap_live_count GOT_SYMBOL;   // blocks not yet released

void *heap_alloc(int size);
void heap_free(void *block);
}

#endif
