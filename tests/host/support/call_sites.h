// Where a firmware call came from: the stub's named functions on the stack
// between stub_entry and the fake firmware's call log, found with the C
// library's backtrace and the program's dynamic symbol table (the host test
// program is linked with -rdynamic).  Functions with internal linkage have
// no name there and are left out, so a call that stub_entry makes itself,
// or through one of its own helpers, has an empty chain.
//
//   fw.on_call = [&](const std::string &name) { site = stub_call_site(); };
#ifndef TESTS_HOST_CALL_SITES_H
#define TESTS_HOST_CALL_SITES_H

#include <string>
#include <vector>

struct stub_call_site {
    bool in_entry = false;            // stub_entry is on the stack
    std::vector<std::string> chain;   // outermost first: chain[0] is what stub_entry called
};

// To be called from inside the fake firmware's call log (fake_injected).
stub_call_site stub_call_site_now();

#endif
