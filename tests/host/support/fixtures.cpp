/*
 * Builds fixture paths from the environment at each call and reads whole files in binary mode; an
 * empty BUILD counts as unset.
 */
#include "support/fixtures.h"

#include <cstdlib>
#include <fstream>
#include <iterator>

std::string fixture_path(const std::string &relative)
{
    const char *build = std::getenv("BUILD");
    return std::string(build && *build ? build : "build") + "/host/fixtures/" + relative;
}

std::vector<uint8_t> read_fixture(const std::string &relative)
{
    std::ifstream f(fixture_path(relative), std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}
