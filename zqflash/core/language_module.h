// The flasher's language module "zqflsh_<code>.ln3": a table in the suite's
// .lng layout that holds every user text, the menu's texts and hints and
// the tool-bar glyphs. Keys are decimal numbers for the texts; the menu and
// the glyphs have keys of their own (below). Values are UTF-8; glyphs are
// PNG bytes. Dialogs are built in code and take their texts by number.
//
// A module that cannot be read, is cut short or lacks one of the texts or
// glyphs the program needs does not load: the program then ends with exit
// code 1 before any window, since every text would come from it.
#pragma once

#include "zqflash/core/job_interfaces.h"

#include <QByteArray>
#include <QHash>
#include <QString>

#include <vector>

namespace zq::flash {

namespace LanguageKey {
inline constexpr int kMenuText = 30000; // + command: the menu item's text
inline constexpr int kMenuHint = 31000; // + command: its status-bar hint
inline constexpr int kFileMenu = 32001; // menu titles
inline constexpr int kDeviceMenu = 32002;
inline constexpr int kHelpMenu = 32003;
inline constexpr int kExitCommand = 24310; // the File menu's last item: close the frame

// "glyph" + the command's number, e.g. "glyph101".
QByteArray glyphKey(int command);
} // namespace LanguageKey

// The commands of the tool bar, each with a glyph in the module.
const std::vector<int> &toolBarCommands();
// The commands of the menu, each with a text and a hint in the module.
const std::vector<int> &menuCommands();
// Every text number the program shows, menu texts, hints and titles
// included: a module without one of them is incomplete. The CAPI info
// texts are not among them, as the ISDN layer has built-in ones.
const std::vector<int> &requiredTextNumbers();

class LanguageModule : public TextTable
{
public:
    // "zqflsh_" + language + ".ln3"
    static QString fileName(const QString &language);

    // Reads the module; false with errorString() when the file is missing
    // or cut short, or a required text or glyph is missing. A failed load
    // leaves the module empty.
    bool load(const QString &path);
    // The same for a module's bytes; name stands for the file in errors.
    bool loadData(const QByteArray &module, const QString &name);
    QString errorString() const { return m_errorString; }

    QString text(int number) const override;
    // The PNG bytes of a tool-bar command's glyph; empty when there is none.
    QByteArray glyph(int command) const;

private:
    QHash<int, QString> m_texts;
    QHash<int, QByteArray> m_glyphs;
    QString m_errorString;
};

} // namespace zq::flash
