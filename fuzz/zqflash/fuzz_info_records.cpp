// The exchange's information records as the update procedure takes them:
// the first byte chooses the record (0 to 2), the job type and whether the
// descriptor asks for the layout check; the rest is the item without its
// length byte. Checks: no crash, the copy reads nothing beyond the item (a
// buffer that held other bytes gives the same lines), the lines stay within
// their counts and widths, and the layout check decides by byte 6 alone.
#include "fuzz/fuzz_check.h"
#include "zqflash/comm/info_records.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

using namespace zq::flash;

namespace {

QStringList linesOf(int which, const uint8_t *record)
{
    static MapTextTable texts = [] {
        MapTextTable t;
        t.insert(6003, QStringLiteral("Information:"));
        for (int i = 0; i < 256; ++i)
            t.insert(7000 + i, QStringLiteral("R%1").arg(i));
        return t;
    }();
    switch (which) {
    case 0:
        return firstRecordLines(record, &texts);
    case 1:
        return secondRecordLines(record);
    default:
        return thirdRecordLines(record);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const int which = data[0] % 3;
    const int jobType = 1 + (data[0] >> 2) % 4;
    const int check = (data[0] >> 4) & 1;
    const std::size_t n = std::min<std::size_t>(size - 1, 255);
    // The item exactly as long as its length byte says.
    std::vector<uint8_t> item(n + 1);
    item[0] = static_cast<uint8_t>(n);
    std::copy(data + 1, data + 1 + n, item.begin() + 1);

    static const int sizes[] = { kFirstRecordSize, kSecondRecordSize, kThirdRecordSize };
    const int width = sizes[which];
    std::vector<uint8_t> clean(static_cast<std::size_t>(width), 0), dirty(static_cast<std::size_t>(width), 0xA5);
    copyRecord(item.data(), clean.data(), width);
    copyRecord(item.data(), dirty.data(), width);
    CHECK(clean == dirty);
    for (int k = 1; k < width; ++k)
        CHECK(clean[static_cast<std::size_t>(k)]
            == (static_cast<std::size_t>(k) <= n ? item[static_cast<std::size_t>(k)] : 0));

    const QStringList lines = linesOf(which, clean.data());
    static const int most[] = { 7, 6, 17 };
    CHECK(lines.size() <= most[which]);
    for (const QString &line : lines) {
        CHECK(line.size() <= 48);
        CHECK(!line.contains(QChar(0)));
    }
    if (which == 2) {
        CHECK(layoutRefuses(clean.data(), check, jobType) == (check && clean[6] == 1 && jobType == 1));
    }
    return 0;
}
