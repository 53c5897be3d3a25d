// Unscrambling any text: no crash, half the length (a lone last letter
// dropped), and scrambling what came out gives a text that unscrambles to it
// again.
#include "groupware/xpassword.h"

#include "../csupport/fuzz_input.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string text = csfuzz::text(data, size);
    text = text.c_str(); // as a C text: up to the first NUL
    std::vector<char> buffer(text.begin(), text.end());
    buffer.push_back('\0');
    xpassword_unscramble(buffer.data());
    const size_t length = std::strlen(buffer.data());
    if (length > text.size() / 2)
        csfuzz::fail("unscrambling made the text longer than half");
    const std::string plain(buffer.data(), length);
    std::vector<char> again(2 * length + 1);
    std::memcpy(again.data(), plain.c_str(), length + 1);
    xpassword_scramble(again.data());
    if (std::strlen(again.data()) != 2 * length)
        csfuzz::fail("scrambling gives two letters per byte");
    xpassword_unscramble(again.data());
    if (plain != again.data())
        csfuzz::fail("scramble then unscramble is not the identity");
    return 0;
}
