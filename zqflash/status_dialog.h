// TStatusDialog: the progress dialog of every job. It shows a text and a
// gauge and takes the user's cancel, which the running job sees at its next
// check. It is shown without exec() yet application-modal, and its owner is
// disabled while it lives, so no command or close request reaches the frame
// while a job waits in its polling loops. Closing it counts as Cancel.
#pragma once

#include "zqflash/core/job_interfaces.h"
#include "zqflash/gray_dialog.h"

#include <QPointer>

class QLabel;
class QProgressBar;
class QPushButton;

namespace zq::flash {

class TStatusDialog : public TGrayDialog, public StatusSink
{
    Q_OBJECT
public:
    static constexpr int kMaxText = 200;

    // Builds, centres and shows the dialog and disables the owner.
    TStatusDialog(QWidget *owner, const QString &caption, bool cancelEnabled, int low, int high);
    // Enables the owner again.
    ~TStatusDialog() override;

    void setText(const QString &text) override;
    void setRange(int low, int high) override;
    // (value - low) * 100 / (high - low), held within 0..100; 100 when
    // low == high. Then lets waiting window messages run.
    void setProgress(int value) override;
    void enableCancel(bool enabled) override;
    bool isCancelled() const override { return m_cancelled; }

    // The widgets, for the tests.
    QProgressBar *gauge() const { return m_gauge; }
    QLabel *textLabel() const { return m_text; }
    QPushButton *cancelButton() const { return m_cancel; }

public Q_SLOTS:
    // The Cancel button and Esc: the button is disabled and the flag set;
    // the dialog stays until the job ends.
    void cancel();
    void reject() override;

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    QLabel *m_text;
    QProgressBar *m_gauge;
    QPushButton *m_cancel;
    QPointer<QWidget> m_owner;
    int m_low;
    int m_high;
    bool m_cancelled = false;
};

} // namespace zq::flash
