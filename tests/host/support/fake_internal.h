// What the fake firmware's files share: the firmware being run, the call
// log with its failure injection, and the record of contract breaches.
// Each protocol fake lives in a file of its own and enters every service
// through FAKE_ENTER, so that any of its calls can be made to fail by name
// and occurrence like the boot services.
#ifndef TESTS_HOST_FAKE_INTERNAL_H
#define TESTS_HOST_FAKE_INTERNAL_H

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/fake_firmware.h"

// The firmware started last (never NULL while a service runs).
fake_firmware &fake_current();

// Logs the call by name and checks it against the firmware's state (no boot
// service after a successful exit...).  True, with *status, when a failure
// rule makes this call fail.
bool fake_injected(const char *name, efi_status *status);

#define FAKE_ENTER(name)                           \
    do {                                           \
        efi_status injected_status;                \
        if (fake_injected(name, &injected_status)) \
            return injected_status;                \
    } while (0)

// A contract breach: the test fails.
void fake_fault(const std::string &what);

std::string fake_hex(uint64_t v);

// Runs when the firmware stops (protocol fakes release what they made).
void fake_at_stop(std::function<void()> release);

// Runs at the end of a test, before its faults are read (protocol fakes
// report what is still open).
void fake_at_finish(std::function<void()> check);

// Each file fills the services it fakes into a new firmware.
void fake_wire_memory(fake_firmware &fw);
void fake_wire_console(fake_firmware &fw);

// The memory behind backed page allocations.
uint8_t *fake_arena();

// A pool block in the ledger without a call of AllocatePool: what the
// firmware allocates for its own answers (the caller frees it with
// FreePool).  NULL when the host has no memory.
void *fake_pool_block_new(efi_memory_type type, uint32_t size);

// The records of a protocol fake that the firmware has handed out, each
// with the interface as its member `protocol`; they go when it stops.
template <typename T>
struct fake_interfaces {
    std::vector<std::unique_ptr<T>> made;

    T &make()
    {
        if (made.empty())
            fake_at_stop([this] { made.clear(); });
        made.push_back(std::make_unique<T>());
        return *made.back();
    }

    // The record behind an interface; NULL, and a fault, for one that was
    // never handed out.
    template <typename P>
    T *of(const P *interface, const char *service)
    {
        for (auto &t : made)
            if (&t->protocol == interface)
                return t.get();
        fake_fault(std::string(service) + " on an interface the firmware never handed out");
        return nullptr;
    }
};

#endif
