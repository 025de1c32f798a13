// Reading the trees the stub builds: /chosen's properties as bytes, and the
// big-endian values they are compared with.
#ifndef TESTS_HOST_FDT_PROPS_H
#define TESTS_HOST_FDT_PROPS_H

#include <cstdint>
#include <optional>
#include <vector>

#include <libfdt.h>

using fdt_bytes = std::vector<uint8_t>;

inline fdt_bytes be_bytes(uint64_t v, int n)
{
    fdt_bytes b;
    for (int i = n - 1; i >= 0; i--)
        b.push_back(uint8_t(v >> (8 * i)));
    return b;
}

inline fdt_bytes be64(uint64_t v) { return be_bytes(v, 8); }
inline fdt_bytes be32(uint32_t v) { return be_bytes(v, 4); }

// The named property of /chosen; nullopt when /chosen or the property is
// absent.
inline std::optional<fdt_bytes> chosen_prop(const void *fdt, const char *name)
{
    int node = fdt_path_offset(fdt, "/chosen");
    if (node < 0)
        return std::nullopt;
    int len = 0;
    const void *p = fdt_getprop(fdt, node, name, &len);
    if (!p)
        return std::nullopt;
    const uint8_t *b = static_cast<const uint8_t *>(p);
    return fdt_bytes(b, b + len);
}

#endif
