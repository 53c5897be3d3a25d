// A handle on the fake CAPI library without Qt: opens the same library file
// the code under test loads (so both see one network) and reaches its control
// exports. The flasher's tests use it through FakeCapi (fake_capi_control.h);
// the media driver's tests, which run without Qt, use it directly.
#pragma once

#include "../peers/fake_capi/fake_capi.h"

#include <dlfcn.h>

#include <cstdlib>
#include <string>

namespace zq::test {

class FakeCapiHandle
{
public:
    // The fake and its build without capi20_get_profile, in the tests folder
    // (ZQ_TESTS_DIR).
    static std::string libraryFile() { return testsFolder() + "/peers/libfake_capi.so"; }
    static std::string noProfileFile() { return testsFolder() + "/peers/libfake_capi_noprofile.so"; }

    explicit FakeCapiHandle(const std::string &file = libraryFile())
    {
        m_handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!m_handle)
            return;
        bind("fake_capi_configure", m_configure);
        bind("fake_capi_set", m_set);
        bind("fake_capi_act", m_act);
        bind("fake_capi_set_clock", m_setClock);
        bind("fake_capi_set_far_end", m_setFarEnd);
        bind("fake_capi_transcript", m_transcript);
        bind("fake_capi_decoded", m_decoded);
        bind("fake_capi_breaches", m_breaches);
        bind("fake_capi_wait_count", m_waitCount);
        bind("fake_capi_stat", m_stat);
        configure("");
    }
    ~FakeCapiHandle()
    {
        if (m_handle) {
            m_setClock(nullptr, nullptr);
            m_setFarEnd(nullptr);
            dlclose(m_handle);
        }
    }
    FakeCapiHandle(const FakeCapiHandle &) = delete;
    FakeCapiHandle &operator=(const FakeCapiHandle &) = delete;

    bool isLoaded() const { return m_handle != nullptr; }
    // Knobs and actions as fake_capi.h lists them.
    void configure(const char *knobs) { m_configure(knobs); }
    void set(const char *knobs) { m_set(knobs); }
    bool act(const char *actions) { return m_act(actions) != 0; }
    void setClock(long long (*now)(void *), void *context) { m_setClock(now, context); }
    void setFarEnd(FakeCapiFarEnd *farEnd) { m_setFarEnd(farEnd); }
    std::string transcript() const { return m_transcript(); }
    std::string decoded() const { return m_decoded(); }
    std::string breaches() const { return m_breaches(); }
    // Bounded wait until the decoded transcript holds text.
    bool waitFor(const std::string &text, int ms = 10000) const { return waitCount(text, 1, ms); }
    // The same for at least count occurrences.
    bool waitCount(const std::string &text, int count, int ms = 10000) const
    {
        return m_waitCount(text.c_str(), count, ms) != 0;
    }
    long long stat(const char *name) const { return m_stat(name); }

private:
    static std::string testsFolder()
    {
        const char *dir = std::getenv("ZQ_TESTS_DIR");
        return dir && *dir ? dir : ".";
    }
    template <typename F> void bind(const char *name, F &slot) { slot = reinterpret_cast<F>(dlsym(m_handle, name)); }

    void *m_handle = nullptr;
    void (*m_configure)(const char *) = nullptr;
    void (*m_set)(const char *) = nullptr;
    int (*m_act)(const char *) = nullptr;
    void (*m_setClock)(long long (*)(void *), void *) = nullptr;
    void (*m_setFarEnd)(FakeCapiFarEnd *) = nullptr;
    const char *(*m_transcript)() = nullptr;
    const char *(*m_decoded)() = nullptr;
    const char *(*m_breaches)() = nullptr;
    int (*m_waitCount)(const char *, int, int) = nullptr;
    long long (*m_stat)(const char *) = nullptr;
};

} // namespace zq::test
