// Fuzz target of the descriptor reader: the first byte chooses plain or
// enciphered reading (with a seed from the next bytes), the rest is the file.
// Checks: no crash, lines keep their bounds, and what was read writes back to
// a file that reads the same (enciphered: exactly; plain: where a line end
// cannot blur it).
#include "fuzz/fuzz_check.h"
#include "zqflash/core/profile.h"

#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>

using namespace zq::flash;

namespace {

const QString &scratch()
{
    static QTemporaryDir dir;
    static const QString path = dir.path() + QStringLiteral("/fuzz.fwd");
    return path;
}

// The non-empty pairs, as Write keeps them.
bool sameContent(const Profile &a, const Profile &b)
{
    for (const ProfileSection &s : a.sections()) {
        for (const CVariable &v : s.pairs.pairs()) {
            if (!v.value.isEmpty() && b.GetString(s.name, v.name) != v.value)
                return false;
        }
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    quint32 seed = 0;
    std::size_t skip = 1;
    if (data[0] & 1) {
        if (size < 3)
            return 0;
        seed = 1u + data[1] + (quint32(data[2]) << 8);
        skip = 3;
    }
    const QByteArray file(reinterpret_cast<const char *>(data + skip), int(size - skip));
    Profile p(scratch(), kDescriptorMultiplier, kDescriptorAddend, seed);
    p.Parse(file);
    bool blurred = false;
    for (const ProfileSection &s : p.sections()) {
        for (const CVariable &v : s.pairs.pairs()) {
            CHECK(v.name.size() + v.value.size() < (seed ? Profile::kMaxRecord : Profile::kMaxPlainLine));
            if (seed == 0) {
                CHECK(!v.value.contains('\n') && !v.name.contains('\n'));
                blurred = blurred || v.value.endsWith('\r') || v.name.size() + v.value.size() >= 1000;
            }
        }
        blurred = blurred || s.name.endsWith('\r') || s.name.size() >= 1000;
    }
    if (blurred || !p.Write())
        return 0;
    Profile back(scratch(), kDescriptorMultiplier, kDescriptorAddend, seed);
    CHECK(back.Read());
    CHECK(sameContent(p, back) && sameContent(back, p));
    return 0;
}
