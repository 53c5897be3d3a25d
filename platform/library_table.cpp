#include "platform/library_table.h"

#include <cctype>

namespace zq::platform {

std::string libraryFileName(const std::string &windowsName)
{
    const std::size_t slash = windowsName.rfind('/');
    const std::size_t baseStart = slash == std::string::npos ? 0 : slash + 1;
    const std::string folder = windowsName.substr(0, baseStart);
    std::string base = windowsName.substr(baseStart);
    for (char &c : base)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The CAPI libraries map onto the system's CAPI 2.0 library; the USB one is
    // a setting of its users, this is only its default.
    static const struct
    {
        const char *windows;
        const char *linux;
    } table[] = {
        { "capi2032.dll", "libcapi20.so.3" },
        { "zq2032.dll", "libzq2032.so" },
    };
    for (const auto &row : table) {
        if (base == row.windows)
            return folder + row.linux;
    }
    const std::string dll = ".dll";
    if (base.size() >= dll.size() && base.compare(base.size() - dll.size(), dll.size(), dll) == 0)
        base.resize(base.size() - dll.size());
    return folder + "lib" + base + ".so";
}

} // namespace zq::platform
