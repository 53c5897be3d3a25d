// The CAPI 2.0 library as the programs call it: the ten entry points bound by
// name from a shared library opened at run time (the system's libcapi20, the
// USB library of USB-connected exchanges, or the tests' fake), and the
// library's receive descriptor where it has one.
//
// Qt-free on purpose: the media comm driver loads into a host without Qt and
// shares this loader with the flasher.
#pragma once

#include <string>

struct timeval;

namespace zq::platform {

// The entry points, with the system library's calling forms.
struct CapiEntryPoints
{
    unsigned (*capi20_register)(
        unsigned maxLogicalConnection, unsigned maxBDataBlocks, unsigned maxBDataLen, unsigned *applId)
        = nullptr;
    unsigned (*capi20_release)(unsigned applId) = nullptr;
    unsigned (*capi20_put_message)(unsigned applId, unsigned char *message) = nullptr;
    unsigned (*capi20_get_message)(unsigned applId, unsigned char **message) = nullptr;
    unsigned (*capi20_waitformessage)(unsigned applId, struct timeval *timeout) = nullptr;
    unsigned char *(*capi20_get_manufacturer)(unsigned controller, unsigned char *buffer) = nullptr;
    unsigned char *(*capi20_get_version)(unsigned controller, unsigned char *buffer) = nullptr;
    unsigned char *(*capi20_get_serial_number)(unsigned controller, unsigned char *buffer) = nullptr;
    unsigned (*capi20_isinstalled)() = nullptr;
    unsigned (*capi20_get_profile)(unsigned controller, unsigned char *buffer) = nullptr;
    // Not one of the ten: absent in some builds; -1 when not available.
    int (*capi20_fileno)(unsigned applId) = nullptr;
};

// One opened CAPI library. Not copyable; unloads on destruction.
class CapiLibrary
{
public:
    enum class Status { Unloaded, Loaded, NotLoaded, EntryMissing };

    CapiLibrary() = default;
    ~CapiLibrary();
    CapiLibrary(const CapiLibrary &) = delete;
    CapiLibrary &operator=(const CapiLibrary &) = delete;

    // Opens fileName (a path, or a name the dynamic loader searches) and binds
    // the ten names. Loaded only when all ten were found; otherwise the library
    // is closed again and errorString() says what failed.
    Status load(const std::string &fileName);
    void unload();

    Status status() const { return m_status; }
    bool isValid() const { return m_status == Status::Loaded; }
    const CapiEntryPoints &entry() const { return m_entry; }
    const std::string &fileName() const { return m_fileName; }
    // The loader's text of the failed load, or the first missing name.
    const std::string &errorString() const { return m_error; }
    // The library's descriptor that turns readable when a message waits for
    // applId; -1 without capi20_fileno.
    int fileno(unsigned applId) const;

    // The ten names, in the order of CapiEntryPoints.
    static const char *const kEntryNames[10];

private:
    void *m_handle = nullptr;
    CapiEntryPoints m_entry;
    Status m_status = Status::Unloaded;
    std::string m_fileName;
    std::string m_error;
};

// The start-up probe of a library: opens fileName, calls its
// capi20_isinstalled when it has one and closes it again. True when that
// answered 0; a library that does not open or lacks the export is not
// installed. Only that one export is needed, unlike CapiLibrary::load.
bool capiInstalled(const std::string &fileName);

// CAPI 2.0 info values the programs look at.
namespace CapiInfo {
inline constexpr unsigned kNoError = 0x0000;
inline constexpr unsigned kQueueEmpty = 0x1104;
} // namespace CapiInfo

} // namespace zq::platform
