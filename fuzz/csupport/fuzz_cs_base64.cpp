// base64: decoding any text never overruns; encoding any bytes decodes back.
#include "csupport/base64.h"
#include "fuzz_input.h"

#include <cstring>
#include <vector>

// Runs the input through base64 both ways: first decoded as if it were encoded text, from a copy
// of exactly its size without a NUL, then encoded and decoded back to the same bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::vector<char> exact(data, data + size);
    safe_string *out = safe_string_new(0, 16);
    if (!out)
        return 0;
    base64_decode(out, exact.data(), static_cast<int32_t>(exact.size()));
    if (out->length > size)
        csfuzz::fail("decoded more bytes than characters");
    safe_string *encoded = safe_string_new(0, 64);
    safe_string *back = safe_string_new(0, 64);
    // The first byte also picks the line length, from -1 to 78, with 0 replaced by -1: 80 gives
    // -1, 82 gives 1.
    const int32_t line = size ? static_cast<int32_t>(data[0] % 80) - 1 : -1;
    base64_encode(encoded, data, static_cast<int32_t>(size), line == 0 ? -1 : line);
    base64_decode(back, encoded->buffer, static_cast<int32_t>(encoded->length));
    if (back->length != size || (size && std::memcmp(back->buffer, data, size) != 0))
        csfuzz::fail("encode/decode round trip");
    safe_string_free(back);
    safe_string_free(encoded);
    safe_string_free(out);
    return 0;
}
