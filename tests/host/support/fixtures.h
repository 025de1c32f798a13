// Files that the make fragments produce at test time, under the build tree
// named by the BUILD environment variable ("build" when unset).
#ifndef TESTS_HOST_FIXTURES_H
#define TESTS_HOST_FIXTURES_H

#include <cstdint>
#include <string>
#include <vector>

// BUILD/host/fixtures/<relative>.
std::string fixture_path(const std::string &relative);

// The bytes of BUILD/host/fixtures/<relative>; an empty vector when the
// file cannot be read.
std::vector<uint8_t> read_fixture(const std::string &relative);

#endif
