/*
 * A flattened device tree as handed over in r2: checked against its own
 * header, walked token by token inside its bounds (a broken tree is
 * reported, never followed out of its block), and reported.
 */
#include "testkernel/tk.h"

namespace {

constexpr uint32_t FDT_MAGIC = 0xd00dfeed;
constexpr uint32_t FDT_BEGIN_NODE = 1;
constexpr uint32_t FDT_END_NODE = 2;
constexpr uint32_t FDT_PROP = 3;
constexpr uint32_t FDT_NOP = 4;
constexpr uint32_t FDT_END = 9;
// This cap keeps lengths and offsets within a tree small enough to fit an int, and sums of them
// from wrapping in 32 bits.
constexpr uint32_t MAX_TOTALSIZE = 64u << 20;
// Also the size of the st array in walk_nodes: walk refuses a node that would get depth 16, so an
// event's depth is 0 to 15 and can index that array without a further test.
constexpr uint32_t MAX_DEPTH = 16;
constexpr uint32_t MAX_RSV = 64;

// The pointers lead into the caller's tree and nothing is copied, so the tree must stay in place
// and unchanged while a view, or a value found through it, is in use.
struct fdt_view {
    const uint8_t* base;
    uint32_t size;
    const uint8_t* strct;
    uint32_t strct_size;
    const uint8_t* strings;
    uint32_t strings_size;
    uint32_t off_rsv;
};

// Writes *v only when the whole header has passed; on false the view is left as it was and must
// not be walked.
bool open_fdt(const uint8_t* fdt, fdt_view* v)
{
    if (be32(fdt) != FDT_MAGIC)
        return false;
    uint32_t size = be32(fdt + 4);
    uint32_t off_struct = be32(fdt + 8), off_strings = be32(fdt + 12);
    uint32_t off_rsv = be32(fdt + 16), version = be32(fdt + 20);
    uint32_t size_strings = be32(fdt + 32), size_struct = be32(fdt + 36);
    // The 40 bytes are the ten header words, up to size_struct, which exists from version 17 on.
    // The lower bound also keeps size - 16 below from wrapping.
    if (size < 40 || size > MAX_TOTALSIZE || version < 17)
        return false;
    // Subtracting avoids a sum that could wrap: offset 0x100 with length 0xFFFFFF80 would add up
    // to 0x80 and seem to fit. The first test keeps size - off_struct from going below zero.
    if (off_struct > size || size_struct > size - off_struct || (off_struct & 3))
        return false;
    if (off_strings > size || size_strings > size - off_strings)
        return false;
    // There must be room for at least one 16-byte reservation entry, on the 8-byte boundary the
    // format demands.
    if (off_rsv > size - 16 || (off_rsv & 7))
        return false;
    *v = {fdt, size, fdt + off_struct, size_struct, fdt + off_strings, size_strings, off_rsv};
    return true;
}

/* Length of the NUL-terminated string at p within [p, end), or -1. */
int bounded_strlen(const uint8_t* p, const uint8_t* end)
{
    for (const uint8_t* q = p; q < end; q++)
        if (*q == 0)
            return (int)(q - p);
    return -1;
}

bool str_eq(const char* a, const char* b)
{
    while (*a && *a == *b)
        a++, b++;
    return *a == *b;
}

bool starts_with(const char* s, const char* prefix)
{
    while (*prefix)
        if (*s++ != *prefix++)
            return false;
    return true;
}

/* Only the report's walks print what is wrong with the tree. */
bool report_errors;

enum event_kind { EV_BEGIN, EV_PROP, EV_END };

struct fdt_event {
    event_kind kind;
    uint32_t depth;         /* the node's depth (root 0) */
    const char* name;       /* node or property name */
    const uint8_t* val;
    uint32_t len;
};

/* Walks the structure block; f(event) returns false to stop.  Returns
   false (after "TK dtb.error=...") when the tree is malformed. */
template <class F>
bool walk(const fdt_view& v, F&& f)
{
    // A callback that stops the walk gets true back, as a complete walk does: false means
    // malformed, not "not found". Events seen before an error have already been delivered, so
    // callers may hold results from the sound part of a broken tree.
    const uint8_t* p = v.strct;
    const uint8_t* end = v.strct + v.strct_size;
    uint32_t depth = 0;
    // Tells "root open" from "no node open", since depth is 0 in both cases. Root, child, end, end
    // gives depths 0, 1, 0, 0, and the last end clears in_node.
    bool in_node = false;
    const char* error = nullptr;
    while (!error) {
        // The difference is signed: padding can carry p up to three bytes past end when the
        // block's size is no multiple of 4, and the negative result then counts as truncated.
        if (end - p < 4) {
            error = "truncated";
            break;
        }
        uint32_t token = be32(p);
        p += 4;
        if (token == FDT_BEGIN_NODE) {
            int n = bounded_strlen(p, end);
            if (n < 0 || (in_node && depth + 1 >= MAX_DEPTH)) {
                error = n < 0 ? "node-name" : "depth";
                break;
            }
            if (in_node)
                depth++;
            in_node = true;
            if (!f(fdt_event{EV_BEGIN, depth, (const char*)p, nullptr, 0}))
                return true;
            // Skips the name, its NUL and the padding to a word: a name of 3 characters takes 4
            // bytes, one of 4 takes 8, and the empty root name takes 4.
            p += (n + 4) & ~3u;
        } else if (token == FDT_END_NODE) {
            if (!in_node) {
                error = "end-node";
                break;
            }
            // The event goes out before depth drops, so it carries the depth of the node that is
            // closing.
            if (!f(fdt_event{EV_END, depth, nullptr, nullptr, 0}))
                return true;
            if (depth == 0)
                in_node = false;
            else
                depth--;
        } else if (token == FDT_PROP) {
            if (end - p < 8 || !in_node) {
                error = "prop";
                break;
            }
            uint32_t len = be32(p), nameoff = be32(p + 4);
            p += 8;
            // The value must lie within the block and the name must end within the strings block;
            // callbacks then use e.name as a C string and e.val up to e.len without checking
            // again.
            if (len > (uint32_t)(end - p) || nameoff >= v.strings_size ||
                bounded_strlen(v.strings + nameoff, v.strings + v.strings_size) < 0) {
                error = "prop";
                break;
            }
            if (!f(fdt_event{EV_PROP, depth, (const char*)v.strings + nameoff, p, len}))
                return true;
            p += (len + 3) & ~3u;
        } else if (token == FDT_NOP) {
        } else if (token == FDT_END) {
            if (in_node)
                error = "unclosed";
            break;
        } else {
            error = "token";
        }
    }
    if (error && report_errors) {
        out_kv_str("dtb.error", error);
        report_errors = false;      /* once is enough */
    }
    return !error;
}

/* A value read from `cells` big-endian cells (at most 2). */
uint64_t read_cells(const uint8_t* p, uint32_t cells)
{
    // Each further cell moves the earlier one up: cells 1 and 0x80000000 give 0x180000000. No
    // cells give 0.
    uint64_t v = 0;
    for (uint32_t i = 0; i < cells; i++)
        v = v << 32 | be32(p + 4 * i);
    return v;
}

void out_addr(uint64_t v)
{
    if (v >> 32)
        out_hex64(v);
    else
        out_hex((uint32_t)v);
}

/* A string property: one or more NUL-terminated printable strings. */
bool is_string_list(const uint8_t* val, uint32_t len)
{
    // A leading NUL is refused so that small numbers are not taken for text: the cell 00 00 00 01
    // fails here, while 41 42 43 00 passes as "ABC".
    if (len == 0 || val[len - 1] != 0 || val[0] == 0)
        return false;
    for (uint32_t i = 0; i < len; i++) {
        if (val[i] == 0) {
            if (i + 1 < len && val[i + 1] == 0)
                return false;
        } else if (val[i] < 0x20 || val[i] >= 0x7f) {
            return false;
        }
    }
    return true;
}

bool list_contains(const uint8_t* val, uint32_t len, const char* want)
{
    // Compares whole strings, so "arm,pl011" is not found inside a longer entry. The length test
    // comes first because str_eq needs a NUL to stop at; an unterminated last entry ends the
    // search with false.
    uint32_t i = 0;
    while (i < len) {
        int n = bounded_strlen(val + i, val + len);
        if (n < 0)
            return false;
        if (str_eq((const char*)val + i, want))
            return true;
        i += n + 1;
    }
    return false;
}

/* Per-depth state while walking. */
struct node_state {
    // One entry describes the node now open at its depth. A sibling overwrites it, while the
    // ancestors' entries stay intact below it, which is how a node's reg is read with its parent's
    // cell counts.
    const char* name;
    uint32_t addr_cells, size_cells;   /* for its children */
    bool identity;                      /* its children's addresses are CPU addresses */
    const uint8_t* reg;
    uint32_t reg_len;
    const uint8_t* compatible;
    uint32_t compatible_len;
    bool pl011, memory;
};

// Gathers a node's properties and calls at_end(st, depth) when the node closes, since only then
// are they all known. Children are therefore handed over before their parent, the root last. An
// at_end that returns false stops the walk.
template <class F>
bool walk_nodes(const fdt_view& v, F&& at_end)
{
    node_state st[MAX_DEPTH];
    return walk(v, [&](const fdt_event& e) {
        node_state& n = st[e.depth];
        if (e.kind == EV_BEGIN) {
            // Two address cells and one size cell are the format's defaults when a node does not
            // state them. Below the root, identity starts false and needs an empty "ranges" to
            // become true.
            n = node_state{e.name, 2, 1, e.depth == 0, nullptr, 0, nullptr, 0, false,
                           e.depth == 1 && (str_eq(e.name, "memory") || starts_with(e.name, "memory@"))};
        } else if (e.kind == EV_PROP) {
            if (str_eq(e.name, "#address-cells") && e.len == 4)
                n.addr_cells = be32(e.val);
            else if (str_eq(e.name, "#size-cells") && e.len == 4)
                n.size_cells = be32(e.val);
            else if (str_eq(e.name, "ranges") && e.len == 0 && e.depth > 0)
                n.identity = st[e.depth - 1].identity;
            else if (str_eq(e.name, "reg"))
                n.reg = e.val, n.reg_len = e.len;
            else if (str_eq(e.name, "compatible")) {
                n.pl011 = list_contains(e.val, e.len, "arm,pl011");
                n.compatible = e.val, n.compatible_len = e.len;
            }
            else if (str_eq(e.name, "device_type") && e.depth == 1)
                n.memory = n.memory || list_contains(e.val, e.len, "memory");
        } else {
            return at_end(st, e.depth);
        }
        return true;
    });
}

/* Whether the node on the walk stack st[0..depth] is at `path` ("/a/b",
   where a component without a unit address matches one with). */
bool path_matches(const node_state* st, uint32_t depth, const char* path, uint32_t plen)
{
    // With "/soc/uart", the node uart@1000 inside soc matches: i goes from 0 to 4 over "/soc",
    // then to 9 over "/uart", and the name left over starts with '@'. A node above or below the
    // path's end fails, as i or the components run out. The path need not end in NUL at plen.
    uint32_t i = 0;
    for (uint32_t d = 1; d <= depth; d++) {
        if (i >= plen || path[i] != '/')
            return false;
        i++;
        const char* name = st[d].name;
        while (i < plen && path[i] != '/' && *name && path[i] == *name)
            i++, name++;
        bool at_component_end = i == plen || path[i] == '/';
        if (!at_component_end || (*name && *name != '@'))
            return false;
    }
    return i == plen || (depth == 0 && plen == 1 && path[0] == '/');
}

/* The first address in a node's reg, if it is a CPU address below 4 GiB. */
bool reg_address(const node_state* st, uint32_t depth, uint32_t* addr)
{
    // The root has no parent to take cell counts from. Behind a parent that translates addresses,
    // reg holds a bus address, which would be wrong to use as a CPU address.
    if (depth == 0 || !st[depth - 1].identity)
        return false;
    uint32_t ac = st[depth - 1].addr_cells;
    // Covers a missing reg too, whose reg_len is 0.
    if (ac < 1 || ac > 2 || st[depth].reg_len < 4 * ac)
        return false;
    uint64_t a = read_cells(st[depth].reg, ac);
    if (a >> 32)
        return false;
    *addr = (uint32_t)a;
    return true;
}

/* The property `name` of the depth-1 node `node`, or null. */
const uint8_t* find_top_prop(const fdt_view& v, const char* node, const char* name, uint32_t* len)
{
    const uint8_t* found = nullptr;
    // Stays true inside the node's children, so the property test also asks for depth 1. The node
    // name must match in full, unit address included.
    bool inside = false;
    walk(v, [&](const fdt_event& e) {
        if (e.kind == EV_BEGIN && e.depth == 1)
            inside = str_eq(e.name, node);
        else if (e.kind == EV_PROP && inside && e.depth == 1 && str_eq(e.name, name))
            found = e.val, *len = e.len;
        // Stops at the first match. An empty property counts as found, with a non-null pointer and
        // length 0; *len is untouched when nothing is found.
        return found == nullptr;
    });
    return found;
}

}  // namespace

// Takes the first matching node to close that has a usable reg. Both outputs count only on true:
// addr may already be written for a node whose size is then refused.
bool fdt_find_compatible(const uint8_t* fdt, const char* compatible, uint32_t* addr,
                         uint32_t* size)
{
    fdt_view v;
    if (!open_fdt(fdt, &v))
        return false;
    bool found = false;
    walk_nodes(v, [&](const node_state* st, uint32_t depth) {
        const node_state& n = st[depth];
        // The walk goes on after a match, so found must be tested first or a later node would
        // overwrite addr and size.
        if (found || !n.compatible || !list_contains(n.compatible, n.compatible_len, compatible) ||
            !reg_address(st, depth, addr))
            return true;
        uint32_t ac = st[depth - 1].addr_cells, sc = st[depth - 1].size_cells;
        if (sc < 1 || sc > 2 || n.reg_len < 4 * (ac + sc))
            return true;
        uint64_t sz = read_cells(n.reg + 4 * ac, sc);
        *size = sz >> 32 ? 0xFFFFFFFF : (uint32_t)sz;
        found = true;
        return true;
    });
    return found;
}

bool fdt_chosen_prop(const uint8_t* fdt, const char* name, const uint8_t** val, uint32_t* len)
{
    fdt_view v;
    if (!open_fdt(fdt, &v))
        return false;
    *val = find_top_prop(v, "chosen", name, len);
    return *val != nullptr;
}

bool fdt_looks_valid(const uint8_t* fdt)
{
    fdt_view v;
    return open_fdt(fdt, &v);
}

// Leaves *hint untouched when no PL011 with a usable address turns up, so the caller sets it
// beforehand.
void fdt_find_uart(const uint8_t* fdt, tk_uart_hint* hint)
{
    fdt_view v;
    if (!open_fdt(fdt, &v))
        return;

    /* /chosen stdout-path: a path or an alias, options after ':'. */
    uint32_t len = 0;
    // For "serial0:115200" plen becomes 7, and without a leading '/' those 7 characters are looked
    // up in /aliases. A plen of 0 from here on means there is no path to match.
    const char* path = (const char*)find_top_prop(v, "chosen", "stdout-path", &len);
    uint32_t plen = 0;
    if (path && len && path[len - 1] == 0) {
        while (path[plen] && path[plen] != ':')
            plen++;
        if (plen && path[0] != '/') {
            char alias[64];
            // The copy supplies the NUL that find_top_prop's comparison needs, as the name may end
            // at ':'. Names of 64 characters or more do not fit and are dropped, which leaves the
            // fallback to the first PL011.
            if (plen >= sizeof alias)
                plen = 0;
            for (uint32_t i = 0; i < plen; i++)
                alias[i] = path[i];
            alias[plen] = 0;
            uint32_t alen = 0;
            const char* target = plen ? (const char*)find_top_prop(v, "aliases", alias, &alen) : nullptr;
            path = target, plen = 0;
            if (target && alen && target[alen - 1] == 0)
                while (target[plen])
                    plen++;
        }
    }

    uint32_t first_pl011 = 0, chosen = 0;
    walk_nodes(v, [&](const node_state* st, uint32_t depth) {
        uint32_t addr;
        // A stdout-path that names another kind of UART is passed over here, so the first PL011 is
        // used instead.
        if (st[depth].pl011 && reg_address(st, depth, &addr)) {
            if (!first_pl011)
                first_pl011 = addr;
            if (plen && path_matches(st, depth, path, plen))
                chosen = addr;
        }
        return true;
    });
    if (chosen)
        *hint = {chosen, "stdout-path"};
    else if (first_pl011)
        *hint = {first_pl011, "pl011"};
}

// Sets *cmdline and *len only if /chosen has bootargs. The pointer leads into the tree, and the
// length is the property's, any final NUL included.
void fdt_report(const uint8_t* fdt, const char** cmdline, uint32_t* len)
{
    out_kv_hex("dtb.magic", be32(fdt));
    fdt_view v;
    if (!open_fdt(fdt, &v)) {
        out_kv_str("dtb.error", "header");
        return;
    }
    out_kv_hex("dtb.totalsize", v.size);
    // Set after the header check and before the first walk here, so the search for a UART, which
    // runs earlier in tk_main, prints nothing about a broken tree.
    report_errors = true;

    /* The memory reservation block, up to its (0, 0) end entry. */
    for (uint32_t i = 0, off = v.off_rsv; i < MAX_RSV && off <= v.size - 16; i++, off += 16) {
        // The loop bounds keep the 16 bytes at off inside the tree even when the end entry is
        // missing.
        uint64_t addr = read_cells(fdt + off, 2), size = read_cells(fdt + off + 8, 2);
        if (addr == 0 && size == 0)
            break;
        out_line_begin("dtb.rsv");
        out_addr(addr);
        out_str("+");
        out_addr(size);
        out_line_end();
    }

    // Nodes arrive as they close, so the memory lines come out before the root's two cell counts.
    walk_nodes(v, [&](const node_state* st, uint32_t depth) {
        const node_state& n = st[depth];
        if (depth == 0) {
            out_kv_hex("dtb.#address-cells", n.addr_cells);
            out_kv_hex("dtb.#size-cells", n.size_cells);
        }
        if (depth == 1 && n.memory && n.reg) {
            out_line_begin("dtb.", n.name, ".reg");
            for (uint32_t i = 0; i + 4 <= n.reg_len; i += 4) {
                if (i)
                    out_str(" ");
                out_hex(be32(n.reg + i));
            }
            out_line_end();
            uint32_t ac = st[0].addr_cells, sc = st[0].size_cells;
            if (ac >= 1 && ac <= 2 && sc >= 1 && sc <= 2) {
                // Takes whole entries only: with ac 2 and sc 1 an entry is 12 bytes, so a reg of
                // 28 bytes gives two lines and its last 4 bytes show up only in the raw line
                // above.
                for (uint32_t i = 0; i + 4 * (ac + sc) <= n.reg_len; i += 4 * (ac + sc)) {
                    out_line_begin("mem");
                    out_addr(read_cells(n.reg + i, ac));
                    out_str("+");
                    out_addr(read_cells(n.reg + i + 4 * ac, sc));
                    out_line_end();
                }
            }
        }
        return true;
    });

    /* Every /chosen property, in tree order. */
    bool in_chosen = false;
    walk(v, [&](const fdt_event& e) {
        if (e.kind == EV_BEGIN && e.depth == 1)
            in_chosen = str_eq(e.name, "chosen");
        if (e.kind != EV_PROP || e.depth != 1 || !in_chosen)
            return true;
        out_line_begin("chosen.", e.name);
        if (str_eq(e.name, "bootargs"))
            *cmdline = (const char*)e.val, *len = e.len;
        // The text test precedes the length tests, so a 4-byte "abc" with its NUL prints as a
        // string and not as a number.
        if (is_string_list(e.val, e.len)) {
            for (uint32_t i = 0; i < e.len;) {
                if (i)
                    out_str(",");
                out_quoted((const char*)e.val + i, e.len - i);
                // Needs no bound, because is_string_list has made sure that the last byte is NUL.
                while (e.val[i])
                    i++;
                i++;
            }
        } else if (e.len == 4) {
            out_hex(be32(e.val));
        } else if (e.len == 8) {
            out_hex64(read_cells(e.val, 2));
        } else {
            out_str("<");
            out_hex(e.len);
            out_str(" bytes>");
        }
        out_line_end();
        return true;
    });
}
