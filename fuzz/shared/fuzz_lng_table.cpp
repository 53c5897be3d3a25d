// Fuzz target of the .lng reader: no crash, the limits hold, a table cut
// short keeps what came before the cut, and what it reads encodes back.
#include "fuzz/fuzz_check.h"
#include "shared/lng_table.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

QVector<zq::LngEntry> parse(
    const uint8_t *data, size_t size, const zq::LngReadOptions &options, zq::LngReadResult *result)
{
    QVector<zq::LngEntry> entries;
    *result = zq::lngParse(
        reinterpret_cast<const char *>(data), size,
        [&](const QByteArray &k, const QByteArray &v) {
            entries.push_back({ k, v });
        },
        options);
    CHECK(result->read == entries.size());
    CHECK(result->read <= result->announced);
    CHECK(result->status != zq::LngStatus::Complete || result->read == result->announced);
    CHECK(result->read == result->announced || result->status == zq::LngStatus::Truncated);
    return entries;
}

bool sameEntries(const QVector<zq::LngEntry> &a, const QVector<zq::LngEntry> &b, int count)
{
    for (int i = 0; i < count; ++i) {
        if (a[i].key != b[i].key || a[i].value != b[i].value)
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    zq::LngReadResult r;
    const QVector<zq::LngEntry> kept = parse(data, size, zq::LngReadOptions(), &r);
    for (const zq::LngEntry &e : kept) {
        CHECK(e.key.size() <= 63 && e.value.size() <= 1023);
        CHECK(!e.key.contains('\0') && !e.value.contains('\0'));
    }

    // Without limits the reader sees the fields whole; they encode back to
    // the bytes they came from, and reading those gives the same entries.
    zq::LngReadOptions raw;
    raw.maxKeyBytes = raw.maxValueBytes = 0xFFFF;
    raw.nulEndsText = false;
    zq::LngReadResult rr;
    const QVector<zq::LngEntry> whole = parse(data, size, raw, &rr);
    CHECK(rr.read == r.read && rr.status == r.status);
    if (size >= 2) {
        const QByteArray again = zq::lngEncode(whole);
        CHECK(!again.isNull());
        zq::LngReadResult r2;
        const QVector<zq::LngEntry> back
            = parse(reinterpret_cast<const uint8_t *>(again.constData()), std::size_t(again.size()), raw, &r2);
        CHECK(r2.status == zq::LngStatus::Complete && back.size() == whole.size());
        CHECK(sameEntries(back, whole, whole.size()));
        if (rr.status == zq::LngStatus::Complete)
            CHECK(std::size_t(again.size()) <= size); // bytes after the last entry are not read
    }

    // One byte less: the entries before the cut stay, none appears.
    if (size > 0) {
        zq::LngReadResult rc;
        const QVector<zq::LngEntry> cut = parse(data, size - 1, raw, &rc);
        CHECK(cut.size() <= whole.size());
        CHECK(sameEntries(cut, whole, cut.size()));
    }
    return 0;
}
