// Fuzzes the reply framer: the input is cut into chunks by its own bytes;
// the replies taken must be the input's lines (one CR before each LF
// dropped) and what is pending must be the rest after the last one taken.
#include "callfetch/reply_framer.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    callfetch::ReplyFramer f;
    const std::string input(reinterpret_cast<const char *>(data), size);
    std::size_t at = 0, lineStart = 0;
    while (at < input.size()) {
        const std::size_t n = 1 + static_cast<unsigned char>(input[at]) % 64;
        const std::string chunk = input.substr(at, n);
        at += chunk.size();
        if (f.add(chunk.data(), chunk.size()) == callfetch::ReplyFramer::TooLong)
            return 0;
        while (f.hasLine()) {
            const std::string line = f.takeLine();
            const std::size_t lf = input.find('\n', lineStart);
            if (lf == std::string::npos || lf >= at || lf + 1 - lineStart > callfetch::ReplyFramer::MaxLine)
                std::abort();
            std::string expected = input.substr(lineStart, lf - lineStart);
            if (!expected.empty() && expected.back() == '\r')
                expected.pop_back();
            if (line != expected)
                std::abort();
            lineStart = lf + 1;
        }
    }
    if (input.find('\n', lineStart) != std::string::npos || f.pendingBytes() != input.size() - lineStart)
        std::abort();
    return 0;
}
