#include "shared/qmrv_translator.h"

#include "shared/lng_table.h"

#include <QDebug>

QmrvTranslator::QmrvTranslator(QObject *parent)
    : QTranslator(parent)
{
}

bool QmrvTranslator::load(const QString &fileName)
{
    m_texts.clear();
    const zq::LngReadResult result = zq::lngReadFile(fileName, [this](const QByteArray &key, const QByteArray &value) {
        // A later entry with the same key replaces the earlier one.
        m_texts.insert(QString::fromLatin1(key), QString::fromLatin1(value));
    });
    switch (result.status) {
    case zq::LngStatus::OpenFailed:
        qDebug().noquote() << QStringLiteral("QmrvTranslator:load %1: cannot open: %2").arg(fileName, result.errorString);
        return false;
    case zq::LngStatus::Truncated:
        qDebug().noquote() << QStringLiteral("QmrvTranslator:load %1: %2, keeping %3 entries")
                                  .arg(fileName, result.errorString)
                                  .arg(result.read);
        return true;
    case zq::LngStatus::Complete:
        break;
    }
    qDebug().noquote() << QStringLiteral("QmrvTranslator:load %1: %2 entries").arg(fileName).arg(result.read);
    return true;
}

QString QmrvTranslator::translate(const char *context, const char *sourceText, const char *disambiguation,
                                  int n) const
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
