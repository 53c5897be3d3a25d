// Fetches the text selected in whatever window has it. The original sent the
// focused window a synthetic Ctrl+C and read the clipboard; this one reads
// the X11 PRIMARY selection instead: it sends no key and never writes to the
// clipboard. Where the platform has no selection (offscreen, some Wayland
// sessions) nothing is emitted.
#pragma once

#include <QObject>

#include <memory>

class QmrvTextSelectionSpyPrivate;

class QmrvTextSelectionSpy : public QObject
{
    Q_OBJECT
public:
    explicit QmrvTextSelectionSpy(QObject *parent = nullptr);
    ~QmrvTextSelectionSpy() override;

    // How long getSelectedText() waits before it looks (1000 ms).
    void setLookDelay(int ms);

Q_SIGNALS:
    void gotSelectedText(const QString &text);

public Q_SLOTS:
    // The text arrives later, through gotSelectedText.
    void getSelectedText();

protected Q_SLOTS:
    void lookIntoClipboard();

private:
    std::unique_ptr<QmrvTextSelectionSpyPrivate> d;
};
