// gen_parserinfo: writes parser-info tables into a folder: the well-formed
// "parserinfo_de.lng" and "parserinfo_en.lng", and one broken table of each
// kind ("parserinfo_broken_*.lng").
// usage: gen_parserinfo [-y types] folder
#include "trace_fixtures.h"

#include <QDir>
#include <QFile>

#include <cstdio>
#include <cstdlib>
#include <cstring>

// Replaces an existing file and counts a short write as a failure, not just a failed open.
static bool write(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

int main(int argc, char **argv)
{
    int types = 300;
    const char *folder = nullptr;
    // A second folder, an unknown option or a "-y" without a value clears folder and ends the loop
    // by setting i to argc. With "a b", "a" is taken first, then "b" resets it to null, so the
    // check below prints the usage.
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "-y") && i + 1 < argc)
            types = std::atoi(argv[++i]);
        else if (argv[i][0] != '-' && !folder)
            folder = argv[i];
        else
            folder = nullptr, i = argc;
    }
    // atoi gives 0 for text that is no number, so "-y abc" ends here too.
    if (!folder || types < 1) {
        std::fprintf(stderr, "usage: gen_parserinfo [-y types] folder\n");
        return 2;
    }
    const QDir dir(QString::fromLocal8Bit(folder));
    if (!QDir().mkpath(dir.path())) {
        std::fprintf(stderr, "gen_parserinfo: cannot create %s\n", folder);
        return 1;
    }
    // The && chain stops at the first failure: later tables are neither built nor written, but
    // files already written stay in the folder.
    bool ok = write(dir.filePath(QStringLiteral("parserinfo_de.lng")), tracefix::parserInfo("de", types))
        && write(dir.filePath(QStringLiteral("parserinfo_en.lng")), tracefix::parserInfo("en", types));
    for (tracefix::Broken kind : { tracefix::Broken::OversizeFields, tracefix::Broken::CountBeyondEntries,
             tracefix::Broken::CutOffEntry, tracefix::Broken::SelfSplice })
        ok = ok && write(dir.filePath(QLatin1String(tracefix::brokenFileName(kind))), tracefix::brokenParserInfo(kind));
    if (!ok) {
        std::fprintf(stderr, "gen_parserinfo: cannot write into %s\n", folder);
        return 1;
    }
    return 0;
}
