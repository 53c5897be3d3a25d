// The flasher tests' handle on the fake CAPI library: the Qt-free handle
// with the library's path as a QString and the fake clock of a
// FakeWaitContext to drive it.
#pragma once

#include "fake_capi_handle.h"
#include "test_env.h"
#include "zqflash_fakes.h"

#include <QString>

namespace zq::test {

class FakeCapi : public FakeCapiHandle
{
public:
    // The fake and its build without capi20_get_profile.
    static QString libraryPath() { return testsDir() + QStringLiteral("/peers/libfake_capi.so"); }
    static QString noProfilePath() { return testsDir() + QStringLiteral("/peers/libfake_capi_noprofile.so"); }

    FakeCapi()
        : FakeCapiHandle(libraryPath().toStdString())
    {
    }

    void useClock(FakeWaitContext &wait)
    {
        setClock([](void *c) -> long long { return static_cast<FakeWaitContext *>(c)->now(); }, &wait);
    }
};

} // namespace zq::test
