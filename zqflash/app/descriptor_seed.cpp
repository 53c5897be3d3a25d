// Asks the descriptor-seed component for its value.
#include "zqflash/app/descriptor_seed.h"

#include <QDir>
#include <QFileInfo>
#include <QLibrary>

namespace zq::flash {

quint16 loadDescriptorSeed(const QString &programFolder)
{
    const QString path = QDir(programFolder).filePath(QLatin1String(kDescriptorSeedLibrary));
    // Only the program folder's own file: never a search of the library path.
    if (!QFileInfo(path).isFile())
        return 0;
    QLibrary library(path);
    using SeedFunction = unsigned short (*)();
    auto seed = reinterpret_cast<SeedFunction>(library.resolve(kDescriptorSeedFunction));
    const quint16 value = seed ? static_cast<quint16>(seed()) : 0;
    library.unload();
    return value;
}

} // namespace zq::flash
