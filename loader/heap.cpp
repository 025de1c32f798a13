// The decompressor heap.  Its one user is the XZ decoder, which is created,
// run once and destroyed, so a bump pointer and a count of live blocks are
// all it needs.

#include "loader/heap.h"

extern "C" {

__attribute__((section(".bss.heap_start"))) uint32_t heap_start;
__attribute__((section(".bss.heap_end"))) uint32_t heap_end;
__attribute__((section(".bss.heap_next"))) uint32_t heap_next;
__attribute__((section(".bss.heap_live_count"))) int32_t heap_live_count;

void *heap_alloc(int size)
{
    if (size < 0)
        return nullptr;

    uint32_t next = heap_next ? heap_next : heap_start;
    uint32_t p = (next + 3) & ~3u;
    uint32_t end = p + (uint32_t)size;

    // A request that would pass the top of the address space, in its
    // alignment or its size, is refused.  heap_next then stays at the top
    // rather than wrapping round below live blocks, so that the heap is
    // exhausted as after any refusal.
    if (p < next || end < p) {
        heap_next = 0xFFFFFFFF;
        return nullptr;
    }

    // Advance at once: a failed request leaves the heap exhausted until
    // every block has been released.  A block never ends at heap_end itself
    // (heap_end 0 means no bound).
    heap_next = end;
    if (end > heap_end - 1)
        return nullptr;

    heap_live_count++;
    return (void *)(uintptr_t)p;
}

void heap_free(void *)
{
    if (--heap_live_count == 0)
        heap_next = heap_start;
}

}
