/*
 * Binds a CAPI library at run time through dlopen and dlsym, so the program itself needs no link
 * to one. load() starts from an unloaded state, opens the library, looks up the ten required names
 * and publishes the table of pointers only when all were found. The pointers are usable only while
 * the library stays open, so unload() empties the table as it closes the handle.
 */
#include "platform/capi.h"

#include <dlfcn.h>

namespace zq::platform {

const char *const CapiLibrary::kEntryNames[10] = {
    "capi20_register",
    "capi20_release",
    "capi20_put_message",
    "capi20_get_message",
    "capi20_waitformessage",
    "capi20_get_manufacturer",
    "capi20_get_version",
    "capi20_get_serial_number",
    "capi20_isinstalled",
    "capi20_get_profile",
};

CapiLibrary::~CapiLibrary() { unload(); }

namespace {

// F is deduced as the function type of the slot, so the cast always matches the member's declared
// signature. A missing name leaves the slot null.
template <typename F> bool bind(void *handle, const char *name, F *&slot)
{
    slot = reinterpret_cast<F *>(dlsym(handle, name));
    return slot != nullptr;
}

} // namespace

CapiLibrary::Status CapiLibrary::load(const std::string &fileName)
{
    unload();
    m_fileName = fileName;
    m_error.clear();
    m_handle = dlopen(fileName.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!m_handle) {
        const char *text = dlerror();
        m_error = text ? text : "cannot be opened";
        m_status = Status::NotLoaded;
        return m_status;
    }
    CapiEntryPoints e;
    // The initialiser list runs every lookup in order, so the loop below reports the first missing
    // name in table order.
    const bool found[10] = {
        bind(m_handle, kEntryNames[0], e.capi20_register),
        bind(m_handle, kEntryNames[1], e.capi20_release),
        bind(m_handle, kEntryNames[2], e.capi20_put_message),
        bind(m_handle, kEntryNames[3], e.capi20_get_message),
        bind(m_handle, kEntryNames[4], e.capi20_waitformessage),
        bind(m_handle, kEntryNames[5], e.capi20_get_manufacturer),
        bind(m_handle, kEntryNames[6], e.capi20_get_version),
        bind(m_handle, kEntryNames[7], e.capi20_get_serial_number),
        bind(m_handle, kEntryNames[8], e.capi20_isinstalled),
        bind(m_handle, kEntryNames[9], e.capi20_get_profile),
    };
    for (int i = 0; i < 10; ++i) {
        if (!found[i]) {
            m_error = std::string("missing entry point ") + kEntryNames[i];
            dlclose(m_handle);
            m_handle = nullptr;
            m_status = Status::EntryMissing;
            return m_status;
        }
    }
    // Optional: the result is ignored, and a null slot makes fileno() answer -1.
    bind(m_handle, "capi20_fileno", e.capi20_fileno);
    // Copied only now, so a failed load leaves the null pointers set by unload().
    m_entry = e;
    m_status = Status::Loaded;
    return m_status;
}

void CapiLibrary::unload()
{
    if (m_handle)
        dlclose(m_handle);
    m_handle = nullptr;
    m_entry = CapiEntryPoints();
    m_status = Status::Unloaded;
}

int CapiLibrary::fileno(unsigned applId) const
{
    if (!isValid() || !m_entry.capi20_fileno)
        return -1;
    return m_entry.capi20_fileno(applId);
}

bool capiInstalled(const std::string &fileName)
{
    void *handle = dlopen(fileName.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle)
        return false;
    unsigned (*installed)() = nullptr;
    // Index 8 is capi20_isinstalled, so the order of kEntryNames matters here too. The call must
    // come before dlclose(), which may unmap its code.
    const bool installedNow = bind(handle, CapiLibrary::kEntryNames[8], installed) && installed() == 0;
    dlclose(handle);
    return installedNow;
}

} // namespace zq::platform
