// The about dialog.
#include "zqflash/about_dialog.h"

#include "zqflash/core/version.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace zq::flash {

// Takes the texts compiled into the program; the special build stays empty, so the dialog keeps
// the table's text for that line.
ProjectRCVersion ProjectRCVersion::program()
{
    return { QString::fromLatin1(kProductName), QString::fromLatin1(kProductVersion),
        QString::fromLatin1(kLegalCopyright), QString() };
}

// Labels are first filled from the text table, then overwritten by the version fields that are not
// empty. Without a table the texts start out empty.
zqflashAboutDlg::zqflashAboutDlg(QWidget *owner, const TextTable *texts, const ProjectRCVersion &version)
    : TGrayDialog(owner, -1, 0)
{
    auto text = [texts](int id) { return texts ? texts->text(id) : QString(); };
    setWindowTitle(text(kResource));
    auto *layout = new QVBoxLayout(this);
    for (int id : { kNameControl, kCopyrightControl, kSpecialBuildControl }) {
        auto *label = new QLabel(text(id), this);
        // The name under which control() finds the label again.
        label->setObjectName(QStringLiteral("control%1").arg(id));
        label->setTextFormat(Qt::PlainText);
        layout->addWidget(label);
    }
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    layout->addWidget(buttons);
    setOkButton(buttons->button(QDialogButtonBox::Ok));

    if (!version.productName.isEmpty() && !version.productVersion.isEmpty()) {
        // The table's text goes between name and number: "Tool", "Version" and "1.2" give "Tool
        // Version 1.2". At most 127 characters of it are kept.
        QLabel *name = control(kNameControl);
        name->setText(version.productName + QLatin1Char(' ') + name->text().left(127) + QLatin1Char(' ')
            + version.productVersion);
    }
    if (!version.legalCopyright.isEmpty())
        control(kCopyrightControl)->setText(version.legalCopyright);
    if (!version.specialBuild.isEmpty())
        control(kSpecialBuildControl)->setText(version.specialBuild);
}

// Null for an id that the constructor made no label for.
QLabel *zqflashAboutDlg::control(int id) const { return findChild<QLabel *>(QStringLiteral("control%1").arg(id)); }

} // namespace zq::flash
