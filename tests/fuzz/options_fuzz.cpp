// Any command line (arguments split at NUL bytes): the option parser must not crash or throw,
// and a complaint echoes no control byte of what was typed to the terminal.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/options.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    std::vector<std::string> args{"fuzz"};
    std::string current;
    for (std::size_t i = 0; i < size && args.size() < 64; ++i) {
        if (data[i] == 0) {
            args.push_back(current);
            current.clear();
        } else {
            current.push_back(static_cast<char>(data[i]));
        }
    }
    args.push_back(current);
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    const host::ParseResult result = host::parse_options(static_cast<int>(args.size()), argv.data(), "fuzz");
    if (result.options && result.status != 0)
        std::abort();
    if (result.status != 0)
        for (const char c : result.message)
            if (c != '\n' && (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) == 0x7f))
                std::abort();
    return 0;
}
