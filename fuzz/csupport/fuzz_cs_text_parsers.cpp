// Command-line splitting, hex decoding and the time-text parsers on any
// text; each stays inside its buffers and keeps its output ranges.
#include "csupport/s_date.h"
#include "csupport/sfl/sfl_mem.h"
#include "csupport/util_text.h"
#include "fuzz_input.h"

#include <cstring>
#include <vector>

// Feeds one text to the argument splitter, the hex decoder and the date and time parsers in turn.
// The first byte sets the slot count and the hex limit, and the rest, up to its first NUL, is the
// text. Results with a known range are checked; the other calls only have to return without a
// memory error.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const std::string text = csfuzz::text(data + 1, size - 1).c_str();

    // The splitter writes NULs into its text, so it gets a copy and the later parsers still see
    // the whole input.
    std::vector<char> line(text.begin(), text.end());
    line.push_back('\0');
    const int slots = 1 + data[0] % 16;
    std::vector<char *> args(static_cast<size_t>(slots));
    const int n = util_split_args(line.data(), args.data(), slots);
    if (n < 0 || n > slots)
        csfuzz::fail("argument count");
    util_free_args(args.data(), slots);

    const int32_t maximum = data[0] % 64;
    // Starting at -1 makes a count that was never written fail the check below.
    int32_t count = -1;
    unsigned char *bytes = util_hex_decode(text.c_str(), maximum, &count);
    if (bytes && (count < 0 || count > maximum))
        csfuzz::fail("hex count");
    sfl_free(bytes);

    int h, m, s;
    time_text_parse(text.c_str(), &h, &m, &s);
    if (h < 0 || m < 0 || m > 59 || s < 0 || s > 59)
        csfuzz::fail("time parts");
    duration_text_parse(text.c_str(), &m, &s);
    if (m < 0 || s < 0 || s > 59)
        csfuzz::fail("duration parts");
    packed_date_parse(text.c_str());
    packed_time_parse(text.c_str());
    s_date_parse(text.c_str(), 1);
    const s_time t = s_time_parse(text.c_str(), 1);
    if (t < -1 || t > 86399999)
        csfuzz::fail("time range");
    const s_datetime dt = s_datetime_parse(text.c_str(), 1);
    char out[64];
    s_datetime_format(dt, out, sizeof out, 1);
    util_wildcard_match(text.c_str(), text.c_str() + text.size() / 2);
    return 0;
}
