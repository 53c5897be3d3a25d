// mkarchives <base folder>: writes the demo set of backup archives.
#include "archive_fixture.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 2) {
        std::fprintf(stderr, "usage: mkarchives <base folder>\n");
        return 2;
    }
    for (const auto &layout : zq::fixture::demoArchives()) {
        if (!zq::fixture::writeArchive(args.at(1), layout)) {
            std::fprintf(stderr, "mkarchives: cannot write %s\n", qPrintable(layout.folder));
            return 1;
        }
    }
    return 0;
}
