// Tokenizer: any text and separator; the tokens joined by the separator give
// the text back, and the text is whole again afterwards.
#include "csupport/tokenizer.h"
#include "fuzz_input.h"

#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const size_t sepLength = 1 + data[0] % 3;
    if (size < 1 + sepLength)
        return 0;
    const std::string separator = csfuzz::text(data + 1, sepLength).c_str();
    if (separator.empty())
        return 0;
    const std::string original = csfuzz::text(data + 1 + sepLength, size - 1 - sepLength).c_str();
    // Exact-size heap copy, so that ASan sees any read past the end.
    std::vector<char> buffer(original.begin(), original.end());
    buffer.push_back('\0');
    tokenizer *t = tokenizer_new(buffer.data(), separator.c_str());
    if (!t)
        return 0;
    std::string joined;
    bool first = true;
    int count = 0;
    while (const char *token = tokenizer_next(t)) {
        if (!first)
            joined += separator;
        joined += token;
        first = false;
        if (++count > static_cast<int>(original.size()) + 1)
            csfuzz::fail("more tokens than bytes");
    }
    tokenizer_free(t);
    if (std::string(buffer.data()) != original)
        csfuzz::fail("text not restored");
    if (joined != original)
        csfuzz::fail("tokens do not join to the text");
    return 0;
}
