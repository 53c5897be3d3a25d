// The selection spy over the PRIMARY selection.
#include "shared/qmrv_text_selection_spy.h"

#include <QClipboard>
#include <QDebug>
#include <QGuiApplication>
#include <QTimer>

class QmrvTextSelectionSpyPrivate
{
public:
    int lookDelay = 1000;
};

QmrvTextSelectionSpy::QmrvTextSelectionSpy(QObject *parent)
    : QObject(parent)
    , d(new QmrvTextSelectionSpyPrivate)
{
}

// Defined here because unique_ptr can delete the private class only where its definition is known.
QmrvTextSelectionSpy::~QmrvTextSelectionSpy() = default;

void QmrvTextSelectionSpy::setLookDelay(int ms) { d->lookDelay = ms; }

void QmrvTextSelectionSpy::getSelectedText()
{
    qDebug().noquote() << QStringLiteral("QmrvTextSelectionSpy: getSelectedText");
    // With this as the context, destroying the spy cancels a pending look. Calls are not merged:
    // two within the delay cause two looks and can emit the same text twice.
    QTimer::singleShot(d->lookDelay, this, &QmrvTextSelectionSpy::lookIntoClipboard);
}

void QmrvTextSelectionSpy::lookIntoClipboard()
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (!clipboard->supportsSelection()) {
        qDebug().noquote() << QStringLiteral("QmrvTextSelectionSpy: lookIntoClipboard: no selection on this platform");
        return;
    }
    // The text is also empty when the selection holds something other than text, so that case ends
    // silently too.
    const QString text = clipboard->text(QClipboard::Selection);
    qDebug().noquote() << QStringLiteral("QmrvTextSelectionSpy: hasText") << !text.isEmpty() << text;
    if (!text.isEmpty())
        emit gotSelectedText(text);
}
