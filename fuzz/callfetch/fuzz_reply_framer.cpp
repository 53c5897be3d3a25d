// Fuzzes the reply framer: the input is cut into chunks by its own bytes;
// the replies taken plus what is pending must be exactly the input.
#include "callfetch/reply_framer.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    callfetch::ReplyFramer f;
    std::string input(reinterpret_cast<const char *>(data), size), taken;
    std::size_t at = 0;
    while (at < input.size()) {
        const std::size_t n = 1 + static_cast<unsigned char>(input[at]) % 64;
        const std::string chunk = input.substr(at, n);
        at += chunk.size();
        if (f.add(chunk.data(), chunk.size()) == callfetch::ReplyFramer::TooLong)
            return 0;
        while (f.hasLine()) {
            const std::string line = f.takeLine();
            if (line.size() + 1 > callfetch::ReplyFramer::MaxLine || line.find('\n') != std::string::npos)
                std::abort();
            taken += line + "\n";
        }
    }
    if (taken.size() + f.pendingBytes() != input.size() || input.compare(0, taken.size(), taken) != 0)
        std::abort();
    return 0;
}
