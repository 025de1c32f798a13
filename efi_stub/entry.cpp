// The PE/COFF entry point of the image: the UEFI boot from the firmware's
// call to the loader's door, one step after the other.  Essential steps end
// the boot when they fail, giving back what the boot holds so far; optional
// ones report (or say nothing) and the boot goes on.  Tables once published
// stay published: the kernel may still be started by other means and the
// firmware does not mind them.

#include "efi_stub/entry.h"

#include <string.h>

#include <libfdt.h>

#include "efi_stub/cmdline.h"
#include "efi_stub/console.h"
#include "efi_stub/cpu.h"
#include "efi_stub/efi/graphics.h"
#include "efi_stub/efi/loaded_image.h"
#include "efi_stub/efi/properties.h"
#include "efi_stub/fdt.h"
#include "efi_stub/files.h"
#include "efi_stub/graphics.h"
#include "efi_stub/initrd.h"
#include "efi_stub/memory.h"
#include "efi_stub/options.h"
#include "efi_stub/placement.h"
#include "efi_stub/random_seed.h"
#include "efi_stub/secure_boot.h"
#include "efi_stub/state.h"
#include "efi_stub/tpm_log.h"

namespace {

constexpr uint32_t initrd_window = 0x20000000;   // the initrd lies below dest & ~4 MiB + 512 MiB
constexpr uint32_t initrd_align = 0x400000;
const efi_char16 dtb_prefix[] = {'d', 't', 'b', '='};

// What the boot holds; every address and size starts at 0, so that
// releasing what was never acquired does nothing.
struct boot_state {
    EFI_LOADED_IMAGE_PROTOCOL *loaded_image;
    char *cmdline;
    uint32_t cmdline_size;
    screen_info *si;
    uint32_t image_addr, image_size;
    uint32_t reserve_addr, reserve_size;
    uint32_t fdt_addr, fdt_size;
    bool fdt_from_file;
    uint32_t initrd_addr, initrd_size;
    uint32_t new_fdt;
};

// A fatal failure: gives back what the boot holds, newest first, and
// passes the status on.  The published tables stay.  Once the exit from
// boot services has been tried (and failed), UEFI allows only the memory
// services: the screen information then stays published as well, since
// withdrawing it takes InstallConfigurationTable.
efi_status give_up(boot_state *b, efi_status status)
{
    release_pages(b->initrd_size, b->initrd_addr);
    if (b->fdt_from_file)
        release_pages(b->fdt_size, b->fdt_addr);
    release_pages(b->image_size, b->image_addr);
    release_pages(b->reserve_size, b->reserve_addr);
    if (!exit_boot_services_tried)
        drop_screen_info_table(b->si);
    if (b->cmdline)
        boot_services()->FreePool(b->cmdline);
    return status;
}

// A screen-information table describing the graphics output, when there is
// one; none when there is no output or it cannot be set up.
screen_info *set_up_graphics()
{
    efi_uintn size = 0;
    efi_status status = boot_services()->LocateHandle(ByProtocol, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID,
                                                      nullptr, &size, nullptr);
    if (status != EFI_BUFFER_TOO_SMALL)
        return nullptr;
    screen_info *si = create_screen_info_table();
    if (si && setup_graphics_output(si, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, size) != EFI_SUCCESS) {
        drop_screen_info_table(si);
        si = nullptr;
    }
    return si;
}

// The source tree: a "dtb=" file when Secure Boot is off (a failure is
// fatal), else the firmware's, else none (an empty one is made later).
efi_status choose_device_tree(boot_state *b)
{
    if (read_secure_boot_state() == secure_boot_disabled) {
        efi_status status = load_option_files(b->loaded_image, dtb_prefix, sizeof dtb_prefix,
                                              0xFFFFFFFF, 0xFFFFFFFF, &b->fdt_addr, &b->fdt_size);
        if (status != EFI_SUCCESS) {
            stub_error("Failed to load device tree!\n");
            return status;
        }
        b->fdt_from_file = b->fdt_addr != 0;
    } else if (strstr(b->cmdline, "dtb=")) {
        stub_error("Ignoring DTB from command line.\n");
    }

    if (b->fdt_addr) {
        stub_info("Using DTB from command line\n");
        return EFI_SUCCESS;
    }
    b->fdt_addr = (uint32_t)(uintptr_t)get_firmware_fdt(&b->fdt_size);
    if (b->fdt_addr)
        stub_info("Using DTB from configuration table\n");
    else
        stub_info("Generating empty DTB\n");
    return EFI_SUCCESS;
}

// The highest address the initrd may end at: 512 MiB past the destination
// rounded down to 4 MiB, or the top of the 32-bit space for a kernel so
// high that the sum would wrap.
uint32_t initrd_highest(uint32_t image_addr)
{
    uint32_t base = image_addr & ~(initrd_align - 1);
    return base > 0xFFFFFFFF - initrd_window ? 0xFFFFFFFF : base + initrd_window;
}

// A table's field is read only when the table's own length covers it; a
// table too short for it counts as absent.
void read_properties_tables()
{
    flat_runtime_mapping = 0;
    const uint8_t *p = static_cast<const uint8_t *>(find_config_table(EFI_PROPERTIES_TABLE_GUID));
    if (p) {
        uint32_t length, attributes;
        memcpy(&length, p + offsetof(EFI_PROPERTIES_TABLE, Length), sizeof length);
        if (length >= sizeof(EFI_PROPERTIES_TABLE)) {
            memcpy(&attributes, p + offsetof(EFI_PROPERTIES_TABLE, MemoryProtectionAttribute),
                   sizeof attributes);
            flat_runtime_mapping =
                (attributes & EFI_PROPERTIES_RUNTIME_MEMORY_PROTECTION_NON_EXECUTABLE_PE_DATA) != 0;
        }
    }

    const uint8_t *rt = static_cast<const uint8_t *>(find_config_table(EFI_RT_PROPERTIES_TABLE_GUID));
    if (rt) {
        uint16_t length;
        uint32_t supported;
        memcpy(&length, rt + offsetof(EFI_RT_PROPERTIES_TABLE, Length), sizeof length);
        if (length >= sizeof(EFI_RT_PROPERTIES_TABLE)) {
            memcpy(&supported, rt + offsetof(EFI_RT_PROPERTIES_TABLE, RuntimeServicesSupported),
                   sizeof supported);
            if (!(supported & EFI_RT_SUPPORTED_SET_VIRTUAL_ADDRESS_MAP))
                stub_options.opt_novamap = 1;
        }
    }
}

// The empty memory-reservation table, for the kernel; its failures only
// report.
void install_memreserve_table()
{
    void *record;
    if (boot_services()->AllocatePool(EfiLoaderData, sizeof(memreserve_record), &record) !=
        EFI_SUCCESS) {
        stub_error("Failed to allocate memreserve entry!\n");
        return;
    }
    memset(record, 0, sizeof(memreserve_record));
    if (boot_services()->InstallConfigurationTable(&tovak_memreserve_guid, record) != EFI_SUCCESS) {
        stub_error("Failed to install memreserve config table!\n");
        boot_services()->FreePool(record);
    }
}

}  // namespace

extern "C" efi_status stub_entry(efi_handle image, EFI_SYSTEM_TABLE *table)
{
    system_table = table;
    if (table->Hdr.Signature != EFI_SYSTEM_TABLE_SIGNATURE)
        return EFI_INVALID_PARAMETER;

    efi_status status = check_cpu_support();
    if (status != EFI_SUCCESS)
        return status;

    boot_state b = {};
    status = boot_services()->HandleProtocol(image, &EFI_LOADED_IMAGE_PROTOCOL_GUID,
                                             reinterpret_cast<void **>(&b.loaded_image));
    if (status != EFI_SUCCESS) {
        stub_error("Failed to get loaded image protocol\n");
        return status;
    }

    b.cmdline = load_options_to_cmdline(b.loaded_image, &b.cmdline_size);
    if (!b.cmdline) {
        stub_error("getting command line via LOADED_IMAGE_PROTOCOL\n");
        return EFI_OUT_OF_RESOURCES;
    }
    status = parse_cmdline_options(b.cmdline);
    if (status != EFI_SUCCESS) {
        stub_error("Failed to parse options\n");
        return give_up(&b, status);
    }

    stub_info("Booting Tovak Kernel...\n");
    b.si = set_up_graphics();

    status = place_kernel_image(&b.image_addr, &b.image_size, &b.reserve_addr, &b.reserve_size);
    if (status != EFI_SUCCESS) {
        stub_error("Failed to relocate kernel\n");
        return give_up(&b, status);
    }

    install_tpm_event_log();

    status = choose_device_tree(&b);
    if (status != EFI_SUCCESS)
        return give_up(&b, status);

    if (!stub_options.opt_noinitrd &&
        fetch_initrd(b.loaded_image, &b.initrd_addr, &b.initrd_size, 0xFFFFFFFF,
                     initrd_highest(b.image_addr)) != EFI_SUCCESS)
        stub_error("Failed to load initrd!\n");   // it left both at 0

    install_random_seed();
    read_properties_tables();
    install_memreserve_table();

    status = prepare_fdt_and_exit(image, &b.new_fdt, b.initrd_addr, b.initrd_size, b.cmdline,
                                  b.fdt_addr, b.fdt_size);
    if (status != EFI_SUCCESS) {
        stub_error("Failed to update FDT and exit boot services\n");
        return give_up(&b, status);
    }

    // Boot services are gone: nothing is printed or freed any more.
    record_cpu_state_after_exit();
    efi_enter_decompressor(b.image_addr, b.new_fdt,
                           fdt_totalsize(reinterpret_cast<const void *>((uintptr_t)b.new_fdt)));
}
