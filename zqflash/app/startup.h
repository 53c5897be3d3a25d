// The flasher's start-up, before any window: the program folder and the
// working directory, "zqsoft.ini" and the help file, the language module,
// the CAPI probes and the command-line options. The program's main turns
// the outcome into an exit code; tests run it in-process.
#pragma once

#include "zqflash/app/main_window.h"
#include "zqflash/core/language_module.h"

#include <QString>
#include <QStringList>

#include <functional>

namespace zq::flash {

class FlashStartup
{
public:
    // Exit codes of start-up's own ends.
    static constexpr int kNoModuleExit = 1; // the language module did not load
    static constexpr int kRefusedExit = -1; // the legal text was refused; a runtime error reached the top

    // True when the CAPI library file answers that it is installed.
    using CapiProbe = std::function<bool(const QString &libraryFile)>;
    static bool probeLibrary(const QString &libraryFile);

    // words: the command line, the first word the program as started.
    // runningFolder: the running program's folder, taken when the first
    // word names no folder. Makes the program folder the working directory.
    // False when the language module cannot be loaded (errorString() says
    // why; nothing is shown, as every text would come from the module).
    bool run(const QStringList &words, const QString &runningFolder, const CapiProbe &probe = probeLibrary);
    QString errorString() const { return m_errorString; }

    // What the windows are built from; texts point into this object.
    const zqflashWindow::Context &context() const { return m_context; }
    bool alternateIcon() const { return m_alternateIcon; } // "-s": icon 1002 in place of 1001
    QString language() const { return m_language; }
    QString helpFile() const { return m_helpFile; }
    const LanguageModule &module() const { return m_module; }

private:
    LanguageModule m_module;
    zqflashWindow::Context m_context;
    bool m_alternateIcon = false;
    QString m_language;
    QString m_helpFile;
    QString m_errorString;
};

} // namespace zq::flash
