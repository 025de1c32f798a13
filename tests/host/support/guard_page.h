// Memory that ends right before an inaccessible page, so that a read past a
// buffer faults at once (the host tests run without a sanitizer).
#ifndef TESTS_HOST_GUARD_PAGE_H
#define TESTS_HOST_GUARD_PAGE_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include <sys/mman.h>
#include <unistd.h>

struct guarded_bytes {
    uint8_t *map = nullptr;
    size_t span = 0;
    uint8_t *data = nullptr;   // the copy; its end is the guard page
};

// Copies n bytes (n at most one page) to the end of a readable page that an
// inaccessible one follows.  data is null when the mapping fails.
inline guarded_bytes guarded_copy(const void *bytes, size_t n)
{
    guarded_bytes g;
    size_t page = (size_t)sysconf(_SC_PAGESIZE);
    void *map = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED || n > page)
        return g;
    g.map = static_cast<uint8_t *>(map);
    g.span = 2 * page;
    if (mprotect(g.map + page, page, PROT_NONE) != 0)
        return g;
    g.data = g.map + page - n;
    memcpy(g.data, bytes, n);
    return g;
}

inline void guarded_free(guarded_bytes &g)
{
    if (g.map)
        munmap(g.map, g.span);
    g = guarded_bytes{};
}

#endif
