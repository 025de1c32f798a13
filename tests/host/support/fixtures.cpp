#include "support/fixtures.h"

#include <cstdlib>
#include <fstream>
#include <iterator>

std::vector<uint8_t> read_fixture(const std::string &relative)
{
    const char *build = std::getenv("BUILD");
    std::string path = std::string(build && *build ? build : "build") + "/host/fixtures/" + relative;
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}
