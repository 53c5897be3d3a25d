// Program and library file names as this platform spells them.
#pragma once

#include <QString>

namespace zq::platform {

// "name.exe" -> "name" (any case of the suffix); other names unchanged. Folder
// parts are kept, so "../zqserver/zqsock.exe" -> "../zqserver/zqsock".
QString programFileName(const QString &windowsName);

// "X.DLL" -> the shared-library file of this platform, by the table of
// library_table.h; unknown names become "libx.so".
QString libraryFileName(const QString &windowsName);

} // namespace zq::platform
