// The platform's table of library file names, without Qt: the media comm
// driver, which loads into a host without Qt, reads it too.
#pragma once

#include <string>

namespace zq::platform {

// "X.DLL" -> the shared-library file of this platform: the CAPI libraries by
// one table ("capi2032.dll" -> "libcapi20.so.3", "zq2032.dll" ->
// "libzq2032.so", any case), other names "libx.so". Folder parts are kept.
std::string libraryFileName(const std::string &windowsName);

} // namespace zq::platform
