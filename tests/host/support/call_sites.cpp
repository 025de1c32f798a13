/*
 * Walks the current call stack to tell which named functions led to a firmware call.
 * stub_call_site_now takes the return addresses, has name_of turn each into a name without its
 * parameter list, skips frames up to fake_injected and collects names until it meets stub_entry.
 */
#include "support/call_sites.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>

#include <cstdlib>
#include <map>

namespace {

// Return addresses repeat from run to run: each is named once.
std::map<void *, std::string> names;

const std::string &name_of(void *return_address)
{
    auto it = names.find(return_address);
    if (it != names.end())
        return it->second;
    std::string name;
    Dl_info info;
    // The address after the call may already be the next function's.
    if (dladdr(static_cast<char *>(return_address) - 1, &info) && info.dli_sname) {
        int status;
        char *plain = abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status);
        name = status == 0 && plain ? plain : info.dli_sname;
        std::free(plain);
        name = name.substr(0, name.find('('));
    }
    return names.emplace(return_address, name).first->second;
}

}  // namespace

stub_call_site stub_call_site_now()
{
    void *frames[256];
    int n = backtrace(frames, 256);
    stub_call_site site;
    int log = -1;
    for (int i = 1; i < n; i++) {
        const std::string &name = name_of(frames[i]);
        if (log < 0) {
            if (name == "fake_injected")
                log = i;
            continue;
        }
        if (name == "stub_entry") {
            site.in_entry = true;
            break;
        }
        // Frames arrive innermost first, so inserting at the front leaves the outermost function
        // at chain[0].
        if (!name.empty())
            site.chain.insert(site.chain.begin(), name);
    }
    // Without stub_entry the walk ran on into the callers of the test itself, and those names mean
    // nothing here.
    if (!site.in_entry)
        site.chain.clear();
    return site;
}
