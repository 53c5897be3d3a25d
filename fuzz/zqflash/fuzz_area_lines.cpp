// The area lines of a firmware descriptor: the first byte chooses the
// descriptor form (0 to 3) and the area index (0 to 3), the rest is the
// descriptor's text. Checks: no crash; a line is either refused with no file
// or gives one file name without blanks and an item of the frame's length
// with today's date where the frame carries it.
#include "fuzz/fuzz_check.h"
#include "zqflash/comm/info_records.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

using namespace zq::flash;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const int form = data[0] & 3;
    const int index = (data[0] >> 2) & 3;
    Profile descriptor { QString() };
    descriptor.Parse(QByteArray(reinterpret_cast<const char *>(data + 1), static_cast<int>(size - 1)));
    const QDate day(2026, 12, 31);
    AreaBegin area;
    const bool ok = readAreaLine(descriptor, index, form, day, &area);
    CHECK(area.key == "area" + QByteArray::number(index)
        || (form >= 2 && area.key == "xarea" + QByteArray::number(index)));
    CHECK(ok == !area.file.isEmpty());
    if (!ok)
        return 0;
    CHECK(area.file.size() <= 255);
    for (const char c : area.file)
        CHECK(c != ' ' && c != '\t' && c != '\n' && c != '\0');
    const bool extended = area.type == zq::link::ToExchange::kAreaBeginExtended;
    CHECK(extended || area.type == zq::link::ToExchange::kAreaBegin);
    CHECK(extended == (area.key[0] == 'x'));
    CHECK(area.item[0] == (extended ? 25 : 18));
    const int datePos = extended ? 11 : 6;
    CHECK(std::memcmp(area.item + datePos, "31.12.2026", 11) == 0);
    area.setPages(0xAB);
    CHECK(area.item[extended ? 2 : 1] == 0xAB);
    return 0;
}
