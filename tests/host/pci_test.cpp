// PCI bus-master shutdown against the fake firmware's PCI I/O functions:
// which functions lose their drivers, which bridges get Bus Master Enable
// cleared (and with which value), what a failing call skips, and that the
// handle buffer is always given back.

#include <string>
#include <vector>

#include "efi_stub/pci.h"
#include "support/fake_pci_io.h"
#include "support/firmware_fixture.h"

namespace {

using pci = firmware_test;

constexpr uint16_t host_bridge = 0x0600, pci_bridge = 0x0604, network = 0x0200, vga = 0x0300,
                   storage = 0x0106;

std::vector<efi_handle> disconnected(const fake_firmware &f)
{
    std::vector<efi_handle> out;
    for (const auto &d : f.disconnects) {
        EXPECT_EQ(d.driver, nullptr);
        EXPECT_EQ(d.child, nullptr);
        out.push_back(d.controller);
    }
    return out;
}

fake_pci_write command_write(uint16_t value)
{
    return {EfiPciIoWidthUint16, 0x04, 1, {(uint8_t)value, (uint8_t)(value >> 8)}};
}

TEST_F(pci, DisconnectsOutsideBusZeroAndStopsEveryBridge)
{
    fake_pci_function &host = fake_pci_add(0, 0, 0, host_bridge, 0x0006);
    fake_pci_function &root_port = fake_pci_add(0, 1, 0, pci_bridge, 0x0007);
    fake_pci_function &idle_port = fake_pci_add(0, 2, 0, pci_bridge, 0x0003);
    fake_pci_function &storage0 = fake_pci_add(0, 3, 0, storage, 0x0007);
    fake_pci_function &bridge1 = fake_pci_add(1, 0, 0, pci_bridge, 0x0507);
    fake_pci_function &nic = fake_pci_add(1, 1, 0, network, 0x0007);
    fake_pci_function &display = fake_pci_add(1, 2, 0, vga, 0x0007);
    fake_pci_function &nic2 = fake_pci_add(2, 0, 1, network, 0x0004, 1);

    quiesce_pci_bridges();

    // Bus 0 never, VGA never; every other function in buffer order.
    EXPECT_EQ(disconnected(*fw), (std::vector<efi_handle>{bridge1.handle, nic.handle, nic2.handle}));
    // Bridges with Bus Master Enable set: written once, only bit 2 cleared.
    EXPECT_EQ(root_port.writes, std::vector<fake_pci_write>{command_write(0x0003)});
    EXPECT_EQ(root_port.config16(0x04), 0x0003);
    EXPECT_EQ(bridge1.writes, std::vector<fake_pci_write>{command_write(0x0503)});
    EXPECT_EQ(bridge1.config16(0x04), 0x0503);
    // Bit 2 already clear, or not a bridge: never written.
    for (fake_pci_function *f : {&host, &idle_port, &storage0, &nic, &display, &nic2})
        EXPECT_TRUE(f->writes.empty()) << "class " << std::hex << f->config16(0x0A);

    EXPECT_EQ(fw->console_text(), "");
    EXPECT_EQ(fw->count("LocateHandle"), 2u);
    EXPECT_EQ(fw->pool_requests, std::vector<uint32_t>{8 * sizeof(efi_handle)});
    EXPECT_TRUE(fw->pool.empty());
}

TEST_F(pci, NoPciFunctionsMeansNothingToDo)
{
    // EFI_NOT_FOUND from a firmware without PCI; EFI_SUCCESS from one that
    // answers a size query so.
    for (bool success : {false, true}) {
        fake_firmware &f = start_case(success ? "size query succeeds" : "no PCI");
        if (success) {
            fake_pci_add(1, 0, 0, network, 0x0007);
            f.fail("LocateHandle", 1, EFI_SUCCESS);
        }
        quiesce_pci_bridges();
        EXPECT_EQ(f.calls, std::vector<std::string>{"LocateHandle"}) << success;
        EXPECT_TRUE(f.pool_requests.empty()) << success;
        EXPECT_EQ(f.console_text(), "") << success;
    }
}

// Failures before the walk: one error line, nothing disconnected or
// written, nothing left allocated.
TEST_F(pci, FailuresBeforeTheWalk)
{
    struct row {
        const char *service;
        unsigned nth;
        efi_status status;
        const char *error;
    };
    const row rows[] = {
        {"LocateHandle", 1, EFI_DEVICE_ERROR, "Failed to locate PCI I/O handles'"},
        {"LocateHandle", 1, EFI_INVALID_PARAMETER, "Failed to locate PCI I/O handles'"},
        {"AllocatePool", 1, EFI_OUT_OF_RESOURCES, "Failed to allocate memory for 'pci_handle'"},
        {"LocateHandle", 2, EFI_BUFFER_TOO_SMALL, "Failed to locate PCI I/O handles'"},
        {"LocateHandle", 2, EFI_DEVICE_ERROR, "Failed to locate PCI I/O handles'"},
    };
    for (const row &r : rows) {
        std::string label = std::string(r.service) + " " + std::to_string(r.nth);
        fake_firmware &f = start_case(label);
        fake_pci_function &bridge = fake_pci_add(1, 0, 0, pci_bridge, 0x0007);
        f.fail(r.service, r.nth, r.status);
        quiesce_pci_bridges();
        EXPECT_EQ(f.console_text(), std::string("EFI stub: ERROR: ") + r.error + "\r\n") << label;
        EXPECT_TRUE(f.disconnects.empty()) << label;
        EXPECT_TRUE(bridge.writes.empty()) << label;
        EXPECT_EQ(f.count("HandleProtocol"), 0u) << label;
        EXPECT_TRUE(f.pool.empty()) << label;
    }
}

// Two bridges on bus 1, A then B.  A failing call skips only the function
// it concerns, in that pass; the rest of the work goes on.  The calls in
// order: pass 1 HandleProtocol, GetLocation, the class read and
// DisconnectController for A, then for B; pass 2 HandleProtocol, the class
// and command reads and the write for A, then for B.
TEST_F(pci, AFailingCallSkipsOnlyItsFunction)
{
    struct row {
        const char *service;
        unsigned nth;
        unsigned disconnect_calls;
        bool a_disconnected;
        unsigned a_write_calls;
        bool a_written;
        const char *console;
    };
    const row rows[] = {
        {"HandleProtocol", 1, 1, false, 1, true, ""},
        {"PciIo.GetLocation", 1, 1, false, 1, true, ""},
        {"PciIo.Pci.Read", 1, 1, false, 1, true, ""},
        {"DisconnectController", 1, 2, false, 1, true, ""},   // its status changes nothing
        {"HandleProtocol", 3, 2, true, 0, false, ""},
        {"PciIo.Pci.Read", 3, 2, true, 0, false, ""},
        {"PciIo.Pci.Read", 4, 2, true, 0, false, ""},
        {"PciIo.Pci.Write", 1, 2, true, 1, false,
         "EFI stub: ERROR: Failed to disable PCI busmastering\r\n"},
    };
    for (const row &r : rows) {
        std::string label = std::string(r.service) + " " + std::to_string(r.nth);
        fake_firmware &f = start_case(label);
        fake_pci_function &a = fake_pci_add(1, 0, 0, pci_bridge, 0x0007);
        fake_pci_function &b = fake_pci_add(1, 1, 0, pci_bridge, 0x0007);
        f.fail(r.service, r.nth, EFI_DEVICE_ERROR);
        quiesce_pci_bridges();

        std::vector<efi_handle> expect_disconnected;
        if (r.a_disconnected)
            expect_disconnected.push_back(a.handle);
        expect_disconnected.push_back(b.handle);
        EXPECT_EQ(disconnected(f), expect_disconnected) << label;
        EXPECT_EQ(f.count("DisconnectController"), r.disconnect_calls) << label;
        EXPECT_EQ(a.writes.size(), r.a_write_calls) << label;
        EXPECT_EQ(a.config16(0x04), r.a_written ? 0x0003 : 0x0007) << label;
        EXPECT_EQ(b.writes, std::vector<fake_pci_write>{command_write(0x0003)}) << label;
        EXPECT_EQ(b.config16(0x04), 0x0003) << label;
        EXPECT_EQ(f.console_text(), r.console) << label;
        EXPECT_TRUE(f.pool.empty()) << label;
    }
}

// A handle whose PCI I/O interface comes back NULL is skipped in both
// passes; the functions around it are handled.
TEST_F(pci, NullInterfaceIsSkipped)
{
    fake_pci_function &before = fake_pci_add(1, 0, 0, pci_bridge, 0x0007);
    fw->install_protocol(fw->new_handle(), EFI_PCI_IO_PROTOCOL_GUID, nullptr);
    fake_pci_function &after = fake_pci_add(1, 1, 0, network, 0x0007);
    quiesce_pci_bridges();
    EXPECT_EQ(disconnected(*fw), (std::vector<efi_handle>{before.handle, after.handle}));
    EXPECT_EQ(before.config16(0x04), 0x0003);
    EXPECT_TRUE(fw->pool.empty());
}

}  // namespace
