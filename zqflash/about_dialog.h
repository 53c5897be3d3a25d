// zqflashAboutDlg: the about dialog, showing the program's version block
// (compiled into the program) in the texts of its three controls.
#pragma once

#include "zqflash/core/job_interfaces.h"
#include "zqflash/gray_dialog.h"

class QLabel;

namespace zq::flash {

// The version block: empty fields are absent.
struct ProjectRCVersion
{
    QString productName;
    QString productVersion;
    QString legalCopyright;
    QString specialBuild;

    // This program's block.
    static ProjectRCVersion program();
};

class zqflashAboutDlg : public TGrayDialog
{
    Q_OBJECT
public:
    // The dialog's numbered texts: 22000 its caption, 22001 to 22003 the
    // controls' own texts.
    static constexpr int kResource = 22000;
    static constexpr int kNameControl = 22001;
    static constexpr int kCopyrightControl = 22002;
    static constexpr int kSpecialBuildControl = 22003;

    zqflashAboutDlg(
        QWidget *owner, const TextTable *texts, const ProjectRCVersion &version = ProjectRCVersion::program());

    QLabel *control(int id) const;
};

} // namespace zq::flash
