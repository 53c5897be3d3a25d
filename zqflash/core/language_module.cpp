// The language module reader and the list of what a module must hold.
#include "zqflash/core/language_module.h"

#include "shared/lng_table.h"
#include "zqflash/core/error_codes.h"

#include <QFile>

#include <algorithm>

namespace zq::flash {

namespace LanguageKey {
QByteArray glyphKey(int command) { return QByteArrayLiteral("glyph") + QByteArray::number(command); }
} // namespace LanguageKey

const std::vector<int> &toolBarCommands()
{
    static const std::vector<int> commands { 101, 103, 106, 107, 108, 109, 110, 111, 112, 113, 166 };
    return commands;
}

const std::vector<int> &menuCommands()
{
    static const std::vector<int> commands { 101, 103, 104, 105, 106, 107, 108, 109, 110, 111, 112, 113, 166, 2009,
        LanguageKey::kExitCommand };
    return commands;
}

const std::vector<int> &requiredTextNumbers()
{
    static const std::vector<int> numbers = [] {
        std::vector<int> n;
        auto range = [&n](int first, int last) {
            for (int i = first; i <= last; ++i)
                n.push_back(i);
        };
        // Detail texts of the transfer layer and the devices.
        for (int i : { DetailText::kInterrupted, DetailText::kTooManyRepetitions, DetailText::kWriteFailed,
                 DetailText::kUnexpectedReply, DetailText::kNoReplyInTime, DetailText::kItemsPending,
                 DetailText::kItemsPendingToo, DetailText::kFrameWithoutItems, DetailText::kVersionWithoutProtocol,
                 DetailText::kProtocolVersionFormat, DetailText::kCapiAccess, DetailText::kNoIsdnConnection })
            n.push_back(i);
        range(DetailText::kLoginRefusedBase, DetailText::kLoginRefusedBase + DetailText::kLoginRefusedReasons);
        range(DetailText::kLoginRefusedTextBase,
            DetailText::kLoginRefusedTextBase + DetailText::kLoginRefusedTextReasons);
        // The job's own errors (25 type not valid, 27 its format, 28 descriptor
        // form, 29 question refused) and the titles of the other errors.
        for (int i : { 25, 27, 28, 29 })
            n.push_back(i);
        for (int i : { ErrorCode::kPortSettings, ErrorCode::kImage, ErrorCode::kCommunication, ErrorCode::kProtocol,
                 ErrorCode::kCancelled, ErrorCode::kIsdnEnded, ErrorCode::kIsdnDataGone, ErrorCode::kLoginRefused,
                 ErrorCode::kCodeMismatch, ErrorCode::kProtocolVersion, ErrorCode::kProtocolFieldMissing,
                 ErrorCode::kLoginRefusedText, ErrorCode::kCapiInvalid })
            n.push_back(i);
        n.push_back(120); // the log list's copy item
        // Progress texts of the transfer layer and the update procedure.
        for (int i : { 1047, StatusText::kCancelled, StatusText::kOpeningLine, StatusText::kLoggingIn,
                 StatusText::kClosingLine })
            n.push_back(i);
        n.push_back(5000); // caption and text of a refused DDE command
        n.push_back(5002);
        range(6003, 6020); // the update procedure's and the job's texts
        range(7000, 7003); // last update results the exchanges report
        n.push_back(7654); // the code label
        range(8001, 8007); // the main window's texts
        n.push_back(8010); // a code that is not one to four digits
        n.push_back(8011); // a number too long to dial
        n.push_back(666); // the legal text's title
        range(22000, 22003); // the about dialog
        for (int c : menuCommands()) {
            n.push_back(LanguageKey::kMenuText + c);
            n.push_back(LanguageKey::kMenuHint + c);
        }
        for (int i : { LanguageKey::kFileMenu, LanguageKey::kDeviceMenu, LanguageKey::kHelpMenu })
            n.push_back(i);
        std::sort(n.begin(), n.end());
        n.erase(std::unique(n.begin(), n.end()), n.end());
        return n;
    }();
    return numbers;
}

QString LanguageModule::fileName(const QString &language)
{
    return QStringLiteral("zqflsh_") + language + QStringLiteral(".ln3");
}

namespace {
// A key of decimal digits only; -1 otherwise.
int textNumber(const QByteArray &key)
{
    if (key.isEmpty() || key.size() > 9)
        return -1;
    for (char c : key)
        if (c < '0' || c > '9')
            return -1;
    return key.toInt();
}
} // namespace

bool LanguageModule::load(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        m_texts.clear();
        m_glyphs.clear();
        m_errorString = path + QStringLiteral(": ") + file.errorString();
        return false;
    }
    return loadData(file.readAll(), path);
}

bool LanguageModule::loadData(const QByteArray &module, const QString &name)
{
    m_texts.clear();
    m_glyphs.clear();
    m_errorString.clear();

    QHash<int, QString> texts;
    QHash<int, QByteArray> glyphs;
    const QByteArray glyphPrefix = QByteArrayLiteral("glyph");
    LngReadOptions options;
    options.maxValueBytes = 0xFFFF; // glyphs are whole PNG files
    options.nulEndsText = false; // and may hold zero bytes
    const LngReadResult result = lngParse(
        module.constData(), static_cast<std::size_t>(module.size()),
        [&](const QByteArray &key, const QByteArray &value) {
            const int number = textNumber(key);
            if (number >= 0) {
                // A zero byte ends a text, as in every table of the suite.
                const int nul = value.indexOf('\0');
                QString text = QString::fromUtf8(nul < 0 ? value : value.left(nul));
                if (text.isNull())
                    text = QLatin1String(""); // an empty text is still there
                texts.insert(number, text);
            } else if (key.startsWith(glyphPrefix)) {
                const int command = textNumber(key.mid(glyphPrefix.size()));
                if (command >= 0)
                    glyphs.insert(command, value);
            }
        },
        options);

    if (result.status == LngStatus::Truncated) {
        m_errorString = QStringLiteral("%1: the module is cut short: %2").arg(name, result.errorString);
        return false;
    }
    for (int number : requiredTextNumbers()) {
        if (!texts.contains(number)) {
            m_errorString = QStringLiteral("%1: text %2 is missing").arg(name).arg(number);
            return false;
        }
    }
    for (int command : toolBarCommands()) {
        if (glyphs.value(command).isEmpty()) {
            m_errorString = QStringLiteral("%1: the glyph of command %2 is missing").arg(name).arg(command);
            return false;
        }
    }
    m_texts = std::move(texts);
    m_glyphs = std::move(glyphs);
    return true;
}

QString LanguageModule::text(int number) const { return m_texts.value(number); }

QByteArray LanguageModule::glyph(int command) const { return m_glyphs.value(command); }

} // namespace zq::flash
