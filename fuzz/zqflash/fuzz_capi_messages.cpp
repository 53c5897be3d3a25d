// Fuzz target of the ISDN link's message reading: CAPI messages as the
// library hands them to GetAndDisp, offered to a link that has dialled, has
// a PLCI, or has its B3 connection up (first byte of the input). The rest is
// cut into messages by their length fields. A DATA_B3_IND's data pointer is
// the library's own memory, so it is pointed at a buffer of ours here.
#include "zqflash/zqisdn/capi_access.h"
#include "zqflash/zqisdn/isdn_link.h"

#include <cstdint>
#include <cstring>
#include <vector>

using namespace zq::flash;

namespace {

class FuzzLink : public ISDNLink
{
public:
    explicit FuzzLink(CAPIAccess *access)
        : ISDNLink(access, 0, 0, 1, nullptr)
    {
    }
};

std::vector<uint8_t> message(unsigned cmd, unsigned sub, std::vector<uint8_t> params)
{
    std::vector<uint8_t> m = { 0, 0, 1, 0, static_cast<uint8_t>(cmd), static_cast<uint8_t>(sub), 0, 0 };
    m.insert(m.end(), params.begin(), params.end());
    m[0] = static_cast<uint8_t>(m.size());
    return m;
}

uint8_t g_data[4096];

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    // The fake library gives the access an identifier; nothing is dialled.
    static bool once = [] {
        CAPIFunctions::SetLibraryFiles({ QStringLiteral(FAKE_CAPI_PATH), QStringLiteral(FAKE_CAPI_PATH) });
        return true;
    }();
    (void)once;
    CAPIAccess access(20, 1, 7, 512);
    FuzzLink link(&access);
    const uint8_t state = data[0];
    if (state & 1) {
        link.Dial("9997", ISDNLinkBase::kServiceData, 0, "");
        const auto conf = message(0x02, 0x81, { 0x01, 0x01, 0, 0, 0, 0 });
        link.ProcessMessage(conf.data(), static_cast<int>(conf.size()));
        if (state & 2) {
            const auto b3 = message(0x82, 0x81, { 0x01, 0x01, 0x01, 0x00, 0, 0 });
            link.ProcessMessage(b3.data(), static_cast<int>(b3.size()));
            const auto up = message(0x83, 0x82, { 0x01, 0x01, 0x01, 0x00, 0 });
            link.ProcessMessage(up.data(), static_cast<int>(up.size()));
        }
    }
    size_t at = 1;
    while (at + 8 <= size) {
        size_t length = data[at] | (data[at + 1] << 8);
        if (length < 8)
            break;
        if (length > size - at)
            length = size - at;
        std::vector<uint8_t> m(data + at, data + at + length);
        if (m[4] == 0x86 && (m[5] & 0x0F) == 2 && m.size() >= 30) {
            const uint64_t p = reinterpret_cast<uintptr_t>(g_data);
            for (int k = 0; k < 8; ++k)
                m[22 + k] = static_cast<uint8_t>(p >> (8 * k));
            if (static_cast<size_t>(m[16] | (m[17] << 8)) > sizeof g_data) {
                m[16] = 0;
                m[17] = 0x10;
            }
        }
        link.ProcessMessage(m.data(), static_cast<int>(m.size()));
        at += length;
    }
    return 0;
}
