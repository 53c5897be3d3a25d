/*
 * Builds a read-only text box above a single button and fills it one paragraph per call. The
 * button's enabled state is the sole record of whether the run is over: setFinished writes it,
 * isFinished reads it.
 */
#include "tracescope/trace_read_dialog.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QVBoxLayout>

TraceReadDialog::TraceReadDialog(QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle(tr("title"));
    auto *layout = new QVBoxLayout(this);
    m_text = new QTextEdit;
    m_text->setReadOnly(true);
    layout->addWidget(m_text);
    auto *row = new QHBoxLayout;
    row->addStretch();
    m_ok = new QPushButton(tr("ok"));
    m_ok->setAutoDefault(true);
    m_ok->setEnabled(false);
    connect(m_ok, &QPushButton::clicked, this, &TraceReadDialog::accept);
    row->addWidget(m_ok);
    layout->addLayout(row);
}

void TraceReadDialog::clear() { m_text->clear(); }

void TraceReadDialog::appendText(const QString &text)
{
    // The tool's lines come from outside: they go in as plain text, never
    // through the rich-text reader that QTextEdit::append would use.
    QString body = text;
    // Trailing line ends go, as insertBlock below already starts a paragraph: "abc\r\n" is added
    // as "abc".
    while (body.endsWith(QLatin1Char('\n')) || body.endsWith(QLatin1Char('\r')))
        body.chop(1);
    QTextCursor cursor(m_text->document());
    cursor.movePosition(QTextCursor::End);
    // An empty document already has one empty block; the first text fills it, with no blank line
    // above.
    if (!m_text->document()->isEmpty())
        cursor.insertBlock();
    cursor.insertText(body);
}

void TraceReadDialog::setFinished(bool finished) { m_ok->setEnabled(finished); }

QString TraceReadDialog::text() const { return m_text->toPlainText(); }

bool TraceReadDialog::isFinished() const { return m_ok->isEnabled(); }
