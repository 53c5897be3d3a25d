// The flasher's program paths: its folder, the shared settings file
// "zqsoft.ini" there, the help file for the language, and its own settings
// file "zqflash.ini" in the working directory.
#pragma once

#include <QString>

namespace zq::flash {

struct ProgramPaths
{
    QString programFolder;
    QString workingDirectory;

    // The folder of programPath (up to its last "/"); without one, fallback.
    // The working directory is the program folder.
    static ProgramPaths fromProgram(const QString &programPath, const QString &fallbackFolder);

    QString sharedSettingsFile() const; // program folder + "/zqsoft.ini"
    QString flasherSettingsFile() const; // working directory + "/zqflash.ini"
    // program folder + "/zqflsh_" + language + ".hlp"
    QString helpFile(const QString &language) const;
    // [i8n] lng_zqflsh of the shared settings file: at most 9 characters,
    // "d" when missing or empty.
    QString language() const;
};

} // namespace zq::flash
