// Start-up: paths, language module, CAPI probes and options, in that order.
#include "zqflash/app/startup.h"

#include "platform/capi.h"
#include "zqflash/zqisdn/capi_access.h"

#include <QDir>
#include <QFile>

namespace zq::flash {

bool FlashStartup::probeLibrary(const QString &libraryFile)
{
    return platform::capiInstalled(QFile::encodeName(libraryFile).toStdString());
}

bool FlashStartup::run(const QStringList &words, const QString &runningFolder, const CapiProbe &probe)
{
    m_context = zqflashWindow::Context();
    m_alternateIcon = false;
    m_errorString.clear();

    // The first word up to its last "/" (1023 characters at most).
    m_context.paths = ProgramPaths::fromProgram(words.value(0).left(1023), runningFolder);
    if (!QDir::setCurrent(m_context.paths.programFolder)) {
        // Relative names then resolve where the program was started.
        m_context.paths.workingDirectory = QDir::currentPath();
    }

    m_language = m_context.paths.language();
    m_helpFile = m_context.paths.helpFile(m_language);
    const QString modulePath
        = QDir(m_context.paths.programFolder).filePath(LanguageModule::fileName(m_context.paths.language()));
    if (!m_module.load(modulePath)) {
        m_errorString = m_module.errorString();
        return false;
    }
    m_context.texts = &m_module;

    // The USB library first, then the standard one; the ISDN layer loads
    // the same files again when it opens a connection.
    const CapiLibraryFiles files = CapiLibraryFiles::fromSettings(m_context.paths.sharedSettingsFile());
    CAPIFunctions::SetLibraryFiles(files);
    m_context.usbCapi = probe(files.usb);
    m_context.standardCapi = probe(files.standard);

    // Only the first two characters count, case-sensitive: -sx is -s.
    for (int i = 1; i < words.size(); ++i) {
        const QString option = words.at(i).left(2);
        if (option == QLatin1String("-s")) {
            m_alternateIcon = true;
        } else if (option == QLatin1String("-u")) {
            m_context.usbCapi = true;
            m_context.standardCapi = false;
        } else if (option == QLatin1String("-m")) {
            m_context.legalRequired = true;
        }
    }
    return true;
}

} // namespace zq::flash
