// The search field and its pill painting.
#include "shared/qmrv_search_line_edit.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace {
// Margin at both ends of the text while no icon is set; setIcon() changes only the left one.
const int sideMargin = 15;
// The icon's distance from the left edge, used both to place the icon and to work out the text
// margin.
const int iconGap = 6;
} // namespace

class QmrvSearchLineEditPrivate
{
public:
    QVBoxLayout *layout = nullptr;
    QLineEdit *edit = nullptr;
    QPixmap icon;
    bool clearOnEscape = false;
};

QmrvSearchLineEdit::QmrvSearchLineEdit(QWidget *parent)
    : QFrame(parent)
    , d(new QmrvSearchLineEditPrivate)
{
    setFrameStyle(QFrame::NoFrame);
    d->layout = new QVBoxLayout(this);
    d->layout->setContentsMargins(sideMargin, 0, sideMargin, 0);
    d->edit = new QLineEdit(this);
    // Without its frame and background the edit lets the pill painted by the parent show through.
    d->edit->setFrame(false);
    d->edit->setAttribute(Qt::WA_MacShowFocusRect, false);
    d->edit->setStyleSheet(QStringLiteral("QLineEdit { background: transparent }"));
    d->layout->addWidget(d->edit);
    // textEdited reports only the user's own edits; textChanged also follows setText() and
    // clear().
    connect(d->edit, &QLineEdit::textEdited, this, &QmrvSearchLineEdit::textEdited);
    connect(d->edit, &QLineEdit::textChanged, this, &QmrvSearchLineEdit::textChanged);
    setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Fixed);
    // Focus given to the frame goes to the inner edit, so callers can treat this widget as the
    // field itself.
    setFocusProxy(d->edit);
}

QmrvSearchLineEdit::~QmrvSearchLineEdit() = default;

void QmrvSearchLineEdit::setIcon(const QPixmap &icon)
{
    d->icon = icon;
    // An icon 16 wide is drawn from x = 6 to 22, and the left margin becomes 22, so the text
    // begins where the icon ends.
    d->layout->setContentsMargins(icon.width() + iconGap, 0, sideMargin, 0);
    update();
}

void QmrvSearchLineEdit::setClearOnEscape(bool clear) { d->clearOnEscape = clear; }

// Leaves room for the pill around the edit: an edit hint of 120 x 20 gives 135 x 26. The vertical
// policy is Fixed, so this height is the one used.
QSize QmrvSearchLineEdit::sizeHint() const { return d->edit->sizeHint() + QSize(15, 6); }

void QmrvSearchLineEdit::setText(const QString &text) { d->edit->setText(text); }
void QmrvSearchLineEdit::clear() { d->edit->clear(); }
void QmrvSearchLineEdit::selectAll() { d->edit->selectAll(); }

void QmrvSearchLineEdit::keyPressEvent(QKeyEvent *event)
{
    // Even with clearing switched off, Escape is accepted below, so it does not close a
    // surrounding dialog.
    if (d->clearOnEscape && event->key() == Qt::Key_Escape)
        d->edit->clear();
    // Keys the inner edit leaves stop here rather than reaching a dialog.
    event->accept();
}

void QmrvSearchLineEdit::paintEvent(QPaintEvent *)
{
    // The inset keeps the stroke inside the widget. At 200 x 26 the pill is 197 x 23, so its ends
    // have a radius of 11.5.
    const QRectF r = QRectF(rect()).adjusted(2, 2, -1, -1);
    const qreal h = r.height();
    QPainterPath path;
    path.moveTo(r.left() + h / 2, r.top());
    path.lineTo(r.right() - h / 2, r.top());
    path.arcTo(QRectF(r.right() - h, r.top(), h, h - 1), 90, -180);
    path.lineTo(r.left() + h / 2, r.bottom());
    // Starts at the bottom and sweeps clockwise to the top, which brings the path back to its
    // first point.
    path.arcTo(QRectF(r.left(), r.top(), h, h), -90, -180);

    // The outline takes the gradient's colour: dark at the bottom, light at
    // the top.
    QPixmap outline(size());
    // A new pixmap has undefined content; the SourceIn step needs zero alpha wherever no outline
    // is drawn.
    outline.fill(Qt::transparent);
    {
        QPainter painter(&outline);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(
            QPen(palette().color(QPalette::Shadow).darker(200), 1.4, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
        painter.drawPath(path);
        // SourceIn keeps the gradient only where the outline has alpha, so the pen's colour is
        // replaced and only its coverage matters.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        QLinearGradient gradient(r.bottomLeft(), r.topLeft());
        gradient.setColorAt(0, QColor(0, 0, 0, 208));
        gradient.setColorAt(1, QColor(0, 0, 0, 64));
        painter.fillRect(outline.rect(), gradient);
    }

    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Fill first, outline second, icon last, since each is painted over the one before.
    painter.fillPath(path, QApplication::palette().base());
    painter.drawPixmap(0, 0, outline);
    if (!d->icon.isNull())
        painter.drawPixmap(iconGap, height() / 2 - d->icon.height() / 2, d->icon);
}
