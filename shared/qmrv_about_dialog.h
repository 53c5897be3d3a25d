// The about box of the suite's Qt programs: picture, the caller's text with
// the libraries' licence lines below it, and a Close button.
#pragma once

#include <QDialog>
#include <QPixmap>

class QLabel;
class QDialogButtonBox;
class QGridLayout;

class QmrvAboutDialog : public QDialog
{
    Q_OBJECT
public:
    QmrvAboutDialog(const QString &title, const QPixmap &pixmap, const QString &text, QWidget *parent = nullptr);

    // Programs that contain the web view name its version here, which adds
    // the WebKit licence line; empty (the default) leaves it out.
    static void setWebKitVersion(const QString &version);

    // The composed rich text shown beside the picture.
    static QString composeText(const QString &text);

protected Q_SLOTS:
    void showAboutLink(const QString &link);

private:
    QGridLayout *gridLayout = nullptr;
    QLabel *iconLabel = nullptr;
    QLabel *copyrightLabel = nullptr;
    QDialogButtonBox *buttonBox = nullptr;
};
