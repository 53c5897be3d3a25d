// Program and library file names as this platform spells them.
#pragma once

#include <QString>

namespace zq::platform {

// "name.exe" -> "name" (any case of the suffix); other names unchanged. Folder
// parts are kept, so "../zqserver/zqsock.exe" -> "../zqserver/zqsock".
QString programFileName(const QString &windowsName);

// "X.DLL" -> the shared-library file of this platform, by one table; unknown
// names become "libx.so". No caller yet: the flasher's CAPI loader will use it.
QString libraryFileName(const QString &windowsName);

} // namespace zq::platform
