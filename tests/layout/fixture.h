// A record shaped like the graphics-output mode, with a plain uint64_t
// member: 28 bytes on the 32-bit x86 host, 32 on ARM.  The layout check
// must report it.
#include <stdint.h>

struct layout_fixture_mode {
    uint32_t max_mode;
    uint32_t mode;
    void *info;
    uint32_t size_of_info;
    uint64_t frame_buffer_base;
    uint32_t frame_buffer_size;
};
