// The exit from boot services against the fake firmware: the one retry and
// its limits, nothing but the memory services and no output once an exit
// was tried, the runtime map with its virtual addresses, and
// SetVirtualAddressMap with what its failure leaves in the final map.

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <libfdt.h>

#include "efi_stub/console.h"
#include "efi_stub/exit.h"
#include "efi_stub/fdt.h"
#include "efi_stub/state.h"
#include "support/fdt_props.h"
#include "support/firmware_fixture.h"

namespace {

constexpr uint64_t RT = EFI_MEMORY_RUNTIME;
// What the firmware left in VirtualStart: non-runtime descriptors keep it.
constexpr uint64_t untouched = 0x1111;

uint8_t image_marker;
efi_handle const image = &image_marker;

EFI_MEMORY_DESCRIPTOR desc(uint32_t type, uint64_t start, uint64_t pages, uint64_t attr = 0)
{
    EFI_MEMORY_DESCRIPTOR d = fake_firmware::descriptor(type, start, pages, attr);
    d.VirtualStart = untouched;
    return d;
}

EFI_MEMORY_DESCRIPTOR runtime(uint64_t start, uint64_t pages)
{
    return desc(EfiRuntimeServicesData, start, pages, RT);
}

// Three runtime regions among other memory, in this order: not flat they
// get 0x20000000, 0x20202000 and 0x20400000.
std::vector<EFI_MEMORY_DESCRIPTOR> example_map()
{
    return {
        desc(EfiConventionalMemory, 0x40000000, 0x10000),
        runtime(0x80000000, 512),
        desc(EfiBootServicesData, 0x88000000, 16),
        runtime(0x8FE12000, 3),
        runtime(0x90000000, 1024),
    };
}
const uint64_t example_virtual[] = {0x20000000, 0x20202000, 0x20400000};
const uint64_t example_physical[] = {0x80000000, 0x8FE12000, 0x90000000};

// A map laid out as the firmware gives it: descriptors desc_size bytes
// apart, the bytes past the first 40 of each 0xEE.
struct raw_map {
    std::vector<uint64_t> words;
    uint32_t desc_size, size;

    raw_map(const std::vector<EFI_MEMORY_DESCRIPTOR> &ds, uint32_t desc_size_)
        : words(ds.size() * desc_size_ / 8 + 1), desc_size(desc_size_),
          size((uint32_t)ds.size() * desc_size_)
    {
        std::memset(words.data(), 0xEE, words.size() * 8);
        for (size_t i = 0; i < ds.size(); i++)
            std::memcpy(bytes() + i * desc_size, &ds[i], sizeof ds[i]);
    }
    uint8_t *bytes() { return reinterpret_cast<uint8_t *>(words.data()); }
    EFI_MEMORY_DESCRIPTOR *data() { return reinterpret_cast<EFI_MEMORY_DESCRIPTOR *>(bytes()); }
    EFI_MEMORY_DESCRIPTOR *at(size_t i)
    {
        return reinterpret_cast<EFI_MEMORY_DESCRIPTOR *>(bytes() + i * desc_size);
    }
};

// The runtime descriptors of a map walked with its descriptor size.
std::vector<const EFI_MEMORY_DESCRIPTOR *> runtime_of(const void *map, uint32_t size,
                                                      uint32_t desc_size)
{
    std::vector<const EFI_MEMORY_DESCRIPTOR *> out;
    const uint8_t *b = static_cast<const uint8_t *>(map);
    for (uint32_t off = 0; off + desc_size <= size; off += desc_size) {
        auto *d = reinterpret_cast<const EFI_MEMORY_DESCRIPTOR *>(b + off);
        if (d->Attribute & RT)
            out.push_back(d);
    }
    return out;
}

using runtime_map = firmware_test;

TEST_F(runtime_map, ExampleRegionsInEachMode)
{
    enum mode { virtual_map, flat, novamap };
    for (uint32_t desc_size : {40u, 48u}) {
        for (mode m : {virtual_map, flat, novamap}) {
            std::string label = std::to_string(desc_size) + "-byte descriptors, mode " +
                                std::to_string(m);
            stub_options.opt_novamap = m == novamap;
            flat_runtime_mapping = m == flat;
            raw_map map(example_map(), desc_size);
            // Room for all five, and a marker behind.
            std::vector<uint8_t> out(5 * desc_size + 16, 0xCC);
            uint32_t count = 99;
            ASSERT_TRUE(build_runtime_map(map.data(), map.size, desc_size,
                                          reinterpret_cast<EFI_MEMORY_DESCRIPTOR *>(out.data()),
                                          5 * desc_size, &count))
                << label;

            auto rt = runtime_of(map.data(), map.size, desc_size);
            ASSERT_EQ(rt.size(), 3u);
            for (int i = 0; i < 3; i++)
                EXPECT_EQ(rt[i]->VirtualStart, m == virtual_map ? example_virtual[i]
                                                                 : example_physical[i])
                    << label << ", region " << i;
            for (size_t i : {0, 2})
                EXPECT_EQ(map.at(i)->VirtualStart, untouched) << label;

            // Copies of the final map's runtime descriptors, whole (the
            // firmware's bytes past 40 included), nothing more.
            uint32_t copied = m == novamap ? 0 : 3;
            EXPECT_EQ(count, copied) << label;
            for (uint32_t i = 0; i < copied; i++)
                EXPECT_EQ(std::memcmp(out.data() + i * desc_size, rt[i], desc_size), 0)
                    << label << ", copy " << i;
            for (size_t i = copied * desc_size; i < out.size(); i++)
                ASSERT_EQ(out[i], 0xCC) << label << ": byte " << i << " written";
        }
    }
}

// Runs of regions and the virtual address of the last one: 64 KiB
// alignment unless a region of at least 2 MiB starts on 2 MiB, and the
// offset inside the 64 KiB block kept (and counted in the size).
TEST_F(runtime_map, VirtualAddressAlignment)
{
    struct row {
        const char *label;
        std::vector<EFI_MEMORY_DESCRIPTOR> regions;
        uint64_t last_virtual;
    };
    const row rows[] = {
        {"2 MiB not on a 2 MiB boundary", {runtime(0x8FE12000, 3), runtime(0x80100000, 512)},
         0x20010000},
        {"on 2 MiB but below 2 MiB", {runtime(0x8FE12000, 3), runtime(0x80000000, 511)},
         0x20010000},
        {"2 MiB on 2 MiB", {runtime(0x8FE12000, 3), runtime(0x80000000, 512)}, 0x20200000},
        {"the offset is part of the size", {runtime(0x8FE1F000, 1), runtime(0x90000000, 1)},
         0x20010000},
        {"after the example the base is 0x20800000",
         {runtime(0x80000000, 512), runtime(0x8FE12000, 3), runtime(0x90000000, 1024),
          runtime(0xA0000000, 1)},
         0x20800000},
    };
    for (const row &r : rows) {
        raw_map map(r.regions, 40);
        std::vector<uint8_t> out(map.size);
        uint32_t count = 0;
        ASSERT_TRUE(build_runtime_map(map.data(), map.size, 40,
                                      reinterpret_cast<EFI_MEMORY_DESCRIPTOR *>(out.data()),
                                      (uint32_t)out.size(), &count))
            << r.label;
        EXPECT_EQ(count, r.regions.size()) << r.label;
        EXPECT_EQ(map.at(r.regions.size() - 1)->VirtualStart, r.last_virtual) << r.label;
    }
}

// More runtime descriptors than the runtime map's buffer holds: refused,
// with nothing written past the buffer.
TEST_F(runtime_map, RefusesToOverflowItsBuffer)
{
    raw_map map(example_map(), 48);
    std::vector<uint8_t> out(3 * 48 + 16, 0xCC);
    uint32_t count = 0;
    auto *rt_map = reinterpret_cast<EFI_MEMORY_DESCRIPTOR *>(out.data());
    EXPECT_FALSE(build_runtime_map(map.data(), map.size, 48, rt_map, 2 * 48 + 47, &count));
    for (size_t i = 2 * 48; i < out.size(); i++)
        ASSERT_EQ(out[i], 0xCC) << "byte " << i << " written";
    EXPECT_TRUE(build_runtime_map(map.data(), map.size, 48, rt_map, 3 * 48, &count));
    EXPECT_EQ(count, 3u);
}

// leave_boot_services with a callback of the test's: what it is called
// with, where the firmware's calls fall, and every way the exit can end.
struct probe {
    unsigned calls = 0;
    unsigned fail_at = 0;   // this run of the callback fails
    std::vector<EFI_MEMORY_DESCRIPTOR *> maps;
    std::vector<efi_uintn> sizes;
};

efi_status probe_callback(const memory_map_request *req, void *context)
{
    probe *p = static_cast<probe *>(context);
    p->calls++;
    p->maps.push_back(*req->map);
    p->sizes.push_back(*req->map_size);
    return p->calls == p->fail_at ? EFI_ABORTED : EFI_SUCCESS;
}

TEST_F(runtime_map, LeaveBootServicesRetriesOnce)
{
    // Five descriptors in a 1280-byte buffer leave 27 spare slots.
    struct row {
        const char *label;
        std::vector<fake_exit_answer> answers;
        unsigned callback_fails_at;
        bool pci;
        efi_status expect;
        unsigned exits, callbacks;
    };
    const row rows[] = {
        {"exit at once", {}, 0, false, EFI_SUCCESS, 1, 1},
        {"the map changed once", {{EFI_INVALID_PARAMETER, 3}}, 0, false, EFI_SUCCESS, 2, 2},
        {"the map grew by the spare slots exactly", {{EFI_INVALID_PARAMETER, 27}}, 0, false,
         EFI_SUCCESS, 2, 2},
        {"the map changed twice", {{EFI_INVALID_PARAMETER}, {EFI_INVALID_PARAMETER}}, 0, false,
         EFI_INVALID_PARAMETER, 2, 2},
        {"another failure: no retry", {{EFI_UNSUPPORTED}}, 0, false, EFI_UNSUPPORTED, 1, 1},
        {"the map grew past the spare slots", {{EFI_INVALID_PARAMETER, 28}}, 0, false,
         EFI_BUFFER_TOO_SMALL, 1, 1},
        {"the re-read map has descriptors of 0 bytes", {{EFI_INVALID_PARAMETER, 0, 0}}, 0, false,
         EFI_UNSUPPORTED, 1, 1},
        {"the re-read map has descriptors of 39 bytes", {{EFI_INVALID_PARAMETER, 0, 39}}, 0,
         false, EFI_UNSUPPORTED, 1, 1},
        {"the callback fails", {}, 1, false, EFI_ABORTED, 0, 1},
        {"the callback fails on the retry", {{EFI_INVALID_PARAMETER}}, 2, false, EFI_ABORTED, 1, 2},
        {"PCI shutdown with a retry", {{EFI_INVALID_PARAMETER, 1}}, 0, true, EFI_SUCCESS, 2, 2},
    };
    for (const row &r : rows) {
        fake_firmware &f = fake_firmware_start();
        fw = &f;
        f.memory_map = example_map();
        f.exit_answers.assign(r.answers.begin(), r.answers.end());
        stub_options.opt_disable_pci_dma = r.pci;

        EFI_MEMORY_DESCRIPTOR *map = nullptr;
        efi_uintn map_size, desc_size, key, buffer_size;
        uint32_t version;
        memory_map_request req = {&map, &map_size, &desc_size, &version, &key, &buffer_size};
        probe p;
        p.fail_at = r.callback_fails_at;
        EXPECT_EQ(leave_boot_services(image, &req, &p, probe_callback), r.expect) << r.label;
        EXPECT_EQ(f.count("ExitBootServices"), r.exits) << r.label;
        EXPECT_EQ(p.calls, r.callbacks) << r.label;
        EXPECT_EQ(exit_boot_services_tried, r.exits > 0) << r.label;
        for (efi_handle h : f.exit_images)
            EXPECT_EQ(h, image) << r.label;

        // PCI shutdown (its call to the firmware) once, before the map is read.
        std::vector<std::string> before_map;
        for (const auto &c : f.calls) {
            if (c == "GetMemoryMap")
                break;
            before_map.push_back(c);
        }
        const std::vector<std::string> with_pci = {"LocateHandle", "AllocatePool"};
        const std::vector<std::string> without_pci = {"AllocatePool"};
        EXPECT_EQ(before_map, r.pci ? with_pci : without_pci) << r.label;
        EXPECT_EQ(f.count("LocateHandle"), r.pci ? 1u : 0u) << r.label;

        if (r.exits == 2) {
            // Between the two exits only the map is read, into the same
            // buffer, and the second exit takes the new key.
            auto first = std::find(f.calls.begin(), f.calls.end(), "ExitBootServices");
            auto second = std::find(first + 1, f.calls.end(), "ExitBootServices");
            EXPECT_EQ(std::vector<std::string>(first + 1, second),
                      std::vector<std::string>{"GetMemoryMap"})
                << r.label;
            EXPECT_EQ(p.maps[1], p.maps[0]) << r.label;
            uint32_t grown = r.answers[0].grow;
            EXPECT_EQ(p.sizes[1], p.sizes[0] + grown * 40) << r.label;
            EXPECT_EQ(f.exit_keys[1], key) << r.label;
        }
        if (r.expect == EFI_SUCCESS) {
            EXPECT_EQ(f.exit_state, fake_exit_state::exited) << r.label;
            EXPECT_EQ(f.pool.count((uint32_t)(uintptr_t)map), 1u) << r.label;
        } else {
            EXPECT_TRUE(f.pool.empty()) << r.label << ": the map buffer stays allocated";
        }
        for (const auto &fault : f.faults)
            ADD_FAILURE() << r.label << ": " << fault;
        f.faults.clear();
    }
}

// The whole exit as prepare_fdt_and_exit runs it, over the example map.
class exit_flow : public firmware_test {
protected:
    uint32_t new_fdt = 0;

    void start(uint32_t desc_size)
    {
        fw = &fake_firmware_start();
        fw->memory_map = example_map();
        fw->desc_size = desc_size;
        fw->desc_version = 1;
        new_fdt = 0;
    }

    efi_status run() { return prepare_fdt_and_exit(image, &new_fdt, 0, 0, "quiet", 0, 0); }

    const void *tree() const { return reinterpret_cast<const void *>((uintptr_t)new_fdt); }

    uint64_t chosen_u64(const char *name)
    {
        auto b = chosen_prop(tree(), name);
        return b && b->size() == 8 ? fdt64_ld((const fdt64_t *)b->data()) : ~0ull;
    }
    uint32_t chosen_u32(const char *name)
    {
        auto b = chosen_prop(tree(), name);
        return b && b->size() == 4 ? fdt32_ld((const fdt32_t *)b->data()) : ~0u;
    }

    void report(const std::string &label)
    {
        for (const auto &f : fw->faults)
            ADD_FAILURE() << label << ": firmware saw: " << f;
        fw->faults.clear();
    }
};

const std::string exiting = "EFI stub: Exiting boot services...\r\n";

TEST_F(exit_flow, HandsTheKernelTheFinalMapAndTheFirmwareTheRuntimeMap)
{
    enum mode { virtual_map, flat, novamap, switch_fails };
    for (uint32_t desc_size : {40u, 48u}) {
        for (mode m : {virtual_map, flat, novamap, switch_fails}) {
            std::string label =
                std::to_string(desc_size) + "-byte descriptors, mode " + std::to_string(m);
            start(desc_size);
            stub_options.opt_novamap = m == novamap;
            flat_runtime_mapping = m == flat;
            if (m == switch_fails)
                fw->fail("SetVirtualAddressMap", 1, EFI_UNSUPPORTED);

            ASSERT_EQ(run(), EFI_SUCCESS) << label;
            EXPECT_EQ(fw->exit_state, fake_exit_state::exited) << label;
            EXPECT_EQ(fw->console_text(), exiting) << label;

            // /chosen describes the final map, not the runtime map.
            const void *final_map = reinterpret_cast<const void *>(
                (uintptr_t)chosen_u64("tovak,uefi-mmap-start"));
            ASSERT_EQ(fw->pool.count((uint32_t)(uintptr_t)final_map), 1u) << label;
            EXPECT_EQ(chosen_u32("tovak,uefi-mmap-size"), 5 * desc_size) << label;
            EXPECT_EQ(chosen_u32("tovak,uefi-mmap-desc-size"), desc_size) << label;
            EXPECT_EQ(chosen_u32("tovak,uefi-mmap-desc-ver"), 1u) << label;

            // What stays for the kernel: the two map buffers and the tree.
            EXPECT_EQ(fw->pool.size(), 2u) << label;
            EXPECT_EQ(fw->pages.size(), 1u) << label;
            EXPECT_EQ(fw->pages.count(new_fdt), 1u) << label;

            auto rt = runtime_of(final_map, 5 * desc_size, desc_size);
            ASSERT_EQ(rt.size(), 3u) << label;
            for (int i = 0; i < 3; i++) {
                uint64_t expect = m == virtual_map ? example_virtual[i]
                                  : m == switch_fails ? 0
                                                      : example_physical[i];
                EXPECT_EQ(rt[i]->VirtualStart, expect) << label << ", region " << i;
            }

            // The runtime map: the other buffer left, the first map's.
            const void *runtime_buffer = nullptr;
            for (const auto &[addr, block] : fw->pool)
                if (addr != (uint32_t)(uintptr_t)final_map)
                    runtime_buffer = reinterpret_cast<const void *>((uintptr_t)addr);
            EXPECT_EQ(fw->count("SetVirtualAddressMap"), m == novamap ? 0u : 1u) << label;
            if (m != novamap) {
                // As handed over, and still so after a failed switch.
                auto given = runtime_of(runtime_buffer, 3 * desc_size, desc_size);
                ASSERT_EQ(given.size(), 3u) << label;
                for (int i = 0; i < 3; i++) {
                    EXPECT_EQ(given[i]->PhysicalStart, example_physical[i]) << label;
                    EXPECT_EQ(given[i]->VirtualStart,
                              m == flat ? example_physical[i] : example_virtual[i])
                        << label;
                }
            }
            if (m == virtual_map || m == flat) {
                EXPECT_EQ(fw->virtual_map.map, runtime_buffer) << label;
                EXPECT_EQ(fw->virtual_map.map_size, 3 * desc_size) << label;
                EXPECT_EQ(fw->virtual_map.desc_size, desc_size) << label;
                EXPECT_EQ(fw->virtual_map.desc_version, 1u) << label;
                EXPECT_EQ(std::memcmp(runtime_buffer, fw->virtual_map.bytes.data(), 3 * desc_size),
                          0)
                    << label;
            }
            // After the exit: at most the switch, nothing else.
            auto exit = std::find(fw->calls.begin(), fw->calls.end(), "ExitBootServices");
            EXPECT_EQ(std::vector<std::string>(exit + 1, fw->calls.end()),
                      m == novamap ? std::vector<std::string>{}
                                   : std::vector<std::string>{"SetVirtualAddressMap"})
                << label;
            report(label);
        }
    }
}

TEST_F(exit_flow, RetryDescribesTheRereadMapAndRebuildsTheRuntimeMap)
{
    start(48);
    fw->exit_answers = {{EFI_INVALID_PARAMETER, 2}};
    ASSERT_EQ(run(), EFI_SUCCESS);
    EXPECT_EQ(fw->count("ExitBootServices"), 2u);
    EXPECT_EQ(fw->console_text(), exiting);
    // The same buffer: no allocation but the two fetches' buffers.
    EXPECT_EQ(fw->pool_requests.size(), 2u);
    EXPECT_EQ(chosen_u32("tovak,uefi-mmap-size"), 7 * 48u);
    uint64_t final_map = chosen_u64("tovak,uefi-mmap-start");
    EXPECT_EQ(fw->pool.count((uint32_t)final_map), 1u);
    // Rebuilt from the start: the three runtime regions once, at the
    // addresses of a first run.
    EXPECT_EQ(fw->virtual_map.map_size, 3 * 48u);
    auto given = runtime_of(fw->virtual_map.bytes.data(), 3 * 48, 48);
    ASSERT_EQ(given.size(), 3u);
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(given[i]->VirtualStart, example_virtual[i]);
}

// A failed exit leaves nothing allocated and prints nothing more: UEFI
// allows only the memory services once an exit was tried.
TEST_F(exit_flow, FailedExitIsSilentAndGivesEverythingBack)
{
    struct row {
        const char *label;
        std::vector<fake_exit_answer> answers;
    };
    const row rows[] = {
        {"the map changed twice", {{EFI_INVALID_PARAMETER}, {EFI_INVALID_PARAMETER}}},
        {"another failure", {{EFI_DEVICE_ERROR}}},
        {"the map grew past the spare slots", {{EFI_INVALID_PARAMETER, 40}}},
    };
    for (const row &r : rows) {
        start(40);
        fw->exit_answers.assign(r.answers.begin(), r.answers.end());
        EXPECT_EQ(run(), EFI_LOAD_ERROR) << r.label;
        // The message the boot flow prints on this failure is dropped too.
        stub_error("Failed to update FDT and exit boot services\n");
        EXPECT_EQ(fw->console_text(), exiting) << r.label;
        auto exit = std::find(fw->calls.begin(), fw->calls.end(), "ExitBootServices");
        EXPECT_EQ(std::count(exit, fw->calls.end(), "OutputString"), 0) << r.label;
        EXPECT_TRUE(fw->pool.empty()) << r.label;
        EXPECT_TRUE(fw->pages.empty()) << r.label;
        EXPECT_FALSE(fw->virtual_map.called) << r.label;
        report(r.label);
    }
}

// The final map holds more runtime descriptors than the first buffer, which
// the runtime map lives in: the exit is refused before it is tried.
TEST_F(exit_flow, RuntimeMapLargerThanItsBufferRefusesTheExit)
{
    start(40);
    // The first read reports an empty map: its buffer keeps 1280 bytes.
    fw->map_answers = {{EFI_SUCCESS, 0, 40}};
    fw->memory_map.clear();
    for (uint32_t i = 0; i < 33; i++)
        fw->memory_map.push_back(runtime(0x80000000 + i * 0x10000, 1));
    EXPECT_EQ(run(), EFI_LOAD_ERROR);
    EXPECT_EQ(fw->count("ExitBootServices"), 0u);
    EXPECT_EQ(fw->console_text(), exiting + "EFI stub: ERROR: Exit boot services failed.\r\n");
    EXPECT_TRUE(fw->pool.empty());
    EXPECT_TRUE(fw->pages.empty());
    EXPECT_FALSE(exit_boot_services_tried);
}

}  // namespace
