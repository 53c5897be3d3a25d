// UTF-8 reading: the decoder, the Latin-1 conversion and the comparisons
// never read past the text.
#include "csupport/safe_string.h"
#include "csupport/tokenizer.h"
#include "csupport/utf8_text.h"
#include "fuzz_input.h"

#include <vector>

// Sends the raw bytes through the decoder and the two conversions with an explicit length and no
// terminator, then NUL-terminated copies through the comparisons. Vectors of exact size put the
// end of the text at the end of the heap block, where a memory checker notices an overrun.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::vector<char> exact(data, data + size);
    int32_t pos = 0;
    while (pos < static_cast<int32_t>(exact.size())) {
        const int32_t before = pos;
        // A negative result may leave pos anywhere, so the loop steps one byte itself and is sure
        // to end.
        if (utf8_next(exact.data(), static_cast<int32_t>(exact.size()), &pos) < 0)
            pos = before + 1;
        else if (pos <= before || pos > static_cast<int32_t>(exact.size()))
            csfuzz::fail("utf8_next position");
    }
    int32_t n = 0;
    char *latin = text_dup_latin1(exact.data(), static_cast<int32_t>(exact.size()), &n, 1);
    if (latin && (n < 0 || n > static_cast<int32_t>(size)))
        csfuzz::fail("latin-1 length");
    sfl_free(latin);
    char *utf = text_dup_utf8(exact.data(), static_cast<int32_t>(exact.size()), &n, 1);
    sfl_free(utf);

    const std::string text = csfuzz::text(data, size).c_str();
    std::vector<char> a(text.begin(), text.end());
    a.push_back('\0');
    const size_t half = a.size() / 2;
    // The second text is the tail of the first, NUL included: abcd is compared with cd, and an
    // empty input with another empty text.
    std::vector<char> b(a.begin() + static_cast<long>(half), a.end());
    utf8_compare(a.data(), b.data());
    utf8_compare_weighted(a.data(), b.data());
    utf8_match_prefix(a.data(), b.data());
    utf8_match_prefix_weighted(b.data(), a.data());
    utf8_length(a.data());
    return 0;
}
