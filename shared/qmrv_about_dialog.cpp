/*
 * Shows a picture beside rich text made of the caller's text and the licence lines. The WebKit
 * version is shared by the whole process and read while the constructor composes the text, so it
 * must be set before the dialog is made. Clicked links come back to the dialog, which shows
 * resource files in a window of its own and hands other links to the desktop.
 */
#include "shared/qmrv_about_dialog.h"

#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QFile>
#include <QGridLayout>
#include <QLabel>
#include <QSpacerItem>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

// Stands outside the namespaces because Q_INIT_RESOURCE cannot be used inside one.
static void initSharedGuiResources()
{
    // The resources live in a static library: name them so the linker keeps them.
    Q_INIT_RESOURCE(shared_gui);
}

namespace {

// Made on first use, so a version can be set before any dialog exists.
QString &webKitVersion()
{
    static QString version;
    return version;
}

// The "lgpl_lib" line with %1 filled in; without a translation the key
// stands there alone.
QString licenceLine(const QString &library)
{
    QString line = QmrvAboutDialog::tr("lgpl_lib");
    // Calling arg() on a text without a place holder makes Qt print a warning.
    if (line.contains(QLatin1String("%1")))
        line = line.arg(library);
    return line;
}

} // namespace

QmrvAboutDialog::QmrvAboutDialog(const QString &title, const QPixmap &pixmap, const QString &text, QWidget *parent)
    : QDialog(parent)
{
    initSharedGuiResources();
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("QmrvAboutDialog"));
    resize(497, 259);

    gridLayout = new QGridLayout(this);
    gridLayout->setObjectName(QStringLiteral("gridLayout"));

    iconLabel = new QLabel(this);
    iconLabel->setObjectName(QStringLiteral("iconLabel"));
    iconLabel->setFixedSize(64, 64);
    iconLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    gridLayout->addWidget(iconLabel, 0, 0);

    copyrightLabel = new QLabel(this);
    copyrightLabel->setObjectName(QStringLiteral("copyrightLabel"));
    copyrightLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    gridLayout->addWidget(copyrightLabel, 0, 1, 2, 1);

    // Takes the spare height of the first column, so the icon stays at the top while the text
    // label spans both rows beside it.
    gridLayout->addItem(new QSpacerItem(20, 120, QSizePolicy::Minimum, QSizePolicy::Expanding), 1, 0);

    buttonBox = new QDialogButtonBox(Qt::Horizontal, this);
    buttonBox->setObjectName(QStringLiteral("buttonBox"));
    buttonBox->setStandardButtons(QDialogButtonBox::Close);
    gridLayout->addWidget(buttonBox, 2, 0, 1, 2);

    setWindowTitle(title);
    iconLabel->setPixmap(pixmap);
    copyrightLabel->setTextFormat(Qt::RichText);
    copyrightLabel->setText(composeText(text));

    // QLabel emits linkActivated only while it does not open external links itself, which is its
    // default.
    connect(copyrightLabel, &QLabel::linkActivated, this, &QmrvAboutDialog::showAboutLink);
    connect(buttonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
    // The Close button has the reject role, so it arrives here.
    connect(buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

void QmrvAboutDialog::setWebKitVersion(const QString &version) { webKitVersion() = version; }

QString QmrvAboutDialog::composeText(const QString &text)
{
    QString composed = text + QStringLiteral("<br><br>");
    composed += licenceLine(QStringLiteral("Qt GUI Toolkit Version %1").arg(QLatin1String(qVersion()))
        + QStringLiteral(" <a href=\"https://code.qt.io/cgit/qt/qtbase.git/\">(patched)</a>"));
    composed += QStringLiteral("<br>");
    if (!webKitVersion().isEmpty()) {
        // The version is plain text from the program; escaping shows characters such as "<"
        // literally instead of as markup.
        composed += licenceLine(QStringLiteral("<a href=\"https://webkit.org/\">WebKit</a> Version %1")
                                    .arg(webKitVersion().toHtmlEscaped()));
        composed += QStringLiteral("<br>");
    }
    return composed;
}

void QmrvAboutDialog::showAboutLink(const QString &link)
{
    // A path starting with ":/" names a file in the Qt resources, which the desktop could not
    // open.
    if (!link.startsWith(QLatin1String(":/"))) {
        QDesktopServices::openUrl(QUrl(link));
        return;
    }
    // Lives on the stack: exec() below blocks until the window is closed, then the viewer deletes
    // its layout, browser and buttons as its children.
    QDialog viewer(this);
    viewer.setWindowTitle(QStringLiteral("LGPL"));
    auto *layout = new QVBoxLayout(&viewer);
    auto *browser = new QTextBrowser(&viewer);
    browser->setReadOnly(true);
    QFont font(QStringLiteral("Courier"));
    font.setStyleHint(QFont::TypeWriter);
    font.setFixedPitch(true);
    browser->setFont(font);
    layout->addWidget(browser);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, &viewer);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::rejected, &viewer, &QDialog::reject);
    QFile file(link);
    // When the resource cannot be opened, the window still appears, with no text.
    if (file.open(QIODevice::ReadOnly))
        browser->setPlainText(QString::fromUtf8(file.readAll()));
    viewer.resize(650, 500);
    viewer.exec();
}
