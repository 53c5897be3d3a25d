// The tests' handle on the fake CAPI library: opens the same library file
// the code under test loads (so both see one network) and reaches its
// control exports. The fake clock of a FakeWaitContext can drive it.
#pragma once

#include "../peers/fake_capi/fake_capi.h"
#include "test_env.h"
#include "zqflash_fakes.h"

#include <QString>

#include <dlfcn.h>

#include <string>

namespace zq::test {

class FakeCapi
{
public:
    // The fake and its build without capi20_get_profile.
    static QString libraryPath() { return testsDir() + QStringLiteral("/peers/libfake_capi.so"); }
    static QString noProfilePath() { return testsDir() + QStringLiteral("/peers/libfake_capi_noprofile.so"); }

    FakeCapi()
    {
        m_handle = dlopen(libraryPath().toLocal8Bit().constData(), RTLD_NOW | RTLD_LOCAL);
        if (!m_handle)
            return;
        m_configure = reinterpret_cast<void (*)(const char *)>(dlsym(m_handle, "fake_capi_configure"));
        m_setClock = reinterpret_cast<void (*)(long long (*)(void *), void *)>(dlsym(m_handle, "fake_capi_set_clock"));
        m_setFarEnd = reinterpret_cast<void (*)(FakeCapiFarEnd *)>(dlsym(m_handle, "fake_capi_set_far_end"));
        m_transcript = reinterpret_cast<const char *(*)()>(dlsym(m_handle, "fake_capi_transcript"));
        m_stat = reinterpret_cast<long long (*)(const char *)>(dlsym(m_handle, "fake_capi_stat"));
        configure("");
    }
    ~FakeCapi()
    {
        if (m_handle) {
            m_setClock(nullptr, nullptr);
            m_setFarEnd(nullptr);
            dlclose(m_handle);
        }
    }
    FakeCapi(const FakeCapi &) = delete;
    FakeCapi &operator=(const FakeCapi &) = delete;

    bool isLoaded() const { return m_handle != nullptr; }
    void configure(const char *knobs) { m_configure(knobs); }
    void useClock(FakeWaitContext &wait)
    {
        m_setClock([](void *c) -> long long { return static_cast<FakeWaitContext *>(c)->now(); }, &wait);
    }
    void setFarEnd(FakeCapiFarEnd *farEnd) { m_setFarEnd(farEnd); }
    std::string transcript() const { return m_transcript(); }
    long long stat(const char *name) const { return m_stat(name); }

private:
    void *m_handle = nullptr;
    void (*m_configure)(const char *) = nullptr;
    void (*m_setClock)(long long (*)(void *), void *) = nullptr;
    void (*m_setFarEnd)(FakeCapiFarEnd *) = nullptr;
    const char *(*m_transcript)() = nullptr;
    long long (*m_stat)(const char *) = nullptr;
};

} // namespace zq::test
