// Process-wide settings identity, the user-interface language, the program
// folder and the paths the Qt programs derive from them at start-up.
#pragma once

#include <QString>

class QPixmap;

// Sets the organisation and application under which the language is read.
// Independent of the application object's own names; initially "Tarnwick"
// and "telwatch".
void setSettingsIdentity(const QString &organisation, const QString &application);

// The language code: "lng" of the identity's machine-wide settings, "de"
// when the value is missing, "en" when it is stored empty.
QString currentLanguage();

// The folder of the running program, without a trailing separator.
QString applicationDir();

// applicationDir() + "/base_language.extension" if that file exists, else the
// same with the fallback language, else the bare relative name with the
// fallback language.
QString translationFilePath(const QString &base, const QString &extension, const QString &fallbackLanguage);

// The same lookup in a given folder for a given language; translationFilePath
// is this with applicationDir() and currentLanguage().
QString translationFilePathIn(const QString &folder, const QString &language, const QString &base,
    const QString &extension, const QString &fallbackLanguage);

// The numbered special folders: 0 desktop, 1 documents, 2 roaming
// configuration, 3 local data, 4 music, 5 videos, 6 pictures. Not created;
// any other index gives an empty text.
QString specialFolderPath(int index);

// Pixmaps from the program's resources (in zqshared_gui): ":/name" and
// ":/number_name.png".
QPixmap resourcePixmap(const QString &name);
QPixmap numberedResourcePixmap(const QString &name, int number);
