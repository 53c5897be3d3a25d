// A QTranslator answered from a .lng table: keys are "Context:source" or
// the bare source text, both read as Latin-1.
#pragma once

#include <QHash>
#include <QString>
#include <QTranslator>

class QmrvTranslator : public QTranslator
{
    Q_OBJECT
public:
    explicit QmrvTranslator(QObject *parent = nullptr);

    // Replaces the table with the one in fileName (relative to the working
    // directory). False only when the file cannot be opened; a table cut
    // short keeps the entries before the cut.
    bool load(const QString &fileName);

    // "context:source" first, then "source"; a null text when neither is
    // known, so that Qt asks the next translator.
    QString translate(
        const char *context, const char *sourceText, const char *disambiguation = nullptr, int n = -1) const override;

private:
    QHash<QString, QString> m_texts;
};
