// The exchange's version text as the login reply carries it: any bytes give
// an exchange information record or error 1027, never a crash.
#include "zqflash/comm/comm_transfer.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    zq::flash::ExchangeInfo info;
    try {
        zq::flash::TCommTransfer::getVersionData(
            &info, QByteArray(reinterpret_cast<const char *>(data), static_cast<int>(size)), nullptr);
    } catch (const zq::flash::TXErr &) {
        return 0;
    }
    if (info.pbxType.size() > zq::flash::ExchangeInfo::kTextWidth
        || info.infoText1.size() > zq::flash::ExchangeInfo::kTextWidth
        || info.infoText2.size() > zq::flash::ExchangeInfo::kTextWidth)
        __builtin_trap();
    return 0;
}
