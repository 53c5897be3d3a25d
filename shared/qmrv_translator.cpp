#include "shared/qmrv_translator.h"

#include "shared/lng_table.h"

#include <QDebug>
#include <QFile>

QmrvTranslator::QmrvTranslator(QObject *parent)
    : QTranslator(parent)
{
}

bool QmrvTranslator::load(const QString &fileName)
{
    m_texts.clear();
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        qDebug().noquote()
            << QStringLiteral("QmrvTranslator:load %1: cannot open: %2").arg(fileName, file.errorString());
        return false;
    }
    const QByteArray bytes = file.readAll();
    if (bytes.size() >= 2) // room for the announced entries saves rehashing a large table
        m_texts.reserve((uchar(bytes[0]) << 8) | uchar(bytes[1]));
    const zq::LngReadResult result = zq::lngParse(
        bytes.constData(), std::size_t(bytes.size()), [this](const QByteArray &key, const QByteArray &value) {
            // A later entry with the same key replaces the earlier one.
            m_texts.insert(QString::fromLatin1(key), QString::fromLatin1(value));
        });
    if (result.status == zq::LngStatus::Truncated) {
        qDebug().noquote() << QStringLiteral("QmrvTranslator:load %1: %2, keeping %3 entries")
                                  .arg(fileName, result.errorString, QString::number(result.read));
    } else {
        qDebug().noquote()
            << QStringLiteral("QmrvTranslator:load %1: %2 entries").arg(fileName, QString::number(result.read));
    }
    return true;
}

QString QmrvTranslator::translate(const char *context, const char *sourceText, const char *disambiguation, int n) const
{
    Q_UNUSED(disambiguation)
    Q_UNUSED(n)
    if (!sourceText)
        return QString();
    // Qt 5 hands source texts over as UTF-8; decoding them lets a table's
    // Latin-1 key match a non-ASCII source text character for character.
    const QString source = QString::fromUtf8(sourceText);
    const auto qualified = m_texts.constFind(QString::fromUtf8(context) + QLatin1Char(':') + source);
    if (qualified != m_texts.constEnd())
        return *qualified;
    const auto bare = m_texts.constFind(source);
    if (bare != m_texts.constEnd())
        return *bare;
    return QString();
}
