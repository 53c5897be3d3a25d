// The about dialog, the first page of the gallery (and its smoke test).
#include "gallery_page.h"

#include "shared/qmrv_about_dialog.h"

#include <QPixmap>

namespace {

const zq::gallery::PageRegistration aboutPage({ QStringLiteral("about_dialog"), QStringLiteral("About dialog"),
    [](const zq::gallery::PageContext &) -> QWidget * {
        return new QmrvAboutDialog(QStringLiteral("About"), QPixmap(),
            QStringLiteral("Qt library gallery\nThe suite's shared widgets, one page each."));
    },
    {} });

} // namespace
