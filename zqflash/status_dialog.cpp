// The progress dialog.
#include "zqflash/status_dialog.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace zq::flash {

TStatusDialog::TStatusDialog(QWidget *owner, const QString &caption, bool cancelEnabled, int low, int high)
    : TGrayDialog(owner, -1, 0)
    , m_text(new QLabel(this))
    , m_gauge(new QProgressBar(this))
    , m_owner(owner)
    , m_low(low)
    , m_high(high)
{
    m_text->setTextFormat(Qt::PlainText);
    m_text->setWordWrap(true);
    m_text->setMinimumWidth(320);
    m_gauge->setRange(0, 100);
    m_gauge->setValue(0);
    m_gauge->setTextVisible(false);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, this);
    m_cancel = buttons->button(QDialogButtonBox::Cancel);
    connect(m_cancel, &QPushButton::clicked, this, &TStatusDialog::cancel);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_text);
    layout->addWidget(m_gauge);
    layout->addWidget(buttons);

    setWindowTitle(caption);
    setWindowModality(Qt::ApplicationModal);
    enableCancel(cancelEnabled);
    // Equal bounds mean there is nothing to measure, so the gauge is hidden. This comes before
    // adjustSize() because a hidden widget takes no room in the layout, and centring in turn needs
    // the final size.
    m_gauge->setVisible(low != high);
    adjustSize();
    centerOnScreen(this);
    show();
    if (m_owner) {
        m_owner->setEnabled(false);
        // Disabling the owner disables its child windows too: this one must
        // stay usable, or its Cancel would be dead.
        setEnabled(true);
    }
}

TStatusDialog::~TStatusDialog()
{
    // The QPointer is null if the owner was destroyed first.
    if (m_owner)
        m_owner->setEnabled(true);
}

void TStatusDialog::setText(const QString &text) { m_text->setText(text.left(kMaxText)); }

void TStatusDialog::setRange(int low, int high)
{
    m_low = low;
    m_high = high;
    m_gauge->setVisible(low != high);
}

void TStatusDialog::setProgress(int value)
{
    int percent = 100;
    if (m_high != m_low) {
        // Computed in 64 bits, since the difference times 100 can exceed an int. Low 1000, high
        // 5000 and value 2000 give 25. A falling range works too: low 10, high 0 and value 7 give
        // -300 / -10 = 30.
        const qint64 p = (qint64(value) - m_low) * 100 / (qint64(m_high) - m_low);
        percent = static_cast<int>(std::clamp<qint64>(p, 0, 100));
    }
    m_gauge->setValue(percent);
    // Without exec() the job's own calls must let events run; a click on Cancel can be handled in
    // here, so isCancelled() may differ afterwards.
    QCoreApplication::processEvents();
}

void TStatusDialog::enableCancel(bool enabled)
{
    m_cancel->setEnabled(enabled);
    m_cancel->setDefault(true);
}

void TStatusDialog::cancel()
{
    // Esc and the close button stand for the Cancel button: nothing while
    // the job keeps it disabled.
    if (!m_cancel->isEnabled())
        return;
    // Only marks the wish; the job has to poll isCancelled(). The flag is never cleared, even if
    // the job enables the button again.
    m_cancel->setEnabled(false);
    m_cancelled = true;
}

// The inherited reject() would hide the dialog while the job still runs.
void TStatusDialog::reject() { cancel(); }

void TStatusDialog::closeEvent(QCloseEvent *event)
{
    // An accepted close event would hide the window, so it is refused and only the cancel is
    // noted.
    event->ignore();
    cancel();
}

} // namespace zq::flash
