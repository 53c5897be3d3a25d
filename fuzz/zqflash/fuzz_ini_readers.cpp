// Fuzz target of the ini readers of the plain form: the flasher's Profile
// and the private-profile files shared with the maker's programs. The first
// bytes choose a section and a key; the rest is the file. Checks: no crash;
// a private-profile write reads back as written and leaves another key's
// value as it was; Profile keeps its line bound.
#include "fuzz/fuzz_check.h"
#include "platform/private_profile.h"
#include "zqflash/core/profile.h"

#include <cstdint>
#include <cstdlib>

using zq::platform::PrivateProfile;

namespace {

const QByteArray kSections[] = { "interface", "applications", "General", "i8n", "x" };
const QByteArray kKeys[] = { "CapiSwiz", "pathzqrem", "RemotePrefix", "lng_zqflsh", "k" };

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    const QByteArray section = kSections[data[0] % 5];
    const QByteArray key = kKeys[(data[0] / 5) % 5];
    const QByteArray otherSection = kSections[data[1] % 5];
    const QByteArray otherKey = kKeys[(data[1] / 5) % 5];
    const QByteArray file(reinterpret_cast<const char *>(data + 2), int(size - 2));

    zq::flash::Profile p(QString(), 0, 0, 0);
    CHECK(p.Parse(file));
    for (const zq::flash::ProfileSection &s : p.sections()) {
        CHECK(s.name.size() <= zq::flash::Profile::kMaxPlainLine);
        for (const zq::flash::CVariable &v : s.pairs.pairs())
            CHECK(v.name.size() + v.value.size() < zq::flash::Profile::kMaxPlainLine);
    }

    QByteArray before;
    const bool hadOther = PrivateProfile::findValue(file, otherSection, otherKey, &before);
    const QByteArray edited = PrivateProfile::withValue(file, section, key, "fuzz-value");
    QByteArray got;
    CHECK(PrivateProfile::findValue(edited, section, key, &got) && got == "fuzz-value");
    const bool same
        = section.compare(otherSection, Qt::CaseInsensitive) == 0 && key.compare(otherKey, Qt::CaseInsensitive) == 0;
    if (!same) {
        QByteArray after;
        const bool hasOther = PrivateProfile::findValue(edited, otherSection, otherKey, &after);
        CHECK(hasOther == hadOther && after == before);
    }
    return 0;
}
