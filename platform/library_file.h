// Library file names as this platform spells them, without Qt: the media comm
// driver loads into a host without Qt and names its CAPI library by this
// table too.
#pragma once

#include <string>

namespace zq::platform {

// "X.DLL" -> the shared-library file of this platform, by one table (any case
// of the name); unknown names become "libx.so". Folder parts are kept.
std::string libraryFile(const std::string &windowsName);

} // namespace zq::platform
