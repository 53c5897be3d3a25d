// TCopyListBox: the flasher's log list. A list of lines with several
// selectable at once; its right-button menu copies the selected lines to the
// clipboard. It is also the jobs' LogSink: an added line scrolls to the top
// of the view.
#pragma once

#include "zqflash/core/job_interfaces.h"

#include <QListWidget>

class QMenu;

namespace zq::flash {

class TCopyListBox : public QListWidget, public LogSink
{
    Q_OBJECT
public:
    static constexpr int kCopyCommand = 24323;
    static constexpr int kCopyText = 120; // the menu item's text
    static constexpr int kMaxCopiedLines = 32000;
    static constexpr int kMaxCopiedLength = 255; // longer lines are not copied

    // texts: the language module (may be null).
    explicit TCopyListBox(const TextTable *texts, QWidget *parent = nullptr);

    void addLine(const QString &line) override;
    int lineCount() const override { return count(); }
    void clear() override { QListWidget::clear(); }

    // The text the copy puts on the clipboard: the selected lines in list
    // order, each followed by "\r\n"; a line too long for the copy buffer
    // gives "String too long!".
    QString selectionText() const;
    // The menu the right button opens (its one action carries kCopyCommand).
    QMenu *contextMenu();

public Q_SLOTS:
    void copySelection();

protected:
    void mousePressEvent(QMouseEvent *event) override;

private:
    const TextTable *m_texts;
    QMenu *m_menu = nullptr;
};

} // namespace zq::flash
