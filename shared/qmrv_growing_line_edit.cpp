// The growing line edit and the header-hint editor factory.
#include "shared/qmrv_growing_line_edit.h"

#include <QEvent>
#include <QItemDelegate>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFrame>

namespace {
// Room for the cursor and a character while empty.
const int emptyAllowance = 25;
// Added after the clamp, so with the default maximum of 500 the editor is at most 506 pixels wide.
const int frameAllowance = 6;
} // namespace

class QmrvGrowingLineEditPrivate
{
public:
    // Kept apart from QLineEdit's own placeholder text, which stays unset, so that only
    // paintEvent() draws it.
    QString placeholder;
    int maxTextWidth = 500;
};

QmrvGrowingLineEdit::QmrvGrowingLineEdit(QWidget *parent)
    : QLineEdit(parent)
    , d(new QmrvGrowingLineEditPrivate)
{
    // Runs for typed text and for text set by code alike.
    connect(this, &QLineEdit::textChanged, this, &QmrvGrowingLineEdit::resizeToContents);
    setFrame(false);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setStyleSheet(QStringLiteral("QmrvGrowingLineEdit:!focus { background-color: rgba(255, 255, 255, 150); "
                                 "border: 0px solid transparent; }"));
    // No text has changed yet, so the first width must be set by hand: 0 + 25 + 6 = 31 pixels.
    resizeToContents();
}

QmrvGrowingLineEdit::~QmrvGrowingLineEdit() = default;

void QmrvGrowingLineEdit::setPlaceholder(const QString &text)
{
    d->placeholder = text;
    resizeToContents();
    update();
}

QSize QmrvGrowingLineEdit::sizeHint() const { return QLineEdit::sizeHint(); }

// A placeholder 80 pixels wide gives 80 + 25 + 6 = 111, a typed text of the same width 86, and a
// text of 600 pixels 506.
void QmrvGrowingLineEdit::resizeToContents()
{
    // The text as displayed, so a password echo mode is measured by its mask characters.
    const QString shown = displayText();
    int w = fontMetrics().horizontalAdvance(shown.isEmpty() ? d->placeholder : shown);
    if (shown.isEmpty())
        w += emptyAllowance;
    w = qBound(0, w, d->maxTextWidth);
    setFixedWidth(w + frameAllowance);
    updateGeometry();
}

void QmrvGrowingLineEdit::paintEvent(QPaintEvent *event)
{
    QLineEdit::paintEvent(event);
    // Only emptiness counts, not focus: the placeholder stays behind the cursor until the first
    // character.
    if (!text().isEmpty() || d->placeholder.isEmpty())
        return;
    QStyleOptionFrame option;
    initStyleOption(&option);
    const QRect contents = style()->subElementRect(QStyle::SE_LineEditContents, &option, this).adjusted(3, 1, 0, 0);
    QColor colour = palette().color(QPalette::Inactive, QPalette::Text);
    colour.setAlpha(70);
    QPainter painter(this);
    painter.setPen(colour);
    painter.drawText(contents, Qt::AlignLeft | Qt::AlignVCenter, d->placeholder);
}

bool QmrvGrowingLineEdit::event(QEvent *event)
{
    // A new style or style sheet can change the font, and with it the measured width.
    if (event->type() == QEvent::StyleChange && d)
        resizeToContents();
    return QLineEdit::event(event);
}

QWidget *createHeaderHintEditor(
    const QItemDelegate &delegate, QWidget *parent, const QStyleOptionViewItem &option, const QModelIndex &index)
{
    // The qualified call bypasses virtual dispatch; a subclass whose createEditor() calls this
    // function would otherwise recurse without end. An invalid index also has no model to ask for
    // the header below.
    if (!index.isValid())
        return delegate.QItemDelegate::createEditor(parent, option, index);
    const QString hint = index.model()->headerData(index.column(), Qt::Horizontal, Qt::DisplayRole).toString();
    // The type of the displayed value decides: a number or a missing value goes to the default
    // editor.
    if (index.data(Qt::DisplayRole).userType() == QMetaType::QString) {
        auto *editor = new QmrvGrowingLineEdit(parent);
        editor->setPlaceholder(hint);
        return editor;
    }
    QWidget *editor = delegate.QItemDelegate::createEditor(parent, option, index);
    if (editor)
        editor->setToolTip(hint);
    return editor;
}
