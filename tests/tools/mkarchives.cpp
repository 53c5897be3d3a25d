// mkarchives <base folder> [SQLite 2 fixture folder]: writes the demo set of
// backup archives and an archive of the previous generation made from the
// SQLite 2 fixtures (by default the folder this build was configured with),
// and the previous generation's archive with users file and images that
// the backup window converts.
#include "archive_fixture.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QStringList>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 2 && args.size() != 3) {
        std::fprintf(stderr, "usage: mkarchives <base folder> [SQLite 2 fixture folder]\n");
        return 2;
    }
    const QString fixtures = args.size() == 3 ? args.at(2) : zq::fixture::sqlite2FixtureDir();
    if (!QFileInfo(fixtures + QStringLiteral("/zqsock_dbf_contact.db")).isFile()) {
        std::fprintf(stderr, "mkarchives: no SQLite 2 fixtures in %s\n", qPrintable(fixtures));
        return 1;
    }
    QList<zq::fixture::ArchiveLayout> layouts = zq::fixture::demoArchives();
    layouts << zq::fixture::previousGenerationArchive(fixtures) << zq::fixture::convertibleArchive(fixtures);
    for (const auto &layout : layouts) {
        if (!zq::fixture::writeArchive(args.at(1), layout)) {
            std::fprintf(stderr, "mkarchives: cannot write %s\n", qPrintable(layout.folder));
            return 1;
        }
    }
    return 0;
}
